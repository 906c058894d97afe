#pragma once
// The main window's answer to a file drop on a remote view: the technician's service client
// asks for a file-transfer grant to that computer, and a file-transfer session opens with the
// grant and the dropped paths, which it copies to the computer's Desktop.

#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <vector>

namespace zr {

namespace drop_call_text {
inline constexpr const char* kSignIn = "Sign in to Viewer again to transfer files.";
inline constexpr const char* kBadArguments = "The dropped files could not be opened.";
inline constexpr const char* kNotListed = "Open this computer from the computer list.";
inline constexpr const char* kNoAccess = "Access to this computer is no longer available.";
inline constexpr const char* kGeneric = "Could not open these files for transfer. Try again from the computer list.";
}  // namespace drop_call_text

struct FileDropHooks {
  // Checks the de-duplicated paths; fails with a ZantorRemoteError whose message is shown.
  std::function<QCoro::Task<>(std::vector<std::string> paths)> checkEntries;
  // Opens the file-transfer session (the window manager's file drop); any failure is generic.
  std::function<QCoro::Task<>(std::string peerId, std::string password, std::vector<std::string> paths)> open;
};

// The answer: {"opened": true} or {"message": text}.
QCoro::Task<nlohmann::ordered_json> zantorRemoteOpenFileDrop(ZantorRemoteApi* api, nlohmann::ordered_json arguments,
                                                             FileDropHooks hooks);

}  // namespace zr
