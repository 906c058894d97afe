#pragma once
// The controls the session toolbar and its menus are made of: the square icon
// button, the icon button that opens a menu, and the menu items (command, check,
// radio, nested menu, embedded control, a section that a future fills). Every
// item records the pointer for its session while hovered and, after it acts,
// sends the session's pointer again, so the remote cursor is right once the menu
// closes. Also the two session entries of the tab menu and the edge-band slider.

#include "dialogs/menu/menu_entries.h"
#include "bridge/uuid.h"
#include "remote/toolbar_docking.h"
#include "foundation/core/scope.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QSlider>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FFI;
class WindowScope;

namespace toolbar {

struct ToolbarTheme {
  static constexpr uint32_t blueColor = 0xFF2C8CFF;
  static constexpr uint32_t hoverBlueColor = 0xFF0071FF;
  static constexpr uint32_t inactiveColor = 0xFF424242;
  static constexpr uint32_t hoverInactiveColor = 0xFF303030;
  static constexpr uint32_t redColor = 0xFFFF5252;
  static constexpr uint32_t hoverRedColor = 0xFFF44336;
  static constexpr int height = 20;
  static constexpr int dividerHeight = 12;
  static constexpr int buttonSize = 32;
  static constexpr int buttonHMargin = 2;
  static constexpr int buttonVMargin = 6;
  static constexpr int iconRadius = 8;
  static constexpr int elevation = 3;
  static constexpr int dividerSpaceToAction = 8;
  static constexpr int menuBorderRadius = 5;
  static constexpr int menuButtonBorderRadius = 3;
  static QMargins menuPadding() { return {4, 12, 4, 12}; }
};

// The technician edition's short English label of a button by its untranslated tooltip key.
std::optional<std::string> toolbarLabel(WindowScope& scope, const std::string& tooltip);
// 32 (or `width`) without a label; 32 + 7 per character + 12 with one.
// At least 32 + 7 per character + 12 with a label, and wide enough for the label as `font` draws it.
int toolbarButtonWidth(const std::optional<std::string>& label, std::optional<int> width = std::nullopt,
                       const QFont* font = nullptr);
// The font of a technician label.
QFont toolbarLabelFont(const QFont& base);

struct IconButtonOptions {
  std::string assetName{};
  QIcon icon{};
  // Translation key of the tooltip, also the key of the technician label.
  std::string tooltip{};
  QColor color{};
  QColor hoverColor{};
  // None disables the button.
  std::function<void()> onPressed{};
  int hMargin = ToolbarTheme::buttonHMargin;
  int vMargin = ToolbarTheme::buttonVMargin;
  bool topLevel = true;
  std::optional<int> width{};
  // Quarter turns clockwise of the whole button (1 on the left edge, 3 on the right one).
  int quarterTurns = 0;
};

// A square icon on a rounded background, with the technician label beside it.
class IconMenuButton : public QAbstractButton {
  Q_OBJECT
public:
  IconMenuButton(WindowScope& scope, IconButtonOptions options, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hovered() const { return hover_; }
  const std::optional<std::string>& label() const { return label_; }
  const std::string& tooltipKey() const { return options_.tooltip; }
  int quarterTurns() const { return options_.quarterTurns; }
  // Turns the whole button, its size with it.
  void setQuarterTurns(int turns);

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  IconButtonOptions options_;
  std::optional<std::string> label_;
  bool hover_ = false;
};

// The side of its button (or item) a menu opens on.
enum class MenuSide { below, above, right, left };
// A toolbar's menus open away from the edge it is docked on, into the page.
MenuSide menuSideForEdge(ToolbarEdge edge);
// The edge the toolbar holding `w` is docked on; the top edge outside a toolbar.
ToolbarEdge toolbarEdgeOf(const QWidget* w);
// The top-left corner of a menu of `menu` size beside `anchor` on `side`: on the opposite side
// when it does not fit there but does there, then moved to lie inside `bounds` as far as it can.
QPoint menuPosition(QRect anchor, QSize menu, MenuSide side, QRect bounds);

class ToolbarMenu;
// One item of a toolbar menu, made into a view each time the menu builds.
using MenuItem = std::function<QWidget*(ToolbarMenu& menu)>;
using MenuItemsGetter = std::function<std::vector<MenuItem>()>;

// A toolbar menu: a popup whose items come from a getter on every build, so it can
// rebuild while open; a nested menu opens beside its item.
class ToolbarMenu : public QWidget {
  Q_OBJECT
public:
  ToolbarMenu(QWidget* context, MenuItemsGetter getter, FFI* ffi, ToolbarMenu* parentMenu = nullptr);
  ~ToolbarMenu() override;
  // Asks the getter again and shows what it gives, keeping the menu open.
  void rebuild();
  // Closes this menu, its nested ones and the menus it is nested in.
  void closeAll();
  void openAt(QPoint globalTopLeft);
  // Opens beside `anchor` (global) on `side`, inside the window of its button, and stays so as it grows.
  void openBeside(QRect anchor, MenuSide side);
  ToolbarMenu* submenu() const { return submenu_; }
  // The item whose nested menu is open, none without one.
  QWidget* submenuAnchor() const;
  ToolbarMenu* parentMenu() const { return parent_; }
  void openSubmenu(QWidget* item, MenuItemsGetter getter);
  void closeSubmenu();
  FFI* ffi() const { return ffi_; }
  QWidget* context() const { return context_; }
  // Items in order (for tests).
  std::vector<QWidget*> items() const;

signals:
  void closed();

protected:
  void hideEvent(QHideEvent* e) override;

private:
  // The menu is a child of its context: it goes before it.
  QWidget* context_;
  MenuItemsGetter getter_;
  FFI* ffi_;
  // Menus are children of the context, not of each other, and delete themselves on close:
  // the menu this one is nested in, or the one nested in it, may go first.
  QPointer<ToolbarMenu> parent_;
  QPointer<ToolbarMenu> submenu_;
  QWidget* body_ = nullptr;
  bool closing_ = false;
  std::optional<QRect> anchor_;
  MenuSide side_ = MenuSide::below;
  // The flows of the shown body (the sections it fills later): renewed with each build, so
  // they end before the body they fill goes. None for a menu outside any window.
  std::optional<OwnedScope> bodyFlows_;

public:
  // The scope of the shown body's flows; none for a menu outside any window.
  Scope* bodyFlows() { return bodyFlows_ ? &bodyFlows_->get() : nullptr; }
  // Places the menu again beside its anchor after its size changed.
  void reposition();
};

// The icon button whose press opens its menu; `rebuild` refreshes an open menu.
class IconSubmenuButton : public IconMenuButton {
  Q_OBJECT
public:
  IconSubmenuButton(WindowScope& scope, std::string tooltip, QIcon icon, MenuItemsGetter menuChildrenGetter,
                    FFI* ffi, std::optional<int> width = std::nullopt, QWidget* parent = nullptr);
  void rebuild();
  ToolbarMenu* menu() const { return menu_; }
  void openMenu();

private:
  MenuItemsGetter getter_;
  FFI* ffi_;
  // The open menu deletes itself when it closes.
  QPointer<ToolbarMenu> menu_;
};

// The items. A label view builder, or a text.
using LabelView = std::function<QWidget*()>;
LabelView textLabel(QString text);

// A command; none disables it.
MenuItem menuButton(FFI* ffi, LabelView child, std::function<void()> onPressed, LabelView trailingIcon = {});
// A check item; none disables it.
MenuItem ckbMenuButton(FFI* ffi, std::optional<bool> value, std::function<void(bool)> onChanged, LabelView child);
// A radio item, chosen when selected; with closeOnActivate false the menu stays open.
MenuItem rdoMenuButton(FFI* ffi, bool selected, std::function<void()> onChanged, LabelView child,
                       bool closeOnActivate = true);
MenuItem submenuButton(FFI* ffi, LabelView child, MenuItemsGetter menuChildren);
MenuItem dividerItem();
// A control that lives in the menu (a slider, a number field).
MenuItem widgetItem(std::function<QWidget*()> build);
// Items that a future brings: they join the menu when it completes while the menu is open.
MenuItem laterSection(std::function<QCoro::Task<std::vector<MenuItem>>()> items);

// Refreshes the session's pointer after an item acted.
void menuDismissCallback(FFI* ffi);

// The two session entries of the tab menu.
struct RemoteMenuEntry {
  static std::shared_ptr<MenuEntryButton> insertLock(WindowScope& scope, Uuid sessionId, QMargins padding,
                                                     std::function<void()> dismissFunc);
  static std::shared_ptr<MenuEntryButton> insertCtrlAltDel(WindowScope& scope, Uuid sessionId, QMargins padding,
                                                           std::function<void()> dismissFunc);
};

// The slider thumb that shows its value.
struct RectValueThumbShape {
  double min = 0, max = 100;
  int width = 52, height = 24, radius = 4;
  std::function<double(double)> displayValueForNormalized{};
  QString unit = "%";
  // The text on the thumb at a position from 0 to 1.
  QString shownText(double position) const;
};

// A horizontal slider whose thumb shows its value.
class ValueThumbSlider : public QSlider {
  Q_OBJECT
public:
  explicit ValueThumbSlider(RectValueThumbShape thumb, QWidget* parent = nullptr);
  const RectValueThumbShape& thumb() const { return thumb_; }
  // The text on the thumb at the slider's value.
  QString thumbText() const;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  RectValueThumbShape thumb_;
};

// The 20 to 150 px band of edge scrolling; disabled without onChanged.
class EdgeThicknessControl : public ValueThumbSlider {
  Q_OBJECT
public:
  static constexpr int kMin = 20;
  static constexpr int kMax = 150;
  EdgeThicknessControl(double value, std::function<void(double)> onChanged = {}, QWidget* parent = nullptr);
};

}  // namespace toolbar
}  // namespace zr
