#pragma once
// The one place where the remote page hands its key and pointer events to the
// session's input model. The input layer replaces these bodies with its own
// regions; nothing else of the page changes then.

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QPointF;

namespace zr {

class InputModel;

void forwardKeyEvent(InputModel& input, const QKeyEvent& event);
// `kind`: "mousedown", "mouseup", "mousemove"; `at` in the image area's coordinates.
void forwardMouseEvent(InputModel& input, const char* kind, const QMouseEvent& event, const QPointF& at);
void forwardWheelEvent(InputModel& input, const QWheelEvent& event, const QPointF& at);

}  // namespace zr
