/*
 * Holds a value and calls its listeners when it is set to something different or when notify() is
 * called. listen() hands out a Subscription whose end removes the listener, so the caller must
 * keep it for as long as it wants to hear. A subscription refers to the listener table only weakly
 * and may therefore outlive the observable.
 */
#pragma once
// An observable value. Listeners hear every notify(), also one without a change.

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace zr {

class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> release) : release_(std::move(release)) {}
  Subscription(Subscription&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    // Emptied before the call, so a release that leads back here finds nothing left to run.
    if (release_) std::exchange(release_, nullptr)();
  }

private:
  std::function<void()> release_;
};

template <class T>
class Observable {
public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return value_; }
  const T& operator()() const { return value_; }

  // Stores and notifies only on a change.
  void set(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    notify();
  }
  // Stores without telling anyone; notify() later.
  void assign(T v) { value_ = std::move(v); }
  void notify() {
    auto listeners = *listeners_;  // a listener may unsubscribe while called
    // Runs in order of subscription, as ids only grow. A listener removed meanwhile is skipped by
    // the look into the live table; one added meanwhile is not in this round's copy.
    for (auto& [id, f] : listeners)
      if (listeners_->count(id)) f(value_);
  }

  [[nodiscard]] Subscription listen(std::function<void(const T&)> f) {
    uint64_t id = nextId_++;
    (*listeners_)[id] = std::move(f);
    std::weak_ptr<Listeners> weak = listeners_;
    return Subscription([weak, id] {
      if (auto l = weak.lock()) l->erase(id);
    });
  }
  size_t listenerCount() const { return listeners_->size(); }

private:
  using Listeners = std::map<uint64_t, std::function<void(const T&)>>;
  T value_{};
  uint64_t nextId_ = 1;
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace zr
