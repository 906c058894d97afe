/*
 * Runs one-shot and periodic callbacks, either on Qt timers or on a counter advanced by hand. Both
 * clocks file timers under rising ids, and a handle pairs such an id with a weak link to its
 * clock, so it does nothing once that link has expired. After a stop, start answers a handle to no
 * timer and post drops its callback.
 */
#include "foundation/core/clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace zr {

TimerHandle::TimerHandle(Clock* clock, uint64_t id) : id_(id) {
  if (clock) clock_ = clock->life_;
}

// The timer held so far is cancelled first. The source is then cleared, so it can no longer cancel
// the timer it gave away.
TimerHandle& TimerHandle::operator=(TimerHandle&& o) noexcept {
  if (this != &o) {
    cancel();
    clock_ = std::move(o.clock_);
    id_ = o.id_;
    o.clock_.reset();
  }
  return *this;
}

void TimerHandle::cancel() {
  if (auto clock = clock_.lock()) (*clock)->cancel(id_);
  clock_.reset();
}

bool TimerHandle::isActive() const {
  auto clock = clock_.lock();
  return clock && (*clock)->isActive(id_);
}

// The timers' parent is the context object, not the clock, and their callbacks use the clock, so
// they must go with it.
RealClock::~RealClock() {
  for (auto& [id, t] : timers_) delete t;
}

int64_t RealClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

int64_t RealClock::steadyMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TimerHandle RealClock::start(Millis delay, std::function<void()> callback, bool periodic) {
  uint64_t id = nextId_++;
  if (stopped_) return TimerHandle(this, id);
  auto* timer = new QTimer(context_);
  timer->setSingleShot(!periodic);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, periodic, cb = std::move(callback)] {
    if (!periodic) {
      // A one-shot timer leaves the map before its callback runs, so the callback already sees it
      // as inactive. It is deleted later because its own signal is still being delivered.
      auto it = timers_.find(id);
      if (it != timers_.end()) {
        it->second->deleteLater();
        timers_.erase(it);
      }
    }
    cb();
  });
  timers_[id] = timer;
  timer->start(delay);
  return TimerHandle(this, id);
}

void RealClock::cancel(uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

bool RealClock::isActive(uint64_t id) const { return timers_.count(id) != 0; }

void RealClock::post(Millis delay, std::function<void()> callback) {
  if (stopped_) return;
  // Kept like any other timer, so that stopping the clock stops it too.
  start(delay, std::move(callback), false).release();
}

void RealClock::stopAll() {
  stopped_ = true;
  for (auto& [id, t] : timers_) {
    t->stop();
    t->deleteLater();
  }
  timers_.clear();
}

TimerHandle ManualClock::start(Millis delay, std::function<void()> callback, bool periodic) {
  uint64_t id = nextId_++;
  if (stopped_) return TimerHandle(this, id);
  timers_[id] = Timer{now_ + delay.count(), delay.count(), periodic,
                      std::make_shared<std::function<void()>>(std::move(callback))};
  return TimerHandle(this, id);
}

void ManualClock::post(Millis delay, std::function<void()> callback) {
  if (stopped_) return;
  uint64_t id = nextId_++;
  timers_[id] =
      Timer{now_ + delay.count(), delay.count(), false, std::make_shared<std::function<void()>>(std::move(callback))};
}

std::optional<int64_t> ManualClock::nextDueMs() const {
  std::optional<int64_t> due;
  for (const auto& [id, t] : timers_)
    if (!due || t.due < *due) due = t.due;
  return due;
}

bool ManualClock::hasTimerDueAt(int64_t atMs) const {
  return std::any_of(timers_.begin(), timers_.end(), [atMs](const auto& entry) { return entry.second.due == atMs; });
}

// Fires due timers earliest first and sets the time to each due moment as it goes. From 0,
// advancing by 10 with a periodic timer of 4 fires it at 4 and 8, then leaves the time at 10 and
// the timer due at 12.
void ManualClock::advance(Millis by) {
  const int64_t target = now_ + by.count();
  for (;;) {
    // The search starts afresh each round, since a callback may add or cancel timers; one it adds
    // within the target still fires in this call.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    if (next == timers_.end()) break;
    // An overdue timer must not turn the time back.
    now_ = std::max(now_, next->second.due);
    // This copy keeps the function alive after its entry is erased, here or by the callback
    // itself.
    auto callback = next->second.callback;
    // The step is at least 1 ms; with an interval of 0 the timer would stay due and the loop would
    // not end.
    if (next->second.periodic)
      next->second.due += std::max<int64_t>(1, next->second.interval);
    else
      timers_.erase(next);
    (*callback)();
  }
  now_ = target;
}

}  // namespace zr
