/*
 * Keeps one row for each transfer or delete job of a session and turns the core's events into
 * changes of those rows. An add method takes an id, fills a row and appends it; progress, done and
 * error events then find the row by id, change it in place and refresh the table so that observers
 * redraw. Rows are shared pointers, so a caller holding one sees later changes. Beside the table
 * runs a list that pairs job ids with conflict batches, and a remembered overwrite answer lives
 * until the last job of its batch leaves. Done, error and cancel paths therefore have to
 * unregister the job as well as change its row.
 */
#include "transfer/job_controller.h"
#include "bridge/outside_json.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "foundation/core/window_scope.h"
#include "foundation/util/helpers.h"
#include "transfer/transfer_log.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zr {

namespace {

// The text form of an event value: texts as they are, anything else as JSON ("null" when absent).
std::string textForm(const OJson& evt, const char* key) {
  // The word "null" is not a decimal, so a missing id put through decimal() still counts as
  // unreadable.
  if (!evt.is_object() || !evt.contains(key)) return "null";
  const OJson& v = evt[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Reads a whole text as a signed integer. The digits are checked first because stoll alone would
// accept " 12" and "12x"; here both give none, as does a lone "-", while "+5" gives 5.
std::optional<int64_t> decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  try {
    return std::stoll(text);
  } catch (...) {
    // The digits are known to be good by now, so this catches a number too large for 64 bits.
    return std::nullopt;
  }
}

std::optional<double> real(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    double v = std::stod(text, &used);
    // stod stops at the first character it cannot use, so "10.5x" is caught by the length check.
    // It also reads "nan" and "inf", which the finite check turns away.
    if (used != text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// A text field of an event read as a decimal; none when absent, not a text or not a number.
std::optional<int64_t> textDecimal(const OJson& evt, const char* key) {
  if (!evt.is_object() || !evt.contains(key) || !evt[key].is_string()) return std::nullopt;
  return decimal(evt[key].get<std::string>());
}
std::optional<double> textReal(const OJson& evt, const char* key) {
  if (!evt.is_object() || !evt.contains(key) || !evt[key].is_string()) return std::nullopt;
  return real(evt[key].get<std::string>());
}

// Fetches a field that must exist and pass the given type test, such as &OJson::is_string, and
// throws otherwise so that a caller can reject a whole record in one catch. The reference points
// into j and is valid just as long as j is.
const OJson& need(const OJson& j, const char* key, bool (OJson::*is)() const noexcept) {
  if (!j.is_object() || !j.contains(key) || !(j[key].*is)()) throw std::runtime_error(std::string("bad field ") + key);
  return j[key];
}

}  // namespace

std::string jobTypeName(JobType t) {
  switch (t) {
    case JobType::none: return "JobType.none";
    case JobType::transfer: return "JobType.transfer";
    case JobType::deleteFile: return "JobType.deleteFile";
    case JobType::deleteDir: return "JobType.deleteDir";
  }
  return {};
}

std::string JobProgress::percentText() const {
  // Rounds to the nearest whole percent, halves upwards: 0.994 gives 99% and 0.996 gives 100%, so
  // 100% can show shortly before the job is done.
  return std::to_string(static_cast<int64_t>(std::floor(percent() * 100 + 0.5))) + "%";
}

std::string JobProgress::display(WindowScope& scope) const {
  // A cancelled or skipped transfer ends in the done state, so err has to be looked at first or
  // the row would read as an ordinary finish.
  if (type == JobType::transfer && state == JobState::done) {
    if (err == "cancel") return translate(scope, "Cancel");
    if (err == "skipped") return translate(scope, "Skipped");
  }
  if (type == JobType::deleteFile && err == "cancel") return translate(scope, "Cancel");
  return jobStateDisplay(scope, state);
}

std::string JobProgress::getStatus(WindowScope& scope) {
  // fileNum counts from 0, so the current file is added once the core has reported anything: file
  // 1 of 3 shows as 2/3. The sum is made in 64 bits because fileNum may be the largest int, and
  // the cap keeps it within fileCount.
  int64_t handled = std::min<int64_t>(int64_t(fileNum) + (recvJobRes ? 1 : 0), fileCount);
  if (state == JobState::done) {
    // A finished job shows full counts even if its last progress event stopped short. The size is
    // written back to the row, so percent() reaches 1 too when the total is above 0.
    handled = fileCount;
    finishedSize = totalSize;
  }
  const std::string files = std::to_string(handled) + "/" + std::to_string(fileCount) + " files";
  const std::string size = totalSize > 0 ? readableFileSize(double(totalSize)).toStdString() : "";
  const std::string progress = finishedSize > 0 && totalSize > 0 ? readableFileSize(double(finishedSize)).toStdString() +
                                                                       " / " +
                                                                       readableFileSize(double(totalSize)).toStdString()
                                                                 : "";
  // Leaves out empty parts together with their separator, so a row with no size or no state text
  // has no stray comma.
  auto joined = [](std::string a, const std::string& b, const char* sep) {
    if (b.empty()) return a;
    return a.empty() ? b : a + sep + b;
  };
  switch (type) {
    case JobType::deleteFile: return display(scope);
    case JobType::deleteDir: {
      // While a folder delete is running the row shows its counts without a state word.
      std::string out = state == JobState::done || state == JobState::error ? display(scope) : "";
      out = joined(out, files, " ");
      return joined(out, size, ", ");
    }
    case JobType::transfer: {
      std::string out = state == JobState::inProgress || state == JobState::none ? "" : display(scope);
      out = joined(out, files, ", ");
      // The progress text already ends with the total, so the size alone is added just when the
      // job is not running.
      if (state != JobState::inProgress) out = joined(out, size, ", ");
      if (state == JobState::inProgress) out = joined(out, progress, ", ");
      return out;
    }
    case JobType::none: return "";
  }
  return "";
}

// Creates the counter on first use and keeps it in the window's locator, which is what makes
// several controllers of one window draw from the same numbers.
JobID& JobID::of(WindowScope& scope) {
  if (auto found = scope.locator().tryFind<JobID>()) return *found;
  return *scope.locator().put(std::make_shared<JobID>());
}

// Asks the core first. An answer that is not a decimal is thrown into the same catch as a failed
// call, and both fall back to the counter. Core ids do not advance count_, so the first fallback
// id is 1.
int JobID::next(Corvidex& bind) {
  try {
    auto id = decimal(bind.mainGetCommonSync("transfer-job-id"));
    if (!id) throw std::runtime_error("not a decimal id");
    return static_cast<int>(*id);
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "Failed to get transfer job id:" << e.what();
  }
  return ++count_;
}

// The message box time starts at the present moment, so the one-way tip is also held back for the
// first three seconds of a controller's life.
JobController::JobController(SessionScope& scope, std::function<Uuid()> getSessionID,
                             std::function<OverlayDialogManager*()> getDialogManager)
    : jobResultListener(scope),
      scope_(scope),
      getSessionID_(std::move(getSessionID)),
      getDialogManager_(std::move(getDialogManager)),
      lastTimeShowMsgbox_(scope.clock().nowMs()) {}

int JobController::nextId() { return JobID::of(scope_.window()).next(scope_.bind()); }

// Gives the index in the table, or -1 when no row has the id; row() turns that into a null
// pointer, which callers must check.
int JobController::getJob(int id) const {
  const auto& rows = jobTable();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->id == id) return static_cast<int>(i);
  return -1;
}

JobRow JobController::row(int id) const {
  int i = getJob(id);
  return i < 0 ? nullptr : jobTable()[size_t(i)];
}

void JobController::append(JobRow row) {
  // Copying the list copies pointers, not jobs, so rows that callers already hold remain the ones
  // in the table.
  auto rows = jobTable();
  rows.push_back(std::move(row));
  jobTable.assign(std::move(rows));
  refresh();
}

int JobController::addTransferJob(const Entry& entry, bool isRemoteToLocal) {
  auto r = std::make_shared<JobProgress>();
  r->type = JobType::transfer;
  r->jobName = entry.path;
  r->totalSize = entry.size;
  // A single file is one file from the start; a folder learns its count from the core.
  r->fileCount = entry.isFile() ? 1 : 0;
  r->state = JobState::inProgress;
  r->id = nextId();
  r->isRemoteToLocal = isRemoteToLocal;
  // The id is read before the move, which leaves r empty.
  int id = r->id;
  append(std::move(r));
  return id;
}

// The row stays in state none until an event arrives. For deletes, isRemoteToLocal holds which
// side the file is on rather than a direction.
int JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  auto r = std::make_shared<JobProgress>();
  r->type = JobType::deleteFile;
  r->jobName = entry.path;
  r->totalSize = entry.size;
  r->isRemoteToLocal = isRemote;
  r->id = nextId();
  int id = r->id;
  append(std::move(r));
  return id;
}

// fileCount matters beyond display: jobDone compares the reported file number with it to decide
// when the folder is finished.
int JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int fileCount) {
  auto r = std::make_shared<JobProgress>();
  r->type = JobType::deleteDir;
  r->jobName = entry.path;
  r->fileCount = fileCount;
  r->totalSize = entry.size;
  r->isRemoteToLocal = isRemote;
  r->id = nextId();
  int id = r->id;
  append(std::move(r));
  return id;
}

// Applies file_num, speed and finished_size in that order and stops at the first that does not
// read, keeping what was already written. With speed "x", a new file number stays while the old
// finished size remains. The fields must be texts; a JSON number counts as unreadable.
void JobController::tryUpdateJobProgress(const OJson& evt) {
  auto id = textDecimal(evt, "id");
  if (!id) {
    qCDebug(lcTransfer) << "Failed to tryUpdateJobProgress, evt:" << QString::fromStdString(evt.dump());
    return;
  }
  JobRow r = row(int(*id));
  if (!r) return;
  auto fileNum = textDecimal(evt, "file_num");
  if (!fileNum) {
    qCDebug(lcTransfer) << "Failed to tryUpdateJobProgress, evt:" << QString::fromStdString(evt.dump());
    return;
  }
  r->fileNum = int(*fileNum);
  auto speed = textReal(evt, "speed");
  if (!speed) {
    qCDebug(lcTransfer) << "Failed to tryUpdateJobProgress, evt:" << QString::fromStdString(evt.dump());
    return;
  }
  r->speed = *speed;
  auto finished = textDecimal(evt, "finished_size");
  if (!finished) {
    qCDebug(lcTransfer) << "Failed to tryUpdateJobProgress, evt:" << QString::fromStdString(evt.dump());
    return;
  }
  r->finishedSize = *finished;
  // From here on getStatus counts the current file as handled.
  r->recvJobRes = true;
  refresh();
}

// The result is false just for a folder delete that still has files to go. A missing row, a late
// event and a finished job give true.
QCoro::Task<bool> JobController::jobDone(OJson evt) {
  // Done before the row is looked up, so a waiting delete gets its answer even if the row is gone.
  if (jobResultListener.isListening()) jobResultListener.complete(evt);
  const int id = int(textDecimal(evt, "id").value_or(-1));
  JobRow r = row(id);
  if (!r) {
    unregisterTransferConflictJob(id);
    co_return true;
  }
  // A failed download keeps its error when a done event follows it; otherwise the row would claim
  // success.
  if (r->type == JobType::transfer && r->isRemoteToLocal && r->state == JobState::error) co_return true;
  r->recvJobRes = true;
  if (r->type == JobType::deleteFile) {
    r->state = JobState::done;
  } else if (r->type == JobType::deleteDir) {
    // An absent number counts as 0, but a text that is not a number gives none and leaves row
    // number and state alone.
    std::optional<int64_t> fileNum = 0;
    if (evt.contains("file_num") && evt["file_num"].is_string()) fileNum = decimal(evt["file_num"].get<std::string>());
    if (fileNum) {
      // A number below the one already reached is a late event and must not move the row back.
      if (*fileNum < r->fileNum) co_return true;
      r->fileNum = int(*fileNum);
      // File numbers start at 0, so with 3 files number 1 leaves the job running and number 2 ends
      // it. An empty folder ends at once, since 0 is not below -1.
      if (*fileNum >= r->fileCount - 1) r->state = JobState::done;
    }
  } else {
    // Values after a field that does not read count as 0.
    auto fileNum = textDecimal(evt, "file_num");
    auto speed = fileNum ? textReal(evt, "speed") : std::nullopt;
    r->fileNum = int(fileNum.value_or(0));
    r->speed = speed.value_or(0);
    r->state = JobState::done;
  }
  refresh();
  if (r->state == JobState::done || r->state == JobState::error) unregisterTransferConflictJob(id);
  co_return r->type == JobType::deleteDir ? r->state == JobState::done : true;
}

void JobController::jobError(const OJson& evt) {
  const std::string err = textForm(evt, "err");
  // Goes through the text form so that an id sent as the number 17 works as well as "17".
  auto parsedId = decimal(textForm(evt, "id"));
  if (!parsedId) {
    qCDebug(lcTransfer) << "Ignore job error with invalid id:" << QString::fromStdString(evt.dump());
    return;
  }
  const int id = int(*parsedId);
  JobRow r = row(id);
  if (!r) {
    unregisterTransferConflictJob(id);
  } else {
    // A cancel marks the row done with err "cancel". An error the core sends afterwards must not
    // turn that back into a failure.
    if (r->state == JobState::done && r->err == "cancel") return;
    r->state = JobState::error;
    r->err = err;
    r->recvJobRes = true;
    if (r->type == JobType::transfer) {
      if (auto n = textDecimal(evt, "file_num")) r->fileNum = int(*n);
      // A skipped file is an ending the user chose, so the row becomes done with its full size,
      // and display() reads err to show "Skipped".
      if (err == "skipped") {
        r->state = JobState::done;
        r->finishedSize = r->totalSize;
      }
    } else if (r->type == JobType::deleteDir) {
      // Deletes may have a caller waiting on the listener, and an error has to release it too or
      // it would wait for the five-second timeout.
      jobResultListener.complete(evt);
      if (auto n = textDecimal(evt, "file_num")) r->fileNum = int(*n);
    } else if (r->type == JobType::deleteFile) {
      jobResultListener.complete(evt);
    }
    refresh();
    if (r->state == JobState::done || r->state == JobState::error) unregisterTransferConflictJob(id);
  }
  // This runs even when no row has the id, but at most once in three seconds, since one refused
  // send can bring an error for several jobs.
  if (err == "one-way-file-transfer-tip" && scope_.clock().nowMs() - lastTimeShowMsgbox_ > 3000) {
    if (OverlayDialogManager* manager = getDialogManager_ ? getDialogManager_() : nullptr) {
      // The time is taken just when there is a manager to show the box, so a missing one does not
      // use up the interval.
      lastTimeShowMsgbox_ = scope_.clock().nowMs();
      msgBox(getSessionID_(), "custom-nocancel", "Error", err, "", *manager);
    }
  }
  qCDebug(lcTransfer) << "jobError" << QString::fromStdString(evt.dump());
}

// Marks a row as cancelled. Without a state it becomes an error; pass done to have jobError ignore
// errors that arrive later.
void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
  JobRow r = row(id);
  if (!r) return;
  r->recvJobRes = true;
  if (fileNum) r->fileNum = *fileNum;
  r->err = "cancel";
  r->state = JobState::error;
  if (state) r->state = *state;
  refresh();
}

QCoro::Task<> JobController::cancelJob(int id) {
  // The job leaves its batch before the wait, so the batch is up to date even if the core's call
  // fails.
  unregisterTransferConflictJob(id);
  co_await scope_.bind().sessionCancelJob(getSessionID_(), id);
}

void JobController::resumeJob(int id) {
  JobRow r = row(id);
  if (!r) {
    qCDebug(lcTransfer) << "jobId" << id << "is not exists";
    return;
  }
  // The call is started without waiting, and the row shows as running before the core has
  // answered.
  spawnCall(scope_, scope_.bind().sessionResumeJob(getSessionID_(), r->id, r->isRemoteToLocal), "resume job");
  r->state = JobState::inProgress;
  refresh();
}

QCoro::Task<> JobController::loadLastJob(OJson evt) {
  qCDebug(lcTransfer) << "load last job:" << QString::fromStdString(evt.dump());
  std::string remote, to;
  bool showHidden = false, isRemote = false, autoStart = false;
  int fileNum = 0;
  int id = -1;
  try {
    // Each required field is read before an id is taken or a row added, so a bad record leaves no
    // trace in the table.
    OJson v = parseOutsideJson(need(evt, "value", &OJson::is_string).get<std::string>());
    remote = need(v, "remote", &OJson::is_string).get<std::string>();
    to = need(v, "to", &OJson::is_string).get<std::string>();
    showHidden = need(v, "show_hidden", &OJson::is_boolean).get<bool>();
    fileNum = need(v, "file_num", &OJson::is_number_integer).get<int>();
    isRemote = need(v, "is_remote", &OJson::is_boolean).get<bool>();
    autoStart = v.contains("auto_start") && v["auto_start"].is_boolean() && v["auto_start"].get<bool>();
    // An id in the record counts just together with auto_start; otherwise id stays -1 and a new
    // one is taken below.
    if (autoStart && v.contains("id") && v["id"].is_number_integer()) id = v["id"].get<int>();
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "load last job: bad record:" << e.what();
    co_return;
  }
  if (id < 0) {
    id = nextId();
    // Without an id of its own the job cannot start by itself, even if the record asks for it: it
    // becomes a paused row that waits for resumeJob.
    autoStart = false;
  }
  // An automatic start adds no row here, and goes straight on to adding and resuming the job in
  // the core.
  if (!autoStart) {
    auto r = std::make_shared<JobProgress>();
    r->type = JobType::transfer;
    r->jobName = isRemote ? remote : to;
    r->id = id;
    r->isRemoteToLocal = isRemote;
    r->fileNum = fileNum;
    r->state = JobState::paused;
    append(std::move(r));
  }
  // Registered before the core learns of the job, so an overwrite question it raises already finds
  // a batch. A restored job forms a batch of its own.
  registerTransferConflictBatch({id});
  // "remote" is the peer's path and "to" the local one, whichever way the job runs, so an upload
  // has to swap them to get source and target.
  const std::string from = isRemote ? remote : to;
  const std::string into = isRemote ? to : remote;
  co_await scope_.bind().sessionAddJob(getSessionID_(), id, from, into, fileNum, showHidden, isRemote);
  // Resuming has to follow the add, as the core must know the job first.
  if (autoStart) co_await scope_.bind().sessionResumeJob(getSessionID_(), id, isRemote);
}

void JobController::updateFolderFiles(const OJson& evt) {
  try {
    OJson info = parseOutsideJson(need(evt, "info", &OJson::is_string).get<std::string>());
    const int id = need(info, "id", &OJson::is_number_integer).get<int>();
    const int numEntries = need(info, "num_entries", &OJson::is_number_integer).get<int>();
    // The total must be written as a JSON fraction: 1264822.0 is taken, while 1264822 rejects the
    // record and leaves the row unchanged.
    const double totalSize = need(info, "total_size", &OJson::is_number_float).get<double>();
    // A size no file has would not fit the row's integer.
    if (!std::isfinite(totalSize) || totalSize < 0 || totalSize >= 0x1p63) throw std::runtime_error("bad total_size");
    if (JobRow r = row(id)) {
      r->fileCount = numEntries;
      r->totalSize = static_cast<int64_t>(totalSize);
      refresh();
    }
    qCDebug(lcTransfer) << "update folder files:" << QString::fromStdString(info.dump());
  } catch (const std::exception& e) {
    qCDebug(lcTransfer) << "update folder files: bad record:" << e.what();
  }
}

void JobController::registerTransferConflictBatch(const std::vector<int>& ids) {
  // An empty list uses up no batch number.
  if (ids.empty()) return;
  const int batch = nextTransferConflictBatchId_++;
  for (int id : ids) {
    bool found = false;
    for (auto& [job, b] : transferConflictJobToBatch_)
      if (job == id) {
        // A job already listed moves to the new batch but keeps its place in the list, so an id
        // appears once.
        b = batch;
        found = true;
      }
    if (!found) transferConflictJobToBatch_.emplace_back(id, batch);
  }
}

std::optional<int> JobController::transferConflictBatchId(int id) const {
  for (const auto& [job, batch] : transferConflictJobToBatch_)
    if (job == id) return batch;
  return std::nullopt;
}

bool JobController::isTransferConflictRememberBatch(std::optional<int> batch) const {
  // The first test is needed because two empty optionals compare equal: a job without a batch
  // would otherwise match when nothing is remembered.
  return batch && batch == transferConflictRememberBatchId_;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batch) const {
  return isTransferConflictRememberBatch(batch) ? transferConflictRememberOverrideConfirm_ : std::nullopt;
}

// Replaces whatever was remembered before, so one batch at a time has an answer. An id without a
// batch clears the memory in effect, since no batch then matches.
void JobController::rememberTransferConflictBatch(int id, std::optional<bool> choice) {
  transferConflictRememberBatchId_ = transferConflictBatchId(id);
  transferConflictRememberOverrideConfirm_ = choice;
}

void JobController::unregisterTransferConflictJob(int id) {
  auto batch = transferConflictBatchId(id);
  if (!batch) return;
  // The job has to be erased before the search below, or it would count itself as still left.
  // Unregistering an unknown id has already returned, so repeated calls do no harm.
  std::erase_if(transferConflictJobToBatch_, [id](const auto& p) { return p.first == id; });
  bool left = std::any_of(transferConflictJobToBatch_.begin(), transferConflictJobToBatch_.end(),
                          [&](const auto& p) { return p.second == *batch; });
  // With jobs 1, 2 and 3 in a batch the answer survives the first two leaving and is dropped with
  // the third.
  if (!left && transferConflictRememberBatchId_ == batch) {
    transferConflictRememberBatchId_.reset();
    transferConflictRememberOverrideConfirm_.reset();
  }
}

QCoro::Task<> JobController::cancelTransferConflictBatch(int id) {
  // The ids are collected first because unregistering erases from the list being walked. An id
  // without a batch is cancelled alone.
  std::vector<int> ids;
  if (auto batch = transferConflictBatchId(id)) {
    for (const auto& [job, b] : transferConflictJobToBatch_)
      if (b == *batch) ids.push_back(job);
  } else {
    ids.push_back(id);
  }
  for (int job : ids) unregisterTransferConflictJob(job);
  // Rows are marked before the first wait, so an error arriving while the core cancels finds them
  // done with "cancel" and is ignored. Rows that had already finished keep their result.
  for (const auto& r : jobTable())
    if (std::find(ids.begin(), ids.end(), r->id) != ids.end() && r->state != JobState::done) {
      r->state = JobState::done;
      r->err = "cancel";
      r->recvJobRes = true;
    }
  refresh();
  for (int job : ids) {
    try {
      // One failed call is logged and the rest of the batch is still cancelled. A closed scope is
      // passed on instead, as the session the calls need is gone.
      co_await scope_.bind().sessionCancelJob(getSessionID_(), job);
    } catch (const ScopeClosed&) {
      throw;
    } catch (const std::exception& e) {
      qCDebug(lcTransfer) << "Failed to cancel transfer job" << job << "in conflict batch:" << e.what();
    }
  }
}

}  // namespace zr
