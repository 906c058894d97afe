#pragma once
// The platform's half of key input: native scan codes to USB HID usages
// (keyboard page 0x07, usage in the lower 16 bits) and the lock states the
// system reports. Plain C++: the module's KeyInput layer builds on it.

#include <cstdint>
#include <optional>

namespace cvx::keyinput {

constexpr uint32_t kKeyboardPage = 0x70000;

// Usages on the keyboard page, as full values (page in the upper bits).
namespace hid {
constexpr uint32_t a = 0x70004;
constexpr uint32_t enter = 0x70028;
constexpr uint32_t escape = 0x70029;
constexpr uint32_t backspace = 0x7002A;
constexpr uint32_t tab = 0x7002B;
constexpr uint32_t space = 0x7002C;
constexpr uint32_t capsLock = 0x70039;
constexpr uint32_t scrollLock = 0x70047;
constexpr uint32_t numLock = 0x70053;
constexpr uint32_t controlLeft = 0x700E0;
constexpr uint32_t shiftLeft = 0x700E1;
constexpr uint32_t altLeft = 0x700E2;
constexpr uint32_t metaLeft = 0x700E3;
constexpr uint32_t controlRight = 0x700E4;
constexpr uint32_t shiftRight = 0x700E5;
constexpr uint32_t altRight = 0x700E6;
constexpr uint32_t metaRight = 0x700E7;
}  // namespace hid

// A Linux evdev key code (the X and Wayland key code minus 8); 0 when unknown.
uint32_t usageFromEvdev(uint32_t code);
// A Windows set-1 scan code, `extended` for the E0 prefix; 0 when unknown.
uint32_t usageFromWindowsScanCode(uint32_t scanCode, bool extended);

struct LockStates {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
  bool operator==(const LockStates&) const = default;
};

// The system's lock states where the platform can read them (Windows); none
// elsewhere, where the module follows the lock keys it sees.
std::optional<LockStates> systemLockStates();

}  // namespace cvx::keyinput
