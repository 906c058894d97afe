/*
 * Turns a widget's touch, tablet and mouse events into pointer events with numbers of its own and
 * feeds them to the recognizers. eventFilter picks a translator by event type; the translators
 * keep the open contacts in touches_, tablet_ and mouse_, and pass results to handlePointerEvent.
 * There a down is offered to each recognizer, routed, and its arena closed, while an up is routed
 * and its arena swept. A cancel is only routed.
 */
#include "input/touch/gesture_detector.h"

#include "input/pointer_event.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>

namespace zr {

RawGestureDetector::RawGestureDetector(QWidget& view, Clock& clock) : QObject(&view), view_(&view), binding_(clock) {
  // Qt sends touch events to a widget only when this attribute is set.
  view.setAttribute(Qt::WA_AcceptTouchEvents);
  view.installEventFilter(this);
}

RawGestureDetector::~RawGestureDetector() {
  if (view_) view_->removeEventFilter(this);
  // Disposes the recognizers while the binding they use still exists.
  setGestures({});
}

void RawGestureDetector::setGestures(std::vector<std::unique_ptr<GestureRecognizer>> recognizers) {
  {
    // The inner block ends the delivery before the old recognizers are destroyed below, so
    // decisions made by dispose still reach live objects.
    ArenaDelivery delivery(binding_.arena());
    for (auto& r : recognizers_) r->dispose();
  }
  recognizers_ = std::move(recognizers);
}

void RawGestureDetector::handlePointerEvent(const GesturePointerEvent& event) {
  ArenaDelivery delivery(binding_.arena());
  // Recognizers come before the routing, so a route installed in addPointer receives this same
  // down event.
  if (event.type == PointerEventType::down)
    for (auto& r : recognizers_) r->addPointer(event);
  binding_.router().route(event);
  // The close or sweep is queued behind the decisions made during this event, and all of them run
  // when the delivery ends on return.
  if (event.type == PointerEventType::down)
    binding_.arena().close(event.pointer);
  else if (event.type == PointerEventType::up)
    binding_.arena().sweep(event.pointer);
}

bool RawGestureDetector::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return onTouch(static_cast<QTouchEvent*>(event));
    case QEvent::TouchCancel:
      cancelAll();
      event->accept();
      return true;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      onTablet(static_cast<QTabletEvent*>(event));
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      onMouse(static_cast<QMouseEvent*>(event));
      // The view still gets the mouse event itself, whereas tablet events are consumed here.
      return false;
    default:
      return false;
  }
}

bool RawGestureDetector::onTouch(QTouchEvent* event) {
  const PointerDeviceKind kind = pointerDeviceKind(event->pointingDevice());
  // A touchpad's contacts are the pointer's, never touches of the image.
  if (!isTouchBased(kind)) return false;
  const int64_t now = binding_.nowMs();
  for (const QEventPoint& p : event->points()) {
    GesturePointerEvent e;
    e.kind = kind;
    e.position = p.globalPosition();
    e.localPosition = p.position();
    e.timeStamp = now;
    auto it = touches_.find(p.id());
    switch (p.state()) {
      case QEventPoint::State::Pressed:
        if (it != touches_.end()) {  // a lost release: the old contact ends first
          // Sent as a cancel, not an up, so that no sweep names a winner for the lost contact.
          GesturePointerEvent up = e;
          up.type = PointerEventType::cancel;
          up.pointer = it->second.pointer;
          touches_.erase(it);
          handlePointerEvent(up);
        }
        e.type = PointerEventType::down;
        e.pointer = newPointer();
        e.buttons = pointer_buttons::primary;
        touches_[p.id()] = {e.pointer, kind, e.position, e.localPosition};
        handlePointerEvent(e);
        break;
      case QEventPoint::State::Updated:
        if (it == touches_.end()) break;
        e.type = PointerEventType::move;
        e.pointer = it->second.pointer;
        e.buttons = pointer_buttons::primary;
        e.delta = e.position - it->second.global;
        // A contact that has not moved is skipped. A zero global step still counts if the local
        // position changed, as when the view moves under a resting finger.
        if (e.delta.isNull() && e.localPosition == it->second.local) break;
        it->second.global = e.position;
        it->second.local = e.localPosition;
        handlePointerEvent(e);
        break;
      case QEventPoint::State::Released:
        if (it == touches_.end()) break;
        e.type = PointerEventType::up;
        e.pointer = it->second.pointer;
        e.delta = e.position - it->second.global;
        // Forgotten before the delivery, so a cancelAll during it would not report this contact a
        // second time.
        touches_.erase(it);
        handlePointerEvent(e);
        break;
      default:
        break;
    }
  }
  event->accept();
  return true;
}

void RawGestureDetector::onTablet(QTabletEvent* event) {
  // Qt follows an ignored tablet event with a synthesized mouse event; accepting prevents that.
  event->accept();
  GesturePointerEvent e;
  e.kind = pointerDeviceKind(event->pointingDevice());
  // A tablet event from an unrecognized device counts as a stylus, which isTouchBased includes.
  if (e.kind == PointerDeviceKind::unknown) e.kind = PointerDeviceKind::stylus;
  e.position = event->globalPosition();
  e.localPosition = event->position();
  e.timeStamp = binding_.nowMs();
  e.buttons = pointerButtons(event->buttons());
  if (event->type() == QEvent::TabletPress) {
    // A further press while the pen's contact is open starts no second pointer.
    if (tablet_) return;
    e.type = PointerEventType::down;
    e.pointer = newPointer();
    if (!e.buttons) e.buttons = pointer_buttons::primary;
    tablet_ = Contact{e.pointer, e.kind, e.position, e.localPosition};
  } else if (!tablet_) {
    return;
  } else if (event->type() == QEvent::TabletMove) {
    e.type = PointerEventType::move;
    e.pointer = tablet_->pointer;
    if (!e.buttons) e.buttons = pointer_buttons::primary;
    e.delta = e.position - tablet_->global;
    tablet_->global = e.position;
  } else {
    e.type = PointerEventType::up;
    e.pointer = tablet_->pointer;
    e.buttons = 0;
    tablet_.reset();
  }
  handlePointerEvent(e);
}

void RawGestureDetector::onMouse(QMouseEvent* event) {
  // Mouse events the toolkit made of touches never count as a mouse.
  if (event->source() != Qt::MouseEventNotSynthesized) return;
  GesturePointerEvent e;
  e.kind = PointerDeviceKind::mouse;
  e.position = event->globalPosition();
  e.localPosition = event->position();
  e.timeStamp = binding_.nowMs();
  e.buttons = pointerButtons(event->buttons());
  // One mouse contact lasts from the first button press until no button is down. Press left: down.
  // Press right as well: ignored. Release left: ignored, since right is still held. Release right:
  // up. A move without buttons also ends an open contact, and hovering starts none.
  if (!mouse_) {
    if (event->type() != QEvent::MouseButtonPress || !e.buttons) return;
    e.type = PointerEventType::down;
    e.pointer = newPointer();
    mouse_ = Contact{e.pointer, e.kind, e.position, e.localPosition};
  } else if (!e.buttons) {
    e.type = PointerEventType::up;
    e.pointer = mouse_->pointer;
    mouse_.reset();
  } else if (event->type() == QEvent::MouseMove) {
    e.type = PointerEventType::move;
    e.pointer = mouse_->pointer;
    e.delta = e.position - mouse_->global;
    mouse_->global = e.position;
  } else {
    return;  // another button of the same press
  }
  handlePointerEvent(e);
}

void RawGestureDetector::cancelAll() {
  // Copied and cleared before anything is sent, so handlers see no open touch or pen contact. An
  // open mouse press is not affected.
  std::vector<Contact> contacts;
  for (auto& [id, c] : touches_) contacts.push_back(c);
  if (tablet_) contacts.push_back(*tablet_);
  touches_.clear();
  tablet_.reset();
  for (const Contact& c : contacts) {
    GesturePointerEvent e;
    // A cancel reaches the routes without a sweep, so leaving the arena is up to the recognizers.
    e.type = PointerEventType::cancel;
    e.pointer = c.pointer;
    e.kind = c.kind;
    e.position = c.global;
    e.localPosition = c.local;
    e.timeStamp = binding_.nowMs();
    handlePointerEvent(e);
  }
}

}  // namespace zr
