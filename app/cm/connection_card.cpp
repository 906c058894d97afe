/*
 * Shows one incoming connection as a page and turns its buttons into calls to the core. The page
 * reads the client record it shares with the list and is torn down and built again whenever the
 * list emits changed, so a handler alters the record or the list and lets the signal redraw.
 * Button presses first go through the click check, which runs the action. Work that needs the card
 * runs in the card's own scope and ends with it, while calls that must finish without it are
 * spawned in the session's scope. Only the running time is written into a standing label, once a
 * second.
 */
#include "cm/connection_card.h"

#include "cm/audio_input.h"
#include "cm/chat_model.h"
#include "cm/click_guard.h"
#include "cm/connection_list.h"
#include "dialogs/controls/ui_text.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ui/avatar.h"
#include "foundation/util/helpers.h"
#include "foundation/window/window_manager.h"
#include "dialogs/manager/msgbox.h"
#include "session/ffi.h"

#include <QActionGroup>
#include <QGridLayout>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zr {

namespace {
constexpr const char* kAccent = "#0071FF";
constexpr const char* kRed = "#E53935";
constexpr const char* kPurple = "#8E44AD";
constexpr const char* kGreen = "#2E7D32";

// Takes the list and the id, not the card, because the card may be gone by the time the core
// answers. The core is asked for its count after the removal, so the window closes only when the
// core itself has no client left, whatever the list still shows.
QCoro::Task<> removeEnded(ConnectionList& list, int64_t id) {
  Corvidex& bind = list.ffi().bind();
  co_await bind.cmRemoveDisconnectedConnection(int32_t(id));
  const uint64_t left = co_await bind.cmGetClientsLength();
  if (left == 0 && list.window.close) list.window.close();
}

}  // namespace

// The order is the order on the board. Each name must be one that Client::permission knows, since
// buildBoard dereferences the answer without a test.
std::vector<PermissionTile> permissionTiles(ClientType type, bool privacyModes) {
  if (type == ClientType::camera) return {{"audio", "Enable audio"}, {"recording", "Enable recording session"}};
  if (type != ClientType::remote) return {};
  std::vector<PermissionTile> tiles = {{"keyboard", "Enable keyboard/mouse"},
                                       {"clipboard", "Enable clipboard"},
                                       {"audio", "Enable audio"},
                                       {"file", "Enable file copy and paste"},
                                       {"restart", "Enable remote restart"},
                                       {"recording", "Enable recording session"},
                                       {"block_input", "Enable blocking user input"}};
  // Added last so that the other tiles keep their places: a remote client has seven tiles without
  // it and eight with it, which fills two rows of four.
  if (privacyModes) tiles.push_back({"privacy_mode", "Enable privacy mode"});
  return tiles;
}

// The card's scope is made inside the session's scope, so its flows can be ended alone when the
// card goes.
ConnectionCard::ConnectionCard(ConnectionList& list, std::shared_ptr<Client> client, QWidget* parent)
    : QWidget(parent),
      list_(list),
      client_(std::move(client)),
      scope_(std::make_unique<Scope>(list.ffi().sessionScope(), "connection card")) {
  setObjectName("connectionCard");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(8, 8, 8, 8);
  // The count lives in the list, so this tick adds to a number that a new card for the same id
  // continues. It stands still until the request is accepted and again after the end, which leaves
  // the final time for the "Disconnected" line.
  clock_ = list_.ffi().sessionScope().clock().periodic(std::chrono::seconds(1), [this] {
    if (!client_->authorized || client_->disconnected) return;
    const int64_t now = ++list_.runningSeconds(client_->id);
    if (status_)
      status_->setText(translateUi(this, "Connected") + " " + formatDurationToTime(std::chrono::seconds(now)));
  });
  // The slot runs directly within the emit. A handler that makes the list emit therefore finds the
  // body already replaced on its next line.
  connect(&list_, &ConnectionList::changed, this, &ConnectionCard::rebuild);
  rebuild();
  // A card that comes into view becomes the current connection of the window.
  QTimer::singleShot(0, this, [this] {
    // Left to the next turn of the loop because ConnectionList::addTab builds the page before it
    // adds the tab, so during the constructor there is no tab of this id to select yet. With the
    // card as context, the call is dropped if the card dies first.
    auto& tabs = list_.tabController();
    if (tabs.onSelected) tabs.onSelected(std::to_string(client_->id));
  });
}

ConnectionCard::~ConnectionCard() {
  // Its flows end while the card still stands.
  scope_->close();
  // The menu has no parent, so the widget tree would not delete it. If it has closed and deleted
  // itself, the pointer is null and this does nothing.
  delete audioMenu_;
}

// The list is held by a non-const reference, so even this const method picks the overload that
// enters a zero for an id it does not know.
int ConnectionCard::seconds() const { return int(list_.runningSeconds(client_->id)); }

// Replaces the whole body instead of adjusting single widgets, so every builder can read the
// client's fields afresh and none has to undo an earlier state.
void ConnectionCard::rebuild() {
  if (body_) {
    // A button of the old body may be the one whose click rebuilds: it goes later.
    layout_->removeWidget(body_);
    // Deletion waits for the event loop. Hiding and detaching the old body at once keeps it from
    // being shown, or found by object name, beside the new one.
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  // The label belongs to the old body, and the tick must not write to it once that is deleted.
  // buildHeader sets the pointer again.
  status_ = nullptr;
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildHeader());
  const ClientType type = client_->type_();
  // Acceptance is not asked for here: a remote or camera request shows its tiles while it still
  // waits, and loses them when the connection ends.
  if (!client_->disconnected && type != ClientType::file && type != ClientType::portForward &&
      type != ClientType::terminal)
    column->addWidget(buildBoard());
  column->addStretch(1);
  column->addWidget(buildPanel(), 0, Qt::AlignHCenter | Qt::AlignBottom);
  body_ = body;
  layout_->addWidget(body);
}

// Besides building the header this sets status_, the label the one-second tick writes to.
QWidget* ConnectionCard::buildHeader() {
  auto* header = new QWidget;
  header->setObjectName("cardHeader");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  const QString name = QString::fromStdString(client_->name);
  auto* initial = new QLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1));
  initial->setObjectName("avatarInitial");
  initial->setAlignment(Qt::AlignCenter);
  initial->setFixedSize(70, 70);
  initial->setStyleSheet(QString("background:%1;color:white;font-weight:bold;font-size:28px;border-radius:15px;")
                             .arg(str2color(name).name()));
  row->addWidget(buildAvatarWidget(QString::fromStdString(client_->avatar), 70, 15.0, initial,
                                   &list_.ffi().sessionScope().clock()));
  auto* lines = new QVBoxLayout;
  auto* nameLabel = new QLabel(name);
  nameLabel->setObjectName("clientName");
  nameLabel->setStyleSheet("font-weight:bold;");
  // The name comes with the connection's record. As plain text it is shown letter for letter,
  // where a label left to guess could take tags in it for formatting.
  nameLabel->setTextFormat(Qt::PlainText);
  lines->addWidget(nameLabel);
  auto* peer = new QLabel("(" + QString::fromStdString(client_->peerId) + ")");
  peer->setTextFormat(Qt::PlainText);
  lines->addWidget(peer);
  QString kind;
  switch (client_->type_()) {
    case ClientType::terminal:
      kind = translateUi(this, "Terminal");
      break;
    case ClientType::file:
      kind = translateUi(this, "Transfer file");
      break;
    case ClientType::camera:
      kind = translateUi(this, "View camera");
      break;
    default:
      break;
  }
  // A forwarded port overrides the text chosen by type. A remote client without one has no kind
  // line at all.
  if (!client_->portForward.empty()) kind = "Port Forward: " + QString::fromStdString(client_->portForward);
  if (!kind.isEmpty()) {
    auto* k = new QLabel(kind);
    k->setObjectName("kindLine");
    k->setTextFormat(Qt::PlainText);
    lines->addWidget(k);
  }
  QString status;
  // The request text wins over the ended state: without acceptance there is no running time to
  // show, and the tick leaves such a label alone.
  if (client_->authorized)
    status = translateUi(this, client_->disconnected ? "Disconnected" : "Connected") + " " +
             formatDurationToTime(std::chrono::seconds(list_.runningSeconds(client_->id)));
  else
    status = translateUi(this, "Request access to your device") + "...";
  status_ = new QLabel(status);
  status_->setObjectName("statusLine");
  lines->addWidget(status_);
  row->addLayout(lines, 1);
  const ClientType type = client_->type_();
  // File transfers get the same button under the name "Files". It opens the same side page but
  // leaves the current chat as it is.
  if (client_->authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera)) {
    auto* chat = new QPushButton(translateUi(this, type == ClientType::file ? "Files" : "Chat"));
    chat->setObjectName("chatButton");
    chat->setFixedHeight(28);
    chat->setStyleSheet(QString("background:%1;color:white;border-radius:4px;padding:0 8px;").arg(kAccent));
    connect(chat, &QPushButton::clicked, this, [this] {
      guarded([this] {
        Chat* c = chatOf(list_.ffi());
        if (!c) return;
        // The key is the peer together with the connection id, so two connections of one peer have
        // separate chats. The change is skipped when this chat is already the current one.
        if (client_->type_() != ClientType::file && !(c->currentKey() == MessageKey{client_->peerId, int(client_->id)}))
          c->changeCurrentKey(client_->peerId, int(client_->id));
        c->toggleCMSidePage();
      });
    });
    row->addWidget(chat, 0, Qt::AlignTop);
  }
  return header;
}

QWidget* ConnectionCard::buildBoard() {
  auto* board = new QWidget;
  board->setObjectName("privilegeBoard");
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 8, 0, 0);
  column->addWidget(new QLabel(translateUi(this, "Permissions")));
  Corvidex& bind = list_.ffi().bind();
  // Only the exact answer "N" locks the tiles; any other value leaves them switchable. The privacy
  // modes are likewise compared as text, where "[]" is the empty list and everything else brings
  // the extra tile.
  const bool switchable = bind.mainGetBuildinOption("enable-perm-change-in-accept-window") != "N";
  const bool privacy = bind.mainSupportedPrivacyModeImpls() != "[]";
  auto* grid = new QGridLayout;
  grid->setSpacing(10);
  int i = 0;
  for (const auto& tile : permissionTiles(client_->type_(), privacy)) {
    const std::string name = tile.name;
    const bool on = *client_->permission(name);
    auto* b = new QPushButton;
    b->setObjectName(QString("perm_") + tile.name);
    const QString icon = QString(":/cm/perm_%1.svg").arg(tile.name);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(26, 26));
    b->setProperty("iconPath", icon);
    b->setFixedSize(48, 48);
    QString tip = translateUi(this, tile.tooltip) + ": " + (on ? "ON" : "OFF");
    if (failedTile_ == name) tip += " (" + translateUi(this, "Failed") + ")";
    b->setToolTip(tip);
    b->setToolTipDuration(-1);
    // A locked tile that is on has the accent colour, 0,113,255, at 153 of 255, which is 60
    // percent opacity. A tile that is off is the same grey whether locked or not.
    const QString bg = on ? (switchable ? QString(kAccent) : QString("rgba(0,113,255,153)")) : QString("#555555");
    b->setStyleSheet(QString("background:%1;color:white;border-radius:6px;%2")
                         .arg(bg, failedTile_ == name ? "border:2px solid #E53935;" : ""));
    b->setProperty("on", on);
    b->setProperty("switchable", switchable);
    if (switchable)
      connect(b, &QPushButton::clicked, this, [this, name] {
        // Read from the record at the click, not from the state the tile was drawn with, and then
        // fixed. If the keyboard is on at the click, the request is for off, even if the field
        // changes before the click check answers.
        const bool next = !*client_->permission(name);
        guarded([this, name, next] { switchTile(name, next); });
      });
    // Four tiles to a row: the sixth has i = 5 and lands in row 1, column 1, counted from zero.
    grid->addWidget(b, i / 4, i % 4);
    ++i;
  }
  column->addLayout(grid);
  if (!failedTile_.empty()) {
    auto* failed = new QLabel(translateUi(this, "Failed to change the permission"));
    failed->setObjectName("permissionError");
    failed->setStyleSheet(QString("color:%1;").arg(kRed));
    column->addWidget(failed);
  }
  return board;
}

void ConnectionCard::switchTile(const std::string& name, bool enabled) {
  scope_->spawn(switchAndShow(name, enabled), "switchPermission");
}

// The name is taken by value because the flow goes on after switchTile, and the string it was
// given, are gone.
QCoro::Task<> ConnectionCard::switchAndShow(std::string name, bool enabled) {
  // The list's switch runs on to its end though a refresh drops the card meanwhile.
  auto switched = guardedBy(*scope_, list_.switchPermission(client_, name, enabled));
  const bool ok = co_await std::move(switched);
  // On success the list has already emitted changed and the body was rebuilt with the old mark, so
  // a second rebuild is needed to remove it. On refusal no signal comes, and this rebuild alone
  // shows the failure. Success on one tile also clears the mark of another.
  failedTile_ = ok ? std::string() : name;
  rebuild();
}

// The key serves as translation key and as object name, so "Accept" gives "btn_Accept" in every
// language. An outlined button ignores the colour, which is why "Cancel" passes an empty one.
QWidget* ConnectionCard::button(const std::string& key, const char* color, std::function<void()> action,
                                bool outlined) {
  auto* b = new QPushButton(translateUi(this, key));
  b->setObjectName(QString::fromStdString("btn_" + key));
  b->setFixedHeight(28);
  b->setStyleSheet(outlined ? QString("border:1px solid grey;border-radius:4px;padding:0 12px;")
                            : QString("background:%1;color:white;border-radius:4px;padding:0 12px;").arg(color));
  connect(b, &QPushButton::clicked, this, [this, action] { guarded(action); });
  return b;
}

// The ids of all listed connections go to the check, not just this card's. The action may run
// after the click handler has returned and the body was rebuilt, so it must not capture widgets or
// locals by reference.
void ConnectionCard::guarded(std::function<void()> action) {
  std::vector<int64_t> ids;
  for (const auto& c : list_.clients()) ids.push_back(c->id);
  // The check is a flow of the card: a refresh that drops the card before it answers ends it.
  checkClickTime(list_.ffi(), *scope_, std::move(ids), std::move(action));
}

// sendLoginResponse marks the client accepted and emits changed, so the body is rebuilt before the
// next line runs. The answer goes out before the request to elevate, and the elevation flag is
// cleared so that later rebuilds offer no second try.
void ConnectionCard::accept(bool elevate) {
  list_.sendLoginResponse(*client_, true);
  if (elevate) {
    list_.ffi().serverModel->setShowElevation(false);
    spawnCall(list_.ffi().sessionScope(), list_.ffi().bind().cmElevatePortable(int32_t(client_->id)),
              "cmElevatePortable");
  }
  if (list_.window.minimize) list_.window.minimize();
}

// Runs in the session's scope: the removal can take this card away, and the question of how many
// clients are left must still be asked.
void ConnectionCard::closeEnded() { list_.ffi().sessionScope().spawn(removeEnded(list_, client_->id), "remove ended"); }

// The states are tested in the same order as in the header's status line: waiting, ended, running.
// Each has its own set of buttons, so a change of state needs a rebuild.
QWidget* ConnectionCard::buildPanel() {
  auto* panel = new QWidget;
  panel->setObjectName("controlPanel");
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  Corvidex& bind = list_.ffi().bind();
  const int32_t id = int32_t(client_->id);
  SessionScope& session = list_.ffi().sessionScope();
  // Captures no card. The session and the core binding are references to objects outside this
  // function, so they hold after it returns, and the call runs on when the card is dropped.
  auto closeConnection = [&session, &bind, id] { spawnCall(session, bind.cmCloseConnection(id), "cmCloseConnection"); };
  ServerModel& server = *list_.ffi().serverModel;
  if (!client_->authorized) {
    // In "password" mode the local user cannot accept by hand, so "Cancel" is the only button
    // left.
    const bool acceptOffered = server.approveMode() != "password";
    const bool elevation = bind.cmCanElevate() && server.showElevation() && client_->type_() == ClientType::remote &&
                           bind.mainGetBuildinOption("hide-elevate-button-in-accept-window") != "Y";
    if (elevation && acceptOffered) {
      auto* b = button("Accept and Elevate", kGreen, [this] { accept(true); });
      b->setToolTip(translateUi(this, "accept_and_elevate_btn_tooltip"));
      column->addWidget(b);
    }
    auto* row = new QHBoxLayout;
    if (acceptOffered) row->addWidget(button("Accept", kAccent, [this] { accept(false); }));
    // Refusing closes the connection with the same call as "Disconnect"; no negative login
    // response is sent.
    row->addWidget(button("Cancel", "", closeConnection, true));
    column->addLayout(row);
  } else if (client_->disconnected) {
    column->addWidget(button("Close", kAccent, [this] { closeEnded(); }));
  } else {
    if (client_->inVoiceCall) {
      // The microphone of the call, chosen from a menu that opens where the button was pressed.
      auto* input = new QPushButton(QIcon(":/cm/call_phone.svg"), translateUi(this, "Audio input"));
      input->setObjectName("btn_Audio input");
      input->setFixedHeight(28);
      input->setStyleSheet(QString("background:%1;color:white;border-radius:4px;padding:0 12px;").arg(kAccent));
      // The point below the button is taken at the press, while the button surely exists. A
      // rebuild before the check answers may delete it, so the guarded action carries only the
      // point.
      connect(input, &QPushButton::pressed, this, [this, input] {
        const QPoint at = input->mapToGlobal(QPoint(0, input->height()));
        guarded([this, at] { openAudioInputMenu(at); });
      });
      column->addWidget(input);
      auto* row = new QHBoxLayout;
      row->addWidget(button("Stop voice call", kRed, [&session, &bind, id] {
        spawnCall(session, bind.cmCloseVoiceCall(id), "cmCloseVoiceCall");
      }));
      column->addLayout(row);
    }
    // Tested apart from the running call, so both groups can show. This "Accept" shares its object
    // name with the one for a login request, but that one exists only before authorization.
    if (client_->incomingVoiceCall) {
      auto* row = new QHBoxLayout;
      row->addWidget(button("Accept", kAccent, [&session, &bind, id] {
        spawnCall(session, bind.cmHandleIncomingVoiceCall(id, true), "cmHandleIncomingVoiceCall");
      }));
      row->addWidget(button("Dismiss", kRed, [&session, &bind, id] {
        spawnCall(session, bind.cmHandleIncomingVoiceCall(id, false), "cmHandleIncomingVoiceCall");
      }));
      column->addLayout(row);
    }
    if (client_->fromSwitch)
      column->addWidget(button("Switch Sides", kPurple,
                               [&session, &bind, id] { spawnCall(session, bind.cmSwitchBack(id), "cmSwitchBack"); }));
    if (bind.cmCanElevate() && server.showElevation() && client_->type_() == ClientType::remote)
      column->addWidget(button("Elevate", kAccent, [this, &session, &bind, id] {
        list_.ffi().serverModel->setShowElevation(false);
        spawnCall(session, bind.cmElevatePortable(id), "cmElevatePortable");
        if (list_.window.minimize) list_.window.minimize();
      }));
    column->addWidget(button("Disconnect", kRed, closeConnection));
  }
  return panel;
}

namespace {
// The chooser goes with the call: when the card closes first, the call runs on without it.
QCoro::Task<AudioDevicesInfo> cmVoiceCallDevices(std::shared_ptr<AudioInput> chooser) {
  co_return co_await chooser->getDevicesInfo(true, true);
}
}  // namespace

// The devices of the connection manager's voice calls; none tells the user so.
QCoro::Task<> ConnectionCard::showDevices(QPoint at) {
  FFI* ffi = &list_.ffi();
  auto asked = guardedBy(*scope_, cmVoiceCallDevices(std::make_shared<AudioInput>(ffi->scope())));
  const AudioDevicesInfo info = co_await std::move(asked);
  // No device ends the flow with a message, and no menu is opened.
  if (info.devices.empty()) {
    msgBox(ffi->sessionId, "custom-nocancel-info", "Prompt", "no_audio_input_device_tip", "", ffi->dialogManager());
    co_return;
  }
  // At most one menu stands for a card: a second press replaces the first menu.
  delete audioMenu_;
  auto* menu = new QMenu;
  menu->setObjectName("audioInputMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* group = new QActionGroup(menu);
  const QFontMetrics metrics(menu->font());
  for (const std::string& device : info.devices) {
    // One line, cut at the closed window's width less the menu's margins.
    const QString name = metrics.elidedText(QString::fromStdString(device), Qt::ElideRight, 220);
    QAction* a = menu->addAction(name);
    a->setCheckable(true);
    a->setChecked(device == info.current);
    // The visible text may be cut, so the full device name is kept with the action.
    a->setData(QString::fromStdString(device));
    group->addAction(a);
    // The handler copies the device name, because popup returns at once and the list it came from
    // ends with this flow. It holds the session object and not the card, and the connection goes
    // with the menu.
    QObject::connect(a, &QAction::triggered, menu, [ffi, device] {
      ffi->scope().spawn(AudioInput(ffi->scope()).setDevice(device, true, true), "voice call input");
    });
  }
  menu->setStyleSheet("QMenu::item{height:18px;padding:0 8px;}");
  audioMenu_ = menu;
  menu->popup(at);
}

void ConnectionCard::openAudioInputMenu(QPoint at) { scope_->spawn(showDevices(at), "audio input devices"); }

// The card is returned without a parent, so the receiver has to take ownership.
QWidget* buildConnectionCard(ConnectionList& list, const std::shared_ptr<Client>& client) {
  return new ConnectionCard(list, client);
}

}  // namespace zr
