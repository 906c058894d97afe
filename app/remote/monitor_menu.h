#pragma once
// The toolbar's display items: the switch button that steps to the next display,
// the Monitor menu with one button per display (and all displays at once), the
// miniature of the display layout, and the Pin, Mobile Actions and Close buttons.

#include "foundation/core/observable.h"
#include "foundation/state/shared_states.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_docking.h"

#include <QAbstractButton>

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FFI;
class PeerInfo;
class ToolbarState;
struct Display;

// Where the session stands in its displays; read afresh on every use.
struct MonitorCycle {
  int total = 0;
  int current = 0;
  bool inRange() const { return current >= 0 && current < total; }
  QString label() const;
  QString tooltip(const QString& switchDisplay) const;
  // The display the next press shows: the following one, or the first while all are shown.
  std::optional<int> nextTarget() const;
  static MonitorCycle of(FFI& ffi);
};

// Steps the session to the next display: in its own window when the peer supports several sessions
// and the user chose individual windows, else in this tab.
void monitorCycleNext(FFI& ffi);
// What a display button does: nothing for the current display, else as the cycle does.
void switchToDisplay(FFI& ffi, int display, bool updateCursorPos);
// Privacy mode is off, or on in a way that still lets the displays be switched.
bool privacyAllowsDisplaySwitch(FFI& ffi);

// The miniature of the display layout, 32 px high with the layout 24 px high in it.
struct MiniatureBox {
  QRectF rect;
  int number = 0;
  bool current = false;
  double fontPoints = 0;
};
struct Miniature {
  double width = 0;
  std::vector<MiniatureBox> boxes;
};
std::optional<Miniature> monitorMiniature(const std::vector<Display>& displays, int current);

class MonitorMiniatureWidget : public QWidget {
  Q_OBJECT
public:
  MonitorMiniatureWidget(Miniature miniature, QColor activeText, QColor activeBg, QWidget* parent = nullptr);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  Miniature miniature_;
  QColor activeText_, activeBg_;
};

// Whether the toolbar takes an item now; asked again on every rebuild of the toolbar.
using ToolbarGate = std::function<bool()>;

// Calls `changed` whenever the peer's displays, the current display or its privacy mode change:
// what every display item is built from.
class DisplayWatch {
public:
  DisplayWatch(FFI& ffi, std::function<void()> changed);

private:
  Subscription displays_, current_, privacy_;
  std::shared_ptr<PrivacyModeState::Holder> holder_;
};

// The switch button of the expanded toolbar; empty with fewer than two displays.
class MainMonitorSwitchButton : public QWidget {
  Q_OBJECT
public:
  MainMonitorSwitchButton(FFI& ffi, QWidget* parent = nullptr, ToolbarGate gate = {});
  toolbar::IconMenuButton* button() const { return button_; }
  QSize sizeHint() const override;
  // Builds again when the gate's answer changed.
  void refreshGate();

private:
  void rebuild();
  FFI& ffi_;
  ToolbarGate gate_;
  bool gateOpen_ = true;
  toolbar::IconMenuButton* button_ = nullptr;
  std::optional<DisplayWatch> watch_;
};

// The folded handle bar's switch button: shown while both "allow-monitor-switch-main-toolbar" and
// "allow-monitor-switch-min-toolbar" are on, the peer has two displays or more and privacy mode
// lets them be switched.
class MinimizedMonitorSwitchButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit MinimizedMonitorSwitchButton(FFI& ffi, QWidget* parent = nullptr);
  // Reads the options and the peer again.
  void rebuild();
  // Shown at all only while the toolbar is folded.
  void setFolded(bool folded);
  // While the bar is dragged it keeps its place, unpainted.
  void setGhosted(bool ghosted);
  QSize sizeHint() const override;
  QString label() const { return label_; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

private:
  FFI& ffi_;
  QString label_;
  bool wanted_ = false;
  bool hover_ = false;
  bool ghosted_ = false;
  std::optional<DisplayWatch> watch_;
  bool folded_ = false;
};

// "Select Monitor": its icon the miniature, its menu the display buttons and the window choice. With
// the user default "show_monitors_toolbar" the display buttons stand in the toolbar instead. On the
// left edge it is turned a quarter turn clockwise, on the right edge counter-clockwise.
class MonitorMenu : public QWidget {
  Q_OBJECT
public:
  MonitorMenu(std::string id, FFI& ffi, QWidget* parent = nullptr, ToolbarEdge edge = ToolbarEdge::top,
              ToolbarGate gate = {});
  toolbar::IconSubmenuButton* button() const { return button_; }
  // The display buttons standing in the toolbar; none while the menu shows.
  QWidget* row() const { return row_; }
  QSize sizeHint() const override;
  void setEdge(ToolbarEdge edge);
  void refreshGate();

private:
  void rebuild();
  std::string id_;
  FFI& ffi_;
  ToolbarEdge edge_;
  ToolbarGate gate_;
  bool gateOpen_ = true;
  toolbar::IconSubmenuButton* button_ = nullptr;
  QWidget* row_ = nullptr;
  std::optional<DisplayWatch> watch_;
};

// Holds a button made afresh each time what it shows changes.
class FollowingButton : public QWidget {
  Q_OBJECT
public:
  using Make = std::function<toolbar::IconMenuButton*(QWidget* parent)>;
  FollowingButton(Make make, QWidget* parent = nullptr);
  toolbar::IconMenuButton* button() const { return button_; }
  QSize sizeHint() const override;
  void rebuild();
  Subscription follow;

private:
  Make make_;
  toolbar::IconMenuButton* button_ = nullptr;
};

// "Pin Toolbar" / "Unpin Toolbar", following the tab's pin.
FollowingButton* pinMenu(WindowScope& scope, ToolbarState& state, QWidget* parent);
// For an Android peer: shows or hides the session's mobile-actions bar, coloured as it is shown; none
// for other peers.
FollowingButton* mobileActionMenu(FFI& ffi, QWidget* parent);
// Closes the tab, after the end-of-connection note when one is asked for and not cancelled.
toolbar::IconMenuButton* closeButton(std::string id, FFI& ffi, QWidget* parent);

}  // namespace zr
