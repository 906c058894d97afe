/*
 * Builds picture widgets of a fixed square size from asset files, and loads one plain pixmap.
 */
#include "foundation/ui/images.h"

#include "foundation/ui/svg_image.h"
#include "foundation/util/helpers.h"

#include <QLabel>

namespace zr {

namespace detail {
QWidget* rasterOrVector(const QString& png, const QString& svg, int size) {
  QPixmap source(assetPath(png));
  // A file that is absent or cannot be decoded gives a null pixmap, and the vector picture takes
  // its place.
  if (source.isNull()) return new SvgImage(svg, QSize(size, size));
  auto* label = new QLabel;
  label->setObjectName("rasterImage");
  label->setFixedSize(size, size);
  label->setScaledContents(true);
  label->setPixmap(source);
  return label;
}
}  // namespace detail

QWidget* loadIcon(int size) { return detail::rasterOrVector("assets/icon.png", "assets/icon.svg", size); }

QWidget* getPlatformImage(const QString& platform, int size) {
  const QString path = platformImagePath(platform);
  // The empty box takes the same room as a logo, so the layout around it does not shift.
  if (path.isEmpty()) {
    auto* box = new QWidget;
    box->setFixedSize(size, size);
    return box;
  }
  return new SvgImage(path, QSize(size, size));
}

QPixmap iconHardDrive() { return QPixmap(assetPath("assets/hard_drive.png")); }

}  // namespace zr
