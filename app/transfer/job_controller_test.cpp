// Job rows driven by scripted events: ids, progress, done and error, last jobs, batches.
#include "transfer/job_controller.h"

#include "foundation/ffi/session_scope.h"
#include "foundation/util/helpers.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;
using testing::runFlow;

// Builds expected sizes with the helper the rows use, so the tests do not depend on its number
// format.
std::string readable(int64_t n) { return readableFileSize(double(n)).toStdString(); }

class Jobs : public ::testing::Test, public testing::CoreScope {
protected:
  // The session is declared before the controller, which keeps a reference to it, and so is also
  // destroyed after it.
  SessionScope session{*scope, Uuid::v4()};
  JobController jobs{session, [this] { return session.sessionId(); }, [] { return nullptr; }};

  Entry file(std::string path, int64_t size) {
    Entry e;
    e.path = std::move(path);
    e.size = size;
    return e;
  }
  // Runs the coroutine to its end and hands back its result.
  bool done(OJson evt) { return runFlow(session, jobs.jobDone(std::move(evt))); }
};

TEST_F(Jobs, IdsComeFromTheCoreElseFromTheWindowsCounter) {
  int a = jobs.nextId();
  int b = jobs.nextId();
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  // Makes the core's synchronous call fail, which sends nextId to the window's counter.
  core.script("main_get_common_sync", {{"sync", "no"}, {"ok", false}});
  JobController other{session, [this] { return session.sessionId(); }, [] { return nullptr; }};
  // The count starts at 1 although core ids were handed out before, and the second controller
  // carries on at 2 because both share the window's JobID.
  EXPECT_EQ(jobs.nextId(), 1);
  EXPECT_EQ(other.nextId(), 2);
  EXPECT_EQ(jobs.nextId(), 3);
}

TEST_F(Jobs, ATransferFollowsProgressAndDone) {
  int id = jobs.addTransferJob(file("C:\\a.bin", 3000), false);
  auto row = jobs.row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, JobState::inProgress);
  // A single file counts as one from the start.
  EXPECT_EQ(row->getStatus(*scope), "0/1 files");
  row->fileCount = 3;
  jobs.tryUpdateJobProgress(
      {{"id", std::to_string(id)}, {"file_num", "1"}, {"speed", "10.5"}, {"finished_size", "1500"}});
  EXPECT_EQ(row->finishedSize, 1500);
  EXPECT_TRUE(row->recvJobRes);
  EXPECT_EQ(row->percentText(), "50%");
  // File number 1 is the second file, hence 2/3; 1500 of 3000 bytes gives the 50% above.
  EXPECT_EQ(row->getStatus(*scope), "2/3 files, " + readable(1500) + " / " + readable(3000));
  // A field that does not read stops the update there.
  jobs.tryUpdateJobProgress({{"id", std::to_string(id)}, {"file_num", "2"}, {"speed", "x"}, {"finished_size", "9"}});
  EXPECT_EQ(row->fileNum, 2);
  EXPECT_EQ(row->finishedSize, 1500);
  EXPECT_TRUE(done({{"id", std::to_string(id)}, {"file_num", "2"}}));
  EXPECT_EQ(row->state, JobState::done);
  // The finished size was still 1500 before this call; getStatus raises it to the total for a done
  // job.
  EXPECT_EQ(row->getStatus(*scope), "Finished, 3/3 files, " + readable(3000));
}

TEST_F(Jobs, DoneAndErrorEdges) {
  // No row has this id, and the answer is still true.
  EXPECT_TRUE(done({{"id", "4242"}}));
  int down = jobs.addTransferJob(file("/r/x", 10), true);
  jobs.jobError({{"id", std::to_string(down)}, {"err", "disk full"}, {"file_num", "0"}});
  EXPECT_EQ(jobs.row(down)->state, JobState::error);
  // A done event after a failed download is accepted but does not hide the error.
  EXPECT_TRUE(done({{"id", std::to_string(down)}}));
  EXPECT_EQ(jobs.row(down)->state, JobState::error);

  int skipped = jobs.addTransferJob(file("C:\\s", 77), false);
  // The id goes in as a number here, which jobError reads as well as a text.
  jobs.jobError({{"id", skipped}, {"err", "skipped"}, {"file_num", "0"}});
  EXPECT_EQ(jobs.row(skipped)->state, JobState::done);
  EXPECT_EQ(jobs.row(skipped)->finishedSize, 77);
  EXPECT_EQ(jobs.row(skipped)->display(*scope), "Skipped");

  Entry dir = file("C:\\d", 0);
  int del = jobs.addDeleteDirJob(dir, false, 3);
  // With 3 files the last number is 2, so 1 leaves the delete unfinished.
  EXPECT_FALSE(done({{"id", std::to_string(del)}, {"file_num", "1"}}));
  EXPECT_TRUE(done({{"id", std::to_string(del)}, {"file_num", "2"}}));
  EXPECT_EQ(jobs.row(del)->state, JobState::done);
  // Number 0 comes after 2 and is treated as late, so the row keeps 2.
  EXPECT_TRUE(done({{"id", std::to_string(del)}, {"file_num", "0"}}));
  EXPECT_EQ(jobs.row(del)->fileNum, 2);

  // A row the user cancelled stays as it is.
  int cancelled = jobs.addDeleteFileJob(file("C:\\f", 1), false);
  // Done with err "cancel" is the pair jobError looks for before it lets a late error pass by.
  jobs.updateJobStatus(cancelled, 0, JobState::done);
  jobs.jobError({{"id", std::to_string(cancelled)}, {"err", "late"}});
  EXPECT_EQ(jobs.row(cancelled)->state, JobState::done);
  EXPECT_EQ(jobs.row(cancelled)->err, "cancel");
  EXPECT_EQ(jobs.row(cancelled)->display(*scope), "Cancel");
  jobs.jobError({{"err", "no id"}});
}

// Numbers a peer may send that no real job has: the row shows them within its bounds.
TEST_F(Jobs, ReportsPastTheirRangeStayWithinTheRow) {
  int id = jobs.addTransferJob(file("/r/x", 4096), true);
  auto row = jobs.row(id);
  jobs.tryUpdateJobProgress({{"id", std::to_string(id)},
                             {"file_num", "2147483647"},
                             {"speed", "1"},
                             {"finished_size", "9223372036854775807"}});
  // The finished size is far above the total, and the fraction is held at 1.
  EXPECT_EQ(row->percent(), 1.0);
  EXPECT_EQ(row->percentText(), "100%");
  // Adding one to the largest file number would overflow an int; the 64-bit sum is capped at the
  // single file. The sizes themselves are shown as reported.
  EXPECT_EQ(row->getStatus(*scope), "1/1 files, " + readable(INT64_MAX) + " / " + readable(4096));
  jobs.tryUpdateJobProgress({{"id", std::to_string(id)}, {"file_num", "0"}, {"speed", "1"}, {"finished_size", "-5"}});
  EXPECT_EQ(row->percent(), 0.0);
  // A folder total that fits no size is not taken.
  for (const char* total : {"1e30", "-1.0"}) {
    jobs.updateFolderFiles(
        {{"info", "{\"id\":" + std::to_string(id) + ",\"num_entries\":9,\"total_size\":" + total + "}"}});
    EXPECT_EQ(row->totalSize, 4096) << total;
    EXPECT_EQ(row->fileCount, 1) << total;
  }
}

TEST_F(Jobs, TheDeleteListenerTakesOneResultAndTimesOut) {
  auto first = jobs.jobResultListener.start();
  // A second start must fail while the first waits, or the first caller would lose its result.
  EXPECT_THROW(jobs.jobResultListener.start(), std::runtime_error);
  int id = jobs.addDeleteFileJob(file("C:\\f", 1), false);
  done({{"id", std::to_string(id)}});
  ASSERT_TRUE(first.isReady());
  EXPECT_EQ(first.get()["id"], std::to_string(id));
  auto second = jobs.jobResultListener.start();
  // The test clock moves exactly to the timeout, so no real time is spent waiting.
  clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(pumpUntil([&] { return second.isReady(); }));
  EXPECT_TRUE(second.hasError());
  EXPECT_FALSE(jobs.jobResultListener.isListening());
}

TEST_F(Jobs, ALastJobWithoutIdIsAPausedRowThatResumesOnRequest) {
  // The record asks for an automatic start but has no id, so it must end as a paused row.
  OJson value{{"remote", "/home/bob/big"}, {"to", "C:\\in\\big"}, {"show_hidden", false}, {"file_num", 2},
              {"is_remote", true},         {"auto_start", true}};
  runFlow(session, jobs.loadLastJob({{"value", value.dump()}}));
  ASSERT_EQ(jobs.jobTable().size(), 1u);
  auto row = jobs.jobTable()[0];
  EXPECT_EQ(row->state, JobState::paused);
  EXPECT_EQ(row->jobName, "/home/bob/big");
  EXPECT_EQ(row->fileNum, 2);
  EXPECT_EQ(core.calls("session_add_job"), 1);
  // The job is known to the core but not started; that waits for resumeJob below.
  EXPECT_EQ(core.calls("session_resume_job"), 0);
  EXPECT_EQ(jobs.transferConflictBatchId(row->id), 1);
  jobs.resumeJob(row->id);
  EXPECT_EQ(row->state, JobState::inProgress);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_resume_job") == 1; }));

  // "remote" is a number here, so the whole record is refused and no second row appears.
  runFlow(session, jobs.loadLastJob({{"value", OJson{{"remote", 1}}.dump()}}));
  EXPECT_EQ(jobs.jobTable().size(), 1u);
}

TEST_F(Jobs, FolderCountsNeedARealTotal) {
  Entry dir = file("C:\\dir", 0);
  // Type 0 makes the entry something other than a file, so its count starts at 0 until the core
  // reports one.
  dir.entryType = 0;
  int id = jobs.addTransferJob(dir, false);
  jobs.updateFolderFiles({{"info", OJson{{"id", id}, {"num_entries", 4}, {"total_size", 1264822}}.dump()}});
  EXPECT_EQ(jobs.row(id)->fileCount, 0);
  // Written out as JSON text so that the total carries its ".0"; the same number as an integer was
  // refused above.
  jobs.updateFolderFiles({{"info", R"({"id":)" + std::to_string(id) + R"(,"num_entries":4,"total_size":1264822.0})"}});
  EXPECT_EQ(jobs.row(id)->fileCount, 4);
  EXPECT_EQ(jobs.row(id)->totalSize, 1264822);
}

TEST_F(Jobs, BatchesAreRememberedUntilTheirLastJobLeaves) {
  // An empty batch takes no number, which is why the next one is still 1.
  jobs.registerTransferConflictBatch({});
  int a = jobs.addTransferJob(file("C:\\a", 1), false);
  int b = jobs.addTransferJob(file("C:\\b", 1), false);
  int c = jobs.addTransferJob(file("C:\\c", 1), false);
  jobs.registerTransferConflictBatch({a, b, c});
  EXPECT_EQ(jobs.transferConflictBatchId(a), 1);
  jobs.rememberTransferConflictBatch(a, true);
  EXPECT_TRUE(jobs.isTransferConflictRememberBatch(1));
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(1), std::optional<bool>(true));
  // One job of three leaves, and the remembered answer has to stay for the other two.
  done({{"id", std::to_string(c)}});
  EXPECT_FALSE(jobs.hasTransferConflictJob(c));
  EXPECT_TRUE(jobs.isTransferConflictRememberBatch(1));

  const int64_t before = core.calls("session_cancel_job");
  // Any job of the batch names it: cancelling by b reaches a as well, while c has already left, so
  // the core gets two calls.
  runFlow(session, jobs.cancelTransferConflictBatch(b));
  EXPECT_EQ(core.calls("session_cancel_job") - before, 2);
  EXPECT_EQ(jobs.row(a)->err, "cancel");
  EXPECT_EQ(jobs.row(a)->state, JobState::done);
  EXPECT_EQ(jobs.row(c)->err, "");
  EXPECT_FALSE(jobs.isTransferConflictRememberBatch(1));
}

TEST_F(Jobs, TheOneWayBoxShowsAtMostOncePerThreeSeconds) {
  // Counts how often the controller asks for a dialog manager, which it does when the tip is due.
  // Returning null keeps a real box from opening.
  int shown = 0;
  JobController counted{session, [this] { return session.sessionId(); },
                        [&]() -> OverlayDialogManager* {
                          ++shown;
                          return nullptr;
                        }};
  OJson tip{{"id", "0"}, {"err", "one-way-file-transfer-tip"}};
  counted.jobError(tip);
  // The controller was just built, so the three seconds have not passed yet.
  EXPECT_EQ(shown, 0);
  // One millisecond past the limit, because exactly 3000 would still be held back.
  clock->advance(std::chrono::milliseconds(3001));
  counted.jobError(tip);
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace zr
