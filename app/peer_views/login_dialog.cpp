/*
 * Runs the window's account dialogs: sign-in by password or identity provider, the verification
 * code a sign-in may ask for, and the sign-out question. loginDialog shares one pending result
 * among callers while its dialog is open. The sign-in and code dialogs each keep a shared state
 * object: handlers change it, setState asks for a rebuild, and a refresher copies it into the
 * widgets. onLogin sends the request and passes the reply to handleLoginResponse, which stores the
 * token, opens the code dialog or leaves an error message. The caller's future completes after the
 * sign-in dialog has closed.
 */
#include "peer_views/login_dialog.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/user_model.h"
#include "peer_views/oidc_auth.h"
#include "peer_views/oidc_widgets.h"
#include "peer_views/views_log.h"
#include "session/ffi.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zr {

namespace {

// The value curOP holds while a password sign-in runs. onLogin sets it before its first await and
// empties it at the end.
constexpr const char* kPasswordOp = "corvidex";

// The pending result of the window's open sign-in dialog.
struct PendingLogin {
  // Set while a sign-in dialog is open, so that further calls of loginDialog get the same result;
  // runLoginDialog empties it when it is done.
  std::optional<CoreFuture<std::optional<bool>>> future;
};

struct LoginState {
  WindowScope* scope = nullptr;
  // Shared with the OidcAuthController. An empty string means that no sign-in is under way; any
  // other value disables the Login button and makes onLogin return at once.
  std::shared_ptr<Observable<std::string>> curOP = std::make_shared<Observable<std::string>>();
  bool isInProgress = false;
  // Closed by the user or dismissed: a reply that arrives later stores nothing.
  bool closed = false;
  std::optional<QString> userMsg, passMsg;
  std::function<void(std::optional<bool>)> close;
  std::function<void(std::function<void()>)> setState;
  // The dialog's widgets. Its refreshers and its own widgets' handlers read them, and the
  // flows those start read them before their first await: all only while it is shown.
  DialogTextField* user = nullptr;
  PasswordWidget* password = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* login = nullptr;
  std::shared_ptr<OidcAuthController> oidc;
};

// A range of 0 to 0 makes Qt show a busy bar without a percentage, as the length of a request is
// not known.
QProgressBar* thinProgress() {
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  return bar;
}

QString unknownError(const std::exception& e) { return QString("Unknown Error: ") + e.what(); }

// Returns true once the user is signed in. The password path passes true for both flags, so the
// token is stored and the dialog closed here. The provider path passes false for both, because its
// dialog has been closed before the reply is handled. Error texts are only put into the state; the
// rebuild at the end of onLogin shows them.
QCoro::Task<bool> handleLoginResponse(std::shared_ptr<LoginState> st, LoginResponse resp, bool storeIfAccessToken,
                                      bool closeOnSuccess) {
  WindowScope& scope = *st->scope;
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  const std::string type = resp.type.value_or("");
  if (type == HttpType::kAuthResTypeToken) {
    if (!resp.access_token) co_return false;
    if (storeIfAccessToken) {
      // A sign-in the user walked away from keeps no token.
      if (st->closed) co_return false;
      const std::string token = *resp.access_token;
      // Kept out of the awaited expression: a conditional temporary there is freed twice.
      std::string info = "{}";
      if (resp.user) info = resp.user->toJson().dump();
      co_await bind.mainSetLocalOption("access_token", token);
      co_await bind.mainSetLocalOption("user_info", info);
    }
    // Comes after the writes, so whoever waits for the dialog finds the token and user info
    // already stored.
    if (closeOnSuccess && st->close) st->close(true);
    co_return true;
  }
  if (type == HttpType::kAuthResTypeEmailCheck) {
    // This reply type covers both kinds of code. A missing tfa_type or the email type asks for an
    // email code, the tfa type for a two-factor code, and any other value ends the sign-in with a
    // message.
    bool isEmail = true;
    if (resp.tfa_type && *resp.tfa_type == HttpType::kAuthResTypeTfaCheck)
      isEmail = false;
    else if (resp.tfa_type && *resp.tfa_type != HttpType::kAuthResTypeEmailCheck) {
      st->passMsg = "Failed, bad tfa type from server";
      co_return false;
    }
    // Hides the progress bar while the code dialog is open. In a password sign-in curOP is still
    // set, so the Login button stays disabled until the code dialog has answered.
    st->isInProgress = false;
    if (st->setState) st->setState([] {});
    // No value means that the code dialog was left without an answer, which counts as not signed
    // in below.
    const std::optional<bool> verified = co_await verificationCodeDialog(scope, resp.user, resp.secret, isEmail);
    // Signed in through the code: the caller hears of the success.
    if (verified.value_or(false) && closeOnSuccess && st->close) st->close(true);
    co_return verified.value_or(false);
  }
  st->passMsg = "Failed, bad response from server";
  co_return false;
}

QCoro::Task<> onLogin(std::shared_ptr<LoginState> st) {
  // Stops a second tap or Enter while a request runs, and a password sign-in while a provider
  // sign-in holds curOP.
  if (!st->curOP->value().empty() || st->isInProgress) co_return;
  // Copied before the first await, because the fields may be gone when the flow resumes. An empty
  // field gets its message here and no request is sent.
  const QString name = st->user->text();
  const QString pass = st->password->text();
  if (name.isEmpty()) {
    st->setState([st] { st->userMsg = translateUi(*st->scope, "Username missed"); });
    co_return;
  }
  if (pass.isEmpty()) {
    st->setState([st] { st->passMsg = translateUi(*st->scope, "Password missed"); });
    co_return;
  }
  st->curOP->set(kPasswordOp);
  st->setState([st] { st->isInProgress = true; });
  WindowScope& scope = *st->scope;
  try {
    Corvidex& bind = scope.get<PlatformFFI>().bind();
    LoginRequest req;
    req.username = name.toStdString();
    req.password = pass.toStdString();
    req.id = co_await bind.mainGetMyId();
    req.uuid = co_await bind.mainGetUuid();
    req.autoLogin = true;
    req.type = HttpType::kAuthReqTypeAccount;
    LoginResponse resp = co_await scope.get<UserModel>().login(std::move(req));
    co_await handleLoginResponse(st, std::move(resp), true, true);
  } catch (const RequestException& e) {
    // Request failures appear under the password field whatever their cause; the user field is
    // used only for a missing name.
    st->passMsg = translateUi(scope, e.cause());
  } catch (const std::exception& e) {
    st->passMsg = unknownError(e);
  }
  // Reached after a handled reply and after a caught failure alike, so that the button and the
  // provider section are released for another try. The rebuild also shows a message left in the
  // state.
  st->curOP->set({});
  st->isInProgress = false;
  if (st->setState) st->setState([] {});
}

// The one place that copies the state into the widgets. It runs once while the dialog is built and
// then on each rebuild, so handlers change the state and call setState instead of touching the
// widgets.
void refreshLogin(LoginState& st) {
  st.user->setErrorText(st.userMsg);
  st.password->setErrorText(st.passMsg);
  st.progress->setVisible(st.isInProgress);
  st.login->setEnabled(st.curOP->value().empty() && !st.isInProgress);
}

// Owns the dialog from opening to clean-up and passes its result to `done`. A ScopeClosed is
// thrown on without completing `done`; other exceptions are handed to the waiting callers as
// errors.
QCoro::Task<> runLoginDialog(WindowScope* scope, SharedCompleter<std::optional<bool>> done) {
  auto st = std::make_shared<LoginState>();
  st->scope = scope;
  st->oidc = std::make_shared<OidcAuthController>(*scope, st->curOP);
  // Fills the user field with the name from the stored user info, if that is a JSON object;
  // otherwise the field starts empty.
  std::string storedName;
  if (auto info = scope->get<UserModel>().getLocalUserInfo(); info && info->is_object())
    storedName = info->value("name", "");
  try {
    auto shown = scope->get<FFI>().dialogManager().show<bool>([st, scope, storedName](DialogContext<bool>& ctx) -> QWidget* {
      // The state holds this function, so it points at the state rather than sharing it.
      st->close = [close = ctx.close, self = st.get()](std::optional<bool> r) {
        self->closed = true;
        close(r);
      };
      st->setState = ctx.setState;
      auto* content = new QWidget;
      // The content's first child: it goes, with the focus it still has to give, before the fields.
      auto* flows = new Scope(*scope, "login dialog", content);
      content->setObjectName("loginDialog");
      content->setMinimumWidth(400);
      auto* column = new QVBoxLayout(content);
      column->setContentsMargins(0, 8, 0, 0);
      DialogTextFieldOptions userOptions;
      userOptions.title = translateUi(*scope, kUsernameTitle);
      userOptions.prefixIcon = usernameIcon();
      st->user = new DialogTextField(userOptions);
      st->user->setObjectName("loginUsername");
      st->user->edit()->setText(QString::fromStdString(storedName));
      column->addWidget(st->user);
      PasswordWidgetOptions passOptions;
      passOptions.autoFocus = false;
      st->password = new PasswordWidget(*scope, passOptions);
      st->password->setObjectName("loginPassword");
      column->addWidget(st->password);
      st->progress = thinProgress();
      column->addWidget(st->progress);
      // Used by the button, by Enter in both fields and by the dialog's submit. Several of them
      // may fire for one key press; the check at the start of onLogin lets one request through.
      auto onLoginTap = [st] { st->scope->spawnIfOpen([st] { return onLogin(st); }, "onLogin"); };
      st->login = new QPushButton(translateUi(*scope, "Login"));
      st->login->setObjectName("loginButton");
      st->login->setFixedSize(200, 38);
      QFont f = st->login->font();
      f.setPointSize(16);
      st->login->setFont(f);
      QObject::connect(st->login, &QPushButton::clicked, st->login, onLoginTap);
      // Enter in either field signs in, as the dialog's own Enter does.
      QObject::connect(st->user->edit(), &QLineEdit::returnPressed, st->login, onLoginTap);
      QObject::connect(st->password->edit(), &QLineEdit::returnPressed, st->login, onLoginTap);
      column->addWidget(st->login, 0, Qt::AlignHCenter);
      column->addWidget(buildOidcSection(*scope, st->oidc, [st](const Json& body) {
        // A provider finished: the dialog closes with success, then handles the reply.
        WindowScope& s = *st->scope;
        std::optional<LoginResponse> resp;
        try {
          resp = s.get<UserModel>().getLoginResponseFromAuthBody(body);
        } catch (const std::exception&) {
          // An unreadable reply is logged without its content. The dialog still closes below, and
          // no reply is handled.
          qCDebug(lcPeerViews) << "The identity provider's sign-in reply could not be read";
        }
        if (st->close) st->close(true);
        // Spawned on the window's scope because the dialog is closing. If the reply asks for a
        // code, the code dialog then opens after the sign-in dialog has been closed.
        if (resp) s.spawn(handleLoginResponse(st, *resp, false, false), "handleLoginResponse");
      }));
      // Typing removes the message of that field. The test avoids a rebuild on each key press when
      // there is no message.
      QObject::connect(st->user->edit(), &QLineEdit::textChanged, content, [st] {
        if (st->userMsg) st->setState([st] { st->userMsg.reset(); });
      });
      QObject::connect(st->password->edit(), &QLineEdit::textChanged, content, [st] {
        if (st->passMsg) st->setState([st] { st->passMsg.reset(); });
      });
      ctx.onRebuild([st] { refreshLogin(*st); });
      st->curOP->notify();
      // Sets the first look of the widgets by hand, since no rebuild has run yet: the progress
      // bar, for one, would otherwise be visible at the start.
      refreshLogin(*st);
      // Answers false, which the waiting flow can tell from a dialog that went away without a
      // result.
      auto cancel = [st] {
        st->isInProgress = false;
        if (st->close) st->close(false);
      };
      auto* title = new QLabel(translateUi(*scope, "Login"));
      title->setTextFormat(Qt::PlainText);
      QLineEdit* focus = st->user->edit();
      // The dialog is still being built here and is not on screen, so the focus is asked for on
      // the next turn and once more after 100 ms. Both requests belong to `flows` and are dropped
      // with the content.
      flows->later([focus] { focus->setFocus(); });
      flows->clock().post(std::chrono::milliseconds(100), [focus] { focus->setFocus(); });
      auto* closeIcon = new QPushButton(QString::fromUtf8("\xE2\x9C\x95"));
      closeIcon->setObjectName("loginClose");
      closeIcon->setFlat(true);
      closeIcon->setFixedSize(25, 25);
      // An icon, not one of the window's filled buttons: their padding would hide the cross.
      closeIcon->setStyleSheet(
          "QPushButton { background: transparent; border: none; padding: 0; border-radius: 4px; "
          "color: palette(text); font-size: 14px; } QPushButton:hover { color: white; background: red; }");
      QObject::connect(closeIcon, &QPushButton::clicked, closeIcon, cancel);
      auto* titleRow = new QWidget;
      auto* tr = new QHBoxLayout(titleRow);
      tr->setContentsMargins(0, 0, 0, 0);
      tr->addWidget(title, 1);
      tr->addWidget(closeIcon);
      return new CustomAlertDialog(*scope, {.title = titleRow, .content = content, .onSubmit = onLoginTap,
                                            .onCancel = cancel});
    });
    // The provider list loads on the next turn.
    std::shared_ptr<OidcAuthController> oidc = st->oidc;
    scope->later([oidc] { oidc->fetchLoginOptions(); });
    std::optional<bool> result = co_await shown;
    // Also covers a dialog that was dismissed without going through st->close, so a late password
    // reply stores no token.
    st->closed = true;
    co_await st->oidc->close();
    // Runs for any answer, false included; only a dialog that ended without a result skips it. It
    // is awaited before `done`, so callers continue with the models already updated.
    if (result.has_value()) co_await scope->get<UserModel>().updateOtherModels();
    done.complete(result);
  } catch (const ScopeClosed&) {
    throw;
  } catch (...) {
    done.completeError(std::current_exception());
  }
  // Lets the next loginDialog call open a new dialog. It comes after the completion, and callers
  // that hold their copy of the future are not affected.
  if (auto pending = scope->locator().tryFind<PendingLogin>()) pending->future.reset();
}

struct CodeState {
  WindowScope* scope = nullptr;
  bool inProgress = false;
  std::optional<QString> error;
  std::function<void(std::optional<bool>)> close;
  std::function<void(std::function<void()>)> setState;
  // Read as the sign-in dialog's widgets are: only while the dialog is shown.
  ValidationField* field = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* verify = nullptr;
  // Whether the code was complete at the last refresh; the dialog's submit asks this, while the
  // Verify button is also updated on each change of the field.
  bool readyAtRebuild = false;
};

// Sends the code with the user and secret of the first reply, which tie it to the sign-in already
// begun. On success the token is stored and then the dialog closes with true; a caught failure
// leaves the dialog open with a message.
QCoro::Task<> onVerify(std::shared_ptr<CodeState> st, std::optional<UserPayload> user, std::optional<std::string> secret,
                       bool isEmail) {
  if (st->inProgress) co_return;
  st->setState([st] { st->inProgress = true; });
  WindowScope& scope = *st->scope;
  // The field is of one of two unrelated-looking widget types behind a common base, so `isEmail`
  // must have the value with which verificationCodeDialog created it; otherwise the cast would be
  // wrong. The text is read before the first await.
  const QString code = isEmail ? static_cast<DialogEmailCodeField*>(st->field)->text()
                               : static_cast<Dialog2FaField*>(st->field)->text();
  try {
    Corvidex& bind = scope.get<PlatformFFI>().bind();
    LoginRequest req;
    if (user) req.username = user->name;
    req.id = co_await bind.mainGetMyId();
    req.uuid = co_await bind.mainGetUuid();
    req.autoLogin = true;
    req.type = HttpType::kAuthReqTypeEmailCode;
    req.verificationCode = code.toStdString();
    if (!isEmail) req.tfaCode = code.toStdString();
    req.secret = secret;
    LoginResponse resp = co_await scope.get<UserModel>().login(std::move(req));
    if (resp.type.value_or("") == HttpType::kAuthResTypeToken) {
      if (resp.access_token) {
        const std::string token = *resp.access_token;
        co_await bind.mainSetLocalOption("access_token", token);
        if (st->close) st->close(true);
        co_return;
      }
    } else {
      st->error = "Failed, bad response from server";
    }
  } catch (const RequestException& e) {
    st->error = translateUi(scope, e.cause());
  } catch (const std::exception& e) {
    st->error = unknownError(e);
  }
  // Reached only when the dialog stays open: success has returned above. Clearing the flag allows
  // another try, and the rebuild shows the message.
  st->inProgress = false;
  if (st->setState) st->setState([] {});
}

}  // namespace

// Returns a future with true for a sign-in, false for a cancel, or no value if the dialog went
// away without an answer. A call made while the dialog is open starts nothing and shares that
// result.
CoreFuture<std::optional<bool>> loginDialog(WindowScope& scope) {
  auto pending = scope.locator().tryFind<PendingLogin>();
  if (!pending) pending = scope.locator().put(std::make_shared<PendingLogin>());
  if (pending->future) return *pending->future;
  SharedCompleter<std::optional<bool>> done(scope);
  pending->future = done.future();
  // Copied before the flow is spawned, because the last step of runLoginDialog empties
  // pending->future.
  CoreFuture<std::optional<bool>> result = *pending->future;
  scope.spawn(runLoginDialog(&scope, done), "loginDialog");
  return result;
}

// The future gives true after a verified code and no value after a cancel. `user` and `secret`
// come from the reply that asked for the code and are only passed through to onVerify.
CoreFuture<std::optional<bool>> verificationCodeDialog(WindowScope& scope, std::optional<UserPayload> user,
                                                       std::optional<std::string> secret, bool isEmailVerification) {
  auto st = std::make_shared<CodeState>();
  st->scope = &scope;
  WindowScope* s = &scope;
  return scope.get<FFI>().dialogManager().show<bool>([st, s, user, secret, isEmailVerification](DialogContext<bool>& ctx) -> QWidget* {
    st->close = ctx.close;
    st->setState = ctx.setState;
    auto* content = new QWidget;
    content->setObjectName("verificationDialog");
    content->setMaximumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (isEmailVerification) {
      // The address is shown read-only for orientation, and the row is left out when the reply
      // named no user or no email.
      if (user && !user->email.empty()) {
        DialogTextFieldOptions o;
        o.title = "Email";
        auto* email = new DialogTextField(o);
        email->setObjectName("verificationEmail");
        email->edit()->setText(QString::fromStdString(user->email));
        email->edit()->setReadOnly(true);
        column->addWidget(email);
      }
      column->addSpacing(8);
    }
    auto verify = [st, user, secret, isEmailVerification] {
      st->scope->spawnIfOpen([st, user, secret, isEmailVerification] { return onVerify(st, user, secret, isEmailVerification); },
                             "onVerify");
    };
    auto changed = [st] {
      if (st->error) {
        st->error.reset();
      }
      // The field receives this callback in its constructor, before st->field is assigned and
      // before the Verify button exists, hence the test of both pointers.
      if (st->verify && st->field) st->verify->setEnabled(st->field->isReady());
    };
    if (isEmailVerification)
      st->field = new DialogEmailCodeField(*s, std::nullopt, changed, verify);
    else
      st->field = new Dialog2FaField(*s, changed, std::nullopt, std::nullopt, verify);
    st->field->setObjectName("verificationCode");
    column->addWidget(st->field);
    st->progress = thinProgress();
    column->addWidget(st->progress);
    auto cancel = [st] {
      if (st->close) st->close(std::nullopt);
    };
    auto* cancelButton = dialogButton(*s, "Cancel", cancel, true);
    auto* verifyButton = dialogButton(*s, "Verify", verify);
    verifyButton->setObjectName("verifyButton");
    st->verify = verifyButton;
    // Copies the state into the widgets at the first build and on each rebuild. The error goes to
    // the inner code field, which is reached through the type chosen above.
    auto refresh = [st, isEmailVerification] {
      st->progress->setVisible(st->inProgress);
      st->readyAtRebuild = st->field->isReady();
      st->verify->setEnabled(st->readyAtRebuild);
      if (isEmailVerification)
        static_cast<DialogEmailCodeField*>(st->field)->codeField()->setErrorText(st->error);
      else
        static_cast<Dialog2FaField*>(st->field)->codeField()->setErrorText(st->error);
    };
    ctx.onRebuild(refresh);
    refresh();
    auto submit = [st, verify] {
      if (st->readyAtRebuild) verify();
    };
    auto* title = new QLabel(translateUi(*s, "Verification code"));
    title->setTextFormat(Qt::PlainText);
    return new CustomAlertDialog(*s, {.title = title,
                                      .content = content,
                                      .actions = {cancelButton, verifyButton},
                                      .onSubmit = submit,
                                      .onCancel = cancel});
  });
}

namespace {
// Only an explicit OK signs out. Cancel gives false, and a dialog that goes away without an answer
// gives no value, which is taken as false too.
QCoro::Task<> runLogOutConfirm(WindowScope* scope) {
  auto shown = scope->get<FFI>().dialogManager().show<bool>([scope](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* text = new QLabel(translateUi(*scope, "logout_tip"));
    text->setObjectName("logoutTip");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    return new CustomAlertDialog(*scope, {.content = text,
                                          .actions = {dialogButton(*scope, "Cancel", cancel, true),
                                                      dialogButton(*scope, "OK", ok)},
                                          .contentMaxWidth = 500,
                                          .onSubmit = ok,
                                          .onCancel = cancel});
  });
  const std::optional<bool> result = co_await shown;
  if (result.value_or(false)) co_await scope->get<UserModel>().logOut();
}
}  // namespace

// Returns at once; the question and the sign-out that may follow run as a flow of the window.
void logOutConfirmDialog(WindowScope& scope) { scope.spawn(runLogOutConfirm(&scope), "logOutConfirmDialog"); }

}  // namespace zr
