#include "foundation/ui/svg_image.h"

#include <QPaintEvent>
#include <QSvgRenderer>

namespace zr {

std::optional<ColorFilter> svgColor(std::optional<QColor> color) {
  if (!color) return std::nullopt;
  return ColorFilter{*color, QPainter::CompositionMode_SourceIn};
}

QString assetPath(const QString& path) { return path.startsWith(":/") ? path : ":/" + path; }

QPixmap applyColorFilter(const QPixmap& source, const ColorFilter& filter) {
  QPixmap out = source;
  QPainter p(&out);
  p.setCompositionMode(filter.mode);
  p.fillRect(out.rect(), filter.color);
  return out;
}

QPixmap renderSvg(const QString& path, QSize size, std::optional<ColorFilter> filter, double ratio) {
  QSvgRenderer renderer(assetPath(path));
  if (!renderer.isValid() || size.isEmpty()) return {};
  QPixmap out(size * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  }
  return filter ? applyColorFilter(out, *filter) : out;
}

SvgImage::SvgImage(QString path, QSize size, std::optional<ColorFilter> filter, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size), filter_(std::move(filter)) {
  setFixedSize(size_);
  setAttribute(Qt::WA_TranslucentBackground);
}

void SvgImage::setFilter(std::optional<ColorFilter> filter) {
  filter_ = std::move(filter);
  drawn_ = QPixmap();
  update();
}

bool SvgImage::isValid() const { return QSvgRenderer(assetPath(path_)).isValid(); }

void SvgImage::paintEvent(QPaintEvent*) {
  const double ratio = devicePixelRatioF();
  if (drawn_.isNull() || drawn_.devicePixelRatio() != ratio) drawn_ = renderSvg(path_, size_, filter_, ratio);
  if (drawn_.isNull()) return;
  QPainter p(this);
  p.drawPixmap(0, 0, drawn_);
}

}  // namespace zr
