// The module's one entry point: the runner calls it with the process arguments,
// and the window host with a session window's arguments. This is where the
// subsystems' implementations are put behind the foundation's services.
#include "remote/connection_tab_page.h"
#include "admin/host_page.h"
#include "access/manage_users_window.h"
#include "access/technician_administration.h"
#include "admin/viewer_update_page.h"
#include "cm/chat_model.h"
#include "cm/cm_file_model.h"
#include "cm/connection_list.h"
#include "cm/server_model.h"
#include "cm/server_page.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "home/desktop_tab_page.h"
#include "home/install_page.h"
#include "session/adapters/ffi_touch_session.h"
#include "session/ffi.h"
#include "home/home_pages.h"
#include "home/settings/settings_page.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/overlays/draggable.h"
#include "peers/peer_models.h"
#include "peer_views/peer_tab_page.h"
#include "session/remote_session.h"
#include "transfer/transfer_models.h"
#include "transfer/portforward/port_forward_window.h"
#include "transfer/browser/file_transfer_window.h"
#include "foundation/services/window_services.h"
#include "session/adapters/session_shortcut_actions.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "dialogs/tabs/session_tab_window.h"
#include "transfer/terminal/terminal_tab_page.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "workspace/local_host.h"
#include "workspace/technician_page.h"
#include "workspace/zantorremote_recovery_bridge.h"
#include "workspace/file_drop_call.h"
#include "transfer/file_drop.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/settings/account_settings.h"
#include "home/settings/general_settings.h"
#include "peer_views/login_dialog.h"
#include "remote/toolbar_entries.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Whoever needs a signed-in user asks through the account views' sign-in dialog.
QCoro::Task<bool> signInThroughDialog(zr::WindowScope& scope) {
  const std::optional<bool> signedIn = co_await zr::loginDialog(scope);
  co_return signedIn.value_or(false);
}

std::shared_ptr<zr::AccountModels> makeAccountModels(zr::WindowScope& scope) {
  scope.locator().put(std::make_shared<zr::LoginPrompt>(zr::LoginPrompt{signInThroughDialog}));
  scope.locator().put(std::make_shared<zr::SettingsLoginDialog>(zr::SettingsLoginDialog{signInThroughDialog}));
  scope.locator().put(std::make_shared<zr::SettingsLogOutDialog>(zr::SettingsLogOutDialog{zr::logOutConfirmDialog}));
  return zr::makePeerModels(scope);
}

QCoro::Task<> checkDroppedEntries(zr::LocalFileSize size, std::vector<std::string> paths) {
  try {
    auto checked = zr::zantorRemoteDroppedEntries(std::move(size), std::move(paths));
    co_await checked;
  } catch (const zr::FileDropError& e) {
    throw zr::ZantorRemoteError(e.what());
  }
}

QCoro::Task<> openFileDrop(zr::CorvidexMultiWindowManager* windows, std::string peer, std::string password,
                           std::vector<std::string> paths) {
  auto opened = windows->newFileDrop(std::move(peer), std::move(password), std::move(paths));
  co_await opened;
}

// A file drop on a remote view: the technician page's client asks for the grant, a file-transfer
// tab copies the files to the computer's Desktop.
QCoro::Task<zr::Json> answerFileDrop(zr::WindowScope& scope, zr::Json argument, int64_t from) {
  // The paths and the peer come from another window: only this hub's own remote views may ask.
  if (!zr::isOwnRemoteDesktopWindow(scope, from)) co_return zr::Json{{"message", zr::drop_call_text::kBadArguments}};
  zr::FileDropHooks hooks;
  zr::LocalFileSize size = zr::makeLocalFileSize(scope.get<zr::PlatformFFI>().bind());
  hooks.checkEntries = [size](std::vector<std::string> paths) { return checkDroppedEntries(size, std::move(paths)); };
  zr::CorvidexMultiWindowManager* windows = &scope.get<zr::CorvidexMultiWindowManager>();
  hooks.open = [windows](std::string peer, std::string password, std::vector<std::string> paths) {
    return openFileDrop(windows, std::move(peer), std::move(password), std::move(paths));
  };
  auto answer = zr::zantorRemoteOpenFileDrop(zr::ZantorRemoteRecoveryBridge::of(scope).api(), std::move(argument), std::move(hooks));
  co_return co_await answer;
}

// Each window kind's screen and calls, by layer.
void registerWindows(zr::WindowRegistry& registry) {
  zr::registerMainWindowCalls(registry);
  zr::registerRemoteDesktopWindow(registry);
  zr::registerViewCameraWindow(registry);
  zr::registerPortForwardWindow(registry);
  zr::registerTerminalWindow(registry);
  zr::registerManageUsersCalls(registry);
  zr::registerFileTransferWindow(registry);
  zr::registerRecoveryBridgeCalls(registry);
  registry.registerCall(zr::WindowType::Main, zr::kFileDropMethod, answerFileDrop);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zantorremote_app_main(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto services = zr::defaultWindowServices();
  zr::installSessionServices(services);
  services.makeAccountModels = makeAccountModels;
  // The connection manager's global session object keeps the incoming connections.
  services.makeGlobalSession = [make = services.makeGlobalSession](zr::WindowScope& scope) {
    zr::installServerModel(scope);
    if (scope.desktopType == zr::DesktopType::cm) zr::installConnectionList(scope);
    zr::installChat(scope);
    zr::installCmFileLog(scope);
    return make(scope);
  };
  services.serverPage = [](zr::WindowScope& scope) { return zr::buildServerPage(scope); };
  services.installPage = [](zr::WindowScope& scope) { return zr::buildInstallPage(scope); };
  services.loadDraggablePositions = [](zr::WindowScope& scope) { zr::loadDraggablePositions(scope); };
  services.registerWindows = registerWindows;
  services.runManageUsersWindow = zr::runZantorRemoteManageUsersWindow;
  services.mainPage = [](zr::WindowScope& scope) {
    if (!scope.locator().isRegistered<zr::HomePages>()) {
      auto pages = std::make_shared<zr::HomePages>();
      zr::installSettingsPages(*pages);
      pages->hostPage = [](zr::WindowScope& s) { return zr::buildZantorRemoteHostPage(s); };
      // The technician page carries the Viewer's own update checks below it.
      pages->technicianPage = [](zr::WindowScope& s) {
        zr::installTechnicianAdministration(s);
        return zr::buildViewerUpdatePage(s, zr::TechnicianPage::create(s));
      };
      pages->peerTabPage = [](zr::WindowScope& s) -> QWidget* { return zr::makePeerTabPage(s); };
      scope.locator().put(pages);
    }
    // The technician edition opens no session window to the technician's own computer.
    if (auto manager = scope.locator().tryFind<zr::CorvidexMultiWindowManager>())
      manager->requireOtherComputer = [&scope](std::string peer) {
        return zr::ZantorRemoteLocalHost::requireOtherComputer(scope, std::move(peer));
      };
    return zr::buildMainPage(scope);
  };
  zr::appMain(args, std::move(services));
  return 0;
}
