/*
 * Feeds a session's file events to the shared fetcher, the job table and the two browser sides,
 * and settles what happens when a transferred file already exists. A listing is parsed once,
 * offered to the remote side and then moved into the fetcher to complete the read that waits for
 * it. A job error goes to the fetcher as well as to the job table. An overwrite question is queued
 * in the event loop, and its turn is answered in overrideFileConfirm, from a remembered choice or
 * a dialog. Start-up runs in a fixed order: the fetcher's remote session, the question queue, the
 * local side, the remote side, then files dropped on the tab.
 */
#include "transfer/transfer_models.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "session/ffi.h"
#include "transfer/file_dialogs.h"
#include "transfer/file_settings.h"
#include "transfer/transfer_log.h"

namespace zr {

namespace {

// A missing key, a value of another type and an event that is no object all give none, so callers
// cannot tell them apart. The contains test must come before the subscript, which on a const
// object has undefined behaviour for a missing key.
std::optional<std::string> textOf(const OJson& evt, const char* key) {
  if (!evt.is_object() || !evt.contains(key) || !evt[key].is_string()) return std::nullopt;
  return evt[key].get<std::string>();
}

}  // namespace

// Members are built in the order of the header, not of this list. The local side's callback names
// remoteController before that exists, so it must not be called during construction. The callbacks
// capture the parent argument because parent_ is set only near the end.
FileTransferModels::FileTransferModels(FFI& parent)
    : fileFetcher(parent.sessionScope(), parent.bind(), [&parent] { return parent.sessionId; }),
      jobController(parent.sessionScope(), [&parent] { return parent.sessionId; },
                    [&parent]() -> OverlayDialogManager* { return &parent.dialogManager(); }),
      localController(parent.sessionScope(),
                      FileController::Args{true, [&parent] { return parent.sessionId; }, &parent,
                                           &jobController, &fileFetcher,
                                           [this] { return remoteController.directoryData(); }}),
      remoteController(parent.sessionScope(),
                       FileController::Args{false, [&parent] { return parent.sessionId; }, &parent,
                                            &jobController, &fileFetcher,
                                            [this] { return localController.directoryData(); }}),
      localFileKinds(makeLocalFileKinds(parent.bind(), [&parent] { return parent.sessionId; })),
      localFileSize(makeLocalFileSize(parent.bind())),
      evtLoop(parent.sessionScope()),
      parent_(parent),
      self_(std::make_shared<FileTransferModels*>(this)) {
  // The checker is declared after both controllers and so is built after them, which is why it is
  // handed over here. It stays owned by this object, and the controllers get a plain pointer.
  localController.setLocalFileKinds(localFileKinds.get());
  remoteController.setLocalFileKinds(localFileKinds.get());
}

FileTransferModels::~FileTransferModels() = default;

// A listing can hold a whole tree (a job's file list): it is parsed here once for everyone who reads it.
void FileTransferModels::receiveFileDir(const OJson& evt) {
  const auto isLocal = textOf(evt, "is_local");
  const auto value = textOf(evt, "value");
  // Both fields must be text: a JSON boolean in is_local counts as missing and the listing is
  // dropped.
  if (!isLocal || !value) return;
  FileDirectory dir;
  try {
    dir = FileDirectory::parse(*value);
  } catch (const std::exception& e) {
    // A listing that does not parse is only logged, and neither the remote side nor the fetcher
    // hears of it.
    qCDebug(lcTransfer) << "file_dir err=" << e.what();
    return;
  }
  // The remote side reads the directory before the next line moves it away, so these two steps
  // cannot be swapped.
  if (*isLocal == "false") remoteController.initDirAndHome(dir);
  fileFetcher.tryCompleteTask(std::move(dir), *isLocal);
}

void FileTransferModels::receiveEmptyDirs(const OJson& evt) {
  // Missing fields are passed on as none here, where receiveFileDir would stop.
  fileFetcher.tryCompleteEmptyDirsTask(textOf(evt, "value"), textOf(evt, "is_local"));
}

void FileTransferModels::handleJobError(const OJson& evt) {
  std::string idText;
  // The id may come as text or as a number: both "7" and 7 end up as the text 7. Without an id the
  // text stays empty and stoi throws.
  if (evt.contains("id")) idText = evt["id"].is_string() ? evt["id"].get<std::string>() : evt["id"].dump();
  try {
    size_t used = 0;
    int id = std::stoi(idText, &used);
    // The whole text must be a number. For "12a" stoi returns 12 but has used two of three
    // characters, so no fetch is completed.
    if (used == idText.size()) {
      std::string err = textOf(evt, "err").value_or("Unknown error");
      // Id 0 fails the fetcher's remote task, which has no job number; another id fails the
      // recursive task of that number.
      if (id == 0)
        fileFetcher.tryCompleteRemoteTaskWithError(err);
      else
        fileFetcher.tryCompleteRecursiveTaskWithError(id, err);
    }
  } catch (const std::exception&) {
    // Without an id the error still reaches the job table.
  }
  jobController.jobError(evt);
}

void FileTransferModels::postOverrideFileConfirm(const OJson& evt) {
  std::optional<std::string> id = textOf(evt, "id");
  int job = 0;
  try {
    // A missing, non-text or unreadable id becomes 0, which the next test takes as no job.
    job = id ? std::stoi(*id) : 0;
  } catch (const std::exception&) {
    job = 0;
  }
  // Checked before queueing, so that a question of an ended batch takes no turn.
  // overrideFileConfirm checks again, because the batch can also end while its question waits.
  if (!job || !jobController.hasTransferConflictJob(job)) {
    qCDebug(lcTransfer) << "Ignore stale override confirm event:" << QString::fromStdString(evt.dump());
    return;
  }
  evtLoop.pushEvent(std::make_unique<FileDialogEvent>(FileDialogType::overwrite, evt, std::weak_ptr(self_)));
}

Uuid FileTransferModels::sessionId() const { return parent_.sessionId; }

// The answer has three states: true overwrites, false cancels the batch, none skips the file. The
// event is taken by value because the coroutine still reads it after the dialog.
QCoro::Task<> FileTransferModels::overrideFileConfirm(OJson evt, std::optional<bool> overrideConfirm, bool skip) {
  int id = 0;
  if (auto text = textOf(evt, "id")) {
    try {
      size_t used = 0;
      id = std::stoi(*text, &used);
      if (used != text->size()) id = 0;
    } catch (const std::exception&) {
      id = 0;
    }
  }
  if (id == 0 || !jobController.hasTransferConflictJob(id)) {
    qCDebug(lcTransfer).noquote() << "Ignore override confirm for inactive job:" << QString::fromStdString(evt.dump());
    co_return;
  }
  std::optional<bool> answer;
  // A remembered choice wins over skip. With skip set and no choice, no dialog opens and the
  // answer stays none.
  if (overrideConfirm) {
    answer = overrideConfirm;
  } else if (!skip) {
    auto asked = co_await showFileConfirmDialog(translate(parent_.scope(), "Overwrite"),
                                                textOf(evt, "read_path").value_or(""), true,
                                                textOf(evt, "is_identical") == std::optional<std::string>("true"));
    answer = asked;
  }
  // The batch may have ended while the dialog was open.
  if (!jobController.hasTransferConflictJob(id)) {
    qCDebug(lcTransfer).noquote() << "Ignore override confirm result for inactive job:"
                                  << QString::fromStdString(evt.dump());
    co_return;
  }
  if (answer == std::optional<bool>(false)) {
    // Cancelling ends the whole batch, so no answer for the single file is sent to the core.
    co_await jobController.cancelTransferConflictBatch(id);
    if (fileConfirmCheckboxRemember) evtLoop.setOverrideConfirm(false);
    co_return;
  }
  // Skipping reaches the core as overwrite false. A remembered skip sets the loop's skip to true
  // here and its choice to none at the end, the pair read above as "skip without asking".
  const bool overwrite = answer.value_or(false);
  if (fileConfirmCheckboxRemember) {
    jobController.rememberTransferConflictBatch(id, answer);
    evtLoop.setSkip(!overwrite);
  }
  int fileNum = 0;
  try {
    fileNum = std::stoi(textOf(evt, "file_num").value_or("0"));
  } catch (const std::exception&) {
    fileNum = 0;
  }
  auto told = parent_.bind().sessionSetConfirmOverrideFile(parent_.sessionId, id, fileNum, overwrite,
                                                           fileConfirmCheckboxRemember,
                                                           textOf(evt, "is_upload") == std::optional<std::string>("true"));
  co_await told;
  if (fileConfirmCheckboxRemember) evtLoop.setOverrideConfirm(answer);
}

QCoro::Task<std::optional<bool>> FileTransferModels::showFileConfirmDialog(std::string title, std::string content,
                                                                           bool showCheckbox, bool isIdentical) {
  // Cleared before the dialog is given a pointer to it. An answer that needs no dialog does not
  // pass here and leaves the last value standing.
  fileConfirmCheckboxRemember = false;
  if (parent_.closed) co_return std::nullopt;
  auto shown = showOverwriteDialog(parent_.dialogManager(),
                                   FileQuestion{std::move(title), std::move(content), showCheckbox, isIdentical,
                                                &fileConfirmCheckboxRemember});
  // The outer level stays empty when the dialog fails, and an inner none is the answer "skip".
  // Both are flattened to none on return.
  std::optional<std::optional<bool>> result;
  try {
    result = co_await shown;
  } catch (const std::exception& e) {
    // No overlay to show it on: the file is skipped.
    qCDebug(lcTransfer).noquote() << "override confirm dialog failed:" << e.what();
  }
  co_return result.value_or(std::nullopt);
}

void FileTransferModels::loadLastJob(const OJson& evt) {
  parent_.sessionScope().spawn(jobController.loadLastJob(evt), "load last job");
}

QCoro::Task<> FileTransferModels::ready() {
  evtLoop.onReady();
  co_await localController.onReady();
  co_await remoteController.onReady();
  // Consumed once: a later ready of the same tab sends nothing again.
  if (zantorRemoteDropFiles) {
    // Taken out and reset before the wait, so that a second ready during the sending finds
    // nothing. The reset is needed because a moved-from optional still holds a value.
    std::vector<std::string> files = std::move(*zantorRemoteDropFiles);
    zantorRemoteDropFiles.reset();
    co_await sendDropFiles(std::move(files));
  }
}

QCoro::Task<> FileTransferModels::sendDropFiles(std::vector<std::string> files) {
  std::string message;
  try {
    auto sent = zantorRemoteSendDroppedFiles(*this, std::move(files));
    co_await sent;
    co_return;
  } catch (const FileDropError& e) {
    // The text of a FileDropError is shown to the user as it is, while other errors are logged and
    // replaced by the general message.
    message = e.what();
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "dropped files not sent:" << e.what();
    message = drop_text::kCopyFailed;
  }
  if (message.empty()) message = drop_text::kCopyFailed;
  if (!parent_.closed)
    msgBox(parent_.sessionId, "custom-nocancel", drop_text::kBoxTitle, message, "", parent_.dialogManager());
}

void FileTransferModels::onReady() {
  // Must come before ready() is spawned, since that makes both sides start reading.
  fileFetcher.beginRemoteSession();
  parent_.sessionScope().spawn(ready(), "file transfer ready");
}

QCoro::Task<> FileTransferModels::refreshBoth() {
  // One side after the other: if the local refresh throws, the remote one does not run.
  co_await localController.refresh();
  co_await remoteController.refresh();
}

void FileTransferModels::refreshAll() { parent_.sessionScope().spawn(refreshBoth(), "refresh both sides"); }

QCoro::Task<> FileTransferModels::close() {
  // The queue closes before the open dialogs are dismissed; the other way round, a dismissed
  // question could make way for the next one.
  evtLoop.close();
  if (!parent_.closed) parent_.dialogManager().dismissAll();
  co_await localController.close();
  co_await remoteController.close();
}

// Null when the session's events object is of another kind, so callers must check.
FileTransferModels* fileTransferModels(FFI& ffi) { return dynamic_cast<FileTransferModels*>(ffi.fileModel->events()); }

void installFileTransferModels(WindowScope& scope) {
  // A downloads folder registered earlier is kept, while the factory below is put in place
  // regardless.
  if (!scope.locator().isRegistered<DownloadsFolder>())
    scope.locator().put(std::make_shared<DownloadsFolder>(systemDownloadsFolder()));
  scope.locator().put(std::make_shared<FileEventsFactory>(FileEventsFactory{
      [](FFI& ffi) -> std::unique_ptr<FileEvents> { return std::make_unique<FileTransferModels>(ffi); }}));
}

}  // namespace zr
