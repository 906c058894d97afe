#include "dialogs/manager/dialog_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zr {

QIcon glyphIcon(Glyph glyph, QColor color) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (glyph) {
    case Glyph::lock:
      p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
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
      p.drawPoint(QPointF(12, 17));
      break;
  }
  return QIcon(pm);
}

}  // namespace zr
