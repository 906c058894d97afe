#pragma once
// The file-transfer models of one session object: the shared fetcher, the job table and
// the two browser sides, fed with the session's file events.

#include "session/placeholder_models.h"
#include "transfer/file_controller.h"
#include "transfer/file_dialog_event_loop.h"
#include "transfer/file_drop.h"
#include "transfer/file_kinds.h"
#include "transfer/file_fetcher.h"
#include "transfer/job_controller.h"

#include <memory>

namespace zr {

class FFI;
class WindowScope;

class FileTransferModels : public FileEvents {
public:
  explicit FileTransferModels(FFI& parent);
  ~FileTransferModels() override;

  FileFetcher fileFetcher;
  JobController jobController;
  FileController localController;
  FileController remoteController;

  void receiveFileDir(const OJson& evt) override;
  void receiveEmptyDirs(const OJson& evt) override;
  void handleJobError(const OJson& evt) override;
  void postOverrideFileConfirm(const OJson& evt) override;
  void refreshAll() override;
  void onReady() override;
  void tryUpdateJobProgress(const OJson& evt) override { jobController.tryUpdateJobProgress(evt); }
  QCoro::Task<bool> jobDone(OJson evt) override { return jobController.jobDone(std::move(evt)); }
  void loadLastJob(const OJson& evt) override;
  void updateFolderFiles(const OJson& evt) override { jobController.updateFolderFiles(evt); }

  // Asks the kind of a local path without following links (the download checks).
  std::unique_ptr<LocalFileKinds> localFileKinds;
  // The size of a local file, links followed (the check of dropped files).
  LocalFileSize localFileSize;
  // The files the tab was opened with (a drop on a remote view), sent to the remote Desktop
  // once both panes are ready; a tab closed before that drops them.
  std::optional<std::vector<std::string>> zantorRemoteDropFiles;
  // The overwrite questions, one dialog at a time.
  FileDialogEventLoop evtLoop;
  // The "Do this for all conflicts" box of the open overwrite dialog.
  bool fileConfirmCheckboxRemember = false;

  // A queued question's turn: answered from the batch's remembered choice, or asked.
  QCoro::Task<> overrideFileConfirm(OJson evt, std::optional<bool> overrideConfirm, bool skip = false);
  // True overwrite, false cancel, none skip.
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(std::string title, std::string content, bool showCheckbox,
                                                         bool isIdentical);
  Uuid sessionId() const;

  // Both sides save their folders for the peer, then empty.
  QCoro::Task<> close();
  QCoro::Task<> ready();
  QCoro::Task<> refreshBoth();
  QCoro::Task<> sendDropFiles(std::vector<std::string> files);

private:
  FFI& parent_;
  // What the queued questions hold weakly, so that none keeps a closed session's models.
  std::shared_ptr<FileTransferModels*> self_;
};

// The models of a session object, when it has them.
FileTransferModels* fileTransferModels(FFI& ffi);
// Every session object of the window gets its file-transfer models.
void installFileTransferModels(WindowScope& scope);

}  // namespace zr
