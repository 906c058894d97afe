/*
 * Starts child processes for tests, collects what they print and ends them. A TestProcess gives
 * its child one pipe; a reader thread appends each chunk to output_ under mu_ and wakes waitFor.
 * stop() ends the child before it joins the thread, because the thread leaves its loop only at end
 * of file or on a read error. VirtualDisplay learns the display number of its Xvfb over a second
 * pipe, and ProductOnDisplay refuses to set up a test without it.
 */
#include "test_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string_view>

extern char** environ;

namespace cvx::testing {

namespace {

// This process's environment without its logging rules, the given variables in place of its own.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  // Compares names only: PATH=/a and PATH=/b match, while PATHX=1 does not match PATH=/b.
  auto named = [](std::string_view entry, std::string_view assignment) {
    const size_t eq = assignment.find('=');
    return entry.substr(0, entry.find('=')) == assignment.substr(0, eq);
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = named(entry, "QT_LOGGING_RULES=");
    for (const auto& x : extra) replaced = replaced || named(entry, x);
    if (!replaced) env.emplace_back(entry);
  }
  // Added after the filter, so a QT_LOGGING_RULES given by the caller still reaches the child.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers borrow the strings' storage, so `texts` must stay alive and unchanged until the
// spawn; the null ends the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Ends a child: SIGTERM, then SIGKILL after ten seconds.
void end(pid_t pid) {
  // kill() takes 0 and -1 as whole sets of processes, so a pid that was never set or is already
  // reaped stops here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace

TestProcess::TestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  int out[2];
  // dup2 clears close-on-exec, so the child keeps the pipe only as descriptors 1 and 2.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  std::vector<std::string> env = environment(extraEnv);
  std::vector<std::string> args = argv;
  auto envp = pointers(env);
  auto argp = pointers(args);
  EXPECT_EQ(::posix_spawnp(&pid_, argp[0], &fa, nullptr, argp.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  // The thread owns the read end. End of file comes only when the last write end is closed, so
  // this process has given up its own copy first.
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

TestProcess::~TestProcess() { stop(); }

int TestProcess::countLocked(const std::string& text) const {
  int n = 0;
  for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
  return n;
}

bool TestProcess::waitFor(const std::string& text, std::chrono::seconds limit, int times) {
  std::unique_lock lock(mu_);
  // Counts from the start of the output, so text printed before the call satisfies it at once.
  return cv_.wait_for(lock, limit, [&] { return countLocked(text) >= times; });
}

int TestProcess::count(const std::string& text) {
  std::lock_guard g(mu_);
  return countLocked(text);
}

std::string TestProcess::output() {
  std::lock_guard g(mu_);
  return output_;
}

int TestProcess::waitExit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, 0);
  // The system may reuse a reaped pid; clearing it keeps stop() from signalling a stranger.
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestProcess::stop() {
  if (pid_ > 0) {
    end(pid_);
    pid_ = -1;
  }
  // Joined before the copy, so the last bytes are in; joinable() lets the destructor call stop()
  // again.
  if (reader_.joinable()) reader_.join();
  std::lock_guard g(mu_);
  return output_;
}

VirtualDisplay::VirtualDisplay() {
  int ready[2];
  if (::pipe(ready) != 0) return;
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  // Xvfb writes the number of the display it took to this descriptor once it accepts clients.
  const std::string fd = std::to_string(ready[1]);
  // The write end has no close-on-exec flag, so Xvfb inherits it under this same number.
  std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto argp = pointers(args);
  const int spawned = ::posix_spawnp(&pid_, argp[0], &fa, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(ready[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(ready[0]);
    return;
  }
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  // Reads up to the newline: 9, 9, newline gives ":99". If Xvfb ends without writing, name_ stays
  // empty and ok() is false.
  while (::poll(&p, 1, 30000) > 0) {
    char c;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() { end(pid_); }

std::string VirtualDisplay::xdotool(const std::vector<std::string>& args) const {
  // Bounded: a search that waits for a window never outlives the test.
  std::vector<std::string> argv{"timeout", "30", "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  TestProcess tool(argv, {"DISPLAY=" + name_});
  // Waiting first lets the tool finish; stop() alone would terminate it.
  const int status = tool.waitExit();
  // Its output is complete once the pipe closes.
  const std::string out = tool.stop();
  return status == 0 ? out : std::string();
}

void ProductOnDisplay::SetUp() {
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  std::random_device rd;
  home = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(home / "config");
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
}

void ProductOnDisplay::TearDown() {
  // Stopped before the removal, so it can't write into a folder being deleted; null when the test
  // started no runner.
  if (runner) runner->stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace cvx::testing
