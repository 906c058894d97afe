#pragma once
// Work that a model does on its one thread beside the window's, awaited by a flow of the window,
// and the cache save built on it.

#include "bridge/core_future.h"
#include "bridge/flow_guard.h"
#include "foundation/core/scope.h"

#include <QObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// A model's cache saved beside the window's thread. What is saved is copied on the window's
// thread, a slice per turn of its loop; its text is written on the model's worker; the core
// is handed the text from the window's thread. One save runs at a time: saves asked while it
// runs fold into one that follows it, so the core keeps the last state last. The owner's
// destructor stops and joins its worker first; this object's flows then end with it.
class AsideSave {
public:
  // Lists of this many entries or more are saved aside; shorter ones are written at once.
  static constexpr size_t kFrom = 5'000;
  // Entries copied between two turns of the window's loop.
  static constexpr size_t kSlice = 5'000;
  // Writes the text of what was copied, on the worker; once `stop` is set it may give up early.
  using Writer = std::function<std::string(const std::atomic<bool>& stop)>;

  // The model whose cache is saved.
  class Owner {
  public:
    // The one thread beside the window's that writes the text.
    virtual QThreadPool& worker() = 0;
    // Copies what is saved, on the window's thread, and returns the writer of its text.
    virtual QCoro::Task<Writer> copyForCache(AsideSave& aside) = 0;
    // Hands the text to the core.
    virtual CoreFuture<void> storeCache(const std::string& text) = 0;

  protected:
    ~Owner() = default;
  };

  // `what` names the save in the log; `stop` is the owner's, set before it joins its worker.
  AsideSave(Scope& outer, std::string what, Owner& owner, const std::atomic<bool>& stop);
  AsideSave(const AsideSave&) = delete;
  AsideSave& operator=(const AsideSave&) = delete;
  ~AsideSave();

  bool running() const { return running_; }
  // Starts a save, or asks for one more after the one that runs.
  void ask();
  // What runs or was asked for is not handed to the core: the cache was cleared meanwhile.
  void drop();

  struct NextTurnSource {
    Scope* scope;
    bool ready() const { return false; }
    void subscribe(std::function<void()> f) const { scope->later(std::move(f)); }
    void result() const {}
  };
  // For the copy, after each entry: whether the window's loop is due a turn, which `nextTurn` awaits.
  bool turnDue() { return ++copied_ % kSlice == 0; }
  GuardedAwaiter<NextTurnSource> nextTurn() { return {scope_->guard(), NextTurnSource{&scope_.get()}}; }

private:
  QCoro::Task<> run();

  std::string what_;
  Owner& owner_;
  const std::atomic<bool>* stop_;
  bool running_ = false;
  bool again_ = false;
  uint64_t round_ = 0;
  size_t copied_ = 0;
  // The written text comes back to this object's thread, the window's.
  std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
  // Last: the save's flows end first when this object goes.
  OwnedScope scope_;
};

}  // namespace zr
