/*
 * Matches directory reads with replies that arrive apart from the calls that ask for them. A read
 * that must wait is entered in a table, its core call is started, and the caller awaits a
 * completer. The tryComplete methods later find the entry by path or job id and finish it with the
 * parsed result or an error; a timeout or a failed call also ends it. An entry leaves its table
 * before its completer is finished, so a resumed caller can ask for the same thing again.
 */
#include "transfer/file_fetcher.h"
#include "bridge/outside_json.h"

#include "transfer/transfer_log.h"
#include "bridge/corvidex.h"

#include <stdexcept>

namespace zr {

Q_LOGGING_CATEGORY(lcTransfer, "zr.transfer")

namespace {

constexpr const char* kSessionChanged = "Remote directory read cancelled because the session changed";

std::exception_ptr errorOf(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

}  // namespace

FileFetcher::FileFetcher(Scope& scope, Corvidex& bind, std::function<Uuid()> getSessionID)
    : scope_(scope), bind_(bind), getSessionID_(std::move(getSessionID)) {
  readRemoteDirectory_ = [this](const Uuid& id, const std::string& path, bool hidden) {
    return bind_.sessionReadRemoteDir(id, path, hidden);
  };
}

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(std::string path, bool isLocal, bool showHidden) {
  if (isLocal) {
    std::string text = co_await bind_.sessionReadLocalDirSync(sessionId(), path, showHidden);
    co_return FileDirectory::parse(text);
  }
  // Only one read per path is pending at a time. A caller that had to wait starts again from the
  // top, because another waiter may have registered the path first.
  for (;;) {
    const int epoch = remoteSessionGeneration_;
    auto it = remoteReadTasks_.find(path);
    if (it != remoteReadTasks_.end()) {
      auto pending = it->second;
      // Two callers asking for the same path with the same hidden flag share one core call and one
      // result; a different flag needs a listing of its own and waits its turn.
      if (pending->includeHidden == showHidden) co_return co_await pending->completer.future();
      co_await pending->released.future();
      // A session that began during the wait makes the request stale: the path was meant for the
      // previous remote side.
      if (remoteSessionGeneration_ != epoch) throw std::runtime_error(kSessionChanged);
      continue;
    }
    // Registered before the call starts, so that even an immediate reply or failure finds its
    // task.
    auto task = registerReadTask(path, showHidden);
    try {
      scope_.spawn(watchRemoteCall(readRemoteDirectory_(sessionId(), path, showHidden), path, task), "remote read");
    } catch (const ScopeClosed&) {
      throw;
    } catch (...) {
      // A call that fails to start ends the task, and the await below then raises the error for
      // this caller and for those who joined it.
      failTask(path, task, std::current_exception());
    }
    co_return co_await task->completer.future();
  }
}

// Watches for failure only. A call that succeeds completes nothing, since the listing itself
// arrives through tryCompleteTask.
QCoro::Task<> FileFetcher::watchRemoteCall(CoreFuture<void> call, std::string path,
                                           std::shared_ptr<RemoteReadTask> task) {
  try {
    co_await call;
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    // Does nothing if a reply, the timeout or a new session has already removed the task.
    failTask(path, task, std::current_exception());
  }
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerReadTask(const std::string& path, bool includeHidden) {
  if (remoteReadTasks_.count(path)) throw std::runtime_error("Failed to registerReadTask, already have same read job");
  auto task = std::make_shared<RemoteReadTask>(RemoteReadTask{includeHidden, SharedCompleter<FileDirectory>(scope_),
                                                              SharedCompleter<void>(scope_), {}});
  // The timer belongs to the task, so its callback holds the task weakly; a strong pointer would
  // make the task keep itself alive.
  std::weak_ptr<RemoteReadTask> weak = task;
  task->timer = scope_.clock().singleShot(kRemoteReadTimeout, [this, path, weak] {
    if (auto t = weak.lock()) failTask(path, t, errorOf("Failed to read dir, timeout"));
  });
  remoteReadTasks_[path] = task;
  return task;
}

// Removes the task only if it is still the one registered for the path, so a late failure of an
// old read can't take away a newer one. True is returned once per task, and failTask relies on
// that to complete it a single time.
bool FileFetcher::removeTask(const std::string& path, const std::shared_ptr<RemoteReadTask>& task) {
  auto it = remoteReadTasks_.find(path);
  if (it == remoteReadTasks_.end() || it->second != task) return false;
  remoteReadTasks_.erase(it);
  task->timer.cancel();
  // Wakes the callers that want the same path with the other hidden flag.
  task->released.complete();
  return true;
}

void FileFetcher::failTask(const std::string& path, const std::shared_ptr<RemoteReadTask>& task, std::exception_ptr e) {
  if (removeTask(path, task)) task->completer.completeError(std::move(e));
}

void FileFetcher::beginRemoteSession() {
  // Raised before `released` completes, so callers waiting there see the change and give up
  // instead of reading in the new session.
  ++remoteSessionGeneration_;
  // The table is emptied before anyone is woken; a resumed caller may register a new read, which
  // must not disturb this loop.
  auto tasks = std::move(remoteReadTasks_);
  remoteReadTasks_.clear();
  for (auto& [path, task] : tasks) {
    task->timer.cancel();
    task->released.complete();
    task->completer.completeError(errorOf(kSessionChanged));
  }
}

// A home read is registered under the empty path, and its reply names the real folder. The reply
// can be told apart only when that read is the sole one pending; with nothing pending the answer
// is also true.
bool FileFetcher::isLikelyRemoteHomeResponse(const std::string& path) const {
  if (remoteReadTasks_.empty()) return true;
  return remoteReadTasks_.size() == 1 && remoteReadTasks_.count("") && !remoteReadTasks_.count(path);
}

void FileFetcher::tryCompleteTask(const std::optional<std::string>& msg, const std::optional<std::string>& isLocalStr) {
  if (!msg || !isLocalStr) return;
  try {
    tryCompleteTask(FileDirectory::parse(*msg), *isLocalStr);
  } catch (const std::exception& e) {
    // A reply that can't be parsed is only logged, and the read it was for stays pending until its
    // timeout.
    qCDebug(lcTransfer) << "tryCompleteJob err:" << e.what();
  }
}

void FileFetcher::tryCompleteTask(FileDirectory dir, const std::string& isLocal) {
  // Positive ids belong to recursive reads, local or remote; other replies are matched by path.
  if (dir.id > 0) {
    auto it = readRecursiveTasks_.find(dir.id);
    if (it == readRecursiveTasks_.end()) return;
    auto pending = it->second;
    readRecursiveTasks_.erase(it);
    pending->timer.cancel();
    pending->completer.complete(std::move(dir));
    return;
  }
  if (isLocal != "false") return;
  std::string key;
  // The asker can't know the Desktop's path beforehand, so this reply is recognised by its id and
  // looked up under the request string.
  if (dir.id == zantorRemoteDesktopResponse) {
    key = zantorRemoteDesktopRequest;
  } else {
    if (dir.path.empty()) return;
    key = dir.path;
    // With only "" pending, a reply for "/home/x" completes that home read. With "" and "/a"
    // pending, the same reply fits neither and is dropped.
    if (!remoteReadTasks_.count(key)) {
      if (!isLikelyRemoteHomeResponse(dir.path)) return;
      key = "";
    }
  }
  auto it = remoteReadTasks_.find(key);
  if (it == remoteReadTasks_.end()) return;
  auto task = it->second;
  removeTask(key, task);
  task->completer.complete(std::move(dir));
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const std::string& error) {
  // The error names no path, so it can be assigned only when a single read is pending; otherwise
  // false is returned and nothing changes.
  if (remoteReadTasks_.size() != 1) return false;
  // Path and task are copied out because failTask erases the very entry they come from.
  auto [path, task] = *remoteReadTasks_.begin();
  failTask(path, task, errorOf(error));
  return true;
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int id, const std::string& error) {
  auto it = readRecursiveTasks_.find(id);
  if (it == readRecursiveTasks_.end()) return;
  auto pending = it->second;
  readRecursiveTasks_.erase(it);
  pending->timer.cancel();
  if (!pending->completer.isCompleted()) pending->completer.completeError(errorOf(error));
}

template <class T, class K>
QCoro::Task<> FileFetcher::watchCall(CoreFuture<void> call, std::map<K, std::shared_ptr<Pending<T>>>* table, K key,
                                     std::shared_ptr<Pending<T>> pending) {
  try {
    co_await call;
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    auto it = table->find(key);
    // The key may have been taken by a newer request, so the entry is erased only if it is still
    // this one.
    if (it != table->end() && it->second == pending) table->erase(it);
    pending->timer.cancel();
    pending->completer.completeError(std::current_exception());
  }
}

QCoro::Task<std::vector<FileDirectory>> FileFetcher::readEmptyDirs(std::string path, bool isLocal, bool showHidden) {
  if (isLocal) {
    std::string text = co_await bind_.sessionReadLocalEmptyDirsRecursiveSync(sessionId(), path, showHidden);
    OJson list = parseOutsideJson(text, kLargeJsonBytes);
    if (!list.is_array()) throw std::runtime_error("empty folders are not a list");
    std::vector<FileDirectory> out;
    for (const auto& d : list) out.push_back(FileDirectory::fromJson(d));
    co_return out;
  }
  // Unlike plain directory reads, a second request for a pending path is refused, whatever its
  // hidden flag.
  if (remoteEmptyDirsTasks_.count(path))
    throw std::runtime_error("Failed to registerReadEmptyDirsTask, already have same read job");
  using P = Pending<std::vector<FileDirectory>>;
  auto pending = std::make_shared<P>(P{SharedCompleter<std::vector<FileDirectory>>(scope_), {}});
  std::weak_ptr<P> weak = pending;
  pending->timer = scope_.clock().singleShot(kTreeReadTimeout, [this, path, weak] {
    // Whatever else removes the entry also cancels this timer, so an entry found here is the
    // timer's own.
    auto it = remoteEmptyDirsTasks_.find(path);
    if (it != remoteEmptyDirsTasks_.end()) remoteEmptyDirsTasks_.erase(it);
    if (auto p = weak.lock()) p->completer.completeError(errorOf("Failed to read empty dirs, timeout"));
  });
  remoteEmptyDirsTasks_[path] = pending;
  try {
    scope_.spawn(watchCall<std::vector<FileDirectory>, std::string>(
                     bind_.sessionReadRemoteEmptyDirsRecursiveSync(sessionId(), path, showHidden),
                     &remoteEmptyDirsTasks_, path, pending),
                 "empty folders read");
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    // The call never started, so the entry is withdrawn to leave the path free for another try,
    // and the error goes straight to the caller.
    remoteEmptyDirsTasks_.erase(path);
    pending->timer.cancel();
    throw;
  }
  co_return co_await pending->completer.future();
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<std::string>& msg,
                                           const std::optional<std::string>& isLocalStr) {
  if (!msg || !isLocalStr) return;
  try {
    OJson j = parseOutsideJson(*msg, kLargeJsonBytes);
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) throw std::runtime_error("no path");
    std::string path = j["path"].get<std::string>();
    std::vector<FileDirectory> dirs;
    // A reply without this list counts as success with no empty folders; one of the wrong type is
    // logged and leaves the request pending.
    if (j.contains("empty_dirs")) {
      if (!j["empty_dirs"].is_array()) throw std::runtime_error("empty_dirs is not a list");
      for (const auto& d : j["empty_dirs"]) dirs.push_back(FileDirectory::fromJson(d));
    }
    // The reply must repeat the path exactly as it was asked for, since that string is the key.
    auto it = remoteEmptyDirsTasks_.find(path);
    if (it == remoteEmptyDirsTasks_.end()) return;
    auto pending = it->second;
    remoteEmptyDirsTasks_.erase(it);
    pending->timer.cancel();
    pending->completer.complete(std::move(dirs));
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "tryCompleteJob err:" << e.what();
  }
}

// Local and remote reads both wait here for a reply carrying `actID`. It must be positive, because
// tryCompleteTask looks up only ids above zero in this table, and unique among the pending reads.
QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int actID, std::string path, bool isLocal) {
  if (readRecursiveTasks_.count(actID))
    throw std::runtime_error("Failed to registerRemoveTask, already have same ReadRecursive job");
  using P = Pending<FileDirectory>;
  auto pending = std::make_shared<P>(P{SharedCompleter<FileDirectory>(scope_), {}});
  std::weak_ptr<P> weak = pending;
  pending->timer = scope_.clock().singleShot(kTreeReadTimeout, [this, actID, weak] {
    auto it = readRecursiveTasks_.find(actID);
    if (it != readRecursiveTasks_.end()) readRecursiveTasks_.erase(it);
    if (auto p = weak.lock()) p->completer.completeError(errorOf("Failed to read dir, timeout"));
  });
  readRecursiveTasks_[actID] = pending;
  try {
    scope_.spawn(watchCall<FileDirectory, int>(
                     bind_.sessionReadDirToRemoveRecursive(sessionId(), actID, path, !isLocal, true),
                     &readRecursiveTasks_, actID, pending),
                 "recursive read");
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    readRecursiveTasks_.erase(actID);
    pending->timer.cancel();
    throw;
  }
  co_return co_await pending->completer.future();
}

}  // namespace zr
