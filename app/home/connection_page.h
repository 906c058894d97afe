#pragma once
// The right pane of the standard home page: the "Control Remote Desktop" box where
// a peer's ID is typed (with completion) and connected to, the peer tabs' place,
// and the service status line.

#include "home/autocomplete_view.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "peers/peer.h"
#include "foundation/window/window_manager.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;

namespace zr {

class AllPeersLoader;
class AutocompletePopup;
class IDTextEditingController;
class OnlineStatusWidget;
class WindowScope;

struct ConnectKind {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
};

// The more button: its glyph is turned by half a turn while the menu is open.
class MoreButton : public QWidget {
  Q_OBJECT
public:
  explicit MoreButton(QWidget* parent = nullptr);
  void setTurned(bool turned);
  bool turned() const { return turned_; }
  std::function<void(QPoint globalPos)> onClick;
  QSize sizeHint() const override { return {28, 28}; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  bool turned_ = false;
  QPoint pressedAt_;
};

class ConnectionPage : public QWidget, private WindowListener {
  Q_OBJECT
public:
  explicit ConnectionPage(WindowScope& scope, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  void onConnect(ConnectKind kind = {});
  // The kinds of the more menu, in order: label keys and what they connect.
  static std::vector<std::pair<std::string, ConnectKind>> menuKinds();
  void openMenu(QPoint globalPos);

  QLineEdit* idField() const { return field_; }
  IDTextEditingController& idController() const { return *idController_; }
  AllPeersLoader& loader() const { return *loader_; }
  AutocompletePopup* popup() const { return popup_.data(); }
  QPushButton* connectButton() const { return connect_; }
  MoreButton* moreButton() const { return more_; }
  OnlineStatusWidget* statusLine() const { return status_; }
  const PeerList& autocompleteOptions() const { return options_; }
  const Observable<bool>& menuOpen() const { return menuOpen_; }
  const Observable<bool>& idInputFocused() const { return idInputFocused_; }
  bool isWindowMinimized() const { return isWindowMinimized_; }

  // Chooses a completion option: the whole ID becomes its id, and the field lets go of the focus.
  void choose(const PeerPtr& peer);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  QCoro::Task<> showConnectMenu(QPoint globalPos);
  void onWindowEvent(const std::string& eventName) override;
  void onWindowEnterFullScreen() override;
  void onWindowLeaveFullScreen() override;
  void onWindowClose() override;

  void onFocusChanged(bool focused);
  void onTextChanged();
  // Runs the step, then brings what is shown up to date.
  void setState(std::function<void()> step);
  void refreshOptions();
  void placePopup();

  WindowScope& scope_;
  QLineEdit* field_ = nullptr;
  IDTextEditingController* idController_ = nullptr;
  std::unique_ptr<AllPeersLoader> loader_;
  // A child of the window's root widget, which may delete it first.
  QPointer<AutocompletePopup> popup_;
  QPushButton* connect_ = nullptr;
  MoreButton* more_ = nullptr;
  OnlineStatusWidget* status_ = nullptr;
  PeerList options_;
  Observable<bool> idInputFocused_{false};
  Observable<bool> menuOpen_{false};
  bool isWindowMinimized_ = false;
  bool listening_ = false;
  std::vector<Subscription> subs_;
  // The page's flows and timers: closed first when the page goes.
  OwnedScope flows_;
};

}  // namespace zr
