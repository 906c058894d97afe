#pragma once
// Files the technician drops on a remote computer's view, copied to that computer's Desktop:
// the check of the dropped entries (one per path, files only, no two of the same name) and the
// copy through a file-transfer session once both of its panes are ready.

#include "transfer/entries.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

class Corvidex;
class FileTransferModels;

namespace drop_text {
inline constexpr const char* kNoFiles = "No files were dropped.";
inline constexpr const char* kSameName = "Some files have the same name. Rename them or copy them separately.";
inline constexpr const char* kNotLocal = "Drop files from your computer.";
inline constexpr const char* kNotFile = "Drop individual files. Use File Transfer to copy folders.";
inline constexpr const char* kUpdateHost =
    "Update the remote Host to use desktop drag-and-drop. Your files have not been copied.";
inline constexpr const char* kNoDesktop =
    "The remote Desktop folder could not be found. Your files have not been copied.";
inline constexpr const char* kCopyFailed = "Could not copy the dropped files.";
inline constexpr const char* kBoxTitle = "File transfer";
}  // namespace drop_text

// A check of the drop that failed; its message is one of the texts above, shown as it stands.
class FileDropError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The size of a local file (links followed), none when the path names no file.
using LocalFileSize = std::function<QCoro::Task<std::optional<int64_t>>(std::string path)>;

// The layer of this build: the system's own on Windows, the core's listing of the parent elsewhere.
LocalFileSize makeLocalFileSize(Corvidex& bind);

// One file entry of the local side per path, in order; a FileDropError when any path fails.
QCoro::Task<std::vector<EntryPtr>> zantorRemoteDroppedEntries(LocalFileSize size, std::vector<std::string> files);

// Reads the remote Desktop through the session, shows it in the remote pane and sends the
// files there in one batch; a FileDropError when nothing could be sent.
QCoro::Task<> zantorRemoteSendDroppedFiles(FileTransferModels& model, std::vector<std::string> files);

}  // namespace zr
