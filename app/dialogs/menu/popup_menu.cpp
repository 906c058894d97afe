/*
 * Shows a popup menu and reports how it was closed. showMenu puts the entries into a PopupMenu,
 * wraps that in a MenuRoute, places and shows the route, and then waits for it to close. A pressed
 * item, a click outside and the loss of the context widget all end in the route's closed or
 * destroyed signal, and the first to arrive completes the one shared completer. The popped_ flag
 * lets a route close once and hides it from later lookups.
 */
#include "dialogs/menu/popup_menu.h"

#include "foundation/async/async.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

Q_LOGGING_CATEGORY(lcMenu, "zr.menu")

namespace {
constexpr int kMenuVerticalPadding = 8;
constexpr double kDefaultElevation = 8;
}  // namespace

// The size is cut first, so that shifting the menu back from the right or bottom edge cannot push
// it past the opposite one. With an area 500 wide, a left distance of 450 and a menu of 120, 570
// passes 500 and x becomes 380. Right to left, the menu's right edge is set from the right
// distance instead. The padding counts at the top and bottom alone, and the bottom distance is not
// used.
QRect placePopupMenu(const QRect& overlay, const QMargins& padding, const RelativeRect& position, QSize menu,
                     bool rightToLeft) {
  const QRect area = overlay;
  menu.setHeight(std::min(menu.height(), area.height() - padding.top() - padding.bottom()));
  menu.setWidth(std::min(menu.width(), area.width()));
  int x = rightToLeft ? static_cast<int>(area.left() + area.width() - position.right) - menu.width()
                      : static_cast<int>(area.left() + position.left);
  int y = static_cast<int>(area.top() + position.top);
  if (x < area.left())
    x = area.left();
  else if (x + menu.width() > area.left() + area.width())
    x = area.left() + area.width() - menu.width();
  if (y < area.top() + padding.top())
    y = area.top() + padding.top();
  else if (y + menu.height() > area.top() + area.height() - padding.bottom())
    y = area.top() + area.height() - padding.bottom() - menu.height();
  return QRect(QPoint(x, y), menu);
}

// The base class reads the height before options is moved into the member, since bases are
// initialised first. The body must therefore use options_, not the parameter.
PopupMenuItem::PopupMenuItem(QWidget* child, Options options, QWidget* parent)
    : PopupMenuEntry(options.height, parent), child_(child), options_(std::move(options)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(options_.padding);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_, 1, Qt::AlignLeft | Qt::AlignVCenter);
  setMinimumHeight(options_.height);
  setCursor(options_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setAttribute(Qt::WA_Hover);
}

void PopupMenuItem::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  e->accept();
}

// A tap is a left press on this item that is released inside it; dragging off before the release
// cancels it. A disabled item skips its action but still closes the menu, with no value.
void PopupMenuItem::mouseReleaseEvent(QMouseEvent* e) {
  const bool tapped = pressed_ && rect().contains(e->position().toPoint());
  pressed_ = false;
  e->accept();
  if (!tapped) return;
  if (options_.enabled && options_.onTap) options_.onTap();
  // The route is looked up after the tap has run, so if the tap closed the menu itself, none is
  // found here and no second close is tried.
  if (auto* route = MenuRoute::of(this); route && route->canPop())
    route->pop(options_.enabled ? options_.value : std::nullopt);
}

void PopupMenuItem::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}
void PopupMenuItem::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// Children paint after their parent, so the tint at 12 percent opacity lies behind the item's
// child.
void PopupMenuItem::paintEvent(QPaintEvent*) {
  if (!hovered_ || !options_.enabled) return;
  QPainter p(this);
  QColor c = palette().color(QPalette::Highlight);
  c.setAlphaF(0.12);
  p.fillRect(rect(), c);
}

PopupMenuDivider::PopupMenuDivider(int height, QWidget* parent) : PopupMenuEntry(height, parent) {
  setFixedHeight(height);
}

void PopupMenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor c = palette().color(QPalette::WindowText);
  c.setAlphaF(0.12);
  // One pixel high at half the height, rounded down: y = 8 for a height of 16 and y = 1 for a
  // height of 3.
  p.fillRect(QRect(0, height() / 2, width(), 1), c);
}

PopupMenu::PopupMenu(std::vector<PopupMenuEntry*> items, std::optional<double> elevation, QWidget* parent)
    : QFrame(parent), elevation_(elevation.value_or(kDefaultElevation)) {
  setObjectName("popupMenu");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("popupMenuScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, kMenuVerticalPadding, 0, kMenuVerticalPadding);
  column->setSpacing(0);
  for (auto* item : items) {
    // Adding the entry to the column makes it a child of the body, which the scroll area owns, so
    // items_ holds plain pointers that are not deleted by hand.
    column->addWidget(item);
    items_.emplace_back(item);
  }
  scroll->setWidget(body);
  outer->addWidget(scroll);
}

// Summed from the entries, because a scroll area's own hint is bounded and need not cover its
// content. An entry counts with its hint or its entry height, whichever is greater: heights of 20,
// 20 and 3 with smaller hints give 16 + 43 = 59, plus the frame's margins.
QSize PopupMenu::sizeHint() const {
  int width = 0, height = 2 * kMenuVerticalPadding;
  for (const auto& item : items_) {
    // An entry hidden by its menu (a search, say) takes no room.
    if (item->isHidden()) continue;
    const QSize s = item->sizeHint().expandedTo(item->minimumSizeHint());
    width = std::max(width, s.width());
    height += std::max(s.height(), item->entryHeight());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// The popup flag makes the toolkit hide the route on a click outside. The context is the route's
// parent, so destroying the context destroys the route with it.
MenuRoute::MenuRoute(QWidget* context, PopupMenu* menu)
    : QWidget(context, Qt::Popup | Qt::FramelessWindowHint), context_(context), menu_(menu) {
  setObjectName("menuRoute");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  menu->setParent(this);
  layout->addWidget(menu);
}

// Walks up the parents, and the nearest route decides: one that has already popped counts as none,
// and the walk does not go on past it.
MenuRoute* MenuRoute::of(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (auto* r = qobject_cast<MenuRoute*>(const_cast<QWidget*>(p))) return r->popped_ ? nullptr : r;
  return nullptr;
}

void MenuRoute::pop(std::optional<QVariant> value) {
  if (popped_) return;
  // Set before hide(), because hiding calls hideEvent, which would otherwise pop again and report
  // a second close.
  popped_ = true;
  emit closed(std::move(value));
  hide();
  // Deferred, since pop can be called from an event handler of a widget inside the route, which
  // must still exist when the handler returns.
  deleteLater();
}

void MenuRoute::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A click outside closes the popup without a value.
  if (!popped_) pop(std::nullopt);
}

void MenuRoute::place(const RelativeRect& position) {
  QWidget* window = context_ ? context_->window() : nullptr;
  if (!window) return;
  // The route is a window of its own, so the overlay is the context window's area in screen
  // coordinates.
  const QRect overlay(window->mapToGlobal(QPoint(0, 0)), window->size());
  const bool rtl = context_->layoutDirection() == Qt::RightToLeft;
  const QRect r = placePopupMenu(overlay, QMargins(), position, menu_->sizeHint(), rtl);
  setGeometry(r);
}

namespace {
// Called as the route is shown, before it can have gone.
QCoro::Task<std::optional<QVariant>> awaitClose(WindowScope& scope, MenuRoute* route) {
  // Both handlers below hold a copy of this completer. A normal close emits closed and later
  // destroyed, so each handler checks isCompleted() before it completes.
  SharedCompleter<std::optional<QVariant>> done(scope);
  QObject::connect(route, &MenuRoute::closed, route, [done](std::optional<QVariant> v) mutable {
    if (!done.isCompleted()) done.complete(std::move(v));
  });
  // A route goes with its context widget without popping: that closes it with no value.
  QObject::connect(route, &QObject::destroyed, [done]() mutable {
    if (!done.isCompleted()) done.complete(std::nullopt);
  });
  co_return co_await done.future();
}
}  // namespace

// A coroutine, so the position, items and elevation are taken by value and stay valid while it
// waits. The context must belong to a window with a scope; if not, the exception reaches the
// caller when it awaits the task.
QCoro::Task<std::optional<QVariant>> showMenu(QWidget* context, RelativeRect position,
                                              std::vector<PopupMenuEntry*> items, std::optional<double> elevation) {
  WindowScope* scope = WindowScope::of(context);
  if (!scope) throw std::runtime_error("showMenu needs a widget of a window");
  auto* menu = new PopupMenu(std::move(items), elevation);
  auto* route = new MenuRoute(context, menu);
  // Qt does not hand a palette down to a separate window by default. The look is set before
  // place(), as a style can change the size hint that place() reads.
  route->setPalette(context->window()->palette());
  route->setStyleSheet(context->window()->styleSheet());
  route->place(position);
  route->show();
  co_return co_await awaitClose(*scope, route);
}

// Searches the application's top-level widgets for a route that has not popped and whose parent is
// in the same window. A null context matches no route and gives null.
MenuRoute* openMenuRoute(const QWidget* context) {
  const QWidget* window = context ? context->window() : nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* r = qobject_cast<MenuRoute*>(w);
    if (r && r->canPop() && r->parentWidget() && r->parentWidget()->window() == window) return r;
  }
  return nullptr;
}

}  // namespace zr
