/*
 * Turns the JSON argument of a call to the main window into the typed request for its method.
 * readMainWindowCall() picks the reader by method name and touches no window or shared state. Most
 * malformed arguments throw, while a moved tab collects its problems as text and a bad window id
 * for coordinates is left empty, so the caller decides what to do with those.
 */
#include "foundation/multiwindow/main_call_args.h"

#include "foundation/core/redact.h"
#include "foundation/multiwindow/window_frames.h"

#include "bridge/outside_json.h"

namespace zr {

namespace {

// A missing key and an explicit null both mean unset. A value of another type still throws, so a
// malformed password is not mistaken for none.
std::optional<std::string> optText(const Json& o, const char* k) {
  if (!o.contains(k) || o.at(k).is_null()) return std::nullopt;
  return o.at(k).get<std::string>();
}
std::optional<bool> optBool(const Json& o, const char* k) {
  if (!o.contains(k) || o.at(k).is_null()) return std::nullopt;
  return o.at(k).get<bool>();
}

// stoll stops at the first character that is no digit, so the count of used characters must match
// the length: "12x" uses 2 of 3 and is refused. Empty text and numbers out of range throw and also
// end as nullopt.
std::optional<int64_t> wholeNumber(const std::string& text) {
  try {
    size_t used = 0;
    const int64_t v = std::stoll(text, &used, 10);
    if (used == text.size()) return v;
  } catch (const std::exception&) {}
  return std::nullopt;
}

MoveTabCall readMoveTab(const Json& arg) {
  MoveTabCall call;
  const std::string text = arg.is_string() ? arg.get<std::string>() : std::string();
  std::vector<std::string> items;
  // Empty parts are kept, so positions stay fixed: "3,55," gives "3", "55" and "". Even empty text
  // yields one item, which makes items[0] below valid.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  call.windowId = wholeNumber(items[0]);
  if (!call.windowId) call.problems.push_back("Failed to parse window id '" + redactText(text) + "'");
  if (items.size() >= 2) call.peerId = items[1];
  if (items.size() >= 3) call.sessionId = items[2];
  // Parts after the fourth are ignored.
  call.kind = items.size() >= 4 ? windowTypeFromName(items[3]) : std::nullopt;
  if (!call.kind)
    call.problems.push_back("Failed to parse window type '" + redactText(text) +
                            "': " + (items.size() >= 4 ? "no such kind" : "too few items"));
  return call;
}

}  // namespace

MainWindowCall readMainWindowCall(const std::string& method, const Json& arg) {
  if (method == "show") return ShowWindowCall{integerArgument<int64_t>(arg, "id", "window id")};
  if (method == "hide") return HideWindowCall{integerArgument<int64_t>(arg, "id", "window id")};
  if (method == "connect") {
    ConnectCall c;
    c.id = arg.at("id").get<std::string>();
    c.isFileTransfer = arg.at("isFileTransfer").get<bool>();
    c.isViewCamera = arg.at("isViewCamera").get<bool>();
    c.isTerminal = arg.at("isTerminal").get<bool>();
    c.isTcpTunneling = arg.at("isTcpTunneling").get<bool>();
    c.isRDP = arg.at("isRDP").get<bool>();
    c.forceRelay = optBool(arg, "forceRelay");
    c.password = optText(arg, "password");
    c.connToken = optText(arg, "connToken");
    return c;
  }
  if (method == "bump_mouse")
    return BumpMouseCall{integerArgument<int>(arg, "dx", "dx"), integerArgument<int>(arg, "dy", "dy")};
  if (method == "move_tab_to_new_window") return readMoveTab(arg);
  if (method == "open_monitor_session") {
    // The argument is itself JSON text inside a string, so it is parsed a second time before its
    // fields are read.
    const Json a = parseOutsideJson(arg.get<std::string>());
    OpenMonitorCall c;
    c.windowId = integerArgument<int64_t>(a, "window_id", "window id");
    c.peerId = a.at("peer_id").get<std::string>();
    c.display = integerArgument<int>(a, "display", "display");
    c.displayCount = integerArgument<int>(a, "display_count", "display count");
    c.screenRect = parseParamScreenRect(a);
    c.windowType = integerArgument<int>(a, "window_type", "window type");
    return c;
  }
  if (method == "remote_window_coords") return RemoteWindowCoordsCall{wholeNumber(arg.get<std::string>())};
  // An unknown method is no error here; it reads as a call without arguments.
  return PlainCall{};
}

}  // namespace zr
