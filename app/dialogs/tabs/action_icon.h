#pragma once
// The square icon buttons of the tab bar, and the bar's add button.

#include <QAbstractButton>
#include <QPushButton>

#include <functional>
#include <string>

namespace zr {

class WindowScope;

// The glyphs of the app's "Tabbar" icon font, drawn here by hand.
enum class TabbarGlyph : char16_t {
  minimize = 0xE609,
  maximize = 0xE606,
  restore = 0xE607,
  close = 0xE668,
  arrowDown = 0xE6A0,
  closeSmall = 0xE6A1,
  menu = 0xE628,
};

void paintTabbarGlyph(QPainter& p, TabbarGlyph glyph, const QRectF& box, const QColor& color);

class ActionIcon : public QAbstractButton {
  Q_OBJECT
public:
  struct Options {
    std::string message;  // translation key of the tooltip; empty for none
    TabbarGlyph icon = TabbarGlyph::close;
    std::function<void()> onTap;
    std::function<void()> onTapDown;
    bool isClose = false;
    int iconSize = 12;
    int boxSize = 27;
  };
  explicit ActionIcon(Options options, QWidget* parent = nullptr);
  void setGlyph(TabbarGlyph g, const std::string& message);
  void setOnTap(std::function<void()> onTap);
  TabbarGlyph glyph() const { return o_.icon; }
  bool isDisabled() const { return !o_.onTap; }
  bool hovered() const { return hovered_; }
  QColor iconColor() const;
  QColor hoverColor() const;
  QSize sizeHint() const override { return {o_.boxSize, o_.boxSize}; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  Options o_;
  bool hovered_ = false;
};

// "New Connection": brings the main window to the front.
class AddButton : public QPushButton {
  Q_OBJECT
public:
  explicit AddButton(WindowScope& scope, QWidget* parent = nullptr);
};

}  // namespace zr
