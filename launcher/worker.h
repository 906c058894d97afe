#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "clock.h"
#include "engine.h"
#include "service_client.h"
#include "signals.h"

namespace zr::launcher {

struct Update {
  std::string code;
  std::string status;
  std::string requestID;
  std::string technician;
  bool pending = false;
  bool connected = false;
  bool failed = false;
};

struct Decision {
  std::string id;
  bool allow = false;
};

inline constexpr std::size_t kUpdateQueueCapacity = 8;
inline constexpr std::chrono::seconds kPollEvery{3};
inline constexpr std::chrono::seconds kPollTolerance{30};

// The decision slot (one place) and the worker's wake-up on cancel.
class WorkerInbox {
public:
  explicit WorkerInbox(CancelSignal& cancel);

  // Window thread: offers a decision without waiting; false when the slot is occupied.
  bool offer(Decision decision);

  enum class Event { Cancelled, Decision, Tick };
  // Worker: waits for the first of cancel, a decision and `tickAt`.
  Event wait(Clock& clock, Clock::TimePoint tickAt, Decision& decision);

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Decision> slot_;
  bool cancelled_ = false;
  CancelSignal::Subscription subscription_;
};

// The platform pieces the worker needs besides the client and the engine.
struct RunFolderOps {
  std::function<Status(std::filesystem::path&)> privateDirectory;
  // One removal pass; returns what is left.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> cleanRun;
  // Retries what is left within its own short time; runs after the close request. May be empty.
  std::function<void(std::vector<std::filesystem::path>)> retryRemoval;
};

struct WorkerContext {
  Clock& clock;
  Client& client;
  Engine& engine;
  RunFolderOps folders;
  FileSystem& fs;
  std::span<const std::uint8_t> package;
  std::function<void(Update)> emit;
  WorkerInbox& inbox;
  CancelSignal& cancel;
  DoneSignal& done;
};

// Owns the support session from the run folder to the close request; sets `done` on every way out.
// No exception leaves it: one that escapes the session ends it as a failure, through the same way out.
void worker(WorkerContext& ctx);

}  // namespace zr::launcher
