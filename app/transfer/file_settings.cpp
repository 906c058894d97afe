/*
 * Turns folder settings as typed into usable paths and finds the local Downloads folder. The
 * lookup tries a locate function first, and no answer, an empty one or an exception leads on to
 * the same path building that serves the settings, with an empty setting.
 */
#include "transfer/file_settings.h"

#include "foundation/core/window_scope.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"

#include <QString>

#include <algorithm>
#include <cstdlib>

#ifdef _WIN32
#include <shlobj.h>
#endif

namespace zr {

namespace {

// Text of nothing but white space gives an empty string, which the callers treat as no setting.
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

DownloadsFolder systemDownloadsFolder() {
  return DownloadsFolder{[]() -> std::optional<std::string> {
#ifdef _WIN32
    PWSTR path = nullptr;
    std::optional<std::string> found;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path)
      found = QString::fromWCharArray(path).toStdString();
    // Freed whether or not the call succeeded; a null pointer is accepted here.
    CoTaskMemFree(path);
    return found;
#else
    const char* moved = std::getenv("ZANTORREMOTE_DOWNLOADS_DIR");
    if (moved && *moved) return std::string(moved);
    return std::nullopt;
#endif
  }};
}

// A setting of " Work " becomes "Work" and, not being absolute, is joined to home. A blank one
// gives "Downloads" below home, and an absolute path ignores home.
std::string zantorRemoteInitialFolder(const std::string& home, const std::string& setting, bool windows) {
  std::string value = trimmed(setting);
  if (value.empty()) value = "Downloads";
  if (!PathUtil::isAbsolute(value, windows)) value = PathUtil::join(home, value, windows);
  return PathUtil::normalize(value, windows);
}

// The match is exact after trimming: " Desktop " is accepted, "desktop" gives "Downloads".
std::string zantorRemoteRemoteFolder(const std::string& setting) {
  std::string value = trimmed(setting);
  return std::find(zantorRemoteRemoteFolders.begin(), zantorRemoteRemoteFolders.end(), value) !=
                 zantorRemoteRemoteFolders.end()
             ? value
             : "Downloads";
}

QCoro::Task<std::string> zantorRemoteLocalDownloads(WindowScope& scope) {
  try {
    // What the window installed (the platform's answer, or a test's), else the platform's.
    auto installed = scope.locator().tryFind<DownloadsFolder>();
    const DownloadsFolder folder = installed ? *installed : systemDownloadsFolder();
    if (folder.locate) {
      if (auto found = folder.locate(); found && !found->empty()) co_return *found;
    }
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "Could not resolve the system Downloads folder:" << e.what();
  }
  const char* profile = std::getenv("USERPROFILE");
  // An unset variable is a null pointer, which must not become a std::string.
  co_return zantorRemoteInitialFolder(profile ? profile : "", "", true);
}

}  // namespace zr
