#pragma once
// Small views of the home pages: an underlined text that acts on a click, and a dot.

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>

namespace zr {

class LinkLabel : public QLabel {
  Q_OBJECT
public:
  LinkLabel(const QString& text, std::function<void()> onClick, QWidget* parent = nullptr);
  void setOnClick(std::function<void()> f) { onClick_ = std::move(f); }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  std::function<void()> onClick_;
};

// A filled circle of `diameter` in a box with the given padding.
class DotWidget : public QWidget {
  Q_OBJECT
public:
  DotWidget(int diameter, QColor color, QMargins padding = {}, QWidget* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(QColor c);

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  int diameter_;
  QColor color_;
  QMargins padding_;
};

// The few glyphs of the home pages, drawn by hand.
enum class HomeGlyph { refresh, edit, moreVert, settings, close };

class GlyphIcon : public QWidget {
  Q_OBJECT
public:
  GlyphIcon(HomeGlyph glyph, int size, QWidget* parent = nullptr);
  HomeGlyph glyph() const { return glyph_; }
  QSize sizeHint() const override { return minimumSize(); }
  void setHighlighted(bool on);
  bool highlighted() const { return highlighted_; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  HomeGlyph glyph_;
  bool highlighted_ = false;
};

// A glyph that acts on a click and is highlighted while the pointer is over it.
class GlyphButton : public GlyphIcon {
  Q_OBJECT
public:
  GlyphButton(HomeGlyph glyph, int size, std::function<void()> onClick, QWidget* parent = nullptr);

protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  std::function<void()> onClick_;
};

}  // namespace zr
