/*
 * Paints small hand-drawn widgets and turns mouse releases into callbacks. Setters store a changed
 * value and ask Qt for a repaint; the paint handlers then draw from that stored state. The glyph
 * button adds no painting of its own: pointer enter and leave drive the highlight it inherits.
 */
#include "home/home_widgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace zr {

LinkLabel::LinkLabel(const QString& text, std::function<void()> onClick, QWidget* parent)
    : QLabel(text, parent), onClick_(std::move(onClick)) {
  setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  // Qt sends the release to the widget that got the press, even if the pointer has left it, so the
  // rect test lets a user drag away to cancel. An empty callback is skipped.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_();
}

DotWidget::DotWidget(int diameter, QColor color, QMargins padding, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(color), padding_(padding) {
  // Padding adds to the circle: diameter 8 with left 2 and right 4 gives a width of 14.
  setFixedSize(diameter + padding.left() + padding.right(), diameter + padding.top() + padding.bottom());
}

void DotWidget::setColor(QColor c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void DotWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(QRectF(padding_.left(), padding_.top(), diameter_, diameter_));
}

GlyphIcon::GlyphIcon(HomeGlyph glyph, int size, QWidget* parent) : QWidget(parent), glyph_(glyph) {
  setFixedSize(size, size);
}

void GlyphIcon::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  update();
}

void GlyphIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = highlighted_ ? palette().highlight().color() : palette().placeholderText().color();
  const double s = width();
  // The stroke scales with the icon but not below 1.5: size 22 gives 2, size 16 gives 1.5.
  QPen pen(color, std::max(1.5, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (glyph_) {
    case HomeGlyph::refresh: {
      const QRectF r(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
      // Angles are sixteenths of a degree, counterclockwise from three o'clock. The arc starts at
      // 45 degrees, which lies at about (0.71, 0.29) of the size, so the arrow head drawn at tip
      // meets its end.
      p.drawArc(r, 45 * 16, 290 * 16);
      const QPointF tip(s * 0.71, s * 0.29);
      p.drawLine(tip, tip + QPointF(0, -s * 0.18));
      p.drawLine(tip, tip + QPointF(-s * 0.18, 0));
      break;
    }
    case HomeGlyph::edit:
      p.drawLine(QPointF(s * 0.25, s * 0.75), QPointF(s * 0.7, s * 0.3));
      p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.3, s * 0.8));
      p.drawLine(QPointF(s * 0.62, s * 0.22), QPointF(s * 0.78, s * 0.38));
      break;
    case HomeGlyph::moreVert:
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      for (double y : {0.25, 0.5, 0.75}) p.drawEllipse(QPointF(s / 2, s * y), s / 11, s / 11);
      break;
    case HomeGlyph::settings:
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.14, s * 0.14);
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.32, s * 0.32);
      break;
    case HomeGlyph::close:
      p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.7, s * 0.7));
      p.drawLine(QPointF(s * 0.7, s * 0.3), QPointF(s * 0.3, s * 0.7));
      break;
  }
}

GlyphButton::GlyphButton(HomeGlyph glyph, int size, std::function<void()> onClick, QWidget* parent)
    : GlyphIcon(glyph, size, parent), onClick_(std::move(onClick)) {
  setCursor(Qt::PointingHandCursor);
}

void GlyphButton::enterEvent(QEnterEvent*) { setHighlighted(true); }
void GlyphButton::leaveEvent(QEvent*) { setHighlighted(false); }

// QWidget's own handler would ignore the event and let it reach the parent; without that call the
// click ends here.
void GlyphButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_();
}

}  // namespace zr
