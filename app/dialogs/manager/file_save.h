#pragma once
// The window's file save dialog, awaited: the chosen path, none when the user
// cancels. The toolkit's dialog is shown over the window without a loop of its
// own; tests (and other front ends) put a `FileSaveDialog` in the window's locator.

#include "foundation/core/window_scope.h"
#include "bridge/core_future.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

struct FileSaveRequest {
  std::string title;
  std::string fileName;
  // Without the dot ("png"); the chosen name gets the first one when it has none of them.
  std::vector<std::string> allowedExtensions;
};

struct FileSaveDialog {
  std::function<CoreFuture<std::optional<std::string>>(WindowScope& scope, const FileSaveRequest& request)> save;
};

CoreFuture<std::optional<std::string>> saveFileDialog(WindowScope& scope, const FileSaveRequest& request);

// `path` with the first allowed extension appended unless it ends with one of them.
std::string withAllowedExtension(const std::string& path, const std::vector<std::string>& allowedExtensions);

}  // namespace zr
