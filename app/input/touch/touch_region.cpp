/*
 * Gesture callbacks either update the region's state on the spot or start a coroutine that sends
 * the matching input through the shared session. The down callbacks leave behind what later ones
 * need: the kind of device, the touched position and, for a tap, details that one later handler
 * takes. The device kind gates the handlers, so a mouse on the same widget sends nothing from
 * here. Where a click needs a place, the cursor move is awaited before the button message.
 */
#include "input/touch/touch_region.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "render/cursor_model.h"

#include <nlohmann/json.hpp>


#include <cmath>

namespace zr {

namespace {
// The comparison with this is strict: a pan that starts 499 ms after the press goes back to the
// press point, one at 500 ms does not.
constexpr int kLongPressPanStartMs = 500;

// ordered_json keeps the keys in the order written here, so 500 becomes
// {"k":"touch","v":{"t":"scale","v":500}}.
std::string pinchStep(int v) {
  nlohmann::ordered_json msg = {{"k", "touch"}, {"v", {{"t", "scale"}, {"v", v}}}};
  return msg.dump();
}
}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(WindowScope& scope, QWidget& child,
                                                             std::shared_ptr<TouchSession> ffi, bool isCamera)
    : QObject(&child),
      scope_(scope),
      ffi_(std::move(ffi)),
      isCamera_(isCamera),
      detector_(new RawGestureDetector(child, scope.clock())),
      flows_(scope, "touch region") {
  setObjectName("touchGestureRegion");
  // The recognizers are built on the detector's binding, so the detector has to exist first.
  detector_->setGestures(makeGestures());
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() = default;

// The coroutine handlers take their details by value, because the references passed to these
// callbacks may not outlive the first wait. The custom recognizer stays last in the set: a test
// picks it with back().
std::vector<std::unique_ptr<GestureRecognizer>> RawTouchGestureDetectorRegion::makeGestures() {
  GestureBinding& b = detector_->binding();
  std::vector<std::unique_ptr<GestureRecognizer>> set;

  auto tap = std::make_unique<TapGestureRecognizer>(b, TapGestureRecognizer::kPressTimeoutMs);
  tap->onTapDown = [this](const TapDownDetails& d) { onTapDown(d); };
  tap->onTapUp = [this](const TapUpDetails& d) { run(onTapUp(d), "onTapUp"); };
  tap->onTap = [] {};
  set.push_back(std::move(tap));

  auto doubleTap = std::make_unique<DoubleTapGestureRecognizer>(b);
  doubleTap->onDoubleTapDown = [this](const TapDownDetails& d) { onDoubleTapDown(d); };
  doubleTap->onDoubleTap = [this] { run(onDoubleTap(), "onDoubleTap"); };
  set.push_back(std::move(doubleTap));

  auto longPress = std::make_unique<LongPressGestureRecognizer>(b, LongPressGestureRecognizer::kLongPressTimeoutMs);
  longPress->onLongPressDown = [this](const LongPressDownDetails& d) { run(onLongPressDown(d), "onLongPressDown"); };
  longPress->onLongPressUp = [this] { run(onLongPressUp(), "onLongPressUp"); };
  longPress->onLongPress = [this] { run(onLongPress(), "onLongPress"); };
  longPress->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails& d) {
    run(onLongPressMoveUpdate(d), "onLongPressMoveUpdate");
  };
  set.push_back(std::move(longPress));

  // A tap, then hold and drag: taken so that its touches send nothing.
  auto holdDrag = std::make_unique<HoldTapMoveGestureRecognizer>(b);
  holdDrag->onHoldDragStart = [this](const DragStartDetails& d) { record(d.kind); };
  holdDrag->onHoldDragUpdate = [](const DragUpdateDetails&) {};
  holdDrag->onHoldDragEnd = [](const DragEndDetails&) {};
  set.push_back(std::move(holdDrag));

  auto doubleFiner = std::make_unique<DoubleFinerTapGestureRecognizer>(b);
  doubleFiner->onDoubleFinerTap = [this](const TapDownDetails& d) { run(onDoubleFinerTap(d), "onDoubleFinerTap"); };
  doubleFiner->onDoubleFinerTapDown = [this](const TapDownDetails& d) { onDoubleFinerTapDown(d); };
  set.push_back(std::move(doubleFiner));

  auto custom = std::make_unique<CustomTouchGestureRecognizer>(b);
  custom->onOneFingerPanStart = [this](const DragStartDetails& d) {
    run(onOneFingerPanStart(d), "onOneFingerPanStart");
  };
  custom->onOneFingerPanUpdate = [this](const DragUpdateDetails& d) {
    run(onOneFingerPanUpdate(d), "onOneFingerPanUpdate");
  };
  custom->onOneFingerPanEnd = [this](const DragEndDetails& d) { run(onOneFingerPanEnd(d), "onOneFingerPanEnd"); };
  custom->onOneFingerPanCancel = [this] { touchModePanStarted_ = false; };
  // A second finger turns the touch into a pinch, so the held tap-down is dropped before a tap-up
  // or pan start can take it.
  custom->onTwoFingerScaleStart = [this](const ScaleStartDetails&) { lastTapDownDetails_.reset(); };
  custom->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& d) {
    run(onTwoFingerScaleUpdate(d), "onTwoFingerScaleUpdate");
  };
  custom->onTwoFingerScaleEnd = [this](const ScaleEndDetails& d) {
    run(onTwoFingerScaleEnd(d), "onTwoFingerScaleEnd");
  };
  // The peer's platform is known only once its information arrives, so it is read at each update.
  custom->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails& d) {
    if (!isAndroid()) run(onThreeFingerVerticalDragUpdate(d), "onThreeFingerVerticalDragUpdate");
  };
  set.push_back(std::move(custom));
  return set;
}

// A QCoro::Task starts as soon as it is called, so the handler has already run up to its first
// suspension when it gets here.
void RawTouchGestureDetectorRegion::run(QCoro::Task<> task, const char* what) { flows_->spawn(std::move(task), what); }

// Without a cursor model no point counts as inside, so handlers that ask here send nothing.
bool RawTouchGestureDetectorRegion::inside(QPointF local) {
  CursorModel* cursor = ffi_->cursorModel();
  return cursor && cursor->isInRemoteRect(local);
}

bool RawTouchGestureDetectorRegion::isAndroid() { return ffi_->peerPlatform() == "Android"; }

// False means the cursor did not move, also when there is no model. onTapUp and onLongPress then
// give up their click; the other callers ignore the result.
QCoro::Task<bool> RawTouchGestureDetectorRegion::moveCursor(QPointF local) {
  // The session may drop its cursor model while the region lives: asked afresh, used before any wait.
  CursorModel* cursor = ffi_->cursorModel();
  if (!cursor) co_return false;
  co_return co_await guardedBy(*flows_, cursor->move(local.x(), local.y()));
}

// The kind is recorded before the check, which reads it. No button goes down yet: the details wait
// for onTapUp or onOneFingerPanStart, whichever takes them first.
void RawTouchGestureDetectorRegion::onTapDown(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  lastPosOfDoubleTapDown_ = d.localPosition;
  lastTapDownDetails_ = d;
}

// The local copy of the session pointer keeps the session alive across the waits. The tap-down is
// taken before any early return, so it cannot serve a second gesture.
QCoro::Task<> RawTouchGestureDetectorRegion::onTapUp(TapUpDetails d) {
  auto ffi = ffi_;
  const auto taken = std::exchange(lastTapDownDetails_, std::nullopt);
  if (isNotTouchBasedDevice()) co_return;
  if (!co_await moveCursor(d.localPosition)) co_return;
  // The press is sent only for a tap-down still held and with no pan under way; otherwise just the
  // release goes out.
  if (taken && !touchModePanStarted_) {
    co_await guardedBy(*flows_, ffi->tapDown(MouseButtons::left));
  }
  co_await guardedBy(*flows_, ffi->tapUp(MouseButtons::left));
}

void RawTouchGestureDetectorRegion::onDoubleTapDown(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  lastPosOfDoubleTapDown_ = d.localPosition;
  // Spawned directly because run() takes a task without a result and moveCursor gives a bool.
  flows_->spawn(moveCursor(d.localPosition), "onDoubleTapDown");
}

// The cursor is not moved here: onDoubleTapDown has already asked for that. The stored position
// only decides whether the clicks go out.
QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleTap() {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice() || !inside(lastPosOfDoubleTapDown_)) co_return;
  co_await guardedBy(*flows_, ffi->tap(MouseButtons::left));
  co_await guardedBy(*flows_, ffi->tap(MouseButtons::left));
}

// On Android the left button goes down with the finger, onLongPressMoveUpdate drags and
// onLongPressUp lets go. On other peers nothing is sent until onLongPress.
QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressDown(LongPressDownDetails d) {
  auto ffi = ffi_;
  record(d.kind);
  if (isNotTouchBasedDevice()) co_return;
  lastPosOfDoubleTapDown_ = d.localPosition;
  cacheLongPressPosition_ = d.localPosition;
  if (!inside(d.localPosition)) co_return;
  // Stamped only for a press on the image; onOneFingerPanStart measures its time window from here.
  cacheLongPressPositionTs_ = scope_.clock().nowMs();
  if (!isAndroid()) co_return;
  co_await moveCursor(d.localPosition);
  co_await guardedBy(*flows_, ffi->tapDown(MouseButtons::left));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPress() {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice() || isAndroid()) co_return;
  if (!co_await moveCursor(cacheLongPressPosition_)) co_return;
  co_await guardedBy(*flows_, ffi->tap(MouseButtons::right));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(LongPressMoveUpdateDetails d) {
  if (isNotTouchBasedDevice() || !isAndroid() || !inside(d.localPosition)) co_return;
  co_await moveCursor(d.localPosition);
}

// The left release goes out on every platform, so elsewhere than on Android it follows the right
// click of onLongPress.
QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressUp() {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice()) co_return;
  co_await guardedBy(*flows_, ffi->tapUp(MouseButtons::left));
}

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  doubleFinerTapPosition_ = d.localPosition;
}

// Right-clicks wherever the cursor already is. The position kept by onDoubleFinerTapDown is only
// tested against the image, not moved to.
QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleFinerTap(TapDownDetails d) {
  auto ffi = ffi_;
  record(d.kind);
  if (isNotTouchBasedDevice() || !inside(doubleFinerTapPosition_)) co_return;
  co_await guardedBy(*flows_, ffi->tap(MouseButtons::right));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragStartDetails d) {
  auto ffi = ffi_;
  const auto taken = std::exchange(lastTapDownDetails_, std::nullopt);
  record(d.kind);
  if (isNotTouchBasedDevice()) co_return;
  if (taken) {
    co_await moveCursor(taken->localPosition);
  }
  if (!inside(d.localPosition)) co_return;
  // Set only once the start is known to be on the image; onOneFingerPanUpdate ignores updates
  // while it is false.
  touchModePanStarted_ = true;
  ffi->trySetRemoteWindowCoords();
  // A pan soon after a long-press down starts where the finger first rested.
  if (scope_.clock().nowMs() - cacheLongPressPositionTs_ < kLongPressPanStartMs) {
    co_await moveCursor(cacheLongPressPosition_);
  }
  if (!ffi->relativeMouseMode()) {
    // The button goes down before the move to the current position, so the stretch the finger
    // covered before the pan was recognized belongs to the drag.
    co_await guardedBy(*flows_, ffi->sendMouse("down", MouseButtons::left));
  }
  co_await moveCursor(d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails d) {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice() || !touchModePanStarted_) co_return;
  if (ffi->relativeMouseMode()) {
    co_await guardedBy(*flows_, ffi->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y()));
    co_return;
  }
  CursorModel* cursor = ffi->cursorModel();  // the session may drop it: asked afresh, used before any wait
  if (cursor) co_await guardedBy(*flows_, cursor->updatePan(d.delta, d.localPosition, true));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanEnd(DragEndDetails) {
  auto ffi = ffi_;
  // Cleared before the device check, so the flag falls whatever device ended the pan. The release
  // below does not depend on it.
  touchModePanStarted_ = false;
  if (isNotTouchBasedDevice()) co_return;
  ffi->clearRemoteWindowCoords();
  if (!ffi->relativeMouseMode()) co_await guardedBy(*flows_, ffi->sendMouse("up", MouseButtons::left));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(ScaleUpdateDetails d) {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice()) co_return;
  // The scale counts from the start of the pinch, so each step is the change since the last update
  // in thousandths: 1 to 1.5 gives 500. Truncation can lose one: 1.1 to 1.25 gives 149, as the
  // difference in doubles is just under 0.15.
  const int v = int(std::trunc((d.scale - scale_) * 1000));
  // Stored before the checks, so steps held back for lack of permission are not sent in one jump
  // later.
  scale_ = d.scale;
  // Zoom steps are peer input like any other: not without its keyboard-and-mouse permission.
  if (v == 0 || isCamera_ || !ffi->keyboardPermission()) co_return;
  co_await guardedBy(*flows_, ffi->sendPointer(pinchStep(v)));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd(ScaleEndDetails) {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice()) co_return;
  // The next pinch starts at scale 1 again.
  scale_ = 1;
  if (isCamera_) co_return;
  if (ffi->keyboardPermission()) {
    // Updates drop a step of 0, so a zero on the wire comes only from the end of a pinch.
    co_await guardedBy(*flows_, ffi->sendPointer(pinchStep(0)));
  }
  co_await guardedBy(*flows_, ffi->sendMouse("up", MouseButtons::left));
}

QCoro::Task<> RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(DragUpdateDetails d) {
  auto ffi = ffi_;
  if (isNotTouchBasedDevice()) co_return;
  // A step needs a sum beyond 1, not equal to it: deltas of 2 add up to 0.5, 1.0 and 1.5, and the
  // third scrolls. One update gives at most one step, so a delta of -10 (-2.5) scrolls by -1.
  mouseScrollIntegral_ += d.delta.y() / 4;
  int step = 0;
  if (mouseScrollIntegral_ > 1) step = 1;
  if (mouseScrollIntegral_ < -1) step = -1;
  if (step == 0) co_return;
  // The rest beyond the threshold is dropped, and the sum is cleared before the permission check,
  // so a refused scroll does not build up.
  mouseScrollIntegral_ = 0;
  // The wheel is peer input like any other: not without its keyboard-and-mouse permission.
  if (!ffi->keyboardPermission()) co_return;
  co_await guardedBy(*flows_, ffi->scroll(step));
}

}  // namespace zr
