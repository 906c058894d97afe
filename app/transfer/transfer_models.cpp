#include "transfer/transfer_models.h"

#include "session/ffi.h"
#include "transfer/transfer_log.h"

namespace zr {

namespace {

std::optional<std::string> textOf(const OJson& evt, const char* key) {
  if (!evt.is_object() || !evt.contains(key) || !evt[key].is_string()) return std::nullopt;
  return evt[key].get<std::string>();
}

}  // namespace

FileTransferModels::FileTransferModels(FFI& parent)
    : fileFetcher(parent.sessionScope(), parent.bind(), [&parent] { return parent.sessionId; }),
      jobController(parent.sessionScope(), [&parent] { return parent.sessionId; },
                    [&parent]() -> OverlayDialogManager* { return &parent.dialogManager(); }),
      localController(parent.sessionScope(),
                      FileController::Args{true, [&parent] { return parent.sessionId; }, QPointer<FFI>(&parent),
                                           &jobController, &fileFetcher,
                                           [this] { return remoteController.directoryData(); }}),
      remoteController(parent.sessionScope(),
                       FileController::Args{false, [&parent] { return parent.sessionId; }, QPointer<FFI>(&parent),
                                            &jobController, &fileFetcher,
                                            [this] { return localController.directoryData(); }}),
      parent_(parent) {}

FileTransferModels::~FileTransferModels() = default;

void FileTransferModels::receiveFileDir(const OJson& evt) {
  auto isLocal = textOf(evt, "is_local");
  if (isLocal == std::optional<std::string>("false")) remoteController.initDirAndHome(evt);
  fileFetcher.tryCompleteTask(textOf(evt, "value"), isLocal);
}

void FileTransferModels::receiveEmptyDirs(const OJson& evt) {
  fileFetcher.tryCompleteEmptyDirsTask(textOf(evt, "value"), textOf(evt, "is_local"));
}

void FileTransferModels::handleJobError(const OJson& evt) {
  std::string idText;
  if (evt.contains("id")) idText = evt["id"].is_string() ? evt["id"].get<std::string>() : evt["id"].dump();
  try {
    size_t used = 0;
    int id = std::stoi(idText, &used);
    if (used == idText.size()) {
      std::string err = textOf(evt, "err").value_or("Unknown error");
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
    job = id ? std::stoi(*id) : 0;
  } catch (const std::exception&) {
    job = 0;
  }
  if (!job || !jobController.hasTransferConflictJob(job)) {
    qCDebug(lcTransfer) << "Ignore stale override confirm event:" << QString::fromStdString(evt.dump());
    return;
  }
  auto list = overrideQuestions();
  list.push_back(evt);
  overrideQuestions.assign(std::move(list));
  overrideQuestions.notify();
}

void FileTransferModels::loadLastJob(const OJson& evt) {
  parent_.sessionScope().spawn(jobController.loadLastJob(evt), "load last job");
}

QCoro::Task<> FileTransferModels::ready() {
  co_await localController.onReady();
  co_await remoteController.onReady();
}

void FileTransferModels::onReady() {
  fileFetcher.beginRemoteSession();
  parent_.sessionScope().spawn(ready(), "file transfer ready");
}

QCoro::Task<> FileTransferModels::refreshBoth() {
  co_await localController.refresh();
  co_await remoteController.refresh();
}

void FileTransferModels::refreshAll() { parent_.sessionScope().spawn(refreshBoth(), "refresh both sides"); }

QCoro::Task<> FileTransferModels::close() {
  co_await localController.close();
  co_await remoteController.close();
}

FileTransferModels* fileTransferModels(FFI& ffi) { return dynamic_cast<FileTransferModels*>(ffi.fileModel->events()); }

void installFileTransferModels(WindowScope& scope) {
  scope.locator().put(std::make_shared<FileEventsFactory>(FileEventsFactory{
      [](FFI& ffi) -> std::unique_ptr<FileEvents> { return std::make_unique<FileTransferModels>(ffi); }}));
}

}  // namespace zr
