/*
 * Answers the calls that other windows send to the main window. installMainWindowCallHandler()
 * routes them into handleMainWindowCall(), which settles what may be logged and which edition may
 * answer, then passes the call to the registry. The handlers that registerMainWindowCalls() put
 * there read their argument into a typed request and act through the scope's services.
 * connectMainDesktop() is shared with connect(), so a connection asked for in the main window and
 * one asked for elsewhere open the same way.
 */
#include "foundation/multiwindow/main_call_handler.h"

#include "foundation/multiwindow/main_call_args.h"
#include "foundation/multiwindow/keyed_window_registry.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/options/options.h"
#include "foundation/services/window_services.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/window/window_manager.h"
#include "foundation/multiwindow/window_frames.h"

#include "bridge/outside_json.h"
#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace zr {

namespace {
// The same category name as in connect.cpp, so one filter rule governs both.
Q_LOGGING_CATEGORY(lcMainCall, "zr.windows")
}  // namespace

// Opens one kind of session even if several flags are set, because the first match wins: file
// transfer, camera, port forward, terminal, and remote desktop when none is set. With both isRDP
// and isTerminal true, for example, a port forward opens. The task ends when the manager's own
// task does.
QCoro::Task<> connectMainDesktop(WindowScope& scope, std::string id, bool isFileTransfer, bool isViewCamera,
                                 bool isTerminal, bool isTcpTunneling, bool isRDP, std::optional<bool> forceRelay,
                                 std::optional<std::string> password, std::optional<std::string> connToken,
                                 std::optional<bool> isSharedPassword) {
  auto& m = scope.get<CorvidexMultiWindowManager>();
  if (isFileTransfer)
    co_await m.newFileTransfer(id, password, isSharedPassword, forceRelay, connToken);
  else if (isViewCamera)
    co_await m.newViewCamera(id, password, isSharedPassword, forceRelay, connToken);
  else if (isTcpTunneling || isRDP)
    co_await m.newPortForward(id, isRDP, password, isSharedPassword, forceRelay, connToken);
  else if (isTerminal)
    co_await m.newTerminal(id, password, isSharedPassword, forceRelay, connToken);
  else {
    std::optional<std::string> noSwitch;
    co_await m.newRemoteDesktop(id, password, isSharedPassword, std::move(noSwitch), forceRelay);
  }
}

QCoro::Task<bool> bumpMouse(WindowScope& scope, int dx, int dy) {
  Json args{{"dx", dx}, {"dy", dy}};
  const Json a = co_await invokeChannel(scope.guard(), scope.get<DesktopMultiWindow>().channels().host,
                                        std::string("bumpMouse"), std::move(args));
  // The type is tested first because get<bool>() throws on null or another type. Such an answer
  // counts as not moved.
  co_return a.is_boolean() && a.get<bool>();
}

namespace {
// Answered in every edition and kept out of the log, unlike the technician calls below, which
// depend on the app name.
constexpr std::string_view kManageUsersCall = "zantorremote-manage-users";
// The technician pages' calls: another edition logs them and answers nothing, whoever registered them.
constexpr std::array<std::string_view, 4> kTechnicianCalls = {kFileDropMethod, kRecoveryStatusMethod,
                                                              kRecoveryInspectMethod, kRecoveryOpenMethod};

bool isTechnicianCall(const std::string& method) {
  return std::find(kTechnicianCalls.begin(), kTechnicianCalls.end(), method) != kTechnicianCalls.end();
}

// The method name and T must belong together: std::get throws std::bad_variant_access if the
// reader returns another request type. Errors from reading the argument pass through to the caller
// as well.
template <class T>
T readCall(const char* method, const Json& arg) {
  return std::get<T>(readMainWindowCall(method, arg));
}

QCoro::Task<Json> answerOnTop(WindowScope& scope, Json, int64_t) {
  // Spawned on the scope and not awaited, so the calling window gets its answer without waiting
  // for the raise to finish.
  scope.spawn(windowOnTop(scope), "windowOnTop");
  co_return Json();
}

QCoro::Task<Json> answerRefreshCurrentUser(WindowScope& scope, Json, int64_t) {
  scope.get<GlobalSession>().refreshCurrentUser();
  co_return Json();
}

// The list goes back as JSON text inside a string, so the calling window has to parse it.
QCoro::Task<Json> answerScreenList(WindowScope& scope, Json, int64_t) {
  Json out = Json::array();
  const auto screens = co_await scope.get<WindowManager>().getScreenList();
  for (const auto& s : screens) {
    // QRectF gives right and bottom as position plus size, so a screen at 0,0 of 1920 by 1080 is
    // sent as l 0, t 0, r 1920, b 1080.
    auto ltrb = [](const QRectF& r) {
      return Json{{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}};
    };
    out.push_back({{"frame", ltrb(s.frame)}, {"visibleFrame", ltrb(s.visibleFrame)}, {"scaleFactor", s.scaleFactor}});
  }
  co_return Json(out.dump());
}

QCoro::Task<Json> answerRebuild(WindowScope& scope, Json, int64_t) {
  scope.get<ThemeController>().reloadCurrentWindow();
  co_return Json();
}

QCoro::Task<Json> answerShow(WindowScope& scope, Json arg, int64_t) {
  // Reading comes before the manager is asked for anything, so an id that does not read throws and
  // leaves the set of active windows as it was.
  const auto show = readCall<ShowWindowCall>("show", arg);
  co_await scope.get<CorvidexMultiWindowManager>().registerActiveWindow(show.id);
  co_return Json();
}

QCoro::Task<Json> answerHide(WindowScope& scope, Json arg, int64_t) {
  const auto hide = readCall<HideWindowCall>("hide", arg);
  co_await scope.get<CorvidexMultiWindowManager>().unregisterActiveWindow(hide.id);
  co_return Json();
}

QCoro::Task<Json> answerConnect(WindowScope& scope, Json arg, int64_t) {
  // The request is a local of this coroutine, so its strings stay valid while the connection is
  // being opened.
  const auto c = readCall<ConnectCall>("connect", arg);
  co_await connectMainDesktop(scope, c.id, c.isFileTransfer, c.isViewCamera, c.isTerminal, c.isTcpTunneling, c.isRDP,
                              c.forceRelay, c.password, c.connToken);
  co_return Json();
}

QCoro::Task<Json> answerBumpMouse(WindowScope& scope, Json arg, int64_t) {
  const auto bump = readCall<BumpMouseCall>("bump_mouse", arg);
  const bool moved = co_await bumpMouse(scope, bump.dx, bump.dy);
  // Unlike most handlers here, this one answers with a result: true when the host reports that the
  // pointer moved.
  co_return Json(moved);
}

// A malformed argument is not an error for the sender: the problems are logged and the answer is
// null either way. The move needs both a window id and a kind, while empty peer or session ids are
// passed on as they are.
QCoro::Task<Json> answerMoveTab(WindowScope& scope, Json arg, int64_t) {
  const auto move = readCall<MoveTabCall>("move_tab_to_new_window", arg);
  for (const auto& problem : move.problems) qCDebug(lcMainCall).noquote() << QString::fromStdString(problem);
  if (move.windowId && move.kind)
    co_await scope.get<CorvidexMultiWindowManager>().moveTabToNewWindow(*move.windowId, move.peerId, move.sessionId,
                                                                        *move.kind);
  co_return Json();
}

QCoro::Task<Json> answerOpenMonitor(WindowScope& scope, Json arg, int64_t) {
  const auto m = readCall<OpenMonitorCall>("open_monitor_session", arg);
  co_await scope.get<CorvidexMultiWindowManager>().openMonitorSession(m.windowId, m.peerId, m.display, m.displayCount,
                                                                      m.screenRect, m.windowType);
  co_return Json();
}

// The two empty results differ: an id that does not read gives null, while a valid id with no
// other windows gives the text "[]". A filled list is sent as JSON text too.
QCoro::Task<Json> answerRemoteWindowCoords(WindowScope& scope, Json arg, int64_t) {
  const auto coords = readCall<RemoteWindowCoordsCall>("remote_window_coords", arg);
  if (!coords.windowId) co_return Json();
  Json list = Json::array();
  const auto found = co_await scope.get<CorvidexMultiWindowManager>().getOtherRemoteWindowCoords(*coords.windowId);
  for (const auto& item : found) list.push_back(item);
  co_return Json(list.dump());
}
}  // namespace

// Sorts a call into three cases before the registry sees it. Page calls go straight on without a
// log line; a technician call in another edition is logged by name and answered with null; the
// rest are logged with redacted arguments and then answered. In the plain edition a file drop thus
// ends here even if a handler is registered for it.
QCoro::Task<Json> handleMainWindowCall(WindowScope& scope, std::string method, Json arg, int64_t from) {
  // The pages' own calls are answered before the log line, so their arguments are never logged.
  const bool technicianCall = isTechnicianCall(method);
  // The app name is asked for on each technician call, not remembered, and other calls skip that
  // lookup through the short circuit.
  const bool pageCall =
      method == kManageUsersCall || (technicianCall && scope.get<ClientInfo>().appName() == "ZantorRemoteTechnician");
  if (!pageCall) {
    // A technician call carries route keys, grants or paths: another edition names only the method.
    if (technicianCall) {
      qCDebug(lcMainCall).noquote() << QString::fromStdString("[Main] call " + method + " from window " +
                                                              std::to_string(from) + " is not answered here");
      co_return Json();
    }
    // Mouse bumps are answered like the rest but leave no log line.
    if (method != "bump_mouse")
      qCDebug(lcMainCall).noquote() << QString::fromStdString(
          "[Main] call " + method + " with args " + redactValue(arg) + " from window " + std::to_string(from));
  }
  // Method and argument are moved away here, so logging and the edition check have to come before
  // this line. A method without a handler is answered with null by the registry lookup.
  co_return co_await answerWindowCall(scope, WindowType::Main, std::move(method), std::move(arg), from);
}

void installMainWindowCallHandler(WindowScope& scope) {
  // The handler lives in the window's own multi-window object, so the scope outlives it.
  WindowScope* s = &scope;
  // Set on the multi-window manager, not on DesktopMultiWindow as installWindowCallHandler() does,
  // so that main window calls pass the logging and edition checks first.
  scope.get<CorvidexMultiWindowManager>().setMethodHandler(
      [s](std::string method, Json argument, int64_t from) -> QCoro::Task<Json> {
        return handleMainWindowCall(*s, std::move(method), std::move(argument), from);
      });
}

// Fills the main window's part of the registry. Call it once per registry, since
// KeyedWindowRegistry throws on a key that is already taken. A new handler needs an entry here,
// and one that uses readCall() also needs a branch in readMainWindowCall() for the same method
// name.
void registerMainWindowCalls(WindowRegistry& registry) {
  const std::pair<const char*, WindowCallHandler> calls[] = {
      {"main_window_on_top", answerOnTop},
      {"refresh_current_user", answerRefreshCurrentUser},
      {"get_screen_list", answerScreenList},
      {"rebuild", answerRebuild},
      {"show", answerShow},
      {"hide", answerHide},
      {"connect", answerConnect},
      {"bump_mouse", answerBumpMouse},
      {"move_tab_to_new_window", answerMoveTab},
      {"open_monitor_session", answerOpenMonitor},
      {"remote_window_coords", answerRemoteWindowCoords},
  };
  for (const auto& [method, handler] : calls) registry.registerCall(WindowType::Main, method, handler);
}

}  // namespace zr
