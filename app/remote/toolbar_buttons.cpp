/*
 * Builds the toolbar's buttons, popup menus, menu items and value slider. A menu item is a closure
 * that makes a widget: a menu asks its getter for the items, calls each with itself, and stacks
 * the results in a fresh body, so a rebuild makes new widgets instead of editing old ones. Nested
 * menus are separate popups joined by parent and submenu pointers, and closing one end of that
 * chain is passed along it. Activating an item normally closes the chain first and runs the action
 * last. Sections fetched by a coroutine run in a scope tied to the current body, which a rebuild
 * renews before the old body goes.
 */
#include "remote/toolbar_buttons.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "input/input_model.h"
#include "remote/remote_log.h"
#include "session/ffi.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

namespace zr::toolbar {

namespace {

// Matched by exact text against the untranslated tooltip key, so rewording a key at a button drops
// its label here. Two keys may share one label, as the two chat entries do.
constexpr std::pair<const char*, const char*> kTechnicianLabels[] = {
    {"Pin Toolbar", "Pin"},
    {"Unpin Toolbar", "Unpin"},
    {"Control Actions", "Actions"},
    {"Display Settings", "Display / Zoom"},
    {"Keyboard Settings", "Keyboard"},
    {"Chat", "Chat"},
    {"Text chat", "Chat"},
    {"Voice call", "Voice call"},
    {"Start session recording", "Record"},
    {"Stop session recording", "Stop recording"},
    {"Close", "Disconnect"},
};

// What an item does when it is activated, and how the menu answers.
class ItemView : public QWidget {
public:
  // Takes over `label` as a child and copies its text to the "text" property. A disabled item
  // greys out its label and sets `enabled_`, but the widget itself stays enabled, so it still gets
  // mouse moves and closes a sibling's nested menu when entered.
  ItemView(ToolbarMenu& menu, QWidget* label, bool enabled) : menu_(menu), enabled_(enabled) {
    setObjectName("toolbarMenuItem");
    setAttribute(Qt::WA_Hover);
    // Without tracking, move events would come only while a button is held, and hovering would not
    // record the pointer.
    setMouseTracking(true);
    setMinimumHeight(28);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(8, 2, 8, 2);
    row_->setSpacing(6);
    // The column has a fixed width even when empty, so labels line up between items with and
    // without a glyph.
    indicator_ = new QLabel(this);
    indicator_->setFixedWidth(14);
    indicator_->setObjectName("toolbarItemIndicator");
    row_->addWidget(indicator_);
    if (label) {
      label->setParent(this);
      if (auto* l = qobject_cast<QLabel*>(label))
        setProperty("text", l->text());
      else if (label->property("text").isValid())  // a composed label names its text
        setProperty("text", label->property("text"));
      row_->addWidget(label, 1);
      if (!enabled_) label->setEnabled(false);
    } else {
      // Takes the room of the missing label, so trailing widgets still sit at the right end.
      row_->addStretch(1);
    }
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setProperty("itemEnabled", enabled_);
  }
  void setIndicator(const QString& glyph) { indicator_->setText(glyph); }
  void addTrailing(QWidget* w) {
    if (w) row_->addWidget(w);
  }
  // Run on a left release inside an enabled item; not used when `submenu` is set, since the
  // release then opens the nested menu instead.
  std::function<void()> activate;
  bool closeOnActivate = true;
  // Has an effect only together with `closeOnActivate`.
  bool refreshPointer = true;
  MenuItemsGetter submenu;

protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    // The pointer's window position, as the session would have seen it.
    if (FFI* ffi = menu_.ffi(); ffi && ffi->inputModel) {
      // The context's window is used, not this item's own, because the menu is a popup and thus a
      // separate window. Without a context the global position is recorded as it is.
      QWidget* w = menu_.context() ? menu_.context()->window() : nullptr;
      const QPointF global = e->globalPosition();
      ffi->inputModel->setLastMousePos(w ? QPointF(w->mapFromGlobal(global.toPoint())) : global);
    }
    QWidget::mouseMoveEvent(e);
  }
  void enterEvent(QEnterEvent* e) override {
    hovered_ = true;
    // Moving onto a plain or disabled item closes the nested menu a sibling had opened, so at most
    // one is open per menu.
    if (submenu && enabled_)
      menu_.openSubmenu(this, submenu);
    else
      menu_.closeSubmenu();
    update();
    QWidget::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    hovered_ = false;
    update();
    QWidget::leaveEvent(e);
  }
  // Accepted so that the press stops at the item and does not pass on to its parent widgets.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Dragging off the item before letting go cancels the click.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || !enabled_) return;
    if (submenu) {
      menu_.openSubmenu(this, submenu);
      return;
    }
    // The item's action may rebuild or close its menu: keep what it needs.
    auto act = activate;
    // Taken before closing for the same reason as the action. The order is: close the chain, send
    // the pointer again, then act, so an action that opens a dialog does so after the popups are
    // gone.
    FFI* ffi = menu_.ffi();
    if (closeOnActivate) {
      menu_.closeAll();
      if (refreshPointer) menuDismissCallback(ffi);
    }
    if (act) act();
  }
  // Lit under the pointer, and while its own nested menu is open. A nested menu takes the pointer
  // without a leave reaching this item, so the pointer's place decides, not the last enter alone.
  bool lit() const {
    if (!enabled_) return false;
    if (submenu && menu_.submenuAnchor() == this) return true;
    return hovered_ && rect().contains(mapFromGlobal(QCursor::pos()));
  }
  void paintEvent(QPaintEvent*) override {
    if (!lit()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::Highlight);
    c.setAlphaF(0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), ToolbarTheme::menuButtonBorderRadius, ToolbarTheme::menuButtonBorderRadius);
  }

private:
  ToolbarMenu& menu_;
  QHBoxLayout* row_;
  QLabel* indicator_;
  bool enabled_;
  bool hovered_ = false;
};

// A 12 px high strip with a one pixel line at its middle, inset 4 px at both ends: in a 100 px
// wide menu the line is 92 px long.
class Divider : public QWidget {
public:
  Divider() {
    setObjectName("toolbarMenuDivider");
    setFixedHeight(ToolbarTheme::dividerHeight);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.15);
    p.fillRect(QRect(4, height() / 2, width() - 8, 1), c);
  }
};

// A flow of the menu's body: it ends when the body is rebuilt or the menu goes.
QCoro::Task<> fillLater(Scope& flows, QWidget* section, ToolbarMenu* menu,
                        std::function<QCoro::Task<std::vector<MenuItem>>()> items) {
  // `section` and `menu` are plain pointers used after the wait, so this must run in a scope that
  // ends before either of them is destroyed. `items` is a by-value parameter and lives in the
  // coroutine's frame.
  std::vector<MenuItem> got;
  try {
    auto fetched = guardedBy(flows, items());
    got = co_await fetched;
  } catch (const std::exception& e) {
    // A failed fetch leaves the section empty and the rest of the menu usable.
    qCDebug(lcRemote).noquote() << "A menu section could not be filled:" << e.what();
    co_return;
  }
  // The cast relies on laterSection giving the section a QVBoxLayout.
  auto* column = static_cast<QVBoxLayout*>(section->layout());
  for (auto& item : got)
    if (QWidget* w = item ? item(*menu) : nullptr) column->addWidget(w);
  // Size first, place second: a menu that opens above or to the left of its anchor has to move
  // when it grows.
  menu->adjustSize();
  menu->reposition();
}

}  // namespace

MenuSide menuSideForEdge(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::top: return MenuSide::below;
    case ToolbarEdge::bottom: return MenuSide::above;
    case ToolbarEdge::left: return MenuSide::right;
    case ToolbarEdge::right: return MenuSide::left;
  }
  // Reached only by a value outside the enumerators.
  return MenuSide::below;
}

// Starts at `w` itself and climbs its parents; the nearest "toolbarEdge" property wins. A null `w`
// skips the loop and gives the top edge.
ToolbarEdge toolbarEdgeOf(const QWidget* w) {
  for (; w; w = w->parentWidget())
    if (const QVariant edge = w->property("toolbarEdge"); edge.isValid())
      return toolbarEdgeFromText(edge.toString().toStdString());
  return ToolbarEdge::top;
}

// Example: a 200x150 menu asked to open below a 32x32 anchor at (100, 700), in bounds 1000x760
// from the origin. Below gives y 732 and a bottom of 881, past 759, while above gives y 550 and
// fits, so the result is (100, 550). Invalid bounds switch off both the flip and the clamp.
QPoint menuPosition(QRect anchor, QSize menu, MenuSide side, QRect bounds) {
  const bool bounded = bounds.isValid();
  auto at = [&](MenuSide s) {
    switch (s) {
      // Top plus height, because QRect::bottom() is one pixel less and the menu would overlap the
      // anchor's last row.
      case MenuSide::below: return QPoint(anchor.left(), anchor.top() + anchor.height());
      case MenuSide::above: return QPoint(anchor.left(), anchor.top() - menu.height());
      case MenuSide::right: return QPoint(anchor.left() + anchor.width(), anchor.top());
      case MenuSide::left: return QPoint(anchor.left() - menu.width(), anchor.top());
    }
    return anchor.topLeft();
  };
  // Along the side's axis only: the other axis is put right by the clamp below.
  auto fitsAcross = [&](QPoint q, MenuSide s) {
    if (!bounded) return true;
    const QRect r(q, menu);
    return s == MenuSide::below || s == MenuSide::above ? r.top() >= bounds.top() && r.bottom() <= bounds.bottom()
                                                        : r.left() >= bounds.left() && r.right() <= bounds.right();
  };
  const MenuSide opposite = side == MenuSide::below   ? MenuSide::above
                            : side == MenuSide::above ? MenuSide::below
                            : side == MenuSide::right ? MenuSide::left
                                                      : MenuSide::right;
  QPoint p = at(side);
  // The side changes only if the opposite one really fits. If neither does, the requested side
  // stays and the clamp below may push the menu over its anchor.
  if (!fitsAcross(p, side) && fitsAcross(at(opposite), opposite)) p = at(opposite);
  if (!bounded) return p;
  // Moved in as far as it goes; a menu larger than the window keeps its top-left corner inside.
  p.setX(std::max(bounds.left(), std::min(p.x(), bounds.left() + bounds.width() - menu.width())));
  // The outer max wins over the inner min: a menu 900 high in bounds of 760 from y 0 gets min(y,
  // -140), then max(0, -140), so 0.
  p.setY(std::max(bounds.top(), std::min(p.y(), bounds.top() + bounds.height() - menu.height())));
  return p;
}

// No value means an icon-only button, and is the answer for any other application name as well as
// for a tooltip missing from the table.
std::optional<std::string> toolbarLabel(WindowScope& scope, const std::string& tooltip) {
  if (bindOf(scope).mainGetAppNameSync() != "ZantorRemoteTechnician") return std::nullopt;
  for (const auto& [key, label] : kTechnicianLabels)
    if (tooltip == key) return std::string(label);
  return std::nullopt;
}

QFont toolbarLabelFont(const QFont& base) {
  QFont f = base;
  f.setPointSize(11);
  return f;
}

// Example: "Pin" counts as 32 + 7 * 3 + 12 = 65, and its drawn width is 37 plus the text's
// advance, so the drawn width takes over once the text is wider than 28 px. `width` is ignored
// when there is a label. The constants of the drawn width must match the offsets in
// IconMenuButton::paintEvent.
int toolbarButtonWidth(const std::optional<std::string>& label, std::optional<int> width, const QFont* font) {
  if (!label) return width.value_or(ToolbarTheme::buttonSize);
  const QString text = QString::fromStdString(*label);
  const int byCount = ToolbarTheme::buttonSize + 7 * static_cast<int>(text.size()) + 12;
  if (!font) return byCount;
  // The icon's inset, the icon, the gaps on both sides of the label and the label as drawn.
  const int drawn = 6 + 20 + 5 + QFontMetrics(*font).horizontalAdvance(text) + 5 + 1;
  return std::max(byCount, drawn);
}

IconMenuButton::IconMenuButton(WindowScope& scope, IconButtonOptions options, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)) {
  setObjectName("toolbarButton");
  setProperty("tooltipKey", QString::fromStdString(options_.tooltip));
  // Must be set before the size is fixed below, since sizeHint() reads the label.
  label_ = toolbarLabel(scope, options_.tooltip);
  // An icon passed in takes precedence over the asset name.
  if (options_.icon.isNull() && !options_.assetName.empty())
    options_.icon = QIcon(QString::fromStdString(options_.assetName));
  setToolTip(qtranslate(scope, options_.tooltip));
  // Decided once, from whether a handler was passed in; setting `onPressed` later does not enable
  // the button.
  setEnabled(static_cast<bool>(options_.onPressed));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFixedSize(sizeHint());
  // The handler is looked up in `options_` at click time, so a subclass can replace it after
  // construction, as IconSubmenuButton does.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (options_.onPressed) options_.onPressed();
  });
}

// With default margins and no label this is 32 + 2 * 2 = 36 by 32 + 2 * 6 = 44, and 44 by 36 after
// an odd number of quarter turns.
QSize IconMenuButton::sizeHint() const {
  const QFont labelFont = toolbarLabelFont(font());
  const QSize upright(toolbarButtonWidth(label_, options_.width, &labelFont) + 2 * options_.hMargin,
                      ToolbarTheme::buttonSize + 2 * options_.vMargin);
  return options_.quarterTurns % 2 ? upright.transposed() : upright;
}

// The size is fixed, so it has to be set again here; a repaint alone would draw the turned face
// into the old shape.
void IconMenuButton::setQuarterTurns(int turns) {
  options_.quarterTurns = turns;
  setFixedSize(sizeHint());
  update();
}

void IconMenuButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(e);
}
void IconMenuButton::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void IconMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A turned button paints upright in turned coordinates.
  const int turns = ((options_.quarterTurns % 4) + 4) % 4;
  const QSize upright = turns % 2 ? size().transposed() : size();
  // Rotation is about the painter's origin, so the origin first moves to the corner where the
  // upright top-left ends up: for one turn clockwise, the widget's top-right. From here on all
  // drawing uses upright coordinates.
  if (turns == 1) {
    p.translate(width(), 0);
    p.rotate(90);
  } else if (turns == 2) {
    p.translate(width(), height());
    p.rotate(180);
  } else if (turns == 3) {
    p.translate(0, height());
    p.rotate(-90);
  }
  const QRect face(options_.hMargin, options_.vMargin, upright.width() - 2 * options_.hMargin,
                   ToolbarTheme::buttonSize);
  QColor bg = hover_ ? options_.hoverColor : options_.color;
  if (!isEnabled()) bg.setAlphaF(0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(face), ToolbarTheme::iconRadius, ToolbarTheme::iconRadius);
  const int iconSize = 20;
  // With a label the icon sits 6 px in and the text starts at 6 + 20 + 5 = 31, as
  // toolbarButtonWidth reckons. Without one the icon is centred, which in a 32 px face is also 6
  // px in.
  int x = face.left() + (label_ ? 5 + 1 : (face.width() - iconSize) / 2);
  // A button sized to a wide picture (the display layout) shows it whole.
  if (options_.width && !label_ && !options_.icon.isNull()) {
    options_.icon.paint(&p, face);
    return;
  }
  if (!options_.icon.isNull())
    options_.icon.paint(&p, QRect(x, face.top() + (face.height() - iconSize) / 2, iconSize, iconSize));
  if (label_) {
    p.setFont(toolbarLabelFont(font()));
    p.setPen(Qt::white);
    p.drawText(QRect(x + iconSize + 5, face.top(), face.right() - (x + iconSize + 5), face.height()),
               Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(*label_));
  }
}

// `context` becomes the Qt parent, so the menu is destroyed with it at the latest. A nested menu
// passes the menu it opens from as `parentMenu`, which is a link for closing and not ownership.
ToolbarMenu::ToolbarMenu(QWidget* context, MenuItemsGetter getter, FFI* ffi, ToolbarMenu* parentMenu)
    : QWidget(context, Qt::Popup | Qt::FramelessWindowHint),
      context_(context),
      getter_(std::move(getter)),
      ffi_(ffi),
      parent_(parentMenu) {
  setObjectName("toolbarMenu");
  // A closed menu is deleted, so whoever keeps a pointer to one needs a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
  if (context) {
    // A popup is a window of its own, and by default Qt does not hand a parent's palette down to
    // child windows.
    setPalette(context->window()->palette());
    setStyleSheet(context->window()->styleSheet());
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(ToolbarTheme::menuPadding());
  outer->setSpacing(0);
  // Prefers the session's scope and falls back to the window's. With neither, `bodyFlows_` stays
  // empty and later sections are left unfilled. This has to come before rebuild(), whose items ask
  // for the scope.
  Scope* flowsOuter = ffi ? static_cast<Scope*>(&ffi->sessionScope()) : static_cast<Scope*>(WindowScope::of(context));
  if (flowsOuter) bodyFlows_.emplace(*flowsOuter, "toolbar menu");
  rebuild();
}

// Members are destroyed before the QWidget base deletes the child widgets, so the scope of the
// flows goes before the sections they write to.
ToolbarMenu::~ToolbarMenu() = default;

void ToolbarMenu::rebuild() {
  // The nested menu is anchored to an item of the body about to be replaced, so it has to close
  // first.
  closeSubmenu();
  if (body_) {
    // Renewed before the old body is released, so that no flow goes on to fill a section that is
    // gone.
    if (bodyFlows_) bodyFlows_->renew();
    // Deferred, because the rebuild may have been called from an event handler of an item inside
    // this body.
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  body_->setObjectName("toolbarMenuBody");
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (getter_)
    for (auto& item : getter_())
      if (QWidget* w = item ? item(*this) : nullptr) column->addWidget(w);
  layout()->addWidget(body_);
  adjustSize();
  // Does nothing during construction, when no anchor is set yet.
  reposition();
}

// Picks the views by object name at any depth, so items inside a later-filled section are included
// while the section's own widget is not. A new kind of item needs one of these names to be listed.
std::vector<QWidget*> ToolbarMenu::items() const {
  std::vector<QWidget*> out;
  if (!body_) return out;
  for (auto* w : body_->findChildren<QWidget*>())
    if (w->objectName() == "toolbarMenuItem" || w->objectName() == "toolbarMenuDivider" ||
        w->objectName() == "toolbarMenuWidget")
      out.push_back(w);
  return out;
}

// Sets no anchor, so later size changes leave the menu where it was put.
void ToolbarMenu::openAt(QPoint globalTopLeft) {
  move(globalTopLeft);
  show();
}

// The anchor and side are kept, so that reposition() can use them again whenever the content
// grows.
void ToolbarMenu::openBeside(QRect anchor, MenuSide side) {
  anchor_ = anchor;
  side_ = side;
  reposition();
  show();
}

void ToolbarMenu::reposition() {
  if (!anchor_) return;
  QWidget* window = context_ ? context_->window() : nullptr;
  // Inside the window that holds the button; a menu without one only takes its side.
  const QRect bounds = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) : QRect();
  // Takes the larger of the wanted and the present size, so the fit is not judged on a size that
  // is too small.
  move(menuPosition(*anchor_, sizeHint().expandedTo(size()), side_, bounds));
}

void ToolbarMenu::openSubmenu(QWidget* item, MenuItemsGetter getter) {
  // Entering an item and then clicking it both lead here; the second call leaves the open menu
  // alone.
  if (submenu_ && submenu_->property("anchor").value<QObject*>() == item) return;
  closeSubmenu();
  // The nested menu shares this one's context, so it is clamped to the same window, and is owned
  // by that context rather than by this menu.
  auto* menu = new ToolbarMenu(context_, std::move(getter), ffi_, this);
  menu->setProperty("anchor", QVariant::fromValue<QObject*>(item));
  submenu_ = menu;
  menu->openBeside(QRect(item->mapToGlobal(QPoint(0, 0)), item->size()), MenuSide::right);
}

// The property holds a plain pointer that is not cleared when the item dies. rebuild() keeps it
// valid by closing the nested menu before the items go.
QWidget* ToolbarMenu::submenuAnchor() const {
  return submenu_ ? qobject_cast<QWidget*>(submenu_->property("anchor").value<QObject*>()) : nullptr;
}

void ToolbarMenu::closeSubmenu() {
  if (submenu_) {
    // Its item is drawn as it stands now.
    if (QWidget* anchor = submenuAnchor()) anchor->update();
    // Cleared before the close, so the repaint requested above finds no open nested menu and the
    // item loses its highlight unless the pointer is on it.
    ToolbarMenu* m = submenu_;
    submenu_ = nullptr;
    // Marks the close as coming from code. Otherwise hideEvent would treat it as a click outside
    // and might close the parent menus too.
    m->closing_ = true;
    m->closeSubmenu();
    m->close();
  }
}

// Climbs to the outermost menu and closes from there down, so it can be called on a menu at any
// depth. Deletion on close is deferred, so an item that calls this from its own handler can still
// finish.
void ToolbarMenu::closeAll() {
  ToolbarMenu* top = this;
  while (top->parent_) top = top->parent_;
  top->closing_ = true;
  top->closeSubmenu();
  top->close();
}

void ToolbarMenu::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A click outside closes the whole chain; one on the menu this one is nested in leaves that open.
  if (!closing_) {
    // Set first, so that a closeAll() coming back through the parent does not run this branch
    // again.
    closing_ = true;
    closeSubmenu();
    if (parent_) {
      // Detaches this menu from its parent, so the parent does not try to close it a second time.
      if (parent_->submenu_ == this) parent_->submenu_ = nullptr;
      if (!parent_->frameGeometry().contains(QCursor::pos())) parent_->closeAll();
    }
  }
  // Emitted for each hide, whether it came from the user or from code.
  emit closed();
}

// The base is given an empty handler because it disables a button that has none; the real one,
// which needs `this`, replaces it in the body.
IconSubmenuButton::IconSubmenuButton(WindowScope& scope, std::string tooltip, QIcon icon,
                                     MenuItemsGetter menuChildrenGetter, FFI* ffi, std::optional<int> width,
                                     QWidget* parent)
    : IconMenuButton(scope,
                     IconButtonOptions{.icon = std::move(icon),
                                       .tooltip = std::move(tooltip),
                                       .color = QColor::fromRgba(ToolbarTheme::blueColor),
                                       .hoverColor = QColor::fromRgba(ToolbarTheme::hoverBlueColor),
                                       .onPressed = [] {},
                                       .width = width},
                     parent),
      getter_(std::move(menuChildrenGetter)),
      ffi_(ffi) {
  setObjectName("toolbarSubmenuButton");
  options_.onPressed = [this] { openMenu(); };
}

// Works as a toggle: a press while the menu exists closes it. A new menu opens away from the
// docked edge, for example above a toolbar at the bottom.
void IconSubmenuButton::openMenu() {
  if (menu_) {
    menu_->closeAll();
    return;
  }
  menu_ = new ToolbarMenu(this, getter_, ffi_);
  menu_->openBeside(QRect(mapToGlobal(QPoint(0, 0)), size()), menuSideForEdge(toolbarEdgeOf(this)));
}

// A closed menu needs nothing here, as the getter is asked afresh on the next opening.
void IconSubmenuButton::rebuild() {
  update();
  if (menu_) menu_->rebuild();
}

// Makes a new label on each call, since a rebuild deletes the earlier one with its body. Plain
// text format shows markup characters in the text literally.
LabelView textLabel(QString text) {
  return [text] {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return static_cast<QWidget*>(l);
  };
}

void menuDismissCallback(FFI* ffi) {
  if (ffi && ffi->inputModel) ffi->inputModel->refreshMousePos();
}

// Nothing is created here: the returned closure keeps copies of its arguments and makes a new view
// at each build of the menu.
MenuItem menuButton(FFI* ffi, LabelView child, std::function<void()> onPressed, LabelView trailingIcon) {
  (void)ffi;
  return [child, onPressed, trailingIcon](ToolbarMenu& menu) -> QWidget* {
    auto* v = new ItemView(menu, child ? child() : nullptr, static_cast<bool>(onPressed));
    v->activate = onPressed;
    if (trailingIcon) v->addTrailing(trailingIcon());
    return v;
  };
}

// A missing value counts as unchecked, so activating it reports true. The state is captured when
// the item is made: the box does not flip by itself, and a new state shows once the getter
// supplies a new item.
MenuItem ckbMenuButton(FFI*, std::optional<bool> value, std::function<void(bool)> onChanged, LabelView child) {
  return [value, onChanged, child](ToolbarMenu& menu) -> QWidget* {
    auto* v = new ItemView(menu, child ? child() : nullptr, static_cast<bool>(onChanged));
    v->setProperty("checked", value.value_or(false));
    // A box either way, so an unchecked switch shows it can be checked.
    v->setIndicator(value.value_or(false) ? QStringLiteral("\u2611") : QStringLiteral("\u2610"));
    if (onChanged) v->activate = [onChanged, value] { onChanged(!value.value_or(false)); };
    return v;
  };
}

// Choosing the item that is already selected still calls `onChanged`.
MenuItem rdoMenuButton(FFI*, bool selected, std::function<void()> onChanged, LabelView child, bool closeOnActivate) {
  return [selected, onChanged, child, closeOnActivate](ToolbarMenu& menu) -> QWidget* {
    auto* v = new ItemView(menu, child ? child() : nullptr, static_cast<bool>(onChanged));
    v->setProperty("checked", selected);
    v->setIndicator(selected ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"));
    v->activate = onChanged;
    // Kept open, the menu takes no pointer refresh either.
    v->closeOnActivate = closeOnActivate;
    return v;
  };
}

MenuItem submenuButton(FFI*, LabelView child, MenuItemsGetter menuChildren) {
  return [child, menuChildren](ToolbarMenu& menu) -> QWidget* {
    auto* v = new ItemView(menu, child ? child() : nullptr, true);
    // The nested getter is not called while this menu builds but when the nested menu opens, by
    // hover or by click.
    v->submenu = menuChildren;
    auto* arrow = new QLabel(QStringLiteral("\u25B8"));
    v->addTrailing(arrow);
    return v;
  };
}

MenuItem dividerItem() {
  return [](ToolbarMenu&) -> QWidget* { return new Divider; };
}

// The host is a plain widget without the hover, click and closing behaviour of the other items;
// the embedded control handles its own input.
MenuItem widgetItem(std::function<QWidget*()> build) {
  return [build](ToolbarMenu&) -> QWidget* {
    auto* host = new QWidget;
    host->setObjectName("toolbarMenuWidget");
    auto* l = new QHBoxLayout(host);
    l->setContentsMargins(8, 2, 8, 2);
    if (build) l->addWidget(build());
    return host;
  };
}

// Returns an empty section at once, which holds the place among the other items until the fetched
// ones are added to it.
MenuItem laterSection(std::function<QCoro::Task<std::vector<MenuItem>>()> items) {
  return [items](ToolbarMenu& menu) -> QWidget* {
    auto* section = new QWidget;
    section->setObjectName("toolbarMenuSection");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (Scope* flows = menu.bodyFlows()) flows->spawn(fillLater(*flows, section, &menu, items), "menu section");
    return section;
  };
}

namespace {
// Keeps pointers to the scope and to the key's characters, so both must outlive the entry; the
// callers here pass string literals. The label is translated when it is built, not when the entry
// is made.
std::shared_ptr<MenuEntryButton> remoteEntry(WindowScope& scope, const char* key, QMargins padding,
                                             std::function<void()> act, std::function<void()> dismissFunc) {
  auto e = std::make_shared<MenuEntryButton>();
  WindowScope* s = &scope;
  e->childBuilder = [s, key](const TextStyle& style) -> QWidget* {
    auto* l = new QLabel(qtranslate(*s, key));
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, style.color);
    l->setPalette(p);
    return l;
  };
  // Only the top and bottom of the caller's padding are used; left and right are fixed at 8 and 5.
  e->padding = QMargins(8, padding.top(), 5, padding.bottom());
  e->dismissOnClicked = true;
  e->proc = [act, dismissFunc] {
    act();
    if (dismissFunc) dismissFunc();
  };
  return e;
}
}  // namespace

// The call is started when the entry is clicked, with the session id copied in here.
std::shared_ptr<MenuEntryButton> RemoteMenuEntry::insertLock(WindowScope& scope, Uuid sessionId, QMargins padding,
                                                             std::function<void()> dismissFunc) {
  WindowScope* s = &scope;
  return remoteEntry(
      scope, "Insert Lock", padding,
      [s, sessionId] { spawnCall(*s, bindOf(*s).sessionLockScreen(sessionId), "sessionLockScreen"); },
      std::move(dismissFunc));
}

std::shared_ptr<MenuEntryButton> RemoteMenuEntry::insertCtrlAltDel(WindowScope& scope, Uuid sessionId,
                                                                   QMargins padding,
                                                                   std::function<void()> dismissFunc) {
  WindowScope* s = &scope;
  return remoteEntry(
      scope, "Insert Ctrl + Alt + Del", padding,
      [s, sessionId] { spawnCall(*s, bindOf(*s).sessionCtrlAltDel(sessionId), "sessionCtrlAltDel"); },
      std::move(dismissFunc));
}

// Example: with min 20, max 150 and unit "px", position 0.5 gives 20 + 65 = 85 and the text
// "85px". When `displayValueForNormalized` is set, it replaces this reckoning and min and max are
// not used.
QString RectValueThumbShape::shownText(double position) const {
  const double v = displayValueForNormalized ? displayValueForNormalized(position)
                                             : std::round(min + position * (max - min));
  return QString::number(static_cast<int64_t>(std::llround(v))) + unit;
}

ValueThumbSlider::ValueThumbSlider(RectValueThumbShape thumb, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), thumb_(std::move(thumb)) {
  // Leaves 2 px free above and below the thumb.
  setMinimumHeight(thumb_.height + 4);
}

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent)
    : ValueThumbSlider({.min = kMin, .max = kMax, .width = 52, .height = 24, .radius = 4, .unit = "px"}, parent) {
  setObjectName("edgeThicknessControl");
  // Must come before setValue(), because a slider cuts its value to the range it has, and the
  // default range ends at 99.
  setRange(kMin, kMax);
  setSingleStep(1);
  setPageStep(1);
  // Clamped and then truncated: 200 becomes 150 and 20.9 becomes 20.
  setValue(static_cast<int>(std::clamp(value, double(kMin), double(kMax))));
  setEnabled(static_cast<bool>(onChanged));
  setMinimumWidth(200);
  setAccessibleName(QString::number(static_cast<int64_t>(value)));
  // Connected after the first setValue(), so the initial value is not reported as a change.
  if (onChanged)
    connect(this, &QSlider::valueChanged, this, [this, onChanged](int v) {
      setAccessibleName(QString::number(v));
      setAccessibleDescription(QString::number(v) + "px");
      onChanged(v);
    });
}

// The position comes from the slider's range but the number from the thumb's min and max, so the
// two must agree for the text to match the value. An empty range counts as position 0, which
// avoids a division by zero.
QString ValueThumbSlider::thumbText() const {
  const int span = maximum() - minimum();
  return thumb_.shownText(span > 0 ? double(value() - minimum()) / double(span) : 0.0);
}

void ValueThumbSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = isEnabled() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
  const int span = maximum() - minimum();
  const double pos = span > 0 ? double(value() - minimum()) / double(span) : 0.0;
  // The track is inset by half a thumb, so the thumb stays inside the widget at both ends. At a
  // width of 200 with a 52 px thumb it runs from 26 to 174, and position 0.5 puts the centre at
  // 100.
  const int left = thumb_.width / 2, right = width() - thumb_.width / 2;
  const int cy = height() / 2;
  QColor track = primary;
  track.setAlphaF(0.3);
  p.fillRect(QRect(left, cy - 2, right - left, 4), track);
  const int cx = left + static_cast<int>(pos * (right - left));
  p.fillRect(QRect(left, cy - 2, cx - left, 4), primary);
  const QRectF thumb(cx - thumb_.width / 2.0, cy - thumb_.height / 2.0, thumb_.width, thumb_.height);
  p.setPen(Qt::NoPen);
  p.setBrush(primary);
  p.drawRoundedRect(thumb, thumb_.radius, thumb_.radius);
  QFont f = font();
  f.setPointSize(12);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(thumb.adjusted(2, 0, -2, 0), Qt::AlignCenter, thumbText());
}

}  // namespace zr::toolbar
