/*
 * Converts a UUID between its text and its 16 bytes, and makes random ones.
 */
#include "bridge/uuid.h"

#include <random>
#include <stdexcept>

namespace zr {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Reads two hex digits per byte, stepping over the dashes: "3f" gives 3 << 4 | 15 = 63. Digits of
// either case are taken, while toString writes lower case.
Uuid Uuid::parse(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw std::invalid_argument("The provided UUID is invalid: " + std::string(text));
  Uuid u;
  size_t byte = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("The provided UUID is invalid: " + std::string(text));
    u.bytes_[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

// Each 32-bit draw fills four bytes, low byte first.
Uuid Uuid::v4() {
  std::random_device rd;
  Uuid u;
  for (size_t i = 0; i < 16; i += 4) {
    uint32_t r = rd();
    for (size_t k = 0; k < 4; ++k) u.bytes_[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // Version and variant overwrite random bits, so this must follow the fill: 0xFF becomes 0x4F in
  // byte 6 and 0xBF in byte 8.
  u.bytes_[6] = static_cast<uint8_t>((u.bytes_[6] & 0x0F) | 0x40);
  u.bytes_[8] = static_cast<uint8_t>((u.bytes_[8] & 0x3F) | 0x80);
  return u;
}

std::string Uuid::toString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0xF];
  }
  return out;
}

bool Uuid::isNil() const {
  for (auto b : bytes_)
    if (b) return false;
  return true;
}

}  // namespace zr
