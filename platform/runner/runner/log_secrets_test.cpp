// The product's main process end to end on the core stand-in, every log category on: a deep link
// with a password opens a session window that connects, and no output of the process carries the
// password.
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
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("QT_LOGGING_RULES=", 0) != 0) env.emplace_back(*e);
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

}  // namespace
