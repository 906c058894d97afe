#pragma once
// A lifetime that flows, timers and subscriptions belong to: a window, a session
// inside it, and so on. Closing a scope closes the scopes inside it first, then
// resumes each of its suspended flows with ScopeClosed while its objects still
// exist, stops its timers, tells `closing`, and lets go of what it holds; no flow
// of a closed scope runs again. Its objects go with whoever owns them afterwards.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "bridge/core_stream.h"
#include "bridge/flow_guard.h"

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zr {

// The clock of a scope inside another: the outer scope's time; its own timers stop
// when its scope closes, and it starts none from then on.
class ScopeClock : public Clock {
public:
  explicit ScopeClock(Clock& outer) : outer_(&outer) {}
  ~ScopeClock() override { stopAll(); }
  int64_t nowMs() const override { return outer_ ? outer_->nowMs() : frozenMs_; }
  int64_t steadyMs() const override { return outer_ ? outer_->steadyMs() : frozenMs_; }
  TimerHandle start(Millis delay, std::function<void()> callback, bool periodic) override;
  void cancel(uint64_t id) override { timers_.erase(id); }
  bool isActive(uint64_t id) const override;
  void post(Millis delay, std::function<void()> callback) override;
  void stopAll() override;
  // The outer clock goes: time stands where it was.
  void detach();
  size_t pendingTimers() const { return timers_.size(); }

private:
  Clock* outer_;
  int64_t frozenMs_ = 0;
  bool stopped_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, TimerHandle> timers_;
};

class Scope : public QObject {
  Q_OBJECT
public:
  // A scope of its own (a window's): `clock`, or the real clock of this loop when none.
  explicit Scope(std::unique_ptr<Clock> clock, std::string name = {}, QObject* parent = nullptr);
  // A scope inside `outer`: it closes when `outer` does, before it.
  explicit Scope(Scope& outer, std::string name = {}, QObject* parent = nullptr);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // Closes the scope first when that has not happened yet.
  ~Scope() override;

  const std::string& name() const { return name_; }
  // Every timer and clock read of the scope.
  Clock& clock() { return *clock_; }
  // Every awaitable of this scope resumes through this guard.
  const FlowGuardPtr& guard() const { return guard_; }
  bool isClosed() const { return guard_->isClosed(); }
  // The scope this one is inside; none for a root, or once the outer scope went.
  Scope* outer() const { return outer_; }
  Scope& root();

  // Runs a flow that nobody awaits, owned by this scope: a failure becomes a debug
  // line, and the scope closing ends it quietly.
  void spawn(QCoro::Task<> task, std::string what = {});
  template <class T>
  void spawn(QCoro::Task<T> task, std::string what = {}) {
    spawn(discardResult(std::move(task)), std::move(what));
  }

  // Starts the flow that `make` makes, unless the scope has closed: for callbacks of
  // widgets that may outlive the scope (a flow runs from its first line when it is made).
  void spawnIfOpen(const std::function<QCoro::Task<>()>& make, std::string what = {}) {
    if (!isClosed()) spawn(make(), std::move(what));
  }

  // Runs `f` on the loop's next turn, unless the scope has closed by then.
  void later(std::function<void()> f);

  // Held until the scope closes; what comes after the close is let go at once.
  void own(Subscription subscription);
  void own(StreamSubscription stream);
  void own(QMetaObject::Connection connection);

  // Ends the scope (see above). Closing twice changes nothing.
  void close();

signals:
  // The scope has closed: its flows have unwound, its objects still exist.
  void closing();

private:
  template <class T>
  static QCoro::Task<> discardResult(QCoro::Task<T> task) {
    co_await task;
  }
  void finishClose();
  void release();

  std::string name_;
  FlowGuardPtr guard_;
  Scope* outer_ = nullptr;
  std::vector<Scope*> inner_;
  std::unique_ptr<Clock> ownClock_;
  std::unique_ptr<ScopeClock> scopeClock_;
  Clock* clock_ = nullptr;
  std::vector<Subscription> subscriptions_;
  std::vector<StreamSubscription> streams_;
  std::vector<QMetaObject::Connection> connections_;
};

// The scope of a page, card or dialog that starts flows: a scope inside the one its
// owner lives in, closed when its owner goes. Declare it as the owner's last member:
// members go in reverse order and all before the QWidget base deletes the children,
// so the owner's flows end while every member and child widget still exists. Close it
// by hand at the top of a destructor whose body tears down what the flows use.
class OwnedScope {
public:
  OwnedScope(Scope& outer, std::string name);
  OwnedScope(const OwnedScope&) = delete;
  OwnedScope& operator=(const OwnedScope&) = delete;
  ~OwnedScope();

  Scope& get() { return *scope_; }
  Scope* operator->() { return scope_.get(); }
  Scope& operator*() { return *scope_; }
  operator Scope&() { return *scope_; }

  // Content rebuilt in place: closes the current scope, so that its flows end before
  // the old widgets go, and opens a fresh one inside the same outer scope. When the
  // outer scope has closed or gone, the closed scope stays and starts nothing.
  Scope& renew();

private:
  std::string name_;
  std::unique_ptr<Scope> scope_;
};

}  // namespace zr
