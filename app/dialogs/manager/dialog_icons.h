#pragma once
// The product's own small pictures, drawn as paths in the colour of their place, so that no
// asset is needed and no font glyph is missing (many systems draw those as empty boxes).

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QRectF>

class QPainter;

namespace zr {

enum class Glyph {
  // The dialogs' title and field pictures.
  lock,
  account,
  eye,
  eyeOff,
  tick,
  close,
  key,
  warning,
  // The peer views' tabs, header, toolbar and cards.
  recent,
  favorite,
  discovered,
  addressBook,
  deviceGroups,
  unknown,
  search,
  refresh,
  select,
  gridView,
  tileView,
  listView,
  sort,
  remove,
  tag,
  selectAll,
  // A key with two bits: a card's mark for a stored shared password.
  passwordKey,
  info,
};

// Draws `glyph` into `box` (square best) with `color`, on a 24 by 24 grid scaled to the box.
void paintGlyph(QPainter& p, const QRectF& box, Glyph glyph, const QColor& color);

// The glyph as a 24 by 24 icon.
QIcon glyphIcon(Glyph glyph, QColor color = QColor(0x80, 0x80, 0x80));

// A dialog's title row: the glyph drawn `size` pixels wide, then the text as plain text (named
// "title"), both to the left.
QWidget* glyphTitle(Glyph glyph, const QColor& color, int size, const QString& text);

// A label that shows one glyph in its foreground colour (the style sheet's "color").
class GlyphLabel : public QLabel {
public:
  explicit GlyphLabel(Glyph glyph, int glyphSize = 18, QWidget* parent = nullptr);
  Glyph glyph() const { return glyph_; }
  void setGlyph(Glyph glyph);
  QSize sizeHint() const override { return {glyphSize_ + 4, glyphSize_ + 4}; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  Glyph glyph_;
  int glyphSize_;
};

}  // namespace zr
