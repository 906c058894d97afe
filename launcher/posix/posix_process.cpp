#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "posix_system.h"

extern char** environ;

namespace zr::launcher::posix {

namespace {

// Parent of every process on the system, read from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    // After the name: state, then the parent's id.
    out[static_cast<pid_t>(pid)] = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
  }
  ::closedir(proc);
  return out;
}

bool isSubreaper() {
  int flag = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0 && flag != 0;
}

// The runner and everything below it, also what left its group with a session of its own; where
// this process is a subreaper, orphans of the engine have become its children and count as well.
std::set<pid_t> engineTree(pid_t runner) {
  const auto parent = parents();
  std::set<pid_t> tree{runner};
  const pid_t self = ::getpid();
  const bool reaper = isSubreaper();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.contains(pid)) continue;
      if (tree.contains(ppid) || (reaper && ppid == self)) grew = tree.insert(pid).second || grew;
    }
  }
  return tree;
}

class GroupProcess final : public EngineProcess {
public:
  GroupProcess(pid_t pid, pid_t watcher, int watch) : pid_(pid), watcher_(watcher), watch_(watch) {}
  ~GroupProcess() override {
    terminateJob();
    waitAndRelease(std::chrono::milliseconds(0));
  }

  void terminateJob() override {
    if (!groupHeld_) return;
    groupHeld_ = false;
    // Stopped first, so nothing of the tree starts another process while it is being listed.
    ::kill(-pid_, SIGSTOP);
    for (int round = 0; round < 3; ++round) {
      for (pid_t p : engineTree(pid_)) {
        ::kill(p, SIGKILL);
        if (p != pid_) reaped_.insert(p);
      }
    }
    ::kill(-pid_, SIGKILL);
    releaseWatcher();
  }

  void waitAndRelease(std::chrono::milliseconds limit) override {
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Orphans that came to this process as their reaper are collected too.
      for (auto it = reaped_.begin(); it != reaped_.end();) {
        const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
        it = (r == *it || (r < 0 && errno == ECHILD)) ? reaped_.erase(it) : std::next(it);
      }
      if (reap()) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = 0;
  }

  bool alive() override {
    if (pid_ <= 0 || exited_) return false;
    return !reap();
  }

private:
  // Closing its pipe lets the watcher go; it ends at once, since the group is already gone.
  void releaseWatcher() {
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
    if (watcher_ > 0) reaped_.insert(watcher_);
    watcher_ = 0;
  }

  // True once the runner has ended (and is reaped).
  bool reap() {
    if (exited_) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
    return exited_;
  }

  pid_t pid_;
  pid_t watcher_;
  int watch_;
  bool groupHeld_ = true;
  bool exited_ = false;
  std::set<pid_t> reaped_;
};

}  // namespace

Status PosixProcessLauncher::launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) {
  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> args{plan.runner.string()};
  args.insert(args.end(), plan.arguments.begin(), plan.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = plan.environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string runner = plan.runner.string();
  const std::string folder = plan.workingDirectory.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Status::failure(std::string("pipe: ") + std::strerror(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Status::failure(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    // Its own group before it runs, so nothing it starts can be missed; killed with the thread
    // that started it (the worker stops the engine before it ends) or with the whole launcher.
    int err = 0;
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    if (!err && ::getppid() != parent) err = ESRCH;  // the launcher ended before the signal was armed
    if (!err && ::chdir(folder.c_str()) != 0) err = errno;
    if (!err) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0 || ::dup2(null, 0) < 0) err = errno;
      if (null > 0) ::close(null);
    }
    if (!err) {
      ::execve(runner.c_str(), argv.data(), envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so the group exists before the watcher needs it
  ::close(report[1]);
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    ::waitpid(pid, nullptr, 0);
    return Status::failure(std::string("spawn: ") + std::strerror(childErr));
  }

  // The parent-death signal ends only the runner. A watcher ends the rest of its group when the
  // launcher is gone however it ended: it waits for the end of a pipe that only the launcher
  // holds, so it sees a killed launcher too. Only async-signal-safe calls after this fork.
  int watch[2];
  pid_t watcher = -1;
  if (::pipe2(watch, O_CLOEXEC) == 0) {
    watcher = ::fork();
    if (watcher == 0) {
      ::close(watch[1]);
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
      char c;
      while (::read(watch[0], &c, 1) != 0 && errno == EINTR) {}
      ::kill(-pid, SIGKILL);
      ::_exit(0);
    }
    ::close(watch[0]);
    if (watcher < 0) {
      ::close(watch[1]);
      watch[1] = -1;
    }
  } else {
    watch[1] = -1;
  }
  out = std::make_unique<GroupProcess>(pid, watcher, watch[1]);
  return {};
}

std::vector<std::string> PosixProcessLauncher::environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace zr::launcher::posix
