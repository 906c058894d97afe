#include "window_services.h"

#include "core/window_scope.h"
#include "options/options.h"
#include "theme/theme_controller.h"
#include "windows/multi_window_manager.h"
#include "windows/window_frames.h"

#include <QPointer>

#include <QLabel>

#include "async/async.h"

namespace zr {

WindowServices defaultWindowServices() {
  WindowServices s;
  s.makeGlobalSession = [](WindowScope&) { return std::make_shared<GlobalSession>(); };
  auto placeholder = [](const char* text) {
    return [text](WindowScope&) -> QWidget* {
      auto* l = new QLabel(text);
      l->setAlignment(Qt::AlignCenter);
      return l;
    };
  };
  s.mainPage = placeholder("");
  s.installPage = placeholder("");
  s.serverPage = placeholder("");
  s.sessionScreen = [](WindowScope&, WindowType, const nlohmann::ordered_json&) -> QWidget* { return new QLabel(); };
  s.runManageUsersWindow = [](WindowScope&, int64_t, bool) -> QCoro::Task<> { co_return; };
  s.restoreWindowPosition = [](WindowScope& scope, WindowType kind, std::optional<int64_t> id,
                               std::optional<std::string> peer, std::optional<int> display) {
    return zr::restoreWindowPosition(scope, kind, id, std::move(peer), display);
  };
  s.getWindowName = [](WindowScope& scope) { return zr::getWindowName(scope); };
  s.initUniLinks = [](WindowScope&) -> QCoro::Task<bool> { co_return false; };
  s.handleUriLink = [](WindowScope&, std::vector<std::string>) -> QCoro::Task<bool> { co_return false; };
  s.listenUniLinks = [](WindowScope&, bool) {};
  s.registerActiveWindow = [](WindowScope& scope, int64_t id) {
    detach(scope.get<CorvidexMultiWindowManager>().registerActiveWindow(id), "registerActiveWindow");
  };
  s.getAllSubWindowIds = [](WindowScope& scope) { return scope.get<DesktopMultiWindow>().getAllSubWindowIds(); };
  s.invokeWindow = [](WindowScope& scope, int64_t id, std::string method, std::string args) {
    detach(scope.get<DesktopMultiWindow>().invokeMethod(id, std::move(method), args.empty() ? std::nullopt : std::optional<Json>(args)),
           "window call");
  };
  s.sessionCallHandler = [](WindowScope& scope) -> DesktopMultiWindow::MethodHandler {
    // The peers this window was asked to open, standing for its tabs.
    auto tabs = std::make_shared<std::vector<std::string>>();
    QPointer<WindowScope> weak = &scope;
    return [weak, tabs](std::string method, Json arg, int64_t) -> QCoro::Task<Json> {
      if (!weak) co_return Json();
      if (method.rfind("new_", 0) == 0 && arg.is_string()) {
        const Json params = Json::parse(arg.get<std::string>());
        const std::string id = params.value("id", std::string());
        if (std::find(tabs->begin(), tabs->end(), id) == tabs->end()) tabs->push_back(id);
        co_return Json();
      }
      if (method == "active_session" && arg.is_string()) {
        const bool held = std::find(tabs->begin(), tabs->end(), arg.get<std::string>()) != tabs->end();
        if (held) detach(windowOnTop(*weak, weak->kWindowId), "windowOnTop");
        co_return Json(held);
      }
      if (method == "get_remote_list") {
        std::string joined;
        for (const auto& t : *tabs) joined += (joined.empty() ? "" : ",") + t;
        co_return Json(joined);
      }
      if (method == "rebuild") weak->get<ThemeController>().reloadCurrentWindow();
      co_return Json();
    };
  };
  s.loadDraggablePositions = [](WindowScope&) {};
  return s;
}

}  // namespace zr
