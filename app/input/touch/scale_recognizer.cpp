/*
 * Combines all fingers on the view into one pan and zoom gesture, described by their focal point
 * and their mean distance from it. Each event updates the positions, then these figures, and then
 * the state, which goes from possible to started once a threshold is passed and the arena agrees.
 * When a finger joins or leaves, a running gesture ends and the next move or down starts another
 * from new baselines.
 */
#include "input/touch/scale_recognizer.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace zr {

namespace {
constexpr double kScaleSlop = kTouchSlop;
constexpr double kPanSlop = 2 * kTouchSlop;
constexpr double kPrecisePointerScaleSlop = 1;
constexpr double kPrecisePointerPanSlop = 2;
constexpr int kVelocityWindowMs = 100;

bool precise(PointerDeviceKind k) { return k == PointerDeviceKind::mouse || k == PointerDeviceKind::trackpad; }
}  // namespace

void ScaleGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  OneSequenceGestureRecognizer::addAllowedPointer(down);
  // The first pointer's kind sets the slops for the whole gesture. Its position is stored only
  // when the down arrives in handleEvent.
  if (state_ == State::ready) {
    state_ = State::possible;
    kind_ = down.kind;
    initialSpan_ = currentSpan_ = 0;
    locations_.clear();
    order_.clear();
    focal_.reset();
    samples_.clear();
  }
}

void ScaleGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  bool changed = false, shouldStart = false;
  switch (event.type) {
    case PointerEventType::move:
      if (locations_.count(event.pointer)) locations_[event.pointer] = {event.position, event.localPosition};
      shouldStart = true;
      break;
    case PointerEventType::down:
      locations_[event.pointer] = {event.position, event.localPosition};
      order_.push_back(event.pointer);
      changed = true;
      shouldStart = true;
      break;
    case PointerEventType::up:
    case PointerEventType::cancel:
      locations_.erase(event.pointer);
      order_.erase(std::remove(order_.begin(), order_.end(), event.pointer), order_.end());
      changed = true;
      break;
  }
  update(false);
  // If a changed set of fingers has just ended a running gesture, reconfigure returns false and
  // this event reports nothing more.
  if (!changed || reconfigure()) advance(shouldStart);
  stopTrackingIfPointerNoLongerDown(event);
}

void ScaleGestureRecognizer::update(bool silent) {
  const auto previous = focal_;
  QPointF sum, localSum;
  for (int p : order_) {
    sum += locations_[p].global;
    localSum += locations_[p].local;
  }
  // Using 1 for an empty set avoids a division by zero.
  const double n = order_.empty() ? 1.0 : double(order_.size());
  focal_ = sum / n;
  localFocal_ = localSum / n;
  delta_ = (previous && !silent) ? *focal_ - *previous : QPointF();
  double deviation = 0;
  for (int p : order_) deviation += QLineF(*focal_, locations_[p].global).length();
  // The mean distance to the focal point: fingers at x = 0 and x = 100 have their focal point at
  // 50 and a span of 50.
  currentSpan_ = order_.empty() ? 0 : deviation / n;
  if (silent) return;
  // Samples older than 100 ms are dropped, but two are kept however old they are, as velocity
  // needs a pair.
  samples_.emplace_back(binding_.nowMs(), *focal_);
  while (samples_.size() > 2 && binding_.nowMs() - samples_.front().first > kVelocityWindowMs) samples_.pop_front();
}

bool ScaleGestureRecognizer::reconfigure() {
  initialFocal_ = focal_.value_or(QPointF());
  initialSpan_ = currentSpan_;
  if (state_ == State::started) {
    const ScaleEndDetails details{velocity(), pointerCount()};
    samples_.clear();
    // The arena stays won, so the next start has no threshold to pass.
    state_ = State::accepted;
    if (onEnd) onEnd(details);
    return false;
  }
  samples_.clear();
  return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted) {
  if (state_ == State::ready) state_ = State::possible;
  if (state_ == State::possible) {
    const double spanDelta = std::abs(currentSpan_ - initialSpan_);
    const double focalDelta = QLineF(focal_.value_or(QPointF()), initialFocal_).length();
    const double scaleSlop = precise(kind_) ? kPrecisePointerScaleSlop : kScaleSlop;
    const double panSlop = precise(kind_) ? kPrecisePointerPanSlop : kPanSlop;
    const double s = scale();
    // For touch, a focal move of 37 px passes and one of 36 does not. Taking the larger of s and
    // 1/s treats shrinking like growing: 0.95 gives about 1.053 and passes.
    if (spanDelta > scaleSlop || focalDelta > panSlop || std::max(s, 1.0 / s) > 1.05) {
      reportOnAccept_ = true;
      resolve(GestureDisposition::accepted);
    }
  } else if (state_ == State::accepted || state_ == State::started) {
    resolve(GestureDisposition::accepted);
  }
  if (state_ == State::accepted && shouldStartIfAccepted) {
    state_ = State::started;
    dispatchStart();
  }
  if (state_ == State::started) dispatchUpdate();
}

void ScaleGestureRecognizer::acceptGesture(int) {
  if (state_ != State::possible) return;
  state_ = State::started;
  dispatchStart();
  // A win without a claim from advance reports only the start. The flag is cleared as it is read,
  // so it serves one win.
  if (std::exchange(reportOnAccept_, false) && state_ == State::started) dispatchUpdate();
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  if (locations_.erase(pointer)) {
    order_.erase(std::remove(order_.begin(), order_.end(), pointer), order_.end());
    // Silent, so the jump of the focal point caused by losing a finger gives neither a delta nor a
    // velocity sample.
    update(true);
  }
  stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int) {
  // Still undecided when the last pointer goes, so the claim is given up before the state returns
  // to ready.
  if (state_ == State::possible) resolve(GestureDisposition::rejected);
  state_ = State::ready;
  reportOnAccept_ = false;
}

void ScaleGestureRecognizer::dispatchStart() {
  if (onStart) onStart({focal_.value_or(QPointF()), localFocal_, pointerCount()});
}

void ScaleGestureRecognizer::dispatchUpdate() {
  if (onUpdate) onUpdate({focal_.value_or(QPointF()), localFocal_, delta_, scale(), pointerCount()});
}

QPointF ScaleGestureRecognizer::velocity() const {
  if (samples_.size() < 2) return {};
  const auto& [t0, p0] = samples_.front();
  const auto& [t1, p1] = samples_.back();
  // Samples from the same millisecond would divide by zero. Otherwise 50 px in 100 ms gives 500 px
  // per second.
  if (t1 <= t0) return {};
  return (p1 - p0) * (1000.0 / double(t1 - t0));
}

}  // namespace zr
