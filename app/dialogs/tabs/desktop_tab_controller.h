#pragma once
// The tabs of one window: their records, the selection, and the two controllers
// that the tab frame attaches its tab list and page area to.

#include "foundation/core/clock.h"
#include "foundation/core/scope.h"

#include <QIcon>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcTabs)

class WindowScope;

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };

// The kinds whose window is the process's own top-level window.
inline bool isMainWindowKind(DesktopTabType t) {
  return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install;
}

struct TabInfo {
  std::string key;
  QString label;
  std::optional<QIcon> selectedIcon, unselectedIcon;
  bool closable = true;
  std::function<void()> onTabCloseButton;
  std::function<void()> onTap;
  // Owned by the controller from `add` on; the frame only lends it a parent.
  QPointer<QWidget> page;
};

// A session page that knows which display its session shows.
class SessionTabPage {
public:
  virtual ~SessionTabPage() = default;
  virtual bool isCameraPage() const = 0;
  // None while the session has no peer information yet.
  virtual std::optional<int> currentDisplay() const = 0;
};

// The tab list's scroll position: every tab counts as equally wide.
class TabScrollController {
public:
  explicit TabScrollController(Clock& clock) : clock_(clock) {}
  int itemCount = 0;
  // A running animation stays with the bar it started on.
  void attach(QScrollBar* bar) {
    if (bar != bar_) ticker_.cancel();
    bar_ = bar;
  }
  bool isAttached() const { return bar_ != nullptr; }
  QScrollBar* bar() const { return bar_; }
  // Brings a tab wholly into view over 300 ms.
  void scrollToItem(int index);
  void animateTo(double offset, std::chrono::milliseconds duration);
  // Where the running (or last) animation ends.
  double targetOffset() const { return target_; }

private:
  Clock& clock_;
  // The frame's, which may go before the controller.
  QPointer<QScrollBar> bar_;
  double target_ = 0;
  TimerHandle ticker_;
};

// The page area: shows one page at a time, without animation.
class TabPageController {
public:
  void attach(QStackedWidget* view) { view_ = view; }
  bool isAttached() const { return view_ != nullptr; }
  int page() const { return page_; }
  void jumpToPage(int index);

private:
  QPointer<QStackedWidget> view_;
  int page_ = 0;
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  int selected = 0;
};

class DesktopTabController : public QObject {
  Q_OBJECT
public:
  DesktopTabController(WindowScope& scope, DesktopTabType tabType);
  ~DesktopTabController() override;

  const DesktopTabType tabType;
  const DesktopTabState& state() const { return state_; }
  TabScrollController& scrollController() { return scroll_; }
  TabPageController& pageController() { return pages_; }
  WindowScope& scope() const { return scope_; }

  std::function<void(int index, const std::string& key)> onRemoved;
  std::function<void(const std::string& key)> onSelected;
  // Never run here: closing a terminal window's last connection runs it.
  std::function<QCoro::Task<>()> onCloseWindow;

  void add(TabInfo tab);
  void remove(int index);
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const std::string& key);
  bool jumpToByKeyAndDisplay(const std::string& key, int display, bool isCamera = false);
  void closeBy(const std::optional<std::string>& key = std::nullopt);
  void clear();
  QWidget* widget(const std::string& key) const;
  int length() const { return static_cast<int>(state_.tabs.size()); }
  int indexOf(const std::string& key) const;

signals:
  // The records or the selection changed.
  void changed();

private:
  bool limitedToOneDirection() const;
  void showPageLater(int index);
  static void dropPage(TabInfo& tab);

  WindowScope& scope_;
  DesktopTabState state_;
  TabScrollController scroll_;
  TabPageController pages_;
  OwnedScope flows_;  // last: a deferred page switch goes with the controller
};

// The label of a peer's tab, from its alias; read anew at every call.
QString tablabelGetter(WindowScope& scope, const std::string& peerId);

}  // namespace zr
