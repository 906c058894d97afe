#pragma once
// One peer of a peer tab as a card: big tile, small tile or list row, with its
// online mark, tag dots, selection mark or more button; a double click connects.

#include "dialogs/menu/popup_menu.h"
#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "foundation/multiwindow/connect.h"
#include "peers/peers.h"
#include "peer_views/peer_view_values.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

inline constexpr QSize kGridCardSize{220, 140};
inline constexpr QSize kTileCardSize{220, 42};
inline constexpr int kListRowHeight = 45;
inline constexpr int kMaxCardTagDots = 25;

// The texts a card shows, by the rules of every layout.
QString peerCardTitle(const Peer& peer);
QString peerCardNameLine(const Peer& peer, bool hideUsername);
QString peerCardTagsTooltip(WindowScope& scope, const Peer& peer);
QColor peerCardColor(const Peer& peer);
// The colours of the first 25 tags, from the current address book.
std::vector<QColor> peerCardTagColors(WindowScope& scope, const Peer& peer);

// The round more button; its own click does nothing, the caller attaches the action.
class MoreCircle : public QWidget {
  Q_OBJECT
public:
  explicit MoreCircle(bool invert = false, QWidget* parent = nullptr);
  std::function<void(QPoint globalPos)> onPressed;
  std::function<void()> onReleased;
  QSize sizeHint() const override { return {28, 28}; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  bool invert_;
  bool hovered_ = false;
};
QWidget* build_more(bool invert = false);

// The selection mark of multi-selection mode.
class SelectionMark : public QWidget {
  Q_OBJECT
public:
  SelectionMark(bool selected, bool anchor, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  bool anchor() const { return anchor_; }
  QSize sizeHint() const override { return {22, 22}; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  bool selected_, anchor_;
};

class PeerCard : public QWidget {
  Q_OBJECT
public:
  using Connect = std::function<void(QWidget* context, const std::string& id)>;
  // Builds the menu as a flow of `flows`, the card's scope: what it awaits of the window it awaits through it.
  using MenuBuilder = std::function<QCoro::Task<std::vector<PopupMenuEntry*>>(QWidget* context, Scope& flows)>;

  PeerCard(WindowScope& scope, PeerPtr peer, PeerTabIndex tab, Connect connect, MenuBuilder menu,
           QWidget* parent = nullptr);

  const PeerPtr& peer() const { return peer_; }
  PeerUiType uiType() const { return type_; }
  bool hovered() const { return hovered_; }
  QPoint menuPosition() const { return menuPos_; }
  MoreCircle* moreButton() const { return more_; }
  SelectionMark* selectionMark() const { return mark_; }
  QSize sizeHint() const override;

  // Shows the record's state as it is now.
  void refresh() { build(); }
  // After an online answer: built again only when the peer's mark changed.
  void refreshOnline() {
    if (shownOnline_ != peer_->online) build();
  }
  // Opens the peer's menu at the last press of the more button.
  void openMenu();

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  QCoro::Task<> showPeerMenu();
  void build();
  void refreshCorner();
  QWidget* cornerWidget();
  void placeOverlays();

  WindowScope& scope_;
  PeerPtr peer_;
  bool shownOnline_ = false;
  PeerTabIndex tab_;
  Connect connect_;
  MenuBuilder menu_;
  PeerUiType type_ = PeerUiType::grid;
  bool hovered_ = false;
  // Where the more button was last pressed (global); the whole screen before.
  QPoint menuPos_;
  QWidget* body_ = nullptr;
  QWidget* border_ = nullptr;
  QWidget* tags_ = nullptr;
  QWidget* cornerHolder_ = nullptr;
  MoreCircle* more_ = nullptr;
  SelectionMark* mark_ = nullptr;
  Subscription typeSub_;
  // A press held this long selects as a click does; its release then selects nothing more.
  static constexpr std::chrono::milliseconds kLongPress{500};
  TimerHandle longPress_;
  bool longPressed_ = false;
  // The menu's flow; last, so that it ends while the card's widgets still exist.
  OwnedScope flows_;
};

// Connects to a listed peer; from the address-book tab with the book's shared password.
// Returns once the connection has been handed on.
QCoro::Task<> connectInPeerTab(WindowScope& scope, QWidget* context, PeerPtr peer, PeerTabIndex tab,
                               ConnectOptions kind = {});

}  // namespace zr
