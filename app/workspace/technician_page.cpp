#include "workspace/technician_page.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/links/deep_links.h"
#include "workspace/credentials.h"
#include "workspace/local_host.h"
#include "workspace/sign_in_callback.h"
#include "workspace/technician_admin.h"
#include "workspace/workspace_log.h"

#include "bridge/corvidex.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace zr {

namespace {

constexpr const char* kLastUserName = "zantorremote-last-username";
constexpr const char* kPeerName = "zantorremote-name";
constexpr const char* kLocalName = "zantorremote-local-name";
constexpr const char* kAddressUnverified = "The sign-in address could not be verified.";
constexpr const char* kSignInTimedOut = "Sign-in timed out. Please try again.";
constexpr const char* kEmailLinkExpired = "The email link expired. Request a new sign-in link.";

std::string text(const nlohmann::ordered_json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

TechnicianPage::TechnicianPage(WindowScope& window, ServiceConfig config,
                               std::shared_ptr<ZantorRemoteCredentials> credentials, TechnicianPageHooks hooks,
                               QWidget* parent)
    : QWidget(parent), window_(window), scope_(std::make_unique<Scope>(window, "technician page")),
      hooks_(std::move(hooks)), api_(std::make_unique<ZantorRemoteApi>(*scope_, std::move(config), std::move(credentials))),
      presence_(scope_->clock()) {
  setObjectName("technicianPage");
  build();
  showView();
  // Background refresh while a session is held or a saved one waits to be read again.
  TimerHandle refresh = scope_->clock().periodic(kFleetRefreshInterval, [this] {
    if (api_->hasSession() || api_->needsRestore()) scope_->spawn(backgroundTick(), "technician refresh");
  });
  refresh.release();
  // A computer turns offline when its deadline passes, without a request.
  TimerHandle redraw = scope_->clock().periodic(kPresenceRedraw, [this] {
    if (statusSnapshot() != snapshot_) redrawList();
  });
  redraw.release();
  scope_->spawn(start(), "technician page start");
}

TechnicianPage::~TechnicianPage() {
  adminButtons_->detach();
  // The page's flows end first, so that none resumes into a page that is going.
  scope_->close();
  if (receiver_) receiver_->close();
  api_->close();
}

QWidget* TechnicianPage::create(WindowScope& window) {
  TechnicianPageHooks hooks;
  hooks.openLaunchAddress = [&window](const std::string& address) {
    handleUriLink(window, LinkSource::fromText(address));
  };
  hooks.openBrowser = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
  hooks.localIdentity = [](Scope& scope) { return ZantorRemoteLocalHost::identity(scope); };
  hooks.getLocalOption = [&window](const std::string& key) { return bindOf(window).mainGetLocalOption(key); };
  hooks.setLocalOption = [&window](const std::string& key, const std::string& value) {
    spawnCall(window, bindOf(window).mainSetLocalOption(key, value), "technician option");
  };
  hooks.getPeerOption = [&window](const std::string& peer, const std::string& key) {
    return bindOf(window).mainGetPeerOptionSync(peer, key);
  };
  hooks.setPeerOption = [&window](const std::string& peer, const std::string& key, const std::string& value) {
    (void)bindOf(window).mainSetPeerOptionSync(peer, key, value);
  };
  const ServiceConfig config = serviceConfigFromEnvironment();
  return new TechnicianPage(window, config, makeSystemCredentials(config), std::move(hooks));
}

void TechnicianPage::build() {
  auto* root = new QVBoxLayout(this);
  stack_ = new QStackedWidget(this);
  root->addWidget(stack_);

  auto* signInView = new QWidget;
  auto* form = new QFormLayout;
  form_ = form;
  email_ = new QLineEdit;
  email_->setObjectName("technicianEmail");
  password_ = new QLineEdit;
  password_->setObjectName("technicianPassword");
  password_->setEchoMode(QLineEdit::Password);
  code_ = new QLineEdit;
  code_->setObjectName("technicianCode");
  code_->setMaxLength(6);
  code_->setPlaceholderText("Six-digit code");
  remember_ = new QCheckBox("Remember me on this computer");
  remember_->setObjectName("technicianRemember");
  remember_->setChecked(false);
  form->addRow("Email", email_);
  form->addRow("Password", password_);
  form->addRow("Code", code_);
  signIn_ = new QPushButton("Sign in");
  signIn_->setObjectName("technicianSignIn");
  browser_ = new QPushButton("Sign in with Quellmark");
  browser_->setObjectName("technicianBrowserSignIn");
  emailLink_ = new QPushButton("Email me a sign-in link");
  emailLink_->setObjectName("technicianEmailSignIn");
  cancel_ = new QPushButton("Cancel sign-in");
  cancel_->setObjectName("technicianCancelSignIn");
  signInError_ = new QLabel;
  signInError_->setObjectName("technicianSignInError");
  signInError_->setTextFormat(Qt::PlainText);
  signInError_->setWordWrap(true);
  auto* title = new QLabel("Sign in to ZantorRemote");
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  auto* v = new QVBoxLayout(signInView);
  v->addStretch();
  v->addWidget(title);
  v->addLayout(form);
  v->addWidget(remember_);
  v->addWidget(signIn_);
  v->addWidget(browser_);
  v->addWidget(emailLink_);
  v->addWidget(cancel_);
  v->addWidget(signInError_);
  v->addStretch();
  stack_->addWidget(signInView);

  auto* fleetView = new QWidget;
  auto* fv = new QVBoxLayout(fleetView);
  auto* top = new QHBoxLayout;
  header_ = new QLabel;
  header_->setObjectName("technicianHeader");
  header_->setTextFormat(Qt::PlainText);
  refresh_ = new QPushButton("Refresh");
  refresh_->setObjectName("technicianRefresh");
  signOut_ = new QPushButton("Sign out");
  signOut_->setObjectName("technicianSignOut");
  top->addWidget(header_, 1);
  adminButtons_ = new TechnicianAdminButtons(window_, *scope_, *api_, [this](const QString& e) { showError(e); });
  top->addWidget(adminButtons_);
  top->addWidget(signOut_);
  fv->addLayout(top);
  auto* heading = new QHBoxLayout;
  auto* computers = new QLabel("Computers");
  computers->setStyleSheet("font-size: 16px; font-weight: bold;");
  counts_ = new QLabel;
  counts_->setObjectName("technicianCounts");
  counts_->setTextFormat(Qt::PlainText);
  heading->addWidget(computers);
  heading->addWidget(counts_, 1);
  fv->addLayout(heading);
  paused_ = new QLabel("Pilot connections are paused by your administrator.");
  paused_->setObjectName("technicianPaused");
  fv->addWidget(paused_);
  auto* tools = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setObjectName("technicianSearch");
  search_->setPlaceholderText("Search computers");
  search_->setClearButtonEnabled(true);
  search_->setMaximumWidth(552);
  onlineOnly_ = new QCheckBox("Show Online Only");
  onlineOnly_->setObjectName("technicianOnlineOnly");
  tools->addWidget(search_, 1);
  tools->addWidget(onlineOnly_);
  tools->addStretch();
  tools->addWidget(refresh_);
  fv->addLayout(tools);
  table_ = new QTableWidget(0, 5);
  table_->setObjectName("technicianComputers");
  table_->setHorizontalHeaderLabels({"Computer", "Status", "Group", "Platform", "Last seen"});
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  fv->addWidget(table_, 1);
  listError_ = new QLabel;
  listError_->setObjectName("technicianError");
  listError_->setTextFormat(Qt::PlainText);
  listError_->setWordWrap(true);
  fv->addWidget(listError_);
  stack_->addWidget(fleetView);

  // Each control starts its action only while no other runs.
  connect(signIn_, &QPushButton::clicked, this, [this] {
    if (begin()) scope_->spawn(guarded(signInWithPassword(), "Sign-in failed."), "technician action");
  });
  connect(password_, &QLineEdit::returnPressed, signIn_, &QPushButton::click);
  connect(code_, &QLineEdit::returnPressed, signIn_, &QPushButton::click);
  connect(browser_, &QPushButton::clicked, this, [this] {
    if (begin()) scope_->spawn(guarded(signInThroughReceiver(false), "Sign-in failed."), "technician action");
  });
  connect(emailLink_, &QPushButton::clicked, this, [this] {
    if (begin()) scope_->spawn(guarded(signInThroughReceiver(true), "Sign-in failed."), "technician action");
  });
  // The filters follow every keystroke and tick.
  connect(search_, &QLineEdit::textChanged, this, [this] { redrawList(); });
  connect(onlineOnly_, &QCheckBox::toggled, this, [this] { redrawList(); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (receiver_) receiver_->close();
  });
  connect(signOut_, &QPushButton::clicked, this, [this] {
    if (begin()) scope_->spawn(guarded(signOut(), "Sign-out failed."), "technician action");
  });
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (begin()) scope_->spawn(guarded(refresh(false), "The computers could not be loaded."), "technician action");
  });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    if (begin()) scope_->spawn(guarded(connectTo(row), "The connection could not be opened."), "technician action");
  });
  // The Host update of the chosen computer runs outside the busy flag: the page goes on
  // refreshing while its dialog is open.
  adminButtons_->computers({.selected = [this]() -> std::optional<Json> {
                              const int row = table_->currentRow();
                              if (row < 0 || row >= static_cast<int>(shown_.size())) return std::nullopt;
                              return devices_[shown_[static_cast<std::size_t>(row)]];
                            },
                            .updateEnded = [this](const Json& device, bool approved) {
                              hostUpdateEnded(device, approved);
                            }});
  connect(table_, &QTableWidget::itemSelectionChanged, adminButtons_,
          [this] { adminButtons_->selectionChanged(); });
}

void TechnicianPage::hostUpdateEnded(const Json& device, bool approved) {
  if (approved) {
    // The record handed to the dialog, unless a refresh replaced the list meanwhile.
    for (auto& d : devices_)
      if (d == device) d["hostUpdate"] = Json{{"phase", "queued"}};
    redrawList();
    showError(QString("Host update started for %1. You can keep using Viewer.")
                  .arg(QString::fromStdString(text(device, "siteName"))));
  }
  scope_->spawn(backgroundTick(), "technician refresh");
}

void TechnicianPage::showView() {
  const bool signedIn = me_.has_value() && api_->hasSession();
  stack_->setCurrentIndex(signedIn ? 1 : 0);
  form_->setRowVisible(code_, needCode_);
  browser_->setVisible(quellmark_);
  emailLink_->setEnabled(emailSignIn_ && !busy_);
  cancel_->setVisible(receiver_ != nullptr);
  for (QWidget* w : std::initializer_list<QWidget*>{email_, password_, code_, remember_, signIn_, browser_, signOut_,
                                                    refresh_})
    w->setEnabled(!busy_);
  if (signedIn) {
    const std::string name = text(*me_, "name");
    header_->setText(QString::fromStdString(name.empty() ? text(*me_, "email") : name + " (" + text(*me_, "email") + ")"));
  }
  adminButtons_->account(signedIn ? me_ : std::nullopt, false);
  redrawList();
}

void TechnicianPage::setBusy(bool busy) {
  busy_ = busy;
  showView();
}

void TechnicianPage::showError(const QString& message) {
  signInError_->setText(message);
  listError_->setText(message);
}

QString TechnicianPage::errorText() const { return stack_->currentIndex() == 0 ? signInError_->text() : listError_->text(); }

QString TechnicianPage::label(const Json& device) const {
  QString site = QString::fromStdString(text(device, "siteName")).trimmed();
  if (!site.isEmpty()) return site;
  if (device.contains("pcName") && device["pcName"].is_string()) return QString::fromStdString(text(device, "pcName"));
  return "Remote computer";
}

QString TechnicianPage::statusSnapshot() const {
  QStringList parts;
  for (const auto& d : devices_)
    parts << QString::fromStdString(text(d, "id")) + ":" + (presence_.online(d) ? "true" : "false");
  return parts.join('|');
}

bool TechnicianPage::passesFilters(const Json& device) const {
  const QString needle = search_->text().trimmed().toLower();
  if (!needle.isEmpty()) {
    const QString hay = QString::fromStdString(text(device, "pcName") + " " + text(device, "siteName") + " " +
                                               text(device, "groupName"))
                            .toLower();
    if (!hay.contains(needle)) return false;
  }
  return !onlineOnly_->isChecked() || presence_.online(device);
}

void TechnicianPage::redrawList() {
  snapshot_ = statusSnapshot();
  shown_.clear();
  int online = 0;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    online += presence_.online(devices_[i]);
    if (passesFilters(devices_[i])) shown_.push_back(i);
  }
  table_->setRowCount(static_cast<int>(shown_.size()));
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    const Json& d = devices_[shown_[static_cast<std::size_t>(row)]];
    const bool on = presence_.online(d);
    QString name = label(d);
    if (ZantorRemoteLocalHost::matchesPeer(localHost_, text(d, "corvidexId")) ||
        (!text(localHost_, "deviceId").empty() && text(localHost_, "deviceId") == text(d, "id")))
      name += " (This computer)";
    QString lastSeen;
    if (d.contains("lastSeen") && d["lastSeen"].is_number())
      lastSeen = QDateTime::fromMSecsSinceEpoch(d["lastSeen"].get<int64_t>()).toString("yyyy-MM-dd HH:mm");
    const QStringList cells = {name, on ? "Online" : "Offline", QString::fromStdString(text(d, "groupName")),
                               QString::fromStdString(text(d, "platform")), lastSeen};
    for (int col = 0; col < cells.size(); ++col) table_->setItem(row, col, new QTableWidgetItem(cells[col]));
  }
  const QString needle = search_->text().trimmed();
  counts_->setText(needle.isEmpty()
                       ? QString("%1 online \u00b7 %2 enrolled").arg(online).arg(devices_.size())
                       : QString("Showing %1 results for \u201c%2\u201d").arg(shown_.size()).arg(needle));
  paused_->setVisible(me_ && !(me_->contains("remoteEnabled") && (*me_)["remoteEnabled"] == true));
}

bool TechnicianPage::begin() {
  if (busy_ || scope_->isClosed()) return false;
  setBusy(true);
  showError({});
  return true;
}

QCoro::Task<> TechnicianPage::guarded(QCoro::Task<> action, QString fallback) {
  QString failure;
  bool signedOut = false;
  try {
    co_await action;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
    signedOut = e.signedOut();
  } catch (const OwnComputerError&) {
    failure = kOwnComputerConnectText;
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "technician action failed:" << e.what();
    failure = fallback;
  }
  if (signedOut) clearSession();
  busy_ = false;
  showView();
  showError(failure);
}

QCoro::Task<> TechnicianPage::start() {
  if (hooks_.getLocalOption) email_->setText(QString::fromStdString(hooks_.getLocalOption(kLastUserName)));
  try {
    const Json options = co_await api_->request("/api/sign-in/options");
    quellmark_ = options.contains("quellmark") && options["quellmark"] == true;
    emailSignIn_ = options.contains("emailSignIn") && options["emailSignIn"] == true;
    showView();
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "no sign-in options:" << e.what();
  }
  if (begin()) co_await guarded(restoreSession(), "The saved sign-in could not be resumed.");
}

QCoro::Task<> TechnicianPage::restoreSession() {
  const bool resumed = co_await api_->restore();
  if (resumed) co_await refresh(false);
}

QCoro::Task<> TechnicianPage::refresh(bool background) {
  const uint64_t generation = generation_;
  const int64_t now = scope_->clock().steadyMs();
  const bool metadata = !background || !metadataAt_ || now - *metadataAt_ >= kMetadataInterval.count();
  std::optional<Json> me;
  Json groups = groups_;
  Json local = localHost_;
  if (metadata) {
    me = co_await api_->request("/api/me");
    const Json g = co_await api_->request("/api/groups");
    groups = g.contains("groups") && g["groups"].is_array() ? g["groups"] : Json::array();
    if (hooks_.localIdentity) local = co_await hooks_.localIdentity(*scope_);
  }
  const Json reply = co_await api_->request("/api/devices");
  if (!reply.contains("devices") || !reply["devices"].is_array())
    throw std::runtime_error("the device list has no devices");
  // A sign-in or sign-out finished meanwhile: this result belongs to another session.
  if (generation != generation_ || !api_->hasSession()) co_return;
  presence_.received(reply);
  const bool hadAccount = me_.has_value();
  if (metadata) {
    metadataAt_ = now;
    me_ = std::move(me);
    groups_ = std::move(groups);
    localHost_ = std::move(local);
  }
  devices_ = reply["devices"];
  const std::string route = "/r@" + api_->config().host().toStdString() + ":21216";
  for (const auto& d : devices_) {
    const std::string name = label(d).toStdString();
    const std::string peer = text(d, "corvidexId") + route;
    if (hooks_.getPeerOption && hooks_.setPeerOption && hooks_.getPeerOption(peer, kPeerName) != name)
      hooks_.setPeerOption(peer, kPeerName, name);
    if (metadata && hooks_.setLocalOption &&
        ((!text(localHost_, "deviceId").empty() && text(localHost_, "deviceId") == text(d, "id")) ||
         ZantorRemoteLocalHost::matchesPeer(localHost_, text(d, "corvidexId"))))
      hooks_.setLocalOption(kLocalName, name);
  }
  if (!hadAccount && me_ && !text(*me_, "email").empty()) {
    email_->setText(QString::fromStdString(text(*me_, "email")));
    if (hooks_.setLocalOption) hooks_.setLocalOption(kLastUserName, text(*me_, "email"));
  }
  showView();
  if (metadata) adminButtons_->account(me_, true);
  if (api_->storageWarning) {
    showError(QString::fromStdString(*api_->storageWarning));
    api_->storageWarning.reset();
  }
}

QCoro::Task<> TechnicianPage::backgroundTick() {
  if (refreshing_ || busy_) co_return;
  refreshing_ = true;
  bool signedOut = false;
  try {
    if (api_->needsRestore()) {
      const bool resumed = co_await api_->restore();
      if (resumed) co_await refresh(false);
    } else {
      co_await refresh(true);
    }
  } catch (const ZantorRemoteError& e) {
    signedOut = e.signedOut();
    qCDebug(lcWorkspace) << "background refresh failed:" << e.what();
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "background refresh failed:" << e.what();
  }
  refreshing_ = false;
  if (signedOut) {
    clearSession();
    showError(service_text::kSessionEnded);
  }
}

QCoro::Task<> TechnicianPage::signInWithPassword() {
  Json body = Json::object();
  body["email"] = email_->text().trimmed().toStdString();
  body["password"] = password_->text().toStdString();
  if (needCode_) body["code"] = code_->text().trimmed().toStdString();
  // Only a technician who asked for it keeps a live session on this computer.
  body["remembered"] = remember_->isChecked();
  try {
    co_await api_->request("/api/login", std::move(body));
  } catch (const ZantorRemoteError& e) {
    if (e.mfaRequired()) {
      needCode_ = true;
      code_->clear();
    }
    throw;
  }
  ++generation_;
  password_->clear();
  code_->clear();
  needCode_ = false;
  co_await refresh(false);
}

QCoro::Task<> TechnicianPage::signInThroughReceiver(bool email) {
  if (email && email_->text().trimmed().isEmpty()) throw ZantorRemoteError("Enter your email address.");
  receiver_ = ZantorRemoteSignInCallback::bind(*scope_, api_->config(), email);
  showView();
  std::optional<std::string> code;
  std::exception_ptr failure;
  Json start;
  try {
    Json body = Json::object();
    if (email) {
      body["email"] = email_->text().trimmed().toStdString();
      body["flow"] = "app";
    }
    body["port"] = receiver_->port();
    body["remembered"] = remember_->isChecked();
    start = co_await api_->request(email ? "/api/email-sign-in/start" : "/api/sign-in/start", std::move(body));
    const std::string state = text(start, "state");
    if (!email) {
      const QUrl url(QString::fromStdString(text(start, "browserUrl")), QUrl::StrictMode);
      const QString origin = url.scheme() + "://" + url.authority();
      if (!url.isValid() || origin != api_->origin() || url.path() != "/auth/quellmark/start" ||
          QUrlQuery(url).queryItemValue("state").toStdString() != state || state.empty())
        throw ZantorRemoteError(kAddressUnverified);
      receiver_->expectState(state);
      if (hooks_.openBrowser) hooks_.openBrowser(url.toString());
    } else {
      receiver_->expectState(state);
      showError("Check your email and open the sign-in link on this computer.");
    }
    code = co_await receiver_->result();
  } catch (const SignInTimeout&) {
    failure = std::make_exception_ptr(ZantorRemoteError(email ? kEmailLinkExpired : kSignInTimedOut));
  } catch (const ZantorRemoteError&) {
    failure = std::current_exception();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Let go on the next turn: this flow may be resuming inside the receiver's own close().
  if (receiver_) {
    receiver_->close();
    receiver_.release()->deleteLater();
  }
  showView();
  if (failure) std::rethrow_exception(failure);
  if (!code) co_return;  // cancelled: nothing to say
  Json complete = Json::object();
  complete["pollToken"] = start.contains("pollToken") ? start["pollToken"] : Json();
  complete["callbackToken"] = *code;
  complete["confirm"] = true;
  co_await api_->request(email ? "/api/email-sign-in/complete" : "/api/sign-in/complete", std::move(complete));
  ++generation_;
  co_await refresh(false);
}

QCoro::Task<> TechnicianPage::signOut() {
  std::exception_ptr failure;
  try {
    co_await api_->request("/api/logout", Json::object());
  } catch (const ZantorRemoteError&) {
    failure = std::current_exception();
  }
  clearSession();
  if (failure) std::rethrow_exception(failure);
}

void TechnicianPage::clearSession() {
  ++generation_;
  search_->clear();
  onlineOnly_->setChecked(false);
  me_.reset();
  devices_ = Json::array();
  groups_ = Json::array();
  metadataAt_.reset();
  showView();
  adminButtons_->account(std::nullopt, true);
}

QCoro::Task<> TechnicianPage::connectTo(int row) {
  if (row < 0 || row >= static_cast<int>(shown_.size())) co_return;
  const Json device = devices_[shown_[static_cast<std::size_t>(row)]];
  if (!presence_.online(device)) co_return;  // only an online computer opens on a double click
  const std::string engine = text(device, "corvidexId");
  if (ZantorRemoteLocalHost::matchesPeer(localHost_, engine)) throw OwnComputerError();
  const std::string address = co_await api_->connect(text(device, "id"), engine);
  if (hooks_.openLaunchAddress) hooks_.openLaunchAddress(address);
}

}  // namespace zr
