/*
 * Lays a child out edge to edge and paints thin lines over it from an overlay widget. Setters only
 * store the theme and window state and ask for a repaint; lines() works the rectangles out afresh
 * from them and the current size. workaroundWindowBorder decides whether a window gets the border
 * and ties it to the theme and state, and frameSessionWindow puts the resize area inside it first.
 */
#include "foundation/ui/frame/window_border.h"
#include "foundation/ui/frame/resize_area.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"

#include <QPainter>
#include <QVBoxLayout>

namespace zr {

WindowBorderStyle windowBorderStyle(bool dark) {
  if (dark) return {QColor::fromRgba(0xFF9E9E9E), 0.1};
  return {QColor::fromRgba(0xDD000000), 0.5};
}

class WindowBorder::Lines : public QWidget {
public:
  // The overlay covers the whole child, so it must let the mouse through and paint no background,
  // or the child could be neither clicked nor seen.
  explicit Lines(WindowBorder* owner) : QWidget(owner), owner_(owner) {
    setObjectName("windowBorderLines");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const auto lines = owner_->lines();
    if (lines.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const QRectF& r : lines) p.fillRect(r, owner_->style().color);
  }

private:
  WindowBorder* owner_;
};

WindowBorder::WindowBorder(QWidget* child, bool mainWindow, bool dark, QWidget* parent)
    : QWidget(parent), child_(child), mainWindow_(mainWindow), dark_(dark) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_) layout->addWidget(child_);
  lines_ = new Lines(this);
  lines_->raise();
}

void WindowBorder::setDark(bool dark) {
  dark_ = dark;
  lines_->update();
}

void WindowBorder::followWindowState(Observable<bool>& maximized, Observable<bool>& fullscreen) {
  // Each listener passes on the stored value of the other flag, so a window that stops being
  // maximised while full screen still shows no lines.
  maximizedSub_ = maximized.listen([this](const bool& v) { setWindowState(v, fullscreen_); });
  fullscreenSub_ = fullscreen.listen([this](const bool& v) { setWindowState(maximized_, v); });
  setWindowState(maximized.value(), fullscreen.value());
}

void WindowBorder::setWindowState(bool maximized, bool fullscreen) {
  maximized_ = maximized;
  fullscreen_ = fullscreen;
  lines_->update();
}

std::vector<QRectF> WindowBorder::lines() const {
  if (maximized_ || fullscreen_) return {};
  const double w = style().width;
  const double width = this->width(), height = this->height();
  // The top line is 0.1 thicker than the style's width. In a dark 200 by 100 main window, w is
  // 0.1: the top is 0.2 high, the right line starts at 199.9 and the bottom one at 99.9.
  std::vector<QRectF> out{QRectF(0, 0, width, w + 0.1)};
  if (mainWindow_ && dark_) {
    out.push_back(QRectF(0, 0, w, height));
    out.push_back(QRectF(width - w, 0, w, height));
    out.push_back(QRectF(0, height - w, width, w));
  }
  return out;
}

void WindowBorder::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The overlay is not in the layout, so nothing else keeps it at the widget's size.
  lines_->setGeometry(rect());
  lines_->raise();
}

QWidget* workaroundWindowBorder(WindowScope& scope, QWidget* child) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->isWin10()) return child;
  auto theme = scope.locator().tryFind<ThemeController>();
  auto isDark = [](ThemeController& t) { return t.currentTheme().darkBrightness; };
  auto* border = new WindowBorder(child, scope.desktopType == DesktopType::main, theme && isDark(*theme));
  if (theme) {
    ThemeController* t = theme.get();
    // With the border as context object, the connection ends when the border is deleted.
    QObject::connect(t, &ThemeController::themeChanged, border, [border, t, isDark] { border->setDark(isDark(*t)); });
  }
  if (auto state = scope.locator().tryFind<StateGlobal>())
    border->followWindowState(state->isMaximized, state->fullscreen);
  return border;
}

QWidget* frameSessionWindow(WindowScope& scope, QWidget* content) {
  QWidget* framed = content;
  const auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (scope.kWindowId && !(ffi && ffi->kUseCompatibleUiMode())) {
    auto* resize = new SubWindowDragToResizeArea(*scope.kWindowId, content, 5);
    if (auto state = scope.locator().tryFind<StateGlobal>()) resize->followResizeEdgeSize(state->resizeEdgeSize);
    framed = resize;
  }
  return workaroundWindowBorder(scope, framed);
}

}  // namespace zr
