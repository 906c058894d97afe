#include "multiwindow/main_call_handler.h"

#include "async/async.h"
#include "core/redact.h"
#include "core/window_scope.h"
#include "ffi/platform_ffi.h"
#include "multiwindow/multi_window_manager.h"
#include "options/options.h"
#include "services/window_services.h"
#include "theme/theme_controller.h"
#include "window/window_manager.h"
#include "multiwindow/window_frames.h"

#include "outside_json.h"
#include <QDebug>
#include <QLoggingCategory>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcMainCall, "zr.windows")

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::optional<std::string> optText(const Json& o, const char* k) {
  if (!o.contains(k) || o[k].is_null()) return std::nullopt;
  return o.at(k).get<std::string>();
}
std::optional<bool> optBool(const Json& o, const char* k) {
  if (!o.contains(k) || o[k].is_null()) return std::nullopt;
  return o.at(k).get<bool>();
}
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
  } else if (method == "show") {
    co_await manager.registerActiveWindow(integerArgument<int64_t>(arg, "id", "window id"));
  } else if (method == "hide") {
    co_await manager.unregisterActiveWindow(integerArgument<int64_t>(arg, "id", "window id"));
  } else if (method == "connect") {
    co_await connectMainDesktop(scope, arg.at("id").get<std::string>(), arg.at("isFileTransfer").get<bool>(),
                                arg.at("isViewCamera").get<bool>(), arg.at("isTerminal").get<bool>(),
                                arg.at("isTcpTunneling").get<bool>(), arg.at("isRDP").get<bool>(),
                                optBool(arg, "forceRelay"), optText(arg, "password"), optText(arg, "connToken"));
  } else if (method == "bump_mouse") {
    const bool moved =
        co_await bumpMouse(scope, integerArgument<int>(arg, "dx", "dx"), integerArgument<int>(arg, "dy", "dy"));
    co_return Json(moved);
  } else if (method == "move_tab_to_new_window") {
    const std::string text = arg.is_string() ? arg.get<std::string>() : std::string();
    std::vector<std::string> items;
    for (size_t start = 0;;) {
      const size_t comma = text.find(',', start);
      items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::optional<int64_t> windowId;
    try {
      size_t used = 0;
      windowId = std::stoll(items[0], &used, 10);
      if (used != items[0].size()) throw std::invalid_argument("not a whole number");
    } catch (const std::exception& e) {
      windowId.reset();
      qCDebug(lcMainCall).noquote() << QString::fromStdString("Failed to parse window id '" + redactText(text) +
                                                              "': " + e.what());
    }
    std::optional<WindowType> kind = items.size() >= 4 ? windowTypeFromName(items[3]) : std::nullopt;
    if (!kind)
      qCDebug(lcMainCall).noquote() << QString::fromStdString(
          "Failed to parse window type '" + redactText(text) +
          "': " + (items.size() >= 4 ? "no such kind" : "too few items"));
    if (windowId && kind) co_await manager.moveTabToNewWindow(*windowId, items[1], items[2], *kind);
  } else if (method == "open_monitor_session") {
    const Json a = parseOutsideJson(arg.get<std::string>());
    co_await manager.openMonitorSession(
        integerArgument<int64_t>(a, "window_id", "window id"), a.at("peer_id").get<std::string>(),
        integerArgument<int>(a, "display", "display"), integerArgument<int>(a, "display_count", "display count"),
        parseParamScreenRect(a), integerArgument<int>(a, "window_type", "window type"));
  } else if (method == "remote_window_coords") {
    const std::string text = arg.get<std::string>();
    int64_t id = 0;
    try {
      size_t used = 0;
      id = std::stoll(text, &used, 10);
      if (used != text.size()) co_return Json();
    } catch (const std::exception&) {
      co_return Json();
    }
    Json list = Json::array();
    const auto coords = co_await manager.getOtherRemoteWindowCoords(id);
    for (const auto& c : coords) list.push_back(c);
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
