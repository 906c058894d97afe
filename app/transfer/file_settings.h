#pragma once
// The folders a new file-transfer tab opens: the technician's two local options and the
// helpers that turn them into paths on either side.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

inline constexpr const char* kLocalFolderOption = "zantorremote-file-local-folder";
inline constexpr const char* kRemoteFolderOption = "zantorremote-file-remote-folder";
inline const std::vector<std::string> zantorRemoteRemoteFolders = {"Desktop", "Downloads", "Documents"};

// The folder a setting names on a side whose home is `home`, in that side's style.
std::string zantorRemoteInitialFolder(const std::string& home, const std::string& setting, bool windows);
// One of the three well-known folder names; anything else counts as "Downloads".
std::string zantorRemoteRemoteFolder(const std::string& setting);

// Where the platform keeps the user's Downloads folder (none when it cannot say), put in
// the window's locator by the platform layer.
struct DownloadsFolder {
  std::function<std::optional<std::string>()> locate;
};
// The platform's own answer: the shell's known Downloads folder on Windows (where the user may
// have moved it); here the stand-in's, ZANTORREMOTE_DOWNLOADS_DIR when it is set.
DownloadsFolder systemDownloadsFolder();
// The local Downloads folder, or "Downloads" below USERPROFILE when the platform gives none.
QCoro::Task<std::string> zantorRemoteLocalDownloads(WindowScope& scope);

}  // namespace zr
