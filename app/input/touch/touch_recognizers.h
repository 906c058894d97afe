/*
 * Recognizes touches by competing for pointers in the gesture arena of the binding given to the
 * constructors. One class builds on the scale recognizer and sorts its reports by pointer count;
 * the other two delay their decision with trackers and timers. Results come out through callback
 * members, and an unset callback is skipped.
 */
#pragma once
// The touch gestures of a remote image beyond the standard ones: one-finger
// pan, two-finger scale and three-finger drag out of one multi-pointer
// gesture; tap then hold and drag; a tap with two fingers at once.

#include "input/touch/scale_recognizer.h"

#include <string>

namespace zr {

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
std::string toString(GestureState state);

// The constructor takes the base's onUpdate and onEnd for its own use. Callers set the callbacks
// below instead; replacing those two would cut them off.
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
public:
  // The quiet time before a drop to fewer fingers takes effect, and also how long the state
  // outlives the end of a gesture.
  static constexpr int kDebounceMs = 200;
  explicit CustomTouchGestureRecognizer(GestureBinding& binding);

  std::function<void(const DragStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleStartDetails&)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;

  GestureState state() const { return state_; }
  void rejectGesture(int pointer) override;
  void dispose() override;

private:
  void updateReport(const ScaleUpdateDetails& d);
  void endReport(const ScaleEndDetails& d);
  void startOneFingerPan(const ScaleUpdateDetails& d);
  void startTwoFingerScale(const ScaleUpdateDetails& d);

  GestureState state_ = GestureState::none;
  TimerHandle debounce_;
};

// Waits for a tap, then for a second touch nearby that is held for 300 ms or slides past the touch
// slop.
class HoldTapMoveGestureRecognizer : public GestureRecognizer {
public:
  // Limits the wait between the first lift and the second touch, and is also the length of the
  // hold.
  static constexpr int kTapTimeoutMs = 300;
  // Counted from the first down; a second touch that comes sooner restarts the sequence.
  static constexpr int kMinTimeMs = 40;
  static constexpr double kSecondTapSlop = 100;
  explicit HoldTapMoveGestureRecognizer(GestureBinding& binding) : GestureRecognizer(binding) {}
  ~HoldTapMoveGestureRecognizer() override;

  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  std::function<void(const DragEndDetails&)> onHoldDragEnd;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  // The start is reported from resolve, so winning the arena needs no work here.
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  bool started() const { return started_; }

private:
  void trackTap(const GesturePointerEvent& down);
  void handleEvent(const GesturePointerEvent& event);
  void registerFirstTap(const std::shared_ptr<TapTracker>& tracker);
  void registerSecondTap(const std::shared_ptr<TapTracker>& tracker);
  void resolve();
  void reject(std::shared_ptr<TapTracker> tracker);  // a copy: the tracker may be the entry it erases
  void reset();

  bool started_ = false;
  TimerHandle firstTapUpTimer_, secondTapDownTimer_;
  std::shared_ptr<TapTracker> firstTap_, secondTap_;
  std::optional<GesturePointerEvent> lastPointerDown_;
  // Touches still being followed; a first tap leaves this map when it lifts.
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

// Counts the fingers lifted within a window that opens with the first down.
class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
public:
  static constexpr int kWindowMs = 300;
  explicit DoubleFinerTapGestureRecognizer(GestureBinding& binding) : GestureRecognizer(binding) {}
  ~DoubleFinerTapGestureRecognizer() override;

  // Called for the second and later touches of a window, before the tap is certain.
  std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails&)> onDoubleFinerTap;

  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  const std::set<int>& liftedPointers() const { return lifted_; }

private:
  void handleEvent(const GesturePointerEvent& event);
  void windowCheck();
  void resolve();
  void reject(std::shared_ptr<TapTracker> tracker);  // a copy: the tracker may be the entry it erases
  void reset();

  bool started_ = false;
  TimerHandle windowTimer_;
  std::optional<GesturePointerEvent> lastPointerDown_;
  // Keeps a finger even after its tracker is rejected, until the window closes.
  std::set<int> lifted_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

}  // namespace zr
