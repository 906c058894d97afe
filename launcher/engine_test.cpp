/*
 * Exercises Engine and the run-folder helpers on three levels. A fake launcher that records plans
 * and calls checks what would be started and in which order; a manual clock and a file system that
 * fails on purpose check the removal retries without real delays; real processes check that a stop
 * also reaches the runner's children. Fixture members are declared in order of dependence, because
 * each engine keeps references to the launcher and file system above it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

#include "engine.h"
#include "posix/posix_system.h"
#include "run_folder.h"
#include "support_text.h"
#include "test_support.h"

namespace zr::launcher {
namespace {

using testing::TempDir;

const std::string kOrigin = "https://assist.example.test";

// Settings that pass each check in Engine::start() for kOrigin: the origin itself, its host name
// with port 21216, a target of 16 digits and a key of 43 + 1 = 44 characters. Tests spoil single
// fields of a copy.
SupportState approved() {
  SupportState s;
  s.State = "approved";
  s.Server = kOrigin;
  s.RendezvousServer = "assist.example.test:21216";
  s.Target = "1234567890123456";
  s.ServerKey = std::string(43, 'K') + "=";
  return s;
}

using testing::FakeLauncher;

class EngineTest : public ::testing::Test {
protected:
  // The space in the path makes the runner's command line need quotes, and the last folder name
  // becomes the generation in access.json.
  EngineTest() : run(tmp.path() / "Temp Folder" / "0123456789abcdef0123456789abcdef") {
    std::filesystem::create_directories(run);
  }
  TempDir tmp;
  std::filesystem::path run;
  posix::PosixFileSystem fs;
  FakeLauncher launcher;
  Engine engine{launcher, fs, kOrigin, std::filesystem::path("engine") / "corvidex.exe"};
  const std::string token = std::string(kHostTokenPrefix) + std::string(43, 't');
};

TEST_F(EngineTest, StartWritesTheHandOverFilesAndStartsTheRunnerOnce) {
  ASSERT_TRUE(engine.start(run, approved(), token).ok());
  // Compared as exact text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(testing::readFile(run / "host.json"),
            "{\"hostToken\":\"" + token +
                "\",\"rendezvousServer\":\"assist.example.test:21216\",\"server\":\"https://assist.example.test\","
                "\"serverKey\":\"" +
                std::string(43, 'K') + "=\",\"target\":\"1234567890123456\"}");
  EXPECT_EQ(testing::readFile(run / "access.json"),
            "{\"generation\":\"0123456789abcdef0123456789abcdef\",\"paused\":false}");
  // Both files must be readable and writable by their owner alone, since host.json holds the host
  // token.
  for (const char* f : {"host.json", "access.json"}) {
    auto perms = std::filesystem::status(run / f).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << f;
  }

  ASSERT_EQ(launcher.plans.size(), 1u);
  const LaunchPlan& plan = launcher.plans[0];
  EXPECT_EQ(plan.runner, run / "engine" / "corvidex.exe");
  EXPECT_EQ(plan.arguments, std::vector<std::string>{"--server"});
  EXPECT_EQ(plan.commandLine, "\"" + (run / "engine" / "corvidex.exe").string() + "\" --server");
  EXPECT_EQ(plan.workingDirectory, run / "engine");
  // The entry ending in DIRX must survive: the engine's own variable is matched by its whole name,
  // not by a prefix.
  EXPECT_EQ(plan.environment, (std::vector<std::string>{"PATH=/bin", "HOME=/h", "ZANTORREMOTE_READYASSIST_DIRX=keep",
                                                        "ZANTORREMOTE_READYASSIST_DIR=" + run.string()}));
  EXPECT_TRUE(engine.running());

  // A start while a process is held reports success without launching again, so the plan count
  // stays at 1.
  ASSERT_TRUE(engine.start(run, approved(), token).ok());
  EXPECT_EQ(launcher.plans.size(), 1u);

  // The engine still holds the process here; running() turns false because the process itself is
  // no longer alive.
  launcher.last.load()->living = false;
  EXPECT_FALSE(engine.running());
}

TEST_F(EngineTest, StopEndsTheJobThenWaitsAndRefusesLaterStarts) {
  ASSERT_TRUE(engine.start(run, approved(), token).ok());
  engine.stop();
  // The first stop released the process, so this one adds nothing to the log. The logged 5000 is
  // kEngineStopWait in milliseconds.
  engine.stop();
  EXPECT_EQ(launcher.log.items(), (std::vector<std::string>{"launch", "terminate", "wait 5000"}));
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(engine.start(run, approved(), token).error(), text::kClosed);

  // An engine that never started is closed by stop() as well; the single plan counted below
  // belongs to the first engine.
  Engine idle{launcher, fs, kOrigin, "engine/corvidex"};
  idle.stop();
  EXPECT_EQ(idle.start(run, approved(), token).error(), text::kClosed);
  EXPECT_EQ(launcher.plans.size(), 1u);
}

TEST_F(EngineTest, SettingsThatDoNotBelongToTheOriginAreRefused) {
  // Each copy breaks one rule. The origin must match exactly, so even a trailing slash is refused;
  // the target is one digit short at 15, and the keys have 45 and 0 characters instead of 44.
  std::vector<SupportState> bad(6, approved());
  bad[0].Server = "https://other.example.test";
  bad[1].Server = kOrigin + "/";
  bad[2].RendezvousServer = "other.example.test:21216";
  bad[3].Target = "123456789012345";
  bad[4].ServerKey = std::string(45, 'K');
  bad[5].ServerKey.clear();
  for (const auto& s : bad) EXPECT_EQ(engine.start(run, s, token).error(), text::kInvalidSettings);
  EXPECT_TRUE(launcher.plans.empty());
  // The settings are checked before the first write, so a refusal leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(run / "host.json"));
}

TEST_F(EngineTest, FailedLaunchHoldsNothing) {
  // The launch comes last in start(), so its failure must leave no process for running() to
  // report.
  launcher.fail = true;
  EXPECT_FALSE(engine.start(run, approved(), token).ok());
  EXPECT_FALSE(engine.running());
}

TEST(RunFolderText, NamesQuotingAndOrigins) {
  std::array<std::uint8_t, 16> bytes{};
  // Gives each byte two different hex digits, which shows swapped digits or lost leading zeros: i
  // = 0 gives 10 (0a), i = 1 gives 27 (1b), and i = 15 gives 265, which wraps to 9 (09).
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17 + 10);
  EXPECT_EQ(runNameFromBytes(bytes), "0a1b2c3d4e5f708192a3b4c5d6e7f809");

  EXPECT_EQ(quoteWindowsArgument("C:\\Temp\\corvidex.exe"), "C:\\Temp\\corvidex.exe");
  EXPECT_EQ(quoteWindowsArgument("C:\\My Temp\\corvidex.exe"), "\"C:\\My Temp\\corvidex.exe\"");
  EXPECT_EQ(quoteWindowsArgument("a\tb"), "\"a\tb\"");
  EXPECT_EQ(quoteWindowsArgument("a\"b"), "\"a\\\"b\"");
  // The trailing backslash is doubled; a single one would escape the closing quote when Windows
  // programs split the command line.
  EXPECT_EQ(quoteWindowsArgument("C:\\a b\\"), "\"C:\\a b\\\\\"");

  EXPECT_EQ(rendezvousAddress("https://assist.example.test"), "assist.example.test:21216");
  // The origin's own port is dropped and replaced by 21216.
  EXPECT_EQ(rendezvousAddress("https://127.0.0.1:47443"), "127.0.0.1:21216");
  EXPECT_EQ(originHostName("https://[::1]:8443"), "::1");
}

TEST(CleanRun, RemovesTheRunFolderAndOnlyThisRunsEngineFolders) {
  TempDir tmp;
  const auto run = tmp.path() / "ZantorRemoteReadyAssist" / "00112233445566778899aabbccddeeff";
  const auto appData = tmp.path() / "roaming";
  const auto localData = tmp.path() / "local";
  // The first three belong to the run being cleaned. The folder with another run's name and the
  // plain one are there to prove that the match takes in the full run name.
  for (const auto& p : {run / "engine", appData / "ZantorRemoteReadyAssist-00112233445566778899aabbccddeeff",
                        localData / "ZantorRemoteReadyAssist-00112233445566778899aabbccddeeff",
                        appData / "ZantorRemoteReadyAssist-ffffffffffffffffffffffffffffffff", appData / "ZantorRemote"})
    std::filesystem::create_directories(p);
  // Makes the run folder non-empty, so the removal has to take files as well as folders.
  std::ofstream(run / "host.json") << "secret";

  posix::PosixFileSystem fs;
  SteadyClock clock;
  cleanRun(run, CleanRunOptions{fs, clock, [&](const char* name) -> std::string {
                                  return std::string(name) == "APPDATA" ? appData.string() : localData.string();
                                }});
  EXPECT_FALSE(std::filesystem::exists(run));
  EXPECT_TRUE(std::filesystem::exists(run.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(appData / "ZantorRemoteReadyAssist-00112233445566778899aabbccddeeff"));
  EXPECT_FALSE(std::filesystem::exists(localData / "ZantorRemoteReadyAssist-00112233445566778899aabbccddeeff"));
  EXPECT_TRUE(std::filesystem::exists(appData / "ZantorRemoteReadyAssist-ffffffffffffffffffffffffffffffff"));
  EXPECT_TRUE(std::filesystem::exists(appData / "ZantorRemote"));
}

// A removal that fails while the engine's last process lets go is retried.
class FlakyRemoval final : public FileSystem {
public:
  explicit FlakyRemoval(int failures) : failures_(failures) {}
  Status createDirectories(const std::filesystem::path&) override { return {}; }
  Status createNewFile(const std::filesystem::path&, bool, std::unique_ptr<OutFile>&) override { return {}; }
  Status writeFile(const std::filesystem::path&, std::string_view) override { return {}; }
  bool removeTree(const std::filesystem::path&) override {
    ++calls;
    // The old value is compared before it is decremented: with 3 failures, calls one to three see
    // 3, 2 and 1 and fail, and the fourth sees 0 and succeeds.
    return failures_-- <= 0;
  }
  bool exists(const std::filesystem::path&) override { return false; }
  int calls = 0;

private:
  int failures_;
};

TEST(CleanRun, RetriesAFailedRemovalWithinItsTime) {
  ManualClock clock;
  FlakyRemoval fs(3);
  std::thread t([&] {
    CleanRunOptions options{fs, clock, nullptr};
    retryRemoval(cleanRun("/tmp/run", options), options);
  });
  for (std::uint64_t i = 1; i <= 3; ++i) {
    // Advancing before the thread waits would move the time without waking it, so each step first
    // needs proof of a new blocked wait.
    ASSERT_TRUE(testing::eventually([&] { return clock.blockedWaits() >= i; }));
    clock.advance(std::chrono::milliseconds(100));
  }
  t.join();
  // Three failures and the success that ends the retries.
  EXPECT_EQ(fs.calls, 4);

  FlakyRemoval stuck(1000);
  std::thread u([&] {
    CleanRunOptions options{stuck, clock, nullptr};
    retryRemoval(cleanRun("/tmp/run", options), options);
  });
  // The clock still counts the three waits of the first part, so the fourth is this thread's
  // first. One jump of a second then uses up the time for retries, and the removal is given up
  // after two calls.
  ASSERT_TRUE(testing::eventually([&] { return clock.blockedWaits() >= 4; }));
  clock.advance(std::chrono::seconds(1));
  u.join();
  EXPECT_EQ(stuck.calls, 2);
}

// The stand-in runner started by a real engine in a run folder: it records its pid, its child's and
// that of a child that left its group and session.
class ProcessGroup : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(run / "engine");
    std::filesystem::copy_file(ZR_TEST_RUNNER, run / "engine" / "corvidex");
    const auto record = tmp.path() / "record.json";
    ::setenv("ZR_STAND_IN_RECORD", record.c_str(), 1);
    const bool started = engine.start(run, approved(), std::string(kHostTokenPrefix) + std::string(43, 't')).ok();
    ::unsetenv("ZR_STAND_IN_RECORD");
    // Asserted only after the variable is cleared, because a failing ASSERT returns from SetUp at
    // once and would leave it set for later tests.
    ASSERT_TRUE(started);
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(record); }));
    rec = nlohmann::json::parse(testing::readFile(record));
    pid = rec["pid"];
    child = rec["childPid"];
    sessionChild = rec["sessionChildPid"];
  }

  TempDir tmp;
  std::filesystem::path run = tmp.path() / "run";
  posix::PosixProcessLauncher processes;
  posix::PosixFileSystem fs;
  Engine engine{processes, fs, kOrigin, std::filesystem::path("engine") / "corvidex"};
  nlohmann::json rec;
  long pid = 0, child = 0, sessionChild = 0;
};

TEST_F(ProcessGroup, StopEndsTheRunnerAndItsChild) {
  EXPECT_EQ(rec["args"], nlohmann::json::array({"--server"}));
  EXPECT_EQ(rec["dir"], run.string());
  EXPECT_EQ(rec["cwd"], (run / "engine").string());
  EXPECT_TRUE(testing::processAlive(pid));
  EXPECT_TRUE(testing::eventually([&] { return testing::processAlive(child) && testing::processAlive(sessionChild); }));
  EXPECT_TRUE(engine.running());

  // Once stop returns, nothing of the engine runs, also what left the runner's group and session.
  engine.stop();
  for (long p : {pid, child, sessionChild}) EXPECT_FALSE(testing::processAlive(p)) << p;
  EXPECT_FALSE(engine.running());
}

TEST_F(ProcessGroup, ARunnerThatEndsByItselfIsNoLongerRunningAndStopStillEndsItsChildren) {
  // Both children must be seen alive first; otherwise the final checks could pass for processes
  // that never ran.
  ASSERT_TRUE(testing::eventually([&] { return testing::processAlive(child) && testing::processAlive(sessionChild); }));

  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(testing::eventually([&] { return !engine.running(); }));
  // Only the runner was killed, so its child lives on and the stop below has something left to
  // end.
  EXPECT_TRUE(testing::processAlive(child));
  // The engine keeps its process object after the runner has died, so stop() still terminates the
  // whole job.
  engine.stop();
  for (long p : {child, sessionChild}) EXPECT_FALSE(testing::processAlive(p)) << p;
}

}  // namespace
}  // namespace zr::launcher
