/*
 * Draws the small pictures of the dialogs and peer views from lines, arcs and paths instead of
 * image files. paintGlyph does the drawing: it maps a 24 by 24 grid onto the target box, sets a
 * default outline pen and runs the case for the glyph. glyphIcon renders that into a pixmap, and
 * glyphTitle uses such an icon for a title row. GlyphLabel calls paintGlyph on each repaint
 * instead, so its picture follows the label's current text colour.
 */
#include "dialogs/manager/dialog_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <cmath>
#include <numbers>

namespace zr {

namespace {

// Every picture is drawn on a 24 by 24 grid.
void star(QPainter& p) {
  // Ten corners, 36 degrees apart, alternate between radius 10 and 4.4. With y growing downwards,
  // -pi/2 puts the first at the top, (12, 2.5). The lower tips reach only about 8.1 below the
  // centre, which is why it sits at 12.5 rather than 12.
  QPolygonF points;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 ? 4.4 : 10.0;
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    points << QPointF(12 + r * std::cos(a), 12.5 + r * std::sin(a));
  }
  p.drawPolygon(points);
}

void trash(QPainter& p) {
  p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
  p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
  p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
  p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
  // The path stays open at the top, where the lid line at y 6.5 already closes it.
  QPainterPath can;
  can.moveTo(6, 6.5);
  can.lineTo(7.2, 20.5);
  can.lineTo(16.8, 20.5);
  can.lineTo(18, 6.5);
  p.drawPath(can);
  p.drawLine(QPointF(10, 10), QPointF(10.3, 17));
  p.drawLine(QPointF(14, 10), QPointF(13.7, 17));
}

// `angle` is the pointing direction in radians, with y growing downwards, so -pi/2 points up. The
// two back corners lie 2.6 radians (about 149 degrees) to either side of it. For the tip (8, 4)
// pointing up they land near (10.1, 7.4) and (5.9, 7.4).
void arrowHead(QPainter& p, QPointF tip, double angle) {
  const double s = 4;
  QPolygonF head;
  head << tip << tip + QPointF(s * std::cos(angle + 2.6), s * std::sin(angle + 2.6))
       << tip + QPointF(s * std::cos(angle - 2.6), s * std::sin(angle - 2.6));
  p.save();
  // Fills the head in the line colour; the save and restore around it keep the brush from filling
  // shapes drawn afterwards.
  p.setBrush(p.pen().color());
  p.drawPolygon(head);
  p.restore();
}

}  // namespace

// Leaves the caller's painter state as it was, so pen, brush and transform changes in the cases
// need no undoing.
void paintGlyph(QPainter& p, const QRectF& box, Glyph glyph, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the scale and the picture is centred: a box 40 wide and 24 high gives
  // side 24, shifted 8 to the right.
  const double side = std::min(box.width(), box.height());
  p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  // Has to follow the translation, whose offset is in the caller's units and would otherwise be
  // scaled too.
  p.scale(side / 24.0, side / 24.0);
  // The width is in grid units and grows with the box: 2 pixels at 24, 4 at 48.
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Shapes are hollow by default; a case that wants a filled one sets the brush itself.
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::lock:
      p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
      // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock, so this
      // is the upper half of the ellipse.
      p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
      break;
    case Glyph::account:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawEllipse(QRectF(9, 7, 6, 6));
      p.drawArc(QRectF(6, 14, 12, 8), 30 * 16, 120 * 16);
      break;
    case Glyph::eye:
    case Glyph::eyeOff: {
      QPainterPath path;
      path.moveTo(2, 12);
      // A quadratic curve gets only halfway to its control point, so the lids peak at y 7 and 17,
      // not at 2 and 22.
      path.quadTo(12, 2, 22, 12);
      path.quadTo(12, 22, 2, 12);
      p.drawPath(path);
      p.drawEllipse(QRectF(9, 9, 6, 6));
      if (glyph == Glyph::eyeOff) p.drawLine(QPointF(4, 20), QPointF(20, 4));
      break;
    }
    case Glyph::tick:
      p.drawPolyline(QPolygonF({QPointF(5, 12), QPointF(10, 17), QPointF(19, 7)}));
      break;
    case Glyph::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Glyph::key:
      p.drawEllipse(QRectF(3, 8, 8, 8));
      p.drawLine(QPointF(11, 12), QPointF(21, 12));
      p.drawLine(QPointF(18, 12), QPointF(18, 16));
      break;
    case Glyph::warning:
      p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(22, 20), QPointF(2, 20)}));
      p.drawLine(QPointF(12, 9), QPointF(12, 14));
      // The round cap turns a single point into a dot as wide as the pen.
      p.drawPoint(QPointF(12, 17));
      break;
    case Glyph::recent:
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      // The hands keep this near-white whatever `color` is, since `color` already fills the disc
      // behind them.
      p.setPen(QPen(QColor(255, 255, 255, 230), 2.0, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 12), QPointF(12, 6.5));
      p.drawLine(QPointF(12, 12), QPointF(16, 14));
      break;
    case Glyph::favorite:
      p.setBrush(color);
      p.setPen(QPen(color, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      star(p);
      break;
    case Glyph::discovered: {
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      QPolygonF needle;
      // A slim rhombus centred on (12, 12), its long axis running from lower left to upper right.
      needle << QPointF(16, 8) << QPointF(13.4, 13.4) << QPointF(8, 16) << QPointF(10.6, 10.6);
      p.setBrush(color);
      p.setPen(QPen(color, 1.0));
      p.drawPolygon(needle);
      break;
    }
    case Glyph::addressBook:
      p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
      p.drawLine(QPointF(3, 7.5), QPointF(6, 7.5));
      p.drawLine(QPointF(3, 12), QPointF(6, 12));
      p.drawLine(QPointF(3, 16.5), QPointF(6, 16.5));
      p.drawEllipse(QPointF(12.5, 10), 2.2, 2.2);
      p.drawArc(QRectF(8.5, 13.5, 8, 6), 0, 180 * 16);
      break;
    case Glyph::deviceGroups:
      p.setBrush(color);
      // Without an outline the squares keep the gap of 2 between 11 and 13; the 2-wide pen would
      // fill it.
      p.setPen(Qt::NoPen);
      for (double x : {4.0, 13.0})
        for (double y : {4.0, 13.0}) p.drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
      break;
    case Glyph::unknown: {
      QPainterPath q;
      q.moveTo(8.5, 9);
      q.cubicTo(8.5, 4.5, 15.5, 4.5, 15.5, 9);
      q.cubicTo(15.5, 12, 12, 12, 12, 15);
      p.drawPath(q);
      p.setBrush(color);
      // The outline adds 1 to the radius, so the dot comes out 1.6 in radius.
      p.drawEllipse(QPointF(12, 19.5), 0.6, 0.6);
      break;
    }
    case Glyph::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
      break;
    case Glyph::refresh:
      // Starts at 60 degrees and sweeps 290, leaving a 70 degree gap on the right. On this circle
      // of radius 7.5 around (12, 12) the start is (15.75, 5.5), exactly the arrow's tip below, so
      // the two must be moved together.
      p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 290 * 16);
      arrowHead(p, QPointF(15.75, 5.5), -0.5);
      break;
    case Glyph::select:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(11, 15), QPointF(16.5, 9)}));
      break;
    case Glyph::gridView:
      for (double x : {4.0, 13.0})
        for (double y : {4.0, 13.0}) p.drawRoundedRect(QRectF(x, y, 7, 7), 1.2, 1.2);
      break;
    case Glyph::tileView:
      for (double y : {4.5, 10.5, 16.5}) {
        p.drawRect(QRectF(4, y, 3, 3));
        p.drawLine(QPointF(10, y + 1.5), QPointF(20, y + 1.5));
      }
      break;
    case Glyph::listView:
      for (double y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(4, y), QPointF(20, y));
      break;
    case Glyph::sort:
      // The shaft stops at 5.5, inside the filled head, so its round end does not blunt the tip at
      // 4.
      p.drawLine(QPointF(8, 19), QPointF(8, 5.5));
      arrowHead(p, QPointF(8, 4), -std::numbers::pi / 2);
      p.drawLine(QPointF(16, 5), QPointF(16, 18.5));
      arrowHead(p, QPointF(16, 20), std::numbers::pi / 2);
      break;
    case Glyph::remove:
      trash(p);
      break;
    case Glyph::tag: {
      QPainterPath t;
      t.moveTo(3.5, 4.5);
      t.lineTo(11.5, 4.5);
      t.lineTo(20.5, 13.5);
      t.lineTo(13.5, 20.5);
      t.lineTo(3.5, 11.5);
      t.closeSubpath();
      p.drawPath(t);
      p.setBrush(color);
      p.drawEllipse(QPointF(8, 9), 1.2, 1.2);
      break;
    }
    case Glyph::selectAll:
      p.drawRoundedRect(QRectF(7, 7, 13, 13), 2.5, 2.5);
      // Only the top and left edges of a second box are drawn, so it seems to lie behind the
      // ticked one.
      p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 4), QPointF(15, 4)}));
      p.drawPolyline(QPolygonF({QPointF(10, 13.5), QPointF(12.5, 16), QPointF(17, 11)}));
      break;
    case Glyph::passwordKey:
      p.drawEllipse(QPointF(7.5, 12), 4, 4);
      p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
      p.drawLine(QPointF(17, 12), QPointF(17, 15.5));
      p.drawLine(QPointF(20, 12), QPointF(20, 15));
      break;
    case Glyph::info:
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 7.5), 0.5, 0.5);
      break;
  }
  p.restore();
}

QIcon glyphIcon(Glyph glyph, QColor color) {
  QPixmap pm(24, 24);
  // A new pixmap has undefined content, so it must be cleared before painting.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintGlyph(p, QRectF(0, 0, 24, 24), glyph, color);
  return QIcon(pm);
}

// The returned row has no parent; the caller must place it in a layout or give it one.
QWidget* glyphTitle(Glyph glyph, const QColor& color, int size, const QString& text) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* sign = new QLabel(title);
  // A size below 24 is scaled down from the 24-pixel bitmap, not redrawn from its paths.
  sign->setPixmap(glyphIcon(glyph, color).pixmap(size, size));
  row->addWidget(sign);
  auto* label = new QLabel(text, title);
  label->setObjectName("title");
  // Keeps markup in `text` from being interpreted.
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label);
  row->addStretch();
  return title;
}

GlyphLabel::GlyphLabel(Glyph glyph, int glyphSize, QWidget* parent)
    : QLabel(parent), glyph_(glyph), glyphSize_(glyphSize) {
  // Clicks pass through to the widget underneath, so a glyph laid over a button does not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphLabel::setGlyph(Glyph glyph) {
  glyph_ = glyph;
  // A repaint is enough: the size hint depends on `glyphSize_` alone.
  update();
}

// Calls QFrame's painting and skips QLabel's, so a text or pixmap set on this label is not drawn.
void GlyphLabel::paintEvent(QPaintEvent* e) {
  // The frame first (a style sheet's border), then the picture in the text colour.
  QFrame::paintEvent(e);
  QPainter p(this);
  const QRectF box(QPointF(0, 0), QSizeF(glyphSize_, glyphSize_));
  // Centres the picture: in a 22 by 22 label a glyph of 18 starts at (2, 2). The colour is read on
  // each paint, so a palette change shows at the next one.
  paintGlyph(p, box.translated(QRectF(rect()).center() - box.center()), glyph_, palette().color(foregroundRole()));
}

}  // namespace zr
