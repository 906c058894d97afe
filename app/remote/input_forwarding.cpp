/*
 * Translates Qt key, mouse and wheel events into the input model's string kinds and plain numbers,
 * with positions taken from the caller's `at` instead of the event.
 */
#include "input_forwarding.h"

#include "placeholder_models.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace zr {

void forwardKeyEvent(InputModel& input, const QKeyEvent& event) {
  // An event type other than KeyPress counts as "keyup".
  input.handleKeyEvent(event.type() == QEvent::KeyPress ? "keydown" : "keyup", event.key());
}

void forwardMouseEvent(InputModel& input, const char* kind, const QMouseEvent& event, const QPointF& at) {
  input.handlePointerEvent(kind, at.x(), at.y(), int(event.buttons()));
}

void forwardWheelEvent(InputModel& input, const QWheelEvent& event, const QPointF& at) {
  input.handlePointerEvent("wheel", at.x(), at.y(), int(event.buttons()));
}

}  // namespace zr
