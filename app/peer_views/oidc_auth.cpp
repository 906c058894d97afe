/*
 * Signs in through identity providers by way of the core, and draws the provider list with its
 * status. A press makes the provider current in `curOP`, queues a start step behind the
 * controller's previous step, then polls the core until an `auth_body`, a failure or another
 * sign-in ends the attempt. Controller and button each keep an attempt counter, which work
 * resuming after a wait compares with its own number, so that late answers fall away. The buttons
 * share `curOP` and `cancelInProgress` and redraw when either changes. Fetched options land in
 * observables from which the section rebuilds itself.
 */
#include "peer_views/oidc_auth.h"
#include "bridge/outside_json.h"
#include "peer_views/oidc_widgets.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/async/async.h"
#include "dialogs/manager/toast.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/util/helpers.h"
#include "peers/user_model.h"
#include "peer_views/views_log.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace zr {

namespace {

// While `curOP` holds this value the provider buttons are disabled, and `close` has no core
// sign-in to cancel.
constexpr const char* kPasswordOp = "corvidex";
constexpr std::array<const char*, 9> kOpSvgList{"github", "gitlab", "google",    "apple",    "okta",
                                                "facebook", "azure", "auth0", "microsoft"};

// A failed cancel is logged and dropped, because `close` has to get through both of its cancels
// and the wait between them. `ScopeClosed` still passes, so a closing scope ends the flow.
QCoro::Task<> cancelQuietly(Corvidex* bind) {
  try {
    co_await bind->mainAccountAuthCancel();
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerViews) << "Failed to cancel account authentication" << e.what();
  }
}

// Until `f` has ended, with a value or an error.
QCoro::Task<> settled(CoreFuture<bool> f) {
  // The next step needs to know just that this one is over. The error itself reaches the step's
  // own caller through `startStep` or `cancelStep`.
  try {
    co_await f;
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception&) {
  }
}

// An already completed turn, used as the initial `tail_` so that the first step has nothing to
// wait for.
SharedCompleter<bool> ended() {
  SharedCompleter<bool> c;
  c.complete(true);
  return c;
}

QPixmap drawSvg(QSvgRenderer& svg) {
  QPixmap pix(20, 20);
  // A new pixmap holds undefined contents until it is filled.
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  svg.render(&p);
  p.end();
  return pix;
}

// A provider's icon: its own SVG (when small enough to draw), else the built-in picture of its brand.
QWidget* providerIcon(const ConfigOP& config, const ProviderBranding& brand) {
  auto* label = new QLabel;
  label->setFixedSize(20, 20);
  // The icon lies on top of the button, so clicks have to pass through it.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The limit is inclusive: an icon of 65536 bytes is still drawn. A larger, empty or invalid one
  // falls through to the built-in picture.
  if (config.icon && !config.icon->empty() && config.icon->size() <= kMaxProviderIconBytes) {
    QSvgRenderer svg(QByteArray::fromStdString(*config.icon));
    if (svg.isValid()) {
      label->setPixmap(drawSvg(svg));
      label->setObjectName("ownIcon");
      return label;
    }
  }
  // A key outside the list takes the default picture: `okta` gives `auth-okta`, while `acme` gives
  // `auth-default`.
  const bool known = std::find(kOpSvgList.begin(), kOpSvgList.end(), brand.iconKey) != kOpSvgList.end();
  const QString name = QString::fromStdString("auth-" + (known ? brand.iconKey : std::string("default")));
  label->setObjectName(name);
  QSvgRenderer builtIn(QStringLiteral(":/assets/%1.svg").arg(name));
  if (builtIn.isValid()) label->setPixmap(drawSvg(builtIn));
  return label;
}

}  // namespace

// Matching ignores case, and `azure` takes the Microsoft brand. For other names the key is the
// lowercase name, as the lookup in `kOpSvgList` needs it: `Google` gives `google`.
ProviderBranding oidcProviderBranding(const std::string& op) {
  const QString lower = QString::fromStdString(op).toLower();
  if (lower == "azure") return {"Microsoft", "microsoft"};
  if (lower == "github") return {"GitHub", "github"};
  if (lower == "gitlab") return {"GitLab", "gitlab"};
  return {toCapitalized(QString::fromStdString(op)).toStdString(), lower.toStdString()};
}

// ---- the controller

OidcAuthController::OidcAuthController(WindowScope& scope, std::shared_ptr<Observable<std::string>> curOP)
    : scope_(scope), curOP_(std::move(curOP)), tail_(ended().future()) {}

// Puts the new step's end at the tail and hands back the end of the step before, so that steps
// form a chain. For A and then B, A waits for the completed initial turn and B waits for A's
// `mine`.
CoreFuture<bool> OidcAuthController::takeTurn(const SharedCompleter<bool>& mine) {
  return std::exchange(tail_, mine.future());
}

// The number, `curOP` and the place in the queue are all taken before the first wait, so steps run
// in the order of the calls and an older one can tell that it was overtaken. The result is false
// when starting is not allowed or the attempt was overtaken; an error from the core is thrown.
QCoro::Task<bool> OidcAuthController::start(std::string op) {
  if (!canStart()) co_return false;
  const int attempt = ++counter_;
  curOP_->set(op);
  SharedCompleter<bool> mine(scope_);
  co_return co_await startStep(attempt, std::move(op), takeTurn(mine), mine);
}

QCoro::Task<bool> OidcAuthController::startStep(int attempt, std::string op, CoreFuture<bool> before,
                                                SharedCompleter<bool> mine) {
  co_await settled(std::move(before));
  try {
    Corvidex& bind = scope_.get<PlatformFFI>().bind();
    bool result = false;
    // The core is cancelled first, so that the new sign-in does not meet an older one. Another
    // press can come in during each wait, hence the repeated checks. If attempt 2 is made while
    // attempt 1 still waits for its turn, step 1 makes no core call and returns false.
    if (isCurrent(attempt, op)) {
      co_await bind.mainAccountAuthCancel();
      if (isCurrent(attempt, op)) {
        co_await bind.mainAccountAuth(op, true);
        result = isCurrent(attempt, op);
      }
    }
    mine.complete(true);
    co_return result;
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception&) {
    // The turn has to end on failure too, or the next step would go on waiting for it.
    mine.complete(true);
    throw;
  }
}

// The cancel takes a new attempt number, which also overtakes a start of the same provider that is
// still queued. Until it ends, `canStart` refuses further starts and cancels. True means that the
// core accepted the cancel and the provider is still current; clearing `curOP` is left to the
// caller.
QCoro::Task<bool> OidcAuthController::cancelCurrent(std::string op) {
  if (!canStart() || curOP_->value() != op) co_return false;
  const int attempt = ++counter_;
  cancelInProgress.set(true);
  SharedCompleter<bool> mine(scope_);
  co_return co_await cancelStep(attempt, std::move(op), takeTurn(mine), mine);
}

QCoro::Task<bool> OidcAuthController::cancelStep(int attempt, std::string op, CoreFuture<bool> before,
                                                 SharedCompleter<bool> mine) {
  co_await settled(std::move(before));
  try {
    co_await scope_.get<PlatformFFI>().bind().mainAccountAuthCancel();
    cancelInProgress.set(false);
    mine.complete(true);
    co_return isCurrent(attempt, op);
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception&) {
    // Without this reset `canStart` would stay false after a failed cancel, and the provider
    // buttons would stay disabled.
    cancelInProgress.set(false);
    mine.complete(true);
    throw;
  }
}

QCoro::Task<> OidcAuthController::close() {
  if (closed_) co_return;
  // The provider is read before `curOP` is cleared below. `closed_` and the counter change before
  // the first wait, so that starts still in the queue skip their core calls.
  const std::string op = curOP_->value();
  const bool active = !op.empty() && op != kPasswordOp;
  closed_ = true;
  ++counter_;
  curOP_->set({});
  Corvidex* bind = &scope_.get<PlatformFFI>().bind();
  if (active) co_await cancelQuietly(bind);
  co_await settled(tail_);
  // A start that had passed its last check before the close may reach the core after the first
  // cancel. Once the queue has settled, this second cancel covers that sign-in.
  if (active) co_await cancelQuietly(bind);
}

void OidcAuthController::fetchLoginOptions() { scope_.spawn(fetch(this), "fetchLoginOptions"); }

QCoro::Task<> OidcAuthController::fetch(OidcAuthController* self) {
  self->optionsLoading.set(true);
  try {
    const Json list = co_await self->scope_.get<UserModel>().queryOidcLoginOptions();
    std::vector<ConfigOP> ops;
    // An answer that is not an array counts as an empty list, not as an error. Entries without a
    // text name are skipped, and an icon of another type is dropped while its provider stays.
    if (list.is_array())
      for (const auto& o : list) {
        if (!o.is_object() || !o.contains("name") || !o["name"].is_string()) continue;
        ConfigOP c{o["name"].get<std::string>(), std::nullopt};
        if (o.contains("icon") && o["icon"].is_string()) c.icon = o["icon"].get<std::string>();
        ops.push_back(std::move(c));
      }
    // The new list and the cleared error are both in place before the `notify`, so that the
    // rebuild it sets off does not show the old error.
    self->options.assign(std::move(ops));
    self->optionsErrorFromServer = false;
    self->optionsError.assign({});
    self->options.notify();
  } catch (const ScopeClosed&) {
    throw;
  } catch (const RequestException& e) {
    qCDebug(lcPeerViews) << "queryOidcLoginOptions failed:" << e.what();
    // Set before `optionsError`, because that one's listener rebuilds the section and reads this
    // flag.
    self->optionsErrorFromServer = true;
    self->optionsError.set("RequestException, statusCode: " + std::to_string(e.statusCode()) + ", error: " + e.cause());
  } catch (const std::exception& e) {
    qCDebug(lcPeerViews) << "queryOidcLoginOptions failed:" << e.what();
    self->optionsErrorFromServer = false;
    self->optionsError.set(e.what());
  }
  self->optionsLoading.set(false);
}

// ---- one provider's button

WidgetOP::WidgetOP(WindowScope& scope, const ConfigOP& config, std::shared_ptr<OidcAuthController> controller,
                   std::function<void(const Json&)> cbLogin, QWidget* parent)
    : QWidget(parent), scope_(scope), op_(config.op), icon_(config.icon), controller_(std::move(controller)),
      cbLogin_(std::move(cbLogin)), flows_(scope, "identity provider") {
  setObjectName(QString::fromStdString("provider " + op_));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const ProviderBranding brand = oidcProviderBranding(op_);
  button_ = new QPushButton;
  button_->setObjectName("providerButton");
  button_->setFixedSize(200, 36);
  button_->setFlat(true);
  const QColor fill = str2color(QString::fromStdString(op_), 0x7F);
  button_->setStyleSheet(QString("QPushButton { background: rgba(%1,%2,%3,%4); border: none; border-radius: 4px; }")
                             .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alpha()));
  auto* row = new QHBoxLayout(button_);
  row->setContentsMargins(5, 0, 5, 0);
  auto* slot = new QWidget;
  slot->setFixedWidth(30);
  auto* slotRow = new QHBoxLayout(slot);
  slotRow->setContentsMargins(0, 0, 0, 0);
  slotRow->addWidget(providerIcon(config, brand));
  row->addWidget(slot);
  row->addSpacing(5);
  // The braces mark the inserted name; a text without its own translation shows it without them.
  QString label = translateUi(scope, "Continue with {" + brand.label + "}");
  label.remove('{').remove('}');
  auto* text = new QLabel(label);
  text->setObjectName("providerLabel");
  text->setTextFormat(Qt::PlainText);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  text->setAlignment(Qt::AlignCenter);
  row->addWidget(text, 1);
  column->addWidget(button_);
  status_ = new QWidget;
  status_->setObjectName("providerStatus");
  statusLayout_ = new QVBoxLayout(status_);
  statusLayout_->setContentsMargins(0, 8, 0, 0);
  column->addWidget(status_);
  QObject::connect(button_, &QPushButton::clicked, this, [this] { press(); });
  // The timer goes with the window's clock.
  QObject::connect(&scope, &Scope::closing, this, [this] { timer_.cancel(); });
  subs_.push_back(controller_->curOP().listen([this](const std::string& op) {
    // Another sign-in took over (or none runs): this button's polling and failure go.
    if (op != op_) timer_.cancel();
    // An empty value keeps the message: `endAttempt` clears `curOP` right after a failed status,
    // and the user still has to be able to read why.
    if (!op.empty() && op != op_) failedMsg_.clear();
    refresh();
  }));
  subs_.push_back(controller_->cancelInProgress.listen([this](const bool&) { refresh(); }));
  refresh();
}

// Both halves are needed: the counter reveals a second press of this button, `curOP` a sign-in
// through another provider.
bool WidgetOP::isCurrent(int attempt) const { return counter_ == attempt && controller_->curOP().value() == op_; }

// `canStart` does not look at `curOP`, so a press also takes over from another provider's running
// sign-in. The new number makes this button's earlier polls and flows stale at once.
void WidgetOP::press() {
  if (!controller_->canStart()) return;
  timer_.cancel();
  const int attempt = ++counter_;
  url_.clear();
  stateMsg_ = "Waiting account auth";
  failedMsg_.clear();
  refresh();
  flows_->spawn(pressFlow(attempt), "oidc start");
}

QCoro::Task<> WidgetOP::pressFlow(int attempt) {
  bool started = false;
  // Kept for use after the `try`, because C++ does not allow `co_await` inside a handler.
  std::optional<std::string> error;
  try {
    QCoro::Task<bool> starting = controller_->start(op_);
    started = co_await guardedBy(*flows_, std::move(starting));
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    co_await failure(attempt, *error, "start account authentication");
    co_return;
  }
  if (!started || !isCurrent(attempt)) {
    refresh();
    co_return;
  }
  startPolling(attempt);
}

// Asks at once and then every second. Ticks that come while a query is unanswered are skipped, so
// that slow answers do not pile up.
void WidgetOP::startPolling(int attempt) {
  timer_.cancel();
  auto tick = [this, attempt] {
    if (queryInFlight_) return;
    flows_->spawn(query(attempt), "oidc status");
  };
  tick();
  timer_ = flows_->clock().periodic(std::chrono::seconds(1), tick);
}

// Moving the counter on makes answers still under way stale. Clearing `curOP` tells the other
// listeners that no sign-in is running.
void WidgetOP::endAttempt() {
  ++counter_;
  url_.clear();
  timer_.cancel();
  controller_->curOP().set({});
}

QCoro::Task<> WidgetOP::query(int attempt) {
  if (!isCurrent(attempt)) {
    timer_.cancel();
    co_return;
  }
  queryInFlight_ = true;
  std::string text;
  std::optional<std::string> error;
  try {
    CoreFuture<std::string> asked = scope_.get<PlatformFFI>().bind().mainAccountAuthResult();
    text = co_await guardedBy(*flows_, std::move(asked));
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Lowered before the exits below, since the ticks of `startPolling` do nothing while it is set.
  queryInFlight_ = false;
  if (error) {
    co_await failure(attempt, *error, "query account authentication");
    co_return;
  }
  // The attempt may have ended during the wait. An empty answer, or one that parses to null, is
  // left to the next tick, whereas a record of the wrong shape fails the attempt.
  if (!isCurrent(attempt) || text.empty()) co_return;
  Json status = parseOutsideJsonOrDiscard(text);
  if (status.is_null()) co_return;
  const bool valid = status.is_object() && status.contains("state_msg") && status["state_msg"].is_string() &&
                     status.contains("failed_msg") && status["failed_msg"].is_string() &&
                     (!status.contains("auth_body") || status["auth_body"].is_object());
  if (!valid) {
    co_await failure(attempt, "the status is not a valid record", "query account authentication");
    co_return;
  }
  QString state = QString::fromStdString(status["state_msg"].get<std::string>());
  const QString failed = QString::fromStdString(status["failed_msg"].get<std::string>());
  const std::string url = status.contains("url") && status["url"].is_string() ? status["url"].get<std::string>() : "";
  // Without an address there is nothing for the user to act on yet, so the text set by `press`
  // stays and no redraw follows.
  if (state == "Requesting account auth" && url.empty()) state = "Waiting account auth";
  if (status.contains("auth_body")) {
    const Json body = status["auth_body"];
    // The attempt ends before the callback runs, so the callback finds polling stopped and no
    // provider current.
    endAttempt();
    refresh();
    if (cbLogin_) cbLogin_(body);
    co_return;
  }
  const bool changed = state != stateMsg_ || failed != failedMsg_;
  // The first address of an attempt is the one kept. Later polls that repeat it do not open the
  // browser again.
  const bool newUrl = url_.empty() && !url.empty();
  if (!changed && !newUrl) co_return;
  stateMsg_ = state;
  failedMsg_ = failed;
  if (newUrl) url_ = url;
  // This clears `url_` and stops the polling but leaves `failedMsg_`, which `refresh` shows even
  // when the provider is no longer current.
  if (!failed.isEmpty()) endAttempt();
  refresh();
  const bool launched = status.contains("url_launched") && status["url_launched"].is_boolean() &&
                        status["url_launched"].get<bool>();
  // Only web addresses open; anything else stays in the fall-back box.
  if (newUrl && failed.isEmpty() && !launched && !launchUrl(scope_, url))
    qCDebug(lcPeerViews) << "Failed to open OIDC authentication URL";
}

// Shows the failure first and then cancels in the core, with polling stopped so that no status
// arrives in between. A stale attempt is just logged, because the sign-in running by then belongs
// to another press.
QCoro::Task<> WidgetOP::failure(int attempt, std::string error, std::string operation) {
  qCDebug(lcPeerViews).noquote() << QString::fromStdString("Failed to " + operation + " " + error);
  if (!isCurrent(attempt)) co_return;
  timer_.cancel();
  failedMsg_ = "Failed";
  refresh();
  bool cancelled = false;
  try {
    QCoro::Task<bool> cancelling = controller_->cancelCurrent(op_);
    cancelled = co_await guardedBy(*flows_, std::move(cancelling));
  } catch (const ScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerViews) << "Failed to cancel account authentication" << e.what();
    co_return;
  }
  // The cancel moved the controller's attempt on; this button's own one is what counts here.
  if (!cancelled || counter_ != attempt) co_return;
  endAttempt();
  refresh();
}

void WidgetOP::copyUrl(int attempt) {
  // The box passes the number it was made with, so a click on a box left from an ended attempt
  // copies nothing.
  if (!isCurrent(attempt) || url_.empty()) return;
  if (QClipboard* c = QApplication::clipboard()) {
    c->setText(QString::fromStdString(url_));
    showToast(scope_, translateUi(scope_, "Copied").toStdString());
  } else {
    qCDebug(lcPeerViews) << "Failed to copy OIDC authentication URL (no clipboard)";
    showToast(scope_, translateUi(scope_, "Failed").toStdString());
  }
}

void WidgetOP::refresh() {
  const std::string cur = controller_->curOP().value();
  // Another provider's sign-in leaves this button enabled, since a press may take over. The
  // password sign-in and a running cancel disable it.
  button_->setEnabled(cur != kPasswordOp && controller_->canStart());
  while (QLayoutItem* item = statusLayout_->takeAt(0)) {
    // Deletion waits for the event loop, in case the widget being replaced is still handling an
    // event.
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const bool mine = cur == op_;
  status_->setVisible(!failedMsg_.isEmpty() || mine);
  if (!failedMsg_.isEmpty()) {
    auto* box = new QLabel(QString::fromUtf8("\xE2\x9A\xA0 ") + translateUi(scope_, failedMsg_.toStdString()));
    box->setObjectName("providerFailed");
    // The message can come from the core's status, so it must not be read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setWordWrap(true);
    box->setStyleSheet("color: #d32f2f; background: rgba(211,47,47,0.3); border-radius: 4px; padding: 4px;");
    statusLayout_->addWidget(box);
    return;
  }
  if (!mine || stateMsg_.isEmpty()) return;
  auto* message = new QLabel(translateUi(scope_, stateMsg_.toStdString()));
  message->setObjectName("providerState");
  message->setTextFormat(Qt::PlainText);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusLayout_->addWidget(message);
  if (url_.empty()) return;
  // An expanded box stays expanded over redraws of the same address; a different address starts
  // out shortened.
  if (shownUrl_ != url_) {
    shownUrl_ = url_;
    expanded_ = false;
  }
  auto* prompt = new QLabel(translateUi(scope_, "Browser didn't open? Use the url below to sign in."));
  prompt->setTextFormat(Qt::PlainText);
  prompt->setAlignment(Qt::AlignCenter);
  prompt->setWordWrap(true);
  statusLayout_->addWidget(prompt);
  auto* box = new QLabel;
  box->setObjectName("providerUrl");
  box->setTextFormat(Qt::PlainText);
  box->setMinimumHeight(28);
  box->setStyleSheet("border: 1px solid palette(mid); border-radius: 4px; padding: 0 8px;");
  const QString url = QString::fromStdString(url_);
  if (expanded_) {
    box->setText(url);
    box->setWordWrap(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  } else {
    box->setText(box->fontMetrics().elidedText(url, Qt::ElideRight, 180));
    box->setToolTip(translateUi(scope_, "Copy to clipboard"));
    box->setCursor(Qt::PointingHandCursor);
    const int attempt = counter_;
    box->setProperty("attempt", attempt);
    // A click expands the box and copies the address.
    struct Click : QObject {
      std::function<void()> f;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && f) {
          f();
          return true;
        }
        return false;
      }
    };
    auto* click = new Click;
    click->setParent(box);
    // The box is this button's own child; the refresh that replaces it waits for the next turn.
    click->f = [this, attempt] {
      expanded_ = true;
      copyUrl(attempt);
      flows_->later([this] { refresh(); });
    };
    box->installEventFilter(click);
  }
  statusLayout_->addWidget(box);
}

// ---- the section

QWidget* buildOidcSection(WindowScope& scope, std::shared_ptr<OidcAuthController> controller,
                          std::function<void(const Json&)> cbLogin) {
  auto* section = new QWidget;
  section->setObjectName("oidcSection");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  WindowScope* sc = &scope;
  // Heard only while the section lives: the subscriptions go with it.
  auto rebuild = [sc, controller, cbLogin, column] {
    // Spacers have no widget, hence the check. Widgets go later, because the Retry button may
    // still be in its click when the loading flag causes a rebuild.
    while (QLayoutItem* item = column->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    const bool loading = controller->optionsLoading.value();
    if (!controller->optionsError.value().empty()) {
      column->addSpacing(8);
      // During a retry the old error is still set, so this branch shows the bar above a disabled
      // Retry. A first load has neither error nor options and shows nothing until the answer
      // comes.
      if (loading) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(3);
        column->addWidget(bar);
      }
      if (!loading && !controller->optionsErrorFromServer) {
        auto* tip = new QLabel(translateUi(*sc, "network_error_tip"));
        tip->setObjectName("networkErrorTip");
        tip->setTextFormat(Qt::PlainText);
        tip->setAlignment(Qt::AlignCenter);
        column->addWidget(tip);
      }
      auto* retry = new QPushButton(translateUi(*sc, "Retry"));
      retry->setObjectName("retryOptions");
      retry->setFlat(true);
      retry->setEnabled(!loading);
      QObject::connect(retry, &QPushButton::clicked, retry, [controller] { controller->fetchLoginOptions(); });
      column->addWidget(retry, 0, Qt::AlignHCenter);
      if (!loading) {
        auto* error = new QLabel(QString::fromStdString(controller->optionsError.value()));
        error->setObjectName("optionsError");
        error->setTextFormat(Qt::PlainText);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        error->setAlignment(Qt::AlignCenter);
        error->setWordWrap(true);
        error->setStyleSheet("color: red;");
        column->addWidget(error);
      }
      return;
    }
    const auto& ops = controller->options.value();
    if (ops.empty()) return;
    column->addSpacing(8);
    auto* orLabel = new QLabel(translateUi(*sc, "or"));
    orLabel->setObjectName("oidcOr");
    orLabel->setTextFormat(Qt::PlainText);
    orLabel->setAlignment(Qt::AlignCenter);
    QFont f = orLabel->font();
    f.setPointSize(16);
    orLabel->setFont(f);
    column->addWidget(orLabel);
    column->addSpacing(8);
    auto* list = new QWidget;
    list->setObjectName("oidcProviders");
    list->setFixedWidth(200);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < ops.size(); ++i) {
      // Lines go between the buttons: three providers get two lines.
      if (i > 0) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setContentsMargins(5, 0, 5, 0);
        listColumn->addWidget(line);
      }
      listColumn->addWidget(new WidgetOP(*sc, ops[i], controller, cbLogin));
    }
    column->addWidget(list, 0, Qt::AlignHCenter);
  };
  auto holder = std::make_shared<std::vector<Subscription>>();
  holder->push_back(controller->options.listen([rebuild](const auto&) { rebuild(); }));
  holder->push_back(controller->optionsError.listen([rebuild](const auto&) { rebuild(); }));
  holder->push_back(controller->optionsLoading.listen([rebuild](const auto&) { rebuild(); }));
  // This connection keeps `holder` alive. Clearing it ends the subscriptions, since a later change
  // would otherwise run `rebuild` on a `column` that is gone.
  QObject::connect(section, &QObject::destroyed, [holder] { holder->clear(); });
  // The options may have arrived before the section was built, so it is drawn once without waiting
  // for a change.
  rebuild();
  return section;
}

}  // namespace zr
