#pragma once
// The peer views' own small pictures, drawn as paths in the colour of their place: font
// glyphs for these are missing from many systems, which then draw empty boxes.

#include <QColor>
#include <QLabel>
#include <QRectF>

class QPainter;

namespace zr {

enum class PeerIcon {
  recent,
  favorite,
  discovered,
  addressBook,
  deviceGroups,
  unknown,
  search,
  close,
  refresh,
  select,
  gridView,
  tileView,
  listView,
  sort,
  remove,
  tag,
  selectAll,
  key,
  info,
};

// Draws `icon` into `box` (square best) with `color`.
void paintPeerIcon(QPainter& p, const QRectF& box, PeerIcon icon, const QColor& color);

// A label that shows one icon in its foreground colour (the style sheet's "color").
class PeerIconLabel : public QLabel {
public:
  explicit PeerIconLabel(PeerIcon icon, int iconSize = 18, QWidget* parent = nullptr);
  PeerIcon icon() const { return icon_; }
  void setIcon(PeerIcon icon);
  QSize sizeHint() const override { return {iconSize_ + 4, iconSize_ + 4}; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  PeerIcon icon_;
  int iconSize_;
};

}  // namespace zr
