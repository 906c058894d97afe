// The module's one entry point: the runner calls it with the process arguments,
// and the window host with a session window's arguments. This is where the
// subsystems' implementations are put behind the foundation's services.
#include "remote/connection_tab_page.h"
#include "cm/chat_model.h"
#include "cm/connection_list.h"
#include "cm/server_page.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "home/desktop_tab_page.h"
#include "session/adapters/ffi_touch_session.h"
#include "session/ffi.h"
#include "home/home_pages.h"
#include "input/shortcuts/keyboard_shortcuts_card.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/overlays/draggable.h"
#include "peers/models/peer_models.h"
#include "session/remote_session.h"
#include "transfer/transfer_models.h"
#include "foundation/services/window_services.h"
#include "session/adapters/session_shortcut_actions.h"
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
    // The window's session objects get their file-transfer models; the page that shows them comes later.
    if (kind == zr::WindowType::FileTransfer && !scope.locator().isRegistered<zr::FileEventsFactory>())
      zr::installFileTransferModels(scope);
    if (kind != zr::WindowType::ViewCamera) return nullptr;
    // The camera's image takes touch gestures too.
    zr::installTouchInput(scope);
    return new zr::RemoteSessionPage(scope, kind, params);
  };
  return h;
}

// Each window kind's screen and calls, by layer. The file-transfer, port-forward and terminal
// windows show tab frames until their own windows register in their place.
void registerWindows(zr::WindowRegistry& registry) {
  using zr::WindowType;
  zr::registerMainWindowCalls(registry);
  zr::registerSessionTabWindows(
      registry, {WindowType::FileTransfer, WindowType::ViewCamera, WindowType::PortForward, WindowType::Terminal},
      sessionTabHooks());
  zr::registerSessionCalls(registry, {WindowType::ViewCamera});
  zr::registerRemoteDesktopWindow(registry);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zantorremote_app_main(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto services = zr::defaultWindowServices();
  zr::installSessionServices(services);
  services.makeAccountModels = zr::makePeerModels;
  // The connection manager's global session object keeps the incoming connections.
  services.makeGlobalSession = [make = services.makeGlobalSession](zr::WindowScope& scope) {
    if (scope.desktopType == zr::DesktopType::cm) zr::installConnectionList(scope);
    zr::installChat(scope);
    return make(scope);
  };
  services.serverPage = [](zr::WindowScope& scope) { return zr::buildServerPage(scope); };
  services.loadDraggablePositions = [](zr::WindowScope& scope) { zr::loadDraggablePositions(scope); };
  services.registerWindows = registerWindows;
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
