// The product's main process end to end on the core stand-in, every log category on: a deep link
// with a password opens a session window that connects, and no output of the process carries the
// password; a later start hands its link to the running one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The runner with standard output and error on one pipe, read until it ends.
class RunnerProcess {
public:
  RunnerProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> env;
    // What the caller sets replaces what this process has.
    auto overridden = [&](std::string_view e) {
      if (e.rfind("QT_LOGGING_RULES=", 0) == 0) return true;
      for (const auto& x : extraEnv)
        if (e.rfind(x.substr(0, x.find('=') + 1), 0) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{ZR_TEST_RUNNER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard g(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
    });
  }
  ~RunnerProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
  }

  // The exit status once the process has ended by itself, -1 when it is still running at the limit.
  int waitExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool waitFor(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
  }
  // Ends the process and everything it printed has been read.
  std::string stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
    }
    std::lock_guard g(mu_);
    return output_;
  }

private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
};

std::string randomWord() {
  std::random_device rd;
  return "pw" + std::to_string(rd()) + "x" + std::to_string(rd());
}

TEST(MainProcess, ALinkWithAPasswordConnectsAndNoOutputCarriesThePassword) {
  const auto home = std::filesystem::temp_directory_path() / ("zr-log-secrets-" + randomWord());
  std::filesystem::create_directories(home / "config");
  // The peer of the stand-in that asks for this password; the link brings it.
  const std::string password = "open-sesame";
  const std::string marker = randomWord();
  RunnerProcess runner({"zantorremote://connect/444444444?password=" + password + "&tag=" + marker},
                       {"QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=*=true", "HOME=" + home.string(),
                        "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string()});
  // The peer's permissions come only once the password got the session through its gate.
  const bool connected = runner.waitFor("updatePermission:", std::chrono::seconds(60));
  const std::string output = runner.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  ASSERT_TRUE(connected) << output.substr(0, 20000);
  EXPECT_NE(output.find("zr.links"), std::string::npos) << "every category logs";
  EXPECT_EQ(output.find(password), std::string::npos);
  EXPECT_EQ(output.find(marker), std::string::npos) << "the link itself is not logged";
}

TEST(MainProcess, ALaterStartHandsItsLinkOverWithoutAnyWindowSystem) {
  const auto home = std::filesystem::temp_directory_path() / ("zr-hand-off-" + randomWord());
  const auto runtime = home / "runtime";
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::vector<std::string> env{"HOME=" + home.string(), "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string(), "QT_LOGGING_RULES=*=true"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), env.begin(), env.end());
    return more;
  };
  RunnerProcess main({}, with({"QT_QPA_PLATFORM=offscreen"}));
  // The main window holds the links' claim once its lock file is there.
  auto claimed = [&] {
    for (const auto& e : std::filesystem::directory_iterator(runtime))
      if (e.path().filename().string().rfind("corvidex-links-", 0) == 0 && e.path().extension() == ".lock") return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!claimed() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(claimed()) << main.stop().substr(0, 20000);
  // No display to connect to: a start that built a GUI first would fail before it handed anything over.
  RunnerProcess later({"zantorremote://111111111"}, with({"QT_QPA_PLATFORM=xcb", "DISPLAY=:none"}));
  const int status = later.waitExit(std::chrono::seconds(60));
  const std::string laterOutput = later.stop();
  EXPECT_EQ(status, 0) << laterOutput.substr(0, 20000);
  // The running one opens the link's session.
  const bool connected = main.waitFor("updatePermission:", std::chrono::seconds(60));
  const std::string output = main.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  EXPECT_TRUE(connected) << output.substr(0, 20000);
}

}  // namespace
