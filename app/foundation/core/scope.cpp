/*
 * Runs detached flows, timers and held subscriptions under a lifetime that can be closed, and
 * carries the close through nested scopes. The flow guard drives it: close() only asks the guard,
 * which calls back finishClose() to stop the clock, emit closing and release what is held. A
 * nested scope makes its guard from the outer one's and takes its time from a ScopeClock over the
 * outer clock. Outer and inner scopes point at each other with raw pointers, which the destructor
 * unties on both sides.
 */
#include "foundation/core/scope.h"

#include "foundation/core/redact.h"

#include <QLoggingCategory>

#include <algorithm>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcScope, "zr.scope")

QCoro::Task<> runFlow(QCoro::Task<> task, std::string what, FlowGuardPtr guard) {
  // Lives in the coroutine frame, so the flow stays counted until it has ended or unwound.
  FlowGuard::FlowCount counted(std::move(guard));
  try {
    co_await task;
  } catch (const ScopeClosed&) {
  } catch (const std::exception& e) {
    qCDebug(lcScope).noquote() << QString::fromStdString(what) << QString::fromStdString(exceptionText(e));
  } catch (...) {
    qCDebug(lcScope).noquote() << QString::fromStdString(what) << "failed";
  }
}
}  // namespace

TimerHandle ScopeClock::start(Millis delay, std::function<void()> callback, bool periodic) {
  const uint64_t id = nextId_++;
  // The handle returned here carries an id that is not in timers_, so isActive() says false and
  // the callback is dropped.
  if (stopped_ || !outer_) return TimerHandle(this, id);
  // A single shot forgets itself before it runs, so that its callback may start another.
  auto fire = [this, id, periodic, cb = std::move(callback)] {
    if (!periodic) timers_.erase(id);
    cb();
  };
  timers_.emplace(id, outer_->start(delay, std::move(fire), periodic));
  return TimerHandle(this, id);
}

bool ScopeClock::isActive(uint64_t id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.isActive();
}

void ScopeClock::post(Millis delay, std::function<void()> callback) {
  // Kept like any other timer, so that the scope closing stops it too.
  start(delay, std::move(callback), false).release();
}

void ScopeClock::stopAll() {
  stopped_ = true;
  // The map is emptied before the handles go, since destroying them or their callbacks may call
  // back into this clock.
  auto timers = std::move(timers_);
  timers_.clear();
}

void ScopeClock::detach() {
  if (!outer_) return;
  // Timers go first, while the outer clock they run on is still there; the last time is then read
  // from it.
  stopAll();
  frozenMs_ = outer_->nowMs();
  outer_ = nullptr;
}

Scope::Scope(std::unique_ptr<Clock> clock, std::string name, QObject* parent)
    : QObject(parent), name_(std::move(name)), guard_(FlowGuard::create()) {
  ownClock_ = clock ? std::move(clock) : std::make_unique<RealClock>(this);
  clock_ = ownClock_.get();
  guard_->setCloseHandler([this] { finishClose(); });
}

Scope::Scope(Scope& outer, std::string name, QObject* parent)
    : QObject(parent), name_(std::move(name)), guard_(FlowGuard::create(outer.guard_)), outer_(&outer) {
  outer.inner_.push_back(this);
  scopeClock_ = std::make_unique<ScopeClock>(outer.clock());
  clock_ = scopeClock_.get();
  // Inside a closed scope the guard is closed from the start, so the closing work runs here.
  // clock_ must be set by now, because finishClose() uses it.
  if (guard_->isClosed())
    finishClose();
  else
    guard_->setCloseHandler([this] { finishClose(); });
}

Scope::~Scope() {
  close();
  // The guard is shared and may outlive this object, while the handler captures `this`.
  guard_->setCloseHandler(nullptr);
  release();
  for (Scope* s : inner_) {
    s->outer_ = nullptr;
    // An inner scope that lives on must stop using this scope's clock before the members are
    // destroyed.
    if (s->scopeClock_) s->scopeClock_->detach();
  }
  if (outer_) outer_->inner_.erase(std::remove(outer_->inner_.begin(), outer_->inner_.end(), this), outer_->inner_.end());
}

Scope& Scope::root() {
  Scope* s = this;
  while (s->outer_) s = s->outer_;
  return *s;
}

void Scope::spawn(QCoro::Task<> task, std::string what) {
  // A task runs from its first line; this one outlives its handle and frees itself when done.
  runFlow(std::move(task), std::move(what), guard_);
}

void Scope::later(std::function<void()> f) {
  if (isClosed()) return;
  // Posted to this object: a scope destroyed first drops it with itself.
  QMetaObject::invokeMethod(
      this,
      [this, f = std::move(f)] {
        // Checked again, as the scope may have closed since the call was posted.
        if (!isClosed()) f();
      },
      Qt::QueuedConnection);
}

void Scope::own(Subscription subscription) {
  if (isClosed()) return;  // released here, as the close would have done
  subscriptions_.push_back(std::move(subscription));
}

void Scope::own(StreamSubscription stream) {
  if (isClosed()) return;
  streams_.push_back(std::move(stream));
}

void Scope::own(QMetaObject::Connection connection) {
  if (isClosed()) {
    QObject::disconnect(connection);
    return;
  }
  connections_.push_back(std::move(connection));
}

void Scope::close() { guard_->close(); }

void Scope::finishClose() {
  clock_->stopAll();
  // Emitted before release(), so that a listener the scope itself owns still hears it.
  emit closing();
  release();
  if (guard_->liveFlows() != 0)
    qCWarning(lcScope).noquote() << QString::fromStdString(name_) << "closed with" << guard_->liveFlows()
                                 << "flows waiting on something outside it";
}

void Scope::release() {
  auto subscriptions = std::move(subscriptions_);
  auto streams = std::move(streams_);
  auto connections = std::move(connections_);
  subscriptions_.clear();
  streams_.clear();
  connections_.clear();
  // Destroying a Connection does not disconnect it, so each one is cut by hand.
  for (auto& c : connections) QObject::disconnect(c);
}

OwnedScope::OwnedScope(Scope& outer, std::string name)
    : name_(std::move(name)), scope_(std::make_unique<Scope>(outer, name_)) {}

OwnedScope::~OwnedScope() { scope_->close(); }

Scope& OwnedScope::renew() {
  Scope* outer = scope_->outer();
  scope_->close();
  // The fresh scope is built before the assignment destroys the old one; references to the old one
  // dangle from then on.
  if (outer && !outer->isClosed()) scope_ = std::make_unique<Scope>(*outer, name_);
  return *scope_;
}

}  // namespace zr
