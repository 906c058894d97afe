#pragma once
// Small async helpers shared by every flow of a window.

#include "core/clock.h"
#include "core/redact.h"
#include "core_future.h"

#include <QDebug>
#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcAsync)

// A value that several callers can await; the first completion wins.
template <class T>
class SharedCompleter {
public:
  SharedCompleter() : s_(std::make_shared<FutureState<T>>()) {}
  template <class U = T>
  void complete(U&& v) requires(!std::is_void_v<T>) { s_->succeed(std::forward<U>(v)); }
  void complete() requires std::is_void_v<T> { s_->succeed(std::monostate{}); }
  void completeError(std::exception_ptr e) { s_->fail(std::move(e)); }
  bool isCompleted() const { return s_->done(); }
  CoreFuture<T> future() const { return CoreFuture<T>(s_); }

private:
  std::shared_ptr<FutureState<T>> s_;
};

struct SleepAwaiter {
  Clock& clock;
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { clock.post(delay, [h] { h.resume(); }); }
  void await_resume() const noexcept {}
};

// Resumes on the window's loop after `delay` on the window's clock.
inline SleepAwaiter sleepFor(Clock& clock, std::chrono::milliseconds delay) { return {clock, delay}; }

// Runs a task that nobody awaits; a failure becomes a debug line and goes no further.
template <class T>
void detach(QCoro::Task<T>&& task, std::string what = {}) {
  [](QCoro::Task<T> t, std::string label) -> QCoro::Task<> {
    try {
      co_await t;
    } catch (const std::exception& e) {
      qCDebug(lcAsync).noquote() << QString::fromStdString(label) << QString::fromStdString(exceptionText(e));
    } catch (...) {
      qCDebug(lcAsync).noquote() << QString::fromStdString(label) << "failed";
    }
  }(std::move(task), std::move(what));
}

// A core call started and not awaited: its failure is only logged.
template <class T>
void detach(CoreFuture<T> future, std::string what = {}) {
  detach([](CoreFuture<T> f) -> QCoro::Task<> { co_await f; }(std::move(future)), std::move(what));
}

// The task's result, or none when `limit` passes first (void tasks answer whether they finished).
template <class T>
auto withTimeout(Clock& clock, QCoro::Task<T> task, std::chrono::milliseconds limit)
    -> QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> {
  using R = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
  SharedCompleter<R> done;
  TimerHandle timer = clock.singleShot(limit, [done]() mutable {
    if constexpr (std::is_void_v<T>)
      done.complete(false);
    else
      done.complete(R(std::nullopt));
  });
  [](QCoro::Task<T> t, SharedCompleter<R> d) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await t;
        d.complete(true);
      } else {
        d.complete(R(co_await t));
      }
    } catch (...) {
      d.completeError(std::current_exception());
    }
  }(std::move(task), done);
  co_return co_await done.future();
}

}  // namespace zr
