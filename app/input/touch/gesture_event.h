#pragma once
// Pointer events as the gesture layer sees them: one event per contact and
// change, with the contact's own id, device kind and buttons.

#include "input/pointer_event.h"

#include <QPointF>

#include <cstdint>
#include <optional>

namespace zr {

enum class PointerEventType { down, move, up, cancel };

// Logical pixels a pointer may move before it counts as moved.
constexpr double kTouchSlop = 18;

struct GesturePointerEvent {
  PointerEventType type = PointerEventType::down;
  int pointer = 0;
  PointerDeviceKind kind = PointerDeviceKind::touch;
  int buttons = 0;
  QPointF position;       // global
  QPointF localPosition;  // within the detecting view
  QPointF delta;          // since this pointer's previous event
  int64_t timeStamp = 0;  // ms, the window's clock
};

bool isTouchBased(std::optional<PointerDeviceKind> kind);
const char* kindName(PointerDeviceKind kind);

struct TapDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
struct TapUpDetails {
  QPointF globalPosition;
  QPointF localPosition;
  PointerDeviceKind kind = PointerDeviceKind::touch;
};
using LongPressDownDetails = TapDownDetails;
struct LongPressMoveUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
  QPointF offsetFromOrigin;
};
struct DragStartDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
struct DragUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
  QPointF delta;
};
struct DragEndDetails {
  QPointF velocity;  // logical pixels per second
};
struct ScaleStartDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  int pointerCount = 0;
};
struct ScaleUpdateDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1.0;
  int pointerCount = 0;
};
struct ScaleEndDetails {
  QPointF velocity;
  int pointerCount = 0;
};

}  // namespace zr
