#pragma once
// The arguments of the calls that other windows send the main window, read into typed requests
// before anything acts on them; no window, so the reading can be fuzzed alone.

#include "foundation/core/window_kinds.h"

#include <nlohmann/json.hpp>

#include <QRectF>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zr {

using Json = nlohmann::ordered_json;

struct ShowWindowCall {
  int64_t id = 0;
};
struct HideWindowCall {
  int64_t id = 0;
};
struct ConnectCall {
  std::string id;
  bool isFileTransfer = false, isViewCamera = false, isTerminal = false, isTcpTunneling = false, isRDP = false;
  std::optional<bool> forceRelay;
  std::optional<std::string> password, connToken;
};
struct BumpMouseCall {
  int dx = 0, dy = 0;
};
// "window id,peer id,session id,kind"; a part that does not read stays empty and says why.
struct MoveTabCall {
  std::optional<int64_t> windowId;
  std::string peerId, sessionId;
  std::optional<WindowType> kind;
  std::vector<std::string> problems;
};
struct OpenMonitorCall {
  int64_t windowId = 0;
  std::string peerId;
  int display = 0, displayCount = 0;
  std::optional<QRectF> screenRect;
  int windowType = 0;
};
// None when the text is no whole number: the call is answered with nothing.
struct RemoteWindowCoordsCall {
  std::optional<int64_t> windowId;
};
// A call without arguments, or one the main window does not answer.
struct PlainCall {};

using MainWindowCall = std::variant<PlainCall, ShowWindowCall, HideWindowCall, ConnectCall, BumpMouseCall, MoveTabCall,
                                    OpenMonitorCall, RemoteWindowCoordsCall>;

// Throws std::invalid_argument (BadArgument for a number out of range) or a JSON type error for
// arguments that do not read, OutsideJsonError for an embedded text beyond the outside limits.
MainWindowCall readMainWindowCall(const std::string& method, const Json& argument);

}  // namespace zr
