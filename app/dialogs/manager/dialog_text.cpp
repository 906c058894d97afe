/*
 * Looks a key up through the core's binding and hands back the key itself when no core is bound or
 * the lookup throws a std::exception.
 */
#include "dialogs/manager/dialog_text.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"

namespace zr {

std::string translate(WindowScope& scope, const std::string& key) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->hasBind()) return key;
  try {
    return translate(ffi->bind(), key, ffi->localeName());
  } catch (const std::exception&) {
    return key;
  }
}

QString qtranslate(WindowScope& scope, const std::string& key) { return qs(translate(scope, key)); }

QString literalLabel(const QString& text) {
  QString out = text;
  // Qt draws a doubled "&" as one, so "A&B" goes in as "A&&B".
  out.replace('&', "&&");
  return out;
}

}  // namespace zr
