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
  // The window whose flows await this future; none outside any window.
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

  // Awaiting resumes through the window's guard: a window that closes first throws WindowClosed.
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
