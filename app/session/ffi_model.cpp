/*
 * Turns the events of one peer session into the state its views read: permissions, connection
 * type, displays, resolutions, keyboard mode. A handler takes the parsed event, updates pi and
 * cachedPeerData, writes per-peer values into states found through the window's locator, and
 * mostly notifies listeners afterwards. Peer information arrives either as an event or as cached
 * data handed over from elsewhere, and both go through handlePeerInfo. updateCurDisplay then
 * recomputes the visible rectangle and passes it to the cursor, the canvas and the core. Work that
 * belongs to the session is spawned on the session's scope and stops with it; closing windows and
 * acting on links use the window's scope.
 */
#include "session/ffi_model.h"
#include "bridge/outside_json.h"

#include "foundation/async/async.h"
#include "session/audit.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "session/ffi.h"
#include "session/session_log.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "foundation/util/helpers.h"
#include "foundation/links/deep_links.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/window/window_manager.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {
// Integers of event texts; a text that is not one ends the handler.
int parseInt(const OJson& evt, const char* key) {
  const std::string s = textOf(evt, key);
  size_t used = 0;
  const int v = std::stoi(s, &used);
  // std::stoi stops at the first character it cannot use: "12px" gives 12 with used == 2, and the
  // length check refuses it. Empty and out-of-range texts already throw inside stoi.
  if (used != s.size()) throw std::invalid_argument(std::string(key) + " is not an integer");
  return v;
}

// The sub-windows are awaited first, so this window closes last. Either manager may be absent from
// the locator, and its step is then skipped.
QCoro::Task<> closeAllInstances(WindowScope& scope) {
  if (auto manager = scope.locator().tryFind<CorvidexMultiWindowManager>()) co_await manager->closeAllSubWindows();
  if (auto wm = scope.locator().tryFind<WindowManager>()) co_await wm->close();
}

// Swallows std::out_of_range alone; other exceptions reach the caller. The rest of f is skipped
// once something in it throws, so keep the lambdas down to the state update and put work that must
// happen regardless outside.
template <class F>
void ignoreMissing(F&& f) {
  try {
    f();
  } catch (const std::out_of_range&) {
    // The page that registers the state is gone.
  }
}
}  // namespace

// Runs while the parent is still building its models, most of them after this one, so only the
// session id and the scopes are read from it here. clear() also creates pi, which the handlers
// dereference without a check.
FfiModel::FfiModel(FFI& parent)
    : sessionId(parent.sessionId), parent_(parent), scope_(parent.scope()), session_(parent.sessionScope()) {
  clear();
  virtualMouseMode = std::make_unique<VirtualMouseMode>();
}

FfiModel::~FfiModel() {
  // The loader is held weakly and may be gone before the model. If it is still there, the callback
  // registered for this object has to go, or it would outlive what it points to.
  if (auto loader = loader_.lock()) loader->dropEventCallback(this);
}

Corvidex& FfiModel::bind() const { return session_.bind(); }

// A permission that was not mentioned counts as granted: an empty map gives true, and only a
// stored false turns the keyboard off.
bool FfiModel::keyboard() const {
  auto it = permissions().find("keyboard");
  return it == permissions().end() || it->second;
}

// Back to the state before a connection. pi becomes a new object, so no reference to the old one
// may be kept across this call. The timers are cancelled so that none set for the former
// connection fires into the new state. Of cachedPeerData only the permissions are emptied;
// setConnectionType and handlePeerInfo overwrite the rest.
void FfiModel::clear() {
  zantorRemoteFileClipboard.set("");
  zantorRemoteFileClipboardPercent.set(-1);
  pi = std::make_unique<PeerInfo>();
  lastUserDisplay = std::nullopt;
  cancelPendingMonitorRestore();
  secure_ = std::nullopt;
  direct_ = std::nullopt;
  retryTimer.cancel();
  restartReconnectTimer.cancel();
  cachedPeerData.permissions().clear();
  waitForImageTimer.cancel();
  timerScreenshot.cancel();
}

// The timer and its target go together, so neither a late tick nor the first image can restore a
// display that is no longer wanted.
void FfiModel::cancelPendingMonitorRestore() {
  restoreTimer_.cancel();
  pendingMonitorRestore = std::nullopt;
}

// Merges: keys absent from the event keep their value. An event with "clipboard" set to "false"
// changes that entry and no other.
void FfiModel::updatePermission(const OJson& evt, const std::string& peerId) {
  const bool keyboardBefore = keyboard();
  for (const auto& [k, v] : evt.items()) {
    if (k == "name" || k.empty()) continue;
    // Only the text "true" grants. A JSON boolean true is not a string and is stored as false.
    cachedPeerData.permissions()[k] = v.is_string() && v.get<std::string>() == "true";
  }
  if (parent_.connType == ConnType::defaultConn) KeyboardEnabledState::find(scope_.locator(), peerId).set(keyboard());
  // Acts on the change from allowed to denied, not on the denied state, so repeated events without
  // the keyboard permission do not show the notice again.
  if (keyboardBefore && !keyboard() && parent_.inputModel->relativeMouseMode()) {
    parent_.inputModel->setRelativeMouseMode(false);
    // The toast of the message-box subsystem shows this text.
    showNotice({"toast", "", "rel-mouse-permission-lost-tip"});
  }
  OJson all = OJson::object();
  for (const auto& [k, v] : permissions()) all[k] = v;
  logLine(lcSession, "updatePermission: " + all.dump());
  notifyListeners();
}

// Replaces the whole set, unlike updatePermission, and does not notify listeners.
void FfiModel::setPermissions(const PermissionMap& map) {
  const auto copy = map;  // the map may be this very one
  cachedPeerData.permissions().clear();
  for (const auto& [k, v] : copy) cachedPeerData.permissions()[k] = v;
}

void FfiModel::clearPermissions() { cachedPeerData.permissions().clear(); }

// The values are kept in cachedPeerData too, because handleCachedPeerData replays them from there
// when a session is handed over. Model and cache are updated even when the page's state is gone.
void FfiModel::setConnectionType(const std::string& peerId, bool secure, bool direct, const std::string& streamType) {
  cachedPeerData.secure = secure;
  cachedPeerData.direct = direct;
  cachedPeerData.streamType = streamType;
  secure_ = secure;
  direct_ = direct;
  ignoreMissing([&] {
    auto& state = ConnectionTypeState::find(scope_.locator(), peerId);
    state.setSecure(secure);
    state.setDirect(direct);
    state.setStreamType(streamType);
  });
}

QCoro::Task<> FfiModel::updatePrivacyMode(Uuid sid, std::string peerId) {
  notifyListeners();
  try {
    if (bind().sessionGetToggleOptionSync(sid, "privacy-mode")) {
      // An empty state stands for privacy mode off, as set below, so a missing or empty
      // implementation key must be replaced by a name while the mode is on.
      auto key = co_await bind().sessionGetOption(sid, "privacy-mode-impl-key");
      PrivacyModeState::find(scope_.locator(), peerId).set(key && !key->empty() ? *key : "privacy_mode_impl_mag");
    } else {
      PrivacyModeState::find(scope_.locator(), peerId).set("");
    }
  } catch (const std::exception&) {
    // Ignored: the state may be gone with its page.
  }
}

void FfiModel::updateBlockInputState(const OJson& evt, const std::string& peerId) {
  notifyListeners();
  ignoreMissing([&] { BlockInputState::find(scope_.locator(), peerId).set(textOf(evt, "input_state") == "on"); });
}

void FfiModel::setViewOnly(const std::string& peerId, bool value) {
  if (versionCmp(bind(), pi->version, "1.2.0") < 0) return;
  ignoreMissing([&] {
    // View-only forces the remote cursor to be shown; leaving it returns to the saved option. This
    // runs even when the value is unchanged, since the page's state may have been registered anew.
    ShowRemoteCursorState::find(scope_.locator(), peerId)
        .set(value ? true : bind().sessionGetToggleOptionSync(sessionId, "show-remote-cursor"));
  });
  if (value != viewOnly_) {
    viewOnly_ = value;
    notifyListeners();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor_) return;
  showMyCursor_ = value;
  notifyListeners();
}

// With isInputSourceFrond the current mode is not consulted: the first supported of map and legacy
// is set. Otherwise a supported current mode stays, and only an unset or unsupported one is
// replaced by the first supported of map, translate and legacy. If none is supported, the mode is
// left alone.
QCoro::Task<> FfiModel::checkDesktopKeyboardMode() {
  Corvidex& core = bind();
  auto state = scope_.locator().tryFind<StateGlobal>();
  if (state && state->isInputSourceFrond()) {
    for (const char* mode : {"map", "legacy"}) {
      if (core.sessionIsKeyboardModeSupported(sessionId, mode)) {
        co_await core.sessionSetKeyboardMode(sessionId, mode);
        co_return;
      }
    }
    co_return;
  }
  auto current = co_await core.sessionGetKeyboardMode(sessionId);
  if (current && core.sessionIsKeyboardModeSupported(sessionId, *current)) co_return;
  for (const char* mode : {"map", "translate", "legacy"}) {
    if (core.sessionIsKeyboardModeSupported(sessionId, mode)) {
      spawnCall(session_, core.sessionSetKeyboardMode(sessionId, mode), "sessionSetKeyboardMode");
      co_return;
    }
  }
}

// A peer's session stream is outside input: a peer may not open links or close
// this computer's windows, so only the links this computer hands to the window
// (the global stream) are acted on.
void FfiModel::onUrlSchemeReceived(const OJson& evt, bool fromSessionStream) {
  std::string url = textOf(evt, "url");
  const auto b = url.find_first_not_of(" \t\r\n");
  const auto e = url.find_last_not_of(" \t\r\n");
  // For a blank text b is npos, and substr would throw on it. Otherwise e is the last kept
  // position, hence the + 1: " close\n" has b = 1 and e = 5, which keeps 5 characters.
  url = b == std::string::npos ? std::string() : url.substr(b, e - b + 1);
  if (fromSessionStream) {
    logLine(lcSession, "on_url_scheme_received from a peer's session is ignored: " + redactText(url));
    return;
  }
  const std::string prefix = bind().mainUriPrefixSync();
  // The empty check matters because rfind of an empty prefix matches at 0 for every text. A link
  // that handleUriLink declines falls through to the cases below.
  if (!prefix.empty() && url.rfind(prefix, 0) == 0 && handleUriLink(scope_, LinkSource::fromText(url))) return;
  if (url == "close") {
    logLine(lcSession, "closing all instances");
    scope_.spawn(closeAllInstances(scope_), "closing all instances");
    return;
  }
  // Everything else ends here, including an empty url and a declined link.
  std::optional<int64_t> mainWindow;
  scope_.spawn(windowOnTop(scope_, mainWindow), "windowOnTop");
}

void FfiModel::showNotice(SessionNotice n) {
  notice.set(std::move(n));
  notifyListeners();
}

void FfiModel::setCurrentDisplayState(const std::string& peerId, int display) {
  ignoreMissing([&] { CurrentDisplayState::find(scope_.locator(), peerId).set(display); });
}

// --- Peer information and displays ---

QCoro::Task<> FfiModel::handlePeerInfo(OJson evt, std::string peerId, bool isCache) {
  // The event and the peer id are taken by value because the coroutine suspends below and the
  // caller's objects may be gone by then. isCache marks a replay of stored information: it arms no
  // display restore, reads no resolutions and opens no further windows.
  session_.spawn(queryAuditGuid(*this, peerId), "queryAuditGuid");
  FFI& ffi = parent_;
  Corvidex& core = bind();
  ffi.chatModel->voiceCallStatus.set(VoiceCallStatus::notStarted);
  OJson cached = evt;
  // The stored copy has no resolutions, which is why a replay skips handleResolutions; calling it
  // there would only log a parse failure.
  cached.erase("resolutions");
  cachedPeerData.peerInfo = cached;
  spawnCall(session_, core.mainLoadRecentPeers(), "mainLoadRecentPeers");
  ffi.dialogManager().dismissAll();
  pi->version = textOf(evt, "version");
  pi->isSupportMultiUiSession = core.isSupportMultiUiSession(pi->version);
  pi->username = textOf(evt, "username");
  pi->hostname = textOf(evt, "hostname");
  pi->platform = textOf(evt, "platform");
  pi->sasEnabled = textOf(evt, "sas_enabled") == "true";
  const int c = parseInt(evt, "current_display");
  // kAllDisplayValue means "not set yet" here, so the first event fixes the primary display and
  // later ones leave it. handleSyncPeerInfo falls back to it when the current display disappears.
  if (pi->primaryDisplay == kAllDisplayValue) pi->primaryDisplay = c;
  const ConnType kind = ffi.connType;
  // With several sessions of this kind to the same peer, the reported display may be another
  // view's choice, so this one keeps its own.
  if (core.peerGetSessionsCount(peerId, connTypeIndex(kind)) <= 1) pi->currentDisplay = c;
  setCurrentDisplayState(peerId, pi->currentDisplay);
  if (isPeerAndroid()) {
    touchMode = true;
  } else {
    // A local option decides alone: "Y" is on, any other non-empty text is off. Only when it is
    // empty is the session's option asked, and there any non-empty text means on.
    const std::string local = core.mainGetLocalOption("touch-mode");
    if (!local.empty()) {
      touchMode = local == "Y";
    } else {
      auto option = co_await core.sessionGetOption(sessionId, "touch-mode");
      touchMode = option && !option->empty();
    }
  }
  if (kind == ConnType::fileTransfer) {
    ffi.fileModel->onReady();
  } else if (kind == ConnType::terminal) {
    for (auto& [id, t] : ffi.terminals()) t->onReady();
  } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    pi->setDisplays(decodeDisplays(textOf(evt, "displays")));
    if (pi->currentDisplay < pi->displayCount()) session_.spawn(updateCurDisplay(sessionId), "updateCurDisplay");
    // Brings back the display the user last chose when the peer starts on another one. With
    // lastUserDisplay 2, c 0 and three displays, 2 becomes pending; with two displays, 2 is not
    // valid and nothing is. It is also dropped for a replay and when all local displays are to be
    // used.
    const int last = lastUserDisplay.value_or(pi->currentDisplay);
    const auto all = core.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
    const bool usable = (last == kAllDisplayValue && pi->displayCount() > 0) || pi->isValidDisplay(last);
    if (isCache || last == c || all.value_or("") == "Y" || !usable)
      pendingMonitorRestore = std::nullopt;
    else
      pendingMonitorRestore = last;
    restoreTimer_.cancel();
    if (pendingMonitorRestore) startRestoreTimer();
    // Displays in the event mean the connection works, so the retry bookkeeping starts over and
    // the next loss begins from a fresh count. With an empty list these values stay.
    if (pi->displayCount() > 0) {
      reconnects = 1;
      offlineStartMs = std::nullopt;
      resetRestartReconnectState();
      waitForFirstImage.set(true);
      isRefreshing = false;
    }
    const OJson features = parseOutsideJson(textOf(evt, "features"));
    // Ends the handler, unlike bad platform additions further down, which are only logged: isSet
    // and the notifications are then not reached.
    if (!features.is_object()) throw std::runtime_error("features is not an object");
    pi->features.privacyMode = features.contains("privacy_mode") && features["privacy_mode"] == true;
    if (!isCache) handleResolutions(evt.contains("resolutions") ? evt["resolutions"] : OJson());
    ffi.elevationModel->onPeerInfo(*pi);
  }
  if (kind == ConnType::defaultConn) {
    setViewOnly(peerId, core.sessionGetToggleOptionSync(sessionId, "view-only"));
    setShowMyCursor(core.sessionGetToggleOptionSync(sessionId, "show-my-cursor"));
  }
  if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    const std::string additions = textOf(evt, "platform_additions");
    if (!additions.empty()) {
      try {
        const OJson map = parseOutsideJson(additions);
        if (!map.is_object()) throw std::runtime_error("not an object");
        // Cleared only after the new text was parsed and checked, so an unreadable one leaves the
        // former additions in place.
        pi->platformAdditions.clear();
        for (const auto& [k, v] : map.items()) pi->platformAdditions[k] = v;
      } catch (const std::exception& e) {
        logLine(lcSession, "Failed to decode platformAdditions " + exceptionText(e));
      }
    }
  }
  // Set after the fields above are filled, so whoever waits for it can read pi at once.
  pi->isSet.set(true);
  if (auto state = scope_.locator().tryFind<StateGlobal>()) state->resetLastResolutionGroupValues(peerId);
  co_await checkDesktopKeyboardMode();
  co_await parent_.inputModel->updateKeyboardMode();
  notifyListeners();
  pi->notifyChanged();
  // A session fed from cached data must not do this, or it would open the windows for the other
  // displays again.
  if (!isCache) session_.spawn(tryUseAllMyDisplaysForTheRemoteSession(peerId), "tryUseAllMyDisplays");
}

// Bounds the wait for the first image: after 1.5 seconds the pending display is applied anyway.
// Applying happens at most once, so the image and the timer do not both switch.
void FfiModel::startRestoreTimer() {
  // On the session's clock: the timer stops with the session.
  restoreTimer_ = session_.clock().singleShot(std::chrono::milliseconds(1500),
                                              [this] { parent_.applyPendingMonitorRestore(); });
}

// Failures are logged and the former resolutions stay. A missing key reaches this as a null value
// and is handled the same way.
void FfiModel::handleResolutions(const OJson& value) {
  try {
    if (!value.is_string()) throw std::runtime_error("not a text");
    pi->resolutions = parseResolutions(value.get<std::string>());
  } catch (const std::exception& e) {
    logLine(lcSession, "Failed to parse resolutions:" + exceptionText(e));
  }
}

// Covers the displays now shown, while globalDisplaysRect covers all displays of the peer. Without
// a result, updateCurDisplay does nothing.
std::optional<DisplaysRect> FfiModel::displaysRect() const {
  return displaysRectOf(pi->getCurDisplays(), isPeerLinux());
}

std::optional<DisplaysRect> FfiModel::globalDisplaysRect() const { return displaysRectOf(pi->displays(), true); }

// Call it after pi changed. An unchanged rectangle returns at once, so spawning it again does not
// resend the sizes to the core.
QCoro::Task<> FfiModel::updateCurDisplay(Uuid sid, bool updateCursorPos) {
  const auto next = displaysRect();
  if (!next || (rect && *rect == *next)) co_return;
  // Only a moved corner concerns the cursor. Growing from 1920x1080 to 2560x1440 at (0,0) skips
  // this call but still updates the view style below.
  if (!rect || rect->left != next->left || rect->top != next->top)
    parent_.cursorModel->updateDisplayOrigin(next->left, next->top, updateCursorPos);
  // Stored before the wait, so a call that runs meanwhile compares with the new rectangle. After
  // the wait rect and the shown displays are read again and may already be newer than next.
  rect = next;
  co_await parent_.canvasModel->updateViewStyle(updateCursorPos);
  if (rect->width() <= 0 || rect->height() <= 0) {
    logLine(lcSession,
            "invalid display size (" + std::to_string(rect->width()) + "," + std::to_string(rect->height()) + ")");
  } else {
    const auto shown = pi->getCurDisplays();
    Corvidex& core = bind();
    if (shown.size() == 1) {
      // kAllDisplayValue is a marker and no index, so a single shown display is then sent as 0.
      const int display = pi->currentDisplay == kAllDisplayValue ? 0 : pi->currentDisplay;
      spawnCall(session_, core.sessionSetSize(sid, display, shown[0].width, shown[0].height), "sessionSetSize");
    } else {
      // The position in the shown list is sent as the display index.
      for (size_t i = 0; i < shown.size(); ++i)
        spawnCall(session_, core.sessionSetSize(sid, i, shown[i].width, shown[i].height), "sessionSetSize");
    }
  }
  if (parent_.inputModel->relativeMouseMode())
    session_.spawn(parent_.inputModel->updatePointerLockCenter(), "updatePointerLockCenter");
}

void FfiModel::handleSwitchDisplay(const OJson& evt, const Uuid& sid, const std::string& peerId) {
  const int d = parseInt(evt, "display");
  const ConnType kind = parent_.connType;
  // With several sessions to the peer, a switch to another display was meant for another view: at
  // display 0, an event for 1 is dropped. Otherwise only a peer without multi-UI-session support
  // moves currentDisplay; with it, the event merely updates the data of display d.
  if (pi->currentDisplay != kAllDisplayValue) {
    if (bind().peerGetSessionsCount(peerId, connTypeIndex(kind)) > 1 && d != pi->currentDisplay) return;
    if (!pi->isSupportMultiUiSession) pi->currentDisplay = d;
  }
  // The fallback's type picks the parser: 0.0 reads a double, 0 an int. Unlike parseInt, a
  // missing, partly numeric or out-of-range text gives the fallback and does not end the handler:
  // "12px" as width gives 1080, "1e12" as x gives 0.
  auto number = [&evt](const char* key, auto fallback) {
    try {
      const std::string s = textOf(evt, key);
      size_t used = 0;
      if constexpr (std::is_same_v<decltype(fallback), double>) {
        const double v = std::stod(s, &used);
        // "inf" and "nan" read as numbers; no place on a desktop is either.
        return used == s.size() && std::isfinite(v) && std::fabs(v) <= 1e9 ? v : fallback;
      } else {
        const int v = std::stoi(s, &used);
        return used == s.size() ? v : fallback;
      }
    } catch (const std::exception&) {
      return fallback;
    }
  };
  Display display;
  display.x = number("x", 0.0);
  display.y = number("y", 0.0);
  display.width = number("width", 1080);
  display.height = number("height", 720);
  display.cursorEmbedded = number("cursor_embedded", 0) == 1;
  display.originalWidth = number("original_width", -1);
  display.originalHeight = number("original_height", -1);
  // No scale is read from the event, so the one already known is carried over before the entry is
  // replaced.
  display.rawScale = pi->scaleOfDisplay(d);
  auto list = pi->displays();
  // The index comes from the event and is checked before the write. With two displays, 0 and 1
  // pass; 2 throws and the list stays as it was.
  if (d < 0 || d >= static_cast<int>(list.size())) throw std::out_of_range("no display " + std::to_string(d));
  list[d] = display;
  pi->setDisplays(std::move(list));
  // With multi-UI-session support, a change to a display other than the selected one is stored in
  // the list, but the rectangle and the resolutions stay.
  const bool mine = !pi->isSupportMultiUiSession || pi->currentDisplay == d;
  if (mine) session_.spawn(updateCurDisplay(sid), "updateCurDisplay");
  if (!pi->isSupportMultiUiSession) setCurrentDisplayState(peerId, d);
  if (mine) handleResolutions(evt.contains("resolutions") ? evt["resolutions"] : OJson());
  notifyListeners();
  pi->notifyChanged();
}

// A plain box: not the core's message router, whose retry bookkeeping (reconnect delay, offline start)
// belongs to lost connections, not to a changed display list.
void FfiModel::showDisplaysBox(const Uuid& sid, const std::string& type, const std::string& text) {
  lastMessageBox.set(SessionNotice{type, "Prompt", text});
  msgBox(sid, type, "Prompt", text, "", parent_.dialogManager());
}

QCoro::Task<> FfiModel::handleSyncPeerInfo(OJson evt, Uuid sid, std::string peerId) {
  if (evt.contains("displays")) {
    const std::string text = textOf(evt, "displays");
    // Keeps the cached peer information current, so a later handover replays this list and not the
    // one from the connection's start.
    cachedPeerData.peerInfo["displays"] = text;
    pi->setDisplays(decodeDisplays(text));
    // Three cases: the selection still exists and is refreshed; it is gone but others remain, so
    // the user is told and the view moves; or no display is left. Viewing display 2 when the list
    // shrinks to two entries with primary 1 switches to 1; an invalid primary gives 0.
    if (pi->currentDisplay == kAllDisplayValue || pi->isValidDisplay(pi->currentDisplay)) {
      session_.spawn(updateCurDisplay(sid), "updateCurDisplay");
    } else if (pi->displayCount() > 0) {
      showDisplaysBox(sid, "custom-nook-nocancel-hasclose-info", "display_is_plugged_out_msg");
      const int next = pi->isValidDisplay(pi->primaryDisplay) ? pi->primaryDisplay : 0;
      spawnCall(session_, bind().sessionSwitchDisplay(true, sid, {next}), "sessionSwitchDisplay");
      // Without multi-UI-session support, currentDisplay is left for handleSwitchDisplay to set
      // when the peer reports the switch.
      if (pi->isSupportMultiUiSession) switchToNewDisplay(next, sid, peerId);
    } else {
      showDisplaysBox(sid, "nocancel-error", "No Displays");
    }
  }
  session_.spawn(parent_.canvasModel->tryUpdateScrollStyle(std::chrono::milliseconds(300), std::nullopt),
                 "tryUpdateScrollStyle");
  notifyListeners();
  pi->notifyChanged();
  // Nothing above awaits, so this statement is what makes the function a coroutine.
  co_return;
}

// An update is merged into the stored additions, except that the two virtual display keys must be
// present to survive. An update of {} removes both and keeps all other entries; an empty text does
// the same. An unreadable one changes nothing.
void FfiModel::handlePlatformAdditions(const OJson& evt) {
  if (!evt.contains("platform_additions")) return;
  const std::string text = textOf(evt, "platform_additions");
  auto& a = pi->platformAdditions;
  if (text.empty()) {
    a.erase("corvidex_virtual_displays");
    a.erase("amyuni_virtual_displays");
  } else {
    try {
      const OJson update = parseOutsideJson(text);
      if (!update.is_object()) throw std::runtime_error("not an object");
      for (const auto& [k, v] : update.items()) a[k] = v;
      for (const char* key : {"corvidex_virtual_displays", "amyuni_virtual_displays"})
        if (!update.contains(key)) a.erase(key);
    } catch (const std::exception& e) {
      logLine(lcSession, "Failed to decode platformAdditions " + exceptionText(e));
    }
  }
  // The merged map is cached, not the update alone, as a text in the form handlePeerInfo parses on
  // a replay.
  OJson merged = OJson::object();
  for (const auto& [k, v] : a) merged[k] = v;
  cachedPeerData.peerInfo["platform_additions"] = merged.dump();
}

QCoro::Task<> FfiModel::handleFollowCurrentDisplay(OJson evt, Uuid sid, std::string peerId) {
  if (!evt.contains("display_idx")) {
    notifyListeners();
    co_return;
  }
  // A view of all displays does not follow, even when an index is given. In a single-display view,
  // a text that is no integer throws before anything is changed.
  if (pi->currentDisplay == kAllDisplayValue) co_return;
  pi->currentDisplay = parseInt(evt, "display_idx");
  setCurrentDisplayState(peerId, pi->currentDisplay);
  spawnCall(session_, bind().sessionSwitchDisplay(true, sid, {pi->currentDisplay}), "sessionSwitchDisplay");
  notifyListeners();
  pi->notifyChanged();
}

// currentDisplay is set first because updateCurDisplay works out its rectangle from it. This
// changes the local side only; telling the core is up to the caller, as in handleSyncPeerInfo.
void FfiModel::switchToNewDisplay(int display, const Uuid& sid, const std::string& peerId, bool updateCursorPos) {
  pi->currentDisplay = display;
  session_.spawn(updateCurDisplay(sid, updateCursorPos), "updateCurDisplay");
  setCurrentDisplayState(peerId, display);
  pi->notifyChanged();
}

QCoro::Task<> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(std::string peerId) {
  Corvidex& core = bind();
  if (core.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId).value_or("") != "Y") co_return;
  if (!pi->isSupportMultiDisplay() || pi->displayCount() <= 1) co_return;
  // The window's calls, awaited through the session's scope.
  auto listed = getScreenRectList(scope_);
  const auto screens = co_await guardedBy(session_, std::move(listed));
  if (screens.size() <= 1) co_return;
  // This window takes display 0 and the first screen, and is moved before the windows for the
  // others open.
  spawnCall(session_, core.sessionSwitchDisplay(true, sessionId, {0}), "sessionSwitchDisplay");
  pi->currentDisplay = 0;
  setCurrentDisplayState(peerId, 0);
  std::optional<QRectF> first = screens.front();
  auto moved = tryMoveToScreenAndSetFullscreen(scope_, first);
  co_await guardedBy(session_, std::move(moved));
  // Displays and screens are paired by index up to the shorter list. Three displays on two screens
  // give n = 2: display 1 opens on the second screen and display 2 gets no window.
  const int n = std::min<int>(pi->displayCount(), static_cast<int>(screens.size()));
  for (int i = 1; i < n; ++i) openMonitorInNewTabOrWindow(scope_, i, peerId, pi->displayCount(), screens[i]);
}

// Replays in order what a live connection would have reported: success message, privacy mode,
// connection type, peer information, cursor. The data is held by value, since the cursor id is
// still needed after the wait.
QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData data, std::string peerId) {
  handleMsgBox(
      {{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}},
      sessionId, peerId);
  session_.spawn(updatePrivacyMode(sessionId, peerId), "updatePrivacyMode");
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  co_await handlePeerInfo(data.peerInfo, peerId, true);
  if (!data.lastCursorId.empty()) {
    parent_.cursorModel->updateLastCursorId(data.lastCursorId);
    parent_.cursorModel->handleCursorId(data.lastCursorId);
  }
}

// This and the next two queries need one selected display; with all of them selected there is none
// to ask and the answer is false.
bool FfiModel::isOriginalResolutionSet() const {
  auto d = pi->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolutionSet();
}
bool FfiModel::isVirtualDisplayResolution() const {
  auto d = pi->tryGetDisplayIfNotAllDisplay();
  return d && d->isVirtualDisplayResolution();
}
bool FfiModel::isOriginalResolution() const {
  auto d = pi->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

QCoro::Task<> FfiModel::handleCursorData(EventToUI_Cursor cursor) {
  co_await parent_.cursorModel->handleCursorData(std::move(cursor));
}

}  // namespace zr
