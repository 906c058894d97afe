/*
 * Builds the dialogs a remote session shows while it logs in, asks for elevation, picks a Windows
 * session or closes. Each dialog is handed to an OverlayDialogManager as a builder function whose
 * button handlers do the work, so the dialogs' own results go unused. Answers go to the core
 * through `tell`, which does not wait; the login dialogs then switch to a loading box. What a
 * builder shares with its handlers lives in a shared_ptr, because the handlers run after the
 * showing function has returned. Elevation dialogs carry tags made from the session id, so that
 * showOnBlockDialog can see that such a step is already under way.
 */
#include "dialogs/prompts/connection_prompts.h"

#include "foundation/async/async.h"
#include "dialogs/manager/combo_box.h"
#include "dialogs/prompts/conn_end_note.h"
#include "foundation/core/redact.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_icons.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/ffi/platform_ffi.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/state/state_global.h"
#include "foundation/multiwindow/connect.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zr {

namespace {

Q_LOGGING_CATEGORY(lcPrompts, "zr.dialogs.prompts")

// A core call whose answer nobody waits for.
template <class F>
void tell(WindowScope& scope, const char* what, F&& call) {
  // Without a bound core the call is dropped silently. `call` itself is invoked right here, so
  // callers may pass lambdas that capture their locals by reference; only the result it returns is
  // left to run on.
  if (Corvidex* core = tryBindOf(scope)) spawnCall(scope, call(*core), what);
}

// The text is always taken as plain text, so markup characters in a translation or a caller's
// message appear as typed instead of being rendered. The label is returned without a parent; the
// layout it is added to takes it over.
QLabel* textLabel(const QString& text, int pixelSize, const char* name = "") {
  auto* l = new QLabel;
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  l->setFont(f);
  return l;
}

// Null entries are skipped, so a caller can list an optional widget without testing it first:
// enter2FaDialog passes its trust box this way, which stays null when trusted devices are not
// enabled.
QWidget* column(std::initializer_list<QWidget*> items) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : items)
    if (w) l->addWidget(w);
  return box;
}

// The equal stretches before the icon and after the text keep the pair centred in the row.
QWidget* titleRow(WindowScope& scope, Glyph glyph, const std::string& key) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  auto* icon = new QLabel;
  icon->setPixmap(glyphIcon(glyph).pixmap(24, 24));
  row->addWidget(icon);
  row->addWidget(textLabel(qtranslate(scope, key), 21, "promptTitle"));
  row->addStretch(1);
  return box;
}

// The states hold "no error" as an empty string, while the fields' setErrorText takes an optional;
// this maps one to the other, so clearing the string also removes the message at the next rebuild.
std::optional<QString> errorOrNone(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// Shown after an answer was sent. Cancelling the loading box closes the whole connection, not just
// the box. The callback keeps a pointer to the scope and not the manager reference, as it runs
// long after this function has returned.
void showLoggingIn(OverlayDialogManager& dm) {
  WindowScope* scope = &dm.scope();
  dm.showLoading("Logging in...", [scope] { closeConnection(*scope); });
}

// The dialog's own fields, none where it has none: its handlers and refreshers run only
// while it is shown.
struct LoginState {
  DialogTextField* user = nullptr;
  PasswordWidget* osPassword = nullptr;
  PasswordWidget* password = nullptr;
  // Empty means no error. The text is kept here and not set on the field directly; the rebuild
  // hook copies it over.
  QString userError;
  bool remember = false;
};

// A flow of the manager's: it ends with the manager.
QCoro::Task<> connectDialog(WindowScope& scope, Uuid sessionId, OverlayDialogManager* dm, bool osAccount,
                            bool passwordField, std::optional<std::string> osAccountDescTip) {
  // The state is shared because the dialog's handlers outlive this coroutine, which ends as soon
  // as the dialog is shown. The session id is taken by value for a similar reason: the caller's
  // reference may be gone when the coroutine resumes after its await.
  auto state = std::make_shared<LoginState>();
  if (passwordField) {
    if (Corvidex* core = tryBindOf(scope)) {
      // The wait is tied to the manager's flows, since `dm` is used again right after it. No
      // answer counts as "do not remember".
      auto remember = guardedBy(dm->flows(), core->sessionGetRemember(sessionId));
      state->remember = (co_await remember).value_or(false);
    }
  }
  // Older dialogs are dismissed only after the await, so the previous box stays on screen until
  // the remember flag is known and the new dialog can take its place at once.
  dm->dismissAll();
  auto future = dm->show<bool>([&scope, state, sessionId, osAccount, passwordField, osAccountDescTip,
                                dm](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto rebuild = ctx.setState;
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    if (osAccount) {
      if (osAccountDescTip) {
        auto* tip = textLabel(qtranslate(scope, *osAccountDescTip), 16, "osAccountTip");
        l->addWidget(tip);
        l->addSpacing(8);
      }
      state->user = new DialogTextField({.title = qtranslate(scope, kUsernameTitle), .prefixIcon = usernameIcon()});
      state->user->setObjectName("osUsername");
      // Typing clears the stored error, so the next rebuild does not bring back "Empty Username"
      // for a name that has since been entered.
      QObject::connect(state->user->edit(), &QLineEdit::textChanged, state->user,
                       [state] { state->userError.clear(); });
      l->addWidget(state->user);
      state->osPassword = new PasswordWidget(scope, {.autoFocus = false});
      state->osPassword->setObjectName("osPassword");
      l->addWidget(state->osPassword);
    }
    if (osAccount && passwordField) l->addSpacing(12);
    QCheckBox* rememberBox = nullptr;
    if (passwordField) {
      l->addWidget(textLabel(qtranslate(scope, "verify_corvidex_password_tip"), 16, "passwordTip"));
      // With an OS account section above it, the connection password does not take the focus, so
      // the user is not dropped into the last field of the form.
      state->password = new PasswordWidget(scope, {.autoFocus = !osAccount});
      state->password->setObjectName("connectionPassword");
      l->addWidget(state->password);
      rememberBox = new QCheckBox(literalLabel(qtranslate(scope, "Remember password")));
      rememberBox->setObjectName("rememberPassword");
      rememberBox->setChecked(state->remember);
      QObject::connect(rememberBox, &QCheckBox::toggled, rememberBox,
                       [state, rebuild](bool on) { rebuild([state, on] { state->remember = on; }); });
      l->addWidget(rememberBox);
    }
    // The box is written only where it differs from the state. Its toggled signal calls rebuild
    // itself, so a click, which has already changed both, sets nothing again and the two cannot
    // keep triggering each other.
    ctx.onRebuild([state, rememberBox] {
      if (state->user) state->user->setErrorText(errorOrNone(state->userError));
      if (rememberBox && rememberBox->isChecked() != state->remember) rememberBox->setChecked(state->remember);
    });
    auto cancel = [&scope, close] {
      close({});
      closeConnection(scope);
    };
    // Serves both the OK button and the submit action. The checks run in order: an empty user name
    // is reported on its field, an empty connection password just leaves the dialog open. Both are
    // tested after trimming, so a value of three spaces counts as empty. Nothing is sent and the
    // dialog stays until both pass.
    auto ok = [&scope, state, close, rebuild, sessionId, dm] {
      if (state->user && state->user->text().trimmed().isEmpty()) {
        rebuild([&scope, state] { state->userError = qtranslate(scope, "Empty Username"); });
        return;
      }
      const std::string osUsername = state->user ? ss(state->user->text().trimmed()) : std::string();
      // Spaces at either end are what a paste brings along, never part of what the peer checks.
      const std::string osPassword = state->osPassword ? ss(state->osPassword->text().trimmed()) : std::string();
      const std::string password = state->password ? ss(state->password->text().trimmed()) : std::string();
      if (state->password && password.empty()) return;
      const bool remember = state->remember;
      // One call serves all three login variants: parts whose section was not shown go as empty
      // strings, and `remember` stays false when there was no password section.
      tell(scope, "sessionLogin",
           [&](Corvidex& core) { return core.sessionLogin(sessionId, osUsername, osPassword, password, remember); });
      close({});
      showLoggingIn(*dm);
    };
    return new CustomAlertDialog(scope,
                                 {.title = titleRow(scope, Glyph::key, "Password Required"),
                                  .content = content,
                                  .actions = {dialogButton(scope, "Cancel", cancel, true, glyphIcon(Glyph::close)),
                                              dialogButton(scope, "OK", ok, false, glyphIcon(Glyph::tick, Qt::white))},
                                  .onSubmit = ok,
                                  .onCancel = cancel});
  });
  future.onComplete([] {});
}

// The manager is used before the first await only; the connection closes even when it has gone by then.
QCoro::Task<> closeAfterNote(WindowScope& scope, OverlayDialogManager& dm, Uuid sessionId) {
  const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(dm, sessionId);
  if (!cancelled) closeConnection(scope);
}

}  // namespace

// The tags hold the session id, so dialogs of two sessions in the same window are not mistaken for
// each other. showOnBlockDialog looks both of them up, so the dialogs that stand for these steps
// must be shown under exactly these tags.
std::string waitUacTag(const Uuid& sessionId) { return sessionId.toString() + "-wait-uac"; }
std::string requestElevationTag(const Uuid& sessionId) { return sessionId.toString() + "-request-elevation"; }

// Password section only. The tip stays unset, as connectDialog shows it just in the OS account
// section.
void enterPasswordDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager) {
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  std::optional<std::string> tip;
  dialogManager.flows().spawn(connectDialog(scope, sessionId, dm, false, true, tip), "enterPasswordDialog");
}

// OS account section only, for a peer that needs a login on the remote system; the connection
// password then goes to the core empty.
void enterUserLoginDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager) {
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  std::optional<std::string> tip("terminal-admin-login-tip");
  dialogManager.flows().spawn(connectDialog(scope, sessionId, dm, true, false, tip), "enterUserLoginDialog");
}

void enterUserLoginAndPasswordDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager) {
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  std::optional<std::string> tip("terminal-admin-login-tip");
  dialogManager.flows().spawn(connectDialog(scope, sessionId, dm, true, true, tip), "enterUserLoginAndPasswordDialog");
}

// Cancel ends the connection, while Retry goes back to the password dialog. The builder borrows
// the arguments by reference, which relies on `show` running it before this function returns; the
// handlers therefore copy the pointers and the session id.
void wrongPasswordDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager, const std::string& type,
                         const std::string& title, const std::string& text) {
  dialogManager.dismissAll();
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  auto future = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    WindowScope* s = &scope;
    auto cancel = [s, close] {
      close({});
      closeConnection(*s);
    };
    // The box is not closed here: connectDialog dismisses it once it has read the remember flag,
    // so there is no moment without a dialog in between.
    auto retry = [dm, sessionId] {
      enterPasswordDialog(sessionId, *dm);
    };
    return new CustomAlertDialog(
        scope, {.content = msgboxContent(scope, type, title, text),
                .actions = {dialogButton(scope, "Cancel", cancel, true), dialogButton(scope, "Retry", retry)},
                .onSubmit = retry,
                .onCancel = cancel});
  });
  future.onComplete([] {});
}

void enter2FaDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager) {
  dialogManager.dismissAll();
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  // `ready` follows the code field and drives the OK button; `trust` stays false unless the user
  // ticks the box, which is also the value sent when the box is not offered.
  struct TwoFa {
    Dialog2FaField* code = nullptr;  // the dialog's own field
    bool ready = false;
    bool trust = false;
  };
  auto state = std::make_shared<TwoFa>();
  auto future = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto rebuild = ctx.setState;
    WindowScope* s = &scope;
    // The pointer is assigned only after the constructor has returned, so a change callback fired
    // during construction would still find it null; hence the test inside.
    state->code = new Dialog2FaField(
        scope,
        [state, rebuild] {
          rebuild([state] {
            if (state->code) state->ready = state->code->isReady();
          });
        },
        qtranslate(scope, "Verification code"));
    QCheckBox* trust = nullptr;
    // The trust box is offered only when a core is bound and it reports trusted devices as enabled
    // for this session.
    if (Corvidex* core = tryBindOf(scope); core && core->sessionGetEnableTrustedDevices(sessionId)) {
      trust = new QCheckBox(literalLabel(qtranslate(scope, "Trust this device")));
      trust->setObjectName("trustThisDevice");
      // No rebuild is needed here, as nothing on screen depends on this flag; it is read once, on
      // submit.
      QObject::connect(trust, &QCheckBox::toggled, trust, [state](bool on) { state->trust = on; });
    }
    auto cancel = [s, close] {
      close({});
      closeConnection(*s);
    };
    auto submit = [s, state, close, dm, sessionId] {
      const std::string code = state->code ? ss(state->code->text().trimmed()) : std::string();
      const bool trustThis = state->trust;
      tell(*s, "sessionSend2Fa", [&](Corvidex& core) { return core.sessionSend2Fa(sessionId, code, trustThis); });
      close({});
      showLoggingIn(*dm);
    };
    auto* ok = dialogButton(scope, "OK", submit);
    ok->setEnabled(false);
    // OK starts disabled and follows `ready` from here on, which the code field's callback updates
    // on each change.
    ctx.onRebuild([state, ok] {
      ok->setEnabled(state->ready);
    });
    return new CustomAlertDialog(scope, {.title = textLabel(qtranslate(scope, "enter-2fa-title"), 21, "promptTitle"),
                                         .content = column({state->code, trust}),
                                         .actions = {dialogButton(scope, "Cancel", cancel, true), ok},
                                         .onSubmit = submit,
                                         .onCancel = cancel});
  });
  future.onComplete([] {});
}

// There is nothing to answer here, as the remote side has to accept. The one action, Cancel,
// closes the connection without closing this box first.
void showWaitAcceptDialog(const std::string& type, const std::string& title, const std::string& text,
                          OverlayDialogManager& dialogManager) {
  dialogManager.dismissAll();
  WindowScope& scope = dialogManager.scope();
  auto future = dialogManager.show<bool>([&](DialogContext<bool>&) -> QWidget* {
    WindowScope* s = &scope;
    auto cancel = [s] { closeConnection(*s); };
    return new CustomAlertDialog(scope, {.content = msgboxContent(scope, type, title, text),
                                         .actions = {dialogButton(scope, "Cancel", cancel, true)},
                                         .onCancel = cancel});
  });
  future.onComplete([] {});
}

void showOnBlockDialog(const Uuid& sessionId, const std::string& type, const std::string& title,
                       const std::string& text, OverlayDialogManager& dialogManager) {
  // When the user has already asked for elevation, or is waiting for the remote UAC prompt,
  // another block notice is ignored, so it does not cover that step. Unlike most dialogs here,
  // this one leaves the others open.
  if (dialogManager.existing(waitUacTag(sessionId)) || dialogManager.existing(requestElevationTag(sessionId))) return;
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  // The peer's message comes first, then the elevation hint. A type containing "uac", such as
  // "on-uac", puts them on adjacent lines; other types get a blank line between them.
  const std::string body = translate(scope, text) + (type.find("uac") != std::string::npos ? "\n" : "\n\n") +
                           translate(scope, "request_elevation_tip");
  auto future = dialogManager.show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        auto close = ctx.close;
        auto wait = [close] { close({}); };
        auto request = [close, dm, sessionId] {
          close({});
          showRequestElevationDialog(sessionId, *dm);
        };
        return new CustomAlertDialog(scope, {.content = msgboxContent(scope, type, title, body),
                                             .actions = {dialogButton(scope, "Wait", wait, true),
                                                         dialogButton(scope, "Request Elevation", request)},
                                             .onSubmit = request,
                                             .onCancel = wait});
      },
      false, false, sessionId.toString() + "-" + type);
  future.onComplete([] {});
}

// Follows a sent elevation request. It is always shown under waitUacTag, whatever `type` is, and
// while it is open showOnBlockDialog stays silent for this session. OK just closes the box and
// leaves the connection alone.
void showWaitUacDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager, const std::string& type) {
  dialogManager.dismissAll();
  WindowScope& scope = dialogManager.scope();
  auto future = dialogManager.show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        auto close = ctx.close;
        return new CustomAlertDialog(
            scope, {.content = msgboxContent(scope, type, "Wait", "wait_accept_uac_tip"),
                    .actions = {dialogButton(
                        scope, "OK", [close] { close({}); }, false, glyphIcon(Glyph::tick, Qt::white))}});
      },
      false, false, waitUacTag(sessionId));
  future.onComplete([] {});
}

// Cancel only closes the box and keeps the session running without elevation. Retry closes it and
// starts over with the choice in showRequestElevationDialog.
void showElevationError(const Uuid& sessionId, const std::string& type, const std::string& title,
                        const std::string& text, OverlayDialogManager& dialogManager) {
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  auto future = dialogManager.show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        auto close = ctx.close;
        auto cancel = [close] { close({}); };
        auto retry = [close, dm, sessionId] {
          close({});
          showRequestElevationDialog(sessionId, *dm);
        };
        std::vector<QWidget*> actions{dialogButton(scope, "Cancel", cancel, true)};
        if (text != "No permission") actions.push_back(dialogButton(scope, "Retry", retry));
        return new CustomAlertDialog(scope, {.content = msgboxContent(scope, type, title, text),
                                             .actions = actions,
                                             .onSubmit = retry,
                                             .onCancel = cancel});
      },
      false, false, sessionId.toString() + "-" + type);
  future.onComplete([] {});
}

void showRequestElevationDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager) {
  dialogManager.dismissAll();
  WindowScope& scope = dialogManager.scope();
  OverlayDialogManager* dm = &dialogManager;
  struct Elevation {
    // Empty means the remote user is asked to confirm; "logon" means an administrator's user name
    // and password are sent. The empty start value matches the radio button that is checked first.
    std::string choice;
    QString userError, passwordError;
    DialogTextField* user = nullptr;  // the dialog's own fields
    PasswordWidget* password = nullptr;
  };
  auto state = std::make_shared<Elevation>();
  auto future = dialogManager.show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        auto close = ctx.close;
        auto rebuild = ctx.setState;
        WindowScope* s = &scope;
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        l->setContentsMargins(0, 0, 0, 0);
        auto* ask = new QRadioButton(literalLabel(qtranslate(scope, "Ask the remote user for authentication")));
        ask->setObjectName("elevateAsk");
        // Checked before the toggled signal is connected, so setting the default does not trigger
        // a rebuild while the dialog is still being built.
        ask->setChecked(true);
        l->addWidget(ask);
        auto* note = textLabel(qtranslate(scope, "Choose this if the remote account is administrator"), 13);
        note->setContentsMargins(24, 0, 0, 0);
        l->addWidget(note);
        l->addSpacing(15);
        auto* logon =
            new QRadioButton(literalLabel(qtranslate(scope, "Transmit the username and password of administrator")));
        logon->setObjectName("elevateLogon");
        l->addWidget(logon);
        // A switch between the two radio buttons makes both emit toggled, one off and one on.
        // Acting on the "on" signal alone gives one state change and one rebuild per switch.
        QObject::connect(ask, &QRadioButton::toggled, ask, [state, rebuild](bool on) {
          if (on) rebuild([state] { state->choice = ""; });
        });
        QObject::connect(logon, &QRadioButton::toggled, logon, [state, rebuild](bool on) {
          if (on) rebuild([state] { state->choice = "logon"; });
        });

        auto* account = new QWidget;
        account->setObjectName("elevationAccount");
        auto* al = new QVBoxLayout(account);
        auto portrait = scope.locator().tryFind<StateGlobal>();
        // The account block is indented by 35 pixels to sit under its radio button. In portrait
        // the indent is dropped to save width; a window without a StateGlobal keeps it.
        al->setContentsMargins(portrait && portrait->isPortrait() ? 0 : 35, 10, 0, 0);
        auto* tipBox = new QFrame;
        tipBox->setStyleSheet("QFrame { border: 1px solid grey; border-radius: 8px; }");
        auto* tipRow = new QHBoxLayout(tipBox);
        tipRow->addWidget(textLabel(qtranslate(scope, "still_click_uac_tip"), 13));
        al->addWidget(tipBox);
        al->addSpacing(10);
        state->user = new DialogTextField({.title = qtranslate(scope, kUsernameTitle),
                                           .hintText = qtranslate(scope, "elevation_username_tip"),
                                           .prefixIcon = usernameIcon()});
        state->user->setObjectName("elevationUsername");
        al->addWidget(state->user);
        state->password = new PasswordWidget(scope, {.autoFocus = false});
        state->password->setObjectName("elevationPassword");
        al->addWidget(state->password);
        account->setVisible(false);
        l->addWidget(account);

        // The account block is shown only for "logon", so the fields are out of sight while the
        // remote user is to be asked.
        ctx.onRebuild([state, account] {
          account->setVisible(state->choice == "logon");
          if (state->user) state->user->setErrorText(errorOrNone(state->userError));
          if (state->password) state->password->setErrorText(errorOrNone(state->passwordError));
        });
        auto cancel = [close] { close({}); };
        // For "logon" the user name is checked before the password, so with both empty only the
        // user name error appears. The fields are not checked at all for the direct request.
        // Either way the dialog then gives way to the waiting box, without waiting for the core's
        // result.
        auto submit = [s, state, rebuild, close, dm, sessionId] {
          if (state->choice == "logon") {
            // The account goes as typed.
            const std::string user = state->user ? ss(state->user->text()) : std::string();
            const std::string password = state->password ? ss(state->password->text()) : std::string();
            if (user.empty()) {
              rebuild([s, state] { state->userError = qtranslate(*s, "Empty Username"); });
              return;
            }
            if (password.empty()) {
              rebuild([s, state] { state->passwordError = qtranslate(*s, "Empty Password"); });
              return;
            }
            tell(*s, "sessionElevateWithLogon",
                 [&](Corvidex& core) { return core.sessionElevateWithLogon(sessionId, user, password); });
          } else {
            tell(*s, "sessionElevateDirect", [&](Corvidex& core) { return core.sessionElevateDirect(sessionId); });
          }
          close({});
          showWaitUacDialog(sessionId, *dm, "wait-uac");
        };
        return new CustomAlertDialog(
            scope, {.title = textLabel(qtranslate(scope, "Request Elevation"), 21, "promptTitle"),
                    .content = content,
                    .actions = {dialogButton(scope, "Cancel", cancel, true, glyphIcon(Glyph::close)),
                                dialogButton(scope, "OK", submit, false, glyphIcon(Glyph::tick, Qt::white))},
                    .onSubmit = submit,
                    .onCancel = cancel});
      },
      false, false, requestElevationTag(sessionId));
  future.onComplete([] {});
}

void showWindowsSessionsDialog(const std::string& title, const std::string& text, OverlayDialogManager& dialogManager,
                               const Uuid& sessionId, const std::string& sessions) {
  // Two parallel lists: names[i] is the label for sids[i]. Entries are added to both or to
  // neither, and a failure clears both, so the indexes stay in step.
  std::vector<std::string> sids, names;
  try {
    const auto list = parseOutsideJson(sessions);
    if (!list.is_array()) throw std::invalid_argument("the Windows sessions are not a list");
    for (const auto& entry : list) {
      // The order matters: reading a missing key from a const JSON object is undefined, so
      // `contains` has to come before the type tests. One bad entry does not spoil the list: from
      // [{"sid":"1","name":"A"},{"sid":2,"name":"B"}] the first is kept and the second left out,
      // because its sid is a number.
      if (!entry.is_object() || !entry.contains("sid") || !entry.contains("name") || !entry["sid"].is_string() ||
          !entry["name"].is_string()) {
        qCDebug(lcPrompts) << "a Windows session without a text sid and name is left out";
        continue;
      }
      sids.push_back(entry["sid"].get<std::string>());
      names.push_back(entry["name"].get<std::string>());
    }
  } catch (const std::exception& e) {
    // Text that does not parse, or is not a list, ends up as an empty list and not as an error to
    // the caller; the dialog below then offers Cancel alone.
    qCDebug(lcPrompts).noquote() << "Failed to decode the Windows sessions:" << qs(exceptionText(e));
    sids.clear();
    names.clear();
  }
  dialogManager.dismissAll();
  WindowScope& scope = dialogManager.scope();
  // Starts as the first sid, the same one the combo box shows, so Connect works without touching
  // the box. It is shared because the box writes it and the button reads it after this function
  // has returned.
  auto selected = std::make_shared<std::string>(sids.empty() ? std::string() : sids.front());
  auto future = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    WindowScope* s = &scope;
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(msgboxContent(scope, "", title, text));
    if (sids.empty()) {
      // Nothing to choose: the box still lets the user leave.
      auto cancel = [s, close] {
        close({});
        closeConnection(*s);
      };
      return new CustomAlertDialog(
          scope, {.content = content, .actions = {dialogButton(scope, "Cancel", cancel, true)}, .onCancel = cancel});
    }
    l->addSpacing(12);
    l->addWidget(new ComboBox(sids, names, sids.front(), [selected](const std::string& sid) { *selected = sid; }));
    auto connect = [s, close, selected, sessionId] {
      const std::string sid = *selected;
      tell(*s, "sessionSendSelectedSessionId",
           [&](Corvidex& core) { return core.sessionSendSelectedSessionId(sessionId, sid); });
      close({});
    };
    return new CustomAlertDialog(scope, {.content = content, .actions = {dialogButton(scope, "Connect", connect)}});
  });
  future.onComplete([] {});
}

// Entry point for closing from this side, which is what the `true` says. When a note is due, the
// note dialog doubles as the close confirmation; otherwise a plain message box asks.
void clientClose(const Uuid& sessionId, OverlayDialogManager& dialogManager) {
  WindowScope& scope = dialogManager.scope();
  if (allowAskForNoteAtEndOfConnection(scope, sessionId, true)) {
    // Spawned on the window's scope and not on the manager's flows, so the close still goes
    // through if the manager goes away while the note dialog is open.
    scope.spawn(closeAfterNote(scope, dialogManager, sessionId), "clientClose");
    return;
  }
  msgBox(sessionId, "info", "Close", "Are you sure to close the connection?", "", dialogManager);
}

// A general yes/no box. `content` is shown as given, without translation, so callers pass text
// that is ready to read.
void CommonConfirmDialog(OverlayDialogManager& dialogManager, const std::string& content,
                         std::function<void()> onConfirm) {
  WindowScope& scope = dialogManager.scope();
  auto future = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* label = textLabel(qs(content), 15, "confirmContent");
    label->setAlignment(Qt::AlignLeft);
    label->setContentsMargins(0, 0, 0, 12);
    auto cancel = [close] { close({}); };
    // The box is closed before the callback runs, so the callback may open a dialog of its own.
    // `onConfirm` is copied into the handler and may be empty, in which case OK merely closes.
    auto ok = [close, onConfirm] {
      close({});
      if (onConfirm) onConfirm();
    };
    return new CustomAlertDialog(
        scope, {.content = label,
                .actions = {dialogButton(scope, "Cancel", cancel, true), dialogButton(scope, "OK", ok)},
                .onSubmit = ok,
                .onCancel = cancel});
  });
  future.onComplete([] {});
}

}  // namespace zr
