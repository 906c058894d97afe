#include <gtest/gtest.h>

#include <deque>

#include "launcher.h"
#include "posix/posix_system.h"
#include "run_folder.h"
#include "support_text.h"
#include "test_support.h"
#include "worker.h"

namespace zr::launcher {
namespace {

using service::ScriptedReply;
using testing::FakeLauncher;
using testing::TempDir;

const std::string kPoll = "/api/ready-assist/poll";
const std::string kDecision = "/api/ready-assist/decision";
const std::string kClose = "/api/ready-assist/close";

ScriptedReply json(int status, const nlohmann::ordered_json& body) {
  ScriptedReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// The real file system, with removals that fail a number of times and creations that throw.
class ScriptedFiles final : public FileSystem {
public:
  ScriptedFiles(FileSystem& inner, testing::EventLog& log) : inner_(inner), log_(log) {}
  Status createDirectories(const std::filesystem::path& p) override { return inner_.createDirectories(p); }
  Status createDirectory(const std::filesystem::path& p) override { return inner_.createDirectory(p); }
  Status createNewFile(const std::filesystem::path& p, bool x, std::unique_ptr<OutFile>& out) override {
    // Not even an exception of no standard type may leave the worker.
    if (throwOnCreate) throw 42;
    return inner_.createNewFile(p, x, out);
  }
  Status writeFile(const std::filesystem::path& p, std::string_view d) override { return inner_.writeFile(p, d); }
  bool removeTree(const std::filesystem::path& p) override {
    // Only failed removals are logged, so a run whose folder goes at the first attempt shows
    // "cleanRun" with no removal entry.
    if (failRemovals > 0) {
      --failRemovals;
      log_.add("remove failed");
      return false;
    }
    return inner_.removeTree(p);
  }
  bool exists(const std::filesystem::path& p) override { return inner_.exists(p); }
  // Atomic because a test can change the number while the worker thread is removing files.
  std::atomic<int> failRemovals{0};
  std::atomic<bool> throwOnCreate{false};

private:
  FileSystem& inner_;
  testing::EventLog& log_;
};

// Fixture that owns what a WorkerContext refers to. A test arranges the service and the fields
// first, then calls run(), takes updates with next() and moves time with tick() or advance(). The
// context is built inside run(), so changes to `package` or `retry` after that may come too late.
class WorkerTest : public ::testing::Test {
public:
  void SetUp() override {
    service = testing::startService();
    ASSERT_TRUE(service);
    client = std::make_unique<Client>(http, service->origin());
    // The engine gets the plain `fs` while the worker gets `files`, so scripted failures and
    // throws do not reach the engine's own file work.
    engine = std::make_unique<Engine>(launcher, fs, service->origin(), "engine/corvidex");
    package = testing::ZipBuilder().file("engine/corvidex", "runner").file("LICENSE.txt", "licence").build();
    // Logged in the launcher's log, so the close request can be ordered against the engine's
    // events and the cleaning.
    service->handle(kClose, [this](const service::RecordedRequest&) {
      log().add("close");
      return json(200, nlohmann::ordered_json::object());
    });
  }
  void TearDown() override {
    // A test that stops early on a failed assertion leaves the worker waiting on a clock nobody
    // moves. The cancel wakes it, and the join must come before the members it refers to are
    // destroyed.
    cancel.cancel();
    if (thread.joinable()) thread.join();
  }

  testing::EventLog& log() { return launcher.log; }

  void run() {
    thread = std::thread([this] {
      WorkerContext ctx{clock,
                        *client,
                        *engine,
                        RunFolderOps{[this](std::filesystem::path& out) {
                                       // Fails before a folder is made, so the worker takes its
                                       // short way out without a WayOut and cleanRun is not
                                       // called.
                                       if (failFolder) return Status::failure("no folder");
                                       Status st = posix::privateDirectory(tmp.path(), out);
                                       // Written on the worker thread. The tests read it after an
                                       // update has come through `mu`, which orders this write
                                       // before their reads.
                                       runFolder = out;
                                       return st;
                                     },
                                     [this](const std::filesystem::path& folder) {
                                       log().add("cleanRun");
                                       return cleanRun(folder, CleanRunOptions{files, clock, nullptr});
                                     },
                                     retry},
                        files,
                        package,
                        [this](Update u) {
                          {
                            std::lock_guard g(mu);
                            updates.push_back(std::move(u));
                          }
                          cv.notify_all();
                        },
                        inbox,
                        cancel,
                        done};
      worker(ctx);
    });
  }

  Update next() {
    std::unique_lock lock(mu);
    // The limit is in real time. On a timeout the test is marked as failed and gets an empty
    // Update, so it goes on instead of hanging.
    if (!cv.wait_for(lock, std::chrono::seconds(15), [&] { return !updates.empty(); })) {
      ADD_FAILURE() << "no update";
      return {};
    }
    Update u = updates.front();
    updates.pop_front();
    return u;
  }

  // Moves the clock once the worker has waited again (its ticker exists from its first wait on).
  void advance(Clock::Duration by) {
    // Raises the number of waits the worker must have entered before time moves. Without this, the
    // first advance could come before the worker computed its first tick, which would then be set
    // from the later time and not fall due.
    ++ticks;
    ASSERT_TRUE(testing::eventually([&] { return clock.blockedWaits() >= ticks; }));
    clock.advance(by);
  }
  void tick() { advance(kPollEvery); }

  // Uses the real clock, because a limit on the manual clock would not run out unless a test moved
  // it.
  bool finished() { return done.waitUntil(steady, steady.now() + std::chrono::seconds(15)); }

  // Takes the update that follows a successful start, so the following next() returns the outcome
  // of the first poll or decision.
  void startAndTakeCode() {
    run();
    Update u = next();
    EXPECT_EQ(u.code, "16589894");
    EXPECT_EQ(u.status, text::kWaiting);
    EXPECT_FALSE(u.failed);
  }

  ManualClock clock;
  SteadyClock steady;
  std::uint64_t ticks = 0;
  TempDir tmp;
  posix::PosixFileSystem fs;
  posix::CurlTransport http{testing::certDir() + "/ca.pem"};
  std::unique_ptr<service::ReadyAssistStandIn> service;
  std::unique_ptr<Client> client;
  FakeLauncher launcher;
  // Needs `fs` and `launcher` declared above it, since it keeps references to both.
  ScriptedFiles files{fs, launcher.log};
  std::function<void(std::vector<std::filesystem::path>)> retry;
  std::unique_ptr<Engine> engine;
  std::vector<std::uint8_t> package;
  bool failFolder = false;
  std::filesystem::path runFolder;

  CancelSignal cancel;
  DoneSignal done;
  // Subscribes to `cancel` in its constructor, so it has to be declared after it.
  WorkerInbox inbox{cancel};
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Update> updates;
};

TEST_F(WorkerTest, FullSessionThenCancelReleasesEngineFolderAndSession) {
  // The script reports the technician as connected one poll after the approval, so the approved
  // and connected updates can be told apart.
  service->withSession([](service::SessionScript& s) { s.connectOnNextPoll = true; });
  startAndTakeCode();
  EXPECT_TRUE(std::filesystem::exists(runFolder / "engine" / "corvidex"));

  tick();
  Update ready = next();
  EXPECT_EQ(ready.code, "16589894");
  EXPECT_EQ(ready.status, text::kWaiting);

  service->requestSupport("Ada Byron");
  tick();
  Update pending = next();
  EXPECT_TRUE(pending.pending);
  EXPECT_EQ(pending.requestID, "req-1");
  EXPECT_EQ(pending.technician, "Ada Byron");
  EXPECT_EQ(pending.code, "16589894");

  // A decision is sent and followed by a poll at once, without a tick.
  ASSERT_TRUE(inbox.offer({"req-1", true}));
  Update approved = next();
  EXPECT_EQ(approved.status, text::kApproved);
  EXPECT_FALSE(approved.connected);
  // Approved updates carry no code, which leaves the code the window already shows in place.
  EXPECT_TRUE(approved.code.empty());
  EXPECT_EQ(launcher.launches(), 1u);
  EXPECT_EQ(testing::readFile(runFolder / "host.json"), "{\"hostToken\":\"" + service->session().hostToken +
                                                            "\",\"rendezvousServer\":\"127.0.0.1:21216\","
                                                            "\"server\":\"" +
                                                            service->origin() + "\",\"serverKey\":\"" +
                                                            service->session().serverKey +
                                                            "\",\"target\":\"1234567890123456\"}");
  EXPECT_EQ(testing::readFile(runFolder / "access.json"),
            "{\"generation\":\"" + runFolder.filename().string() + "\",\"paused\":false}");

  // Works even if the worker has not gone back to sleep after the decision: wait() compares the
  // clock with the tick before it blocks.
  tick();
  Update connected = next();
  EXPECT_TRUE(connected.connected);
  EXPECT_EQ(connected.status, "Ada Byron is connected. Close this window to stop.");
  EXPECT_EQ(launcher.launches(), 1u);

  auto reqs = service->requests();
  auto decision = std::find_if(reqs.begin(), reqs.end(), [](auto& r) { return r.path == kDecision; });
  ASSERT_NE(decision, reqs.end());
  EXPECT_EQ(decision->body, "{\"approve\":true,\"requestId\":\"req-1\"}");
  // The request recorded right after the decision is a poll, which shows that the worker did not
  // wait for a tick in between.
  EXPECT_EQ(std::next(decision)->path, kPoll);

  cancel.cancel();
  ASSERT_TRUE(finished());
  // The whole way out in order: the engine process is ended and waited for, then the folder is
  // cleaned, and the close request goes last.
  EXPECT_EQ(log().items(), (std::vector<std::string>{"launch", "terminate", "wait 5000", "cleanRun", "close"}));
  EXPECT_FALSE(std::filesystem::exists(runFolder));
}

TEST_F(WorkerTest, ReplyStatesAfterApprovalKeepTheEngineAndExitedEngineEndsTheSession) {
  std::deque<nlohmann::ordered_json> replies;
  auto approvedReply = [&] {
    return nlohmann::ordered_json{{"state", "approved"},
                                  {"server", service->origin()},
                                  {"rendezvousServer", "127.0.0.1:21216"},
                                  {"serverKey", std::string(44, 'k')},
                                  {"target", "1234567890123456"},
                                  {"technicianName", ""},
                                  {"connected", true}};
  };
  std::mutex rmu;
  // One reply per tick: two approvals, then ready and pending, then another approval. The middle
  // two must neither stop the engine nor let the later approval start a second one.
  replies = {approvedReply(),
             approvedReply(),
             {{"state", "ready"}},
             {{"state", "pending"}, {"requestId", "r2"}},
             approvedReply()};
  service->handle(kPoll, [&](const service::RecordedRequest&) {
    std::lock_guard g(rmu);
    auto body = replies.front();
    // The last reply is kept, so further polls would go on getting an approval.
    if (replies.size() > 1) replies.pop_front();
    return json(200, body);
  });
  startAndTakeCode();
  tick();
  // The reply has an empty technician name, so the suffix stands alone with its leading space.
  EXPECT_EQ(next().status, " is connected. Close this window to stop.");
  tick();
  EXPECT_TRUE(next().connected);
  tick();
  EXPECT_EQ(next().status, text::kWaiting);
  tick();
  EXPECT_TRUE(next().pending);
  EXPECT_EQ(launcher.launches(), 1u);
  EXPECT_EQ(log().items(), std::vector<std::string>{"launch"});

  // Marks the launched process as gone. The next reply is an approval, and the worker then finds
  // the engine started but not running.
  launcher.last.load()->living = false;
  tick();
  Update stopped = next();
  EXPECT_EQ(stopped.status, text::kEngineStopped);
  EXPECT_TRUE(stopped.failed);
  ASSERT_TRUE(finished());
  EXPECT_EQ(launcher.launches(), 1u);
}

// A poll reply that ends a started session, with the text the window should show for it.
struct EndingCase {
  std::string name;
  nlohmann::ordered_json reply;
  std::string_view text;
};

class WorkerEndingTest : public WorkerTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(WorkerEndingTest, EndsBeforeAnyEngine) {
  service->queue(kPoll, json(200, GetParam().reply));
  startAndTakeCode();
  tick();
  Update u = next();
  EXPECT_EQ(u.status, GetParam().text);
  EXPECT_TRUE(u.failed);
  ASSERT_TRUE(finished());
  EXPECT_EQ(launcher.launches(), 0u);
  // No "terminate" entry, because stopping an engine that was not launched touches no process. The
  // close request is still sent, since the session had started.
  EXPECT_EQ(log().items(), (std::vector<std::string>{"cleanRun", "close"}));
}

// A missing state and an empty one must end the session just as "closed" does, rather than count
// as a poll failure to be tolerated. The mismatch case names a target other than the one given at
// the start.
INSTANTIATE_TEST_SUITE_P(Replies, WorkerEndingTest,
                         ::testing::Values(EndingCase{"ApprovedForAnotherTarget",
                                                      {{"state", "approved"}, {"target", "9999999999999999"}},
                                                      text::kIdentityMismatch},
                                           EndingCase{"Closed", {{"state", "closed"}}, text::kSupportEnded},
                                           EndingCase{"EmptyState", {{"state", ""}}, text::kSupportEnded},
                                           EndingCase{"NoState", nlohmann::ordered_json::object(), text::kSupportEnded}),
                         [](const auto& info) { return info.param.name; });

TEST_F(WorkerTest, PollFailuresAreToleratedFor30Seconds) {
  service->handle(kPoll, [](const service::RecordedRequest&) { return json(500, nlohmann::ordered_json::object()); });
  startAndTakeCode();
  // Ticks at 3, 6, ... 30 s: each failure is within 30 s of the start's good state.
  for (int i = 0; i < 10; ++i) {
    tick();
    Update u = next();
    EXPECT_EQ(u.status, text::kReconnecting) << i;
    EXPECT_FALSE(u.failed);
    EXPECT_TRUE(u.code.empty());
  }
  // This is the tick at 33 s. The last good moment is still the start at 0 s, and 33 is more than
  // 30, so the failure is now final and shows the client's own error text.
  tick();
  Update last = next();
  EXPECT_EQ(last.status, "Zantor Vuzorudo is temporarily unavailable (HTTP 500).");
  EXPECT_TRUE(last.failed);
  ASSERT_TRUE(finished());
}

TEST_F(WorkerTest, AGoodPollRestartsTheToleranceAnd403EndsLikeAnyFailure) {
  startAndTakeCode();
  advance(std::chrono::seconds(29));  // one tick is due, the missed ones are dropped
  EXPECT_EQ(next().status, text::kWaiting);
  // Ticks at 3, 6, ... 27 s were due by 29 s, yet one poll was made; the next tick is at 30 s.
  EXPECT_EQ(service->count(kPoll), 1u);
  // A 403 gets the same tolerance as a server error, so its own text appears once the 30 s are
  // exceeded.
  service->handle(kPoll, [](const service::RecordedRequest&) { return json(403, {}); });
  tick();  // 32 s: 3 s after the good poll
  EXPECT_EQ(next().status, text::kReconnecting);
  advance(std::chrono::seconds(27));  // 59 s: exactly 30 s after it
  EXPECT_EQ(next().status, text::kReconnecting);
  // The good poll was at 29 s, so the gap is now 33 s.
  tick();  // 62 s
  Update u = next();
  EXPECT_EQ(u.status, text::kSessionEnded);
  EXPECT_TRUE(u.failed);
  ASSERT_TRUE(finished());
}

TEST_F(WorkerTest, FailedDecisionIsShownAndPollFollows) {
  startAndTakeCode();
  service->queue(kDecision, json(429, {}));
  ASSERT_TRUE(inbox.offer({"req-x", false}));
  Update failedDecision = next();
  EXPECT_EQ(failedDecision.status, text::kBusy);
  EXPECT_FALSE(failedDecision.failed);
  // The clock does not move in this test, so this poll can come only from the decision, even
  // though sending that decision failed.
  EXPECT_EQ(next().status, text::kWaiting);
  EXPECT_EQ(service->count(kPoll), 1u);
  EXPECT_EQ(service->requests().back().body, "{}");
}

TEST_F(WorkerTest, CancelDuringARequestStartsNoEngine) {
  // A complete approval for the right target: if the worker acted on it, the engine would be
  // launched and the test would fail.
  ScriptedReply slow = json(200, {{"state", "approved"},
                                  {"server", service->origin()},
                                  {"rendezvousServer", "127.0.0.1:21216"},
                                  {"serverKey", std::string(44, 'k')},
                                  {"target", "1234567890123456"}});
  slow.delay = std::chrono::seconds(8);
  service->queue(kPoll, slow);
  startAndTakeCode();
  tick();
  // Makes sure the request is in progress before the cancel, so the cancel has to interrupt it and
  // not just the wait between ticks.
  ASSERT_TRUE(service->waitForRequests(kPoll, 1, std::chrono::seconds(5)));
  const auto before = std::chrono::steady_clock::now();
  cancel.cancel();
  // The way out stops the engine again later, so this also covers a second stop.
  engine->stop();
  ASSERT_TRUE(finished());
  // The reply is held for 8 s, so ending in under 5 s means the worker did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(launcher.launches(), 0u);
  // The close request is made without the cancel signal, so it still goes out after a cancel.
  EXPECT_EQ(service->count(kClose), 1u);
}

TEST_F(WorkerTest, AnExceptionInTheSessionEndsItThroughTheWayOut) {
  files.throwOnCreate = true;
  run();
  Update u = next();
  // The throw comes while the package is unpacked, before the session has started, which is why
  // the package text is shown and not the one for an ended session.
  EXPECT_EQ(u.status, text::kBadPackage);
  EXPECT_TRUE(u.failed);
  ASSERT_TRUE(finished());
  EXPECT_EQ(log().items(), std::vector<std::string>{"cleanRun"});
  EXPECT_FALSE(std::filesystem::exists(runFolder));
}

// The close request leaves before any retry of a failed removal, and the retries end within the
// shutdown wait's remainder: 3 s for the close request and 1 s of retries fit in its 4 s.
TEST_F(WorkerTest, CloseRequestIsSentBeforeRemovalRetriesAndAllEndsWithinTheShutdownWait) {
  // Set before run(), which copies it into the context. In the other tests it stays empty, and the
  // worker then skips the retry step.
  retry = [this](std::vector<std::filesystem::path> left) {
    log().add("retry");
    retryRemoval(std::move(left), CleanRunOptions{files, clock, nullptr});
  };
  startAndTakeCode();
  // Far more failures than the retries can use up in their time, so the limit has to end them.
  files.failRemovals = 1000;
  const auto cancelledAt = clock.now();
  const std::uint64_t waitsBefore = clock.blockedWaits();
  cancel.cancel();
  ASSERT_TRUE(service->waitForRequests(kClose, 1, std::chrono::seconds(5)));
  EXPECT_EQ(clock.now(), cancelledAt) << "the close request waited for nothing";
  // The worker is still held up by its retries, which wait on a clock that has not moved.
  EXPECT_FALSE(done.isSet());
  // The retries run on the clock; a second of it ends them whatever is left.
  for (std::uint64_t i = 1; !done.isSet() && clock.now() - cancelledAt < std::chrono::seconds(2); ++i) {
    // Lets the worker block again before each step of 100 ms, so ten steps make up the second
    // allowed for retries. The loop's bound of 2 s stops it if the retries do not.
    ASSERT_TRUE(testing::eventually([&] { return done.isSet() || clock.blockedWaits() >= waitsBefore + i; }));
    if (!done.isSet()) clock.advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(finished());
  EXPECT_LE(clock.now() - cancelledAt, kRemovalRetryLimit);
  EXPECT_LE(kCloseLimit + kRemovalRetryLimit, kShutdownWait);
  const auto items = log().items();
  ASSERT_GE(items.size(), 4u);
  // Compares the first four entries, because how many failed removals follow depends on the number
  // of retries.
  EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 4),
            (std::vector<std::string>{"cleanRun", "remove failed", "close", "retry"}));
  files.failRemovals = 0;
}

// A way for the preparation to fail. `folderMade` tells whether the failure comes after the run
// folder exists, and so whether cleaning is expected.
struct PreparationCase {
  std::string name;
  std::function<void(WorkerTest&)> arrange;
  std::string_view text;
  bool folderMade;
};

class WorkerPreparationTest : public WorkerTest, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(WorkerPreparationTest, FailsAndCleansUpWithoutClosing) {
  GetParam().arrange(*this);
  run();
  Update u = next();
  EXPECT_EQ(u.status, GetParam().text);
  EXPECT_TRUE(u.failed);
  ASSERT_TRUE(finished());
  // The client was given no usable session, so its close() sends nothing.
  EXPECT_EQ(service->count(kClose), 0u) << "no session was started";
  EXPECT_EQ(log().items(), GetParam().folderMade ? std::vector<std::string>{"cleanRun"} : std::vector<std::string>{});
  if (GetParam().folderMade) {
    EXPECT_FALSE(std::filesystem::exists(runFolder));
  }
  // The bad package holds an entry named "../evil", which would land beside the run folder if
  // unpacking followed it.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "evil"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WorkerPreparationTest,
    ::testing::Values(
        PreparationCase{"NoFolder", [](WorkerTest& t) { t.failFolder = true; }, text::kNoTempFiles, false},
        PreparationCase{"NoPackage", [](WorkerTest& t) { t.package.clear(); }, text::kNoEngineInBuild, true},
        PreparationCase{"BadPackage",
                        [](WorkerTest& t) { t.package = testing::ZipBuilder().file("../evil", "x").build(); },
                        text::kBadPackage, true},
        PreparationCase{"BadStart",
                        [](WorkerTest& t) {
                          // The service answers with success but an unusable code, so the start
                          // must be treated as a failure and not as a session to close.
                          t.service->queue("/api/ready-assist/start", json(200, {{"code", "1234"}}));
                        },
                        text::kInvalidSession, true},
        PreparationCase{"BusyStart", [](WorkerTest& t) { t.service->queue("/api/ready-assist/start", json(429, {})); },
                        text::kBusy, true}),
    [](const auto& info) { return info.param.name; });

// Reports success without touching the disk, for tests that need a Launcher but no files.
class FakeFiles final : public FileSystem {
public:
  Status createDirectories(const std::filesystem::path&) override { return {}; }
  Status createNewFile(const std::filesystem::path&, bool, std::unique_ptr<OutFile>&) override { return {}; }
  Status writeFile(const std::filesystem::path&, std::string_view) override { return {}; }
  bool removeTree(const std::filesystem::path&) override { return true; }
  bool exists(const std::filesystem::path&) override { return false; }
};

TEST(LauncherQueues, FullUpdateQueueDropsAndWakesOnlyForQueuedUpdates) {
  FakeLauncher processes;
  FakeFiles files;
  Launcher l(processes, files, "https://a.test");
  int wakes = 0;
  l.setWake([&] { ++wakes; });
  // Nine updates for a queue of eight: the ninth is dropped, and no wake is sent for it.
  for (int i = 0; i < 9; ++i) l.emit(Update{.status = std::to_string(i)});
  EXPECT_EQ(wakes, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l.takeUpdate()->status, std::to_string(i));
  EXPECT_FALSE(l.takeUpdate());

  EXPECT_TRUE(l.offerDecision({"a", true}));
  // No worker runs here to empty the slot, so the first decision still occupies it.
  EXPECT_FALSE(l.offerDecision({"b", false}));
}

TEST(LauncherQueues, QuitRunsOnceAndShutdownWaitsAtMost4Seconds) {
  FakeLauncher processes;
  FakeFiles files;
  Launcher l(processes, files, "https://a.test");
  int destroyed = 0;
  l.setDestroyWindow([&] { ++destroyed; });
  l.quit();
  l.quit();
  l.quit();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(l.workerCancel().cancelled());
  // Quitting also closes the engine for good, so a start that comes late is refused with the
  // closed text.
  EXPECT_EQ(l.engine().start("/tmp/x", SupportState{}, "").error(), text::kClosed);

  ManualClock clock;
  bool finished = true;
  // On its own thread, because shutdown() blocks until the manual clock is moved below.
  std::thread t([&] { finished = l.shutdown(clock); });
  ASSERT_TRUE(testing::eventually([&] { return clock.blockedWaits() >= 1; }));
  clock.advance(std::chrono::milliseconds(3999));
  // A second wait shows that shutdown() is still waiting at 3999 ms; the last millisecond reaches
  // the limit of 4 s and makes it return false.
  ASSERT_TRUE(testing::eventually([&] { return clock.blockedWaits() >= 2; }));
  clock.advance(std::chrono::milliseconds(1));
  t.join();
  EXPECT_FALSE(finished);

  l.workerDone().set();
  // With the done signal set, it returns true without the clock having to move.
  EXPECT_TRUE(l.shutdown(clock));
}

}  // namespace
}  // namespace zr::launcher
