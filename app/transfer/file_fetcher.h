#pragma once
// Folder reads of both browser sides. A local folder is one core call; a remote folder is
// asked of the core and answered later by a "file_dir" event, so pending remote reads sit
// in a table by exact path: one request per path, shared by callers that want the same,
// failed after 30 s, and failed all at once when the connection starts over (a new epoch).
// Empty-folder lists and recursive reads are answered by events too, by path and job id.
// Every read is registered before the core is asked, so an answer that comes first finds it.

#include "transfer/entries.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class Corvidex;

class FileFetcher {
public:
  using ReadRemote = std::function<CoreFuture<void>(const Uuid& sessionId, const std::string& path, bool hidden)>;

  static constexpr std::chrono::milliseconds kRemoteReadTimeout{30000};
  // Empty-folder and recursive reads walk whole trees on the peer: they get as long as a folder read.
  static constexpr std::chrono::milliseconds kTreeReadTimeout{30000};

  FileFetcher(Scope& scope, Corvidex& bind, std::function<Uuid()> getSessionID);
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;

  QCoro::Task<FileDirectory> fetchDirectory(std::string path, bool isLocal, bool showHidden);
  QCoro::Task<std::vector<FileDirectory>> readEmptyDirs(std::string path, bool isLocal, bool showHidden);
  QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(int actID, std::string path, bool isLocal);

  void beginRemoteSession();
  // A listing the core sent, for the read that asked for it; `isLocal` is the event's "true"/"false".
  void tryCompleteTask(FileDirectory dir, const std::string& isLocal);
  // The same from the event's texts (a listing that does not parse is dropped).
  void tryCompleteTask(const std::optional<std::string>& msg, const std::optional<std::string>& isLocalStr);
  void tryCompleteEmptyDirsTask(const std::optional<std::string>& msg, const std::optional<std::string>& isLocalStr);
  bool tryCompleteRemoteTaskWithError(const std::string& error);
  void tryCompleteRecursiveTaskWithError(int id, const std::string& error);

  bool hasPendingRemoteRead(const std::string& path) const { return remoteReadTasks_.count(path) != 0; }
  bool isLikelyRemoteHomeResponse(const std::string& path) const;
  size_t pendingRemoteReads() const { return remoteReadTasks_.size(); }
  bool hasPendingEmptyDirsRead(const std::string& path) const { return remoteEmptyDirsTasks_.count(path) != 0; }
  bool hasPendingRecursiveRead(int id) const { return readRecursiveTasks_.count(id) != 0; }
  int remoteSessionGeneration() const { return remoteSessionGeneration_; }
  Uuid sessionId() const { return getSessionID_(); }

  // Tests hand in a core of their own for remote reads.
  void setReadRemoteDirectory(ReadRemote f) { readRemoteDirectory_ = std::move(f); }

private:
  struct RemoteReadTask {
    bool includeHidden = false;
    SharedCompleter<FileDirectory> completer;
    SharedCompleter<void> released;
    TimerHandle timer;
  };
  template <class T>
  struct Pending {
    SharedCompleter<T> completer;
    TimerHandle timer;
  };

  std::shared_ptr<RemoteReadTask> registerReadTask(const std::string& path, bool includeHidden);
  // Takes the task out only when it is still the one under its path.
  bool removeTask(const std::string& path, const std::shared_ptr<RemoteReadTask>& task);
  void failTask(const std::string& path, const std::shared_ptr<RemoteReadTask>& task, std::exception_ptr e);
  QCoro::Task<> watchRemoteCall(CoreFuture<void> call, std::string path, std::shared_ptr<RemoteReadTask> task);
  template <class T, class K>
  static QCoro::Task<> watchCall(CoreFuture<void> call, std::map<K, std::shared_ptr<Pending<T>>>* table, K key,
                                 std::shared_ptr<Pending<T>> pending);

  Scope& scope_;
  Corvidex& bind_;
  std::map<std::string, std::shared_ptr<RemoteReadTask>> remoteReadTasks_;
  std::map<std::string, std::shared_ptr<Pending<std::vector<FileDirectory>>>> remoteEmptyDirsTasks_;
  std::map<int, std::shared_ptr<Pending<FileDirectory>>> readRecursiveTasks_;
  int remoteSessionGeneration_ = 0;
  std::function<Uuid()> getSessionID_;
  ReadRemote readRemoteDirectory_;
};

}  // namespace zr
