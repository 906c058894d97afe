/*
 * Turns native key codes into full HID keyboard usages by table lookup and a few range rules, and
 * reads the lock keys' toggle states on Windows. The table is filled at compile time and stores
 * just the low byte of a usage; the page is added as the result is returned. Unextended Windows
 * codes up to 88 go through the evdev lookup, so an edit to entries 1 to 88 changes both
 * platforms.
 */
#include "corvidex/key_codes.h"

#include <array>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cvx::keyinput {

namespace {

// evdev codes 1 to 127: the first 88 are the set-1 scan codes as well.
constexpr std::array<uint8_t, 128> kEvdev = [] {
  // Zero marks an unknown key, so gaps such as 84 and 101 need no entry.
  std::array<uint8_t, 128> t{};
  t[1] = 0x29;
  for (int i = 2; i <= 10; ++i) t[i] = uint8_t(0x1E + i - 2);  // 1 .. 9
  t[11] = 0x27;                                                 // 0
  t[12] = 0x2D, t[13] = 0x2E, t[14] = 0x2A, t[15] = 0x2B;
  // HID numbers the letters alphabetically while key codes follow the rows, so each row is spelled
  // out: code 16 (Q) gives 0x14.
  const uint8_t qwerty[] = {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13};
  for (int i = 0; i < 10; ++i) t[16 + i] = qwerty[i];
  t[26] = 0x2F, t[27] = 0x30, t[28] = 0x28, t[29] = 0xE0;
  const uint8_t asdf[] = {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F};
  for (int i = 0; i < 9; ++i) t[30 + i] = asdf[i];
  t[39] = 0x33, t[40] = 0x34, t[41] = 0x35, t[42] = 0xE1, t[43] = 0x31;
  const uint8_t zxcv[] = {0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10};
  for (int i = 0; i < 7; ++i) t[44 + i] = zxcv[i];
  t[51] = 0x36, t[52] = 0x37, t[53] = 0x38, t[54] = 0xE5, t[55] = 0x55, t[56] = 0xE2, t[57] = 0x2C, t[58] = 0x39;
  // 59 gives 0x3A and 68 gives 0x43; F11 and F12 do not follow on and are set at 87 and 88.
  for (int i = 59; i <= 68; ++i) t[i] = uint8_t(0x3A + i - 59);  // F1 .. F10
  t[69] = 0x53, t[70] = 0x47;
  const uint8_t pad[] = {0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59, 0x5A, 0x5B, 0x62, 0x63};
  for (int i = 0; i < 13; ++i) t[71 + i] = pad[i];
  t[85] = 0x94, t[86] = 0x64, t[87] = 0x44, t[88] = 0x45;
  t[89] = 0x87, t[90] = 0x92, t[91] = 0x93, t[92] = 0x8A, t[93] = 0x88, t[94] = 0x8B, t[95] = 0x8C;
  t[96] = 0x58, t[97] = 0xE4, t[98] = 0x54, t[99] = 0x46, t[100] = 0xE6;
  t[102] = 0x4A, t[103] = 0x52, t[104] = 0x4B, t[105] = 0x50, t[106] = 0x4F;
  t[107] = 0x4D, t[108] = 0x51, t[109] = 0x4E, t[110] = 0x49, t[111] = 0x4C;
  t[113] = 0x7F, t[114] = 0x81, t[115] = 0x80, t[116] = 0x66, t[117] = 0x67, t[119] = 0x48;
  t[121] = 0x85, t[122] = 0x90, t[123] = 0x91, t[124] = 0x89, t[125] = 0xE3, t[126] = 0xE7, t[127] = 0x65;
  return t;
}();

// Zero must pass through unchanged: with the page added it would become 0x70000 and no longer read
// as unknown.
uint32_t full(uint32_t usage) { return usage ? kKeyboardPage | usage : 0; }

}  // namespace

uint32_t usageFromEvdev(uint32_t code) {
  if (code < kEvdev.size()) return full(kEvdev[code]);
  if (code >= 183 && code <= 194) return full(0x68 + code - 183);  // F13 .. F24
  return 0;
}

uint32_t usageFromWindowsScanCode(uint32_t sc, bool extended) {
  if (!extended) {
    // Past 88 the two numberings part: 0x59 gives 0x67 here, but entry 89 of the table holds 0x87.
    if (sc <= 88) return usageFromEvdev(sc);
    switch (sc) {
      case 0x59: return full(0x67);
      case 0x70: return full(0x88);
      case 0x73: return full(0x87);
      case 0x76: return full(0x73);
      case 0x79: return full(0x8A);
      case 0x7B: return full(0x8B);
      case 0x7D: return full(0x89);
      case 0x7E: return full(0x85);
      default: break;
    }
    // 0x64 gives 0x68 and 0x6E gives 0x72; F24 lies outside the run, at 0x76 above.
    if (sc >= 0x64 && sc <= 0x6E) return full(0x68 + sc - 0x64);  // F13 .. F23
    return 0;
  }
  // The prefix can give a code another key: 0x1D is left Control without it and right Control
  // (0xE4) with it.
  switch (sc) {
    case 0x1C: return full(0x58);
    case 0x1D: return full(0xE4);
    case 0x20: return full(0x7F);
    case 0x2E: return full(0x81);
    case 0x30: return full(0x80);
    case 0x35: return full(0x54);
    case 0x37: return full(0x46);
    case 0x38: return full(0xE6);
    case 0x45: return full(0x53);
    case 0x46: return full(0x48);
    case 0x47: return full(0x4A);
    case 0x48: return full(0x52);
    case 0x49: return full(0x4B);
    case 0x4B: return full(0x50);
    case 0x4D: return full(0x4F);
    case 0x4F: return full(0x4D);
    case 0x50: return full(0x51);
    case 0x51: return full(0x4E);
    case 0x52: return full(0x49);
    case 0x53: return full(0x4C);
    case 0x5B: return full(0xE3);
    case 0x5C: return full(0xE7);
    case 0x5D: return full(0x65);
    case 0x5E: return full(0x66);
    default: return 0;
  }
}

std::optional<LockStates> systemLockStates() {
#ifdef _WIN32
  // The low bit of GetKeyState is the toggle; the high bit tells whether the key is down and must
  // be masked off. The values fill LockStates by position, so their order has to match its fields.
  return LockStates{(GetKeyState(VK_CAPITAL) & 1) != 0, (GetKeyState(VK_NUMLOCK) & 1) != 0,
                    (GetKeyState(VK_SCROLL) & 1) != 0};
#else
  return std::nullopt;
#endif
}

}  // namespace cvx::keyinput
