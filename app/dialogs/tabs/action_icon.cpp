/*
 * Draws the tab bar's icon buttons from plain strokes and gives them their hover, press and
 * disabled behaviour. The onTap option is both the action and the enabled flag: while it is empty
 * the icon is gray, has no hover fill and swallows presses. setGlyph and setOnTap change a button
 * in place and repaint it. The add button stands apart and sends a call to the main window as a
 * task of its window's scope.
 */
#include "dialogs/tabs/action_icon.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "dialogs/tabs/tab_theme.h"
#include "foundation/multiwindow/multi_window_manager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zr {

namespace {
constexpr QRgb kCloseHover = 0xFFC42B1C;
}  // namespace

void paintTabbarGlyph(QPainter& p, TabbarGlyph glyph, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::SquareCap));
  p.setBrush(Qt::NoBrush);
  // The inset keeps the 1.2 wide pen inside the box: a 12 pixel box leaves a 10 pixel figure.
  const QRectF r = box.adjusted(1, 1, -1, -1);
  switch (glyph) {
    case TabbarGlyph::minimize:
      p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
      break;
    case TabbarGlyph::maximize:
      p.drawRect(r);
      break;
    case TabbarGlyph::restore: {
      // For a 10 pixel figure d is 2.5: the front square is 7.5 wide at the lower left, and the
      // polyline draws just the part of the rear square that shows behind it.
      const double d = r.width() * 0.25;
      p.drawRect(QRectF(r.left(), r.top() + d, r.width() - d, r.height() - d));
      p.drawPolyline(QList<QPointF>{QPointF(r.left() + d, r.top() + d), QPointF(r.left() + d, r.top()), r.topRight(),
                                    QPointF(r.right(), r.bottom() - d), QPointF(r.right() - d, r.bottom() - d)});
      break;
    }
    case TabbarGlyph::close:
    case TabbarGlyph::closeSmall: {
      // The small cross loses a quarter on each side, so it is 5 wide in a 10 pixel figure.
      const QRectF c = glyph == TabbarGlyph::closeSmall
                           ? r.adjusted(r.width() * 0.25, r.height() * 0.25, -r.width() * 0.25, -r.height() * 0.25)
                           : r;
      p.drawLine(c.topLeft(), c.bottomRight());
      p.drawLine(c.topRight(), c.bottomLeft());
      break;
    }
    case TabbarGlyph::arrowDown:
      // In a 10 pixel figure the arrow runs from 3 at the sides down to 7 in the middle.
      p.drawPolyline(QList<QPointF>{QPointF(r.left(), r.top() + r.height() * 0.3),
                                    QPointF(r.center().x(), r.bottom() - r.height() * 0.3),
                                    QPointF(r.right(), r.top() + r.height() * 0.3)});
      break;
    case TabbarGlyph::menu:
      for (double y : {0.2, 0.5, 0.8})
        p.drawLine(QPointF(r.left(), r.top() + r.height() * y), QPointF(r.right(), r.top() + r.height() * y));
      break;
  }
  p.restore();
}

ActionIcon::ActionIcon(Options options, QWidget* parent) : QAbstractButton(parent), o_(std::move(options)) {
  setFixedSize(o_.boxSize, o_.boxSize);
  setAttribute(Qt::WA_Hover);
  // onTap is looked up at the click, so setOnTap takes effect without connecting again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (o_.onTap) o_.onTap();
  });
}

void ActionIcon::setGlyph(TabbarGlyph g, const std::string& message) {
  o_.icon = g;
  o_.message = message;
  setToolTip(message.empty() ? QString() : translateUi(this, message));
  update();
}

// An empty function disables the button; the repaint is needed because the icon colour depends on
// it.
void ActionIcon::setOnTap(std::function<void()> onTap) {
  o_.onTap = std::move(onTap);
  update();
}

void ActionIcon::showEvent(QShowEvent* e) {
  QAbstractButton::showEvent(e);
  // The constructor sets no tooltip, so a button that never gets a setGlyph call has its text
  // translated here.
  setToolTip(o_.message.empty() ? QString() : translateUi(this, o_.message));
}

QColor ActionIcon::hoverColor() const {
  return o_.isClose ? QColor::fromRgba(kCloseHover) : tabbarTheme(this).hoverColor;
}

QColor ActionIcon::iconColor() const {
  // Tested before the hover, so a disabled close button stays gray under the pointer.
  if (!o_.onTap) return QColor(Qt::gray);
  if (o_.isClose && hovered_) return QColor(Qt::white);
  return tabbarTheme(this).unSelectedIconColor;
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (hovered_ && o_.onTap) p.fillRect(rect(), hoverColor());
  // Centred in the button: a 12 pixel icon in a 27 pixel box starts at 7.5.
  const QRectF box((width() - o_.iconSize) / 2.0, (height() - o_.iconSize) / 2.0, o_.iconSize, o_.iconSize);
  paintTabbarGlyph(p, o_.icon, box, iconColor());
}

void ActionIcon::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  hovered_ = true;
  update();
}

void ActionIcon::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  hovered_ = false;
  update();
}

void ActionIcon::mousePressEvent(QMouseEvent* e) {
  // Runs at the press, ahead of the onTap that follows on release, and also when the button is
  // disabled.
  if (e->button() == Qt::LeftButton && o_.onTapDown) o_.onTapDown();
  if (!o_.onTap) return e->accept();  // disabled: no action, and the bar beneath does not see it
  QAbstractButton::mousePressEvent(e);
}

AddButton::AddButton(WindowScope& scope, QWidget* parent) : QPushButton("New Connection", parent) {
  setObjectName("new-connection");
  setMinimumHeight(26);
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(
      "QPushButton#new-connection{background:rgba(0,113,255,26);color:rgb(0,113,255);border:none;border-radius:4px;"
      "padding:0 10px;margin:2px 6px;}");
  // The task is spawned on the window's scope and captures nothing of the button, so it does not
  // depend on the button staying alive.
  WindowScope* s = &scope;
  connect(this, &QPushButton::clicked, this, [s] {
    std::string method = "main_window_on_top";
    Json empty("");
    s->spawn(s->get<CorvidexMultiWindowManager>().call(WindowType::Main, std::move(method), std::move(empty)),
             "main_window_on_top");
  });
}

}  // namespace zr
