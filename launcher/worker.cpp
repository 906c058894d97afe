/*
 * Runs one support session: makes a run folder, unpacks the engine into it, starts the session
 * with the service, then loops on a cancel, a decision or a 3 s tick, polling after the latter
 * two. The state in the poll reply decides which Update goes to `emit` and when the engine starts.
 * WorkerInbox carries decisions and the cancel to the loop under one mutex. Once the folder
 * exists, the WayOut destructor does the cleanup however the session ends.
 */
#include "worker.h"

#include "extract.h"
#include "support_text.h"

namespace zr::launcher {

// The flag is set under the mutex, so a cancel cannot fall between the check in wait() and its
// sleep and be missed. `subscription_` is declared last, so the members this callback uses are
// constructed before it.
WorkerInbox::WorkerInbox(CancelSignal& cancel)
    : subscription_(cancel.onCancel([this] {
        {
          std::lock_guard g(mu_);
          cancelled_ = true;
        }
        cv_.notify_all();
      })) {}

bool WorkerInbox::offer(Decision decision) {
  {
    std::lock_guard g(mu_);
    if (slot_) return false;
    slot_ = std::move(decision);
  }
  cv_.notify_all();
  return true;
}

// The order of the checks is the priority: a cancel beats a waiting decision, and a decision beats
// an overdue tick.
WorkerInbox::Event WorkerInbox::wait(Clock& clock, Clock::TimePoint tickAt, Decision& decision) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (cancelled_) return Event::Cancelled;
    if (slot_) {
      decision = std::move(*slot_);
      slot_.reset();
      return Event::Decision;
    }
    if (clock.now() >= tickAt) return Event::Tick;
    clock.waitUntil(lock, cv_, tickAt);
  }
}

namespace {

Update report(std::string status, bool failed = false) {
  Update u;
  u.status = std::move(status);
  u.failed = failed;
  return u;
}

// The way out that every path after the run folder exists takes, in this order.
template <typename F>
void guarded(F step) noexcept {
  try {
    step();
  } catch (...) {}
}

class WayOut {
public:
  WayOut(WorkerContext& ctx, std::filesystem::path folder) : ctx_(ctx), folder_(std::move(folder)) {}
  ~WayOut() {
    // Each step is guarded, so one that throws cannot skip the close request or the done signal.
    std::vector<std::filesystem::path> left;
    // The engine runs from this folder, so it is stopped before the folder is released and
    // removed.
    guarded([&] { ctx_.engine.stop(); });
    guarded([&] { ctx_.fs.releaseFolder(folder_); });
    guarded([&] { left = ctx_.folders.cleanRun(folder_); });
    guarded([&] { ctx_.client.close(); });
    if (!left.empty() && ctx_.folders.retryRemoval) guarded([&] { ctx_.folders.retryRemoval(std::move(left)); });
    ctx_.done.set();
  }

private:
  WorkerContext& ctx_;
  std::filesystem::path folder_;
};

}  // namespace

namespace {

// Everything after the run folder exists; `sessionStarted` tells a failure of the session from one before it.
void session(WorkerContext& ctx, const std::filesystem::path& runFolder, bool& sessionStarted) {
  if (ctx.package.empty()) {
    ctx.emit(report(std::string(text::kNoEngineInBuild), true));
    return;
  }
  if (Status st = extractPayload(ctx.package, runFolder, ctx.fs); !st) {
    ctx.emit(report(std::string(text::kBadPackage), true));
    return;
  }

  SupportState run;
  if (Status st = ctx.client.start(&ctx.cancel, run); !st) {
    ctx.emit(report(st.error(), true));
    return;
  }
  sessionStarted = true;
  Update waiting = report(std::string(text::kWaiting));
  waiting.code = run.Code;
  ctx.emit(waiting);

  // A 3 s ticker: missed ticks are dropped, at most one waits.
  Clock::TimePoint nextTick = ctx.clock.now() + kPollEvery;
  bool started = false;
  // The successful start counts as the first good poll, so the tolerance runs from here.
  Clock::TimePoint lastGoodPoll = ctx.clock.now();

  for (;;) {
    Decision decision;
    const WorkerInbox::Event event = ctx.inbox.wait(ctx.clock, nextTick, decision);
    if (event == WorkerInbox::Event::Cancelled) return;
    if (event == WorkerInbox::Event::Tick) {
      // With a tick due at 3 s and the clock at 29 s, this moves the next one to 30 s, giving one
      // poll instead of nine.
      const auto now = ctx.clock.now();
      while (nextTick <= now) nextTick += kPollEvery;
    } else if (Status st = ctx.client.decide(&ctx.cancel, decision.id, decision.allow); !st) {
      // A failed decision does not end the session; control goes on to the poll below.
      ctx.emit(report(st.error()));
    }

    SupportState reply;
    if (Status st = ctx.client.poll(&ctx.cancel, reply); !st) {
      // Strictly greater: a failure exactly 30 s after the last good poll is still reported as
      // reconnecting.
      if (ctx.clock.now() - lastGoodPoll > kPollTolerance) {
        ctx.emit(report(st.error(), true));
        return;
      }
      ctx.emit(report(std::string(text::kReconnecting)));
      continue;
    }
    lastGoodPoll = ctx.clock.now();

    if (reply.State == "pending") {
      Update u;
      u.code = run.Code;
      u.requestID = reply.RequestID;
      u.technician = reply.TechnicianName;
      u.pending = true;
      ctx.emit(u);
    } else if (reply.State == "approved") {
      // Checked before the engine starts, and again on later approvals, so a reply for another
      // target ends the session.
      if (reply.Target != run.Target) {
        ctx.emit(report(std::string(text::kIdentityMismatch), true));
        return;
      }
      if (!started) {
        if (Status st = ctx.engine.start(runFolder, reply, run.HostToken); !st) {
          ctx.emit(report(std::string(text::kEngineStartFailed), true));
          return;
        }
        started = true;
      }
      // Also runs right after a start. An engine that has exited ends the session; it is not
      // launched again.
      if (!ctx.engine.running()) {
        ctx.emit(report(std::string(text::kEngineStopped), true));
        return;
      }
      Update u;
      u.connected = reply.Connected;
      u.status =
          reply.Connected ? reply.TechnicianName + std::string(text::kConnectedSuffix) : std::string(text::kApproved);
      ctx.emit(u);
    } else if (reply.State == "ready") {
      Update u = report(std::string(text::kWaiting));
      u.code = run.Code;
      ctx.emit(u);
    } else {
      // Reached by an empty or unknown state as well as by a closed session.
      ctx.emit(report(std::string(text::kSupportEnded), true));
      return;
    }
  }
}

}  // namespace

void worker(WorkerContext& ctx) {
  std::filesystem::path runFolder;
  Status made;
  try {
    made = ctx.folders.privateDirectory(runFolder);
  } catch (...) {
    made = Status::failure(std::string(text::kNoTempFiles));
  }
  if (!made) {
    guarded([&] { ctx.emit(report(std::string(text::kNoTempFiles), true)); });
    guarded([&] { ctx.client.close(); });
    ctx.done.set();
    return;
  }
  guarded([&] { ctx.fs.holdFolder(runFolder); });
  // Declared outside the try block, so its destructor runs after the failure below has been
  // emitted.
  WayOut wayOut(ctx, runFolder);
  bool sessionStarted = false;
  try {
    session(ctx, runFolder, sessionStarted);
  } catch (...) {
    const std::string_view shown = sessionStarted ? text::kSupportEnded : text::kBadPackage;
    guarded([&] { ctx.emit(report(std::string(shown), true)); });
  }
}

}  // namespace zr::launcher
