/*
 * Turns pointer events into pans, scales, three-finger drags, tap-then-hold drags and two-finger
 * taps. The first recognizer maps the pointer count in its base's scale reports to a state, and
 * one debounce timer delays some changes of that state. The other two keep a tracker per pointer,
 * enter it in the gesture arena and settle by timers whether to accept or reject it. Rejecting an
 * entry can lead back into the recognizer, so trackers are erased before the arena is told.
 */
#include "input/touch/touch_recognizers.h"

#include <exception>

namespace zr {

std::string toString(GestureState state) {
  switch (state) {
    case GestureState::none:
      return "GestureState.none";
    case GestureState::oneFingerPan:
      return "GestureState.oneFingerPan";
    case GestureState::twoFingerScale:
      return "GestureState.twoFingerScale";
    case GestureState::threeFingerVerticalDrag:
      return "GestureState.threeFingerVerticalDrag";
  }
  return "GestureState.none";
}

namespace {
DragUpdateDetails dragUpdate(const ScaleUpdateDetails& d) {
  return {d.focalPoint, d.localFocalPoint, d.focalPointDelta};
}
DragStartDetails dragStart(const ScaleUpdateDetails& d) { return {d.focalPoint, d.localFocalPoint, std::nullopt}; }
ScaleStartDetails scaleStart(const ScaleUpdateDetails& d) { return {d.focalPoint, d.localFocalPoint, d.pointerCount}; }

// A callback that throws must not take the recognizer's state with it.
template <class F, class... A>
void invokeGuarded(const char* name, const F& f, A&&... args) {
  if (!f) return;
  try {
    f(std::forward<A>(args)...);
  } catch (const std::exception& e) {
    qCDebug(lcTouch) << name << "failed:" << e.what();
  }
}
}  // namespace

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureBinding& binding) : ScaleGestureRecognizer(binding) {
  qCDebug(lcTouch) << "CustomTouchGestureRecognizer init";
  onUpdate = [this](const ScaleUpdateDetails& d) { updateReport(d); };
  onEnd = [this](const ScaleEndDetails& d) { endReport(d); };
}

// Cancelling the timer first means that a delayed change of state needs 200 ms without updates.
// When one of three fingers lifts, the first two-finger update arms the timer and the next one
// cancels and arms it again. Both are still reported as three-finger drags, because state_ has not
// changed yet.
void CustomTouchGestureRecognizer::updateReport(const ScaleUpdateDetails& d) {
  debounce_.cancel();
  if (d.pointerCount == 1 && state_ != GestureState::oneFingerPan) {
    startOneFingerPan(d);
  } else if (d.pointerCount == 2 && state_ != GestureState::twoFingerScale) {
    startTwoFingerScale(d);
  } else if (d.pointerCount == 3 && state_ != GestureState::threeFingerVerticalDrag) {
    state_ = GestureState::threeFingerVerticalDrag;
    qCDebug(lcTouch) << "start threeFingerScale";
  }
  switch (state_) {
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(dragUpdate(d));
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(dragUpdate(d));
      break;
    case GestureState::none:
      break;
  }
}

// From idle the pan starts at once. Coming down from two or three fingers it waits, so fingers
// lifted shortly after one another cause no stray pan.
void CustomTouchGestureRecognizer::startOneFingerPan(const ScaleUpdateDetails& d) {
  if (state_ == GestureState::none) {
    state_ = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(dragStart(d));
    qCDebug(lcTouch) << "start oneFingerPan";
    return;
  }
  // The details are captured by value, because the timer fires after this update has returned.
  debounce_ = binding_.startTimer(kDebounceMs, [this, d] {
    state_ = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(dragStart(d));
    qCDebug(lcTouch) << "debounce start oneFingerPan";
  });
}

// Going from one finger to two switches at once; the step down from three is delayed. The base has
// ended the pan by then, so listeners hear the pan's end before the scale's start.
void CustomTouchGestureRecognizer::startTwoFingerScale(const ScaleUpdateDetails& d) {
  if (state_ == GestureState::threeFingerVerticalDrag) {
    debounce_ = binding_.startTimer(kDebounceMs, [this, d] {
      state_ = GestureState::twoFingerScale;
      if (onTwoFingerScaleStart) onTwoFingerScaleStart(scaleStart(d));
      qCDebug(lcTouch) << "debounce start twoFingerScale";
    });
    return;
  }
  state_ = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart(scaleStart(d));
  qCDebug(lcTouch) << "start twoFingerScale";
}

void CustomTouchGestureRecognizer::endReport(const ScaleEndDetails& d) {
  qCDebug(lcTouch) << "ScaleGestureRecognizer onEnd";
  debounce_.cancel();
  switch (state_) {
    case GestureState::oneFingerPan:
      qCDebug(lcTouch) << "OneFingerState.pan onEnd";
      if (onOneFingerPanEnd) onOneFingerPanEnd({d.velocity});
      break;
    case GestureState::twoFingerScale:
      qCDebug(lcTouch) << "TwoFingerState.scale onEnd";
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      qCDebug(lcTouch) << "ThreeFingerState.vertical onEnd";
      break;
    case GestureState::none:
      break;
  }
  // The state outlives the end by 200 ms. A pan resumed within that time finds oneFingerPan still
  // set and continues with updates alone; a later one finds none and reports a new start.
  debounce_ = binding_.startTimer(kDebounceMs, [this] { state_ = GestureState::none; });
}

// The base goes first, so an end that it reports still meets the old state. A cancel can follow a
// pan's end, because the debounce keeps oneFingerPan set for a while.
void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  if (state_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  state_ = GestureState::none;
}

void CustomTouchGestureRecognizer::dispose() {
  debounce_.cancel();
  ScaleGestureRecognizer::dispose();
}

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  trackers_.clear();
  firstTap_.reset();
  secondTap_.reset();
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (!firstTap_) {
    if (down.buttons != pointer_buttons::primary) return false;
    if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
  }
  return true;
}

// A touch farther than 100 from the first tap is ignored, and that tap keeps waiting. A nearby one
// that comes too early or with another button replaces it: with downs at 0 and 30 ms, the second
// misses the 40 ms minimum and becomes the new first touch.
void HoldTapMoveGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (firstTap_) {
    if (!firstTap_->isWithinGlobalTolerance(down, kSecondTapSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) reset();
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const GesturePointerEvent& down) {
  // Left running, the first tap's timer would reset the recognizer in the middle of the second
  // touch's hold.
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
  auto tracker = std::make_shared<TapTracker>(binding_, down, binding_.arena().add(down.pointer, this), kMinTimeMs);
  // Stored before its events start, since handleEvent drops events of pointers it cannot find.
  trackers_[down.pointer] = tracker;
  lastPointerDown_ = down;
  tracker->startTrackingPointer(this, [this](const GesturePointerEvent& e) { handleEvent(e); });
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  const auto tracker = it->second;
  switch (event.type) {
    case PointerEventType::up:
      if (!firstTap_ && !secondTap_) {
        registerFirstTap(tracker);
      } else if (firstTap_ && !secondTap_) {
        // Two fingers were down together and the other lifted first. Rejecting this one also
        // resets the waiting first tap.
        reject(tracker);
      } else if (secondTap_ && secondTap_->pointer == event.pointer && onHoldDragEnd) {
        onHoldDragEnd({QPointF()});
        secondTap_.reset();
        started_ = false;
      }
      break;
    case PointerEventType::down:
      if (firstTap_ && !secondTap_) registerSecondTap(tracker);
      break;
    case PointerEventType::move:
      // Measured from where the finger went down, so a slight tremble sends nothing. A second
      // touch that passes the slop starts the drag without waiting out the hold.
      if (tracker->isWithinGlobalTolerance(event, kTouchSlop)) break;
      if (secondTap_ && secondTap_->pointer == event.pointer) {
        if (!started_) resolve();
        if (onHoldDragUpdate) onHoldDragUpdate({event.position, event.localPosition, event.delta});
      }
      break;
    case PointerEventType::cancel:
      reject(tracker);
      break;
  }
}

// The hold keeps the arena undecided after the finger has lifted, for up to 300 ms. The tracker
// leaves trackers_ and lives on in firstTap_, so rejectGesture looks in both places.
void HoldTapMoveGestureRecognizer::registerFirstTap(const std::shared_ptr<TapTracker>& tracker) {
  if (!firstTapUpTimer_.isActive()) firstTapUpTimer_ = binding_.startTimer(kTapTimeoutMs, [this] { reset(); });
  binding_.arena().hold(tracker->pointer);
  tracker->stopTrackingPointer(this);
  trackers_.erase(tracker->pointer);
  firstTap_ = tracker;
}

// The touch becomes a drag when this timer calls resolve after 300 ms. Its tracker stays in
// trackers_, because its moves and its lift must still be found there.
void HoldTapMoveGestureRecognizer::registerSecondTap(const std::shared_ptr<TapTracker>& tracker) {
  firstTapUpTimer_.cancel();
  firstTap_->stopTrackingPointer(this);
  firstTap_.reset();
  if (!secondTapDownTimer_.isActive()) secondTapDownTimer_ = binding_.startTimer(kTapTimeoutMs, [this] { resolve(); });
  binding_.arena().hold(tracker->pointer);
  secondTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::resolve() {
  secondTapDownTimer_.cancel();
  if (firstTap_) firstTap_->entry.resolve(GestureDisposition::accepted);
  if (secondTap_) secondTap_->entry.resolve(GestureDisposition::accepted);
  started_ = true;
  const auto kind = lastPointerDown_ ? std::optional(lastPointerDown_->kind) : std::nullopt;
  if (onHoldDragStart) onHoldDragStart({QPointF(), QPointF(), kind});
}

// Erasing comes before the arena call, so a call back into rejectGesture no longer finds the
// tracker in the map. The reset at the end gives up the whole gesture, not just this pointer.
void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  try {
    started_ = false;
    trackers_.erase(tracker->pointer);
    tracker->entry.resolve(GestureDisposition::rejected);
    tracker->stopTrackingPointer(this);
    reset();
  } catch (const std::exception& e) {
    qCDebug(lcTouch) << (std::string("Failed to _reject:") + e.what()).c_str();
  }
}

void HoldTapMoveGestureRecognizer::reset() {
  started_ = false;
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
  // Both taps are taken first: rejecting one resets again.
  auto first = std::exchange(firstTap_, nullptr);
  auto second = std::exchange(secondTap_, nullptr);
  if (first) {
    reject(first);
    // Gives back the hold taken in registerFirstTap, so the arena can be decided among the others,
    // such as a plain tap.
    binding_.arena().release(first->pointer);
    if (second) {
      reject(second);
      binding_.arena().release(second->pointer);
    }
  }
  // A copy, because reject erases from trackers_ and resets again; the nesting ends when the map
  // is empty.
  auto trackers = trackers_;
  for (auto& [pointer, tracker] : trackers) reject(tracker);
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  std::shared_ptr<TapTracker> tracker;
  if (auto it = trackers_.find(pointer); it != trackers_.end()) tracker = it->second;
  if (!tracker && firstTap_ && firstTap_->pointer == pointer) tracker = firstTap_;
  if (tracker) reject(tracker);
}

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() { trackers_.clear(); }

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (down.buttons != pointer_buttons::primary) return false;
  return onDoubleFinerTapDown || onDoubleFinerTap;
}

// The first touch opens a 300 ms window without a report. Later touches in it report a down at
// once, before it is known whether a tap will follow.
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  qCDebug(lcTouch) << "addAllowedPointer";
  if (!started_) {
    started_ = true;
    lastPointerDown_ = down;
    if (!windowTimer_.isActive()) windowTimer_ = binding_.startTimer(kWindowMs, [this] { windowCheck(); });
  } else {
    invokeGuarded("onDoubleFinerTapDown", onDoubleFinerTapDown,
                  TapDownDetails{down.position, down.localPosition, down.kind});
  }
  auto tracker = std::make_shared<TapTracker>(binding_, down, binding_.arena().add(down.pointer, this),
                                              HoldTapMoveGestureRecognizer::kMinTimeMs);
  trackers_[down.pointer] = tracker;
  tracker->startTrackingPointer(this, [this](const GesturePointerEvent& e) { handleEvent(e); });
  binding_.arena().hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  const auto tracker = it->second;
  switch (event.type) {
    case PointerEventType::up:
      qCDebug(lcTouch) << "PointerUpEvent";
      // Fingers need not overlap: two taps one after the other within the same window also count
      // as two.
      lifted_.insert(event.pointer);
      break;
    case PointerEventType::move:
      // A rejected finger has no tracker, so its later lift is not found and not counted.
      if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) reject(tracker);
      break;
    case PointerEventType::cancel:
      reject(tracker);
      break;
    case PointerEventType::down:
      break;
  }
}

// Exactly two lifts make the tap, and fingers still down at this moment are not counted.
void DoubleFinerTapGestureRecognizer::windowCheck() {
  started_ = false;
  if (lifted_.size() == 2)
    resolve();
  else
    reset();
  lifted_.clear();
}

void DoubleFinerTapGestureRecognizer::resolve() {
  const auto kind = lastPointerDown_ ? std::optional(lastPointerDown_->kind) : std::nullopt;
  if (onDoubleFinerTap) onDoubleFinerTap({QPointF(), QPointF(), kind});
  auto trackers = trackers_;
  for (auto& [pointer, tracker] : trackers) tracker->entry.resolve(GestureDisposition::accepted);
  reset();
}

// Leaves lifted_ alone, so a finger that lifted before another recognizer won its pointer still
// counts when the window closes.
void DoubleFinerTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  trackers_.erase(tracker->pointer);
  tracker->entry.resolve(GestureDisposition::rejected);
  tracker->stopTrackingPointer(this);
}

void DoubleFinerTapGestureRecognizer::reset() {
  windowTimer_.cancel();
  auto trackers = trackers_;
  for (auto& [pointer, tracker] : trackers) reject(tracker);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  if (auto it = trackers_.find(pointer); it != trackers_.end()) reject(it->second);
}

}  // namespace zr
