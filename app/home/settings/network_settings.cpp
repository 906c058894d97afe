/*
 * Builds the Network tab of the settings and the proxy dialog it opens. The tab starts locked when
 * the client is installed, and a press on the lock bar leads through a PIN or a permission check
 * to a rebuild with the controls enabled. The cards are built at once, except the rows for a
 * private server, which a flow adds when the core has answered whether a public one is in use.
 * Three lifetimes matter here: work on the window's scope outlasts the tab, the tab's own flows
 * end with it, and the proxy dialog has flows of its own. A proxy is checked and stored on the
 * window's side, while the dialog's flow just reports a refusal.
 */
#include "home/settings/network_settings.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/util/remote_block.h"
#include "home/settings/safety_settings.h"
#include "home/settings/server_settings_dialog.h"
#include "home/settings/settings_log.h"
#include "home/settings/settings_tab.h"
#include "session/ffi.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// The line comes back without a parent, so the caller has to put it into a layout or a card.
QWidget* divider() {
  auto* line = new QFrame;
  line->setObjectName("networkDivider");
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  return line;
}

// Both arguments are translation keys. The second paragraph follows after an empty line; with no
// second key the tip ends without trailing breaks.
QString tipText(WindowScope& scope, const std::string& first, const std::string& second = {}) {
  QString t = qtranslate(scope, first);
  if (!second.empty()) t += "\n\n" + qtranslate(scope, second);
  return t;
}

// The proxy dialog's fields and flags, for as long as the dialog lives.
struct ProxyDialogState {
  // The core's refusal, already translated. Empty means there is nothing to report and hides the
  // label.
  std::string error;
  // True from a submit until a refusal; it shows the progress bar and turns further submits away.
  bool inProgress = false;
  bool passwordShown = false;
  // The stored password sits in the field untouched: it is never revealed, and the
  // first edit starts the field afresh.
  bool storedPasswordUntouched = false;
  // Copies the fields above into the widgets. The builder sets it, and whoever changes the error,
  // the progress or the password's visibility has to call it, since nothing watches the fields.
  std::function<void()> refresh;
};

// The piece the core checks: without a leading scheme and "://", up to any further "://".
std::string proxyServerToCheck(const std::string& address) {
  const auto first = address.find("://");
  if (first == std::string::npos) return address;
  const std::string rest = address.substr(first + 3);
  const auto second = rest.find("://");
  return second == std::string::npos ? rest : rest.substr(0, second);
}

// The window's part: the check and the store end even when the dialog went meanwhile. The
// core's refusal of the server, translated; none once stored.
QCoro::Task<std::optional<std::string>> checkAndStoreProxy(WindowScope* scope, std::string proxy,
                                                           std::string username, std::string pass) {
  // An empty address is not checked but goes straight to the store, which is how a proxy is
  // removed.
  if (!proxy.empty()) {
    // An empty answer means the server is accepted; other text is a translation key for the
    // refusal. Nothing has been stored at that point, so the old proxy stays.
    const std::string answer = co_await bindOf(*scope).mainTestIfValidServer(proxyServerToCheck(proxy), false);
    if (!answer.empty()) co_return translate(*scope, answer);
  }
  // The address is stored as typed, scheme included; the shortened form serves the check alone.
  co_await bindOf(*scope).mainSetSocks(proxy, username, pass);
  // Only whether a proxy is set goes to the log, never its password.
  qCDebug(lcHomeSettings) << "proxy stored, set:" << !proxy.empty();
  // The tag has to equal the one openProxyDialog shows the dialog under, or the dialog would stay
  // open after the store.
  scope->get<FFI>().dialogManager().dismissByTag("socks5ProxyDialog");
  co_return std::nullopt;
}

// A flow of the dialog: it ends when the dialog goes.
QCoro::Task<> submitProxy(WindowScope* scope, Scope* flows, std::shared_ptr<ProxyDialogState> state,
                          QLineEdit* address, QLineEdit* user, QLineEdit* password, std::string storedPassword) {
  // The flag is set and shown before the first wait, so a second press during the check finds it
  // and does nothing. The old refusal disappears at the same time.
  state->error.clear();
  state->inProgress = true;
  state->refresh();
  const std::string proxy = address->text().trimmed().toStdString();
  const std::string username = user->text().trimmed().toStdString();
  // A stored password passes through unchanged, without trimming. Once the field was edited its
  // text counts, even when empty: typing a letter and deleting it again clears the password.
  const std::string pass =
      state->storedPasswordUntouched ? storedPassword : password->text().trimmed().toStdString();
  const std::optional<std::string> refused = co_await guardedBy(*flows, checkAndStoreProxy(scope, proxy, username, pass));
  // On success the progress flag stays set, because checkAndStoreProxy has already dismissed the
  // dialog. Only a refusal gives the dialog back for another try.
  if (!refused) co_return;
  state->error = *refused;
  state->inProgress = false;
  state->refresh();
}

QCoro::Task<> openProxyDialog(WindowScope* scope) {
  const StringListView answer = co_await bindOf(*scope).mainGetSocks();
  const std::vector<std::string> socks = answer.toVector();
  std::string proxy, username, password;
  // The order is address, user name, password. An answer of another length leaves all three empty,
  // and the dialog opens blank.
  if (socks.size() == 3) {
    proxy = socks[0];
    username = socks[1];
    password = socks[2];
  }
  // A fixed proxy can be looked at but not changed: the fields become read-only, the OK button is
  // left out and submit returns at once.
  const bool fixed = scope->get<Options>().isOptionFixed("proxy-url");
  const int maxLen = static_cast<int>(bindOf(*scope).mainMaxEncryptLen());
  auto state = std::make_shared<ProxyDialogState>();
  // With no stored password there is nothing to preserve, so the field counts as edited from the
  // start.
  state->storedPasswordUntouched = !password.empty();
  WindowScope* s = scope;
  // The lambda captures the values by copy, because it is moved into the dialog manager and must
  // not refer to this coroutine's locals.
  OverlayDialogManager::Builder<bool> builder = [s, state, proxy, username, password, fixed,
                                                 maxLen](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* content = new QWidget;
    content->setObjectName("socks5ProxyContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    auto* serverRow = new QHBoxLayout;
    auto* serverLabel = new QLabel(qtranslate(*s, "Server"));
    serverLabel->setTextFormat(Qt::PlainText);
    serverLabel->setFixedWidth(100);
    serverRow->addWidget(serverLabel);
    auto* help = new QToolButton;
    help->setObjectName("proxyHelp");
    help->setAutoRaise(true);
    help->setText("?");
    help->setToolTip(qtranslate(*s, "default_proxy_tip"));
    serverRow->addWidget(help);
    auto* address = new QLineEdit(QString::fromStdString(proxy));
    address->setObjectName("proxyAddress");
    serverRow->addWidget(address, 1);
    column->addLayout(serverRow);
    auto* error = new QLabel;
    error->setObjectName("proxyError");
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet("color: #D32F2F;");
    column->addWidget(error);

    auto* userRow = new QHBoxLayout;
    auto* userLabel = new QLabel(qtranslate(*s, "Username") + ":");
    userLabel->setTextFormat(Qt::PlainText);
    userLabel->setFixedWidth(100);
    userRow->addWidget(userLabel);
    auto* user = new QLineEdit(QString::fromStdString(username));
    user->setObjectName("proxyUsername");
    userRow->addWidget(user, 1);
    column->addLayout(userRow);

    auto* passRow = new QHBoxLayout;
    auto* passLabel = new QLabel(qtranslate(*s, "Password") + ":");
    passLabel->setTextFormat(Qt::PlainText);
    passLabel->setFixedWidth(100);
    passRow->addWidget(passLabel);
    // The stored password is never put back into the field: a placeholder stands for it
    // and an untouched field keeps it.
    auto* pass = new QLineEdit;
    pass->setObjectName("proxyPassword");
    pass->setEchoMode(QLineEdit::Password);
    // A limit of zero or less is ignored, as it would leave no room to type.
    if (maxLen > 0) pass->setMaxLength(maxLen);
    // Eight bullets whatever the password's length, so the placeholder does not give the length
    // away.
    if (state->storedPasswordUntouched) pass->setPlaceholderText(QString(8, QChar(0x2022)));
    passRow->addWidget(pass, 1);
    auto* eye = new QToolButton;
    eye->setObjectName("proxyPasswordEye");
    eye->setAutoRaise(true);
    passRow->addWidget(eye);
    column->addLayout(passRow);

    auto* progress = new QProgressBar;
    progress->setObjectName("proxyProgress");
    // A range of 0 to 0 makes Qt show a busy bar without a percentage, as the check reports no
    // progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    column->addWidget(progress);

    for (QLineEdit* f : {address, user, pass}) f->setReadOnly(fixed);

    // The state holds this function, so it points at the state rather than sharing it; the
    // dialog's flows end with its widgets.
    ProxyDialogState* st = state.get();
    Scope* flows = &ownedFlows(*s, content, "proxy dialog");
    state->refresh = [st, error, progress, pass, eye] {
      error->setText(QString::fromStdString(st->error));
      error->setVisible(!st->error.empty());
      progress->setVisible(st->inProgress);
      pass->setEchoMode(st->passwordShown ? QLineEdit::Normal : QLineEdit::Password);
      eye->setText(st->passwordShown ? "\U0001F441" : "\u25CC");
      eye->setToolTip(st->passwordShown ? "Hide" : "Show");
    };
    // textEdited comes from the user's typing and not from setText, so code that fills the field
    // would not drop the stored password. The flag goes down once and stays down for this dialog.
    QObject::connect(pass, &QLineEdit::textEdited, pass, [state, pass](const QString&) {
      if (!state->storedPasswordUntouched) return;
      state->storedPasswordUntouched = false;
      pass->setPlaceholderText(QString());
    });
    QObject::connect(eye, &QToolButton::clicked, eye, [state] {
      state->passwordShown = !state->passwordShown;
      state->refresh();
    });
    auto submit = [s, flows, state, address, user, pass, password, fixed] {
      // The missing OK button is not enough for a fixed proxy, since the dialog frame gets this
      // same function as its onSubmit.
      if (fixed || state->inProgress) return;
      flows->spawn(submitProxy(s, flows, state, address, user, pass, password), "proxy submit");
    };
    CustomAlertDialogOptions o;
    auto* title = new QLabel(qtranslate(*s, "Socks5/Http(s) Proxy"));
    title->setTextFormat(Qt::PlainText);
    o.title = title;
    o.content = content;
    o.contentMaxWidth = 500;
    auto* cancel = dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true);
    cancel->setObjectName("proxyCancel");
    o.actions = {cancel};
    if (!fixed) {
      auto* ok = dialogButton(*s, "OK", submit);
      ok->setObjectName("proxyOk");
      o.actions.push_back(ok);
    }
    o.onSubmit = submit;
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("socks5ProxyDialog");
    // 500 wide, so that an address with its port fits; the frame's own minimum is smaller.
    content->setMinimumWidth(500);
    // The first call brings the widgets in line with the fresh state: error and progress hidden,
    // the eye with its text. It has to come after refresh is assigned, as calling an empty
    // std::function throws.
    state->refresh();
    address->setFocus();
    return frame;
  };
  auto shown =
      scope->get<FFI>().dialogManager().show<bool>(std::move(builder), false, false, std::string("socks5ProxyDialog"));
  // The dialog's answer is not used: submitProxy has done the storing by then, and Cancel changes
  // nothing.
  co_await std::move(shown);
}

// "disable-udp" is "Y" or "N", whatever kind of client this is.
QCoro::Task<> storeUdp(WindowScope* scope, std::string key, bool value) {
  const std::string stored = value ? "Y" : "N";
  co_await bindOf(*scope).mainSetOption(std::move(key), stored);
}

}  // namespace

// Flows of the tab: they resume through the tab's scopes, so they end when the tab goes.
QCoro::Task<> pressNetworkLock(WindowScope* scope, NetworkSettings* self) {
  // The PIN is asked for when one is set and PIN unlocking is not disabled; otherwise the
  // permission check decides. A failed or cancelled check leaves the tab locked.
  const bool pinSet = !bindOf(*scope).mainGetUnlockPin().empty();
  Scope& flows = self->flows();
  bool pass = false;
  if (pinSet && !scope->get<Options>().isUnlockPinDisabled())
    pass = co_await guardedBy(flows, checkUnlockPinDialog(*scope));
  else
    pass = co_await guardedBy(flows, scope->get<Options>().callMainCheckSuperUserPermission());
  if (pass) self->unlock();
}

// Fills the empty holder that network() left at the end of its card. The wait is bound to the
// cards' scope, since the holder belongs to those cards.
QCoro::Task<> fillPrivateServerPart(WindowScope* scope, NetworkSettings* self, QWidget* holder, bool dividerFirst) {
  bool isPublic = true;
  try {
    isPublic = co_await guardedBy(self->cards(), bindOf(*scope).mainIsUsingPublicServer());
  } catch (const std::exception& e) {
    // On an error the holder stays empty and publicKnown_ stays false, so the question still
    // counts as unanswered.
    qCDebug(lcHomeSettings).noquote() << "mainIsUsingPublicServer:" << e.what();
    co_return;
  }
  // Set for both answers, before rows are added: it tells that the core has answered, not what it
  // said.
  self->publicKnown_ = true;
  if (isPublic) co_return;
  auto* l = holder->layout();
  if (dividerFirst) l->addWidget(divider());
  l->addWidget(self->switchRow("Allow insecure TLS fallback", "allow-insecure-tls-fallback-tip",
                               "allow-insecure-tls-fallback"));
  if (!bindOf(*scope).isOutgoingOnly()) {
    l->addWidget(divider());
    l->addWidget(self->udpRow());
  }
}

// rebuild() runs here and not in the base constructor, where a virtual build() would not yet reach
// this class. It also needs locked_ to be set.
NetworkSettings::NetworkSettings(WindowScope& scope, QWidget* parent)
    : SettingsTab(scope, parent), locked_(bindOf(scope).mainIsInstalled()) {
  setObjectName("networkSettings");
  rebuild();
}

// The flag changes first because the rebuild reads it for the lock bar and for each control's
// enabled state.
void NetworkSettings::unlock() {
  locked_ = false;
  rebuild();
}

// Finds a control by its object name or, for an option check box, by its option key. isHidden()
// looks at the widget's own hiding, so the search also works while the tab itself is not on
// screen.
QWidget* NetworkSettings::row(const std::string& name) const {
  if (!content()) return nullptr;
  for (auto* w : content()->findChildren<QWidget*>()) {
    if (w->isHidden()) continue;
    if (w->objectName().toStdString() == name) return w;
    if (auto* box = qobject_cast<OptionCheckBox*>(w); box && box->key() == name) return box;
  }
  return nullptr;
}

// Both fields describe the cards about to be built, so they are reset first; lockBar() sets the
// button again if the tab is locked. A null entry stands for a card that is left out, as network()
// also does when its rows are hidden.
std::vector<QWidget*> NetworkSettings::build() {
  lockButton_ = nullptr;
  publicKnown_ = false;
  return {locked_ ? lockBar() : nullptr, network()};
}

QWidget* NetworkSettings::lockBar() {
  auto* button = new QPushButton(style()->standardIcon(QStyle::SP_VistaShield),
                                 literalLabel(qtranslate(scope_, "Unlock Network Settings")));
  button->setObjectName("unlockNetworkSettings");
  lockButton_ = button;
  // The flow runs on the tab's flows and not on the cards' scope, because its last step rebuilds
  // the cards.
  connect(button, &QPushButton::clicked, this,
          [this] { flows().spawn(pressNetworkLock(&scope_, this), "unlock network"); });
  return settingsCard(scope_, "Unlock Network Settings", {button});
}

// A switch for a plain option, enabled while the tab is unlocked. A change rebuilds the whole tab,
// so the other rows read their options again.
QWidget* NetworkSettings::switchRow(const std::string& title, const std::string& tip, const std::string& key) {
  OptionCheckBoxOptions o;
  o.enabled = !locked_;
  // The box writes on the cards' scope: its read back comes only while the tab lives.
  o.update = [this](bool) { rebuild(); };
  auto* box = new OptionCheckBox(scope_, cards(), title, key, std::move(o));
  box->setToolTip(qtranslate(scope_, tip));
  return box;
}

QWidget* NetworkSettings::udpRow() {
  WindowScope* s = &scope_;
  OptionCheckBoxOptions o;
  o.enabled = !locked_;
  // Just "Y" ticks the box; an unset option reads as off. The getter and setter hold the window's
  // scope and not the tab.
  o.optGetter = [s] { return bindOf(*s).mainGetOptionSync("disable-udp") == "Y"; };
  o.optSetter = [s](std::string key, bool value) { return storeUdp(s, std::move(key), value); };
  // The box writes on the cards' scope: its read back comes only while the tab lives.
  o.update = [this](bool) { rebuild(); };
  auto* box = new OptionCheckBox(scope_, cards(), "Disable UDP", "disable-udp", std::move(o));
  box->setToolTip(tipText(scope_, "disable-udp-tip", "server-oss-not-support-tip"));
  return box;
}

QWidget* NetworkSettings::network() {
  Corvidex& bind = bindOf(scope_);
  const bool hideServer = bind.mainGetBuildinOption("hide-server-settings") == "Y";
  const bool hideProxy = bind.mainGetBuildinOption("hide-proxy-settings") == "Y";
  const bool hideWebSocket = bind.mainGetBuildinOption("hide-websocket-settings") == "Y";
  // With the three parts hidden there is no card at all, not even the private server rows. Past
  // this line at least one row stands above those, which is why their part can start with a
  // divider.
  if (hideServer && hideProxy && hideWebSocket) return nullptr;
  WindowScope* s = &scope_;
  // The server dialog's flow calls back after its store; the tab may have gone by then.
  QPointer<NetworkSettings> self(this);
  std::vector<QWidget*> rows;
  auto tile = [this](const char* name, const std::string& title, QStyle::StandardPixmap icon,
                     std::function<void()> onTap) {
    auto* b = new QPushButton(style()->standardIcon(icon), literalLabel(qtranslate(scope_, title)));
    b->setObjectName(name);
    b->setFlat(true);
    b->setStyleSheet("text-align: left; padding: 8px;");
    b->setEnabled(!locked_);
    // The button itself is the connection's context, so the handler goes with it at the next
    // rebuild.
    connect(b, &QPushButton::clicked, b, std::move(onTap));
    return b;
  };
  if (!hideServer)
    rows.push_back(tile("serverRow", "ID/Relay Server", QStyle::SP_DriveNetIcon, [s, self] {
      showServerSettings(*s, s->get<FFI>().dialogManager(), [self] {
        if (self) self->rebuild();
      });
    }));
  if (!hideProxy && !hideServer) rows.push_back(divider());
  if (!hideProxy)
    rows.push_back(tile("proxyRow", "Socks5/Http(s) Proxy", QStyle::SP_DirLinkIcon, [s] { changeSocks5Proxy(*s); }));
  if (!hideWebSocket) {
    // A divider is needed only if a row stands above: with server and proxy both hidden, this
    // switch opens the card.
    if (!hideServer || !hideProxy) rows.push_back(divider());
    // The cast holds because switchRow creates an OptionCheckBox. Its one-paragraph tip is then
    // replaced by one that adds the note on the server.
    auto* ws = static_cast<OptionCheckBox*>(switchRow("Use WebSocket", "websocket_tip", "allow-websocket"));
    ws->setToolTip(tipText(scope_, "websocket_tip", "server-oss-not-support-tip"));
    rows.push_back(ws);
  }
  auto* privatePart = new QWidget;
  privatePart->setObjectName("privateServerPart");
  auto* pl = new QVBoxLayout(privatePart);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(0);
  rows.push_back(privatePart);
  // The card is returned with this part still empty; the rows appear when the core answers.
  cards().spawn(fillPrivateServerPart(s, this, privatePart, true), "network public server");
  auto* card = settingsCard(scope_, "Network", rows);
  // A locked tab takes no pointer or key input at all.
  preventMouseKey(card, locked_);
  return card;
}

// Spawned on the window's scope, so the dialog does not depend on the tab that opened it.
void changeSocks5Proxy(WindowScope& scope) { scope.spawn(openProxyDialog(&scope), "changeSocks5Proxy"); }

}  // namespace zr
