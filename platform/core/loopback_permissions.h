#pragma once
// What a controller may take from this computer: one row per kind of data that leaves it,
// with the setting that allows it, the connection manager's switch (where it has one) and
// the kinds of connection that may carry it at all. Read each time data leaves, so that a
// setting or switch turned off stops it at once.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace cvx::core::loopback {

// The connection types of a greeting.
enum ConnType { kDesktop = 0, kFileTransfer = 1, kPortForward = 2, kViewCamera = 4, kTerminal = 5 };

enum class Data { input, clipboard, audio, files, terminal, tunnel, camera, restart, recording, blockInput };

struct PermissionRow {
  Data data;
  const char* record;  // the connection manager's switch in the client record, or nullptr
  const char* option;  // the server option of the settings page
  unsigned connTypes;  // a bit per connection type that may carry it
};
extern const PermissionRow kPermissionRows[10];

using OptionReader = std::function<std::string(const std::string&)>;

// Whether the settings let `data` go to a connection of `connType` ("access-mode" "full"
// allows every row, "view" none, any other value leaves it to the row's option).
bool allowedBySettings(Data data, int connType, const OptionReader& option);
// As above, and the connection manager's switch in `record` is on.
bool permitted(Data data, int connType, const OptionReader& option, const nlohmann::ordered_json& record);

// Whether the IP whitelist ("whitelist": addresses and IPv4 ranges a/n, separated by commas,
// semicolons or blanks; empty or "," for none) lets `address` in.
bool whitelisted(const std::string& whitelist, const std::string& address);

}  // namespace cvx::core::loopback
