/*
 * Turns an argument list into a RoleChoice that start-up acts on. A leading multi_window is read
 * first, with its window id and JSON parameters; then come the process modes, and the main window
 * is what remains. The window kind's number selects both the desktop type and the app type text,
 * so the two switches must stay in step.
 */
#include "foundation/startup/roles.h"

#include "bridge/outside_json.h"
#include <algorithm>
#include <stdexcept>

namespace zr {

std::string appTypeOf(WindowType t) {
  switch (t) {
    case WindowType::RemoteDesktop:
      return "remote";
    case WindowType::FileTransfer:
      return "file transfer";
    case WindowType::ViewCamera:
      return "view camera";
    case WindowType::PortForward:
      return "port forward";
    case WindowType::Terminal:
      return "terminal";
    default:
      return "";
  }
}

namespace {
DesktopType desktopTypeOf(WindowType t) {
  switch (t) {
    case WindowType::RemoteDesktop:
      return DesktopType::remote;
    case WindowType::FileTransfer:
      return DesktopType::fileTransfer;
    case WindowType::ViewCamera:
      return DesktopType::viewCamera;
    case WindowType::PortForward:
      return DesktopType::portForward;
    default:
      // Terminal needs no case of its own: chooseRole calls this only for kinds 1 to 5, and the
      // other four are listed above.
      return DesktopType::terminal;
  }
}
}  // namespace

RoleChoice chooseRole(const std::vector<std::string>& args) {
  RoleChoice c;
  if (!args.empty() && args[0] == "multi_window") {
    if (args.size() < 2) throw std::invalid_argument("multi_window without a window id");
    // stoll throws on text that does not start with a number and on one out of range.
    c.windowId = std::stoll(args[1]);
    const std::string text = args.size() > 2 ? args[2] : "";
    c.params = text.empty() ? nlohmann::ordered_json::object() : parseOutsideJson(text);
    if (!c.params.is_object()) throw std::invalid_argument("window parameters are not an object");
    // Tested before the numeric kinds because this type is a string. It returns early, so windowId
    // is not added to these parameters.
    if (c.params.contains("type") && c.params["type"] == "zantorremote-manage-users") {
      c.role = Role::manageUsers;
      return c;
    }
    // A missing or non-integer type stays -1, outside 1 to 5, and ends as an unknown window.
    int64_t type = -1;
    if (c.params.contains("type") && c.params["type"].is_number_integer()) type = c.params["type"].get<int64_t>();
    c.params["windowId"] = *c.windowId;
    c.windowType = windowTypeFromIndex(type);
    if (type >= 1 && type <= 5) {
      c.role = Role::sessionWindow;
      c.desktopType = desktopTypeOf(*c.windowType);
      c.appType = appTypeOf(*c.windowType);
    } else {
      c.role = Role::unknownWindow;
    }
    return c;
  }
  if (!args.empty() && args[0] == "--cm") {
    c.role = Role::connectionManager;
    c.desktopType = DesktopType::cm;
    c.appType = "cm";
    return c;
  }
  if (!args.empty() && args[0] == "--server") {
    c.role = Role::server;
    c.desktopType = DesktopType::main;
    c.appType = "main";
    return c;
  }
  // Unlike the modes above, this flag counts at any position.
  if (std::find(args.begin(), args.end(), "--install") != args.end()) {
    c.role = Role::installPage;
    c.appType = "main";
    return c;
  }
  c.role = Role::mainWindow;
  c.desktopType = DesktopType::main;
  c.appType = "main";
  return c;
}

}  // namespace zr
