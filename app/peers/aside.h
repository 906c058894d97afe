#pragma once
// Work that a model does on its one thread beside the window's, awaited by a flow of the window.

#include "bridge/flow_guard.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zr {

namespace detail {
template <class T>
struct AsideState {
  bool done = false;
  T value{};
  std::function<void()> wake;
};
template <class T>
struct AsideSource {
  std::shared_ptr<AsideState<T>> state;
  bool ready() const { return state->done; }
  void subscribe(std::function<void()> f) const { state->wake = std::move(f); }
  T result() const { return std::move(state->value); }
};
}  // namespace detail

// Runs `work` on `pool`; its result comes back queued to `receiver`, on the receiver's thread,
// where the awaiter resumes. The owner joins the pool before the receiver goes, so a result
// handed back after that goes with the receiver.
template <class F, class T = std::invoke_result_t<F&>>
GuardedAwaiter<detail::AsideSource<T>> runAside(FlowGuardPtr guard, QThreadPool& pool, QObject* receiver, F work) {
  auto state = std::make_shared<detail::AsideState<T>>();
  pool.start([receiver, state, work = std::move(work)]() mutable {
    T value = work();
    QMetaObject::invokeMethod(
        receiver,
        [state, value = std::move(value)]() mutable {
          state->value = std::move(value);
          state->done = true;
          if (state->wake) std::exchange(state->wake, nullptr)();
        },
        Qt::QueuedConnection);
  });
  return {std::move(guard), detail::AsideSource<T>{std::move(state)}};
}

}  // namespace zr
