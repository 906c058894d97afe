#pragma once
// The module's start-up: one call per window instance, which picks the role
// from its arguments, sets the window up and starts the role.

#include "foundation/theme/refresh_wrapper.h"
#include "foundation/startup/roles.h"
#include "foundation/services/window_services.h"
#include "foundation/window/window_manager.h"

#include <qcoro/qcorotask.h>

#include <QSize>

#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

// Creates the window's scope (owned by the application object) and starts its
// role; answers the scope, or none when the arguments name no window.
WindowScope* appMain(const std::vector<std::string>& args, WindowServices services);

QCoro::Task<> initEnv(WindowScope& scope, std::string appType);
void initGlobalFFI(WindowScope& scope);
QCoro::Task<> runMainApp(WindowScope& scope);
// "--server": the service without a window (a one-time support engine's mode).
QCoro::Task<> runServer(WindowScope& scope);
QCoro::Task<> runMultiWindow(WindowScope& scope, nlohmann::ordered_json params, std::string appType);
QCoro::Task<> runConnectionManagerScreen(WindowScope& scope);
QCoro::Task<> runInstallPage(WindowScope& scope);
void checkUpdate(WindowScope& scope);

QCoro::Task<> showCmWindow(WindowScope& scope, bool isStartup = false);
QCoro::Task<> hideCmWindow(WindowScope& scope, bool isStartup = false);

WindowOptions getHiddenTitleBarWindowOptions(WindowScope& scope, bool isMainWindow = false,
                                             std::optional<QSize> size = std::nullopt, bool center = false,
                                             std::optional<bool> alwaysOnTop = std::nullopt);

// Builds the window's app frame: the refresh wrapper around `home`, titled, themed. With
// Build::later, `home` waits for the wrapper's buildContent().
RefreshWrapper* runApp(WindowScope& scope, const QString& title, std::function<QWidget*()> home,
                       RefreshWrapper::Build when = RefreshWrapper::Build::now);

// A main page whose tab frame answers the window's close request takes it over from start-up.
void dropStartupCloseWatcher(WindowScope& scope);

// The connection manager's window size.
inline constexpr QSize kCmWindowSize{300, 490};

}  // namespace zr
