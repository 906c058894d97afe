/*
 * Checks the approved support settings against the launcher's own origin, writes them as two JSON
 * files into the run folder and launches the runner from there. start(), stop() and running()
 * share one mutex, so they never overlap, and the flag that stop() sets makes later starts fail.
 */
#include "engine.h"

#include "run_folder.h"
#include "support_text.h"

namespace zr::launcher {

std::filesystem::path defaultRunnerRelative() {
#ifdef _WIN32
  return std::filesystem::path(L"engine") / L"corvidex.exe";
#else
  return std::filesystem::path("engine") / "corvidex";
#endif
}

Engine::Engine(ProcessLauncher& launcher, FileSystem& fs, std::string origin, std::filesystem::path runnerRelative)
    : launcher_(launcher), fs_(fs), origin_(std::move(origin)), runnerRelative_(std::move(runnerRelative)) {}

Status Engine::start(const std::filesystem::path& runFolder, const SupportState& approved,
                     const std::string& hostToken) {
  std::lock_guard g(mu_);
  if (closed_) return Status::failure(std::string(text::kClosed));
  if (process_) return {};
  if (approved.Server != origin_ || approved.RendezvousServer != rendezvousAddress(origin_) ||
      !digits(approved.Target, 16) || approved.ServerKey.size() != 44)
    return Status::failure(std::string(text::kInvalidSettings));

  const std::string runName = pathToUtf8(runFolder.filename());
  // Both files are in place before the launch; a failed write returns early with no process held.
  if (Status st = fs_.writeFile(runFolder / "host.json", hostJson(approved, hostToken, origin_)); !st) return st;
  if (Status st = fs_.writeFile(runFolder / "access.json", accessJson(runName)); !st) return st;

  LaunchPlan plan;
  plan.runner = runFolder / runnerRelative_;
  plan.arguments = {"--server"};
  plan.commandLine = quoteWindowsArgument(pathToUtf8(plan.runner)) + " --server";
  plan.environment = engineEnvironment(launcher_.environment(), pathToUtf8(runFolder));
  plan.workingDirectory = plan.runner.parent_path();
  return launcher_.launch(plan, process_);
}

void Engine::stop() {
  std::lock_guard g(mu_);
  // Set even when nothing was started. The mutex stays held through the wait below, so running()
  // and start() block until the process is released.
  closed_ = true;
  if (process_) {
    process_->terminateJob();
    process_->waitAndRelease(kEngineStopWait);
    process_.reset();
  }
}

bool Engine::running() {
  std::lock_guard g(mu_);
  return process_ && process_->alive();
}

}  // namespace zr::launcher
