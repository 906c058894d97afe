#include "tab_theme.h"

#include "core/window_scope.h"
#include "theme/theme_controller.h"

namespace zr {

TabbarTheme tabbarTheme(const QWidget* w) {
  WindowScope* scope = WindowScope::of(w);
  auto theme = scope ? scope->locator().tryFind<ThemeController>() : nullptr;
  return theme ? theme->currentTheme().tabbar : TabbarTheme::light();
}

}  // namespace zr
