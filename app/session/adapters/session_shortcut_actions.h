#pragma once
// The session's own shortcut handlers: every action of the table whose handler
// is not a toolbar entry. Each does what its button or menu entry does, and
// quietly nothing when the session's state does not allow it.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class Corvidex;
class DesktopTabController;
class FFI;
class PeerInfo;

// The toolbar's state as the two toolbar actions switch it (the toolbar sits above this layer).
struct ShortcutToolbarActions {
  std::function<void()> switchHide;
  std::function<void()> switchPin;
};

// Registers the handlers on the session's shortcut model; without a tab controller
// the tab actions, without toolbar actions the toolbar ones, are left out.
void registerSessionShortcutActions(FFI& ffi, DesktopTabController* tabController = nullptr,
                                    std::optional<ShortcutToolbarActions> toolbarState = std::nullopt);

// Whether privacy mode `implKey` lets the user switch displays of this peer.
bool allowDisplaySwitchInPrivacyMode(Corvidex& bind, const PeerInfo& pi, const std::string& implKey);
// Whether the toolbar offers the virtual display menu for this session's peer.
bool showVirtualDisplayMenu(const FFI& ffi);

}  // namespace zr
