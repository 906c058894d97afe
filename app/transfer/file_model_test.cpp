// The overwrite questions of a session: one dialog per send when its answer is kept for
// all conflicts, the kept answer ending with its send, and questions or answers of jobs
// that left their send ignored. Over a simulated peer, the files on disk follow the answers.
#include "transfer/transfer_models.h"

#include "bridge/corvidex.h"
#include "testing/core_control.h"
#include "testing/dialog_fixture.h"
#include "testing/log_capture.h"
#include "testing/session_fixture.h"
#include "transfer/transfer_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zr {
namespace {

namespace fs = std::filesystem;

class Overwrite : public testing::TransferWindow {
protected:
  bool tickUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return testing::pumpTicking(
        [&] {
          // The core answers first, so that no read's wait runs out on a loaded machine.
          coreTurn();
          clock->advance(std::chrono::milliseconds(100));
          if (QWidget* d = dialog(); d && d != lastDialog_) {
            lastDialog_ = d;
            ++dialogsShown;
          }
        },
        done, limitMs);
  }
  QWidget* dialog() {
    QWidget* top = testing::topLayer(root);
    return top && top->findChild<QLabel*>("overwritePath") ? top : nullptr;
  }
  // Ticks the box when asked, then presses the button.
  void answer(const std::string& key, bool remember) {
    QWidget* d = dialog();
    ASSERT_TRUE(d);
    if (remember) d->findChild<QCheckBox*>("rememberCheck")->setChecked(true);
    testing::button(d, key)->click();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int dialogsShown = 0;

private:
  QWidget* lastDialog_ = nullptr;
};

TEST_F(Overwrite, OneQuestionPerSendAndTheDiskFollowsTheAnswers) {
  const fs::path local = sandbox() / "local" / "C" / "Users" / user() / "Documents" / "batch";
  const fs::path peer = sandbox() / "peers" / testing::kMacPeer / "Users" / "carol" / "Documents" / "batch";
  fs::remove_all(local);
  fs::remove_all(peer);
  write(local / "f1.txt", "new f1");
  write(local / "d1" / "a.txt", "new a");
  write(local / "d1" / "b.txt", "new b");
  write(local / "d1" / "fresh.txt", "fresh");
  write(local / "d2" / "c.txt", "new c");
  write(peer / "f1.txt", "old f1");
  write(peer / "d1" / "a.txt", "old a");
  write(peer / "d1" / "b.txt", "old b");
  write(peer / "d2" / "c.txt", "old c");

  StartArgs args;
  args.isFileTransfer = true;
  FFI& ffi = startSession(testing::kMacPeer, args);
  waitConnected(ffi);
  FileTransferModels& m = *fileTransferModels(ffi);
  ASSERT_TRUE(tickUntil(
      [&] { return !m.localController.directory().path.empty() && !m.remoteController.directory().path.empty(); }));
  ASSERT_TRUE(testing::runFlow(*scope, m.localController.openDirectory("C:\\Users\\" + user() + "\\Documents\\batch")));
  ASSERT_TRUE(testing::runFlow(*scope, m.remoteController.openDirectory("/Users/carol/Documents/batch")));
  ASSERT_EQ(m.localController.directory().entries.size(), 3u);

  auto send = [&] {
    const size_t before = m.jobController.jobTable().size();
    m.localController.selectedItems().selectAll(m.localController.directory().entries);
    testing::runFlow(
        *scope, m.localController.sendFiles(m.localController.selectedItems(), m.remoteController.directoryData()));
    std::vector<JobRow> rows(m.jobController.jobTable().begin() + static_cast<std::ptrdiff_t>(before),
                             m.jobController.jobTable().end());
    EXPECT_EQ(rows.size(), 3u);
    return rows;
  };
  auto finished = [](const std::vector<JobRow>& rows) {
    return std::all_of(rows.begin(), rows.end(),
                       [](const JobRow& r) { return r->state == JobState::done || r->state == JobState::error; });
  };

  // Skip, for all conflicts: one question for the three jobs; nothing old is replaced.
  auto first = send();
  ASSERT_TRUE(tickUntil([&] { return dialog() != nullptr; }));
  answer("Skip", true);
  ASSERT_TRUE(tickUntil([&] { return finished(first); }));
  EXPECT_EQ(dialogsShown, 1);
  for (const auto& r : first) EXPECT_EQ(r->state, JobState::done) << r->jobName << " " << r->err;
  EXPECT_EQ(read(peer / "f1.txt"), "old f1");
  EXPECT_EQ(read(peer / "d1" / "a.txt"), "old a");
  EXPECT_EQ(read(peer / "d1" / "b.txt"), "old b");
  EXPECT_EQ(read(peer / "d2" / "c.txt"), "old c");
  EXPECT_EQ(read(peer / "d1" / "fresh.txt"), "fresh");

  // The kept answer ended with its send: the next send asks again; OK for all replaces all.
  auto second = send();
  ASSERT_TRUE(tickUntil([&] { return dialogsShown == 2; }));
  answer("OK", true);
  ASSERT_TRUE(tickUntil([&] { return finished(second); }));
  EXPECT_EQ(dialogsShown, 2);
  EXPECT_EQ(read(peer / "f1.txt"), "new f1");
  EXPECT_EQ(read(peer / "d1" / "a.txt"), "new a");
  EXPECT_EQ(read(peer / "d1" / "b.txt"), "new b");
  EXPECT_EQ(read(peer / "d2" / "c.txt"), "new c");

  // Skip without keeping it asks again for the next conflict; Cancel then ends the whole send.
  write(peer / "f1.txt", "old f1");
  write(peer / "d1" / "a.txt", "old a");
  write(peer / "d1" / "b.txt", "old b");
  auto third = send();
  ASSERT_TRUE(tickUntil([&] { return dialogsShown == 3; }));
  answer("Skip", false);
  ASSERT_TRUE(tickUntil([&] { return dialogsShown == 4; }));
  answer("Cancel", false);
  ASSERT_TRUE(tickUntil([&] { return !m.evtLoop.running() && m.evtLoop.queued() == 0; }));
  for (const auto& r : third) EXPECT_FALSE(m.jobController.hasTransferConflictJob(r->id));
  EXPECT_EQ(read(peer / "f1.txt"), "old f1");
  EXPECT_EQ(read(peer / "d1" / "a.txt"), "old a");
  EXPECT_EQ(read(peer / "d1" / "b.txt"), "old b");
}

OJson question(int id) {
  return OJson{{"name", "override_file_confirm"}, {"id", std::to_string(id)}, {"file_num", "0"},
               {"read_path", "C:\\x\\a.txt"},     {"is_upload", "true"},      {"is_identical", "false"}};
}

TEST_F(Overwrite, QuestionsAndAnswersOfJobsOutsideASendAreIgnored) {
  testing::LogCapture log;
  FFI& ffi = makeSession(testing::kMacPeer);
  FileTransferModels& m = *fileTransferModels(ffi);
  m.evtLoop.onReady();
  Entry e;
  e.path = "C:\\x\\a.txt";
  const int id = m.jobController.addTransferJob(e, false);

  // No send holds the job: the question never enters the queue.
  m.postOverrideFileConfirm(question(id));
  EXPECT_EQ(m.evtLoop.queued(), 0u);
  EXPECT_TRUE(log.mentions("Ignore stale override confirm event"));

  // The send ends while its question is open: the answer goes nowhere.
  m.jobController.registerTransferConflictBatch({id});
  m.postOverrideFileConfirm(question(id));
  ASSERT_TRUE(tickUntil([&] { return dialog() != nullptr; }));
  m.jobController.unregisterTransferConflictJob(id);
  answer("OK", true);
  ASSERT_TRUE(tickUntil([&] { return !m.evtLoop.running(); }));
  EXPECT_TRUE(log.mentions("Ignore override confirm result for inactive job"));
  EXPECT_FALSE(m.jobController.isTransferConflictRememberBatch(1));

  // A question queued for a job that left its send before its turn opens no dialog.
  const int other = m.jobController.addTransferJob(e, false);
  m.jobController.registerTransferConflictBatch({other});
  m.postOverrideFileConfirm(question(other));
  m.jobController.unregisterTransferConflictJob(other);
  ASSERT_TRUE(tickUntil([&] { return m.evtLoop.queued() == 0 && !m.evtLoop.running(); }));
  EXPECT_TRUE(log.mentions("Ignore override confirm for inactive job"));
  EXPECT_EQ(dialogsShown, 1);
}

}  // namespace
}  // namespace zr
