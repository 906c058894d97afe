// The connection manager's file log: rows for sends, deletes, new folders and renames, the
// speed samples, the unread rule and records that are dropped.
#include "cm/chat_fixture.h"
#include "cm/chat_model.h"
#include "cm/cm_file_model.h"
#include "cm/connection_list.h"
#include "cm/file_transfer_log_page.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "session/ffi.h"
#include "testing/client_record.h"
#include "testing/scope_fixture.h"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <limits>

namespace zr::testing {
namespace {

// Runs the file log over a session with two connections, 3 and 4, both selected once so that
// records for them find a table. The turn afterwards carries out the posted switch of the shown
// log.
class CmFileLogTest : public CmChatFixture {
protected:
  // The factory has to be in place before the session object gets its events, so it is installed
  // from the base fixture's hook.
  void installMore() override { installCmFileLog(*scope); }
  void SetUp() override {
    CmChatFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure must be
    // checked before its members are used.
    if (HasFatalFailure()) return;
    log = cmFileLogOf(*ffi);
    ASSERT_TRUE(log);
    list->addConnection({{"name", "add_connection"}, {"client", clientRecord(3, "111", true).dump()}});
    list->addConnection({{"name", "add_connection"}, {"client", clientRecord(4, "222", true).dump()}});
    log->updateCurrentClientId(3);
    log->updateCurrentClientId(4);
    turn();
  }
  // Advancing by nothing still runs what was posted with no delay.
  void turn() { clock->advance(std::chrono::milliseconds(0)); }
  void event(const char* key, const OJson& record) { ffi->cmFileModel->onFileTransferLog({{key, record.dump()}}); }
  // Dereferences the table, so the connection must have been selected before.
  const std::vector<CmFileLogRow>& rows(int conn) { return (*log->table(conn))(); }
  int unread(int conn) { return list->find(conn)->unreadChatMessageCount(); }

  CmFileLogModel* log = nullptr;
};

// The cases share connection 3 and run in order: the first three are one job, named once by the
// text "7" and twice by the number 7, and go from waiting through 40 to the clamped 100. The other
// four each add a row. Seven records therefore give five rows and five unread.
TEST_F(CmFileLogTest, TransferRowsFollowTheirRecordsAndCountOnceAsUnread) {
  struct Case {
    OJson record;
    JobState state;
    std::string err;
    int64_t finished;
  };
  const std::vector<Case> cases = {
      {{{"id", "7"}, {"totalSize", 100}, {"finishedSize", 0}}, JobState::none, "", 0},
      {{{"id", 7}, {"totalSize", 100}, {"finishedSize", 40}}, JobState::inProgress, "", 40},
      {{{"id", 7}, {"totalSize", 100}, {"finishedSize", 140}}, JobState::done, "", 100},
      {{{"id", 8}, {"totalSize", 10}, {"cancel", true}}, JobState::done, "skipped", 0},
      {{{"id", 9}, {"totalSize", 10}, {"error", "skipped"}}, JobState::done, "skipped", 0},
      {{{"id", 10}, {"totalSize", 10}, {"error", "disk full"}}, JobState::error, "disk full", 0},
      {{{"id", 11}, {"totalSize", 10}, {"finishedSize", 3}, {"done", true}}, JobState::done, "", 3},
  };
  for (const auto& c : cases) {
    OJson r = c.record;
    r["connId"] = 3;
    r["dataSource"] = "C:\\a.txt";
    r["isRemote"] = true;
    event("transfer", r);
    const CmFileLogRow& row = rows(3).back();
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(row->state, c.state);
    EXPECT_EQ(row->err, c.err);
    EXPECT_EQ(row->finishedSize, c.finished);
    EXPECT_EQ(row->action, CmFileAction::remoteToLocal);
  }
  EXPECT_EQ(rows(3).size(), 5u);
  EXPECT_EQ(unread(3), 5);
  EXPECT_EQ(rows(3)[0]->display(*scope), "Finished");
  EXPECT_EQ(rows(3)[1]->display(*scope), "Skipped");
  event("transfer", {{"connId", 3}, {"id", 12}});
  EXPECT_EQ(rows(3).back()->display(*scope), "Waiting");
}

// Events come at 0, 400, 1100 and 2100 ms. The one at 400 comes too early for a sample, so the
// speed is still 0; the next takes 3500 - 0 and the last 4000 - 3500 = 500.
TEST_F(CmFileLogTest, SpeedIsSampledAtMostOnceASecond) {
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 1}, {"transferred", 1000}});
  clock->advance(std::chrono::milliseconds(400));
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 2}, {"transferred", 2000}});
  EXPECT_EQ(rows(3)[0]->speed, 0);
  clock->advance(std::chrono::milliseconds(700));
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 3}, {"transferred", 3500}});
  // The first sample counts everything before it.
  EXPECT_EQ(rows(3)[0]->speed, 3500);
  clock->advance(std::chrono::milliseconds(1000));
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10000}, {"finishedSize", 4}, {"transferred", 4000}});
  EXPECT_EQ(rows(3)[0]->speed, 500);
}

// The last step goes from the largest int64 to its negative, a difference of twice that value,
// which would overflow as an integer. As a double the largest value rounds to a power of two, so
// doubling it is exact and the results compare equal.
TEST_F(CmFileLogTest, ACountThatJumpsAcrossTheWholeRangeGivesAFiniteSpeed) {
  const int64_t most = std::numeric_limits<int64_t>::max();
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10}, {"transferred", 0}});
  clock->advance(std::chrono::milliseconds(1000));
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10}, {"transferred", most}});
  clock->advance(std::chrono::milliseconds(1000));
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 10}, {"transferred", -most}});
  EXPECT_EQ(rows(3)[0]->speed, -2.0 * double(most));
}

// Before the folder delete there are four delete rows and one transfer, all unread. Deleting C:\a
// drops the two rows below it, keeps C:\ab, the earlier C:\a and the transfer, and appends its own
// row: 5 - 2 + 1 = 4 unread.
TEST_F(CmFileLogTest, DeletesOfAFolderReplaceTheRowsBelowIt) {
  for (const std::string p : {"C:\\a\\x", "C:\\a/y", "C:\\ab", "C:\\a"})
    event("remove", {{"connId", 3}, {"id", 1}, {"path", p}, {"dir", false}});
  event("transfer", {{"connId", 3}, {"id", 5}, {"dataSource", "C:\\a\\t.txt"}, {"totalSize", 1}});
  EXPECT_EQ(unread(3), 5);
  event("remove", {{"connId", 3}, {"id", 2}, {"path", "C:\\a"}, {"dir", true}});
  std::vector<std::string> names;
  for (const auto& r : rows(3)) names.push_back(r->fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\ab", "C:\\a", "C:\\a\\t.txt", "C:\\a"}));
  EXPECT_EQ(rows(3).back()->action, CmFileAction::remove);
  EXPECT_EQ(unread(3), 4);
}

TEST_F(CmFileLogTest, NewFoldersAndRenamesAreRowsOfTheirOwn) {
  event("create_dir", {{"connId", 4}, {"id", 6}, {"path", "/home/x/new"}});
  event("rename", {{"connId", 4}, {"path", "/home/x/a.txt"}, {"newName", "b.txt"}});
  ASSERT_EQ(rows(4).size(), 2u);
  EXPECT_EQ(rows(4)[0]->action, CmFileAction::createDir);
  EXPECT_EQ(rows(4)[0]->state, JobState::done);
  EXPECT_EQ(rows(4)[1]->fileName, "/home/x/a.txt -> b.txt");
  EXPECT_EQ(rows(4)[1]->id, 0);
  EXPECT_EQ(unread(4), 2);
  EXPECT_TRUE(rows(3).empty());
}

// Connection 99 was never selected and so has no table, one text isn't JSON, the rename isn't a
// text, and 1.5 isn't an integer. None of them adds a row, which is why the array below leaves a
// single one.
TEST_F(CmFileLogTest, BadRecordsAndUnknownConnectionsChangeNothing) {
  event("transfer", {{"connId", 99}, {"id", 1}});
  event("create_dir", {{"connId", 99}, {"id", 1}, {"path", "x"}});
  ffi->cmFileModel->onFileTransferLog({{"transfer", "{not json"}});
  ffi->cmFileModel->onFileTransferLog({{"rename", 5}});
  event("transfer", {{"connId", 3}, {"id", 1}, {"totalSize", 1.5}});
  // In an array the bad element ends the event; the ones before it stay.
  event("transfer",
        OJson::array(
            {{{"connId", 3}, {"id", 2}}, {{"connId", 3}, {"id", "3"}, {"done", "yes"}}, {{"connId", 3}, {"id", 4}}}));
  ASSERT_EQ(rows(3).size(), 1u);
  EXPECT_EQ(rows(3)[0]->id, 2);
  EXPECT_EQ(log->table(99), nullptr);
}

// The row is still logged while the page is open on its connection; just the unread count is left
// alone. Connection 3 counts because its tab isn't the selected one, and connection 4 counts again
// once the page is closed.
TEST_F(CmFileLogTest, TheOpenSidePageOnTheConnectionKeepsItsRowsRead) {
  list->tabController().jumpToByKey("4");
  chat->toggleCMSidePage();
  ASSERT_TRUE(chat->isShowCMSidePage());
  event("create_dir", {{"connId", 4}, {"id", 1}, {"path", "/n"}});
  EXPECT_EQ(unread(4), 0);
  event("create_dir", {{"connId", 3}, {"id", 1}, {"path", "/n"}});
  EXPECT_EQ(unread(3), 1);
  chat->toggleCMSidePage();
  event("create_dir", {{"connId", 4}, {"id", 2}, {"path", "/m"}});
  EXPECT_EQ(unread(4), 1);
}

TEST_F(CmFileLogTest, ThePageShowsTheSelectedConnectionsLog) {
  FileTransferLogPage page(*scope, *log);
  // SetUp ended on connection 4, so 3 has to be selected, and the turn must pass before the page
  // follows.
  log->updateCurrentClientId(3);
  turn();
  EXPECT_TRUE(page.findChild<QWidget*>("fileLogEmpty"));
  event("transfer",
        {{"connId", 3}, {"id", 1}, {"dataSource", "C:\\big.bin"}, {"totalSize", 2000}, {"finishedSize", 500}});
  auto* bar = page.findChild<QProgressBar*>("fileLogProgress");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->format(), "25%");
  EXPECT_TRUE(page.findChild<QLabel*>("fileLogSpeed"));
  event("transfer",
        {{"connId", 3}, {"id", 1}, {"dataSource", "C:\\big.bin"}, {"totalSize", 2000}, {"finishedSize", 2000}});
  QString status;
  for (auto* l : page.findChildren<QLabel*>("fileLogStatus")) status = l->text();
  EXPECT_EQ(status, "Finished");
  // Another connection's log replaces it a turn after the selection.
  log->updateCurrentClientId(4);
  turn();
  flushDeletes();
  EXPECT_TRUE(page.findChild<QWidget*>("fileLogEmpty"));
}

}  // namespace
}  // namespace zr::testing
