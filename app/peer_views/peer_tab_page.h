#pragma once
// The main window's tabbed peer browser below the connection box: the tab icons
// (dragged to reorder, right-click to show or hide tabs), the search, refresh,
// select, layout and sort actions, the selection toolbar, and the current tab's view.

#include "dialogs/manager/dialog_icons.h"
#include "foundation/core/clock.h"
#include "foundation/core/scope.h"
#include "foundation/core/observable.h"
#include "peers/peers.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace zr {

class WindowScope;

// An icon button with a tooltip and a rounded highlight under the pointer.
class PeerActionButton : public QWidget {
  Q_OBJECT
public:
  PeerActionButton(Glyph icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent = nullptr);
  // Highlighted also while the flag reads false (the tags toggle).
  void setHighlightWhileFalse(std::function<bool()> flag) { flag_ = std::move(flag); }
  void setIcon(Glyph icon);
  Glyph icon() const { return icon_; }
  // Drawn in this colour rather than the text colour (the delete button's red).
  void setIconColor(QColor color);
  std::function<void(QPoint globalPos)> onPress;
  QSize sizeHint() const override { return {28, 28}; }
  void click();

  // The refresh button: its icon upside down, a turn of 200 ms on each click and, for as
  // long as `spinning` reads true, another turn after each one (timed on `clock`).
  void enableTurns(Scope& scope, std::function<bool()> spinning);
  // The spinning flag became true.
  void spinningStarted() { addTurn(); }
  int turns() const { return turns_; }
  double angle() const { return angle_; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  void addTurn();
  void step();

  Glyph icon_;
  QColor iconColor_;
  std::function<void()> onTap_;
  std::function<bool()> flag_;
  bool hovered_ = false;
  Clock* clock_ = nullptr;
  std::function<bool()> spinning_;
  int turns_ = 0;
  double angle_ = 0;
  double from_ = 0;
  int64_t startedMs_ = 0;
  TimerHandle timer_;
};

// The row of tab icons.
class PeerTabSwitchBar : public QWidget {
  Q_OBJECT
public:
  PeerTabSwitchBar(WindowScope& scope, QWidget* parent = nullptr);
  void rebuild();
  // The items, in shown order, with their tab index.
  const std::vector<std::pair<int, QWidget*>>& items() const { return items_; }
  // Where a drop at `x` lands, as a slot between items (0..count).
  int slotAt(int x) const;
  std::function<void(QPoint globalPos)> onRightClick;

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  int itemAt(QPoint p) const;
  WindowScope& scope_;
  QHBoxLayout* row_;
  std::vector<std::pair<int, QWidget*>> items_;
  std::optional<int> pressed_;
  QPoint pressAt_;
  bool dragging_ = false;
  int dropSlot_ = -1;
};

// The search field of the header: a button until opened.
class PeerSearchBar : public QWidget {
  Q_OBJECT
public:
  explicit PeerSearchBar(WindowScope& scope, QWidget* parent = nullptr);
  bool isOpen() const { return open_; }
  void open();
  void close();
  QLineEdit* field() const { return field_; }
  PeerActionButton* openButton() const { return openButton_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  WindowScope& scope_;
  bool open_ = false;
  PeerActionButton* openButton_;
  QWidget* box_;
  QLineEdit* field_;
  Subscription sub_;
};

class PeerTabPage : public QWidget {
  Q_OBJECT
public:
  explicit PeerTabPage(WindowScope& scope, QWidget* parent = nullptr);

  void handleTabSelection(int tabIndex);
  // The current content view (the tab's, or the empty area when no tab shows).
  QWidget* content() const { return content_; }
  int contentTab() const { return contentTab_; }
  PeerTabSwitchBar* switchBar() const { return switchBar_; }
  PeerSearchBar* searchBar() const { return search_; }
  QWidget* header() const { return header_; }
  QWidget* selectionBar() const { return selectionBar_; }
  // The action buttons by object name ("select", "view", "sort", "refreshAb", "refreshGroup",
  // "toggleTags", "delete", "addFav", "selectAll", "closeSelection").
  PeerActionButton* action(const char* name) const;
  QLabel* selectedCount() const { return count_; }

  // The menus, open at `globalPos`.
  void openVisibilityMenu(QPoint globalPos);
  void openViewMenu(QPoint globalPos);
  void openSortMenu(QPoint globalPos);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  static QCoro::Task<> deleteSelected(WindowScope* scope);
  static void addSelectedToAb(WindowScope* scope);
  static void editSelectedTags(WindowScope* scope);
  static QCoro::Task<> submitSelectedTags(WindowScope* scope, std::vector<std::string> tags);
  static QCoro::Task<> addSelectedToFavorites(WindowScope* scope);
  static QCoro::Task<> toggleTags(WindowScope* scope);
  void refresh();
  void showContent();
  void runLoad(int tab, std::optional<bool> hint);

  WindowScope& scope_;
  bool visibleFixed_ = false;
  QVBoxLayout* column_;
  QWidget* header_;
  QWidget* selectionBar_;
  QWidget* selectionLeft_;
  PeerTabSwitchBar* switchBar_;
  PeerSearchBar* search_;
  QLabel* count_;
  QWidget* content_ = nullptr;
  int contentTab_ = -2;
  std::vector<PeerActionButton*> actions_;
  std::vector<Subscription> subs_;
  // Last: what the page posts ends before its widgets go.
  OwnedScope flows_;
};

// What the home page shows under the connection box.
QWidget* makePeerTabPage(WindowScope& scope);

}  // namespace zr
