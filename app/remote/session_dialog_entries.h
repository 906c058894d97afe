#pragma once
// The session dialogs as entries of a remote tab's menu, until the session
// toolbar offers them in its own menus.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class FFI;
class WindowScope;

struct SessionDialogEntry {
  // A translation key.
  std::string label;
  std::function<void()> open;
};

// What the session allows of: OS password, custom image quality, trackpad speed, note, switch sides.
std::vector<SessionDialogEntry> sessionDialogEntries(WindowScope& scope, const std::shared_ptr<FFI>& ffi);

// Opens the restart dialog of the session; the peer restarts after OK.
void openRestartDialog(const std::shared_ptr<FFI>& ffi);

}  // namespace zr
