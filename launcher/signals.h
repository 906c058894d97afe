#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "clock.h"

namespace zr::launcher {

// A one-way cancel signal. Subscribers run once, on the cancelling thread (or at once when
// subscribing to a signal that is already set).
class CancelSignal {
public:
  class Subscription {
  public:
    Subscription() = default;
    Subscription(CancelSignal* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    Subscription(Subscription&& o) noexcept : owner_(o.owner_), id_(o.id_) { o.owner_ = nullptr; }
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    ~Subscription();

  private:
    CancelSignal* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  void cancel();
  bool cancelled() const;
  [[nodiscard]] Subscription onCancel(std::function<void()> fn);

private:
  friend class Subscription;
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> subscribers_;
};

// Set once; waiters see it.
class DoneSignal {
public:
  void set();
  bool isSet() const;
  // True when set before `deadline` of `clock`.
  bool waitUntil(Clock& clock, Clock::TimePoint deadline);

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A fixed-capacity queue used without waiting: a push into a full queue fails.
template <typename T>
class BoundedQueue {
public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  bool tryPush(T value) {
    std::lock_guard g(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    return true;
  }

  std::optional<T> tryPop() {
    std::lock_guard g(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  std::size_t size() const {
    std::lock_guard g(mu_);
    return items_.size();
  }

private:
  mutable std::mutex mu_;
  std::size_t capacity_;
  std::deque<T> items_;
};

}  // namespace zr::launcher
