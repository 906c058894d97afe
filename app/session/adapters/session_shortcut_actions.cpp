/*
 * Runs a session's shortcut actions against its models and the core.
 * registerSessionShortcutActions binds each action id to a small handler, which calls one of the
 * helpers above it with the session pointer. The helpers first test the peer, the permissions and
 * the active privacy mode and return early when the action does not apply. Those that change a
 * core option through a toggle then read the value back where the session's model has to show it.
 * Display switches share one privacy test and one opening step.
 */
#include "session/adapters/session_shortcut_actions.h"

#include "dialogs/tabs/desktop_tab_controller.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "dialogs/manager/msgbox.h"
#include "session/peer_info.h"
#include "dialogs/prompts/conn_end_note.h"
#include "input/shortcuts/shortcut_model.h"

#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "foundation/util/helpers.h"

#include <QPointer>

namespace zr {

namespace {

// The actions are held by the session's shortcut model and run as its flows, so the session
// stands whenever one starts; its core calls answer through the session's scope, so a session
// that closes ends an action at its next await, while the session's objects still exist.
using Session = FFI*;

// A lookup that throws reads as an empty string, which the callers here take as no active privacy
// mode.
std::string privacyModeValue(FFI& ffi) {
  try {
    return PrivacyModeState::find(ffi.scope().locator(), ffi.id)();
  } catch (const std::exception&) {
    return {};
  }
}

// An active mode alone does not block: the peer's platform and version and the mode's key decide
// whether displays may still be switched.
bool privacyBlocksDisplaySwitch(FFI& ffi) {
  const std::string value = privacyModeValue(ffi);
  return !value.empty() && !allowDisplaySwitchInPrivacyMode(ffi.bind(), ffi.pi(), value);
}

// The display gets its own tab or window only if the peer supports it and the session's option is
// "Y". updateCursorPos matters only on the other path, within the same tab.
void openDisplay(FFI& ffi, int display, bool updateCursorPos = true) {
  PeerInfo& pi = ffi.pi();
  if (pi.isSupportMultiUiSession && ffi.bind().sessionGetDisplaysAsIndividualWindows(ffi.sessionId) == "Y") {
    openMonitorInNewTabOrWindow(ffi.scope(), display, ffi.id, pi.displayCount());
  } else {
    openMonitorInTheSameTab(display, ffi, pi, updateCursorPos);
  }
}

void showAllDisplays(const Session& ffi) {
  if (privacyBlocksDisplaySwitch(*ffi)) return;
  const PeerInfo& pi = ffi->pi();
  // Does nothing when the peer cannot show several displays, has at most one, or already shows
  // them all.
  if (!pi.isSupportMultiUiSession || pi.displayCount() <= 1 || pi.currentDisplay == kAllDisplayValue) return;
  openDisplay(*ffi, kAllDisplayValue);
}

void switchDisplayBy(const Session& ffi, int delta) {
  if (privacyBlocksDisplaySwitch(*ffi)) return;
  const PeerInfo& pi = ffi->pi();
  const int count = pi.displayCount();
  if (count <= 1) return;
  // From the all-displays view, stepping forward starts at display 0 and stepping back at the last
  // one. Otherwise the index wraps: with 3 displays, going back from 0 gives (-1 % 3 + 3) % 3 = 2.
  // The inner + count is needed because % keeps the negative sign in C++.
  int next;
  if (pi.currentDisplay == kAllDisplayValue)
    next = delta > 0 ? 0 : count - 1;
  else
    next = ((pi.currentDisplay + delta) % count + count) % count;
  openDisplay(*ffi, next, false);
}

void switchTabBy(const Session& ffi, const QPointer<DesktopTabController>& tabs, int delta) {
  if (!tabs) return;
  const auto& list = tabs->state().tabs;
  const int count = static_cast<int>(list.size());
  if (count <= 1) return;
  // The step counts from this session's own tab, found by its peer id, and not from whichever tab
  // is selected. If the tab is not in this controller, nothing happens.
  int current = -1;
  for (int i = 0; i < count; ++i)
    if (list[size_t(i)].key == ffi->id) {
      current = i;
      break;
    }
  if (current < 0) return;
  // One added count is enough since delta is 1 or -1: with 4 tabs, going back from 0 gives 3 % 4 =
  // 3.
  tabs->jumpTo((current + delta + count) % count);
}

// The coroutines here take their arguments by value, so the copies live in the coroutine frame and
// stay valid across each await.
QCoro::Task<> toggleRecording(Session ffi) {
  co_await ffi->recordingModel->toggle();
}

QCoro::Task<> closeTab(Session ffi, QPointer<DesktopTabController> tabs) {
  if (!tabs) co_return;
  // Copied before the wait, so the closing step after the dialog reads nothing from the session.
  const std::string peerId = ffi->id;
  auto asked = showConnEndAuditDialogCloseCanceled(ffi->dialogManager(), ffi->sessionId);
  const bool cancelled = co_await std::move(asked);
  if (cancelled || !tabs) co_return;
  tabs->closeBy(peerId);
}

QCoro::Task<> toggleShowMyCursor(Session ffi) {
  const Uuid sid = ffi->sessionId;
  auto flipped = ffi->bind().sessionToggleOption(sid, "show-my-cursor");
  co_await flipped;
  // The new value is read back from the core instead of being worked out from the old one; a
  // missing answer counts as off.
  auto read = ffi->bind().sessionGetToggleOption(sid, "show-my-cursor");
  const bool on = (co_await read).value_or(false);
  ffi->ffiModel->setShowMyCursor(on);
  // Showing the cursor brings view-only with it. The test matters because the option is flipped,
  // not set: with view-only already on, the flip would turn it off.
  if (on && !ffi->ffiModel->viewOnly()) {
    auto flipView = ffi->bind().sessionToggleOption(sid, "view-only");
    co_await flipView;
    auto readView = ffi->bind().sessionGetToggleOption(sid, "view-only");
    const bool viewOnly = (co_await readView).value_or(false);
    ffi->ffiModel->setViewOnly(ffi->id, viewOnly);
  }
}

QCoro::Task<> toggleViewOnly(Session ffi) {
  const Uuid sid = ffi->sessionId;
  auto flipped = ffi->bind().sessionToggleOption(sid, "view-only");
  co_await flipped;
  auto read = ffi->bind().sessionGetToggleOption(sid, "view-only");
  const bool viewOnly = (co_await read).value_or(false);
  ffi->ffiModel->setViewOnly(ffi->id, viewOnly);
  // The cursor option is read again after the flip, so the model takes the core's present value
  // for both options.
  auto readCursor = ffi->bind().sessionGetToggleOption(sid, "show-my-cursor");
  const bool cursor = (co_await readCursor).value_or(false);
  ffi->ffiModel->setShowMyCursor(cursor);
}

QCoro::Task<> setKeyboardMode(Session ffi, std::string mode) {
  FFI& f = *ffi;
  Corvidex& core = f.bind();
  if (!f.ffiModel->keyboard() || f.ffiModel->viewOnly() || !core.sessionIsKeyboardModeSupported(f.sessionId, mode))
    co_return;
  // A Wayland peer accepts "map" alone, even if the core reports another mode as supported.
  if (f.pi().isWayland() && mode != "map") co_return;
  if (auto state = f.scope().locator().tryFind<StateGlobal>(); state && state->getInputSource() == "Input source 2") {
    // With this input source a single mode is left: "map" if the session supports it, otherwise
    // "legacy". A request for "translate" therefore always ends here.
    const std::string only = core.sessionIsKeyboardModeSupported(f.sessionId, "map") ? "map" : "legacy";
    if (mode != only) co_return;
  }
  auto set = core.sessionSetKeyboardMode(f.sessionId, mode);
  co_await set;
}

QCoro::Task<> plugOutAllVirtualDisplays(Session ffi) {
  // An active privacy mode also stops the action, as does any connection type but the default one.
  if (ffi->connType != ConnType::defaultConn || !showVirtualDisplayMenu(*ffi) || !privacyModeValue(*ffi).empty())
    co_return;
  const PeerInfo& pi = ffi->pi();
  // Only the Amyuni driver's count is tested here; for the other driver the call is made without
  // one.
  if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
  auto done = ffi->bind().sessionToggleVirtualDisplay(ffi->sessionId, -1, false);
  co_await done;
}

// Looks up the implementation key for a display name in the peer's list of [key, name] pairs:
// given ["a", "b"], the name "b" yields "a". An absent list or name gives nullopt, while a value
// that is not a list throws.
std::optional<std::string> findPrivacyImpl(FFI& ffi, const std::string& nameKey) {
  const auto& additions = ffi.pi().platformAdditions;
  auto it = additions.find("supported_privacy_mode_impl");
  if (it == additions.end()) return std::nullopt;
  if (!it->second.is_array()) throw std::runtime_error("supported_privacy_mode_impl is not a list");
  // Malformed entries are skipped, and the size test keeps both index reads in range.
  for (const auto& entry : it->second)
    if (entry.is_array() && entry.size() >= 2 && entry[1] == nameKey && entry[0].is_string())
      return entry[0].get<std::string>();
  return std::nullopt;
}

// The order of the tests matters: the mode already active is let through before the permission and
// display tests, so it can still be switched off when those would refuse to start it. View-only
// refuses both.
bool checkPrivacyModeAllowed(FFI& ffi, const std::string& implKey) {
  if (ffi.connType != ConnType::defaultConn || ffi.ffiModel->viewOnly()) return false;
  const std::string active = privacyModeValue(ffi);
  if (active.empty() && !(ffi.pi().features.privacyMode && ffi.ffiModel->keyboard())) return false;
  if (active == implKey) return true;
  const auto& perms = ffi.ffiModel->permissions();
  // A permission missing from the map counts as granted; only an explicit false refuses.
  if (auto p = perms.find("privacy_mode"); p != perms.end() && !p->second) return false;
  if (allowDisplaySwitchInPrivacyMode(ffi.bind(), ffi.pi(), implKey)) return true;
  // A mode that does not allow switching displays may start only from display 0 in a session that
  // is not multi-UI. Otherwise the user gets the message below.
  if (ffi.pi().currentDisplay == 0 && !ffi.bind().sessionIsMultiUiSession(ffi.sessionId)) return true;
  msgBox(ffi.sessionId, "custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first", "",
         ffi.dialogManager());
  return false;
}

QCoro::Task<> togglePrivacyMode(Session ffi, std::string nameKey, std::optional<std::string> olderPeerImpl) {
  FFI& f = *ffi;
  // A peer that lists no implementations is handled through the plain "privacy-mode" option,
  // provided the caller named a key to check. Without that key, the lookup below finds nothing and
  // the action ends.
  if (olderPeerImpl && !f.pi().platformAdditions.count("supported_privacy_mode_impl")) {
    if (checkPrivacyModeAllowed(f, *olderPeerImpl)) {
      auto flipped = f.bind().sessionToggleOption(f.sessionId, "privacy-mode");
      co_await flipped;
    }
    co_return;
  }
  const auto impl = findPrivacyImpl(f, nameKey);
  if (!impl || !checkPrivacyModeAllowed(f, *impl)) co_return;
  // Asks for off only if this same implementation is active; with none or another one active it
  // asks for on.
  const bool on = privacyModeValue(f) != *impl;
  auto toggled = f.bind().sessionTogglePrivacyMode(f.sessionId, *impl, on);
  co_await toggled;
}

QCoro::Task<> toggleReverseMouseWheel(Session ffi) {
  if (!ffi->ffiModel->keyboard() || ffi->ffiModel->viewOnly()) co_return;
  Corvidex& core = ffi->bind();
  std::string current = core.sessionGetReverseMouseWheelSync(ffi->sessionId).value_or("");
  // An empty or missing session value falls back to the user's default before it is inverted:
  // session empty and default "Y" writes "N". Anything other than "Y" turns into "Y".
  if (current.empty()) current = core.mainGetUserDefaultOption("reverse_mouse_wheel");
  auto set = core.sessionSetReverseMouseWheel(ffi->sessionId, current == "Y" ? "N" : "Y");
  co_await set;
}

void toggleVoiceCall(const Session& ffi) {
  const auto status = ffi->chatModel->voiceCallStatus();
  // A call still waiting for its answer is closed like a connected one, so a second press
  // withdraws the request.
  if (status == VoiceCallStatus::connected || status == VoiceCallStatus::waitingForResponse)
    spawnCall(ffi->scope(), ffi->bind().sessionCloseVoiceCall(ffi->sessionId), "sessionCloseVoiceCall");
  else
    spawnCall(ffi->scope(), ffi->bind().sessionRequestVoiceCall(ffi->sessionId), "sessionRequestVoiceCall");
}

}  // namespace

bool allowDisplaySwitchInPrivacyMode(Corvidex& bind, const PeerInfo& pi, const std::string& implKey) {
  if (pi.platform == "Mac OS") return true;
  // On Windows both conditions must hold: one of these two implementations, and a peer version of
  // at least 1.4.8. Other platforms, apart from macOS, never allow it.
  if (pi.platform == "Windows")
    return (implKey == "privacy_mode_impl_mag" || implKey == "privacy_mode_impl_exclude_from_capture") &&
           versionCmp(bind, pi.version, "1.4.8") >= 0;
  return false;
}

bool showVirtualDisplayMenu(const FFI& ffi) {
  const PeerInfo& pi = ffi.pi();
  return pi.platform == "Windows" && pi.isInstalled() && (pi.isCorvidexIdd() || pi.isAmyuniIdd());
}

void registerSessionShortcutActions(FFI& ffi, DesktopTabController* tabController,
                                    std::optional<ShortcutToolbarActions> toolbarState) {
  ShortcutModel& m = *ffi.shortcutModel;
  const Session s = &ffi;
  // The tab controller is the window's and may go before a close-tab action's dialog is answered.
  const QPointer<DesktopTabController> tabs(tabController);

  m.register_("toggle_fullscreen", [s] {
    if (auto state = s->scope().locator().tryFind<StateGlobal>()) state->setFullscreen(!state->fullscreen());
  });
  m.register_("toggle_recording", ShortcutModel::Callback([s] { return toggleRecording(s); }));
  m.register_("switch_display_next", [s] { switchDisplayBy(s, 1); });
  m.register_("switch_display_prev", [s] { switchDisplayBy(s, -1); });
  m.register_("switch_display_all", [s] { showAllDisplays(s); });
  if (tabController) {
    m.register_("switch_tab_next", [s, tabs] { switchTabBy(s, tabs, 1); });
    m.register_("switch_tab_prev", [s, tabs] { switchTabBy(s, tabs, -1); });
    m.register_("close_tab", ShortcutModel::Callback([s, tabs] { return closeTab(s, tabs); }));
  }
  if (toolbarState) {
    // The handlers keep their own copies of the functions. Each is tested before the call, since
    // calling an empty std::function throws.
    auto hide = toolbarState->switchHide;
    auto pin = toolbarState->switchPin;
    m.register_("toggle_toolbar", [hide] {
      if (hide) hide();
    });
    m.register_("pin_toolbar", [pin] {
      if (pin) pin();
    });
  }
  m.register_("toggle_chat", [s] {
    // The key is changed first, so the overlay is toggled with this peer's conversation already
    // current.
    s->chatModel->changeCurrentKey(s->id, ChatModel::clientModeID);
    s->chatModel->toggleChatOverlay();
  });
  m.register_("toggle_voice_call", [s] { toggleVoiceCall(s); });
  m.register_("toggle_show_my_cursor", ShortcutModel::Callback([s] { return toggleShowMyCursor(s); }));
  for (const char* mode : {"map", "translate", "legacy"}) {
    const std::string id = std::string("keyboard_mode_") + mode;
    // Each handler captures its own string, which gives the ids keyboard_mode_map,
    // keyboard_mode_translate and keyboard_mode_legacy.
    const std::string name = mode;
    m.register_(id, ShortcutModel::Callback([s, name] { return setKeyboardMode(s, name); }));
  }
  m.register_("plug_out_all_virtual_displays", ShortcutModel::Callback([s] { return plugOutAllVirtualDisplays(s); }));
  m.register_("privacy_mode_1", ShortcutModel::Callback([s] {
                return togglePrivacyMode(s, "privacy_mode_impl_mag_tip", std::string("privacy_mode_impl_mag"));
              }));
  // No fallback key is passed, so on a peer that lists no implementations this action does
  // nothing, unlike privacy_mode_1.
  m.register_("privacy_mode_2", ShortcutModel::Callback([s] {
                return togglePrivacyMode(s, "privacy_mode_impl_virtual_display_tip", std::nullopt);
              }));
  m.register_("toggle_view_only", ShortcutModel::Callback([s] { return toggleViewOnly(s); }));
  m.register_("toggle_reverse_mouse_wheel", ShortcutModel::Callback([s] { return toggleReverseMouseWheel(s); }));
  m.register_("toggle_relative_mouse_mode", [s] {
    s->inputModel->toggleRelativeMouseMode();
  });
}

}  // namespace zr
