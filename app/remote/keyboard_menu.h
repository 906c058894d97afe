#pragma once
// The toolbar's "Keyboard Settings" menu of a remote-desktop session: keyboard
// mode, the local layout type for a Mac peer, the local input source, view-only,
// showing one's own cursor, the keyboard and mouse switches, the trackpad speed
// and a phone's hardware buttons. Built afresh on every open; the button hides
// while the session lacks keyboard permission.

#include "remote/toolbar_buttons.h"

#include <string>
#include <vector>

namespace zr {

class FFI;

struct InputModeMenu {
  const char* key;
  const char* menu;
};
inline constexpr InputModeMenu kInputModes[] = {
    {"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

// The modes offered, in order: one when the local input source is "Input source 2", only "map" for a
// Wayland peer, and never one the peer does not take.
std::vector<std::string> offeredKeyboardModes(FFI& ffi, const std::string& inputSource);

class KeyboardMenu {
public:
  KeyboardMenu(std::string id, FFI& ffi);
  // The button, shown while the session has keyboard permission and rebuilt as its model changes.
  toolbar::IconSubmenuButton* build(QWidget* parent);
  std::vector<toolbar::MenuItem> children();

private:
  std::string id_;
  FFI& ffi_;
};

}  // namespace zr
