#pragma once
// The transfer and delete jobs of one file-transfer session: their ids, rows and states,
// the core's job events applied to them, resume and cancel, and the conflict batches that
// group the jobs of one send for the overwrite questions.

#include "foundation/async/async.h"
#include "foundation/core/observable.h"
#include "foundation/ffi/session_scope.h"
#include "session/job_state.h"
#include "transfer/entries.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

class Corvidex;
class OverlayDialogManager;
class WindowScope;

enum class JobType { none, transfer, deleteFile, deleteDir };

std::string jobTypeName(JobType t);

struct JobProgress {
  JobType type = JobType::none;
  JobState state = JobState::none;
  bool recvJobRes = false;
  int id = 0;
  int fileNum = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int fileCount = 0;
  bool isRemoteToLocal = false;
  std::string jobName;
  std::string err;

  // Between 0 and 1 whatever the peer reported: more than the total is all of it.
  double percent() const {
    return totalSize > 0 ? std::clamp(double(finishedSize) / double(totalSize), 0.0, 1.0) : 0;
  }
  std::string percentText() const;
  std::string display(WindowScope& scope) const;
  // Sets finishedSize to totalSize for a finished job, as the row shows it.
  std::string getStatus(WindowScope& scope);
};
using JobRow = std::shared_ptr<JobProgress>;

// The job ids of one window, shared by its sessions: the core's "transfer-job-id", or the
// window's own counter while the core cannot answer.
class JobID {
public:
  static JobID& of(WindowScope& scope);
  int next(Corvidex& bind);

private:
  int count_ = 0;
};

// One awaited result at a time, failed after 5 s.
template <class T>
class JobResultListener {
public:
  explicit JobResultListener(Scope& scope) : scope_(scope) {}
  static constexpr std::chrono::seconds kTimeout{5};
  bool isListening() const { return completer_.has_value(); }
  CoreFuture<T> start() {
    if (completer_) throw std::runtime_error("Already start listen");
    completer_.emplace(scope_);
    auto future = completer_->future();
    timer_ = scope_.clock().singleShot(kTimeout, [this] {
      auto c = std::move(*completer_);
      completer_.reset();
      c.completeError(std::make_exception_ptr(std::runtime_error("Time out")));
    });
    return future;
  }
  void complete(T result) {
    if (!completer_) return;
    timer_.cancel();
    auto c = std::move(*completer_);
    completer_.reset();
    c.complete(std::move(result));
  }

private:
  Scope& scope_;
  std::optional<SharedCompleter<T>> completer_;
  TimerHandle timer_;
};

class JobController {
public:
  JobController(SessionScope& scope, std::function<Uuid()> getSessionID,
                std::function<OverlayDialogManager*()> getDialogManager);
  JobController(const JobController&) = delete;
  JobController& operator=(const JobController&) = delete;

  // Rows in the order added; notified on every refresh.
  Observable<std::vector<JobRow>> jobTable;
  JobResultListener<OJson> jobResultListener;

  int nextId();
  int getJob(int id) const;
  JobRow row(int id) const;
  int addTransferJob(const Entry& entry, bool isRemoteToLocal);
  int addDeleteFileJob(const Entry& entry, bool isRemote);
  int addDeleteDirJob(const Entry& entry, bool isRemote, int fileCount);

  void tryUpdateJobProgress(const OJson& evt);
  QCoro::Task<bool> jobDone(OJson evt);
  void jobError(const OJson& evt);
  void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
  QCoro::Task<> cancelJob(int id);
  void resumeJob(int id);
  QCoro::Task<> loadLastJob(OJson evt);
  void updateFolderFiles(const OJson& evt);

  void registerTransferConflictBatch(const std::vector<int>& ids);
  std::optional<int> transferConflictBatchId(int id) const;
  bool hasTransferConflictJob(int id) const { return transferConflictBatchId(id).has_value(); }
  bool isTransferConflictRememberBatch(std::optional<int> batch) const;
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batch) const;
  void rememberTransferConflictBatch(int id, std::optional<bool> choice);
  void unregisterTransferConflictJob(int id);
  QCoro::Task<> cancelTransferConflictBatch(int id);

  void refresh() { jobTable.notify(); }

private:
  void append(JobRow row);

  SessionScope& scope_;
  int nextTransferConflictBatchId_ = 1;
  // Insertion order matters for a batch cancel.
  std::vector<std::pair<int, int>> transferConflictJobToBatch_;
  std::optional<int> transferConflictRememberBatchId_;
  std::optional<bool> transferConflictRememberOverrideConfirm_;
  std::function<Uuid()> getSessionID_;
  std::function<OverlayDialogManager*()> getDialogManager_;
  int64_t lastTimeShowMsgbox_ = 0;
};

}  // namespace zr
