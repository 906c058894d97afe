#include "clock.h"

#include <algorithm>

namespace zr::launcher {

Clock::TimePoint ManualClock::now() const {
  std::lock_guard g(mu_);
  return now_;
}

int ManualClock::waiters() const {
  std::lock_guard g(mu_);
  return static_cast<int>(waiters_.size());
}

std::uint64_t ManualClock::blockedWaits() const {
  std::lock_guard g(mu_);
  return blocked_;
}

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) {
  {
    // Register before reading the time, so an advance in between still wakes us.
    std::lock_guard g(mu_);
    waiters_.push_back({lock.mutex(), &cv});
    if (now_ >= deadline) {
      waiters_.pop_back();
      return;
    }
    ++blocked_;
  }
  cv.wait(lock);
  std::lock_guard g(mu_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.cv == &cv; });
  if (it != waiters_.end()) waiters_.erase(it);
}

void ManualClock::advance(Duration by) {
  std::vector<Waiter> wake;
  {
    std::lock_guard g(mu_);
    now_ += by;
    wake = waiters_;
  }
  for (const Waiter& w : wake) {
    // Taking the waiter's mutex orders this notify after its wait began.
    { std::lock_guard g(*w.mutex); }
    w.cv->notify_all();
  }
}

}  // namespace zr::launcher
