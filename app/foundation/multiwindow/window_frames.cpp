/*
 * Saves and restores window frames, lists screens, builds window titles and tab labels, and raises
 * or closes windows. A save gathers the state into a LastWindowPosition, parks it in
 * PendingFrameSaves and writes it at once or a second later, first to the local store and then for
 * each peer the window shows. A restore reads the same key back, preferring the peer's own copy,
 * and hands the frame to placeRestoredFrame before moving the window. The main window is driven
 * through WindowManager and other windows by id through DesktopMultiWindow. Delayed and unawaited
 * steps run on the scope's clock or through its spawn.
 */
#include "foundation/multiwindow/window_frames.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/options/options.h"
#include "foundation/state/state_global.h"
#include "foundation/window/window_manager.h"

#include "bridge/outside_json.h"
#include <QDebug>
#include <QLoggingCategory>

#include <cmath>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcFrames, "zr.windows")

Corvidex& bindOf(WindowScope& s) { return s.get<PlatformFFI>().bind(); }
DesktopMultiWindow& dmw(WindowScope& s) { return s.get<DesktopMultiWindow>(); }

// Every window but the main one, also one of no known kind, is reached by its id.
bool isSessionKind(WindowType k) { return k != WindowType::Main; }
// These kinds keep an extra frame per peer besides the shared local one, so saving and restoring
// both branch on this test.
bool isPeerKind(WindowType k) { return k == WindowType::RemoteDesktop || k == WindowType::ViewCamera; }

// Absent values are logged as "null", which keeps an unset field distinguishable from 0 or false.
QString text(std::optional<double> v) { return v ? QString::number(*v) : QString("null"); }
QString text(std::optional<bool> v) { return v ? QString(*v ? "true" : "false") : QString("null"); }

// Bounds for each coordinate of a frame to be saved; both ends are still accepted.
constexpr double kMinPos = -10000, kMaxPos = 10000;
}  // namespace

// The incoming test comes first, so it decides if both tests hold. Reading and writing must share
// this prefix, or a saved frame is not found again.
std::string windowFramePrefix(WindowScope& scope) {
  Corvidex& bind = bindOf(scope);
  if (bind.isIncomingOnly()) return "wm_incoming_";
  if (bind.isOutgoingOnly()) return "wm_outgoing_";
  return "wm_";
}

// Appends the kind's name to the prefix, so each kind has one shared local entry, whatever the
// window id.
std::string windowFrameKey(WindowScope& scope, WindowType kind) {
  return windowFramePrefix(scope) + std::string(windowTypeName(kind));
}

namespace {
// Writes the entry's latest frame to the local store, then copies it to every peer open in the
// window. It runs straight from a flush or later from the timer, and takes the frame from
// PendingFrameSaves rather than as a parameter, so a delayed run writes the newest state.
QCoro::Task<> saveActual(WindowScope& scope, WindowType kind, std::optional<int64_t> windowId) {
  auto& saves = scope.get<PendingFrameSaves>();
  // The lookup creates an empty entry if there is none, which the next check turns into a quiet
  // return.
  auto& entry = saves.entries[{kind, windowId.value_or(-1)}];
  if (!entry.last) co_return;
  // Copied because a later save can replace the entry while this coroutine waits; all stores below
  // then get the same frame.
  const LastWindowPosition pos = *entry.last;
  qCDebug(lcFrames).noquote() << "Saving frame: " + QString::number(windowId.value_or(0)) + ": " + text(pos.width) +
                                     "/" + text(pos.height) + ", offset:" + text(pos.offsetWidth) + "/" +
                                     text(pos.offsetHeight) + ", isMaximized:" + text(pos.isMaximized) +
                                     ", isFullscreen:" + text(pos.isFullscreen);
  Corvidex& bind = bindOf(scope);
  const std::string key = windowFrameKey(scope, kind);
  co_await bind.setLocalFrondOption(key, pos.toString());
  // Kinds without peers are finished once the local copy is written.
  if (!isPeerKind(kind) || !windowId) co_return;
  std::optional<Json> noArgument;
  // The window itself knows its peers and answers with a comma-separated text; an answer of
  // another type or an empty text ends the save here.
  const Json answer =
      co_await dmw(scope).invokeMethod(*windowId, std::string("get_remote_list"), std::move(noArgument));
  if (!answer.is_string()) co_return;
  const std::string list = answer.get<std::string>();
  if (list.empty()) co_return;
  const bool special = pos.isMaximized.value_or(false) || pos.isFullscreen.value_or(false);
  // Walks the list without a trailing comma: for "a,b" the comma at 1 yields "a" and moves start
  // to 2, then no further comma yields "b" and ends the loop.
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string peer = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    LastWindowPosition stored = pos;
    if (special) {
      // The peer keeps its normal frame for when the window is restored.
      const auto own = LastWindowPosition::loadFromString(bind.mainGetPeerFrondOptionSync(peer, key));
      // Each field falls back separately: if the peer has a stored width but no offsets, the width
      // stays its own and the offsets come from the shared frame. The two flags still come from
      // the new state.
      stored.width = own && own->width ? own->width : pos.width;
      stored.height = own && own->height ? own->height : pos.height;
      stored.offsetWidth = own && own->offsetWidth ? own->offsetWidth : pos.offsetWidth;
      stored.offsetHeight = own && own->offsetHeight ? own->offsetHeight : pos.offsetHeight;
    }
    bind.mainSetPeerFrondOptionSync(peer, key, stored.toString());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}
}  // namespace

// Works out the frame to store, drops it if the position is out of range, and then debounces it.
// Only a changed frame starts a new one-second wait; flush writes a changed or still waiting frame
// before returning.
QCoro::Task<> saveWindowPosition(WindowScope& scope, WindowType kind, std::optional<int64_t> windowId, bool flush) {
  if (isSessionKind(kind) && !windowId) {
    qCDebug(lcFrames) << "Error: windowId cannot be null when saving positions for sub window";
    co_return;
  }
  const bool fullscreen = scope.get<StateGlobal>().fullscreen();
  Corvidex& bind = bindOf(scope);
  bool maximized = false;
  if (kind == WindowType::Main) {
    // An incoming-only build is never asked and counts as not maximized.
    if (!bind.isIncomingOnly()) maximized = co_await scope.get<WindowManager>().isMaximized();
  } else {
    maximized = co_await dmw(scope).controller(*windowId).isMaximized();
  }
  std::optional<QPointF> position;
  std::optional<QSizeF> size;
  // A maximized or fullscreen window has the screen's bounds, so the last stored normal frame is
  // carried over instead. Without one, position and size stay unset and only the flags are saved.
  if (fullscreen || maximized) {
    const auto saved = LastWindowPosition::loadFromString(bind.getLocalFrondOption(windowFrameKey(scope, kind)));
    if (saved && saved->offsetWidth && saved->offsetHeight)
      position = QPointF(*saved->offsetWidth, *saved->offsetHeight);
    if (saved && saved->width && saved->height) size = QSizeF(*saved->width, *saved->height);
  } else if (kind == WindowType::Main) {
    const QRectF b = co_await scope.get<WindowManager>().getBounds(true);
    position = b.topLeft();
    size = b.size();
  } else {
    // A window that cannot report its frame is skipped, leaving its stored frame untouched.
    try {
      const QRectF f = co_await dmw(scope).controller(*windowId).getFrame();
      position = f.topLeft();
      size = f.size();
    } catch (const std::exception&) {
      qCDebug(lcFrames).noquote() << "Failed to get frame of window " + QString::number(*windowId) +
                                         ", it may be hidden";
      co_return;
    }
  }
  // One coordinate out of range discards the whole save, size and flags included: x = -10001 is
  // refused, x = -10000 is kept. An unset position passes.
  if (position &&
      (position->x() < kMinPos || position->x() > kMaxPos || position->y() < kMinPos || position->y() > kMaxPos)) {
    qCDebug(lcFrames) << "Invalid position: " << *position << ", ignore saving position";
    co_return;
  }
  LastWindowPosition frame;
  if (size) frame.width = size->width(), frame.height = size->height();
  if (position) frame.offsetWidth = position->x(), frame.offsetHeight = position->y();
  frame.isMaximized = maximized;
  frame.isFullscreen = fullscreen;

  // The main window may come without an id and then uses -1. References into a std::map survive
  // later insertions, so this one holds even if other windows add entries meanwhile.
  auto& entry = scope.get<PendingFrameSaves>().entries[{kind, windowId.value_or(-1)}];
  // Compares all fields, flags included, so maximizing counts as a change even when the
  // carried-over size and place are the same.
  const bool isNew = !entry.last || !(*entry.last == frame);
  const bool pending = entry.timer && entry.timer->isActive();
  // An unchanged frame with no running timer has already been handed to a write. An unchanged one
  // with a running timer goes on, since a flush must still write it.
  if (!isNew && !pending) co_return;
  // Must be set before saveActual runs, because that is where it reads the frame.
  entry.last = frame;
  if (flush) {
    // Without this the timer would write the same frame a second time.
    if (entry.timer) entry.timer->cancel();
    co_await saveActual(scope, kind, windowId);
  } else if (isNew) {
    // The window's clock stops when it closes, so the timer never outlives the scope.
    WindowScope* s = &scope;
    // The lambda takes kind and windowId by value because this coroutine has ended by the time it
    // fires.
    entry.timer = std::make_unique<TimerHandle>(scope.clock().singleShot(std::chrono::seconds(1), [s, kind, windowId] {
      s->spawn(saveActual(*s, kind, windowId), "save window position");
    }));
  }
}

// Picks the stored frame, has it fitted to the screens and applies it. For a window other than the
// main one, maximizing or fullscreen follows in a delayed step, after the normal frame is set.
QCoro::Task<> restoreWindowPosition(WindowScope& scope, WindowType kind, std::optional<int64_t> windowId,
                                    std::optional<std::string> peerId, std::optional<int> display) {
  Corvidex& bind = bindOf(scope);
  // Any non-empty value of this environment variable turns restoring off, even "0".
  if (!bind.mainGetEnv("DISABLE_CORVIDEX_RESTORE_WINDOW_POSITION").empty()) co_return;
  if (isSessionKind(kind) && !windowId) {
    qCDebug(lcFrames) << "Error: windowId cannot be null when saving positions for sub window";
    co_return;
  }
  const std::string key = windowFrameKey(scope, kind);
  bool peerFrame = false;
  std::string content;
  // The peer's own frame wins over the shared local one; an empty answer means that none is
  // stored.
  if (isPeerKind(kind) && windowId && peerId) {
    content = bind.mainGetPeerFrondOptionSync(*peerId, key);
    peerFrame = !content.empty();
  }
  if (!peerFrame) content = bind.getLocalFrondOption(key);
  auto pos = LastWindowPosition::loadFromString(content);
  // With nothing usable stored, the main window is centred and other windows stay as they are.
  if (!pos) {
    qCDebug(lcFrames) << "No window position saved, trying to center the window.";
    if (kind == WindowType::Main) co_await scope.get<WindowManager>().setAlignment(Alignment::center);
    co_return;
  }
  // Spreads out windows that would otherwise open on the same spot. The id part applies only to
  // the shared frame: window 3 for display 1 moves by 56 * 3 + 56 * 1 = 224, but by just 56 if the
  // peer had its own frame.
  double shift = 0;
  if (isPeerKind(kind)) {
    if (!peerFrame && windowId) shift += kNewWindowOffset * static_cast<double>(*windowId);
    if (display) shift += kNewWindowOffset * *display;
  }
  std::vector<QRectF> visible;
  // The screens matter only for checking a stored place, so they are not queried when either
  // offset is missing.
  if (pos->offsetWidth && pos->offsetHeight)
    for (const auto& s : co_await scope.get<WindowManager>().getScreenList()) visible.push_back(s.visibleFrame);
  const RestoredFrame placed = placeRestoredFrame(*pos, shift, visible);
  const double width = placed.width, height = placed.height;
  const std::optional<QPointF> position = placed.position;
  const bool maximized = pos->isMaximized.value_or(false), fullscreen = pos->isFullscreen.value_or(false);
  qCDebug(lcFrames).noquote() << "restore lpos: " + QString::number(width) + "/" + QString::number(height) +
                                     ", offset:" +
                                     (position ? QString::number(position->x()) + "/" + QString::number(position->y())
                                               : QString("null/null")) +
                                     ", isMaximized: " + text(std::optional<bool>(maximized)) +
                                     ", isFullscreen: " + text(std::optional<bool>(fullscreen));
  if (kind == WindowType::Main) {
    auto& wm = scope.get<WindowManager>();
    const bool incoming = bind.isIncomingOnly(), outgoing = bind.isOutgoingOnly();
    // Without an accepted position the main window is centred.
    auto place = [&]() -> QCoro::Task<> {
      if (position)
        co_await wm.setPosition(*position, true);
      else
        co_await wm.setAlignment(Alignment::center);
    };
    // The window is placed before maximizing, so that it maximizes on the screen it was saved on.
    // A build limited to one direction is placed but not maximized.
    if (maximized) {
      co_await place();
      if (!incoming && !outgoing) co_await wm.maximize();
    } else if (!incoming || outgoing) {
      // The size is applied again after the move, so the restored size is the last thing set.
      co_await wm.setSize(QSizeF(width, height), true);
      co_await place();
      co_await wm.setSize(QSizeF(width, height), true);
    } else {
      // An incoming-only build keeps its current size and is only moved.
      co_await place();
    }
    co_return;
  }
  // Dereferencing is valid here: a missing id has already returned for every kind but Main, and
  // Main has returned above.
  auto controller = dmw(scope).controller(*windowId);
  if (position)
    co_await controller.setFrame(QRectF(position->x(), position->y(), width, height));
  else
    co_await controller.center();
  if (fullscreen || maximized) {
    WindowScope* s = &scope;
    const int64_t id = *windowId;
    // Fullscreen wins if both flags are stored. If the target is this scope's own window, its
    // state is switched directly; another window is told by message. The id is copied because the
    // coroutine's locals are gone after 300 ms.
    scope.clock().post(std::chrono::milliseconds(300), [s, id, fullscreen] {
      if (fullscreen) {
        if (s->kWindowId == id)
          s->get<StateGlobal>().setFullscreen(true);
        else
          s->spawn(s->get<DesktopMultiWindow>().invokeMethod(id, "set_fullscreen", Json("true")), "set_fullscreen");
      } else {
        s->spawn(s->get<DesktopMultiWindow>().controller(id).maximize(), "maximize");
      }
    });
  }
}

// A given screen rectangle takes precedence over the stored frame. Otherwise the frame is restored
// only for the window's first session; with preSessionCount above 0 the window stays where the
// user has it.
QCoro::Task<> setNewConnectWindowFrame(WindowScope& scope, int64_t windowId, std::string peerId, int preSessionCount,
                                       WindowType kind, std::optional<int> display, std::optional<QRectF> screenRect) {
  if (screenRect) {
    co_await tryMoveToScreenAndSetFullscreen(scope, screenRect);
  } else if (preSessionCount == 0) {
    co_await restoreWindowPosition(scope, kind, windowId, peerId, display);
  }
}

QCoro::Task<> tryMoveToScreenAndSetFullscreen(WindowScope& scope, std::optional<QRectF> screenRect) {
  if (!screenRect || !scope.kWindowId) co_return;
  // A small frame set 30 points inside the screen's corner: a screen starting at (1920, 0) gives
  // (1950, 30) with size 600 by 400. It puts the window on that screen before fullscreen is
  // switched on.
  const QRectF target(screenRect->left() + 30, screenRect->top() + 30, 600, 400);
  auto controller = dmw(scope).controller(*scope.kWindowId);
  if (scope.get<StateGlobal>().fullscreen()) {
    const QRectF frame = co_await controller.getFrame();
    if (frame.left() <= target.left() && frame.top() <= target.top() && frame.width() >= 600 && frame.height() >= 400)
      co_return;
  }
  co_await controller.setFrame(target);
  WindowScope* s = &scope;
  // Fullscreen comes 300 ms after the move request, not together with it.
  scope.clock().post(std::chrono::milliseconds(300), [s] { s->get<StateGlobal>().setFullscreen(true); });
}

// Sends the request to the main window and returns without waiting for an answer. The arguments
// travel as JSON text, hence the dump, and a scope without a kind is reported as RemoteDesktop.
void openMonitorInNewTabOrWindow(WindowScope& scope, int display, const std::string& peerId, int displayCount,
                                 std::optional<QRectF> screenRect) {
  Json args{{"window_id", scope.get<StateGlobal>().windowId()},
            {"peer_id", peerId},
            {"display", display},
            {"display_count", displayCount},
            {"window_type", static_cast<int>(scope.kWindowType.value_or(WindowType::RemoteDesktop))}};
  // Given as edges, not as width and height; the key is left out when no screen was chosen.
  if (screenRect)
    args["screen_rect"] = {
        {"l", screenRect->left()}, {"t", screenRect->top()}, {"r", screenRect->right()}, {"b", screenRect->bottom()}};
  scope.spawn(dmw(scope).invokeMethod(kMainWindowId, "open_monitor_session", Json(args.dump())),
              "open_monitor_session");
}

// Turns the core's display list into rectangles. Malformed text is logged, and the displays read
// before the error are still returned.
std::vector<QRectF> getScreenListNotWayland(WindowScope& scope) {
  std::vector<QRectF> out;
  const std::string displays = bindOf(scope).mainGetDisplays();
  if (displays.empty()) return out;
  try {
    for (const auto& d : parseOutsideJson(displays)) {
      const double x = d.at("x").get<double>(), y = d.at("y").get<double>();
      // Position and size become two corners: x 1920 with w 2560 gives a right edge of 4480.
      out.emplace_back(QPointF(x, y), QPointF(x + d.at("w").get<double>(), y + d.at("h").get<double>()));
    }
  } catch (const std::exception& e) {
    qCDebug(lcFrames).noquote() << "Failed to parse displays: " + QString::fromStdString(exceptionText(e));
  }
  return out;
}

// Windows of the main and cm types query the screens themselves; the others ask the main window
// and parse its text answer, whose frames are already given as edges.
QCoro::Task<std::vector<QRectF>> getScreenListWayland(WindowScope& scope) {
  std::vector<QRectF> out;
  if (scope.desktopType == DesktopType::main || scope.desktopType == DesktopType::cm) {
    const auto screens = co_await scope.get<WindowManager>().getScreenList();
    for (const auto& s : screens) out.push_back(s.frame);
    co_return out;
  }
  // Covers the call as well as the parsing, so a failed request also ends in a logged message and
  // the screens read so far.
  try {
    const Json answer = co_await dmw(scope).invokeMethod(kMainWindowId, "get_screen_list", Json(""));
    for (const auto& s : parseOutsideJson(answer.get<std::string>())) {
      const Json& f = s.at("frame");
      out.emplace_back(QPointF(f.at("l").get<double>(), f.at("t").get<double>()),
                       QPointF(f.at("r").get<double>(), f.at("b").get<double>()));
    }
  } catch (const std::exception& e) {
    qCDebug(lcFrames).noquote() << "Failed to parse screenList: " + QString::fromStdString(exceptionText(e));
  }
  co_return out;
}

// The core decides which source applies; callers get rectangles in the same form either way.
QCoro::Task<std::vector<QRectF>> getScreenRectList(WindowScope& scope) {
  if (bindOf(scope).mainCurrentIsWayland()) co_return co_await getScreenListWayland(scope);
  co_return getScreenListNotWayland(scope);
}

namespace {
// With this application name, titles and tab labels use fixed wording and never show the peer id.
constexpr const char* kTechnicianApp = "ZantorRemoteTechnician";
bool isTechnician(WindowScope& scope) { return scope.get<ClientInfo>().appName() == kTechnicianApp; }
}  // namespace

QString getWindowName(WindowScope& scope, std::optional<WindowType> overrideType) {
  QString name = QString::fromStdString(scope.get<ClientInfo>().appName());
  if (isTechnician(scope)) name = "ZantorRemote Viewer";
  // An explicit kind beats the scope's own; with neither, or with a kind not listed below, the
  // title is just the application name.
  const std::optional<WindowType> kind = overrideType ? overrideType : scope.kWindowType;
  if (!kind) return name;
  switch (*kind) {
    case WindowType::FileTransfer:
      return "File Transfer - " + name;
    case WindowType::ViewCamera:
      return "View Camera - " + name;
    case WindowType::PortForward:
      return "Port Forward - " + name;
    case WindowType::RemoteDesktop:
      return "Remote Desktop - " + name;
    default:
      return name;
  }
}

// Builds the label from the alias or id plus the host name, unless the technician name applies,
// which has its own order: stored name, alias, then a generic text.
QString getDesktopTabLabel(WindowScope& scope, const std::string& peerId, const std::string& alias) {
  Corvidex& bind = bindOf(scope);
  if (isTechnician(scope)) {
    // Cuts the id at the first '?', so "123?x" looks up "123"; an id without one is used whole.
    const std::string bare = peerId.substr(0, peerId.find('?'));
    const std::string name = bind.mainGetPeerOptionSync(bare, "zantorremote-name");
    if (!name.empty()) return QString::fromStdString(name);
    if (!alias.empty()) return QString::fromStdString(alias);
    return "Remote computer";
  }
  QString label = QString::fromStdString(alias.empty() ? peerId : alias);
  try {
    const Json peer = parseOutsideJson(bind.mainGetPeerSync(peerId));
    // Presence and type are tested before each access, since indexing a const JSON object with an
    // absent key is not allowed.
    if (peer.is_object() && peer.contains("info") && peer["info"].is_object() && peer["info"].contains("hostname") &&
        peer["info"]["hostname"].is_string()) {
      const QString host = QString::fromStdString(peer["info"]["hostname"].get<std::string>());
      // The comparison ignores case: "123" with host "PC" becomes "123@PC", while the alias
      // "my-pc" already contains it and stays unchanged.
      if (!host.isEmpty() && !label.toLower().contains(host.toLower())) label += "@" + host;
    }
  } catch (const std::exception& e) {
    // The host name is optional, so a failure here still returns the plain label.
    qCDebug(lcFrames).noquote() << "Failed to get hostname:" + QString::fromStdString(exceptionText(e));
  }
  return label;
}

QString getWindowNameWithId(WindowScope& scope, const std::string& id, std::optional<WindowType> overrideType) {
  // The alias is passed empty here, so the title shows the stored name or the generic text.
  if (isTechnician(scope)) return getDesktopTabLabel(scope, id, "") + " - ZantorRemote Viewer";
  const std::string alias = bindOf(scope).mainGetPeerOptionSync(id, "alias");
  return getDesktopTabLabel(scope, id, alias) + " - " + getWindowName(scope, overrideType);
}

// Without an id the main window is raised step by step and recorded as active. With an id the
// requests are only started, and the main window is told which window was shown.
QCoro::Task<> windowOnTop(WindowScope& scope, std::optional<int64_t> id) {
  qCDebug(lcFrames).noquote() << "Bring window '" + (id ? QString::number(*id) : QString("null")) + "' on top";
  if (!id) {
    auto& wm = scope.get<WindowManager>();
    // A minimized window is restored before it is shown and focused.
    if (scope.get<StateGlobal>().isMinimized()) co_await wm.restore();
    co_await wm.show();
    co_await wm.focus();
    co_await scope.get<CorvidexMultiWindowManager>().registerActiveWindow(kMainWindowId);
    co_return;
  }
  auto controller = dmw(scope).controller(*id);
  scope.spawn(controller.focus(), "focus");
  scope.spawn(controller.show(), "show");
  scope.spawn(scope.get<CorvidexMultiWindowManager>().call(WindowType::Main, "show", Json{{"id", *id}}), "show");
}

// Does nothing but log while some window is still active; once the set is empty it closes the sub
// windows and then this one.
QCoro::Task<> onActiveWindowChanged(WindowScope& scope) {
  auto& manager = scope.get<CorvidexMultiWindowManager>();
  QStringList ids;
  for (int64_t id : manager.getActiveWindows()) ids << QString::number(id);
  qCDebug(lcFrames).noquote() << "[MultiWindowHandler] active window changed: {" + ids.join(", ") + "}";
  if (!manager.getActiveWindows().empty()) co_return;
  // A failure to close the sub windows is only logged, so the main window still closes.
  try {
    co_await manager.closeAllSubWindows();
  } catch (const std::exception& e) {
    qCDebug(lcFrames).noquote() << QString::fromStdString(exceptionText(e));
  }
  qCDebug(lcFrames) << "Start closing Corvidex...";
  auto& wm = scope.get<WindowManager>();
  // Must precede close, which would otherwise be held back while prevention is on.
  co_await wm.setPreventClose(false);
  co_await wm.close();
}

// The first run is posted with no delay, so it starts after this function returns, not inside it.
// The returned handle belongs to the periodic timer alone and does not cover that first run.
TimerHandle periodic_immediate(WindowScope& scope, std::chrono::milliseconds period,
                               std::function<QCoro::Task<>()> cb) {
  WindowScope* s = &scope;
  scope.clock().post(std::chrono::milliseconds(0), [s, cb] { s->spawn(cb(), "periodic"); });
  return scope.clock().periodic(period, [s, cb] { s->spawn(cb(), "periodic"); });
}

}  // namespace zr
