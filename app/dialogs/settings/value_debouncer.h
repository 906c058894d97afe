#pragma once
// Passes a value on once it has rested for a while, on the window's clock. An
// equal value is ignored; another restarts the wait. The debouncer belongs to
// its view: a value still waiting when the view goes is passed on then, at
// once, and nothing fires after it has gone.

#include "foundation/core/clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace zr {

template <class T>
class ValueDebouncer {
public:
  ValueDebouncer(Clock& clock, std::chrono::milliseconds delay, T initial, std::function<void(const T&)> onValue)
      : clock_(clock), delay_(delay), last_(std::move(initial)), onValue_(std::move(onValue)) {}
  ValueDebouncer(const ValueDebouncer&) = delete;
  ValueDebouncer& operator=(const ValueDebouncer&) = delete;
  ~ValueDebouncer() { flush(); }

  void setValue(const T& value) {
    if (value == last_) return;
    last_ = value;
    waiting_ = true;
    timer_ = clock_.singleShot(delay_, [this] { fire(); });
  }
  const T& value() const { return last_; }
  bool isWaiting() const { return waiting_; }
  // Passes a waiting value on now.
  void flush() {
    timer_.cancel();
    if (waiting_) fire();
  }

private:
  void fire() {
    waiting_ = false;
    if (onValue_) onValue_(last_);
  }
  Clock& clock_;
  std::chrono::milliseconds delay_;
  T last_;
  std::function<void(const T&)> onValue_;
  bool waiting_ = false;
  TimerHandle timer_;
};

}  // namespace zr
