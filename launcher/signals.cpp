/*
 * Implements a cancel signal that runs callbacks and a completion flag that threads can wait on,
 * each guarded by its own mutex.
 */
#include "signals.h"

#include <vector>

namespace zr::launcher {

CancelSignal::Subscription::~Subscription() {
  // A moved-from or default subscription has no owner and nothing to remove.
  if (!owner_) return;
  std::lock_guard g(owner_->mu_);
  owner_->subscribers_.erase(id_);
}

void CancelSignal::cancel() {
  // Subscribers run under the lock, so an unsubscribe returns only after its callback ended.
  std::lock_guard g(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& [id, fn] : subscribers_) fn();
  subscribers_.clear();
}

bool CancelSignal::cancelled() const {
  std::lock_guard g(mu_);
  return cancelled_;
}

// `fn` may run here with the lock held, so it must not call back into this signal: the mutex is
// not recursive.
CancelSignal::Subscription CancelSignal::onCancel(std::function<void()> fn) {
  std::unique_lock g(mu_);
  if (cancelled_) {
    fn();
    return {};
  }
  std::uint64_t id = next_++;
  subscribers_.emplace(id, std::move(fn));
  return Subscription(this, id);
}

void DoneSignal::set() {
  {
    std::lock_guard g(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::isSet() const {
  std::lock_guard g(mu_);
  return set_;
}

bool DoneSignal::waitUntil(Clock& clock, Clock::TimePoint deadline) {
  std::unique_lock lock(mu_);
  while (!set_ && clock.now() < deadline) clock.waitUntil(lock, cv_, deadline);
  return set_;
}

}  // namespace zr::launcher
