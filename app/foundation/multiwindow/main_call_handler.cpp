#include "foundation/multiwindow/main_call_handler.h"

#include "foundation/multiwindow/main_call_args.h"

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

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcMainCall, "zr.windows")

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
}  // namespace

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
  co_return a.is_boolean() && a.get<bool>();
}

QCoro::Task<Json> handleMainWindowCall(WindowScope& scope, const MainCallHooks& hooks, std::string method, Json arg,
                                       int64_t from) {
  if (method == "zantorremote-manage-users") {
    if (!hooks.manageUsers) co_return Json();
    Json answer = co_await hooks.manageUsers(from, arg);
    co_return answer;
  }
  const bool technician = scope.get<ClientInfo>().appName() == "ZantorRemoteTechnician";
  if (technician && method == "zantorremote-drop-files") {
    if (!hooks.openFileDrop) co_return Json();
    Json answer = co_await hooks.openFileDrop(arg);
    co_return answer;
  }
  if (technician && startsWith(method, "zantorremote-recovery-")) {
    if (!hooks.recovery) co_return Json();
    Json answer = co_await hooks.recovery(method, arg);
    co_return answer;
  }
  if (method != "bump_mouse")
    qCDebug(lcMainCall).noquote() << QString::fromStdString("[Main] call " + method + " with args " + redactValue(arg) +
                                                            " from window " + std::to_string(from));
  auto& manager = scope.get<CorvidexMultiWindowManager>();
  const MainWindowCall call = readMainWindowCall(method, arg);
  if (method == "main_window_on_top") {
    scope.spawn(windowOnTop(scope), "windowOnTop");
  } else if (method == "refresh_current_user") {
    scope.get<GlobalSession>().refreshCurrentUser();
  } else if (method == "get_screen_list") {
    Json out = Json::array();
    const auto screens = co_await scope.get<WindowManager>().getScreenList();
    for (const auto& s : screens) {
      auto ltrb = [](const QRectF& r) {
        return Json{{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}};
      };
      out.push_back({{"frame", ltrb(s.frame)}, {"visibleFrame", ltrb(s.visibleFrame)}, {"scaleFactor", s.scaleFactor}});
    }
    co_return Json(out.dump());
  } else if (method == "rebuild") {
    scope.get<ThemeController>().reloadCurrentWindow();
  } else if (const auto* show = std::get_if<ShowWindowCall>(&call)) {
    co_await manager.registerActiveWindow(show->id);
  } else if (const auto* hide = std::get_if<HideWindowCall>(&call)) {
    co_await manager.unregisterActiveWindow(hide->id);
  } else if (const auto* c = std::get_if<ConnectCall>(&call)) {
    co_await connectMainDesktop(scope, c->id, c->isFileTransfer, c->isViewCamera, c->isTerminal, c->isTcpTunneling,
                                c->isRDP, c->forceRelay, c->password, c->connToken);
  } else if (const auto* bump = std::get_if<BumpMouseCall>(&call)) {
    const bool moved = co_await bumpMouse(scope, bump->dx, bump->dy);
    co_return Json(moved);
  } else if (const auto* move = std::get_if<MoveTabCall>(&call)) {
    for (const auto& problem : move->problems) qCDebug(lcMainCall).noquote() << QString::fromStdString(problem);
    if (move->windowId && move->kind)
      co_await manager.moveTabToNewWindow(*move->windowId, move->peerId, move->sessionId, *move->kind);
  } else if (const auto* monitor = std::get_if<OpenMonitorCall>(&call)) {
    co_await manager.openMonitorSession(monitor->windowId, monitor->peerId, monitor->display, monitor->displayCount,
                                        monitor->screenRect, monitor->windowType);
  } else if (const auto* coords = std::get_if<RemoteWindowCoordsCall>(&call)) {
    if (!coords->windowId) co_return Json();
    Json list = Json::array();
    const auto found = co_await manager.getOtherRemoteWindowCoords(*coords->windowId);
    for (const auto& item : found) list.push_back(item);
    co_return Json(list.dump());
  }
  co_return Json();
}

void installMainWindowCallHandler(WindowScope& scope, MainCallHooks hooks) {
  // The handler lives in the window's own multi-window object, so the scope outlives it.
  WindowScope* s = &scope;
  auto shared = std::make_shared<MainCallHooks>(std::move(hooks));
  scope.get<CorvidexMultiWindowManager>().setMethodHandler(
      [s, shared](std::string method, Json argument, int64_t from) -> QCoro::Task<Json> {
        return handleMainWindowCall(*s, *shared, std::move(method), std::move(argument), from);
      });
}

}  // namespace zr
