#pragma once
// The frame of every window: a 28-pixel tab bar that is also the title bar, and
// the page area below it that shows the selected tab's page.

#include "dialogs/tabs/action_icon.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/window/window_manager.h"

#include <QColor>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QStackedWidget;
class QHBoxLayout;
class QLabel;

namespace zr {

class WindowScope;
class TabView;

struct TabThemeConf {
  int iconSize = 18;
};

struct DesktopTabConfig {
  std::shared_ptr<DesktopTabController> controller;
  bool showMaximize = true;
  QWidget* tabAction = nullptr;
  QWidget* tail = nullptr;
  std::function<QString(const QString& label)> labelGetter;
  std::function<QWidget*(const std::string& key, QWidget* icon, QWidget* label, TabThemeConf)> tabBuilder;
  std::function<QWidget*(const std::string& key)> tabMenuBuilder;
  std::function<QWidget*(QWidget* pageView)> pageViewBuilder;
  std::function<QCoro::Task<bool>()> onWindowCloseButton;
  int maxLabelWidth = 200;
  std::optional<QColor> selectedBorderColor;
};

// Maximises or restores this window; answers whether it is maximised now.
QCoro::Task<bool> toggleMaximize(WindowScope& scope, bool isMainWindow);
// A system move of this window with the pointer.
QCoro::Task<> startDragging(WindowScope& scope, bool isMainWindow);
// Shows `builder`'s view right of the screen point `target`, top-aligned; answers its removal.
std::function<void()> showRightMenu(QWidget* context, const std::function<QWidget*()>& builder, QPoint target);

class DesktopTab : public QWidget, private WindowListener {
  Q_OBJECT
public:
  static constexpr double kVisibleEnough = 0.75;

  DesktopTab(WindowScope& scope, DesktopTabConfig config, QWidget* parent = nullptr);
  ~DesktopTab() override;

  DesktopTabController& controller() const { return *config_.controller; }
  const DesktopTabConfig& config() const { return config_; }
  Observable<std::vector<std::string>>& invisibleTabKeys() { return invisibleTabKeys_; }

  // The parts, found by tests and by the windows that place extra controls.
  QWidget* bar() const { return bar_; }
  QScrollArea* tabList() const { return tabList_; }
  QStackedWidget* pageView() const { return pages_; }
  std::vector<TabView*> tabViews() const;
  ActionIcon* minimizeButton() const { return minimize_; }
  ActionIcon* maximizeButton() const { return maximize_; }
  ActionIcon* closeButton() const { return close_; }
  ActionIcon* hiddenTabsButton() const { return hiddenTabs_; }
  QLabel* appIcon() const { return appIcon_; }

  // Redraws the bar from the controller and the window state.
  void rebuild();
  // The keys of the tabs in the drop-down: hidden ones that still are tabs, in tab order.
  std::vector<std::string> hiddenTabs() const;
  // Reads how much of each tab shows and updates the hidden keys.
  void updateVisibility();
  // Opens the hidden-tab drop-down at a screen point.
  void openHiddenTabsMenu(QPoint globalPos);
  bool isMainWindow() const { return isMainWindowKind(controller().tabType); }

  // The system asked the window to close.
  QCoro::Task<> closeWindow();
  void saveFrame(bool flush);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // A rebuild of the window shows the tab labels again in the window's language.
  void changeEvent(QEvent* e) override;

private:
  friend class TabView;
  friend class DragArea;
  void onWindowFocus() override;
  void onWindowBlur() override;
  void onWindowMinimize() override;
  void onWindowMaximize() override;
  void onWindowUnmaximize() override;
  void onWindowRestore() override;
  void onWindowMoved() override;
  void onWindowResized() override;
  void onWindowClose() override;

  void buildBar();
  void syncPages();
  void refreshButtons();
  bool compatibleMode() const;
  bool homeExcluded() const;
  void onBarTap();
  void onTabListWheel(double dy);
  void pressMaximize();
  void pressClose();
  QCoro::Task<> checkMaximizedAtStart();
  QCoro::Task<> maximizeFromButton();
  QCoro::Task<> closeFromButton();
  QString labelOf(const TabInfo& tab) const;

  WindowScope& scope_;
  DesktopTabConfig config_;
  QWidget* bar_ = nullptr;
  QWidget* barDivider_ = nullptr;
  QWidget* dragArea_ = nullptr;
  QLabel* appIcon_ = nullptr;
  QScrollArea* tabList_ = nullptr;
  QWidget* tabRow_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  ActionIcon* hiddenTabs_ = nullptr;
  ActionIcon* minimize_ = nullptr;
  ActionIcon* maximize_ = nullptr;
  ActionIcon* close_ = nullptr;
  // Children of the tab row, deleted only by `rebuild` (which lets go of them first) and with the frame.
  std::vector<TabView*> tabViews_;
  std::map<std::string, bool> hover_;
  Observable<std::vector<std::string>> invisibleTabKeys_;
  QPoint dropDownPos_;
  double pendingWheel_ = 0;
  TimerHandle wheelDebounce_;
  TimerHandle startCheck_;
  std::vector<Subscription> subs_;
  bool listening_ = false;
  // Last: the frame's own flows end before its widgets go.
  OwnedScope flows_;
};

// One tab of the bar.
class TabView : public QWidget {
  Q_OBJECT
public:
  TabView(DesktopTab& frame, int index, QWidget* parent);
  int index() const { return index_; }
  const std::string& key() const { return key_; }
  bool isSelected() const;
  bool closeIconShown() const;
  QWidget* closeBox() const { return closeBox_; }
  QLabel* label() const { return label_; }
  bool hasDivider() const;

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  void setHover(bool h);
  DesktopTab& frame_;
  int index_;
  std::string key_;
  QLabel* label_ = nullptr;
  ActionIcon* closeBox_ = nullptr;
  bool pressed_ = false;
};

// The time of the last tap on a tab bar, one for all frames of a window.
struct TabBarTapTime {
  int64_t last = 0;
};

}  // namespace zr
