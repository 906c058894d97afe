/*
 * Turns Qt events seen on one image widget into calls on the session's input model. The
 * constructor installs the event filter, mouse tracking and default callbacks, and the filter does
 * the later work: keys update the shared keyboard state before they reach the model, and pointer
 * events carry both a widget-local position and one shifted by the canvas insets. Wheel and
 * gesture events share the model's pan-zoom calls, and what they need between events, the open pan
 * and the accumulated pinch, lives in the hook. Once the model is gone, the filter lets the
 * widget's events pass.
 */
#include "input/image_input.h"

#include "render/canvas_model.h"
#include "foundation/core/window_scope.h"
#include "input/input_model.h"
#include "input/key_input.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

namespace zr {

namespace {

// The image hook's events come from a mouse unless the device says touch or a pen.
PointerDeviceKind kindOf(const QMouseEvent& e) {
  const PointerDeviceKind kind = pointerDeviceKind(e.pointingDevice());
  // Plain mouse events from a touchpad count as mouse here; the trackpad kind is set only in the
  // wheel and gesture cases.
  return kind == PointerDeviceKind::trackpad || kind == PointerDeviceKind::unknown ? PointerDeviceKind::mouse : kind;
}

}  // namespace

ImageInputHook* ImageInputHook::attach(QWidget* image, InputModel& model) { return new ImageInputHook(image, model); }

ImageInputHook::ImageInputHook(QWidget* image, InputModel& model) : QObject(image), image_(image), model_(&model) {
  image->setFocusPolicy(Qt::StrongFocus);
  // With input methods off, typed keys arrive as plain key events instead of being composed into
  // text first.
  image->setAttribute(Qt::WA_InputMethodEnabled, false);
  image->installEventFilter(this);
  track(image);
  onEnter = [this] {
    image_->setFocus(Qt::MouseFocusReason);
    if (model_) model_->enterOrLeave(true);
  };
  onExit = [this](QPointF last) {
    if (!model_) return;
    if (model_->keyboardPerm()) model_->tryMoveEdgeOnExit(last);
    model_->enterOrLeave(false);
  };
  onFocusChange = [this](bool focused) {
    if (model_) model_->enterOrLeave(focused);
  };
  // Resize events report only later changes, so a widget that already has a size passes it on
  // here.
  if (!image->size().isEmpty()) model.updateImageWidgetSize(QSizeF(image->size()));
}

// The toolkit drops a move without a button at the first widget under the pointer
// that does not track the mouse, before its parents see it.
void ImageInputHook::track(QWidget* widget) {
  widget->setMouseTracking(true);
  // Its children come and go: each one added is tracked as well.
  if (widget != image_) widget->installEventFilter(this);
  for (QObject* child : widget->children())
    if (child->isWidgetType()) track(static_cast<QWidget*>(child));
}

// With insets of 10 left and 40 top, local (100, 50) becomes (110, 90). Without a model or canvas
// the position stays local.
QPointF ImageInputHook::windowPosition(QPointF local) const {
  // The canvas places the image area at its insets from the window's edges.
  CanvasModel* canvas = model_ ? model_->canvasModel() : nullptr;
  return canvas ? local + QPointF(canvas->leftToEdge(), canvas->topToEdge()) : local;
}

bool ImageInputHook::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) track(static_cast<QWidget*>(child));
  }
  // Widgets inside the image are filtered just for the added children above; their other events go
  // on untouched.
  if (watched != image_ || !model_) return false;
  InputModel& m = *model_;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // The peer's keys win over the window's shortcuts.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* qe = static_cast<QKeyEvent*>(event);
      // A key that gives no event, such as an auto-repeat release, is still swallowed.
      if (auto key = keyEventFromQt(*qe, m.scope().clock().nowMs())) {
        KeyboardState::of(m.scope()).apply(*key);
        m.handleKeyEvent(*key);
      }
      return true;
    }
    case QEvent::FocusIn:
      if (onFocusChange) onFocusChange(true);
      return false;
    case QEvent::FocusOut:
      // After a switch to another window the key-ups go there, so held keys would stay marked as
      // pressed here.
      if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
        KeyboardState::of(m.scope()).clearPressed();
      if (onFocusChange) onFocusChange(false);
      return false;
    case QEvent::WindowActivate:
      m.onWindowFocus();
      return false;
    case QEvent::WindowDeactivate:
      m.onWindowBlur();
      return false;
    case QEvent::Enter:
      if (onEnter) onEnter();
      return false;
    case QEvent::Leave:
      // A leave event carries no position, so the one from the last mouse event is used.
      if (onExit) onExit(windowPosition(lastLocal_));
      return false;
    case QEvent::Resize:
      m.updateImageWidgetSize(QSizeF(static_cast<QResizeEvent*>(event)->size()));
      return false;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a double click as this type, so it must count as a press.
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      PointerEvent p;
      p.kind = kindOf(*me);
      p.buttons = pointerButtons(me->buttons());
      p.localPosition = me->position();
      p.position = windowPosition(me->position());
      lastLocal_ = me->position();
      if (event->type() == QEvent::MouseMove) {
        if (p.buttons == 0)
          m.onPointHoverImage(p);
        else
          m.onPointMoveImage(p);
      } else if (event->type() == QEvent::MouseButtonRelease) {
        m.onPointUpImage(p);
      } else {
        if (!image_->hasFocus()) image_->setFocus(Qt::MouseFocusReason);
        m.onPointDownImage(p);
      }
      return true;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(event);
      PointerEvent p;
      p.kind = PointerDeviceKind::trackpad;
      p.localPosition = we->position();
      p.position = windowPosition(we->position());
      const bool touchpad = we->phase() != Qt::NoScrollPhase && !we->pixelDelta().isNull();
      // A closing scroll event can come without a pixel delta; the open pan keeps it on this path
      // so that the end is sent.
      if (touchpad || (we->phase() != Qt::NoScrollPhase && panning_)) {
        if (we->phase() == Qt::ScrollBegin || !panning_) {
          panning_ = true;
          m.onPointerPanZoomStart(p);
        }
        if (we->phase() == Qt::ScrollEnd || we->phase() == Qt::ScrollMomentum) {
          panning_ = false;
          m.onPointerPanZoomEnd(p);
        } else if (we->phase() == Qt::ScrollUpdate) {
          p.panDelta = QPointF(we->pixelDelta());
          m.onPointerPanZoomUpdate(p);
        }
        return true;
      }
      p.kind = PointerDeviceKind::mouse;
      // The toolkit counts away from the user as positive; the peer's wheel the other way.
      p.scrollDelta = -QPointF(we->angleDelta());
      m.onPointerSignalImage(p);
      return true;
    }
    case QEvent::NativeGesture: {
      auto* ge = static_cast<QNativeGestureEvent*>(event);
      PointerEvent p;
      p.kind = PointerDeviceKind::trackpad;
      p.localPosition = ge->position();
      p.position = windowPosition(ge->position());
      if (ge->gestureType() == Qt::BeginNativeGesture) {
        pinchScale_ = 1.0;
        m.onPointerPanZoomStart(p);
      } else if (ge->gestureType() == Qt::ZoomNativeGesture) {
        // Each value is a relative step: two of 0.1 give 1.1, then 1.21, the scale since the
        // gesture began.
        pinchScale_ *= 1.0 + ge->value();
        p.scale = pinchScale_;
        m.onPointerPanZoomUpdate(p);
      } else if (ge->gestureType() == Qt::EndNativeGesture) {
        m.onPointerPanZoomEnd(p);
      } else {
        return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace zr
