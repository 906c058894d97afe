/*
 * Follows pointers from down to up or cancel and decides whether they form a tap, a long press or
 * a double tap, competing for each pointer in the arena. An allowed down gets a route that brings
 * its events to handleEvent, and an arena entry that carries the recognizer's claim. The verdict
 * returns through acceptGesture or rejectGesture and may come after the pointer has lifted. A tap
 * therefore fires only when both its up and its win are in, a long press claims the arena from its
 * timer, and a double tap holds the first pointer's arena while it waits for the second touch.
 */
#include "input/touch/gesture_recognizer.h"

#include <QLineF>

Q_LOGGING_CATEGORY(lcTouch, "zr.input.touch")

namespace zr {

namespace {
double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }
}  // namespace

// Derived parts are already gone here, so a virtual dispose could not reach them. Arena entries
// and routes that still name this object are dropped directly, as they would otherwise dangle.
GestureRecognizer::~GestureRecognizer() {
  binding_.arena().forget(this);
  binding_.router().removeAll(this);
}

void GestureRecognizer::addPointer(const GesturePointerEvent& down) {
  if (isPointerAllowed(down))
    addAllowedPointer(down);
  else
    handleNonAllowedPointer(down);
}

void GestureRecognizer::dispose() {}

// resolve is virtual, so derived recognizers report or clear their own state first. The routes
// then go directly, without the last-pointer hook.
void OneSequenceGestureRecognizer::dispose() {
  resolve(GestureDisposition::rejected);
  for (int p : tracked_) binding_.router().removeRoute(p, this);
  tracked_.clear();
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
  binding_.router().addRoute(pointer, this, [this](const GesturePointerEvent& e) { handleEvent(e); });
  tracked_.insert(pointer);
  entries_[pointer] = binding_.arena().add(pointer, this);
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
  // A rejection during event handling may already have stopped this pointer; the check keeps the
  // last-pointer hook from running twice for it.
  if (!tracked_.count(pointer)) return;
  binding_.router().removeRoute(pointer, this);
  tracked_.erase(pointer);
  if (tracked_.empty()) didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const GesturePointerEvent& event) {
  if (event.type == PointerEventType::up || event.type == PointerEventType::cancel) stopTrackingPointer(event.pointer);
}

void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition) {
  // The map is emptied before an entry is resolved, so a verdict that leads back into resolve
  // finds nothing to resolve twice.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& [pointer, entry] : entries) entry.resolve(disposition);
}

void OneSequenceGestureRecognizer::resolvePointer(int pointer, GestureDisposition disposition) {
  auto it = entries_.find(pointer);
  if (it == entries_.end()) return;
  const GestureArenaEntry entry = it->second;
  entries_.erase(it);
  entry.resolve(disposition);
}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  // Later fingers are tracked too, but only one that arrives in the ready state becomes primary.
  // With fingers 1 and 2 down, lifting 1 does not bring the state back to ready; lifting 2 does.
  OneSequenceGestureRecognizer::addAllowedPointer(down);
  if (state_ != State::ready) return;
  state_ = State::possible;
  primary_ = down.pointer;
  initialPosition_ = down.position;
  gestureAccepted_ = false;
  if (deadline_) timer_ = binding_.startTimer(*deadline_, [this] { didExceedDeadline(); });
}

void PrimaryPointerGestureRecognizer::handleNonAllowedPointer(const GesturePointerEvent& down) {
  // Once the gesture has won, an unsuitable extra pointer is ignored instead of rejecting it.
  if (!gestureAccepted_) OneSequenceGestureRecognizer::handleNonAllowedPointer(down);
}

void PrimaryPointerGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  if (state_ == State::possible && primary_ == event.pointer) {
    const double moved = distance(event.position, initialPosition_);
    // The distance is taken straight from the down position, not along the path: with a slop of
    // 18, a move to 18 px is kept and one to 19 px rejects. An empty limit never rejects.
    const bool prePast = !gestureAccepted_ && preAcceptSlop_ && moved > *preAcceptSlop_;
    const bool postPast = gestureAccepted_ && postAcceptSlop_ && moved > *postAcceptSlop_;
    if (event.type == PointerEventType::move && (prePast || postPast)) {
      resolve(GestureDisposition::rejected);
      stopTrackingPointer(*primary_);
    } else {
      handlePrimaryPointer(event);
    }
  }
  // Also runs for secondary pointers and in the defunct state, because the recognizer becomes
  // ready again only when its last tracked pointer is gone.
  stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  if (primary_ != pointer) return;
  timer_.cancel();
  gestureAccepted_ = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  if (primary_ != pointer || state_ != State::possible) return;
  timer_.cancel();
  state_ = State::defunct;
}

// primary_ stays set, so a verdict that comes after the up still matches it in acceptGesture.
void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int) {
  timer_.cancel();
  state_ = State::ready;
  gestureAccepted_ = false;
}

void PrimaryPointerGestureRecognizer::dispose() {
  timer_.cancel();
  OneSequenceGestureRecognizer::dispose();
}

bool TapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  // An exact comparison: the primary button together with another one is refused.
  if (down.buttons != pointer_buttons::primary) return false;
  return onTapDown || onTapUp || onTap || onTapCancel;
}

void TapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (state() == State::ready) {
    // A finished touch that the arena never decided is dropped for the new one.
    if (down_ && up_) reset();
    down_ = down;
  }
  // down_ is empty when the touch was already lost but another finger keeps the state from ready;
  // the new pointer is then not tracked.
  if (down_) PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void TapGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& event) {
  if (event.type == PointerEventType::up) {
    up_ = event;
    // Fires the tap at once if the arena was won earlier; otherwise up_ waits for acceptGesture.
    checkUp();
  } else if (event.type == PointerEventType::cancel) {
    resolve(GestureDisposition::rejected);
    // A rejection that has already reported the cancel also cleared sentTapDown_, so onTapCancel
    // is not called twice.
    if (sentTapDown_) checkCancel();
    reset();
  } else if (down_ && event.buttons != down_->buttons) {
    resolve(GestureDisposition::rejected);
    if (primaryPointer()) stopTrackingPointer(*primaryPointer());
  }
}

void TapGestureRecognizer::resolve(GestureDisposition disposition) {
  // Covers a touch given up after its win, for example by moving past the slop or changing buttons
  // while held.
  if (wonArena_ && disposition == GestureDisposition::rejected) {
    checkCancel();
    reset();
  }
  PrimaryPointerGestureRecognizer::resolve(disposition);
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (primaryPointer() != pointer || !down_) return;
  // Down is reported before up even when the win comes last: a touch lifted at 60 ms, before the
  // 100 ms deadline, gets onTapDown, onTapUp and onTap from this one call.
  checkDown();
  wonArena_ = true;
  checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (primaryPointer() != pointer) return;
  if (sentTapDown_) checkCancel();
  reset();
}

void TapGestureRecognizer::checkDown() {
  if (sentTapDown_ || !down_) return;
  sentTapDown_ = true;
  if (onTapDown) onTapDown({down_->position, down_->localPosition, down_->kind});
}

void TapGestureRecognizer::checkUp() {
  if (!wonArena_ || !up_ || !down_) return;
  // Copied before reset clears the events. The reset precedes the callbacks, so they find no trace
  // of the finished tap.
  const TapUpDetails details{up_->position, up_->localPosition, down_->kind};
  reset();
  if (onTapUp) onTapUp(details);
  if (onTap) onTap();
}

void TapGestureRecognizer::checkCancel() {
  if (onTapCancel) onTapCancel();
}

void TapGestureRecognizer::reset() {
  sentTapDown_ = false;
  wonArena_ = false;
  up_.reset();
  down_.reset();
}

bool LongPressGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (down.buttons != pointer_buttons::primary) return false;
  return onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp || onLongPressCancel;
}

void LongPressGestureRecognizer::didExceedDeadline() {
  resolve(GestureDisposition::accepted);
  accepted_ = true;
  // Switches the base to its after-win slop, which is empty here, so the held finger may then move
  // any distance without rejecting the press.
  if (primaryPointer()) PrimaryPointerGestureRecognizer::acceptGesture(*primaryPointer());
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& event) {
  switch (event.type) {
    case PointerEventType::down:
      // Relies on the down being routed after addPointer has added the route; later offsets and
      // button checks use this event.
      origin_ = event;
      sentDown_ = true;
      if (onLongPressDown) onLongPressDown({event.position, event.localPosition, event.kind});
      break;
    case PointerEventType::move:
      if (origin_ && event.buttons != origin_->buttons && !accepted_) {
        resolve(GestureDisposition::rejected);
        if (primaryPointer()) stopTrackingPointer(*primaryPointer());
      } else if (accepted_ && onLongPressMoveUpdate) {
        const QPointF from = origin_ ? origin_->position : event.position;
        onLongPressMoveUpdate({event.position, event.localPosition, event.position - from});
      }
      break;
    case PointerEventType::up:
      if (accepted_) {
        if (onLongPressUp) onLongPressUp();
      } else {
        resolve(GestureDisposition::rejected);
      }
      reset();
      break;
    case PointerEventType::cancel:
      resolve(GestureDisposition::rejected);
      reset();
      break;
  }
}

void LongPressGestureRecognizer::resolve(GestureDisposition disposition) {
  if (disposition == GestureDisposition::rejected) {
    // After the press was recognized, a rejection only clears the state. Before that it reports
    // the cancel, and sentDown_ is cleared first so it is reported once.
    if (accepted_) {
      reset();
    } else if (sentDown_) {
      sentDown_ = false;
      if (onLongPressCancel) onLongPressCancel();
    }
  }
  PrimaryPointerGestureRecognizer::resolve(disposition);
}

void LongPressGestureRecognizer::reset() {
  accepted_ = false;
  sentDown_ = false;
  origin_.reset();
}

TapTracker::TapTracker(GestureBinding& binding, const GesturePointerEvent& down, GestureArenaEntry e, int minTimeMs)
    : pointer(down.pointer),
      entry(e),
      initialGlobalPosition(down.position),
      initialButtons(down.buttons),
      binding_(binding) {
  // The callback holds its own reference to the flag, not to the tracker, so it never touches a
  // deleted tracker.
  countdown_ =
      binding.clock().singleShot(std::chrono::milliseconds(minTimeMs), [flag = minTimeElapsed_] { *flag = true; });
}

TapTracker::~TapTracker() {
  if (tracking_) binding_.router().removeRoute(pointer, owner_);
}

void TapTracker::startTrackingPointer(const void* owner, PointerRouter::Route route) {
  if (tracking_) return;
  tracking_ = true;
  owner_ = owner;
  binding_.router().addRoute(pointer, owner, std::move(route));
}

void TapTracker::stopTrackingPointer(const void* owner) {
  if (!tracking_) return;
  tracking_ = false;
  binding_.router().removeRoute(pointer, owner);
}

bool TapTracker::isWithinGlobalTolerance(const GesturePointerEvent& event, double tolerance) const {
  return distance(event.position, initialGlobalPosition) <= tolerance;
}

// Drops the trackers without rejecting them, so destruction calls no onDoubleTapCancel; a tracker
// still routed removes its own route.
DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() {
  trackers_.clear();
  firstTap_.reset();
}

bool DoubleTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (!firstTap_) {
    if (down.buttons != pointer_buttons::primary) return false;
    if (!onDoubleTapDown && !onDoubleTap && !onDoubleTapCancel) return false;
  }
  return true;
}

void DoubleTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (firstTap_) {
    // Too far from the first tap: this pointer is not followed and the first tap goes on waiting
    // for its timer.
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    // With the first down at 0 ms, a down at 30 ms is under the 40 ms minimum and starts over as a
    // new first tap; one at 60 ms with the same buttons counts as the second.
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) {
      reset();
      trackTap(down);
      return;
    }
    if (onDoubleTapDown) onDoubleTapDown({down.position, down.localPosition, down.kind});
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const GesturePointerEvent& down) {
  // The wait ends with the second down, so that touch itself may last longer than 300 ms.
  doubleTapTimer_.cancel();
  auto tracker =
      std::make_shared<TapTracker>(binding_, down, binding_.arena().add(down.pointer, this), kDoubleTapMinTimeMs);
  trackers_[down.pointer] = tracker;
  tracker->startTrackingPointer(this, [this](const GesturePointerEvent& e) { handleEvent(e); });
}

void DoubleTapGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  auto tracker = it->second;
  if (event.type == PointerEventType::up) {
    if (!firstTap_)
      registerFirstTap(tracker);
    else
      registerSecondTap(tracker);
  } else if (event.type == PointerEventType::move) {
    if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) reject(tracker);
  } else if (event.type == PointerEventType::cancel) {
    reject(tracker);
  }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  std::shared_ptr<TapTracker> tracker;
  if (auto it = trackers_.find(pointer); it != trackers_.end()) tracker = it->second;
  // After its up the first tap is no longer in trackers_, yet a verdict for it may still come.
  if (!tracker && firstTap_ && firstTap_->pointer == pointer) tracker = firstTap_;
  if (tracker) reject(tracker);
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  trackers_.erase(tracker->pointer);
  tracker->entry.resolve(GestureDisposition::rejected);
  freezeTracker(tracker);
  if (!firstTap_) return;
  if (tracker == firstTap_) {
    reset();
  } else {
    checkCancel();
    if (trackers_.empty()) reset();
  }
}

void DoubleTapGestureRecognizer::reset() {
  doubleTapTimer_.cancel();
  if (firstTap_) {
    if (!trackers_.empty()) checkCancel();
    // Moved out first, so that reject sees no first tap and returns instead of calling reset
    // again.
    auto tracker = std::move(firstTap_);
    firstTap_.reset();
    reject(tracker);
    // Gives back the hold taken in registerFirstTap; timeout, rejection and a completed double tap
    // all pass through here.
    binding_.arena().release(tracker->pointer);
  }
  clearTrackers();
}

void DoubleTapGestureRecognizer::registerFirstTap(const std::shared_ptr<TapTracker>& tracker) {
  // The time runs from this up: after an up at 100 ms, the second down has to come by about 400
  // ms.
  if (!doubleTapTimer_.isActive()) doubleTapTimer_ = binding_.startTimer(kDoubleTapTimeoutMs, [this] { reset(); });
  binding_.arena().hold(tracker->pointer);
  freezeTracker(tracker);
  // The order matters: the tracker leaves the map so that clearTrackers does not reject it, and
  // firstTap_ is set last so that rejecting the other fingers reports no cancel.
  trackers_.erase(tracker->pointer);
  clearTrackers();
  firstTap_ = tracker;
}

void DoubleTapGestureRecognizer::registerSecondTap(const std::shared_ptr<TapTracker>& tracker) {
  firstTap_->entry.resolve(GestureDisposition::accepted);
  tracker->entry.resolve(GestureDisposition::accepted);
  freezeTracker(tracker);
  trackers_.erase(tracker->pointer);
  if (onDoubleTap) onDoubleTap();
  // Needed after success too, to release the first pointer's arena and forget the first tap.
  reset();
}

void DoubleTapGestureRecognizer::clearTrackers() {
  // A copy, because reject erases from trackers_ during the loop.
  auto trackers = trackers_;
  for (auto& [pointer, tracker] : trackers) reject(tracker);
}

}  // namespace zr
