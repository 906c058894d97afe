#pragma once
// The system's popup menu: placed at its position without switching sides, as
// wide as its widest entry, opened and closed without animation.

#include "foundation/core/window_scope.h"

#include <QFrame>
#include <QLoggingCategory>
#include <QMargins>
#include <QRect>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcMenu)

// A rectangle by its distances from the left, top, right and bottom edges of a container.
struct RelativeRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  static RelativeRect fromRect(const QRectF& rect, const QSizeF& container) {
    return {rect.left(), rect.top(), container.width() - rect.right(), container.height() - rect.bottom()};
  }
  static RelativeRect fromPoint(const QPointF& p, const QSizeF& container) { return fromRect(QRectF(p, p), container); }
};

// Where a menu of `menu` size goes inside `overlay` (both in one coordinate space), and
// how tall it may be: never taller than the overlay less its padding.
QRect placePopupMenu(const QRect& overlay, const QMargins& padding, const RelativeRect& position, QSize menu,
                     bool rightToLeft);

class MenuRoute;

// Everything a menu shows.
class PopupMenuEntry : public QWidget {
  Q_OBJECT
public:
  explicit PopupMenuEntry(int height, QWidget* parent = nullptr) : QWidget(parent), height_(height) {}
  int entryHeight() const { return height_; }
  virtual bool representsValue() const { return false; }

private:
  int height_;
};

// A pressable entry: its tap runs first, then the menu closes with its value.
class PopupMenuItem : public PopupMenuEntry {
  Q_OBJECT
public:
  struct Options {
    std::optional<QVariant> value;
    std::function<void()> onTap;
    bool enabled = true;
    int height = 20;
    QMargins padding{16, 0, 16, 0};
  };
  PopupMenuItem(QWidget* child, Options options, QWidget* parent = nullptr);
  bool representsValue() const override { return options_.value.has_value(); }
  QWidget* child() const { return child_; }

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  QWidget* child_;
  Options options_;
  bool pressed_ = false;
  bool hovered_ = false;
};

class PopupMenuDivider : public PopupMenuEntry {
  Q_OBJECT
public:
  explicit PopupMenuDivider(int height = 16, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* e) override;
};

// The menu body as a plain view: a card holding the entries in a vertical scroll area.
class PopupMenu : public QFrame {
  Q_OBJECT
public:
  PopupMenu(std::vector<PopupMenuEntry*> items, std::optional<double> elevation = std::nullopt,
            QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  double elevation() const { return elevation_; }
  const std::vector<PopupMenuEntry*>& items() const { return items_; }

private:
  // Children of the menu's body: they go with the menu.
  std::vector<PopupMenuEntry*> items_;
  double elevation_;
};

// The popup route of `showMenu`: a click outside closes it with no value.
class MenuRoute : public QWidget {
  Q_OBJECT
public:
  MenuRoute(QWidget* context, PopupMenu* menu);
  // The open route that `w` is shown in, or none.
  static MenuRoute* of(const QWidget* w);
  bool canPop() const { return !popped_; }
  void pop(std::optional<QVariant> value = std::nullopt);
  PopupMenu* menu() const { return menu_; }
  // Places the menu for `position` in the context window's overlay.
  void place(const RelativeRect& position);

signals:
  void closed(std::optional<QVariant> value);

protected:
  void hideEvent(QHideEvent* e) override;

private:
  // The route's parent: it outlives the route.
  QWidget* context_;
  PopupMenu* menu_;
  bool popped_ = false;
};

// Opens a menu at `position` (relative to the window of `context`); completes when it
// closes, with the chosen item's value or none.
QCoro::Task<std::optional<QVariant>> showMenu(QWidget* context, RelativeRect position,
                                              std::vector<PopupMenuEntry*> items,
                                              std::optional<double> elevation = std::nullopt);
// The route that the last showMenu of `context`'s window opened (for tests and callers
// that close a menu themselves).
MenuRoute* openMenuRoute(const QWidget* context);

}  // namespace zr
