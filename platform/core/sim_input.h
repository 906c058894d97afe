#pragma once
// Input that reaches a peer: mouse and pointer messages, keys and focus, as the
// module sends them. A simulated peer shows it on its displays (the pointer
// follows the controller, typed text appears); input of a session whose peer
// has not granted the "keyboard" permission is refused and counted.

#include "core.h"

#include <functional>
#include <optional>
#include <string>

namespace cvx::core {

struct InputAccess {
  // The peer of a session; none for an unknown session.
  std::function<std::optional<std::string>(const std::string& sessionId)> peerOf;
  // Whether the peer lets this side control it (its "keyboard" permission).
  std::function<bool(const std::string& peerId)> controlGranted;
  // True when the core's shortcut matcher took the key, which then never reaches the peer.
  std::function<bool(const Call& keyEvent)> takenByShortcut;
  // Every key that reaches the peer (its HID usage), after the peer saw it.
  std::function<void(const std::string& sessionId, int usage, bool down)> onKey;
};

void registerInputHandlers(Core& core, InputAccess access);

}  // namespace cvx::core
