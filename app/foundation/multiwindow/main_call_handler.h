#pragma once
// The main window's answers to the calls that other windows send it, and the
// opening of a connection in the main window.

#include "foundation/services/window_calls.h"
#include "foundation/window/channels.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

QCoro::Task<> connectMainDesktop(WindowScope& scope, std::string id, bool isFileTransfer, bool isViewCamera,
                                 bool isTerminal, bool isTcpTunneling, bool isRDP, std::optional<bool> forceRelay = {},
                                 std::optional<std::string> password = {}, std::optional<std::string> connToken = {},
                                 std::optional<bool> isSharedPassword = {});

// Answers one call; installed as the main window's method handler.
QCoro::Task<Json> handleMainWindowCall(WindowScope& scope, const MainCallHooks& hooks, std::string method,
                                       Json argument, int64_t fromWindowId);

// Installs the handler on the main window's multi-window extension.
void installMainWindowCallHandler(WindowScope& scope, MainCallHooks hooks);

// The host channel: moves the system pointer by a delta.
QCoro::Task<bool> bumpMouse(WindowScope& scope, int dx, int dy);

}  // namespace zr
