/*
 * Turns pointers that go down on a view into callbacks, which the user assigns as the public
 * function members. addPointer asks isPointerAllowed and passes an accepted down on to be tracked;
 * the pointer's later events arrive through the router, and the arena's verdict through
 * acceptGesture or rejectGesture. Callbacks have to be set before the down, since a new touch is
 * declined when none of them is. The down must go to addPointer before it is routed, because the
 * route is added there and the long press takes its origin from the routed event.
 */
#pragma once
// Gesture recognizers over the arena: the common base, the one-sequence base
// that tracks its pointers through the router, and the standard tap,
// double-tap and long-press recognizers.

#include "input/touch/gesture_arena.h"

#include <QLoggingCategory>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

Q_DECLARE_LOGGING_CATEGORY(lcTouch)

namespace zr {

// Holds no pointer state of its own. Derived classes choose which downs they take and how they
// follow them.
class GestureRecognizer : public GestureArenaMember {
public:
  explicit GestureRecognizer(GestureBinding& binding) : binding_(binding) {}
  ~GestureRecognizer() override;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // Offered every pointer that goes down on the view.
  void addPointer(const GesturePointerEvent& down);
  virtual bool isPointerAllowed(const GesturePointerEvent& down) const { return true; }
  virtual void addAllowedPointer(const GesturePointerEvent& down) {}
  virtual void handleNonAllowedPointer(const GesturePointerEvent& down) {}
  // Lets go of every pointer; the recognizer may be deleted afterwards.
  virtual void dispose();

  // Empty by default, for recognizers that do not act on the verdict itself.
  void acceptGesture(int) override {}
  void rejectGesture(int) override {}

protected:
  // Must outlive the recognizer, whose destructor still uses the arena and the router.
  GestureBinding& binding_;
};

// Treats all its pointers as one gesture: resolve gives the same verdict for every open entry, and
// a hook runs when the last tracked pointer stops.
class OneSequenceGestureRecognizer : public GestureRecognizer {
public:
  using GestureRecognizer::GestureRecognizer;
  // One unsuitable extra pointer gives up the whole gesture, not just that pointer.
  void handleNonAllowedPointer(const GesturePointerEvent&) override { resolve(GestureDisposition::rejected); }
  void dispose() override;

protected:
  virtual void handleEvent(const GesturePointerEvent& event) = 0;
  virtual void didStopTrackingLastPointer(int pointer) {}
  void addAllowedPointer(const GesturePointerEvent& down) override { startTrackingPointer(down.pointer); }
  void startTrackingPointer(int pointer);
  void stopTrackingPointer(int pointer);
  void stopTrackingIfPointerNoLongerDown(const GesturePointerEvent& event);
  virtual void resolve(GestureDisposition disposition);
  void resolvePointer(int pointer, GestureDisposition disposition);
  const std::set<int>& trackedPointers() const { return tracked_; }

private:
  // Kept apart from tracked_: a pointer stops being tracked on its up, while its entry may still
  // await the verdict.
  std::map<int, GestureArenaEntry> entries_;
  std::set<int> tracked_;
};

// A recognizer of one primary pointer, with an optional deadline and slop limits.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
public:
  // ready takes a new primary pointer, possible follows it, and defunct has lost it and waits for
  // the remaining tracked pointers to go.
  enum class State { ready, possible, defunct };
  PrimaryPointerGestureRecognizer(GestureBinding& binding, std::optional<int> deadlineMs,
                                  std::optional<double> preAcceptSlop = kTouchSlop,
                                  std::optional<double> postAcceptSlop = kTouchSlop)
      : OneSequenceGestureRecognizer(binding),
        deadline_(deadlineMs),
        preAcceptSlop_(preAcceptSlop),
        postAcceptSlop_(postAcceptSlop) {}

  void addAllowedPointer(const GesturePointerEvent& down) override;
  void handleNonAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;
  State state() const { return state_; }

protected:
  void handleEvent(const GesturePointerEvent& event) override;
  virtual void handlePrimaryPointer(const GesturePointerEvent& event) = 0;
  virtual void didExceedDeadline() {}
  void didStopTrackingLastPointer(int pointer) override;
  std::optional<int> primaryPointer() const { return primary_; }

private:
  // Empty means that no timer is started.
  std::optional<int> deadline_;
  // Movement limits before and after the win; empty means no limit.
  std::optional<double> preAcceptSlop_, postAcceptSlop_;
  State state_ = State::ready;
  // Kept after the touch ends, so it does not show whether a pointer is down; state_ does.
  std::optional<int> primary_;
  QPointF initialPosition_;
  bool gestureAccepted_ = false;
  TimerHandle timer_;
};

// Needs both an up and an arena win before it reports onTapUp and onTap, in whichever order they
// come.
class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
  // The press deadline: a touch held this long reports its tap down before the arena decides.
  static constexpr int kPressTimeoutMs = 100;
  explicit TapGestureRecognizer(GestureBinding& binding, int deadlineMs = kPressTimeoutMs)
      : PrimaryPointerGestureRecognizer(binding, deadlineMs) {}

  // Called at the deadline or on the win, whichever is first, and once per touch.
  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;
  std::function<void()> onTapCancel;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

protected:
  void handlePrimaryPointer(const GesturePointerEvent& event) override;
  // Only reports the press; it makes no claim on the arena.
  void didExceedDeadline() override { checkDown(); }
  void resolve(GestureDisposition disposition) override;

private:
  void checkDown();
  void checkUp();
  void checkCancel();
  void reset();
  bool sentTapDown_ = false;
  // Tells resolve that a later rejection has to be reported as a cancel there.
  bool wonArena_ = false;
  // Copies of the events, since the tap may be reported after they were handled.
  std::optional<GesturePointerEvent> down_, up_;
};

// Recognized by time alone: onLongPress comes from the deadline, and an earlier up is a cancel.
class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
public:
  static constexpr int kLongPressTimeoutMs = 500;
  // The finger must stay within the touch slop until the deadline; the empty last limit lets it
  // move freely afterwards.
  explicit LongPressGestureRecognizer(GestureBinding& binding, int durationMs = kLongPressTimeoutMs)
      : PrimaryPointerGestureRecognizer(binding, durationMs, kTouchSlop, std::nullopt) {}

  std::function<void(const LongPressDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  std::function<void()> onLongPressCancel;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;

protected:
  void handlePrimaryPointer(const GesturePointerEvent& event) override;
  void didExceedDeadline() override;
  void resolve(GestureDisposition disposition) override;

private:
  void reset();
  bool accepted_ = false;
  // True while a cancel would still be owed for the reported down.
  bool sentDown_ = false;
  std::optional<GesturePointerEvent> origin_;
};

// One pointer of the recognizers that follow taps one after another.
class TapTracker {
public:
  TapTracker(GestureBinding& binding, const GesturePointerEvent& down, GestureArenaEntry entry, int minTimeMs);
  ~TapTracker();
  TapTracker(const TapTracker&) = delete;
  TapTracker& operator=(const TapTracker&) = delete;

  const int pointer;
  const GestureArenaEntry entry;
  const QPointF initialGlobalPosition;
  const int initialButtons;

  // Does nothing if already tracking. The owner is the key under which the route is later removed.
  void startTrackingPointer(const void* owner, PointerRouter::Route route);
  void stopTrackingPointer(const void* owner);
  bool isWithinGlobalTolerance(const GesturePointerEvent& event, double tolerance) const;
  bool hasElapsedMinTime() const { return *minTimeElapsed_; }
  bool hasSameButton(const GesturePointerEvent& event) const { return event.buttons == initialButtons; }

private:
  GestureBinding& binding_;
  // Shared with the timer's callback, which may hold it longer than the tracker lives.
  std::shared_ptr<bool> minTimeElapsed_ = std::make_shared<bool>(false);
  TimerHandle countdown_;
  bool tracking_ = false;
  const void* owner_ = nullptr;
};

// Follows several fingers until one lifts as the first tap, then waits for a second touch near it.
class DoubleTapGestureRecognizer : public GestureRecognizer {
public:
  // Counted from the first tap's up to the second down.
  static constexpr int kDoubleTapTimeoutMs = 300;
  // Counted from down to down; a quicker second touch does not make a double tap.
  static constexpr int kDoubleTapMinTimeMs = 40;
  // Measured from where the first tap went down, and wider than the slop within one touch.
  static constexpr double kDoubleTapSlop = 100;
  explicit DoubleTapGestureRecognizer(GestureBinding& binding) : GestureRecognizer(binding) {}
  ~DoubleTapGestureRecognizer() override;

  // Called on the second down, before it is known whether the double tap will complete.
  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  std::function<void()> onDoubleTapCancel;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  // A win alone proves no double tap; registerSecondTap does the reporting.
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

private:
  void trackTap(const GesturePointerEvent& down);
  void handleEvent(const GesturePointerEvent& event);
  void reject(std::shared_ptr<TapTracker> tracker);  // a copy: the tracker may be the entry it erases
  void reset();
  void registerFirstTap(const std::shared_ptr<TapTracker>& tracker);
  void registerSecondTap(const std::shared_ptr<TapTracker>& tracker);
  void clearTrackers();
  void freezeTracker(const std::shared_ptr<TapTracker>& tracker) { tracker->stopTrackingPointer(this); }
  void checkCancel() {
    if (onDoubleTapCancel) onDoubleTapCancel();
  }

  TimerHandle doubleTapTimer_;
  // Set from the first tap's up until reset; meanwhile this tracker is not in trackers_.
  std::shared_ptr<TapTracker> firstTap_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

}  // namespace zr
