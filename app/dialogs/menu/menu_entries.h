#pragma once
// The kit of menu entries: each turns into popup-menu items with one look and one dismiss rule.

#include "foundation/core/observable.h"
#include "dialogs/menu/popup_menu.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zr {

class WindowScope;

struct TextStyle {
  QColor color;
  int size = 14;
  QFont::Weight weight = QFont::Normal;
  bool operator==(const TextStyle&) const = default;
};

struct MenuConfig {
  QColor commonColor = QColor::fromRgba(0xFF0071FF);
  int height = 20;
  int dividerHeight = 3;
  std::optional<int> boxWidth;
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
public:
  virtual ~MenuEntryBase() = default;
  bool dismissOnClicked = false;
  std::function<void()> dismissCallback;
  // None means enabled.
  std::shared_ptr<Observable<bool>> enabled;

  virtual std::vector<PopupMenuEntry*> build(QWidget* context, const MenuConfig& conf) = 0;
  static TextStyle enabledStyle(const QWidget* context);
  static TextStyle disabledStyle();

protected:
  // Closes the menu that `w` is in, when there is one to close, then runs the dismiss callback.
  void popFrom(const QWidget* w);
};

// A caller builds a menu from its entries' items, in entry order.
std::vector<PopupMenuEntry*> buildMenu(const std::vector<std::shared_ptr<MenuEntryBase>>& entries, QWidget* context,
                                       const MenuConfig& conf);

class MenuEntryButton : public MenuEntryBase {
public:
  std::function<QWidget*(const TextStyle& style)> childBuilder;
  std::function<void()> proc;
  QMargins padding;
  std::vector<PopupMenuEntry*> build(QWidget* context, const MenuConfig& conf) override;
};

enum class SwitchType { sswitch, scheckbox };

class MenuEntrySwitchBase : public MenuEntryBase {
public:
  explicit MenuEntrySwitchBase(WindowScope& scope) : scope_(scope) {}
  SwitchType switchType = SwitchType::scheckbox;
  QString text;
  QMargins padding;
  std::shared_ptr<Observable<TextStyle>> textStyle;
  bool isEnabled() const { return !enabled || enabled->value(); }
  Observable<bool>& curOption() { return curOption_; }
  // Runs as a flow of the window; none does nothing.
  virtual QCoro::Task<> setOption(std::optional<bool> value) = 0;
  void tryPop(const QWidget* context) { popFrom(context); }
  std::vector<PopupMenuEntry*> build(QWidget* context, const MenuConfig& conf) override;

protected:
  WindowScope& scope_;
  Observable<bool> curOption_{false};
};

// Shows what its getter reports after each change.
class MenuEntrySwitch : public MenuEntrySwitchBase {
public:
  // Starts one read of the getter at once.
  MenuEntrySwitch(WindowScope& scope, QString text, std::function<QCoro::Task<bool>()> getter,
                  std::function<QCoro::Task<>(bool)> setter);
  QCoro::Task<> setOption(std::optional<bool> value) override;

private:
  static QCoro::Task<> readInto(std::shared_ptr<MenuEntrySwitch> self);
  std::function<QCoro::Task<bool>()> getter_;
  std::function<QCoro::Task<>(bool)> setter_;
};

// Shows the requested value once its setter has finished.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
public:
  MenuEntrySwitchSync(WindowScope& scope, QString text, bool currentValue, std::function<QCoro::Task<>(bool)> setter);
  QCoro::Task<> setOption(std::optional<bool> value) override;

private:
  std::function<QCoro::Task<>(bool)> setter_;
};

class MenuEntryDivider : public MenuEntryBase {
public:
  std::vector<PopupMenuEntry*> build(QWidget* context, const MenuConfig& conf) override;
};

// A rounded icon button with a hover highlight.
class MenuButton : public QAbstractButton {
  Q_OBJECT
public:
  MenuButton(QWidget* child, QColor color, QColor hoverColor, std::function<void()> onPressed = {},
             QString tooltip = {}, QMargins padding = QMargins(3, 6, 3, 6), QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

private:
  QWidget* child_;
  QColor color_, hoverColor_;
  std::function<void()> onPressed_;
  QMargins padding_;
  bool hovered_ = false;
};

}  // namespace zr
