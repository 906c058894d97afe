#pragma once
// Hexadecimal digits, read and written. Header only: the core stand-in, which
// sees only this folder's headers, writes its ids with the same digits.

#include <cstdint>
#include <string>

namespace zr {

// 0 to 15 for a digit of either case; -1 for any other character.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte's two lower-case digits, high one first, appended to `out`.
inline void appendHex(std::string& out, std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace zr
