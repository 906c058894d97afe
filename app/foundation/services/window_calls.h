#pragma once
// Types of window-to-window calls that the layers above share: the answer of
// one window to a call, and the names of the calls that open a session.

#include "foundation/core/window_kinds.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zr {

using Json = nlohmann::ordered_json;

// Answers one call that another window sent to this one.
using WindowMethodHandler = std::function<QCoro::Task<Json>(std::string method, Json arguments, int64_t fromWindowId)>;

// The call that asks a session window of a kind to open one more connection; none for other kinds.
inline constexpr std::string_view openSessionMethod(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop:
      return "new_remote_desktop";
    case WindowType::FileTransfer:
      return "new_file_transfer";
    case WindowType::ViewCamera:
      return "new_view_camera";
    case WindowType::PortForward:
      return "new_port_forward";
    case WindowType::Terminal:
      return "new_terminal";
    default:
      return {};
  }
}

}  // namespace zr
