#pragma once
// Small async helpers shared by every flow of a scope (a window, a session). Each
// awaitable here resumes through its scope's guard, so a scope that closes ends its flows.

#include "foundation/core/window_scope.h"
#include "bridge/core_future.h"

#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcAsync)

// A value that several callers can await; the first completion wins.
template <class T>
class SharedCompleter {
public:
  // Awaited by flows of no scope (tests of lower layers).
  SharedCompleter() : s_(std::make_shared<FutureState<T>>()) {}
  explicit SharedCompleter(FlowGuardPtr guard) : SharedCompleter() { s_->guard = std::move(guard); }
  explicit SharedCompleter(Scope& scope) : SharedCompleter(scope.guard()) {}
  template <class U = T>
  void complete(U&& v) requires(!std::is_void_v<T>) {
    s_->succeed(std::forward<U>(v));
  }
  void complete() requires std::is_void_v<T> { s_->succeed(std::monostate{}); }
  void completeError(std::exception_ptr e) { s_->fail(std::move(e)); }
  bool isCompleted() const { return s_->done(); }
  CoreFuture<T> future() const { return CoreFuture<T>(s_); }

private:
  std::shared_ptr<FutureState<T>> s_;
};

namespace detail {
struct SleepSource {
  Clock* clock;
  std::chrono::milliseconds delay;
  bool ready() const { return false; }
  void subscribe(std::function<void()> f) const { clock->post(delay, std::move(f)); }
  void result() const {}
};
}  // namespace detail

// Resumes on the loop after `delay` on the scope's clock.
inline GuardedAwaiter<detail::SleepSource> sleepFor(Scope& scope, std::chrono::milliseconds delay) {
  return {scope.guard(), detail::SleepSource{&scope.clock(), delay}};
}

// A core call started and not awaited: its failure is only logged.
template <class T>
void spawnCall(Scope& scope, CoreFuture<T> future, std::string what = {}) {
  scope.spawn([](CoreFuture<T> f) -> QCoro::Task<> { co_await f; }(std::move(future)), std::move(what));
}

namespace detail {
template <class T, class R>
QCoro::Task<> completeFrom(QCoro::Task<T> t, SharedCompleter<R> d) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await t;
      d.complete(true);
    } else {
      d.complete(R(co_await t));
    }
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    d.completeError(std::current_exception());
  }
}
}  // namespace detail

// The task's result, or none when `limit` passes first (void tasks answer whether they finished).
template <class T>
auto withTimeout(Scope& scope, QCoro::Task<T> task, std::chrono::milliseconds limit)
    -> QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> {
  using R = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
  SharedCompleter<R> done(scope);
  TimerHandle timer = scope.clock().singleShot(limit, [done]() mutable {
    if constexpr (std::is_void_v<T>)
      done.complete(false);
    else
      done.complete(R(std::nullopt));
  });
  // The loser runs on to its end as a flow of the scope.
  scope.spawn(detail::completeFrom<T, R>(std::move(task), done), "withTimeout");
  co_return co_await done.future();
}

// The first of two tasks to finish; the other runs on as a flow of the scope.
template <class T>
QCoro::Task<T> firstOf(Scope& scope, QCoro::Task<T> a, QCoro::Task<T> b) {
  using R = std::conditional_t<std::is_void_v<T>, bool, T>;
  SharedCompleter<R> done(scope);
  if constexpr (std::is_void_v<T>) {
    scope.spawn(detail::completeFrom<T, R>(std::move(a), done), "firstOf");
    scope.spawn(detail::completeFrom<T, R>(std::move(b), done), "firstOf");
    co_await done.future();
  } else {
    scope.spawn(detail::completeFrom<T, R>(std::move(a), done), "firstOf");
    scope.spawn(detail::completeFrom<T, R>(std::move(b), done), "firstOf");
    co_return co_await done.future();
  }
}

namespace detail {
template <class T>
QCoro::Task<> relayInto(QCoro::Task<T> task, SharedCompleter<T> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      done.complete();
    } else {
      done.complete(co_await task);
    }
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    done.completeError(std::current_exception());
  }
}
}  // namespace detail

// A task of the window (one whose awaits resume through the window's guard), awaited by
// a flow of `scope`, a scope inside the window: the flow resumes through `scope`'s guard,
// and when `scope` closes first the task runs on to its end as a flow of the window.
template <class T>
CoreFuture<T> guardedBy(Scope& scope, QCoro::Task<T> task) {
  SharedCompleter<T> done(scope);
  scope.root().spawn(detail::relayInto<T>(std::move(task), done), "relayed to " + scope.name());
  return done.future();
}

// The same for a future of the window: its awaiters in `scope` resume through `scope`'s guard.
// Whoever holds the relay holds the call; the call's answer reaches the relay only while someone
// does, so a call the core never answers leaves no cycle behind.
template <class T>
CoreFuture<T> guardedBy(Scope& scope, CoreFuture<T> future) {
  auto relay = std::make_shared<FutureState<T>>();
  relay->guard = scope.guard();
  relay->callbacks.push_back([call = future] {});  // let go once the relay settles
  std::weak_ptr<FutureState<T>> weak = relay;
  future.onSettled([weak](const CoreFuture<T>& settled) {
    auto r = weak.lock();
    if (!r) return;
    if (settled.hasError())
      r->fail(settled.error());
    else if constexpr (std::is_void_v<T>)
      r->succeed(std::monostate{});
    else
      r->succeed(settled.get());
  });
  return CoreFuture<T>(relay);
}

// One holder per key at a time: later requests of the same key wait their turn.
class KeyedSerialQueue {
public:
  explicit KeyedSerialQueue(Scope& scope) : scope_(scope) {}
  KeyedSerialQueue(const KeyedSerialQueue&) = delete;
  KeyedSerialQueue& operator=(const KeyedSerialQueue&) = delete;

  // The turn is held until the answered handle goes.
  QCoro::Task<std::shared_ptr<void>> acquire(std::string key);
  bool isBusy(const std::string& key) const { return queues_.count(key) != 0; }

private:
  using Waiters = std::deque<SharedCompleter<void>>;
  void release(const std::string& key);

  Scope& scope_;
  std::map<std::string, Waiters> queues_;
};

}  // namespace zr
