#include "window_services.h"

#include "core/window_scope.h"
#include "options/options.h"

#include <QLabel>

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
  s.restoreWindowPosition = [](WindowScope&, WindowType, std::optional<int64_t>, std::optional<std::string>,
                               std::optional<int>) -> QCoro::Task<> { co_return; };
  s.getWindowName = [](WindowScope& scope) {
    auto info = scope.locator().tryFind<ClientInfo>();
    return info ? QString::fromStdString(info->appName()) : QString();
  };
  s.initUniLinks = [](WindowScope&) -> QCoro::Task<bool> { co_return false; };
  s.handleUriLink = [](WindowScope&, std::vector<std::string>) -> QCoro::Task<bool> { co_return false; };
  s.listenUniLinks = [](WindowScope&, bool) {};
  s.registerActiveWindow = [](WindowScope&, int64_t) {};
  s.getAllSubWindowIds = [](WindowScope&) -> QCoro::Task<std::vector<int64_t>> { co_return {}; };
  s.invokeWindow = [](WindowScope&, int64_t, std::string, std::string) {};
  s.loadDraggablePositions = [](WindowScope&) {};
  return s;
}

}  // namespace zr
