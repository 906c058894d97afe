// One browser side: newest open wins, history, parents in both styles, restore on ready.
#include "transfer/transfer_models.h"

#include "testing/session_fixture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;
using testing::runFlow;
using testing::startFlow;

// The files come as b.txt, a.txt, so a.txt at index 1, right after the folder, shows that the
// listing was sorted. An id of 0 belongs to no job.
std::string listing(const std::string& path, int id = 0) {
  return OJson{{"id", id},
               {"path", path},
               {"entries", OJson::array({{{"entry_type", 0}, {"modified_time", 1}, {"name", "sub"}, {"size", 0}},
                                         {{"entry_type", 4}, {"modified_time", 2}, {"name", "b.txt"}, {"size", 5}},
                                         {{"entry_type", 4}, {"modified_time", 3}, {"name", "a.txt"}, {"size", 9}}})}}
      .dump();
}

class Side : public testing::SessionWindow {
protected:
  Side() { installFileTransferModels(*scope); }
  FileTransferModels& models() {
    // The session is made on first use, so a test that starts its own with startSession and does
    // not call this keeps the fetcher's own reader. The reader set here only notes the path and
    // reports the request as sent; the listing comes when the test calls answer().
    if (!ffi) ffi = &makeSession(testing::kLinuxPeer);
    auto* m = fileTransferModels(*ffi);
    m->fileFetcher.setReadRemoteDirectory([this](const Uuid&, const std::string& path, bool) {
      asked.push_back(path);
      SharedCompleter<void> answer;
      answer.complete();
      return answer.future();
    });
    return *m;
  }
  void answer(const std::string& text) { models().fileFetcher.tryCompleteTask(text, std::string("false")); }
  // Until `done`, the window's clock moving 100 ms a turn once all that runs waits on it: a
  // read that the core answers from its own thread is never timed out by a fast clock.
  bool pumpUntilTicking(const std::function<bool()>& done) {
    // At most 600 turns, a minute of the window's clock. The second check of `done` comes after
    // rest(), so time does not move on once the goal is reached.
    for (int turn = 0; turn < 600; ++turn) {
      if (done()) return true;
      if (!rest()) return false;
      if (done()) return true;
      clock->advance(std::chrono::milliseconds(100));
    }
    return done();
  }
  FFI* ffi = nullptr;
  std::vector<std::string> asked;
};

TEST_F(Side, TheNewestOpenWinsWhateverOrderRepliesComeIn) {
  FileController& remote = models().remoteController;
  auto first = startFlow(*scope, remote.openDirectory("/a"));
  auto second = startFlow(*scope, remote.openDirectory("/b"));
  answer(listing("/b"));
  // This reply belongs to an open already overtaken: it ends with true, but /b stays on show.
  answer(listing("/a"));
  ASSERT_TRUE(pumpUntil([&] { return first->done() && second->done(); }));
  EXPECT_TRUE(*first->value);
  EXPECT_TRUE(*second->value);
  EXPECT_EQ(remote.directory().path, "/b");
  // Folders first, then files by name; entry paths in the side's style.
  EXPECT_EQ(remote.directory().entries[1]->path, "/b/a.txt");

  auto failing = startFlow(*scope, remote.openDirectory("/gone"));
  auto newer = startFlow(*scope, remote.openDirectory("/c"));
  // Two reads are waiting and the error names no path, so it is refused; in the history test
  // below, with one read waiting, it is accepted.
  EXPECT_TRUE(models().fileFetcher.tryCompleteRemoteTaskWithError("x") == false);
  answer(listing("/c"));
  ASSERT_TRUE(pumpUntil([&] { return newer->done(); }));
  // Starting a new remote session ends the read of /gone that is still waiting. Its open was
  // overtaken by /c, so even this end gives true.
  models().fileFetcher.beginRemoteSession();
  ASSERT_TRUE(pumpUntil([&] { return failing->done(); }));
  EXPECT_TRUE(*failing->value);
}

TEST_F(Side, ParentsAndDrivesInTheWindowsStyle) {
  FileController& remote = models().remoteController;
  remote.options.isWindows = true;
  auto open = startFlow(*scope, remote.openDirectory("/D:"));
  EXPECT_EQ(asked.back(), "D:\\");
  answer(listing("D:\\"));
  ASSERT_TRUE(pumpUntil([&] { return open->done(); }));
  // This form already ends in a backslash and gets no second one.
  auto again = startFlow(*scope, remote.openDirectory("/D:\\"));
  EXPECT_EQ(asked.back(), "D:\\");
  answer(listing("D:\\"));
  ASSERT_TRUE(pumpUntil([&] { return again->done(); }));
  auto up = startFlow(*scope, remote.openDirectory(".."));
  EXPECT_EQ(asked.back(), "/");
  answer(listing("/"));
  ASSERT_TRUE(pumpUntil([&] { return up->done(); }));

  // In the other style the parent of "/" is "/" itself, so the same folder is asked for again.
  remote.options.isWindows = false;
  auto root = startFlow(*scope, remote.openDirectory(".."));
  EXPECT_EQ(asked.back(), "/");
  answer(listing("/"));
  ASSERT_TRUE(pumpUntil([&] { return root->done(); }));
}

TEST_F(Side, HistoryGoesBackOverRepeatsAndFailedOpensKeepTheirEntry) {
  FileController& remote = models().remoteController;
  for (const char* p : {"/A", "/B"}) {
    auto o = startFlow(*scope, remote.openDirectory(p));
    answer(listing(p));
    ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
  }
  // The opens recorded "" and "/A", the folder each one left. The first push adds /B and the
  // second nothing, so the repeat has to be written in by hand.
  remote.pushHistory();
  remote.pushHistory();
  auto list = remote.history();
  list.push_back("/B");
  remote.history.assign(list);
  EXPECT_EQ(remote.history(), (std::vector<std::string>{"", "/A", "/B", "/B"}));
  // Both /B entries name the folder on show and are skipped. The request is out before goBack
  // returns, so `asked` can be read at once.
  remote.goBack();
  EXPECT_EQ(asked.back(), "/A");
  answer(listing("/A"));
  ASSERT_TRUE(pumpUntil([&] { return remote.directory().path == "/A"; }));
  EXPECT_EQ(remote.history(), (std::vector<std::string>{""}));

  // The open records /A before it fails and, being the newest, it does return false.
  auto failed = startFlow(*scope, remote.openDirectory("/missing"));
  EXPECT_TRUE(models().fileFetcher.tryCompleteRemoteTaskWithError("No such folder"));
  ASSERT_TRUE(pumpUntil([&] { return failed->done(); }));
  EXPECT_FALSE(*failed->value);
  EXPECT_EQ(remote.directory().path, "/A");
  EXPECT_EQ(remote.history().back(), "/A");

  // A deleted folder leaves the history by its exact path (and what lay below it), never by substring.
  remote.history.assign({"/A", "/AB", "/A/x", "/B/A"});
  remote.removeHistoryEntries("/A");
  EXPECT_EQ(remote.history(), (std::vector<std::string>{"/AB", "/B/A"}));
}

TEST_F(Side, ANewListingShowsAscendingAfterADescendingChoice) {
  FileController& remote = models().remoteController;
  remote.changeSortStyle(SortBy::name, false);
  auto o = startFlow(*scope, remote.openDirectory("/x"));
  answer(listing("/x"));
  ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
  EXPECT_FALSE(remote.sortAscending);
  // Descending would put b.txt here: sortAscending keeps the choice, but the new listing is
  // formatted by its key alone.
  EXPECT_EQ(remote.directory().entries[1]->name, "a.txt");

  // A listing with a job id that no job has changes nothing.
  models().receiveFileDir({{"name", "file_dir"}, {"value", listing("/elsewhere", 77)}, {"is_local", "false"}});
  EXPECT_EQ(remote.directory().path, "/x");
  // Id 77 rules out the home branch too, so the home stays empty.
  EXPECT_EQ(remote.homePath(), "");
}

// Over the simulated peer: the side restores the folder and the hidden entries saved for it.
TEST_F(Side, ReadyRestoresTheLastFolderAndHiddenEntries) {
  StartArgs args;
  args.isFileTransfer = true;
  FFI& first = startSession(testing::kLinuxPeer, args);
  waitConnected(first);
  FileTransferModels* m = fileTransferModels(first);
  ASSERT_TRUE(m);
  // onReady waits 100 ms before it tries its candidates, so the clock may have to move before a
  // first listing appears.
  ASSERT_TRUE(pumpUntilTicking([&] { return !m->remoteController.directory().path.empty(); }));
  EXPECT_FALSE(m->remoteController.options.isWindows);
  EXPECT_TRUE(m->localController.options.isWindows);
  ASSERT_TRUE(runFlow(*scope, m->remoteController.openDirectory("/home/bob/Documents")));
  // Set to false first, so that the toggle ends on true whatever was restored. rest() then lets
  // the refresh finish before close saves the folder.
  m->remoteController.options.showHidden = false;
  m->remoteController.toggleShowHidden();
  rest();
  runFlow(*scope, m->close());
  EXPECT_EQ(m->remoteController.directory().path, "");

  FFI& second = startSession(testing::kLinuxPeer, args);
  waitConnected(second);
  FileTransferModels* n = fileTransferModels(second);
  ASSERT_TRUE(pumpUntilTicking([&] { return n->remoteController.directory().path == "/home/bob/Documents"; }));
  EXPECT_TRUE(n->remoteController.options.showHidden);
}

}  // namespace
}  // namespace zr
