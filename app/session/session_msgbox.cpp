// The session's message boxes: what each "msgbox" of the core becomes (a
// prompt, a generic box, a dialog of its own or a silent reconnect) and the
// session's reconnects: the retry whose delay doubles, the silent reconnect of
// a restarting peer and the retry while a peer is briefly offline.
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/session_log.h"

#include "foundation/async/async.h"
#include "dialogs/prompts/conn_end_note.h"
#include "dialogs/prompts/connection_prompts.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/core/redact.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"

#include <QPointer>

#include <algorithm>
#include <limits>

namespace zr {

namespace {

constexpr std::chrono::seconds kRestartReconnectDelay{5};
// The delay gives the first image a chance to arrive on its own; the timer in
// showConnectedWaitingForImage looks again once it has passed.
constexpr std::chrono::milliseconds kWaitForImageDelay{1500};
constexpr std::chrono::milliseconds kPrivacyFailedDelay{3000};
// Upper bound in milliseconds for a duration taken from an event, so the value still fits a 32-bit
// signed timer argument.
constexpr int64_t kMaxTimerMs = std::numeric_limits<int32_t>::max();

// The note of a connection that ended, then the tab closes whatever it answered. A flow
// of the session; the note's own flow is the window's.
QCoro::Task<> noteThenClose(SessionScope& session, OverlayDialogManager& dm, Uuid sessionId, std::string type,
                            std::string title, std::string text) {
  // Locals of the coroutine live in its frame, so they stay valid while the flow is suspended on
  // the note.
  std::optional<std::string> t(type), ti(title), te(text);
  auto note = showConnEndAuditDialogCloseCanceled(dm, sessionId, t, ti, te);
  co_await guardedBy(session, std::move(note));
  closeConnection(session.window());
}

}  // namespace

// Compares with half the cap before multiplying, so the doubling cannot overflow: 1 gives 2, 8
// gives 16, and anything from half the cap up gives the cap, even the largest int64_t. A 0 would
// stay 0, which is why the series restarts from 1 in showMsgBox.
int64_t nextReconnectDelay(int64_t seconds) {
  return seconds >= kMaxReconnectDelaySeconds / 2 ? kMaxReconnectDelaySeconds : seconds * 2;
}

void FfiModel::leaveRelativeMouseMode() { parent_.inputModel->setRelativeMouseMode(false); }

// The order of the branches matters. Types that can do without a title or text come first, then
// the check that drops incomplete messages, then the branches that dereference the optionals. The
// comparisons by text and title come after those by type, so a known type wins over them.
void FfiModel::handleMsgBox(const OJson& evt, const Uuid& sessionId, const std::string&) {
  const auto type = optText(evt, "type");
  const auto title = optText(evt, "title");
  const auto text = optText(evt, "text");
  // Set before the branches, so observers also see messages that end in a silent reconnect or are
  // dropped as incomplete. Missing fields become empty strings.
  lastMessageBox.set(SessionNotice{type.value_or(""), title.value_or(""), text.value_or("")});
  // The type only: a box's texts are the core's or the peer's.
  logLine(lcSession, "msgbox " + redactText(type.value_or("")));
  // A box the core sends without a link still shows, so that a session never stalls unseen.
  const std::string link = optText(evt, "link").value_or("");
  // A missing title simply compares unequal. The substring test also covers types such as
  // "elevation-error". "restarting-show" is not matched here, but reconnect() leaves the mode
  // itself.
  if (title == "Connection Error" || (type && (*type == "error" || *type == "restarting" || contains(*type, "error"))))
    leaveRelativeMouseMode();
  OverlayDialogManager& dm = parent_.dialogManager();
  const std::string t = type.value_or("");
  if (t == "re-input-password") {
    wrongPasswordDialog(sessionId, dm, t, title.value_or(""), text.value_or(""));
  } else if (t == "input-2fa") {
    enter2FaDialog(sessionId, dm);
  } else if (t == "input-password") {
    enterPasswordDialog(sessionId, dm);
  } else if (t == "terminal-admin-login") {
    enterUserLoginDialog(sessionId, dm);
  } else if (t == "terminal-admin-login-password") {
    enterUserLoginAndPasswordDialog(sessionId, dm);
  } else if (t == "restarting") {
    restartReconnect(dm, sessionId);
  } else if (t == "restarting-show") {
    // Without this cancel, the delayed reconnect of an earlier "restarting" would still fire after
    // the one started here.
    restartReconnectTimer.cancel();
    reconnect(dm, sessionId, false);
  } else if (t == "wait-uac") {
    showWaitUacDialog(sessionId, dm, t);
  } else if (!type || !title || !text) {
    // The branches below use *title and *text, so a message lacking either has to stop here.
    qCDebug(lcSession) << "a message box without type, title or text is not shown";
  } else if (t == "wait-remote-accept-nook") {
    showWaitAcceptDialog(t, *title, *text, dm);
  } else if (t == "on-uac" || t == "on-foreground-elevated") {
    showOnBlockDialog(sessionId, t, *title, *text, dm);
  } else if (t == "elevation-error") {
    showElevationError(sessionId, t, *title, *text, dm);
  } else if (t == "relay-hint" || t == "relay-hint2") {
    // The dialog is a coroutine that takes its strings by value, so it does not depend on the
    // event once this handler has returned.
    session_.spawn(showRelayHintDialog(sessionId, t, *title, *text), "showRelayHintDialog");
  } else if (*text == "Connected, waiting for image...") {
    showConnectedWaitingForImage(dm, sessionId, t, *title, *text);
  } else if (*title == "Privacy mode") {
    // The flag is compared as the text "true"; an absent flag means no retry.
    const bool hasRetry = optText(evt, "hasRetry") == "true";
    session_.spawn(showPrivacyFailedDialog(sessionId, t, *title, *text, link, hasRetry), "showPrivacyFailedDialog");
  } else {
    // When the core already asks for a retry, the short circuit skips shouldAutoRetryOnOffline, so
    // such a message does not start the 30 s offline period.
    const bool hasRetry = optText(evt, "hasRetry") == "true" || shouldAutoRetryOnOffline(t, *title, *text);
    session_.spawn(showMsgBox(sessionId, t, *title, *text, link, hasRetry), "showMsgBox");
  }
}

// Asks the core for a reconnect at once, without touching the dialogs, and arms a second attempt 5
// s later. That second one goes through reconnect() and so shows the "Connecting..." box.
void FfiModel::restartReconnect(OverlayDialogManager& dm, const Uuid& sessionId) {
  // While one is pending, later "restarting" messages only free the cursor.
  if (restartReconnectTimer.isActive()) return;
  leaveRelativeMouseMode();
  cancelPendingMonitorRestore();
  spawnCall(session_, bind().sessionReconnect(sessionId, false), "sessionReconnect");
  clearPermissions();
  // On the session's clock: the timer stops with the session, and the manager is the session's.
  restartReconnectTimer = session_.clock().singleShot(kRestartReconnectDelay, [this, &dm, sessionId] {
    // Clears the timer handle, so the isActive() check above lets the next "restarting" message
    // through.
    restartReconnectTimer.cancel();
    if (parent_.closed) return;
    reconnect(dm, sessionId, false);
  });
}

// The visible reconnect shared by the retry timers and the dialog buttons. Permissions of the old
// connection are cleared right away, and the open dialogs give way to a loading box whose Cancel
// closes the tab.
void FfiModel::reconnect(OverlayDialogManager& dm, const Uuid& sessionId, bool forceRelay) {
  leaveRelativeMouseMode();
  cancelPendingMonitorRestore();
  spawnCall(session_, bind().sessionReconnect(sessionId, forceRelay), "sessionReconnect");
  clearPermissions();
  // Must come before showLoading, or the new loading box would be dismissed together with the old
  // dialogs.
  dm.dismissAll();
  // The cancel handler captures the window scope instead of this, so it does not need the model.
  WindowScope* scope = &scope_;
  dm.showLoading(translate(scope_, "Connecting..."), [scope] { closeConnection(*scope); });
}

// Compares with the core's untranslated wording, so it has to run before any translation. It
// requires peer information: a peer that was offline from the first attempt gets a plain error.
bool FfiModel::shouldAutoRetryOnOffline(const std::string& type, const std::string& title, const std::string& text) {
  if (type != "error" || title != "Connection Error" || text != "Remote desktop is offline" || !pi->isSet())
    return false;
  const int64_t now = session_.clock().nowMs();
  // The first offline message opens the period and is retried in any case. showMsgBox clears the
  // start when it shows a box without a retry.
  if (!offlineStartMs) {
    offlineStartMs = now;
    return true;
  }
  // Whole seconds, rounded down: 29,999 ms after the first message gives 29 and is retried, 30,000
  // ms gives 30 and is not.
  return (now - *offlineStartMs) / 1000 < 30;
}

QCoro::Task<> FfiModel::showMsgBox(Uuid sessionId, std::string type, std::string title, std::string text,
                                   std::string link, bool hasRetry) {
  OverlayDialogManager* dm = &parent_.dialogManager();
  // Restricts the note to messages that can mean the end of the connection, on top of what the
  // user's settings allow for this session.
  const bool noteAllowed = allowAskForNoteAtEndOfConnection(scope_, sessionId, false) &&
                           (title == "Connection Error" || type == "restarting");
  // With no retry to wait for, the note takes the place of the box and the tab closes after it.
  // With a retry, the note is offered through the submit handler below instead.
  if (noteAllowed && !hasRetry) {
    co_await noteThenClose(session_, *dm, sessionId, type, title, text);
    co_return;
  }
  // The dialog's buttons are widgets of the page's overlay: they reach the model only while it exists.
  QPointer<FfiModel> self(this);
  ReconnectHandler reconnectAction;
  std::optional<int64_t> countdown;
  std::function<void()> submit;
  if (hasRetry) {
    reconnectAction = [self](OverlayDialogManager& m, const Uuid& id, bool forceRelay) {
      if (self) self->reconnect(m, id, forceRelay);
    };
    // Read before the doubling further down, so the countdown on the button and the timer use the
    // same number of seconds.
    countdown = reconnects;
    if (noteAllowed) {
      submit = [self, sessionId, type, title, text] {
        if (!self) return;
        // Stops the pending retry first; otherwise it could reconnect and dismiss the note while
        // the user is still writing it.
        self->retryTimer.cancel();
        self->session_.spawn(noteThenClose(self->session_, self->parent_.dialogManager(), sessionId, type, title, text),
                             "note then close");
      };
    }
  }
  msgBox(sessionId, type, title, text, link, *dm, reconnectAction, countdown, submit);
  // A newer box replaces the retry of an older one, so two messages in quick succession lead to
  // one timed reconnect.
  retryTimer.cancel();
  if (hasRetry) {
    // Armed with the current delay, which is doubled afterwards for the next failure: successive
    // boxes wait 1, 2, 4, 8 and 16 s.
    retryTimer = session_.clock().singleShot(std::chrono::seconds(reconnects),
                                             [this, dm, sessionId] { reconnect(*dm, sessionId, false); });
    reconnects = nextReconnectDelay(reconnects);
  } else {
    // A box without a retry ends the series: the next retryable error starts again at 1 s, and the
    // next offline message opens a new 30 s period.
    reconnects = 1;
    offlineStartMs.reset();
  }
}

QCoro::Task<> FfiModel::showPrivacyFailedDialog(Uuid sessionId, std::string type, std::string title, std::string text,
                                                std::string link, bool hasRetry) {
  // The wait belongs to the session's flow. The strings are parameters by value, so they are still
  // there when it resumes.
  co_await sleepFor(session_, kPrivacyFailedDelay);
  co_await showMsgBox(sessionId, type, title, text, link, hasRetry);
}

QCoro::Task<> FfiModel::showRelayHintDialog(Uuid sessionId, std::string type, std::string title, std::string text) {
  OverlayDialogManager* dm = &parent_.dialogManager();
  std::string hint = "\n\n" + translate(scope_, "relay_hint_tip");
  // The match is on substrings, so the tip is dropped wherever either number appears in the text.
  if (contains(text, "10054") || contains(text, "104")) hint.clear();
  const std::string text2 = translate(scope_, text) + hint;
  // For a session that had been connected, the note dialog replaces the hint. Unlike in
  // noteThenClose, cancelling it here leaves the tab open.
  if (allowAskForNoteAtEndOfConnection(scope_, sessionId, false) && pi->isSet()) {
    std::optional<std::string> t(type), ti(title), te(text2);
    auto note = showConnEndAuditDialogCloseCanceled(*dm, sessionId, t, ti, te);
    const bool cancelled = co_await guardedBy(session_, std::move(note));
    if (!cancelled) closeConnection(scope_);
    co_return;
  }
  // The dialog's buttons are widgets of the page's overlay: the ones that reach the model are
  // connected in its lifetime. The manager is the model's session object's, as the model is.
  FfiModel* self = this;
  WindowScope* scope = &scope_;
  // The tag is the session id, a dash and the type, the form cancelMsgBox builds, so the core can
  // take this box down with the tag "relay-hint" or "relay-hint2".
  auto future = dm->show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        // The handlers below run after this builder has returned, so they capture their values by
        // copy.
        auto close = ctx.close;
        auto closeTab = [scope, close] {
          closeConnection(*scope);
          close({});
        };
        auto retry = [self, dm, sessionId] { self->reconnect(*dm, sessionId, false); };
        auto relay = [self, dm, sessionId] { self->reconnect(*dm, sessionId, true); };
        const DialogButtonStyle green{.buttonStyle = "background: #2E7D32; color: white;"};
        // The type decides which action is put forward: "relay-hint" gives Close, Connect via
        // relay, Retry, while "relay-hint2" gives Close, Retry, Connect via relay.
        std::vector<QWidget*> actions{dialogButton(*scope, "Close", closeTab, true)};
        if (type == "relay-hint")
          actions.push_back(dialogButton(*scope, "Connect via relay", self, relay, true, std::nullopt,
                                         {.textStyle = "background: #2E7D32; color: white;"}));
        actions.push_back(dialogButton(*scope, "Retry", self, retry));
        if (type == "relay-hint2")
          actions.push_back(dialogButton(*scope, "Connect via relay", self, relay, false, std::nullopt, green));
        return new CustomAlertDialog(
            *scope, {.content = msgboxContent(*scope, type, title, text2), .actions = actions, .onCancel = closeTab});
      },
      false, false, sessionId.toString() + "-" + type);
  // The buttons do their work in their own handlers, so the dialog's result is not used.
  future.onComplete([] {});
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dm, const Uuid& sessionId, const std::string& type,
                                            const std::string& title, const std::string& text) {
  // A late message must not put the box over a picture that is already there.
  if (!waitForFirstImage()) return;
  WindowScope* scope = &scope_;
  auto future = dm.show<bool>(
      [&](DialogContext<bool>&) -> QWidget* {
        auto cancel = [scope] { closeConnection(*scope); };
        return new CustomAlertDialog(*scope, {.content = msgboxContent(*scope, type, title, text),
                                              .actions = {dialogButton(*scope, "Cancel", cancel, true)},
                                              .onCancel = cancel});
      },
      false, false, sessionId.toString() + "-waiting-for-image");
  future.onComplete([] {});
  waitForImageDialogShow.set(true);
  // The state is checked again when the timer fires, since the image may have arrived or a refresh
  // begun in the meantime.
  waitForImageTimer = session_.clock().singleShot(kWaitForImageDelay, [this, sessionId] {
    if (!waitForFirstImage() || isRefreshing) return;
    spawnCall(session_, bind().sessionInputOsPassword(sessionId, ""), "sessionInputOsPassword");
  });
  spawnCall(session_, bind().sessionOnWaitingForImageDialogShow(sessionId), "sessionOnWaitingForImageDialogShow");
}

void FfiModel::handleToast(const OJson& evt) {
  const std::string type = optText(evt, "type").value_or("info");
  const std::string text = optText(evt, "text").value_or("");
  int64_t ms = 2000;
  if (auto it = evt.find("dur_msec"); it != evt.end()) {
    // An integer or a string is accepted. A fraction such as 1500.5 is not an integer in JSON
    // terms and takes the throwing branch.
    if (it->is_number_integer())
      ms = it->get<int64_t>();
    else if (it->is_string())
      ms = std::stoll(it->get<std::string>());  // not a number: the event fails, as the dispatcher expects
    else
      throw std::invalid_argument("dur_msec is not a number");
  }
  ToastOptions o;
  // A negative duration becomes 0 and an oversized one becomes 2147483647 ms.
  o.duration = std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, kMaxTimerMs));
  o.closeOnClick = true;
  // An empty text stands for a loading toast. It stays out of the replace group, which is set for
  // toasts with text.
  if (text.empty()) {
    o.loading = true;
  } else {
    o.error = contains(type, "error");
    o.replaceGroup = "session-text-toast";
  }
  lastMessageBox.set(SessionNotice{"toast", "", text});
  showToast(scope_, text.empty() ? std::string() : translate(scope_, text), o);
}

// Tags start with the session id, so a cancel reaches this session's boxes alone;
// "waiting-for-image", for example, names the box of showConnectedWaitingForImage.
void FfiModel::cancelMsgBox(const OJson& evt, const Uuid& sessionId) {
  parent_.dialogManager().dismissByTag(sessionId.toString() + "-" + optText(evt, "tag").value_or(""));
}

// The list is handed on as JSON text, and stays empty when the event carries none.
void FfiModel::handleMultipleWindowsSession(const OJson& evt, const Uuid& sessionId) {
  std::string sessions;
  if (auto it = evt.find("windows_sessions"); it != evt.end()) sessions = jsonText(*it);
  showWindowsSessionsDialog(translate(scope_, "Multiple Windows sessions found"),
                            translate(scope_, "Please select the session you want to connect to"),
                            parent_.dialogManager(), sessionId, sessions);
}

}  // namespace zr
