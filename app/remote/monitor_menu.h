#pragma once
// The toolbar's display items: the switch button that steps to the next display,
// the Monitor menu with one button per display (and all displays at once), the
// miniature of the display layout, and the Pin, Mobile Actions and Close buttons.

#include "foundation/core/observable.h"
#include "remote/toolbar_buttons.h"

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

// The switch button of the expanded toolbar; empty with fewer than two displays.
class MainMonitorSwitchButton : public QWidget {
  Q_OBJECT
public:
  MainMonitorSwitchButton(FFI& ffi, QWidget* parent = nullptr);
  toolbar::IconMenuButton* button() const { return button_; }
  QSize sizeHint() const override;

private:
  void rebuild();
  FFI& ffi_;
  toolbar::IconMenuButton* button_ = nullptr;
  Subscription displaysSub_, currentSub_;
};

// "Select Monitor": its icon the miniature, its menu the display buttons and the window choice.
class MonitorMenu : public QWidget {
  Q_OBJECT
public:
  MonitorMenu(std::string id, FFI& ffi, QWidget* parent = nullptr);
  toolbar::IconSubmenuButton* button() const { return button_; }
  QSize sizeHint() const override;

private:
  void rebuild();
  std::string id_;
  FFI& ffi_;
  toolbar::IconSubmenuButton* button_ = nullptr;
  Subscription displaysSub_, currentSub_;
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
