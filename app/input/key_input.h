#pragma once
// The module's key input layer: the toolkit's key events as the input model
// takes them (the physical key as a USB HID usage with left and right
// modifiers apart, the logical key, the character), and the window's keyboard
// state (held physical keys, held logical modifiers, lock states). Tests build
// `KeyEvent`s and set the state directly.

#include <corvidex/key_codes.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

class QKeyEvent;

namespace zr {

class WindowScope;

namespace hid = cvx::keyinput::hid;

enum class KeyEventType { down, repeat, up };

// The logical keys the input path tells apart; every other key is `other`.
enum class LogicalKey {
  other,
  shiftLeft,
  shiftRight,
  controlLeft,
  controlRight,
  altLeft,
  altRight,
  metaLeft,
  metaRight,
  altGraph,
  capsLock,
  numLock,
  scrollLock,
};

struct KeyEvent {
  KeyEventType type = KeyEventType::down;
  uint32_t physicalKey = 0;  // USB HID usage: page in the upper bits
  LogicalKey logicalKey = LogicalKey::other;
  int qtKey = 0;                         // the toolkit's key code, 0 when made here
  std::optional<std::string> character;  // none for an up
  int64_t timeStampMs = 0;

  bool isDown() const { return type == KeyEventType::down; }
  bool isRepeat() const { return type == KeyEventType::repeat; }
  bool isUp() const { return type == KeyEventType::up; }
  uint32_t usage() const { return physicalKey & 0xFFFF; }
};

// The logical key a physical modifier, lock or Windows key stands for.
LogicalKey logicalKeyOf(uint32_t physicalKey);
bool isModifierKey(uint32_t physicalKey);  // 0x700E0 to 0x700E7

using LockStates = cvx::keyinput::LockStates;

// One per window (the keyboard is the window's, not a session's).
class KeyboardState {
public:
  static KeyboardState& of(WindowScope& scope);

  const std::set<uint32_t>& physicalKeysPressed() const { return pressed_; }
  bool isLogicalKeyPressed(LogicalKey key) const { return logical_.count(key) != 0; }
  bool isControlPressed() const;
  bool isShiftPressed() const;
  bool isAltPressed() const;
  bool isMetaPressed() const;

  // The system's lock states where the platform reads them, else those followed here.
  LockStates lockStates() const;
  void setLockStates(LockStates locks) { locks_ = locks; }

  // Follows one event: held keys, held logical keys and lock toggles.
  void apply(const KeyEvent& event);
  // Keyboard focus left the window: no key is known to be held.
  void clearPressed();

private:
  std::set<uint32_t> pressed_;
  std::set<LogicalKey> logical_;
  LockStates locks_;
};

// The toolkit's key event as a `KeyEvent` (the state is not changed); none for a
// key without a physical usage that the toolkit's key code cannot name either.
std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& event, int64_t timeStampMs);
// The HID usage of the toolkit's key code on a US layout, for events without a native scan code; 0 when none.
uint32_t usageFromQtKey(int qtKey);

}  // namespace zr
