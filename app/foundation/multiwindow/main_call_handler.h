#pragma once
// The main window's answers to the calls that other windows send it, and the
// opening of a connection in the main window.

#include "foundation/services/window_calls.h"
#include "foundation/services/window_registry.h"
#include "foundation/window/channels.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

// The technician edition's calls to the main window: reconnect recovery and the file drop on a
// remote view. Another edition answers none of them.
inline constexpr const char* kRecoveryStatusMethod = "zantorremote-recovery-status";
inline constexpr const char* kRecoveryInspectMethod = "zantorremote-recovery-inspect";
inline constexpr const char* kRecoveryOpenMethod = "zantorremote-recovery-open";
inline constexpr const char* kFileDropMethod = "zantorremote-drop-files";

QCoro::Task<> connectMainDesktop(WindowScope& scope, std::string id, bool isFileTransfer, bool isViewCamera,
                                 bool isTerminal, bool isTcpTunneling, bool isRDP, std::optional<bool> forceRelay = {},
                                 std::optional<std::string> password = {}, std::optional<std::string> connToken = {},
                                 std::optional<bool> isSharedPassword = {});

// Answers one call to the main window: the handler registered for the main
// window and the method, or nothing. Calls are logged, but for "bump_mouse" and
// the page calls answered before the log line (see `kMainPageCalls`).
QCoro::Task<Json> handleMainWindowCall(WindowScope& scope, std::string method, Json argument, int64_t fromWindowId);

// Installs that answer on the main window's multi-window extension.
void installMainWindowCallHandler(WindowScope& scope);

// The main window's own calls: main_window_on_top, refresh_current_user, get_screen_list,
// rebuild, show, hide, connect, bump_mouse, move_tab_to_new_window, open_monitor_session
// and remote_window_coords. The pages' calls ("zantorremote-...") are theirs to register.
void registerMainWindowCalls(WindowRegistry& registry);

// The host channel: moves the system pointer by a delta.
QCoro::Task<bool> bumpMouse(WindowScope& scope, int dx, int dy);

}  // namespace zr
