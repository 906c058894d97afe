#pragma once
// Turns touch gestures on a remote image into mouse input for the peer: a tap
// clicks where the finger touched, a double tap double-clicks, a long press or
// a two-finger tap right-clicks, a one-finger pan drags with the left button,
// a pinch sends zoom steps and a three-finger vertical drag scrolls.

#include "input/touch/gesture_detector.h"
#include "input/touch/touch_recognizers.h"
#include "input/touch/touch_session.h"

#include "foundation/core/scope.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zr {

class WindowScope;

class RawTouchGestureDetectorRegion : public QObject {
  Q_OBJECT
public:
  // Lives as long as `child`, the remote image.
  RawTouchGestureDetectorRegion(WindowScope& scope, QWidget& child, std::shared_ptr<TouchSession> ffi,
                                bool isCamera = false);
  ~RawTouchGestureDetectorRegion() override;

  RawGestureDetector& detector() { return *detector_; }
  bool isCamera() const { return isCamera_; }

  // For tests: the state the handlers keep.
  std::optional<PointerDeviceKind> lastDeviceKind() const { return lastDeviceKind_; }
  double mouseScrollIntegral() const { return mouseScrollIntegral_; }
  bool touchModePanStarted() const { return touchModePanStarted_; }

private:
  std::vector<std::unique_ptr<GestureRecognizer>> makeGestures();
  bool isNotTouchBasedDevice() const { return !isTouchBased(lastDeviceKind_); }
  void record(std::optional<PointerDeviceKind> kind) {
    if (kind) lastDeviceKind_ = kind;
  }
  bool inside(QPointF local);
  bool isAndroid();
  void run(QCoro::Task<> task, const char* what);

  void onTapDown(const TapDownDetails& d);
  QCoro::Task<> onTapUp(TapUpDetails d);
  void onDoubleTapDown(const TapDownDetails& d);
  QCoro::Task<> onDoubleTap();
  QCoro::Task<> onLongPressDown(LongPressDownDetails d);
  QCoro::Task<> onLongPress();
  QCoro::Task<> onLongPressMoveUpdate(LongPressMoveUpdateDetails d);
  QCoro::Task<> onLongPressUp();
  void onDoubleFinerTapDown(const TapDownDetails& d);
  QCoro::Task<> onDoubleFinerTap(TapDownDetails d);
  QCoro::Task<> onOneFingerPanStart(DragStartDetails d);
  QCoro::Task<> onOneFingerPanUpdate(DragUpdateDetails d);
  QCoro::Task<> onOneFingerPanEnd(DragEndDetails d);
  QCoro::Task<> onTwoFingerScaleUpdate(ScaleUpdateDetails d);
  QCoro::Task<> onTwoFingerScaleEnd(ScaleEndDetails d);
  QCoro::Task<> onThreeFingerVerticalDragUpdate(DragUpdateDetails d);
  QCoro::Task<bool> moveCursor(QPointF local);

  WindowScope& scope_;
  std::shared_ptr<TouchSession> ffi_;
  bool isCamera_;
  RawGestureDetector* detector_;

  std::optional<PointerDeviceKind> lastDeviceKind_;
  std::optional<TapDownDetails> lastTapDownDetails_;
  QPointF lastPosOfDoubleTapDown_;
  QPointF cacheLongPressPosition_;
  int64_t cacheLongPressPositionTs_ = 0;
  bool touchModePanStarted_ = false;
  QPointF doubleFinerTapPosition_;
  double scale_ = 1;
  double mouseScrollIntegral_ = 0;
  // Last: the gestures' flows end before the region's state goes.
  OwnedScope flows_;
};

}  // namespace zr
