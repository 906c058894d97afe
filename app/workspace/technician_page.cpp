/*
 * Runs the technician's page: a sign-in view and a computer list in one stack, with showView()
 * choosing between them from the account record and the client's session. User actions pass
 * through run(), begin() and guarded(), one at a time under busy_, while a timer calls
 * backgroundTick() beside them. Both paths end in refresh(), which fills the account, groups and
 * computers that redrawList() draws from. Flows wait on the network, so meStamp_ and devicesStamp_
 * count replacements and tell a resumed flow whether its data is still current. clearSession()
 * empties that state again, and the destructor ends the flows before it takes their objects away.
 */
#include "workspace/technician_page.h"
#include "workspace/zantorremote_recovery_bridge.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/links/deep_links.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "dialogs/manager/dialog_focus.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "workspace/computer_actions.h"
#include "workspace/computer_list.h"
#include "workspace/device_groups.h"
#include "workspace/invite_dialog.h"
#include "workspace/ready_assist_dialog.h"
#include "workspace/share_dialog.h"
#include "workspace/wake_dialog.h"
#include "workspace/wan_ip_dialog.h"
#include "workspace/credentials.h"
#include "workspace/local_host.h"
#include "workspace/sign_in_callback.h"
#include "workspace/technician_admin.h"
#include "workspace/workspace_log.h"

#include "bridge/corvidex.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QWidgetAction>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace zr {

namespace {

// Keys under which names are saved between runs. kLastUserName is read by start(), written by
// refresh() and emptied by forgetUserName(); a changed spelling would leave values saved earlier
// unread.
constexpr const char* kLastUserName = "zantorremote-last-username";
constexpr const char* kPeerName = "zantorremote-name";
constexpr const char* kLocalName = "zantorremote-local-name";
constexpr const char* kAddressUnverified = "The sign-in address could not be verified.";
constexpr const char* kSignInTimedOut = "Sign-in timed out. Please try again.";
constexpr const char* kEmailLinkExpired = "The email link expired. Request a new sign-in link.";
constexpr const char* kCheckEmail =
    "Check your email. Open the link on this computer. Enter an authenticator code if required. The link expires in "
    "10 minutes.";
constexpr const char* kRequestFailed = "The request could not be completed. Please try again.";
constexpr const char* kRefreshFailed = "The computer list could not be refreshed. It will retry automatically.";

// Gives an empty string for a missing key, a value that is not a string, or a `j` that is not an
// object. Callers can therefore read service records without checks, but cannot tell a missing
// value from an empty one.
std::string text(const nlohmann::ordered_json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

constexpr std::chrono::milliseconds kNoticeShown{4'000};

// The page's own stand-in for the settings dialog: its "Invite Links" page.
class InviteLinksView : public WorkspaceDialogView {
public:
  InviteLinksView(Scope& outer, ZantorRemoteApi& api, OverlayDialogManager& dialogs,
                  std::function<void(std::optional<bool>)> close)
      : WorkspaceDialogView(outer, "inviteLinks"), close_(std::move(close)) {
    titleLabel()->setText("Settings");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* history = new ZantorRemoteInviteHistory(scope(), api, dialogs);
    history->setMinimumSize(520, 380);
    v->addWidget(history);
    addAction("Close", "inviteLinksClose", [this] { cancel(); });
  }
  // Closes without an answer. The view has nothing to confirm, and openInviteLinks() ignores the
  // result.
  void cancel() override { close_(std::nullopt); }

private:
  std::function<void(std::optional<bool>)> close_;
};

// `id` and `name` are taken by value, so they live in the coroutine's frame while the dialog is
// open. The three references are not kept alive by it and must outlast the dialog.
QCoro::Task<std::optional<nlohmann::ordered_json>> createGroupFor(OverlayDialogManager& dialogs, Scope& scope,
                                                                  ZantorRemoteApi& api, std::string id,
                                                                  std::string name) {
  auto shown = showCreateGroup(dialogs, scope, api, std::move(id), std::move(name));
  const std::optional<nlohmann::ordered_json> group = co_await shown;
  co_return group;
}

// Sends the ids as one "groupIds" value for the computer. `id` is a copy because the dialog may
// call this long after the flow that built the callback has moved on.
QCoro::Task<> saveGroups(ZantorRemoteApi& api, std::string id, nlohmann::ordered_json ids) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["groupIds"] = std::move(ids);
  co_await api.request("/api/devices/" + id + "/groups", std::move(body));
}

}  // namespace

// The client and the presence tracker are built from *scope_, so the class must declare scope_
// before both: members are initialised in declaration order, whatever the order written here.
TechnicianPage::TechnicianPage(WindowScope& window, ServiceConfig config,
                               std::shared_ptr<ZantorRemoteCredentials> credentials, TechnicianPageHooks hooks,
                               QWidget* parent)
    : QWidget(parent), window_(window), scope_(std::make_unique<Scope>(window, "technician page")),
      hooks_(std::move(hooks)), api_(std::make_unique<ZantorRemoteApi>(*scope_, std::move(config), std::move(credentials))),
      presence_(scope_->clock()) {
  setObjectName("technicianPage");
  // The window's administration pages answer the header's Settings and the computer menu's
  // Update Host, unless the caller brought its own.
  if (auto admin = window_.locator().tryFind<TechnicianAdministration>()) {
    // A hook the caller set wins. The lambda holds a shared pointer, so the administration object
    // lives at least as long as the hook. An unset hook also matters: menuButton() then leaves
    // "update" out of the menu.
    if (!hooks_.openHostUpdate)
      hooks_.openHostUpdate = [admin](ZantorRemoteApi& api, Json device) {
        return admin->openHostUpdate(api, std::move(device));
      };
    if (!hooks_.openSettings)
      hooks_.openSettings = [this, admin] {
        // The session and the role are read at the click, not when the hook is made, because the
        // account may have changed or signed out since.
        if (api_->hasSession()) admin->openSettings(*api_, me_ && text(*me_, "role") == "admin");
      };
  }
  // The page's dialogs lie over the page itself.
  dialogs_ = std::make_unique<OverlayDialogManager>(window_, *scope_);
  auto overlay = std::make_shared<OverlayKeyState>(window_);
  overlay->mount(this);
  dialogs_->setOverlayState(std::move(overlay));
  build();
  // Needs the widgets that build() makes. No account is known yet, so this shows the sign-in view
  // until start() has brought a saved session back.
  showView();
  // Background refresh while a session is held or a saved one waits to be read again.
  TimerHandle refresh = scope_->clock().periodic(kFleetRefreshInterval, [this] {
    if (api_->hasSession() || api_->needsRestore()) scope_->spawn(backgroundTick(), "technician refresh");
  });
  refresh.release();
  // A computer turns offline when its deadline passes, without a request.
  TimerHandle redraw = scope_->clock().periodic(kPresenceRedraw, [this] {
    // Redraws only when some computer's online state differs from what was last drawn. Rebuilding
    // the rows at each tick would replace their buttons for nothing.
    if (statusSnapshot() != snapshot_) redrawList();
  });
  redraw.release();
  // Reconnect recovery in the remote windows asks the service through this page's client.
  ZantorRemoteRecoveryBridge::of(window_).setApi(api_.get());
  scope_->spawn(start(), "technician page start");
}

// The order matters. Outside holders of the client let go first, then the flows end, then the
// dialogs and the receiver go, and the client closes last. adminButtons_ needs its detach() here:
// as a child widget it is destroyed only after this class's members, the client among them, are
// gone.
TechnicianPage::~TechnicianPage() {
  ZantorRemoteRecoveryBridge::of(window_).clearApi(api_.get());
  adminButtons_->detach();
  // The page's flows end first, so that none resumes into a page that is going.
  scope_->close();
  dialogs_.reset();
  if (receiver_) receiver_->close();
  api_->close();
}

// Builds the page with hooks to the real window, browser and options. Hooks left unset here, such
// as openInvite or openWake, make the page use its own dialogs; openHostUpdate and openSettings
// may still be filled by the constructor.
QWidget* TechnicianPage::create(WindowScope& window) {
  TechnicianPageHooks hooks;
  hooks.openLaunchAddress = [&window](const std::string& address) {
    return handleUriLink(window, LinkSource::fromText(address));
  };
  hooks.activateDesktop = [&window](std::string peer, std::string host) -> QCoro::Task<bool> {
    auto manager = window.locator().tryFind<CorvidexMultiWindowManager>();
    // This hook is not a coroutine itself, so it needs a task to return; the small inner coroutine
    // answers false. It captures nothing and keeps its argument in its own frame, so it does not
    // depend on the temporary lambda. With false, connectTo() goes on to request a new connection.
    if (!manager) return [](bool no) -> QCoro::Task<bool> { co_return no; }(false);
    return manager->activateZantorRemoteDesktop(std::move(peer), std::move(host));
  };
  hooks.openBrowser = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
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

// Makes the widgets once and connects them. Visibility, enabled state and changing texts are left
// to showView() and redrawList(), so a new control whose look depends on state needs a line there
// as well.
void TechnicianPage::build() {
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new ZantorRemoteBrand(32));
  auto* product = new QLabel("ZantorRemote Viewer");
  product->setStyleSheet("font-size: 18px; font-weight: bold;");
  top->addWidget(product, 1);
  account_ = new QWidget;
  auto* accountColumn = new QVBoxLayout(account_);
  accountColumn->setContentsMargins(0, 0, 0, 0);
  header_ = new QLabel;
  header_->setObjectName("technicianHeader");
  // Plain text, because the label shows a name from the account record: characters that look like
  // markup appear as written. The other labels with outside text are set the same way.
  header_->setTextFormat(Qt::PlainText);
  header_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  header_->setMaximumWidth(360);
  signOut_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "Sign Out");
  signOut_->setObjectName("technicianSignOut");
  settings_ = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), "Settings");
  settings_->setObjectName("technicianSettings");
  auto* accountButtons = new QHBoxLayout;
  accountButtons->addStretch();
  accountButtons->addWidget(settings_);
  accountButtons->addWidget(signOut_);
  accountColumn->addWidget(header_);
  accountColumn->addLayout(accountButtons);
  top->addWidget(account_);
  root->addLayout(top);
  // Shown while an action runs; its strip stays when hidden, so the content does not move.
  busyBar_ = new QProgressBar;
  busyBar_->setObjectName("technicianBusy");
  // A range of 0 to 0 makes Qt draw a moving bar without a percentage, since an action's length is
  // not known.
  busyBar_->setRange(0, 0);
  busyBar_->setTextVisible(false);
  busyBar_->setFixedHeight(2);
  QSizePolicy keep = busyBar_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  busyBar_->setSizePolicy(keep);
  root->addWidget(busyBar_);
  stack_ = new QStackedWidget(this);
  root->addWidget(stack_, 1);
  refresh_ = new QPushButton("Refresh");
  refresh_->setObjectName("technicianRefresh");

  auto* signInView = new QScrollArea;
  signInView->setWidgetResizable(true);
  signInView->setFrameShape(QFrame::NoFrame);
  auto* centre = new QWidget;
  auto* centreRow = new QHBoxLayout(centre);
  auto* column = new QWidget;
  column->setFixedWidth(430);
  centreRow->addStretch();
  centreRow->addWidget(column);
  centreRow->addStretch();
  signInView->setWidget(centre);
  auto* v = new QVBoxLayout(column);
  auto* brand = new ZantorRemoteBrand(44);
  v->addWidget(brand, 0, Qt::AlignHCenter);
  auto* title = new QLabel("Sign in to ZantorRemote");
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  v->addWidget(title);
  auto fieldLabel = [](const char* text) {
    auto* l = new QLabel(text);
    l->setStyleSheet("color: palette(mid);");
    return l;
  };
  auto plain = [](QLineEdit* field) {
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Outlined: the theme draws their frame, which its plain fields leave out.
    field->setProperty("outlined", true);
  };

  // The second step: the service asked for the authenticator code.
  mfaPanel_ = new QWidget;
  mfaPanel_->setObjectName("technicianSecondStep");
  auto* mfa = new QVBoxLayout(mfaPanel_);
  mfa->setContentsMargins(0, 0, 0, 0);
  auto* mfaTitle = new QLabel("Two-step verification");
  mfaTitle->setStyleSheet("font-weight: bold;");
  mfaEmail_ = new QLabel;
  mfaEmail_->setTextFormat(Qt::PlainText);
  mfa->addWidget(mfaTitle);
  mfa->addWidget(mfaEmail_);
  mfa->addWidget(new QLabel("Enter the six-digit code from your authenticator."));
  code_ = new QLineEdit;
  code_->setObjectName("technicianCode");
  code_->setMaxLength(6);
  // Accepts fewer than six digits on purpose. Qt holds back returnPressed while the validator
  // finds the text unacceptable, so with exactly six required, Enter on "123" would do nothing.
  // This way it reaches signInWithPassword(), which says what is wanted.
  code_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), code_));
  code_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  code_->setProperty("outlined", true);
  mfa->addWidget(fieldLabel("Authenticator code"));
  mfa->addWidget(code_);
  verify_ = new QPushButton("Verify and sign in");
  verify_->setObjectName("technicianVerify");
  verify_->setDefault(true);
  cancelCode_ = new QPushButton("Cancel");
  cancelCode_->setObjectName("technicianCancelCode");
  mfa->addWidget(verify_);
  mfa->addWidget(cancelCode_);
  v->addWidget(mfaPanel_);
  // The code is typed at once, and again after a wrong one.
  keepDialogFocus(mfaPanel_);

  // The first step: e-mail, password (password mode), the sign-in button.
  firstPanel_ = new QWidget;
  auto* first = new QVBoxLayout(firstPanel_);
  first->setContentsMargins(0, 0, 0, 0);
  email_ = new QLineEdit;
  email_->setObjectName("technicianEmail");
  plain(email_);
  clearEmail_ = email_->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
  clearEmail_->setObjectName("technicianClearEmail");
  clearEmail_->setToolTip("Clear remembered username");
  first->addWidget(fieldLabel("Email"));
  first->addWidget(email_);
  passwordLabel_ = fieldLabel("Password");
  password_ = new QLineEdit;
  password_->setObjectName("technicianPassword");
  password_->setEchoMode(QLineEdit::Password);
  plain(password_);
  reveal_ = password_->addAction(style()->standardIcon(QStyle::SP_DialogYesButton), QLineEdit::TrailingPosition);
  reveal_->setObjectName("technicianRevealPassword");
  first->addWidget(passwordLabel_);
  first->addWidget(password_);
  forgot_ = new QPushButton("Forgot Password?");
  forgot_->setObjectName("technicianForgotPassword");
  forgot_->setFlat(true);
  signIn_ = new QPushButton("Sign in");
  signIn_->setObjectName("technicianSignIn");
  signIn_->setDefault(true);
  first->addWidget(forgot_, 0, Qt::AlignRight);
  first->addWidget(signIn_);
  // Tab visits e-mail, password, the sign-in button, then "Forgot Password?".
  QWidget::setTabOrder(email_, password_);
  QWidget::setTabOrder(password_, signIn_);
  QWidget::setTabOrder(signIn_, forgot_);
  v->addWidget(firstPanel_);

  auto choice = [](const char* name, QStyle::StandardPixmap icon, QWidget* owner) {
    auto* b = new QPushButton(owner->style()->standardIcon(icon), "");
    b->setObjectName(name);
    b->setStyleSheet("text-align: left; padding: 8px;");
    b->setMinimumHeight(48);
    return b;
  };
  browser_ = choice("technicianBrowserSignIn", QStyle::SP_DialogApplyButton, this);
  browser_->setText("Log in with Quellmark2\nUse your authorized Quellmark account");
  emailLink_ = choice("technicianEmailSignIn", QStyle::SP_FileDialogDetailedView, this);
  v->addWidget(browser_);
  v->addWidget(emailLink_);
  signInMessage_ = new QLabel;
  signInMessage_->setObjectName("technicianSignInMessage");
  signInMessage_->setTextFormat(Qt::PlainText);
  signInMessage_->setWordWrap(true);
  v->addWidget(signInMessage_);
  cancel_ = new QPushButton("Cancel sign-in");
  cancel_->setObjectName("technicianCancelSignIn");
  cancel_->setFlat(true);
  v->addWidget(cancel_);
  signInError_ = new QLabel;
  signInError_->setObjectName("technicianSignInError");
  signInError_->setTextFormat(Qt::PlainText);
  signInError_->setWordWrap(true);
  signInError_->setStyleSheet("color: #c62828;");
  v->addWidget(signInError_);
  v->addStretch();
  // This view must be added first: showView(), errorText() and guarded() take index 0 for the
  // sign-in and index 1 for the computers.
  stack_->addWidget(signInView);

  auto* fleetView = new QWidget;
  auto* fv = new QVBoxLayout(fleetView);
  fv->setContentsMargins(0, 0, 0, 0);
  auto* heading = new QHBoxLayout;
  auto* computers = new QLabel("Computers");
  computers->setStyleSheet("font-size: 16px; font-weight: bold;");
  counts_ = new QLabel;
  counts_->setObjectName("technicianCounts");
  counts_->setTextFormat(Qt::PlainText);
  // Ignored lets the label take the room that is left without asking for any. The text can quote a
  // long search, which would otherwise widen the heading.
  counts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  addComputer_ = new QPushButton("Add Computer");
  addComputer_->setObjectName("technicianAddComputer");
  readyAssist_ = new QPushButton("ReadyAssist");
  readyAssist_->setObjectName("technicianReadyAssist");
  heading->addWidget(computers);
  heading->addWidget(counts_, 1);
  heading->addWidget(addComputer_);
  heading->addWidget(readyAssist_);
  // The buttons get run() and showError() as functions, so "Manage Users" shares the page's busy
  // flag and error line. They also keep a reference to the client, which must exist before build()
  // is called.
  adminButtons_ = new TechnicianAdminButtons(
      window_, [this](std::function<QCoro::Task<>()> action) { run(std::move(action)); }, *api_,
      [this](const QString& e) { showError(e); });
  heading->addWidget(adminButtons_);
  fv->addLayout(heading);
  paused_ = new QLabel("Pilot connections are paused by your administrator.");
  paused_->setObjectName("technicianPaused");
  fv->addWidget(paused_);
  auto* tools = new QHBoxLayout;
  search_ = new QLineEdit;
  search_->setObjectName("technicianSearch");
  search_->setPlaceholderText("Search computers");
  search_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
  search_->setClearButtonEnabled(true);
  // The field's own clear button, named for what it does.
  if (auto* clear = search_->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
    clear->setToolTip("Clear search");
  search_->setToolTip("");
  // The width while the group filter is hidden. redrawList() narrows the field to 360 when the
  // filter, 180 wide, stands beside it.
  search_->setMaximumWidth(552);
  groupFilter_ = new QToolButton;
  groupFilter_->setObjectName("technicianGroupFilter");
  groupFilter_->setFixedWidth(180);
  groupFilter_->setToolTip("Filter by group");
  groupFilter_->setArrowType(Qt::NoArrow);
  groupFilter_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  groupMenu_ = new QMenu(this);
  groupMenu_->setObjectName("technicianGroupMenu");
  groupMenu_->setMinimumWidth(220);
  groupMenu_->setMaximumWidth(320);
  onlineOnly_ = new QCheckBox("Show Online Only");
  onlineOnly_->setObjectName("technicianOnlineOnly");
  tools->addWidget(search_, 1);
  tools->addWidget(groupFilter_);
  tools->addWidget(onlineOnly_);
  tools->addStretch();
  tools->addWidget(refresh_);
  fv->addLayout(tools);
  listError_ = new QLabel;
  listError_->setObjectName("technicianError");
  listError_->setTextFormat(Qt::PlainText);
  listError_->setWordWrap(true);
  listError_->setStyleSheet("color: #c62828;");
  fv->addWidget(listError_);
  ZantorRemoteComputerList::Options listOptions;
  // These callbacks read the page's state when they are called, so the list keeps no copy of
  // presence, busy state or capabilities. After a change of that state the rows have to be built
  // again, which is what redrawList() is for.
  listOptions.isOnline = [this](const Json& d) { return presence_.online(d); };
  listOptions.connectionAction = [this](const Json& d) { return connectionAction(d); };
  listOptions.groupsAction = [this](const Json& d) { return groupsAction(d); };
  listOptions.actions = [this](const Json& d) { return rowActions(d); };
  list_ = new ZantorRemoteComputerList(std::move(listOptions));
  list_->setObjectName("technicianComputers");
  fv->addWidget(list_, 1);
  // A passing notice at the bottom of the page.
  notice_ = new QLabel;
  notice_->setObjectName("technicianNotice");
  notice_->setTextFormat(Qt::PlainText);
  notice_->setAlignment(Qt::AlignCenter);
  notice_->setStyleSheet("background: #323232; color: white; padding: 8px; border-radius: 4px;");
  notice_->hide();
  fv->addWidget(notice_);
  stack_->addWidget(fleetView);

  // Each control starts its action only while no other runs.
  auto firstStep = [this] {
    if (busy_) return;
    // The button and Enter in the e-mail field serve both modes: with emailLogin_ set they ask for
    // a link, otherwise they send e-mail and password.
    if (emailLogin_) run([this] { return signInThroughReceiver(true); });
    else run([this] { return signInWithPassword(); });
  };
  connect(signIn_, &QPushButton::clicked, this, firstStep);
  connect(email_, &QLineEdit::returnPressed, this, firstStep);
  connect(password_, &QLineEdit::returnPressed, this, [this] { run([this] { return signInWithPassword(); }); });
  connect(code_, &QLineEdit::returnPressed, this, [this] { run([this] { return signInWithPassword(); }); });
  connect(verify_, &QPushButton::clicked, this, [this] { run([this] { return signInWithPassword(); }); });
  // Goes back to the first step. The password was kept in its hidden field for the second request,
  // so it is cleared here; the e-mail stays for another try.
  connect(cancelCode_, &QPushButton::clicked, this, [this] {
    if (busy_) return;
    needCode_ = false;
    password_->clear();
    code_->clear();
    revealPassword_ = false;
    showError({});
    showView();
  });
  connect(browser_, &QPushButton::clicked, this, [this] {
    run([this] { return signInThroughReceiver(false); });
  });
  // Switches between password and e-mail link without any request. Secrets typed in one mode are
  // cleared, so they do not wait in a hidden field.
  connect(emailLink_, &QPushButton::clicked, this, [this] {
    if (busy_ || !emailSignIn_) return;
    emailLogin_ = !emailLogin_;
    password_->clear();
    code_->clear();
    revealPassword_ = false;
    showError({});
    showView();
  });
  connect(reveal_, &QAction::triggered, this, [this] {
    revealPassword_ = !revealPassword_;
    showView();
  });
  // The clear button and the address shown in the second step both depend on this text. It runs on
  // programmatic changes as well, so setText() on the field redraws the page.
  connect(email_, &QLineEdit::textChanged, this, [this] { showView(); });
  connect(clearEmail_, &QAction::triggered, this, [this] { run([this] { return forgetUserName(); }); });
  connect(forgot_, &QPushButton::clicked, this, [this] { run([this] { return openPasswordRecovery(); }); });
  // The filters follow every keystroke and tick.
  connect(search_, &QLineEdit::textChanged, this, [this] { redrawList(); });
  connect(onlineOnly_, &QCheckBox::toggled, this, [this] { redrawList(); });
  // Does not go through run(), which would refuse it: the sign-in to be cancelled holds the busy
  // flag. Closing the receiver ends the wait in signInThroughReceiver() without a code, and that
  // flow then finishes without a message.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (receiver_) receiver_->close();
  });
  connect(signOut_, &QPushButton::clicked, this, [this] {
    run([this] { return signOut(); });
  });
  connect(refresh_, &QPushButton::clicked, this, [this] { run([this] { return refresh(false); }); });
  connect(groupFilter_, &QToolButton::clicked, this, [this] { showGroupMenu(); });
  connect(addComputer_, &QPushButton::clicked, this, [this] {
    // An account without groups cannot add a computer; showView() disables the button by the same
    // rule. The dialog is spawned outside run(), so the page stays usable and background refreshes
    // go on while it is open.
    if (busy_ || groups_.empty()) return;
    if (hooks_.openInvite) hooks_.openInvite();
    else scope_->spawn(openInviteDialog(), "invite dialog");
  });
  connect(settings_, &QPushButton::clicked, this, [this] {
    // The hook comes from the caller or from the window's administration object. With neither, the
    // button opens the page's own view of the invite links.
    if (hooks_.openSettings) hooks_.openSettings();
    else scope_->spawn(openInviteLinks(), "invite links");
  });
  connect(readyAssist_, &QPushButton::clicked, this, [this] {
    if (busy_) return;
    if (hooks_.openReadyAssist) hooks_.openReadyAssist();
    else scope_->spawn(openReadyAssistDialog(), "ready assist");
  });
}

// Brings the widgets in line with the state and changes none of that state, so it can be called
// after any change. New flags that affect the page belong here rather than in the flows that set
// them.
void TechnicianPage::showView() {
  // Both are needed. While a saved session is restored the client may already hold it, but until
  // refresh() has stored an account record the sign-in view stays.
  const bool signedIn = me_.has_value() && api_->hasSession();
  stack_->setCurrentIndex(signedIn ? 1 : 0);
  mfaPanel_->setVisible(needCode_);
  firstPanel_->setVisible(!needCode_);
  mfaEmail_->setText(email_->text().trimmed());
  passwordLabel_->setVisible(!emailLogin_);
  password_->setVisible(!emailLogin_);
  forgot_->setVisible(!emailLogin_);
  signIn_->setText(emailLogin_ ? "Send sign-in link" : "Sign in");
  password_->setEchoMode(revealPassword_ ? QLineEdit::Normal : QLineEdit::Password);
  reveal_->setToolTip(revealPassword_ ? "Hide password" : "Show password");
  reveal_->setIcon(style()->standardIcon(revealPassword_ ? QStyle::SP_DialogNoButton : QStyle::SP_DialogYesButton));
  clearEmail_->setVisible(!email_->text().isEmpty());
  clearEmail_->setEnabled(!busy_);
  // The browser choice disappears when the service does not offer it, while the e-mail choice
  // stays in place and is only disabled.
  browser_->setVisible(quellmark_ && !needCode_);
  emailLink_->setVisible(!needCode_);
  emailLink_->setText(emailLogin_ ? "Back to password sign-in\nUse your ZantorRemote password"
                                  : "Log in via one-time email\nA one-time link; authenticator code if enabled");
  emailLink_->setEnabled(emailSignIn_ && !busy_);
  // The message is kept in a property of the label. Flows change the property and this line copies
  // it, so the text survives the many redraws between the start and the end of a sign-in.
  signInMessage_->setText(signInMessage_->property("zrMessage").toString());
  signInMessage_->setVisible(!signInMessage_->text().isEmpty());
  // Offered only while a receiver waits for its callback, because closing that receiver is all the
  // button does.
  cancel_->setVisible(busy_ && receiver_ != nullptr);
  // "Settings" only opens its dialog: it stays usable while an action runs.
  for (QWidget* w : std::initializer_list<QWidget*>{email_, password_, code_, verify_, cancelCode_, forgot_, signIn_,
                                                    browser_, signOut_, refresh_})
    w->setEnabled(!busy_);
  busyBar_->setVisible(busy_);
  account_->setVisible(signedIn);
  if (signedIn) {
    const QString name = QString::fromStdString(text(*me_, "name"));
    // A name that is empty or only spaces falls back to the e-mail, so the header does not end
    // after "Logged in as:".
    const QString who = name.trimmed().isEmpty() ? QString::fromStdString(text(*me_, "email")) : name;
    const QString line = "Logged in as: " + who;
    header_->setToolTip(line);
    // Cut to the label's maximum width of 360 in its own font; the tooltip set above keeps the
    // full line.
    header_->setText(header_->fontMetrics().elidedText(line, Qt::ElideRight, header_->maximumWidth()));
  }
  const bool remoteEnabled = me_ && me_->contains("remoteEnabled") && (*me_)["remoteEnabled"] == true;
  addComputer_->setVisible(can("addComputer"));
  addComputer_->setEnabled(!busy_ && !groups_.empty());
  readyAssist_->setVisible(can("readyAssist"));
  readyAssist_->setEnabled(!busy_ && remoteEnabled);
  // With false only the buttons are redrawn. The administration pages hear of an account from
  // refresh() and clearSession(), not at each redraw.
  adminButtons_->account(signedIn ? me_ : std::nullopt, false);
  adminButtons_->setBusy(busy_);
  redrawList();
}

void TechnicianPage::setBusy(bool busy) {
  busy_ = busy;
  showView();
}

// Writes both error lines, because the view may change between the failure and its display. The
// one above the list is hidden while empty so that it takes no room.
void TechnicianPage::showError(const QString& message) {
  signInError_->setText(message);
  listError_->setText(message);
  listError_->setVisible(!message.isEmpty());
}

QString TechnicianPage::errorText() const { return stack_->currentIndex() == 0 ? signInError_->text() : listError_->text(); }

bool TechnicianPage::can(const char* capability) const {
  if (!me_ || !me_->contains("capabilities") || !(*me_)["capabilities"].is_object()) return false;
  const Json& caps = (*me_)["capabilities"];
  return caps.contains(capability) && caps[capability] == true;
}

// Either match is enough: the service's device id, or the peer id compared by the local host. The
// check for an empty id is needed because text() gives "" for a missing one, and a local record
// without an id would otherwise match each device without one.
bool TechnicianPage::isThisComputer(const Json& device) const {
  const std::string deviceId = text(localHost_, "deviceId");
  return (!deviceId.empty() && deviceId == text(device, "id")) ||
         ZantorRemoteLocalHost::matchesPeer(localHost_, text(device, "corvidexId"));
}

// An empty function means "cannot connect now", and connectCell() disables its button on it. The
// returned function holds a copy of the record, since devices_ may be replaced before the click.
std::function<void()> TechnicianPage::connectionAction(const Json& device) {
  if (busy_ || !me_ || !presence_.online(device) || !computerAllowed(*me_, device, isThisComputer(device))) return {};
  return [this, device] { run([this, device] { return connectTo(device); }); };
}

// Needs both the account's "manageGroups" and the computer's own "canManageGroups"; a missing or
// non-true value on either side gives no action.
std::function<void()> TechnicianPage::groupsAction(const Json& device) {
  if (busy_ || !can("manageGroups") || !(device.contains("canManageGroups") && device["canManageGroups"] == true))
    return {};
  return [this, device] { run([this, device] { return deviceAction("groups", device); }); };
}

void TechnicianPage::chooseAction(const std::string& action, const Json& device) {
  // These dialogs leave the page usable: no busy bar, background refreshes go on.
  if (action == "update" || action == "wake" || action == "wan-ip") {
    scope_->spawn(deviceAction(action, device), "computer " + action);
    return;
  }
  // The other actions take the busy flag. run() drops the choice if another action has started
  // since the menu was opened.
  run([this, action, device] { return deviceAction(action, device); });
}

QWidget* TechnicianPage::menuButton(const Json& device) {
  auto* more = new QToolButton;
  more->setObjectName("computer-menu");
  more->setText(QString::fromUtf8("\u22ee"));
  more->setToolTip("More options");
  more->setAutoRaise(true);
  more->setFixedWidth(32);
  more->setEnabled(!busy_ && me_.has_value());
  // The entries are worked out at the click, so they follow the current account and presence,
  // though the device record is the one from when the row was drawn. The menu is new each time and
  // deletes itself on closing.
  connect(more, &QToolButton::clicked, this, [this, more, device] {
    if (busy_ || !me_) return;
    auto* menu = new QMenu(this);
    menu->setObjectName("computerMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ComputerMenuEntry& entry : computerMenuEntries(*me_, device, presence_.online(device), isThisComputer(device))) {
      // The Host update dialog is offered once it is there.
      if (entry.value == "update" && !hooks_.openHostUpdate)
        continue;
      QAction* a = nullptr;
      if (entry.value == "delete") {
        // Drawn in the error colour while it may act, in the disabled colour otherwise.
        auto* widgetAction = new QWidgetAction(menu);
        auto* label = new QPushButton(entry.text);
        label->setFlat(true);
        label->setEnabled(entry.enabled);
        label->setStyleSheet("QPushButton { text-align: left; border: none; background: transparent; padding: 3px 17px; "
                             "color: #c62828; } QPushButton:disabled { color: palette(mid); }");
        // The entry is a plain button inside the menu, and clicking one neither triggers the
        // menu's action nor closes the menu. Both are therefore connected by hand.
        connect(label, &QPushButton::clicked, widgetAction, &QAction::trigger);
        connect(label, &QPushButton::clicked, menu, &QMenu::close);
        widgetAction->setDefaultWidget(label);
        widgetAction->setText(entry.text);
        menu->addAction(widgetAction);
        a = widgetAction;
      } else {
        a = menu->addAction(entry.text);
      }
      a->setObjectName(QString::fromStdString("computer-action-" + entry.value));
      a->setData(QString::fromStdString(entry.value));
      a->setEnabled(entry.enabled);
      const std::string value = entry.value;
      connect(a, &QAction::triggered, this, [this, value, device] {
        // Queued so that the menu has finished with the click first. Starting an action redraws
        // the list, which can replace the row whose button opened this menu. The value was copied
        // because `entry` refers to a list that is gone by then.
        QMetaObject::invokeMethod(this, [this, value, device] { chooseAction(value, device); }, Qt::QueuedConnection);
      });
    }
    // Not exec(): the menu is a popup over the running loop.
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  return more;
}

// Carries out one menu entry. The arguments are copies because the flow outlives the menu and the
// row that started it. Capabilities and roles are tested again here, as the account can change
// while a menu is open; an action that is unknown or not granted ends without a message.
QCoro::Task<> TechnicianPage::deviceAction(std::string action, Json device) {
  const std::string id = text(device, "id");
  const std::string name = computerLabel(device);
  if (action == "wan-ip") {
    if (hooks_.openWanIp) {
      co_await hooks_.openWanIp(*api_, device);
      co_return;
    }
    ZantorRemoteApi* api = api_.get();
    // The dialog receives the request as a function. It holds the client's address and its own
    // copy of the id, so it needs nothing from this coroutine's frame.
    ZantorRemoteWanIp::Load load = [api, id] { return api->request("/api/devices/" + id + "/wan-ip"); };
    auto shown = showWanIp(*dialogs_, *scope_, name.empty() ? "Computer" : name, std::move(load));
    co_await shown;
    co_return;
  }
  if (action == "wake") {
    if (hooks_.openWake) {
      co_await hooks_.openWake(*api_, device);
    } else {
      auto shown = showWake(*dialogs_, *scope_, *api_, device);
      co_await shown;
    }
    // Its failure is not shown: the next background refresh reports its own.
    try {
      co_await refresh(false);
    } catch (const std::exception& e) {
      qCDebug(lcWorkspace) << "refresh after wake-up failed:" << e.what();
    }
    co_return;
  }
  if ((action == "share-computer" && can("shareComputer")) || (action == "share-group" && can("shareGroup"))) {
    auto shown = showShareDialog(*dialogs_, *scope_, *api_, id, action == "share-group");
    co_await shown;
    // Reads the list again however the dialog ended, since its answer is not looked at.
    co_await refresh(false);
    co_return;
  }
  if (action == "groups") {
    if (!can("manageGroups")) co_return;
    const Json reply = co_await api_->request("/api/devices/" + id + "/groups");
    DeviceGroupsArgs args;
    args.computer = name;
    // A reply without a "groups" array becomes an empty one, so the dialog has an array to work
    // with in any case.
    args.groups = reply.contains("groups") && reply["groups"].is_array() ? reply["groups"] : Json::array();
    ZantorRemoteApi* api = api_.get();
    args.save = [api, id](Json ids) { return saveGroups(*api, id, std::move(ids)); };
    // Only role "admin" gets the way to create a group; for others the function stays empty.
    if (me_ && text(*me_, "role") == "admin")
      args.createGroup = [this, id, name] { return createGroupFor(*dialogs_, *scope_, *api_, id, name); };
    auto shown = showDeviceGroups(*dialogs_, *scope_, std::move(args));
    co_await shown;
    co_await refresh(false);
    co_return;
  }
  if (action == "update") {
    if (!can("updateHost") || !hooks_.openHostUpdate) co_return;
    // Background refreshes go on while the dialog is open and raise this counter. Opened at 5 and
    // refreshed to 6, the approval finds other records in devices_ and leaves them unmarked.
    const uint64_t stamp = devicesStamp_;
    const bool approved = co_await hooks_.openHostUpdate(*api_, device);
    // The mark goes on the record handed to the dialog: only while its list is still shown. The
    // notice shows either way.
    if (approved) {
      if (stamp == devicesStamp_) {
        // Any "hostUpdate" that is not null makes connectCell() write "Updating", so the row
        // changes before the service's next list arrives.
        for (auto& d : devices_)
          if (text(d, "id") == id) d["hostUpdate"] = Json{{"phase", "queued"}};
        redrawList();
      }
      notice_->setText(QString::fromStdString("Host update started for " + text(device, "siteName") +
                                              ". You can keep using Viewer."));
      notice_->show();
      TimerHandle hide = scope_->clock().singleShot(kNoticeShown, [this] { notice_->hide(); });
      hide.release();
    }
    // Runs after a refusal as well as an approval. It is spawned rather than awaited, and does
    // nothing if an action or another background refresh is under way.
    scope_->spawn(backgroundTick(), "technician refresh");
    co_return;
  }
  if (action == "files") {
    // The true asks for a file transfer, which makes connectTo() skip the search for an open
    // desktop window.
    co_await connectTo(device, true);
    co_return;
  }
  if (action == "rename") {
    if (can("renameComputer")) co_await renameDevice(device);
    co_return;
  }
  if (action == "delete" && me_ && text(*me_, "role") == "admin") {
    auto shown = showDeleteComputer(*dialogs_, *scope_, device);
    const std::optional<bool> confirmed = co_await shown;
    // Closing the dialog gives no value and declining gives false; neither may reach the request
    // below.
    if (!confirmed || !*confirmed) co_return;
    co_await api_->request("/api/devices/" + id + "/revoke", Json::object());
    co_await refresh(false);
  }
}

// No name means the dialog was left without renaming, and nothing is sent. After a rename the
// refresh fetches the service's record and writes a changed label to the peer option as well.
QCoro::Task<> TechnicianPage::renameDevice(Json device) {
  auto shown = showRenameComputer(*dialogs_, *scope_, device);
  const std::optional<std::string> name = co_await shown;
  if (!name) co_return;
  Json body = Json::object();
  body["name"] = *name;
  co_await api_->request("/api/devices/" + text(device, "id") + "/rename", std::move(body));
  co_await refresh(false);
}

QCoro::Task<> TechnicianPage::openReadyAssistDialog() {
  auto launch = hooks_.openLaunchAddress;
  auto shown = showReadyAssist(*dialogs_, *scope_, *api_, launch);
  co_await shown;
}

QCoro::Task<> TechnicianPage::openInviteDialog() {
  auto shown = showInviteDialog(*dialogs_, *scope_, *api_);
  co_await shown;
}

// Shows the invite links as a dialog when no settings dialog is available. The factory takes plain
// pointers by value, so it does not refer to this coroutine's locals; the objects behind them
// belong to the page.
QCoro::Task<> TechnicianPage::openInviteLinks() {
  ZantorRemoteApi* api = api_.get();
  OverlayDialogManager* dialogs = dialogs_.get();
  Scope* scope = scope_.get();
  std::function<InviteLinksView*(std::function<void(std::optional<bool>)>)> make =
      [api, dialogs, scope](std::function<void(std::optional<bool>)> close) {
        return new InviteLinksView(*scope, *api, *dialogs, std::move(close));
      };
  auto shown = showWorkspaceDialog<bool, InviteLinksView>(*dialogs_, make, true, 560);
  co_await shown;
}

QWidget* TechnicianPage::rowActions(const Json& device) {
  auto* cell = new QWidget;
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(connectCell(device));
  row->addWidget(menuButton(device));
  return cell;
}

QWidget* TechnicianPage::connectCell(const Json& device) {
  // One's own computer gets a text instead of a button. It has the button's width of 88, so the
  // menu buttons of all rows stay in line.
  if (isThisComputer(device)) {
    auto* own = new QLabel("This computer");
    own->setObjectName("computer-this");
    own->setFixedWidth(88);
    own->setAlignment(Qt::AlignCenter);
    return own;
  }
  // The update changes only the caption. Whether the button can be pressed is decided by
  // connectionAction() alone.
  const bool updating = device.contains("hostUpdate") && !device["hostUpdate"].is_null();
  auto* button = new QPushButton(updating ? "Updating" : "Connect");
  button->setObjectName("computer-connect");
  button->setFixedWidth(88);
  auto action = connectionAction(device);
  button->setEnabled(static_cast<bool>(action));
  // The click is answered after it ends: the action redraws the rows, this button among them.
  if (action)
    connect(button, &QPushButton::clicked, this,
            [this, action] { QMetaObject::invokeMethod(this, action, Qt::QueuedConnection); });
  return button;
}

// Prefers the site name, then the computer's own name. A siteName of two spaces with pcName "PC-7"
// gives "PC-7"; the last text serves only when pcName is missing or not a string.
QString TechnicianPage::label(const Json& device) const {
  QString site = QString::fromStdString(text(device, "siteName")).trimmed();
  if (!site.isEmpty()) return site;
  if (device.contains("pcName") && device["pcName"].is_string()) return QString::fromStdString(text(device, "pcName"));
  return "Remote computer";
}

// Writes the presence of all computers as one string, such as "a:true|b:false", so that a single
// comparison with snapshot_ shows whether anything went online or offline.
QString TechnicianPage::statusSnapshot() const {
  QStringList parts;
  for (const auto& d : devices_)
    parts << QString::fromStdString(text(d, "id")) + ":" + (presence_.online(d) ? "true" : "false");
  return parts.join('|');
}

bool TechnicianPage::passesFilters(const Json& device) const {
  const QString needle = search_->text().trimmed().toLower();
  if (!needle.isEmpty()) {
    // The three names are joined with spaces and searched as one text, ignoring case. "pc-7
    // berlin" therefore finds pcName "PC-7" with siteName "Berlin".
    const QString hay = QString::fromStdString(text(device, "pcName") + " " + text(device, "siteName") + " " +
                                               text(device, "groupName"))
                            .toLower();
    if (!hay.contains(needle)) return false;
  }
  if (!excludedGroupIds_.empty()) {
    // Only while a group is unticked: the computer needs one listed group that is still ticked.
    bool kept = false;
    // With groups A and B and A unticked, a computer in both stays and one only in A goes. A
    // computer without groups goes too, although it is shown while nothing is unticked. Groups
    // missing from groups_ do not count.
    if (device.contains("groups") && device["groups"].is_array())
      for (const auto& g : device["groups"]) {
        const std::string id = text(g, "id");
        if (id.empty() || excludedGroupIds_.count(id)) continue;
        for (const auto& listed : groups_)
          if (text(listed, "id") == id) kept = true;
      }
    if (!kept) return false;
  }
  return !onlineOnly_->isChecked() || presence_.online(device);
}

void TechnicianPage::showGroupMenu() {
  groupFilter_->setFocus();
  if (groupMenu_->isVisible()) {
    groupMenu_->hide();
    return;
  }
  // Filled anew at each opening, because a refresh may have changed the groups since the last one.
  fillGroupMenu();
  // Not exec(): the menu is a popup over the running loop.
  groupMenu_->popup(groupFilter_->mapToGlobal(QPoint(0, groupFilter_->height())));
}

// clear() deletes the old entries together with the widgets they own. The two buttons go at the
// same time as the boxes, so the box pointers their handlers hold are not used after the boxes are
// gone.
void TechnicianPage::fillGroupMenu() {
  groupMenu_->clear();
  auto* both = new QWidget;
  auto* h = new QHBoxLayout(both);
  h->setContentsMargins(6, 2, 6, 2);
  auto* all = new QPushButton("Select All");
  all->setObjectName("group-filter-select-all");
  auto* none = new QPushButton("Deselect All");
  none->setObjectName("group-filter-deselect-all");
  h->addWidget(all);
  h->addWidget(none);
  auto* bothAction = new QWidgetAction(groupMenu_);
  bothAction->setDefaultWidget(both);
  groupMenu_->addAction(bothAction);
  groupMenu_->addSeparator();
  std::vector<QCheckBox*> boxes;
  for (const auto& g : groups_) {
    const std::string id = text(g, "id");
    auto* box = new QCheckBox;
    box->setObjectName(QString::fromStdString("group-filter-" + id));
    const QString name = QString::fromStdString(text(g, "name"));
    box->setText(box->fontMetrics().elidedText(name, Qt::ElideRight, 280));
    box->setToolTip(name);
    // The set holds the unticked groups, not the ticked ones, so a group that is new on the
    // service starts out ticked.
    box->setChecked(!excludedGroupIds_.count(id));
    // Ticking keeps the menu open: the entry is a widget, not a menu action.
    connect(box, &QCheckBox::toggled, this, [this, id](bool ticked) {
      if (ticked) excludedGroupIds_.erase(id);
      else excludedGroupIds_.insert(id);
      redrawList();
    });
    auto* entry = new QWidgetAction(groupMenu_);
    entry->setDefaultWidget(box);
    groupMenu_->addAction(entry);
    boxes.push_back(box);
  }
  connect(all, &QPushButton::clicked, this, [this, boxes] {
    // The set is changed directly and the boxes are ticked with their signals blocked. Otherwise
    // each box would edit the set and redraw the list: ten groups would mean up to ten redraws
    // instead of one.
    excludedGroupIds_.clear();
    for (QCheckBox* b : boxes) {
      const QSignalBlocker quiet(b);
      b->setChecked(true);
    }
    redrawList();
  });
  connect(none, &QPushButton::clicked, this, [this, boxes] {
    // With all groups excluded no computer passes the group filter, so the list is empty until a
    // box is ticked again.
    for (const auto& g : groups_) excludedGroupIds_.insert(text(g, "id"));
    for (QCheckBox* b : boxes) {
      const QSignalBlocker quiet(b);
      b->setChecked(false);
    }
    redrawList();
  });
}

// Draws the list, its counts and the group filter from devices_, groups_ and the filters, without
// asking the service. The snapshot is taken first, so the timer compares later states with what is
// shown now.
void TechnicianPage::redrawList() {
  snapshot_ = statusSnapshot();
  Json shown = Json::array();
  int online = 0;
  for (const auto& d : devices_) {
    // Adds 1 for each computer online, before the filters apply. With five computers, two online
    // and one matching, the count is still two.
    online += presence_.online(d);
    if (passesFilters(d)) shown.push_back(d);
  }
  // With one group or none there is nothing to choose between, so the filter button and the list's
  // groups are left out.
  const bool showGroups = groups_.size() > 1;
  groupFilter_->setVisible(showGroups);
  // Shows ticked groups against all: five groups with two unticked give "Groups (3/5)". The first
  // number relies on refresh() dropping excluded ids whose group no longer exists.
  groupFilter_->setText(QString("Groups (%1/%2) \u25be")
                            .arg(static_cast<int>(groups_.size()) - static_cast<int>(excludedGroupIds_.size()))
                            .arg(groups_.size()));
  search_->setMaximumWidth(showGroups ? 360 : 552);
  // The empty text depends on the reason: no computers at all, or none that pass the filters.
  // sortReset_ grows with each refresh that is not a background one, so the list can tell the two
  // kinds apart.
  list_->setDevices(shown,
                    devices_.empty() ? "No computers assigned. Install Host on a computer and sign in during setup, "
                                       "or ask your administrator for access."
                                     : "No computers match your filters.",
                    showGroups, sortReset_);
  const QString needle = search_->text().trimmed();
  // The search text is filled in last. A "%1" typed by the user would otherwise be taken for a
  // place to put the number.
  counts_->setText(needle.isEmpty()
                       ? QString("%1 online \u00b7 %2 enrolled").arg(online).arg(devices_.size())
                       : QString("Showing %1 results for \u201c%2\u201d").arg(shown.size()).arg(needle));
  paused_->setVisible(me_ && !(me_->contains("remoteEnabled") && (*me_)["remoteEnabled"] == true));
}

// begin() comes first, so a refused action is never even created. `action` is destroyed when run()
// returns, so it must be a plain lambda that returns a member's task; a lambda that is itself a
// coroutine would lose its captures at the first wait.
void TechnicianPage::run(std::function<QCoro::Task<>()> action) {
  if (begin()) scope_->spawn(guarded(action()), "technician action");
}

// Takes the busy flag. Whoever gets true must go on to guarded(), which gives the flag back;
// otherwise the page stays disabled and background refreshes stop.
bool TechnicianPage::begin() {
  if (busy_ || scope_->isClosed()) return false;
  showError({});
  setBusy(true);
  return true;
}

// Turns an action's outcome into page state. Failures become text instead of leaving the
// coroutine, so the lines that release the busy flag are reached. The specific errors are caught
// before the general one, whose details go only to the log.
QCoro::Task<> TechnicianPage::guarded(QCoro::Task<> action) {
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
    failure = kRequestFailed;
  }
  // The service no longer accepts the session, so the page drops its data before it is redrawn,
  // and the error then appears on the sign-in view.
  if (signedOut) clearSession();
  busy_ = false;
  showView();
  // Without a failure the line keeps what the action left there (a refresh's storage warning).
  if (!failure.isEmpty()) showError(failure);
  qCDebug(lcWorkspace) << (stack_->currentIndex() == 1 ? "page idle: computers" : "page idle: sign-in");
}

QCoro::Task<> TechnicianPage::start() {
  if (hooks_.getLocalOption) email_->setText(QString::fromStdString(hooks_.getLocalOption(kLastUserName)));
  // The options go out first, without a cookie; the saved session does not wait for their answer.
  scope_->spawn(loadSignInOptions(), "sign-in options");
  // Restoring holds the busy flag, so the sign-in fields stay disabled until it is known whether a
  // saved session works.
  if (begin()) co_await guarded(restoreSession());
}

// Asks which other ways to sign in the service offers. A failure is only logged and leaves both
// flags as they were, because signing in with a password does not need them.
QCoro::Task<> TechnicianPage::loadSignInOptions() {
  try {
    const Json options = co_await api_->request("/api/sign-in/options");
    quellmark_ = options.contains("quellmark") && options["quellmark"] == true;
    emailSignIn_ = options.contains("emailSignIn") && options["emailSignIn"] == true;
    showView();
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "no sign-in options:" << e.what();
  }
}

QCoro::Task<> TechnicianPage::restoreSession() {
  const bool resumed = co_await api_->restore();
  // Without a saved session nothing more happens and the sign-in view stays. Errors pass on to
  // guarded().
  if (resumed) co_await refresh(false);
}

// Fetches everything into locals and changes the page's data only after the last wait, so a
// failure or a late answer leaves the shown state whole. A foreground call always reads account,
// groups and local identity; a background call mostly reads the computers alone.
QCoro::Task<> TechnicianPage::refresh(bool background) {
  const uint64_t stamp = meStamp_;
  const bool hadAccount = me_.has_value();
  const int64_t now = scope_->clock().steadyMs();
  // A background refresh reads the account data if it was never read or the interval has passed:
  // with the last read at t, it is due from t + kMetadataInterval on, and not one millisecond
  // earlier.
  const bool metadata = !background || !metadataAt_ || now - *metadataAt_ >= kMetadataInterval.count();
  std::optional<Json> me = me_;
  Json groups = groups_;
  Json local = localHost_;
  if (metadata) {
    me = co_await api_->request("/api/me");
    const Json g = co_await api_->request("/api/groups");
    groups = g.contains("groups") && g["groups"].is_array() ? g["groups"] : Json::array();
    if (hooks_.localIdentity) local = co_await hooks_.localIdentity(*scope_);
  }
  const Json reply = co_await api_->request("/api/devices");
  // A malformed reply is an error, not an empty list; treating it as empty would tell the user
  // that no computers are assigned.
  if (!reply.contains("devices") || !reply["devices"].is_array())
    throw std::runtime_error("the device list has no devices");
  // Late: an action runs now, the session went, or the account record was replaced meanwhile.
  if (background && (busy_ || !api_->hasSession() || stamp != meStamp_)) co_return;
  if (background && !metadata && !me) throw std::runtime_error("no account record to refresh");
  // Noted only now, after the requests succeeded, so a failed read of the account data is tried
  // again at the next tick.
  if (metadata) metadataAt_ = now;
  presence_.received(reply);
  if (!background) ++sortReset_;
  localHost_ = std::move(local);
  devices_ = reply["devices"];
  groups_ = std::move(groups);
  // Unticked groups survive a refresh only if the service still lists them. With one group or none
  // the filter button is hidden, so all exclusions are dropped; the user would have no way to undo
  // them.
  std::set<std::string> kept;
  if (groups_.size() > 1)
    for (const auto& g : groups_)
      if (excludedGroupIds_.count(text(g, "id"))) kept.insert(text(g, "id"));
  excludedGroupIds_ = std::move(kept);
  const std::string route = technicianRoute(api_->config());
  for (const auto& d : devices_) {
    const std::string name = label(d).toStdString();
    const std::string peer = text(d, "corvidexId") + route;
    // Writes the name only when it differs from the saved one, as this loop runs at each refresh.
    // The peer key is the computer's id with the service's route appended.
    if (hooks_.getPeerOption && hooks_.setPeerOption && hooks_.getPeerOption(peer, kPeerName) != name)
      hooks_.setPeerOption(peer, kPeerName, name);
    if (metadata && hooks_.setLocalOption && isThisComputer(d)) hooks_.setLocalOption(kLocalName, name);
  }
  // Only when the page had no account before this refresh, so later refreshes do not overwrite
  // what is in the field. `hadAccount` was read before the waits for this reason.
  if (!hadAccount && me && !text(*me, "email").empty()) {
    email_->setText(QString::fromStdString(text(*me, "email")));
    if (hooks_.setLocalOption) hooks_.setLocalOption(kLastUserName, text(*me, "email"));
  }
  if (metadata) {
    me_ = std::move(me);
    // Marks the account as replaced. A background refresh that began under the old record sees the
    // change and discards its answer.
    ++meStamp_;
    adminButtons_->account(me_, true);
  }
  // A successful refresh clears an earlier error, or shows the store's warning, which the client
  // keeps until the next sign-in or sign-out.
  showError(api_->storageWarning ? QString::fromStdString(*api_->storageWarning) : QString());
  snapshot_ = statusSnapshot();
  ++devicesStamp_;
  // After an action guarded() draws the page, while a background refresh has to do it itself.
  if (background) showView();
}

// One quiet refresh. refreshing_ keeps a slow one from being joined by the next tick, and an
// action in progress has precedence. The handlers keep errors from skipping the last line, without
// which no later tick would do anything.
QCoro::Task<> TechnicianPage::backgroundTick() {
  if (refreshing_ || busy_) co_return;
  refreshing_ = true;
  const uint64_t stamp = meStamp_;
  try {
    bool go = true;
    // A saved session that could not be read at the start gets another try here; without one there
    // is nothing to refresh.
    if (!api_->hasSession()) go = co_await api_->restore();
    if (go) co_await refresh(true);
  } catch (const ZantorRemoteError& e) {
    qCDebug(lcWorkspace) << "background refresh failed:" << e.what();
    // An error counts only for the account it began with. If the user signs out while the request
    // waits, the stamp goes from 4 to 5 and the old failure is not shown on the new view.
    if (stamp == meStamp_) {
      if (e.signedOut()) clearSession();
      showView();
      showError(QString::fromStdString(e.message()));
    }
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "background refresh failed:" << e.what();
    // Kept back while an action runs, so as not to write over that action's own line.
    if (!busy_ && stamp == meStamp_) showError(kRefreshFailed);
  }
  refreshing_ = false;
}

// Serves both steps with the same request. The first sends an empty code; if the service asks for
// one, the password stays in its field and the second call sends it again with the code. Input
// errors are thrown as ZantorRemoteError so that guarded() shows their text.
QCoro::Task<> TechnicianPage::signInWithPassword() {
  const QString code = code_->text().trimmed();
  if (needCode_) {
    const QRegularExpression sixDigits("^[0-9]{6}$");
    if (!sixDigits.match(code).hasMatch()) throw ZantorRemoteError("Enter the six-digit code from your authenticator.");
  } else if (email_->text().trimmed().isEmpty() || password_->text().isEmpty()) {
    throw ZantorRemoteError("Enter your email and password.");
  }
  Json body = Json::object();
  body["email"] = email_->text().trimmed().toStdString();
  body["password"] = password_->text().toStdString();
  body["code"] = needCode_ ? code.toStdString() : std::string();
  body["remembered"] = true;
  // The code is already in the request. Emptying the field now means that a refused code is typed
  // afresh.
  code_->clear();
  bool secondStep = false;
  try {
    co_await api_->request("/api/login", std::move(body));
  } catch (const ZantorRemoteError& e) {
    // Only the demand for a code leads to the second step; a wrong password or other refusal goes
    // on to guarded().
    if (!e.mfaRequired()) throw;
    secondStep = true;
  }
  if (secondStep) {
    // The password was right; the second step shows its own instruction.
    needCode_ = true;
    revealPassword_ = false;
    showView();
    co_return;
  }
  needCode_ = false;
  // Cleared only after the service accepted it; after a refusal the user can correct what was
  // typed.
  password_->clear();
  co_await refresh(false);
}

// Has nothing to wait for, but is a coroutine because run() takes only tasks. Clearing the field
// also redraws the page, which hides the clear button.
QCoro::Task<> TechnicianPage::forgetUserName() {
  if (hooks_.setLocalOption) hooks_.setLocalOption(kLastUserName, "");
  email_->clear();
  co_return;
}

QCoro::Task<> TechnicianPage::openPasswordRecovery() {
  // A missing hook counts as a browser that did not open. The message then names the host, so the
  // user can go there by hand.
  const bool opened = hooks_.openBrowser && hooks_.openBrowser(api_->origin() + "/forgot-password.html");
  if (!opened)
    throw ZantorRemoteError("Could not open password recovery. Visit " + api_->config().host().toStdString() +
                            " and choose Forgot Password.");
  co_return;
}

// Signs in through a browser or an e-mailed link. A local receiver is bound, the service is told
// its port, and the callback brings a code that is exchanged for the session together with the
// poll token. The receiver is closed before any error travels on.
QCoro::Task<> TechnicianPage::signInThroughReceiver(bool email) {
  if (email && email_->text().trimmed().isEmpty()) throw ZantorRemoteError("Enter your email address.");
  // Bound before the first request, since that request carries the receiver's port. The redraw
  // that follows shows the cancel button.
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
    body["remembered"] = true;
    const std::string startPath = email ? "/api/email-sign-in/start" : "/api/sign-in/start";
    start = co_await api_->request(startPath, std::move(body));
    const std::string state = text(start, "state");
    if (!email) {
      // The address comes from the reply and is compared before the browser sees it: strict
      // parsing, the client's own origin, the expected path, and a state that is not empty and
      // equals the reply's. A different port already changes the origin, and any mismatch ends the
      // sign-in.
      const QUrl url(QString::fromStdString(text(start, "browserUrl")), QUrl::StrictMode);
      const QString origin = url.scheme() + "://" + url.authority();
      if (!url.isValid() || origin != api_->origin() || url.path() != "/auth/quellmark/start" ||
          QUrlQuery(url).queryItemValue("state").toStdString() != state || state.empty())
        throw ZantorRemoteError(kAddressUnverified);
      // Set before the browser opens, because the callback may arrive as soon as the page has
      // loaded.
      receiver_->expectState(state);
      if (!hooks_.openBrowser || !hooks_.openBrowser(url.toString()))
        throw ZantorRemoteError("Your browser could not be opened.");
    } else {
      receiver_->expectState(state);
      signInMessage_->setProperty("zrMessage", kCheckEmail);
      showView();
    }
    // Waits for the callback. An empty result means the user cancelled, which is told apart from
    // the timeout below.
    code = co_await receiver_->result();
  } catch (const SignInTimeout&) {
    // Stored, not thrown from here, so that the receiver is released first on all paths. The
    // wording differs because an e-mail link runs out while a browser sign-in times out.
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
  signInMessage_->setProperty("zrMessage", QString());
  showView();
  if (failure) std::rethrow_exception(failure);
  if (!code) co_return;  // cancelled: nothing to say
  // Both tokens are needed: the one from the start reply and the one the callback brought. A start
  // reply without "pollToken" sends null, leaving the refusal to the service.
  Json complete = Json::object();
  complete["pollToken"] = start.contains("pollToken") ? start["pollToken"] : Json();
  complete["callbackToken"] = *code;
  complete["confirm"] = true;
  const std::string completePath = email ? "/api/email-sign-in/complete" : "/api/sign-in/complete";
  co_await api_->request(completePath, std::move(complete));
  co_await refresh(false);
}

// The page forgets the account even if the service answers with an error. That error is kept and
// thrown after the clearing, so guarded() shows it on the sign-in view.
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

// Drops what belongs to the account, filters and typed secrets included, and keeps the e-mail for
// the next sign-in. The stamp is raised first, so a background refresh still waiting does not
// bring the old data back.
void TechnicianPage::clearSession() {
  ++meStamp_;
  needCode_ = false;
  revealPassword_ = false;
  signInMessage_->setProperty("zrMessage", QString());
  password_->clear();
  code_->clear();
  search_->clear();
  onlineOnly_->setChecked(false);
  excludedGroupIds_.clear();
  me_.reset();
  devices_ = Json::array();
  groups_ = Json::array();
  showView();
  // Here the flag is true: the administration pages must learn that no account is signed in, which
  // the call inside showView() does not tell them.
  adminButtons_->account(std::nullopt, true);
}

QCoro::Task<> TechnicianPage::connectTo(Json device, bool files) {
  const std::string engine = text(device, "corvidexId");
  // Tested here as well as in the row, since a file transfer arrives from the menu. guarded()
  // turns this error into its own text.
  if (isThisComputer(device)) throw OwnComputerError();
  // A window that already holds this computer comes to the front; a file transfer always asks anew.
  if (!files && hooks_.activateDesktop) {
    const bool active = co_await hooks_.activateDesktop(engine, api_->config().host().toStdString());
    if (active) co_return;
  }
  // The service grants the connection as an address, which the launch hook then opens. A missing
  // hook counts as a viewer that did not open, so the user gets a message instead of silence.
  const std::string address = co_await api_->connect(text(device, "id"), engine, files);
  const bool opened = hooks_.openLaunchAddress && hooks_.openLaunchAddress(address);
  if (!opened) throw ZantorRemoteError(kViewerNotOpened);
}

}  // namespace zr
