/*
 * A top-level widget that turns Qt's window events into named strings for one listener, onEvent.
 * Moves and resizes are reported at once and again when they settle, state changes by comparison
 * with the last known state. A close can be held back: the listener hears "close" either way, and
 * forceClose gets past the hold.
 */
#include <corvidex/native_window.h>

#include <QCloseEvent>
#include <QWindowStateChangeEvent>

namespace cvx {

NativeWindow::NativeWindow(int64_t id) : QWidget(nullptr, Qt::Window), id_(id) {
  setAttribute(Qt::WA_DeleteOnClose);
  movedTimer_.setSingleShot(true);
  movedTimer_.setInterval(150);
  resizedTimer_.setSingleShot(true);
  resizedTimer_.setInterval(150);
  connect(&movedTimer_, &QTimer::timeout, this, [this] { emitEvent("moved"); });
  connect(&resizedTimer_, &QTimer::timeout, this, [this] { emitEvent("resized"); });
}

// Cleared first, so that no event is passed on from a window in destruction.
NativeWindow::~NativeWindow() { onEvent = nullptr; }

void NativeWindow::emitEvent(const std::string& name) {
  if (onEvent) onEvent(name);
}

void NativeWindow::setResizable(bool v) {
  resizable_ = v;
  // Lifting the limits also drops a minimum size set earlier; fixing pins the window at its
  // current size.
  if (v) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    setFixedSize(size());
  }
}

void NativeWindow::setFrameless(bool frameless) {
  // Changing a window flag hides the widget, so its visibility is read before and restored after.
  const bool visible = isVisible();
  setWindowFlag(Qt::FramelessWindowHint, frameless);
  if (visible) show();
}

void NativeWindow::forceClose() {
  forcing_ = true;
  close();
}

void NativeWindow::closeEvent(QCloseEvent* e) {
  if (preventClose_ && !forcing_) {
    e->ignore();
    emitEvent("close");
    return;
  }
  // One forced close uses up the flag; a later close can be held back again.
  forcing_ = false;
  emitEvent("close");
  e->accept();
}

void NativeWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange) {
    emitEvent(isActiveWindow() ? "focus" : "blur");
  } else if (e->type() == QEvent::WindowStateChange) {
    const Qt::WindowStates now = windowState();
    const Qt::WindowStates before = lastState_;
    // Stored before the events go out, so a listener that changes the state again is compared with
    // this one.
    lastState_ = now;
    if ((now & Qt::WindowFullScreen) && !(before & Qt::WindowFullScreen)) emitEvent("enter-full-screen");
    if (!(now & Qt::WindowFullScreen) && (before & Qt::WindowFullScreen)) emitEvent("leave-full-screen");
    if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) emitEvent("maximize");
    if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized)) emitEvent("unmaximize");
    if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) emitEvent("minimize");
    if (!(now & Qt::WindowMinimized) && (before & Qt::WindowMinimized)) emitEvent("restore");
  }
  QWidget::changeEvent(e);
}

void NativeWindow::moveEvent(QMoveEvent* e) {
  emitEvent("move");
  // Each move restarts the 150 ms wait: moves at 0, 100 and 200 ms give one "moved" at 350 ms.
  movedTimer_.start();
  QWidget::moveEvent(e);
}

void NativeWindow::resizeEvent(QResizeEvent* e) {
  emitEvent("resize");
  resizedTimer_.start();
  QWidget::resizeEvent(e);
}

}  // namespace cvx
