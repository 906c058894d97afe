// The peer side's shells: a session's shells kept for the peer run on and are taken
// up again by a later session with what they wrote; the peer keeps only so many.
#include "sim_terminals.h"

#include "crypto.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cvx::core {
namespace {

class SimTerminalsTest : public ::testing::Test {
protected:
  SimTerminalsTest()
      : dir_((std::filesystem::temp_directory_path() / ("zr-sim-terminals-" + std::to_string(::getpid()))).string()) {
    std::filesystem::create_directories(dir_);
  }
  ~SimTerminalsTest() override {
    terminals.closeAll();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // What the shells of a session wrote so far, decoded.
  std::string output(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    return output_[sessionId];
  }
  // Until `done` holds, looking again at every event and at least every 20 ms.
  bool waitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  std::string open(const std::string& session, int id, std::string* replay = nullptr, bool* existed = nullptr) {
    return terminals.open(session, id, 24, 80, dir_, existed, "peer", replay);
  }

  std::string dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> output_;
  std::vector<std::string> closedSessions_;
  // While set, the output's holds are kept as a module that has not taken them yet would.
  bool holdOutput_ = false;
  std::vector<std::shared_ptr<void>> held_;
  size_t heldBytes_ = 0;
  size_t maxHeldBytes_ = 0;
  void releaseHeld() {
    std::vector<std::shared_ptr<void>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
      heldBytes_ = 0;
    }
  }
  SimTerminals terminals{[this](const std::string& sessionId, nlohmann::ordered_json event, std::shared_ptr<void> hold) {
    std::lock_guard lock(mutex_);
    if (event.value("type", "") == "data") {
      const std::string bytes = base64Decode(event.value("data", "")).value_or("");
      output_[sessionId] += bytes;
      if (holdOutput_ && hold) {
        held_.push_back(std::move(hold));
        heldBytes_ += bytes.size();
        maxHeldBytes_ = std::max(maxHeldBytes_, heldBytes_);
      }
    }
    if (event.value("type", "") == "closed") closedSessions_.push_back(sessionId);
    changed_.notify_all();
  }};
};

TEST_F(SimTerminalsTest, AKeptShellIsTakenUpAgainWithWhatItWrote) {
  ASSERT_EQ(open("first", 1), "");
  // More than the kept history: the replay keeps the end, from a line's start.
  terminals.input("first", 1,
                  "export N=42; for i in $(seq 1 800); do echo line-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; done; "
                  "echo end-of-$N\n");
  ASSERT_TRUE(waitFor([&] { return output("first").find("end-of-42") != std::string::npos; })) << output("first");
  terminals.keep("first", "peer");
  EXPECT_EQ(terminals.kept("peer"), std::vector<int>{1});
  EXPECT_TRUE(terminals.kept("other").empty());

  std::string replay;
  bool existed = false;
  ASSERT_EQ(open("second", 1, &replay, &existed), "");
  EXPECT_TRUE(existed);
  EXPECT_TRUE(terminals.kept("peer").empty());
  EXPECT_LE(replay.size(), SimTerminals::kHistoryBytes);
  EXPECT_NE(replay.find("end-of-42"), std::string::npos);
  EXPECT_EQ(replay.find("line-1-x"), std::string::npos);
  EXPECT_NE(replay.find("line-800-x"), std::string::npos);
  EXPECT_EQ(replay.rfind("line-", 0), 0u) << replay.substr(0, 40);
  // The same shell: its variable is still set, and its output now reaches the new session.
  terminals.input("second", 1, "echo again-$N\n");
  ASSERT_TRUE(waitFor([&] { return output("second").find("again-42") != std::string::npos; })) << output("second");
  EXPECT_EQ(output("first").find("again-42"), std::string::npos);
}

TEST_F(SimTerminalsTest, APeerKeepsAtMostSixteenShellsAndTheirEndIsNotReported) {
  const int total = static_cast<int>(SimTerminals::kMaxKeptPerPeer) + 1;
  for (int id = 1; id <= total; ++id) ASSERT_EQ(open("visit", id), "");
  terminals.keep("visit", "peer");
  // The oldest goes.
  ASSERT_TRUE(waitFor([&] { return terminals.kept("peer").size() == SimTerminals::kMaxKeptPerPeer; }));
  EXPECT_EQ(terminals.kept("peer").front(), 2);
  // A kept shell that ends tells nobody; a session's shell does.
  ASSERT_EQ(open("later", 2), "");
  terminals.input("later", 2, "exit\n");
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex_);
    return !closedSessions_.empty();
  }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(closedSessions_, std::vector<std::string>{"later"});
}


// A shell that floods its pty is not read while the module has not taken what it was
// given: what is on its way stays within one window, the shell waits, and everything
// arrives once the module takes it.
TEST_F(SimTerminalsTest, AFloodWaitsForTheModuleToTakeItsOutput) {
  holdOutput_ = true;
  ASSERT_EQ(open("s1", 1), "");
  ASSERT_TRUE(terminals.input("s1", 1, "head -c 3000000 /dev/zero | tr '\\0' x; printf 'END%s\\n' OF\n"));
  const auto windowFilled = [&] {
    std::lock_guard lock(mutex_);
    return heldBytes_ >= static_cast<size_t>(SimTerminals::kWindowBytes);
  };
  ASSERT_TRUE(waitFor(windowFilled)) << output("s1").size() << " " << output("s1").substr(0, 300);
  EXPECT_EQ(output("s1").find("ENDOF"), std::string::npos);
  size_t rounds = 0;
  while (output("s1").find("ENDOF") == std::string::npos) {
    ASSERT_TRUE(waitFor([&] { return windowFilled() || output("s1").find("ENDOF") != std::string::npos; }));
    releaseHeld();
    ++rounds;
  }
  EXPECT_GT(rounds, 10u);
  EXPECT_LE(maxHeldBytes_, static_cast<size_t>(SimTerminals::kWindowBytes) + SimTerminals::kReadBytes);
  const std::string out = output("s1");
  // The shell's echo of the command line holds one more.
  EXPECT_GE(std::count(out.begin(), out.end(), 'x'), 3000000);
  EXPECT_LE(std::count(out.begin(), out.end(), 'x'), 3000002);
}

}  // namespace
}  // namespace cvx::core
