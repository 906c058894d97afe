// The operations of one browser side: send, new folder, rename and delete.
#include "transfer/file_controller.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "foundation/async/async.h"
#include "foundation/util/helpers.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "transfer/download_paths.h"
#include "transfer/file_dialogs.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"

#include <algorithm>

namespace zr {

namespace {

// Cuts blanks and line breaks from both ends: "  a b\n" has first 2 and last 4, so 3 characters
// remain. Text of blanks alone returns early, because substr would throw when started at npos.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Shapes a failure found on this side as an event for jobError(), with the id as text.
OJson jobFailure(int id, const std::string& err) {
  return OJson{{"id", std::to_string(id)}, {"file_num", "0"}, {"err", err}};
}

// Lets a function that is not a coroutine itself return a task that has nothing to do.
QCoro::Task<> nothing() { co_return; }

QCoro::Task<> refreshSide(FileController* side) { co_await side->refresh(); }

}  // namespace

// Without a session model the version is unknown and the answer is false, so the peer is treated
// as new enough.
bool FileController::peerBelow133() const {
  if (!rootState_ || !rootState_->ffiModel) return false;
  return versionCmp(scope_.bind(), rootState_->ffiModel->pi->version, "1.3.3") < 0;
}

// Not a coroutine: it copies the entries and the destination into values before the flow starts,
// so a selection that changes while the flow waits does not alter what is sent.
QCoro::Task<> FileController::sendFiles(const SelectedItems& items, DirectoryData otherSideData) {
  if (items.isLocal != isLocal) return nothing();
  Destination to;
  if (otherSideData.directory) to.path = otherSideData.directory->path;
  if (otherSideData.options) {
    to.isWindows = otherSideData.options->isWindows;
    to.showHidden = otherSideData.options->showHidden;
  }
  return sendFilesFlow(items.items(), std::move(to));
}

// Works in passes: give every entry a job, register the accepted jobs as one batch, start their
// transfers, then create the empty folders, which are read separately. The transfers are only
// started here, so the end of this flow does not mean that they are finished.
QCoro::Task<> FileController::sendFilesFlow(std::vector<EntryPtr> items, Destination to) {
  const bool download = !isLocal;
  // Taken before the first wait: the user may have opened another folder by the time the empty
  // folders are read.
  const std::string fromRoot = directory().path;
  std::vector<std::pair<EntryPtr, int>> passed;
  for (const auto& entry : items) {
    if (!entry) continue;
    // The job is added before the name is checked, so that a refused entry still has a row to show
    // its error in.
    const int id = jobController_->addTransferJob(*entry, download);
    // The core gets the destination path only: a peer's name must not climb out of it.
    if (download && !DownloadPaths::validName(entry->name, to.isWindows)) {
      jobController_->jobError(jobFailure(id, "Invalid file name: " + entry->name));
      continue;
    }
    passed.emplace_back(entry, id);
  }
  std::vector<int> ids;
  for (const auto& p : passed) ids.push_back(p.second);
  // Must come before the first send: an overwrite question for a job outside a batch is ignored,
  // and the core may ask as soon as a transfer starts.
  jobController_->registerTransferConflictBatch(ids);
  for (const auto& [entry, id] : passed) {
    const std::string target = PathUtil::join(to.path, entry->name, to.isWindows);
    qCDebug(lcTransfer).noquote() << QString::fromStdString("path: " + entry->path + ", toPath: " + to.path +
                                                            ", to: " + target);
    spawnCall(scope_,
              scope_.bind().sessionSendFiles(sessionId(), id, entry->path, target, 0, to.showHidden, download,
                                             entry->isDirectory()),
              "send files");
  }
  if (download) {
    if (peerBelow133()) co_return;
    // Goes through the accepted entries only, so a folder refused for its name gets no empty
    // folders either.
    for (const auto& [entry, id] : passed)
      if (entry->isDirectory()) co_await downloadEmptyDirectories(entry, id, to);
    co_return;
  }
  for (const auto& entry : items) {
    if (!entry || !entry->isDirectory()) continue;
    std::vector<FileDirectory> empty = co_await fetcher_->readEmptyDirs(entry->path, true, to.showHidden);
    for (const auto& dir : empty)
      createDirWithRemote(PathUtil::getOtherSidePath(fromRoot, dir.path, isWindows(), to.path, to.isWindows), true);
  }
}

// Maps and checks all folders before it creates the first. One refused path therefore means that
// none of the entry's empty folders is created and that its whole job fails.
QCoro::Task<> FileController::downloadEmptyDirectories(EntryPtr entry, int jobID, Destination to) {
  std::vector<FileDirectory> empty = co_await fetcher_->readEmptyDirs(entry->path, false, to.showHidden);
  const std::string localRoot = PathUtil::join(to.path, entry->name, to.isWindows);
  std::vector<std::string> mapped;
  // Carries the message out of the handler, because co_await is not allowed inside a catch block.
  std::optional<std::string> refused;
  try {
    for (const auto& dir : empty)
      mapped.push_back(DownloadPaths::mapDirectory(entry->path, dir.path, localRoot, isWindows(), to.isWindows));
    if (localFileKinds_)
      for (const auto& path : mapped) co_await DownloadPaths::ensureNoLinks(*localFileKinds_, to.path, path);
  } catch (const DownloadPathError& e) {
    refused = e.what();
  }
  if (refused) {
    // The transfer was already started by sendFilesFlow, so it is cancelled in the core before its
    // row is marked as failed.
    auto cancelled = scope_.bind().sessionCancelJob(sessionId(), jobID);
    co_await cancelled;
    jobController_->jobError(jobFailure(jobID, *refused));
    co_return;
  }
  for (const auto& path : mapped) {
    auto created = scope_.bind().sessionCreateDir(sessionId(), jobController_->nextId(), path, false);
    co_await created;
  }
}

void FileController::createDirWithRemote(const std::string& path, bool isRemote) {
  spawnCall(scope_, scope_.bind().sessionCreateDir(sessionId(), jobController_->nextId(), path, isRemote),
            "create folder");
}

void FileController::createDir(const std::string& path) { createDirWithRemote(path, !isLocal); }

// An empty result lets the rename dialog finish; a text is the message it has to show. Names are
// checked against the current listing before the core is asked.
QCoro::Task<std::optional<std::string>> FileController::submitRename(EntryPtr item, bool local, std::string newName) {
  // Must come before the search for duplicates: the entry itself is in the listing, so its
  // unchanged name would be reported as already existing.
  if (newName.empty() || newName == item->name) co_return std::nullopt;
  for (const auto& e : directory().entries)
    if (e->name == newName) co_return translate(scope_.window(), "Already exists");
  if (!PathUtil::validName(newName, isWindows()))
    co_return translate(scope_.window(), item->isDirectory() ? "Invalid folder name" : "Invalid file name");
  auto renamed = scope_.bind().sessionRenameFile(sessionId(), jobController_->nextId(), item->path, newName, !local);
  co_await renamed;
  co_return std::nullopt;
}

// Does nothing without a dialog manager or an entry. The callback holds the entry by shared
// pointer, so it outlives a listing that is replaced while the dialog is open.
QCoro::Task<> FileController::renameAction(EntryPtr item, bool local) {
  OverlayDialogManager* manager = dialogManager();
  if (!manager || !item) co_return;
  auto shown = showRenameDialog(*manager, scope_, item->name, [this, item, local](std::string name) {
    return submitRename(item, local, std::move(name));
  });
  co_await shown;
}

// Gives true or false for an answer and nothing when there is no manager, the dialog failed or it
// closed without an answer. Callers delete on true alone. The state of the checkbox comes back
// apart from the result, through the pointer to removeCheckboxRemember_.
QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(std::string title, std::string content,
                                                                  bool showCheckbox) {
  OverlayDialogManager* manager = dialogManager();
  if (!manager) co_return std::nullopt;
  auto shown = showDeleteDialog(
      *manager, FileQuestion{std::move(title), std::move(content), showCheckbox, false, &removeCheckboxRemember_});
  // The outer optional stays empty when the dialog throws, the inner one when it gives no answer;
  // value_or folds both into one.
  std::optional<std::optional<bool>> result;
  try {
    result = co_await shown;
  } catch (const std::exception& e) {
    qCDebug(lcTransfer).noquote() << "remove dialog failed:" << e.what();
  }
  co_return result.value_or(std::nullopt);
}

// Only sends the request. The outcome comes through jobResultListener, which removeEntry starts
// beforehand.
void FileController::sendRemoveFile(const std::string& path, int fileNum, int actId) {
  spawnCall(scope_, scope_.bind().sessionRemoveFile(sessionId(), actId, path, fileNum, !isLocal), "remove file");
}

// The folder leaves the history before the core is asked, so its entries are gone even when the
// removal fails.
QCoro::Task<> FileController::sendRemoveEmptyDir(std::string path, int, int actId) {
  removeHistoryEntries(path);
  auto removed = scope_.bind().sessionRemoveAllEmptyDirs(sessionId(), actId, path, !isLocal);
  co_await removed;
}

QCoro::Task<> FileController::removeAction(const SelectedItems& items) {
  // Clears the tick of an earlier delete, which would otherwise end the questions of this one
  // after the first answer.
  removeCheckboxRemember_ = false;
  if (items.isLocal != isLocal) {
    qCDebug(lcTransfer) << "Failed to removeFile, wrong files";
    return nothing();
  }
  return removeFlow(items.items());
}

// Deletes the entries strictly one after another, because each may ask questions and waits for its
// own results. Drives are passed over. The refresh runs after a stop as well, since some files may
// be gone by then.
QCoro::Task<> FileController::removeFlow(std::vector<EntryPtr> items) {
  for (size_t k = 0; k < items.size(); ++k) {
    if (!items[k] || items[k]->isDrive()) continue;
    // The entries still to come, needed only for the report of a stopped delete: at k = 1 of 4
    // these are the entries 2 and 3.
    std::vector<EntryPtr> after(items.begin() + static_cast<std::ptrdiff_t>(k + 1), items.end());
    const bool goOn = co_await removeEntry(items[k], std::move(after));
    if (!goOn) break;
  }
  scope_.spawn(refreshSide(this), "refresh after delete");
}

void FileController::reportStoppedDelete(const std::string& error, const std::vector<std::string>& remaining) {
  std::string text = translate(scope_.window(), "The deletion stopped") + ": " + error;
  if (!remaining.empty()) {
    text += "\n\n" + translate(scope_.window(), "Not deleted") + ":";
    for (const auto& r : remaining) text += "\n" + r;
  }
  qCDebug(lcTransfer).noquote() << QString::fromStdString("remove error: " + error);
  if (OverlayDialogManager* manager = dialogManager())
    msgBox(sessionId(), "custom-error-nook-nocancel-hasclose", "Error", text, "", *manager);
}

// Deletes one file, or a folder file by file under a single job. False means that a deletion
// failed and the whole run must stop; a refusal, a cancelled dialog or an unreadable folder
// returns true, and the next entry follows.
QCoro::Task<bool> FileController::removeEntry(EntryPtr entry, std::vector<EntryPtr> after) {
  const bool remote = !isLocal;
  const int readId = jobController_->nextId();
  std::string title;
  std::vector<std::string> files;
  if (!entry->isDirectory()) {
    title = translate(scope_.window(), "Are you sure you want to delete this file?");
    files.push_back(entry->path);
  } else {
    title = translate(scope_.window(), "Not an empty directory");
    OverlayDialogManager* manager = dialogManager();
    if (manager) manager->showLoading(translate(scope_.window(), "Waiting"));
    std::optional<FileDirectory> read;
    std::string failure;
    try {
      // The read is registered under its own fresh id, since a second recursive read under a
      // pending id would be refused.
      read = co_await fetcher_->fetchDirectoryRecursiveToRemove(readId, entry->path, isLocal);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Closes the waiting layer on success and failure alike, before any message or question is
    // shown.
    if (manager) manager->dismissAll();
    if (!read) {
      if (manager)
        msgBox(sessionId(), "custom-error-nook-nocancel-hasclose", translate(scope_.window(), "Error"), failure, "",
               *manager);
      else
        qCDebug(lcTransfer).noquote() << QString::fromStdString("removeAction error msgbox failed: " + failure);
      co_return true;
    }
    if (read->path.empty()) read->path = entry->path;
    read->format(isWindows());
    // Without files there are no results to wait for: one question decides, and any answer but yes
    // closes the job as done with the folder left in place.
    if (read->entries.empty()) {
      const int id = jobController_->addDeleteDirJob(*entry, remote, 0);
      auto answer = co_await showRemoveDialog(
          translate(scope_.window(), "Are you sure you want to delete this empty directory?"), entry->name, false);
      if (answer == std::optional<bool>(true))
        co_await sendRemoveEmptyDir(entry->path, 0, id);
      else
        jobController_->updateJobStatus(id, std::nullopt, JobState::done);
      co_return true;
    }
    for (const auto& e : read->entries) files.push_back(e->path);
  }
  const int n = static_cast<int>(files.size());
  const int id = entry->isDirectory() ? jobController_->addDeleteDirJob(*entry, remote, n)
                                      : jobController_->addDeleteFileJob(*entry, remote);
  bool askEach = true;
  for (int i = 0; i < n; ++i) {
    std::optional<bool> answer = true;
    if (askEach) {
      std::string question = title;
      // Counts from one for the reader: i = 1 of n = 5 shows "(2/5)".
      if (n > 1) question += " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
      std::string content;
      if (entry->isDirectory())
        content = translate(scope_.window(), "Are you sure you want to delete the file of this directory?") + "\n";
      // For a single file the content is still empty, so trimming removes the line breaks that
      // would stand above the path.
      content = trimmed(content + "\n\n" + files[size_t(i)]);
      answer = co_await showRemoveDialog(question, content, entry->isDirectory());
    }
    if (answer == std::optional<bool>(true)) {
      std::string failure;
      try {
        // Listening starts before the request goes out; in the other order a quick result could
        // arrive with nobody waiting for it.
        auto result = jobController_->jobResultListener.start();
        sendRemoveFile(files[size_t(i)], i, id);
        OJson res = co_await result;
        // With n = 5 the last result carries file_num "4", compared as text. Only then are the
        // emptied folders removed, so a last file that was skipped leaves them standing.
        if (entry->isDirectory() && res.value("file_num", OJson()) == OJson(std::to_string(n - 1)))
          co_await sendRemoveEmptyDir(entry->path, i, id);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure.empty()) {
        // Without the result nobody knows where the core stands: stop and say what is left.
        if (JobRow r = jobController_->row(id)) {
          r->state = JobState::error;
          r->err = failure;
          r->recvJobRes = true;
          jobController_->refresh();
        }
        // Starts at file i itself, whose outcome is unknown: with n = 5 and i = 2 the files 2, 3
        // and 4 are listed, followed by the untouched entries.
        std::vector<std::string> remaining(files.begin() + i, files.end());
        for (const auto& e : after)
          if (e && !e->isDrive()) remaining.push_back(e->path);
        reportStoppedDelete(failure, remaining);
        co_return false;
      }
    } else {
      // A skipped file sends no request and gets no result, so the job's progress is moved on
      // here.
      jobController_->updateJobStatus(id, i);
    }
    // A remembered yes deletes the remaining files without asking. A remembered refusal marks the
    // job as done and leaves the loop, so none of the remaining files is touched.
    if (askEach && removeCheckboxRemember_) {
      if (answer != std::optional<bool>(true)) {
        jobController_->updateJobStatus(id, n, JobState::done);
        break;
      }
      askEach = false;
    }
  }
  co_return true;
}

}  // namespace zr
