#include "transfer/file_settings.h"

#include "foundation/core/window_scope.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"

#include <algorithm>
#include <cstdlib>

namespace zr {

namespace {

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

std::string zantorRemoteInitialFolder(const std::string& home, const std::string& setting, bool windows) {
  std::string value = trimmed(setting);
  if (value.empty()) value = "Downloads";
  if (!PathUtil::isAbsolute(value, windows)) value = PathUtil::join(home, value, windows);
  return PathUtil::normalize(value, windows);
}

std::string zantorRemoteRemoteFolder(const std::string& setting) {
  std::string value = trimmed(setting);
  return std::find(zantorRemoteRemoteFolders.begin(), zantorRemoteRemoteFolders.end(), value) !=
                 zantorRemoteRemoteFolders.end()
             ? value
             : "Downloads";
}

QCoro::Task<std::string> zantorRemoteLocalDownloads(WindowScope& scope) {
  try {
    // The Windows build asks the shell for the known folder; here nothing answers unless put in.
    if (auto custom = scope.locator().tryFind<DownloadsFolder>(); custom && custom->locate) {
      if (auto found = custom->locate(); found && !found->empty()) co_return *found;
    }
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "Could not resolve the system Downloads folder:" << e.what();
  }
  const char* profile = std::getenv("USERPROFILE");
  co_return zantorRemoteInitialFolder(profile ? profile : "", "", true);
}

}  // namespace zr
