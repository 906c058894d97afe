#pragma once
// A window's clock: every timer and time read of a window goes through it, so
// that tests can advance time by hand.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zr {

class Clock;

// Stops its timer when destroyed or cancelled. A handle may outlive its clock (a member of a page
// whose own scope, and so its clock, goes first): it then has nothing left to stop.
class TimerHandle {
public:
  TimerHandle() = default;
  TimerHandle(Clock* clock, uint64_t id);
  TimerHandle(TimerHandle&& o) noexcept : clock_(std::move(o.clock_)), id_(o.id_) { o.clock_.reset(); }
  TimerHandle& operator=(TimerHandle&& o) noexcept;
  ~TimerHandle() { cancel(); }
  void cancel();
  bool isActive() const;
  // Lets the timer run on without this handle.
  void release() { clock_.reset(); }

private:
  std::weak_ptr<Clock* const> clock_;
  uint64_t id_ = 0;
};

class Clock {
public:
  using Millis = std::chrono::milliseconds;
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  // Milliseconds since the epoch.
  virtual int64_t nowMs() const = 0;
  // Milliseconds on a clock that never goes back (for elapsed time); a manual clock's time.
  virtual int64_t steadyMs() const { return nowMs(); }
  // The callback runs on the window's loop; a periodic timer runs until cancelled.
  virtual TimerHandle start(Millis delay, std::function<void()> callback, bool periodic = false) = 0;
  TimerHandle singleShot(Millis delay, std::function<void()> cb) { return start(delay, std::move(cb), false); }
  TimerHandle periodic(Millis interval, std::function<void()> cb) { return start(interval, std::move(cb), true); }

  virtual void cancel(uint64_t id) = 0;
  virtual bool isActive(uint64_t id) const = 0;
  // Fire-and-forget: the timer lives until it fires or the clock goes.
  virtual void post(Millis delay, std::function<void()> callback) = 0;
  // Cancels every timer and starts none from now on: the window has closed.
  virtual void stopAll() = 0;

private:
  friend class TimerHandle;
  // What the clock's handles hold: it goes with the clock.
  std::shared_ptr<Clock* const> life_ = std::make_shared<Clock* const>(this);
};

class RealClock : public Clock {
public:
  explicit RealClock(QObject* context) : context_(context) {}
  ~RealClock() override;
  int64_t nowMs() const override;
  int64_t steadyMs() const override;
  TimerHandle start(Millis delay, std::function<void()> callback, bool periodic) override;
  void cancel(uint64_t id) override;
  bool isActive(uint64_t id) const override;
  void post(Millis delay, std::function<void()> callback) override;
  void stopAll() override;

private:
  QObject* context_;
  bool stopped_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, QTimer*> timers_;
};

// Time moves only when a test advances it.
class ManualClock : public Clock {
public:
  explicit ManualClock(int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
  int64_t nowMs() const override { return now_; }
  TimerHandle start(Millis delay, std::function<void()> callback, bool periodic) override;
  void cancel(uint64_t id) override { timers_.erase(id); }
  bool isActive(uint64_t id) const override { return timers_.count(id) != 0; }
  void post(Millis delay, std::function<void()> callback) override;
  void stopAll() override {
    stopped_ = true;
    timers_.clear();
  }
  // Fires every timer that falls due, in time order, timers started meanwhile included.
  void advance(Millis by);
  size_t pendingTimers() const { return timers_.size(); }
  // When the earliest pending timer falls due; none when no timer is pending.
  std::optional<int64_t> nextDueMs() const;
  // Whether a pending timer falls due exactly at `atMs`.
  bool hasTimerDueAt(int64_t atMs) const;

private:
  struct Timer {
    int64_t due;
    int64_t interval;
    bool periodic;
    std::shared_ptr<std::function<void()>> callback;
  };
  int64_t now_;
  bool stopped_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Timer> timers_;
};

}  // namespace zr
