#include <array>
#include <cerrno>
#include <limits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// The runner and everything below it, also what left its group with a session of its own: orphans
// of the engine become children of its reaper (or of this process, where it is a subreaper and the
// reaper is gone), and count as well.
std::set<pid_t> engineTree(pid_t runner, pid_t reaper) {
  const auto parent = parents();
  std::set<pid_t> tree{runner};
  const pid_t self = ::getpid();
  const bool selfReaps = isSubreaper();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.contains(pid) || pid == reaper) continue;
      if (tree.contains(ppid) || (reaper > 0 && ppid == reaper) || (selfReaps && ppid == self))
        grew = tree.insert(pid).second || grew;
    }
  }
  return tree;
}

// True while `pid` exists and has not ended. The reaper collects the runner only when the engine is
// released, so until then its id stays the runner's, as a zombie once it has ended.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// What the reaper runs between fork and exit: only async-signal-safe calls, no allocation.

int decimal(char* out, long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// The parent of `pid` from /proc, or 0.
pid_t parentOf(long pid) {
  char path[48] = "/proc/";
  int at = 6 + decimal(path + 6, pid);
  for (const char* tail = "/stat"; *tail;) path[at++] = *tail++;
  path[at] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  ssize_t close = n - 1;
  while (close >= 0 && text[close] != ')') --close;
  // After the name: a space, the state, a space, then the parent's id.
  long ppid = 0;
  for (ssize_t i = close + 4; close >= 0 && i < n && text[i] >= '0' && text[i] <= '9'; ++i) ppid = ppid * 10 + (text[i] - '0');
  return static_cast<pid_t>(ppid);
}

// Kills every child of this process; false when /proc cannot be read.
bool killChildren() {
  const pid_t self = ::getpid();
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* entry = reinterpret_cast<const dirent64*>(buf + off);
      off += entry->d_reclen;
      long pid = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c || pid <= 0) continue;
      if (parentOf(pid) == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  ::close(dir);
  return true;
}

// The reaper's end: the runner's group, then every process below the reaper. As each one dies its
// children come to the reaper (it is their subreaper), so rounds go on until it has no child left.
[[noreturn]] void reapAll(pid_t runner) {
  ::kill(-runner, SIGKILL);
  for (;;) {
    const bool listed = killChildren();
    const pid_t r = ::waitpid(-1, nullptr, 0);
    if (r < 0 && errno == ECHILD) break;
    if (r < 0 && errno != EINTR) break;
    if (!listed) ::kill(-runner, SIGKILL);
  }
  ::_exit(0);
}

// The runner is a child of its reaper, a process of the launcher's that is the subreaper of the whole
// engine: whatever the engine starts, and whatever leaves the runner's group or session, stays below
// it. The reaper waits for the end of a pipe that only the launcher holds, so it sees the launcher
// go however that happens, SIGKILL included, and then ends everything below itself.
class GroupProcess final : public EngineProcess {
public:
  GroupProcess(pid_t pid, pid_t reaper, int watch) : pid_(pid), reaper_(reaper), watch_(watch) {}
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
      for (pid_t p : engineTree(pid_, reaper_)) {
        ::kill(p, SIGKILL);
        if (p != pid_) reaped_.insert(p);
      }
    }
    ::kill(-pid_, SIGKILL);
    releaseReaper();
  }

  void waitAndRelease(std::chrono::milliseconds limit) override {
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Orphans that came to this process as their reaper are collected too, and so is the reaper.
      for (auto it = reaped_.begin(); it != reaped_.end();) {
        const pid_t r = ::waitpid(*it, nullptr, WNOHANG);
        it = (r == *it || (r < 0 && errno == ECHILD)) ? reaped_.erase(it) : std::next(it);
      }
      // Once released, the reaper ends last, after everything below it has ended.
      if (groupHeld_ ? !alive() : !reaped_.contains(reaper_)) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = 0;
  }

  bool alive() override {
    if (pid_ <= 0 || exited_) return false;
    exited_ = !running(pid_);
    return !exited_;
  }

private:
  // Closing its pipe lets the reaper end the rest of the engine and then itself.
  void releaseReaper() {
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
    if (reaper_ > 0) reaped_.insert(reaper_);
  }

  pid_t pid_;
  pid_t reaper_;
  int watch_;
  bool groupHeld_ = true;
  bool exited_ = false;
  std::set<pid_t> reaped_;
};

// Closes every descriptor but the standard ones and `keep`: the reaper holds nothing of the
// launcher's, least of all the write end of another engine's pipe. No allocation (after fork).
void closeAllBut(std::array<int, 3> keep) {
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (keep[j] < keep[i]) std::swap(keep[i], keep[j]);
  auto range = [](int first, int last) {
    if (first > last) return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= last && fd < 65536; ++fd) ::close(fd);
  };
  int next = 3;
  for (int fd : keep) {
    range(next, fd - 1);
    next = fd + 1;
  }
  range(next, std::numeric_limits<int>::max());
}

ssize_t readFully(int fd, void* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(out) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

Status PosixProcessLauncher::launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) {
  // Everything the children need is built before the fork: after it, only async-signal-safe calls.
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

  // The reaper reports the runner's id on `ids`, the runner an error on `report`.
  int report[2] = {-1, -1}, ids[2] = {-1, -1}, watch[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {report, ids, watch})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  };
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(ids, O_CLOEXEC) != 0 || ::pipe2(watch, O_CLOEXEC) != 0) {
    const int e = errno;
    closeAll();
    return Status::failure(std::string("pipe: ") + std::strerror(e));
  }
  const pid_t reaper = ::fork();
  if (reaper < 0) {
    const int e = errno;
    closeAll();
    return Status::failure(std::string("fork: ") + std::strerror(e));
  }
  if (reaper == 0) {
    closeAllBut({report[1], ids[1], watch[0]});
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A hangup or interrupt of the launcher's terminal is the launcher's to handle, not the reaper's.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Its own group before it runs, so nothing it starts can be missed; killed with its reaper.
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      for (int sig : {SIGHUP, SIGINT, SIGTERM}) ::sigaction(sig, &plain, nullptr);
      int err = 0;
      if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
      if (!err && ::getppid() != self) err = ESRCH;  // the reaper ended before the signal was armed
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
    if (pid > 0) ::setpgid(pid, pid);  // also from here, so the group exists before it is killed
    (void)!::write(ids[1], &pid, sizeof pid);
    if (pid < 0) ::_exit(1);
    ::close(ids[1]);
    ::close(report[1]);
    char c;
    while (::read(watch[0], &c, 1) != 0 && errno == EINTR) {}
    reapAll(pid);
  }
  ::close(report[1]);
  ::close(ids[1]);
  ::close(watch[0]);
  pid_t pid = -1;
  int childErr = 0;
  const bool gotPid = readFully(ids[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid) && pid > 0;
  ::close(ids[0]);
  // The end of the report: the runner's image replaced (closing its copy) or its error.
  const bool failed = gotPid && readFully(report[0], &childErr, sizeof childErr) == static_cast<ssize_t>(sizeof childErr);
  ::close(report[0]);
  if (!gotPid || failed) {
    // The reaper collects a runner that never ran, and ends.
    ::close(watch[1]);
    ::waitpid(reaper, nullptr, 0);
    return Status::failure(std::string("spawn: ") + std::strerror(failed ? childErr : EAGAIN));
  }
  out = std::make_unique<GroupProcess>(pid, reaper, watch[1]);
  return {};
}

std::vector<std::string> PosixProcessLauncher::environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace zr::launcher::posix
