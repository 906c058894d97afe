/*
 * Checks that an address is an http or https link with a host, then hands it to a registered
 * UrlLauncher or, without one, to the desktop.
 */
#include "dialogs/manager/url_launcher.h"

#include "foundation/core/window_scope.h"

#include <QDesktopServices>
#include <QUrl>

namespace zr {

bool isOpenableLink(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const bool web = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
  return web && parsed.isValid() && (parsed.scheme() == "https" || parsed.scheme() == "http") &&
         !parsed.host().isEmpty();
}

bool launchUrl(WindowScope& scope, const std::string& url) {
  if (!isOpenableLink(url)) return false;
  if (auto launcher = scope.locator().tryFind<UrlLauncher>(); launcher && launcher->open) return launcher->open(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace zr
