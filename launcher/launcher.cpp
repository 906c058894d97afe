/*
 * Joins the engine, the worker and the window's callbacks. Updates go from the worker through
 * emit() into a bounded queue, and both ways of ending cancel the worker before they stop the
 * engine.
 */
#include "launcher.h"

#include "run_folder.h"

namespace zr::launcher {

Launcher::Launcher(ProcessLauncher& processes, FileSystem& fs, std::string origin)
    : engine_(processes, fs, std::move(origin), defaultRunnerRelative()) {}

void Launcher::emit(Update update) {
  if (updates_.tryPush(std::move(update)) && wake_) wake_();
}

void Launcher::quit() {
  // A second caller waits until the first has finished, so the window callback must not call
  // quit() itself.
  std::call_once(closing_, [this] {
    workerCancel_.cancel();
    engine_.stop();
    if (destroyWindow_) destroyWindow_();
  });
}

void Launcher::runWorker(Clock& clock, Client& client, FileSystem& fs, std::span<const std::uint8_t> package,
                         std::function<Status(std::filesystem::path&)> privateDirectory,
                         std::function<std::string(const char*)> environmentValue) {
  // The context's callbacks hold this by reference, so it must outlive the worker() call below.
  const CleanRunOptions cleaning{fs, clock, std::move(environmentValue)};
  WorkerContext ctx{
      clock,
      client,
      engine_,
      RunFolderOps{std::move(privateDirectory),
                   [&cleaning](const std::filesystem::path& folder) { return cleanRun(folder, cleaning); },
                   [&cleaning](std::vector<std::filesystem::path> left) { retryRemoval(std::move(left), cleaning); }},
      fs,
      package,
      [this](Update u) { emit(std::move(u)); },
      inbox_,
      workerCancel_,
      workerDone_,
  };
  worker(ctx);
}

bool Launcher::shutdown(Clock& clock) {
  workerCancel_.cancel();
  engine_.stop();
  // The wait's 4 s begin only after the engine's stop has returned.
  return workerDone_.waitUntil(clock, clock.now() + kShutdownWait);
}

}  // namespace zr::launcher
