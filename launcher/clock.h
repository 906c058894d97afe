#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zr::launcher {

// Monotonic time and timed waits of the launcher's threads. Tests drive a ManualClock.
class Clock {
public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks on `cv` (its mutex held through `lock`) until notified or until the clock reaches
  // `deadline`. May return early; callers re-check their condition.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;
};

class SteadyClock final : public Clock {
public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

// Time moves only when advance() is called; waiters are woken then.
class ManualClock final : public Clock {
public:
  TimePoint now() const override;
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override;
  void advance(Duration by);
  // Number of threads currently blocked in waitUntil.
  int waiters() const;
  // How many waits have blocked so far; lets a test advance only once a new wait began.
  std::uint64_t blockedWaits() const;

private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  mutable std::mutex mu_;
  TimePoint now_{};
  std::uint64_t blocked_ = 0;
  std::vector<Waiter> waiters_;
};

}  // namespace zr::launcher
