#include "dialogs/controls/ui_text.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"

namespace zr {

QString translateUi(WindowScope& scope, const std::string& key) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->hasBind()) return QString::fromStdString(key);
  return QString::fromStdString(translate(ffi->bind(), key, ffi->localeName()));
}

QString translateUi(const QWidget* widget, const std::string& key) {
  WindowScope* scope = widget ? WindowScope::of(widget) : nullptr;
  return scope ? translateUi(*scope, key) : QString::fromStdString(key);
}

}  // namespace zr
