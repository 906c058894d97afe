#include "launcher.h"

namespace zr::launcher {

Launcher::Launcher(ProcessLauncher& processes, FileSystem& fs, std::string origin)
    : engine_(processes, fs, std::move(origin), defaultRunnerRelative()) {}

void Launcher::emit(Update update) {
  if (updates_.tryPush(std::move(update)) && wake_) wake_();
}

void Launcher::quit() {
  std::call_once(closing_, [this] {
    workerCancel_.cancel();
    engine_.stop();
    if (destroyWindow_) destroyWindow_();
  });
}

bool Launcher::shutdown(Clock& clock) {
  workerCancel_.cancel();
  engine_.stop();
  return workerDone_.waitUntil(clock, clock.now() + kShutdownWait);
}

}  // namespace zr::launcher
