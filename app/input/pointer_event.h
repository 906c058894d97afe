#pragma once
// A pointer event of the remote image as the input model takes it: the
// toolkit's mouse, wheel and trackpad events are turned into this by the image
// hook, and tests build it directly.

#include <QPointF>
#include <Qt>

#include <string>

class QPointingDevice;

namespace zr {

enum class PointerDeviceKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };

// Button masks of pointer events.
namespace pointer_buttons {
constexpr int primary = 1;
constexpr int secondary = 2;
constexpr int middle = 4;
constexpr int back = 8;
constexpr int forward = 16;
}  // namespace pointer_buttons

// What the toolkit's device is; unknown without one.
PointerDeviceKind pointerDeviceKind(const QPointingDevice* device);
// The toolkit's button flags as pointer-event masks.
int pointerButtons(Qt::MouseButtons buttons);

enum class MouseButtons { left, right, wheel, back, forward };
const char* wireName(MouseButtons b);
// The wire name of a button mask: one button only, else the empty text.
std::string mouseButtonsWireName(int mask);

struct PointerEvent {
  PointerDeviceKind kind = PointerDeviceKind::mouse;
  int buttons = 0;
  // In the window's view, logical pixels: the image area starts at the canvas
  // model's (leftToEdge, topToEdge).
  QPointF position;
  // Inside the image area.
  QPointF localPosition;
  QPointF scrollDelta;  // scroll signals (a wheel notch is 120 in the toolkit's units)
  QPointF panDelta;     // trackpad pan updates
  double scale = 1.0;   // trackpad pinch, 1 at the gesture's start
};

}  // namespace zr
