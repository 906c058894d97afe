#pragma once
// The questions of file transfer: overwrite an existing file, delete, rename. Each is a
// dialog of the session's manager whose result is awaited.

#include "dialogs/manager/overlay_dialog_manager.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace zr {

struct FileQuestion {
  std::string title;
  std::string content;
  bool showCheckbox = false;
  bool isIdentical = false;  // overwrite only
  // The "Do this for all conflicts" box; written as the user ticks it.
  bool* remember = nullptr;
};

// Overwrite: true OK, false Cancel, none Skip (or closed by other means).
CoreFuture<std::optional<bool>> showOverwriteDialog(OverlayDialogManager& manager, FileQuestion q);
// Delete: true OK, false Cancel, none closed by other means.
CoreFuture<std::optional<bool>> showDeleteDialog(OverlayDialogManager& manager, FileQuestion q);

// The rename dialog: `submit` answers the error text to show, or none to close.
using RenameSubmit = std::function<QCoro::Task<std::optional<std::string>>(std::string newName)>;
CoreFuture<std::optional<bool>> showRenameDialog(OverlayDialogManager& manager, Scope& flows, const std::string& name,
                                                 RenameSubmit submit);

// The new-folder dialog: the name typed, once it is one this side accepts; none when cancelled.
CoreFuture<std::optional<std::string>> showCreateFolderDialog(OverlayDialogManager& manager, bool isWindows);

}  // namespace zr
