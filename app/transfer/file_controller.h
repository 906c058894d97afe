#pragma once
// One side of the file browser (this computer or the peer): its options, the listing on
// show, the back history, the sort and the selection. Opens run through the shared
// fetcher; replies come in any order, so each open carries a generation and only the
// newest may change what is shown. On ready it restores the folder saved for the peer
// (or, in the technician edition, the chosen folder); on close it saves it.

#include "foundation/core/observable.h"
#include "foundation/ffi/session_scope.h"
#include "transfer/entries.h"
#include "transfer/file_kinds.h"
#include "transfer/file_fetcher.h"
#include "transfer/job_controller.h"

#include <qcoro/qcorotask.h>


#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FFI;
class OverlayDialogManager;

class FileController {
public:
  struct Args {
    bool isLocal = true;
    std::function<Uuid()> getSessionID;
    FFI* rootState = nullptr;  // the session whose models hold this controller: it outlives them
    JobController* jobController = nullptr;
    FileFetcher* fileFetcher = nullptr;
    std::function<DirectoryData()> getOtherSideDirectoryData;
  };
  FileController(SessionScope& scope, Args args);
  FileController(const FileController&) = delete;
  FileController& operator=(const FileController&) = delete;

  const bool isLocal;
  DirectoryOptions options;
  Observable<FileDirectory> directory;
  Observable<std::vector<std::string>> history;
  Observable<SortBy> sortBy{SortBy::name};
  bool sortAscending = true;

  Uuid sessionId() const { return getSessionID_(); }
  const std::string& homePath() const { return options.home; }
  void setHomePath(std::string home) { options.home = std::move(home); }
  OverlayDialogManager* dialogManager() const;
  DirectoryData directoryData() const { return {&options, &directory()}; }
  SelectedItems& selectedItems();
  JobController& jobController() const { return *jobController_; }
  FileFetcher& fileFetcher() const { return *fetcher_; }
  int requestGeneration() const { return directoryRequestGeneration_; }
  DirectoryData otherSide() const { return getOtherSideDirectoryData_ ? getOtherSideDirectoryData_() : DirectoryData{}; }

  QCoro::Task<> onReady();
  QCoro::Task<> close();
  QCoro::Task<bool> openDirectory(std::string path);
  QCoro::Task<bool> refresh();
  void goBack();
  void goToParentDirectory();
  void goToHomeDirectory();
  void toggleShowHidden();
  void changeSortStyle(SortBy sort, bool ascending = true);
  void pushHistory();
  // Takes every history entry that names `path` or a folder below it (a folder that is gone).
  void removeHistoryEntries(const std::string& path);
  // A remote listing that no read of this side asked for: a job's file list or the first home.
  void initDirAndHome(const FileDirectory& dir);

  // File operations of this side (file_operations.cpp).
  void setLocalFileKinds(LocalFileKinds* kinds) { localFileKinds_ = kinds; }
  // The selection as it is now, sent into the other side's current folder.
  QCoro::Task<> sendFiles(const SelectedItems& items, DirectoryData otherSideData);
  void createDir(const std::string& path);
  void createDirWithRemote(const std::string& path, bool isRemote);
  QCoro::Task<> renameAction(EntryPtr item, bool isLocal);
  QCoro::Task<> removeAction(const SelectedItems& items);
  QCoro::Task<std::optional<bool>> showRemoveDialog(std::string title, std::string content, bool showCheckbox);
  void sendRemoveFile(const std::string& path, int fileNum, int actId);
  QCoro::Task<> sendRemoveEmptyDir(std::string path, int fileNum, int actId);

private:
  struct Destination {
    std::string path;
    bool isWindows = false;
    bool showHidden = false;
  };
  QCoro::Task<> sendFilesFlow(std::vector<EntryPtr> items, Destination to);
  QCoro::Task<> downloadEmptyDirectories(EntryPtr entry, int jobID, Destination to);
  QCoro::Task<> removeFlow(std::vector<EntryPtr> items);
  // Deletes one entry; false when the loop must stop (a result that never came).
  QCoro::Task<bool> removeEntry(EntryPtr entry, std::vector<EntryPtr> after);
  QCoro::Task<std::optional<std::string>> submitRename(EntryPtr item, bool isLocal, std::string newName);
  void reportStoppedDelete(const std::string& error, const std::vector<std::string>& remaining);
  bool peerBelow133() const;
  bool removeCheckboxRemember_ = false;
  LocalFileKinds* localFileKinds_ = nullptr;

  QCoro::Task<bool> openDirectoryPath(std::string path, bool isBack = false);
  QCoro::Task<bool> tryCandidates(std::vector<std::string> candidates);
  QCoro::Task<> openZantorRemoteInitialFolder();
  QCoro::Task<> goBackFlow();
  QCoro::Task<bool> openParent();
  std::string parentPath() const;
  bool isWindows() const { return options.isWindows; }

  SessionScope& scope_;
  int directoryRequestGeneration_ = 0;
  std::function<Uuid()> getSessionID_;
  FFI* rootState_;
  JobController* jobController_;
  FileFetcher* fetcher_;
  std::function<DirectoryData()> getOtherSideDirectoryData_;
  std::unique_ptr<SelectedItems> selectedItems_;
};

}  // namespace zr
