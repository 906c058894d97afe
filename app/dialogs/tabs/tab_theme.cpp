/*
 * Finds a widget's tab-bar colours through its window scope's theme controller, with the light set
 * when either is absent.
 */
#include "dialogs/tabs/tab_theme.h"

#include "foundation/core/window_scope.h"
#include "foundation/theme/theme_controller.h"

namespace zr {

TabbarTheme tabbarTheme(const QWidget* w) {
  WindowScope* scope = WindowScope::of(w);
  auto theme = scope ? scope->locator().tryFind<ThemeController>() : nullptr;
  return theme ? theme->currentTheme().tabbar : TabbarTheme::light();
}

}  // namespace zr
