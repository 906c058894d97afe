#pragma once
// Which role a process or window takes from its argument list.

#include "foundation/core/window_kinds.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zr {

// `server`: the service alone, without a window; its connection manager opens with a connection.
enum class Role { manageUsers, sessionWindow, unknownWindow, connectionManager, installPage, mainWindow, server };

struct RoleChoice {
  Role role = Role::mainWindow;
  std::optional<int64_t> windowId;
  std::optional<WindowType> windowType;
  std::optional<DesktopType> desktopType;
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  std::string appType;  // the role's app type text; empty when the core is not opened
};

// Throws when a session window's id or parameters cannot be read.
RoleChoice chooseRole(const std::vector<std::string>& args);

// The app type of a session window kind ("remote", "file transfer", ...).
std::string appTypeOf(WindowType t);

}  // namespace zr
