#pragma once
// The awaitable answer of a core operation that returns a future.

#include "bridge/flow_guard.h"

#include <corvidex/ports.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace zr {

template <class T>
struct FutureState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  std::optional<Stored> value;
  std::exception_ptr error;
  std::vector<std::function<void()>> callbacks;
  std::unique_ptr<cvx::ReceivePort> port;
  // The scope whose flows await this future; none outside any scope.
  FlowGuardPtr guard;

  bool done() const { return value.has_value() || error != nullptr; }

  void finish() {
    if (port) port->close();
    auto c = std::move(callbacks);
    for (auto& f : c) f();
  }
  void succeed(Stored v) {
    if (done()) return;
    value = std::move(v);
    finish();
  }
  void fail(std::exception_ptr e) {
    if (done()) return;
    error = std::move(e);
    finish();
  }
};

template <class T>
class CoreFuture {
public:
  explicit CoreFuture(std::shared_ptr<FutureState<T>> s) : s_(std::move(s)) {}

  bool isReady() const { return s_->done(); }
  bool hasError() const { return s_->error != nullptr; }
  std::exception_ptr error() const { return s_->error; }
  int64_t portId() const { return s_->port ? s_->port->nativeId() : 0; }

  // Throws the failure, or std::logic_error while pending.
  decltype(auto) get() const {
    if (s_->error) std::rethrow_exception(s_->error);
    if (!s_->value) throw std::logic_error("future is still pending");
    if constexpr (!std::is_void_v<T>) return static_cast<const T&>(*s_->value);
  }

  // Runs `f` once the future completes (at once when it already has).
  void onComplete(std::function<void()> f) const {
    if (s_->done())
      f();
    else
      s_->callbacks.push_back(std::move(f));
  }

  // The same, with the settled future handed in. Unlike a callback that holds its own
  // future, this does not keep the future alive: whoever awaits the answer holds it, and a
  // future nobody holds any more goes, even when the core never answers.
  void onSettled(std::function<void(const CoreFuture&)> f) const {
    if (s_->done()) {
      f(*this);
      return;
    }
    std::weak_ptr<FutureState<T>> w = s_;
    s_->callbacks.push_back([w, f = std::move(f)] {
      if (auto s = w.lock()) f(CoreFuture(std::move(s)));
    });
  }

  // Hands a fresh future to the flows of another scope (one inside the window that made it).
  CoreFuture resumingThrough(FlowGuardPtr guard) && {
    s_->guard = std::move(guard);
    return std::move(*this);
  }

  // Awaiting resumes through the scope's guard: a scope that closes first throws ScopeClosed.
  auto operator co_await() const { return GuardedAwaiter<Source>(s_->guard, Source{s_}); }

private:
  struct Source {
    std::shared_ptr<FutureState<T>> s;
    bool ready() const { return s->done(); }
    void subscribe(std::function<void()> f) const { s->callbacks.push_back(std::move(f)); }
    T result() const {
      if (s->error) std::rethrow_exception(s->error);
      if constexpr (!std::is_void_v<T>) return *s->value;
    }
  };
  std::shared_ptr<FutureState<T>> s_;
};

}  // namespace zr
