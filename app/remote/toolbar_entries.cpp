/*
 * Builds the rows of the session toolbar's control menu and keeps the shortcut model in step with
 * them. A rebuild first drops the action ids it owns and then binds those whose rows can act now,
 * so a shortcut does what its row does. Callbacks that need the session take it through a weak
 * pointer at the moment of the press. Longer work runs as coroutines on the session, the dialog
 * manager or the window, and that choice decides what ends it. The flag for editing the OS
 * password is shared through the window's locator.
 */
#include "remote/toolbar_entries.h"

#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/prompts/connection_prompts.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/options/options.h"
#include "foundation/state/shared_states.h"
#include "foundation/util/helpers.h"
#include "input/input_model.h"
#include "remote/remote_log.h"
#include "remote/session_dialogs.h"
#include "remote/wayland_consent.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/state_models.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>

namespace zr {

// toolbarControls unregisters this whole list before it builds its rows. An action id given to a
// row there must also stand here, or its old callback would stay bound after the row drops out.
const std::vector<std::string> kControlsActionIds = {
    "send_ctrl_alt_del", "restart_remote", "insert_lock", "toggle_block_input",       "switch_sides",
    "refresh",           "screenshot",     "reset_canvas", "send_clipboard_keystrokes"};
const std::vector<std::string> kViewStyleActionIds = {"view_mode_original", "view_mode_adaptive", "view_mode_custom"};
const std::vector<std::string> kImageQualityActionIds = {"image_quality_best", "image_quality_balanced",
                                                         "image_quality_low"};
const std::vector<std::string> kCodecActionIds = {"codec_auto", "codec_vp8",  "codec_vp9",
                                                  "codec_av1",  "codec_h264", "codec_h265"};
const std::vector<std::string> kCursorActionIds = {"toggle_show_remote_cursor", "toggle_follow_remote_cursor",
                                                   "toggle_follow_remote_window", "toggle_zoom_cursor"};
const std::vector<std::string> kDisplayToggleActionIds = {
    "toggle_quality_monitor",        "toggle_mute",      "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
    "toggle_lock_after_session_end", "toggle_true_color"};
const std::vector<std::string> kKeyboardToggleActionIds = {"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"};

// Creates the state on first use. There is one per window, so sessions in the same window share
// the flag.
OsPasswordEditState& OsPasswordEditState::of(WindowScope& scope) {
  if (auto s = scope.locator().tryFind<OsPasswordEditState>()) return *s;
  return *scope.locator().put(std::make_shared<OsPasswordEditState>());
}

namespace {
// Each entry's action id runs what `act` makes of the entry; an entry that does not act frees its id.
template <class Entry, class Act>
void bindEntryShortcuts(ShortcutModel& model, const std::vector<Entry>& entries,
                        const std::vector<std::string>& ownedActionIds, Act act) {
  // Clears first, because an entry missing from this build would otherwise leave the callback of
  // an earlier one bound.
  for (const auto& id : ownedActionIds) model.unregister(id);
  for (const auto& e : entries) {
    // An entry without an id is a plain menu row with no shortcut.
    if (!e.actionId) continue;
    if (!e.onChanged) {
      model.unregister(*e.actionId);
      continue;
    }
    // The entry is a reference into the caller's vector, so act has to return a callable that
    // holds its own copies of what it needs.
    model.register_(*e.actionId, act(e));
  }
}
}  // namespace

std::vector<TToggleMenu> registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> entries,
                                                     const std::vector<std::string>& ownedActionIds) {
  // The target value is fixed here: an entry that is off binds a shortcut that calls
  // onChanged(true). The entries must be registered again after a change for the next press to
  // switch it back.
  bindEntryShortcuts(*ffi.shortcutModel, entries, ownedActionIds, [](const TToggleMenu& e) {
    return [onChanged = e.onChanged, next = !e.value] { onChanged(next); };
  });
  // Handed back unchanged, so a caller can build, register and show the entries in one expression.
  return entries;
}

std::vector<TRadioMenu<std::string>> registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<std::string>> entries,
                                                                const std::vector<std::string>& ownedActionIds) {
  // The shortcut passes the entry's own value, so unlike a toggle it needs no new registration
  // when the selection changes.
  bindEntryShortcuts(*ffi.shortcutModel, entries, ownedActionIds, [](const TRadioMenu<std::string>& e) {
    return [onChanged = e.onChanged, value = e.value] { onChanged(value); };
  });
  return entries;
}

namespace {

// A permission the peer hasn't mentioned counts as granted; an explicit false is what withholds
// it.
bool granted(const FFI& ffi, const char* name) {
  const auto& perms = ffi.ffiModel->permissions();
  auto it = perms.find(name);
  return it == perms.end() || it->second;
}

// The block-input label follows the peer's shared state while it is shown.
QWidget* blockInputLabel(WindowScope* scope, const std::string& id) {
  // Created without a parent, so whoever asks for the widget has to take it over.
  auto* label = new QLabel;
  label->setObjectName("blockInputLabel");
  label->setTextFormat(Qt::PlainText);
  auto textOf = [scope](bool blocked) { return qtranslate(*scope, blocked ? "Unblock user input" : "Block user input"); };
  // The state is found by peer id. Without one the label reads "Block user input" and doesn't
  // follow later changes.
  auto* holder = scope->locator().tryFind<BlockInputState::Holder>(BlockInputState::tag(id)).get();
  label->setText(textOf(holder && holder->value()));
  if (holder) {
    // The listener goes when the label does.
    auto sub = std::make_shared<Subscription>(holder->value.listen([label, textOf](const bool& blocked) {
      label->setText(textOf(blocked));
    }));
    // Without this reset a later state change would call setText on a deleted label.
    QObject::connect(label, &QObject::destroyed, [sub] { sub->reset(); });
  }
  return label;
}

// Types the clipboard's text into the session. The clipboard is read when this flow starts, so
// after a consent prompt it is the text present then, not at the first click. A clipboard without
// text, such as one holding an image, sends nothing.
QCoro::Task<> sendClipboardKeystrokes(WindowScope* scope, Uuid sessionId) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = clipboard ? clipboard->text() : QString();
  if (text.isEmpty()) co_return;
  co_await bindOf(*scope).sessionInputString(sessionId, text.toStdString());
}

void clipboardKeystrokes(const std::string& id, FFI& ffi, const std::shared_ptr<FFI>& shared) {
  WindowScope* scope = &ffi.scope();
  const Uuid sid = ffi.sessionId;
  // Consent can come from two places: this option, stored for the peer, and a suppression kept for
  // the connection id. Both go into the decision below.
  const bool remembered = scope->get<Options>().mainGetPeerBoolOptionSync(id, kAllowWaylandKeyboardOption);
  const std::string connectionId = sid.toString();
  const bool wayland = ffi.pi().platform == "Linux" && ffi.pi().isWayland();
  if (shouldShowWaylandKeyboardPrompt(*scope, connectionId, wayland, remembered)) {
    // The sending is handed over as a callback. The return after it keeps the text from also going
    // out right away through the spawn below.
    showWaylandKeyboardInputWarningDialog(id, connectionId, shared,
                                          [scope, sid] { return sendClipboardKeystrokes(scope, sid); });
    return;
  }
  // Tied to the session's scope, unlike the callback above, which the dialog receives.
  ffi.sessionScope().spawn(sendClipboardKeystrokes(scope, sid), "clipboard keystrokes");
}

// Forgets both forms of consent, the stored one and the one for this connection. The strings are
// taken by value because the coroutine still needs them after its first wait, when a caller's
// strings may be gone.
QCoro::Task<> resetWaylandChoice(WindowScope* scope, std::string id, std::string connectionId) {
  // A failed write is logged and remembered rather than passed on, so the steps after the try
  // still run.
  bool stored = true;
  try {
    co_await bindOf(*scope).mainSetPeerOption(
        id, kAllowWaylandKeyboardOption, scope->get<Options>().bool2option(kAllowWaylandKeyboardOption, false));
  } catch (const std::exception& e) {
    stored = false;
    qCDebug(lcRemote).noquote() << QString::fromStdString("Failed to clear persisted Wayland keyboard permission: " +
                                                          exceptionText(e));
  }
  // Done after a failed write too: the suppression for this connection is cleared even if the
  // stored option remains, and the toast then says "Failed".
  clearWaylandKeyboardPromptSuppressedForConnection(*scope, connectionId);
  showToast(*scope, translate(*scope, stored ? "Successful" : "Failed"));
}

QCoro::Task<> auditNote(WindowScope* scope, FFI* ffi) {
  // A note needs an account, so an empty token leads to the sign-in first. A sign-in that returns
  // false ends the flow without a dialog.
  if (bindOf(*scope).mainGetLocalOption("access_token").empty()) {
    auto prompt = scope->locator().tryFind<LoginPrompt>();
    // Covers both a window with no prompt registered and a prompt whose function was never set.
    if (!prompt || !prompt->show) {
      qCDebug(lcRemote).noquote() << "No sign-in is offered in this window: the note needs one";
      co_return;
    }
    if (!co_await prompt->show(*scope)) co_return;
    // The main window is told to reload the user, and the note dialog waits until that call has
    // finished.
    co_await scope->get<CorvidexMultiWindowManager>().call(WindowType::Main, std::string("refresh_current_user"),
                                                          nlohmann::ordered_json(""));
  }
  // The session may have gone while the sign-in was open.
  if (auto shared = scope->locator().tryFind<FFI>(ffi->id); shared && shared.get() == ffi) showAuditDialog(shared);
}

void screenshot(FFI& ffi) {
  FfiModel& m = *ffi.ffiModel;
  // Also guards a shortcut bound before the cooldown began.
  if (m.timerScreenshot.isActive()) return;
  const PeerInfo& pi = ffi.pi();
  // The merged view of all displays has no single index to pass on. The user gets a message
  // instead, and no cooldown starts.
  if (pi.currentDisplay == kAllDisplayValue) {
    msgBox(ffi.sessionId, "custom-nook-nocancel-hasclose-info", "Take screenshot",
           "screenshot-merged-screen-not-supported-tip", "", ffi.dialogManager());
    return;
  }
  // The index is signed but the call takes size_t, so without the max a negative value would turn
  // into a huge one.
  spawnCall(ffi.sessionScope(),
            ffi.bind().sessionTakeScreenshot(ffi.sessionId, static_cast<size_t>(std::max(0, pi.currentDisplay))),
            "sessionTakeScreenshot");
  // The callback is empty because the timer serves as a flag: its isActive is checked above and by
  // toolbarControls. The cooldown counts from the request, not from its answer.
  m.timerScreenshot = ffi.sessionScope().clock().singleShot(kScreenshotCooldown, [] {});
}

}  // namespace

// A flow of the dialog manager: it ends when the manager goes.
QCoro::Task<> handleOsPasswordAction(Uuid sessionId, OverlayDialogManager& dialogManager) {
  WindowScope* scope = &dialogManager.scope();
  auto& edit = OsPasswordEditState::of(*scope);
  // The pencil raises this flag when it opens its dialog. A press on the row while it is up just
  // takes it down, so the stored password isn't typed into the session during an edit; the next
  // press acts normally.
  if (edit.isEditOsPassword) {
    edit.isEditOsPassword = false;
    co_return;
  }
  // dialogManager is used again after the waits, which is why each wait is guarded by its flows.
  auto stored = guardedBy(dialogManager.flows(), bindOf(*scope).sessionGetOption(sessionId, "os-password"));
  // A missing option and an empty one are treated alike: both lead to the dialog.
  const std::string password = (co_await stored).value_or("");
  if (!password.empty()) {
    auto typed = guardedBy(dialogManager.flows(), bindOf(*scope).sessionInputOsPassword(sessionId, password));
    co_await typed;
    co_return;
  }
  showSetOSPassword(sessionId, true, dialogManager, std::string(),
                    [scope] { OsPasswordEditState::of(*scope).isEditOsPassword = false; });
}

void handleOsPasswordEditIcon(Uuid sessionId, OverlayDialogManager& dialogManager) {
  WindowScope* scope = &dialogManager.scope();
  // Raised before the dialog opens, so a row press that follows already finds it. The callback
  // lowers it again through the window's scope and doesn't need the dialog manager for that.
  OsPasswordEditState::of(*scope).isEditOsPassword = true;
  showSetOSPassword(sessionId, false, dialogManager, std::nullopt,
                    [scope] { OsPasswordEditState::of(*scope).isEditOsPassword = false; });
}

// Returns the rows in the order in which they are shown. The conditions are read once, during the
// build, so a changed permission, platform or view-only state shows after the next call. Without a
// session the list is empty and no shortcut is touched.
std::vector<TTextMenu> toolbarControls(const std::string& id, const std::shared_ptr<FFI>& shared) {
  std::vector<TTextMenu> v;
  if (!shared) return v;
  FFI& ffi = *shared;
  ShortcutModel& shortcuts = *ffi.shortcutModel;
  for (const auto& a : kControlsActionIds) shortcuts.unregister(a);

  WindowScope* scope = &ffi.scope();
  const Uuid sid = ffi.sessionId;
  const PeerInfo& pi = ffi.pi();
  // Gates nearly every row. A connection of another type can get Refresh and, if it is a camera
  // view, the screenshot row.
  const bool isDefaultConn = ffi.connType == ConnType::defaultConn;
  const bool keyboard = ffi.ffiModel->keyboard();
  const bool viewOnly = ffi.ffiModel->viewOnly();
  const std::string platform = pi.platform;
  // The callbacks end up in the session's own shortcut model, where a strong pointer could keep
  // the session alive through itself.
  std::weak_ptr<FFI> weak = shared;
  // The session's own flows; none once it went.
  auto live = [weak]() -> std::shared_ptr<FFI> { return weak.lock(); };
  auto tr = [scope](const char* key) { return qtranslate(*scope, key); };

  if (isDefaultConn && keyboard && ffi.elevationModel->showRequestMenu(true, keyboard))
    v.push_back({.text = tr("Request Elevation"), .onPressed = [live] {
                   if (auto f = live()) showRequestElevationDialog(f->sessionId, f->dialogManager());
                 }});
  if (isDefaultConn && keyboard) {
    TTextMenu e{.text = tr("OS Password"), .onPressed = [live] {
                  if (auto f = live())
                    f->dialogManager().flows().spawn(handleOsPasswordAction(f->sessionId, f->dialogManager()), "os password");
                }};
    // A factory: each call makes a new button without a parent, which the caller has to take over.
    e.trailingIcon = [live, scope]() -> QWidget* {
      auto* edit = new QToolButton;
      edit->setObjectName("osPasswordEdit");
      edit->setText(QStringLiteral("\u270E"));
      edit->setToolTip(qtranslate(*scope, "Edit"));
      edit->setAutoRaise(true);
      // With the button as context object, the connection ends when the button does.
      QObject::connect(edit, &QToolButton::clicked, edit, [live] {
        if (auto f = live()) handleOsPasswordEditIcon(f->sessionId, f->dialogManager());
      });
      return edit;
    };
    v.push_back(std::move(e));
  }
  if (isDefaultConn && platform != "Android" && keyboard)
    v.push_back({.text = tr("Send clipboard keystrokes"),
                 .onPressed =
                     [live, id] {
                       if (auto f = live()) clipboardKeystrokes(id, *f, f);
                     },
                 .actionId = "send_clipboard_keystrokes"});
  const bool wayland = platform == "Linux" && pi.isWayland();
  // Offered when there is something to reset: the choice stored for the peer or the suppression
  // for this connection.
  if (isDefaultConn && wayland &&
      (scope->get<Options>().mainGetPeerBoolOptionSync(id, kAllowWaylandKeyboardOption) ||
       isWaylandKeyboardPromptSuppressedForConnection(*scope, sid.toString())))
    v.push_back({.text = tr("wayland-keyboard-input-reset-choice-tip"), .onPressed = [scope, id, sid] {
                   // Runs on the window's scope and holds only copied ids, so the reset can finish
                   // after the session has closed.
                   scope->spawn(resetWaylandChoice(scope, id, sid.toString()), "reset wayland choice");
                 }});
  if (isDefaultConn) {
    // Each call below sets exactly one of the flags, in the order file transfer, camera, terminal,
    // tunnel.
    auto kind = [](bool ft, bool cam, bool term, bool tcp) {
      ConnectOptions o;
      o.isFileTransfer = ft;
      o.isViewCamera = cam;
      o.isTerminal = term;
      o.isTcpTunneling = tcp;
      return o;
    };
    // Wraps the options in a press handler. The lambda is mutable because it writes the token into
    // its own copy of them.
    auto other = [scope, live, id](ConnectOptions options) {
      return [scope, live, id, options]() mutable {
        auto f = live();
        if (!f) return;
        // Asked for at the press, not during the build, so it comes from the session as it is
        // then. A session that has gone opens nothing.
        options.connToken = f->bind().sessionGetConnToken(f->sessionId);
        scope->spawn(connect(*scope, id, options), "connect with token");
      };
    };
    v.push_back({.text = tr("Transfer file"), .onPressed = other(kind(true, false, false, false))});
    v.push_back({.text = tr("View camera"), .onPressed = other(kind(false, true, false, false))});
    v.push_back({.text = tr("Terminal") + " (beta)", .onPressed = other(kind(false, false, true, false))});
    v.push_back({.text = tr("TCP tunneling"), .onPressed = other(kind(false, false, false, true))});
  }
  if (isDefaultConn && !bindOf(*scope).isDisableAccount())
    v.push_back({.text = tr("Note"), .onPressed = [scope, live] {
                   if (auto f = live()) f->sessionScope().spawn(auditNote(scope, f.get()), "audit note");
                 }});
  // The divider carries a callable that does nothing and no action id, so the registration loop
  // skips it.
  if (isDefaultConn) v.push_back({.text = QString(), .onPressed = [] {}, .divider = true});
  // A Linux peer gets the row in any case, another platform only with sasEnabled. View-only mode
  // hides it on both.
  if (isDefaultConn && !viewOnly && keyboard && (platform == "Linux" || pi.sasEnabled))
    v.push_back({.text = tr("Insert Ctrl + Alt + Del"),
                 .onPressed =
                     [live] {
                       if (auto f = live())
                         spawnCall(f->sessionScope(), f->bind().sessionCtrlAltDel(f->sessionId), "sessionCtrlAltDel");
                     },
                 .actionId = "send_ctrl_alt_del"});
  // An unmentioned "restart" permission passes, so for peers that don't report it the platform
  // list decides.
  if (isDefaultConn && granted(ffi, "restart") &&
      (platform == "Linux" || platform == "Windows" || platform == "Mac OS"))
    v.push_back({.text = tr("Restart remote device"),
                 .onPressed =
                     [live, id] {
                       if (auto f = live())
                         f->sessionScope().spawn(showRestartRemoteDevice(f->pi(), id, f->sessionId, f->dialogManager()),
                                                 "restart dialog");
                     },
                 .actionId = "restart_remote"});
  if (isDefaultConn && !viewOnly && keyboard)
    v.push_back({.text = tr("Insert Lock"),
                 .onPressed =
                     [live] {
                       if (auto f = live())
                         spawnCall(f->sessionScope(), f->bind().sessionLockScreen(f->sessionId), "sessionLockScreen");
                     },
                 .actionId = "insert_lock"});
  if (isDefaultConn && keyboard && granted(ffi, "block_input") && platform == "Windows") {
    auto* holder = scope->locator().tryFind<BlockInputState::Holder>(BlockInputState::tag(id)).get();
    const bool blocked = holder && holder->value();
    // The text is fixed at build time, while the child label listens to the shared state and
    // changes with it.
    v.push_back({.text = tr(blocked ? "Unblock user input" : "Block user input"),
                 .child = [scope, id] { return blockInputLabel(scope, id); },
                 .onPressed =
                     [live, scope, id] {
                       auto f = live();
                       if (!f) return;
                       // Looked up again at the press, since the state may have changed after the
                       // build. A missing state counts as not blocked and sends "block-input".
                       auto h = scope->locator().tryFind<BlockInputState::Holder>(BlockInputState::tag(id));
                       const bool on = h && h->value.value();
                       // The shared state follows the peer's answer ("update_block_input_state"), so a
                       // refused or lost request never shows input as blocked.
                       spawnCall(f->sessionScope(),
                                 f->bind().sessionToggleOption(f->sessionId, on ? "unblock-input" : "block-input"),
                                 "block input");
                     },
                 .actionId = "toggle_block_input"});
  }
  // Needs version 1.2.0 or later, so 1.1.9 gets no row, and exactly one session of this type to
  // the peer; with a second one open the row disappears.
  if (isDefaultConn && keyboard && platform != "Android" && versionCmp(ffi.bind(), pi.version, "1.2.0") >= 0 &&
      ffi.bind().peerGetSessionsCount(id, connTypeIndex(ffi.connType)) == 1)
    v.push_back({.text = tr("Switch Sides"),
                 .onPressed =
                     [live, id] {
                       if (auto f = live()) showConfirmSwitchSidesDialog(f->sessionId, id, f->dialogManager());
                     },
                 .actionId = "switch_sides"});
  // The one row that doesn't look at the connection type; it only needs a known peer version.
  if (!pi.version.empty())
    v.push_back({.text = tr("Refresh"),
                 .onPressed =
                     [live, scope] {
                       auto f = live();
                       if (!f) return;
                       f->sessionScope().spawn(scope->get<Options>().sessionRefreshVideo(
                                                   f->sessionId, f->pi().currentDisplay, f->pi().displayCount()),
                                               "refresh video");
                     },
                 .actionId = "refresh"});
  // The answer is a text, and an absent one counts as unsupported, as does anything but "true".
  if ((isDefaultConn || ffi.connType == ConnType::viewCamera) &&
      ffi.bind().sessionGetCommonSync(sid, "is_screenshot_supported", "").value_or("") == "true") {
    const bool cooling = ffi.ffiModel->timerScreenshot.isActive();
    TTextMenu e{.text = cooling ? tr("Taking screenshot") + " ..." : tr("Take screenshot"), .actionId = "screenshot"};
    // During the cooldown the row stays visible with its waiting text but gets no handler, and the
    // loop below then leaves its shortcut unbound.
    if (!cooling) e.onPressed = [live] {
      if (auto f = live()) screenshot(*f);
    };
    v.push_back(std::move(e));
  }

  // Binding comes last and reads the finished rows, so rows and shortcuts can't differ in what
  // they run. A row with an id but no handler frees the id.
  for (const auto& e : v) {
    if (!e.actionId) continue;
    if (e.onPressed)
      shortcuts.register_(*e.actionId, e.onPressed);
    else
      shortcuts.unregister(*e.actionId);
  }
  return v;
}

}  // namespace zr
