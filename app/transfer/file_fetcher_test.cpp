// Remote reads shared by path, their time-outs and epochs, and the reads answered by job id.
#include "transfer/file_fetcher.h"

#include "foundation/ffi/session_scope.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;
using testing::startFlow;

// Builds a folder listing as the JSON text of an event, with entries named f0, f1 and so on:
// listing("/a", 0, 3) holds three. The id stays 0 for reads matched by path and carries the job
// id, or the desktop response id, for reads matched by id.
std::string listing(const std::string& path, int id = 0, int files = 1) {
  OJson entries = OJson::array();
  for (int i = 0; i < files; ++i)
    entries.push_back({{"entry_type", 4}, {"modified_time", 1}, {"name", "f" + std::to_string(i)}, {"size", 3}});
  return OJson{{"id", id}, {"path", path}, {"entries", entries}}.dump();
}

// Gets the message by rethrowing, as an exception_ptr cannot be read directly. The pointer must
// hold an exception, since rethrowing a null one is undefined; the tests therefore wait for the
// read to end first.
std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// Runs a FileFetcher whose remote requests go to a recorder instead of the core. A test starts
// reads with read(), looks in `asked` for what was requested and plays the peer with answer(), so
// it alone decides when a listing arrives and in which order.
class Fetcher : public ::testing::Test, public testing::CoreScope {
protected:
  Fetcher() {
    fetcher.setReadRemoteDirectory([this](const Uuid&, const std::string& path, bool hidden) {
      asked.push_back(path + (hidden ? " +hidden" : ""));
      SharedCompleter<void> answer;
      // The call ends at once but brings no listing: the read stays pending until an answer, a
      // time-out, an error or a new epoch ends it.
      answer.complete();
      return answer.future();
    });
  }
  auto read(const std::string& path, bool hidden = false) {
    return startFlow(session, fetcher.fetchDirectory(path, false, hidden));
  }
  void answer(const std::string& text) { fetcher.tryCompleteTask(text, std::string("false")); }

  // Declared before the fetcher, which keeps a reference to it: members are destroyed in reverse
  // order, so the fetcher goes first.
  SessionScope session{*scope, Uuid::v4()};
  FileFetcher fetcher{session, session.bind(), [this] { return session.sessionId(); }};
  std::vector<std::string> asked;
};

TEST_F(Fetcher, TwoOpensOfOneFolderShareOneRequest) {
  auto a = read("C:\\x");
  auto b = read("C:\\x");
  // Checked without pumping: a read gets as far as its request while startFlow is still running.
  EXPECT_EQ(asked, std::vector<std::string>{"C:\\x"});
  answer(listing("C:\\x", 0, 2));
  ASSERT_TRUE(pumpUntil([&] { return a->done() && b->done(); }));
  ASSERT_TRUE(a->value && b->value);
  EXPECT_EQ(a->value->entries.size(), 2u);
  EXPECT_EQ(b->value->path, "C:\\x");
  EXPECT_FALSE(fetcher.hasPendingRemoteRead("C:\\x"));
}

// The two spellings look alike but are two keys in the table, so the answer for one must leave the
// other waiting.
TEST_F(Fetcher, PathsMatchAsExactTexts) {
  auto a = read("C:\\");
  auto b = read("/C:");
  EXPECT_EQ(fetcher.pendingRemoteReads(), 2u);
  answer(listing("/C:"));
  ASSERT_TRUE(pumpUntil([&] { return b->done(); }));
  EXPECT_FALSE(a->done());
}

// The home folder is asked for with an empty path, because its real path is known only to the
// peer. The answer "/home/bob" matches no pending path and so goes to the empty one.
TEST_F(Fetcher, TheHomeRequestTakesTheResolvedHome) {
  auto home = read("");
  answer(listing("/home/bob"));
  ASSERT_TRUE(pumpUntil([&] { return home->done(); }));
  EXPECT_EQ(home->value->path, "/home/bob");

  auto again = read("");
  auto tmp = read("/tmp");
  // "/tmp" has a read under its exact path, which comes before the home request: that one must go
  // on waiting.
  answer(listing("/tmp"));
  ASSERT_TRUE(pumpUntil([&] { return tmp->done(); }));
  EXPECT_FALSE(again->done());
  answer(listing("/home/bob"));
  ASSERT_TRUE(pumpUntil([&] { return again->done(); }));
}

// The request text and the answered path differ, so only the id in the listing can bring the two
// together.
TEST_F(Fetcher, TheDesktopAnswerGoesByItsId) {
  auto desk = read(zantorRemoteDesktopRequest);
  answer(listing("C:\\Users\\alice\\Desktop", zantorRemoteDesktopResponse));
  ASSERT_TRUE(pumpUntil([&] { return desk->done(); }));
  EXPECT_EQ(desk->value->path, "C:\\Users\\alice\\Desktop");
  // Answers of the local side complete no remote read.
  auto r = read("/x");
  fetcher.tryCompleteTask(listing("/x"), std::string("true"));
  fetcher.tryCompleteTask(std::nullopt, std::string("false"));
  EXPECT_TRUE(fetcher.hasPendingRemoteRead("/x"));
}

// Tests both sides of the limit: at 29999 ms the read still waits, and one more millisecond makes
// the full 30000.
TEST_F(Fetcher, AReadFailsAfterThirtySecondsAndALateAnswerIsDropped) {
  auto r = read("/slow");
  clock->advance(std::chrono::milliseconds(29999));
  EXPECT_FALSE(r->done());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return r->done(); }));
  EXPECT_EQ(errorText(r->error), "Failed to read dir, timeout");
  answer(listing("/slow"));
  EXPECT_FALSE(fetcher.hasPendingRemoteRead("/slow"));
}

// The second read has sent no request of its own, as it waits for the first one with the other
// flag. It must fail with the epoch too, instead of waking up and asking in the new one.
TEST_F(Fetcher, ANewEpochFailsPendingAndWaitingReads) {
  auto first = read("/a");
  auto otherFlag = read("/a", true);
  EXPECT_EQ(asked.size(), 1u);
  fetcher.beginRemoteSession();
  ASSERT_TRUE(pumpUntil([&] { return first->done() && otherFlag->done(); }));
  EXPECT_EQ(errorText(first->error), "Remote directory read cancelled because the session changed");
  EXPECT_EQ(errorText(otherFlag->error), "Remote directory read cancelled because the session changed");
  answer(listing("/a"));
  EXPECT_EQ(fetcher.pendingRemoteReads(), 0u);
}

// The table is keyed by path alone, so a read with another hidden flag can neither share the
// pending answer nor register beside it. It waits until the first is released, then sends its own
// request: one entry for the first, three for the second.
TEST_F(Fetcher, AReadWithTheOtherFlagWaitsForTheFirstThenAsksAgain) {
  auto first = read("/a");
  auto second = read("/a", true);
  answer(listing("/a"));
  ASSERT_TRUE(pumpUntil([&] { return first->done() && asked.size() == 2; }));
  EXPECT_EQ(asked[1], "/a +hidden");
  answer(listing("/a", 0, 3));
  ASSERT_TRUE(pumpUntil([&] { return second->done(); }));
  EXPECT_EQ(second->value->entries.size(), 3u);
}

// An error from the call itself ends the read straight away, with its own message and without
// waiting for the time-out.
TEST_F(Fetcher, AFailedCoreCallFailsItsRead) {
  fetcher.setReadRemoteDirectory([](const Uuid&, const std::string&, bool) -> CoreFuture<void> {
    SharedCompleter<void> answer;
    answer.completeError(std::make_exception_ptr(std::runtime_error("no peer")));
    return answer.future();
  });
  auto r = read("/a");
  ASSERT_TRUE(pumpUntil([&] { return r->done(); }));
  EXPECT_EQ(errorText(r->error), "no peer");
  EXPECT_FALSE(fetcher.hasPendingRemoteRead("/a"));
}

// An error that names no path can be placed only when exactly one read is pending. With none or
// two the call returns false and touches nothing; once "/b" is answered, "/a" is alone and takes
// the error.
TEST_F(Fetcher, AJobErrorWithoutIdFailsOnlyALoneRead) {
  EXPECT_FALSE(fetcher.tryCompleteRemoteTaskWithError("denied"));
  auto a = read("/a");
  auto b = read("/b");
  EXPECT_FALSE(fetcher.tryCompleteRemoteTaskWithError("denied"));
  answer(listing("/b"));
  ASSERT_TRUE(pumpUntil([&] { return b->done(); }));
  EXPECT_TRUE(fetcher.tryCompleteRemoteTaskWithError("denied"));
  ASSERT_TRUE(pumpUntil([&] { return a->done(); }));
  EXPECT_EQ(errorText(a->error), "denied");
}

// The answer can come before the core's call returns: the read is registered first.
TEST_F(Fetcher, EmptyFolderAndRecursiveReadsTakeAnAnswerThatComesFirst) {
  auto empty = startFlow(session, fetcher.readEmptyDirs("/srv", false, false));
  EXPECT_TRUE(fetcher.hasPendingEmptyDirsRead("/srv"));
  fetcher.tryCompleteEmptyDirsTask(
      OJson{{"path", "/srv"}, {"empty_dirs", OJson::array({OJson::parse(listing("/srv/e", 0, 0))})}}.dump(),
      std::string("false"));
  // A recursive read is found by its job id, here 7, and the local side uses the same table.
  auto deep = startFlow(session, fetcher.fetchDirectoryRecursiveToRemove(7, "C:\\d", true));
  EXPECT_TRUE(fetcher.hasPendingRecursiveRead(7));
  fetcher.tryCompleteTask(listing("C:\\d", 7, 4), std::string("true"));
  ASSERT_TRUE(pumpUntil([&] { return empty->done() && deep->done(); }));
  ASSERT_TRUE(empty->value);
  EXPECT_EQ(empty->value->at(0).path, "/srv/e");
  ASSERT_TRUE(deep->value);
  EXPECT_EQ(deep->value->entries.size(), 4u);
  // The core's answers to the calls end nothing more.
  coreTurn();
}

TEST_F(Fetcher, TreeReadsWaitLongEnoughForLargeFoldersThenFail) {
  auto deep = startFlow(session, fetcher.fetchDirectoryRecursiveToRemove(9, "/big", false));
  // A second read under a pending job id is refused at once, and the first must stay registered
  // and unharmed.
  auto twice = startFlow(session, fetcher.fetchDirectoryRecursiveToRemove(9, "/big", false));
  ASSERT_TRUE(pumpUntil([&] { return twice->done(); }));
  EXPECT_EQ(errorText(twice->error), "Failed to registerRemoveTask, already have same ReadRecursive job");
  clock->advance(std::chrono::milliseconds(2000));
  coreTurn();
  EXPECT_FALSE(deep->done());
  // With the 2000 ms before, the clock now stands 32000 ms after the start, past the limit of
  // 30000.
  clock->advance(FileFetcher::kTreeReadTimeout);
  ASSERT_TRUE(pumpUntil([&] { return deep->done(); }));
  EXPECT_EQ(errorText(deep->error), "Failed to read dir, timeout");
  fetcher.tryCompleteTask(listing("/big", 9), std::string("false"));
  EXPECT_FALSE(fetcher.hasPendingRecursiveRead(9));

  // Job 9 is no longer pending, so its error must pass without effect.
  fetcher.tryCompleteRecursiveTaskWithError(9, "gone");
  auto failed = startFlow(session, fetcher.fetchDirectoryRecursiveToRemove(10, "/big", false));
  fetcher.tryCompleteRecursiveTaskWithError(10, "refused");
  ASSERT_TRUE(pumpUntil([&] { return failed->done(); }));
  EXPECT_EQ(errorText(failed->error), "refused");
}

}  // namespace
}  // namespace zr
