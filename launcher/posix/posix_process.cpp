#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "posix_system.h"

extern char** environ;

namespace zr::launcher::posix {

namespace {

class GroupProcess final : public EngineProcess {
public:
  explicit GroupProcess(pid_t pid) : pid_(pid) {}
  ~GroupProcess() override {
    terminateJob();
    waitAndRelease(std::chrono::milliseconds(0));
  }

  void terminateJob() override {
    if (groupHeld_) {
      ::kill(-pid_, SIGKILL);
      groupHeld_ = false;
    }
  }

  void waitAndRelease(std::chrono::milliseconds limit) override {
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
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
  // True once the runner has ended (and is reaped).
  bool reap() {
    if (exited_) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
    return exited_;
  }

  pid_t pid_;
  bool groupHeld_ = true;
  bool exited_ = false;
};

}  // namespace

Status PosixProcessLauncher::launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) {
  std::vector<std::string> args{plan.runner.string()};
  args.insert(args.end(), plan.arguments.begin(), plan.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = plan.environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The group is set before the runner runs, so nothing it starts can be missed.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, plan.workingDirectory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, plan.runner.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Status::failure(std::string("spawn: ") + std::strerror(rc));
  out = std::make_unique<GroupProcess>(pid);
  return {};
}

std::vector<std::string> PosixProcessLauncher::environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace zr::launcher::posix
