#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "engine.h"
#include "signals.h"
#include "worker.h"

namespace zr::launcher {

inline constexpr std::chrono::seconds kShutdownWait{4};

// What the window thread and the worker share: the two queues, the engine, the cancel and done
// signals and the once-guard of quit(). Held by shared ownership, so a worker that outlives the
// shutdown wait never touches freed memory.
class Launcher {
public:
  Launcher(ProcessLauncher& processes, FileSystem& fs, std::string origin);

  // Worker side: queue an update and, when it went in, wake the window.
  void emit(Update update);
  // Window side.
  std::optional<Update> takeUpdate() { return updates_.tryPop(); }
  bool offerDecision(Decision decision) { return inbox_.offer(std::move(decision)); }

  // Runs its body at most once: cancel the worker, stop the engine, destroy the window.
  void quit();
  // After the message loop: cancel and stop again, then wait for the worker at most 4 s.
  bool shutdown(Clock& clock);

  // Worker thread: runs the worker until it is done. `privateDirectory` makes the run folder and
  // `environmentValue` reads the launcher's environment, both the system's own.
  void runWorker(Clock& clock, Client& client, FileSystem& fs, std::span<const std::uint8_t> package,
                 std::function<Status(std::filesystem::path&)> privateDirectory,
                 std::function<std::string(const char*)> environmentValue);

  void setWake(std::function<void()> wake) { wake_ = std::move(wake); }
  void setDestroyWindow(std::function<void()> destroy) { destroyWindow_ = std::move(destroy); }

  Engine& engine() { return engine_; }
  WorkerInbox& inbox() { return inbox_; }
  CancelSignal& workerCancel() { return workerCancel_; }
  DoneSignal& workerDone() { return workerDone_; }

private:
  BoundedQueue<Update> updates_{kUpdateQueueCapacity};
  CancelSignal workerCancel_;
  DoneSignal workerDone_;
  WorkerInbox inbox_{workerCancel_};
  Engine engine_;
  std::once_flag closing_;
  std::function<void()> wake_;
  std::function<void()> destroyWindow_;
};

}  // namespace zr::launcher
