#include "window_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace zr {

WindowManager::WindowManager(QWidget* window) : window_(window) { window->installEventFilter(this); }

void WindowManager::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) {
  if (options.size) window_->resize(*options.size);
  if (options.alwaysOnTop) setAlwaysOnTop(*options.alwaysOnTop);
  setTitleBarStyle(options.titleBarStyle);
  if (options.center) setAlignment(WindowAlignment::center);
  QTimer::singleShot(0, this, std::move(ready));
}

void WindowManager::show() { window_->show(); }
void WindowManager::hide() { window_->hide(); }
void WindowManager::focus() {
  window_->raise();
  window_->activateWindow();
}
void WindowManager::minimize() { window_->showMinimized(); }
bool WindowManager::isVisible() const { return window_->isVisible(); }
bool WindowManager::isMinimized() const { return window_->isMinimized(); }
void WindowManager::setOpacity(double opacity) { window_->setWindowOpacity(opacity); }
double WindowManager::getOpacity() const { return window_->windowOpacity(); }
void WindowManager::setTitle(const QString& title) { window_->setWindowTitle(title); }

void WindowManager::setResizable(bool resizable) {
  resizable_ = resizable;
  if (resizable)
    window_->setMinimumSize(0, 0), window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  else
    window_->setFixedSize(window_->size());
}

void WindowManager::setAlwaysOnTop(bool on) {
  const bool visible = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) window_->show();
}

void WindowManager::setTitleBarStyle(TitleBarStyle style) {
  const bool visible = window_->isVisible();
  window_->setWindowFlag(Qt::FramelessWindowHint, style == TitleBarStyle::hidden);
  if (visible) window_->show();
}

void WindowManager::setPreventClose(bool prevent) { preventClose_ = prevent; }

void WindowManager::setSize(QSize size) {
  if (!resizable_) window_->setFixedSize(size);
  window_->resize(size);
}

void WindowManager::setAlignment(WindowAlignment alignment) {
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = window_->frameGeometry().size();
  if (alignment == WindowAlignment::center)
    window_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  else
    window_->move(area.right() - size.width() + 1, area.top());
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close && preventClose_) {
    event->ignore();
    emit closeRequested();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zr
