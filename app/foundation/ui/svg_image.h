#pragma once
// Vector pictures of the module's assets, optionally painted in one colour.

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

namespace zr {

// Paints a picture in one colour: the colour keeps the picture's own alpha.
struct ColorFilter {
  QColor color;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceIn;
};

// None for no colour.
std::optional<ColorFilter> svgColor(std::optional<QColor> color);

// `path` is an asset name such as "assets/win.svg"; a resource path (":/...") is taken as it is.
QString assetPath(const QString& path);
// The picture drawn at `size` logical pixels for `devicePixelRatio`; a null pixmap when it cannot be read.
QPixmap renderSvg(const QString& path, QSize size, std::optional<ColorFilter> filter = {}, double devicePixelRatio = 1);
// `filter` applied to a pixmap's pixels.
QPixmap applyColorFilter(const QPixmap& source, const ColorFilter& filter);

// A picture of a fixed size.
class SvgImage : public QWidget {
  Q_OBJECT
public:
  SvgImage(QString path, QSize size, std::optional<ColorFilter> filter = {}, QWidget* parent = nullptr);
  const QString& path() const { return path_; }
  const std::optional<ColorFilter>& filter() const { return filter_; }
  void setFilter(std::optional<ColorFilter> filter);
  bool isValid() const;
  QSize sizeHint() const override { return size_; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QString path_;
  QSize size_;
  std::optional<ColorFilter> filter_;
  // Lists show many of the same picture: it is drawn once per ratio and filter.
  QPixmap drawn_;
};

}  // namespace zr
