// The module's one entry point: the runner calls it with the process arguments,
// and the window host with a session window's arguments. This is where the
// subsystems' implementations are put behind the foundation's services.
#include "remote/connection_tab_page.h"
#include "foundation/core/window_scope.h"
#include "home/desktop_tab_page.h"
#include "session/ffi.h"
#include "input/touch/ffi_touch_session.h"
#include "home/home_pages.h"
#include "input/shortcuts/keyboard_shortcuts_card.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/overlays/draggable.h"
#include "peers/models/peer_models.h"
#include "session/remote_session.h"
#include "foundation/services/window_services.h"
#include "input/shortcuts/session_shortcut_actions.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "dialogs/tabs/session_tab_window.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A session tab's page: the session layer's page for camera tabs, an empty page for
// the others until their pages exist. Remote-desktop windows have their own tab page.
zr::SessionTabHooks sessionTabHooks() {
  zr::SessionTabHooks h;
  h.startSession = [](zr::WindowScope& scope, zr::WindowType kind, const nlohmann::ordered_json& params) -> QWidget* {
    if (kind == zr::WindowType::ViewCamera) return new zr::RemoteSessionPage(scope, kind, params);
    return nullptr;
  };
  return h;
}

// A tab whose session another window took over ("get_cached_session_data" with "close") closes.
QCoro::Task<zr::Json> closeMovedTab(zr::WindowScope* scope, zr::WindowMethodHandler inner, std::string method,
                                    zr::Json arg, int64_t from) {
  std::optional<std::string> moved;
  if (method == "get_cached_session_data" && arg.is_string()) {
    const auto ask = zr::parseOutsideJsonOrDiscard(arg.get<std::string>());
    if (ask.is_object() && ask.value("close", false) && ask.contains("id") && ask["id"].is_string())
      moved = ask["id"].get<std::string>();
  }
  zr::Json answer = co_await inner(std::move(method), std::move(arg), from);
  if (moved && !answer.is_null())
    if (auto tabs = scope->locator().tryFind<zr::DesktopTabController>()) tabs->closeBy(*moved);
  co_return answer;
}

// Session windows show their connections as tabs of the tab frame.
void installTabFrames(zr::WindowServices& s) {
  s.sessionScreen = [](zr::WindowScope& scope, zr::WindowType kind, const nlohmann::ordered_json& params) {
    if (!scope.locator().isRegistered<zr::SessionTabHooks>())
      scope.locator().put(std::make_shared<zr::SessionTabHooks>(sessionTabHooks()));
    zr::installTouchInput(scope);
    return zr::buildSessionTabWindow(scope, kind, params);
  };
  s.sessionScreenHandlesClose = [](zr::WindowType) { return true; };
  s.loadDraggablePositions = [](zr::WindowScope& scope) { zr::loadDraggablePositions(scope); };
  auto calls = s.sessionCallHandler;
  s.sessionCallHandler = [calls](zr::WindowScope& scope) -> zr::WindowMethodHandler {
    zr::WindowMethodHandler inner = calls(scope);
    zr::WindowScope* sp = &scope;
    return [sp, inner](std::string method, zr::Json arg, int64_t from) {
      return closeMovedTab(sp, inner, std::move(method), std::move(arg), from);
    };
  };
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zantorremote_app_main(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto services = zr::defaultWindowServices();
  // The tabs answer the window calls; the session layer answers its own before them.
  services.sessionCallHandler = [](zr::WindowScope& scope) { return zr::sessionTabCallHandler(scope); };
  zr::installSessionServices(services);
  services.makeAccountModels = zr::makePeerModels;
  installTabFrames(services);
  zr::installRemoteDesktopWindow(services);
  {
    // The touch regions reach remote-desktop windows too.
    auto screen = services.sessionScreen;
    services.sessionScreen = [screen](zr::WindowScope& scope, zr::WindowType kind,
                                      const nlohmann::ordered_json& params) {
      zr::installTouchInput(scope);
      return screen(scope, kind, params);
    };
  }
  services.mainPage = [](zr::WindowScope& scope) {
    // Until the settings pages exist, the settings tab holds the keyboard-shortcuts card.
    if (!scope.locator().isRegistered<zr::HomePages>()) {
      auto pages = std::make_shared<zr::HomePages>();
      pages->settingsPage = [](zr::WindowScope& s, zr::SettingsTabKey) -> QWidget* {
        auto global = s.locator().tryFind<zr::FFI>();
        if (!global) return new QWidget;
        return zr::buildShortcutsSettingsPage(s, global->dialogManager());
      };
      scope.locator().put(pages);
    }
    return zr::buildMainPage(scope);
  };
  zr::appMain(args, std::move(services));
  return 0;
}
