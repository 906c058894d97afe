#pragma once
// The awaitable answer of a core operation that returns a future.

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
  std::vector<std::coroutine_handle<>> waiters;
  std::vector<std::function<void()>> callbacks;
  std::unique_ptr<cvx::ReceivePort> port;

  bool done() const { return value.has_value() || error != nullptr; }

  void finish() {
    if (port) port->close();
    auto w = std::move(waiters);
    auto c = std::move(callbacks);
    for (auto& h : w) h.resume();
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

  bool await_ready() const noexcept { return s_->done(); }
  void await_suspend(std::coroutine_handle<> h) const { s_->waiters.push_back(h); }
  T await_resume() const {
    if (s_->error) std::rethrow_exception(s_->error);
    if constexpr (!std::is_void_v<T>) return *s_->value;
  }

private:
  std::shared_ptr<FutureState<T>> s_;
};

}  // namespace zr
