#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zr {

// A session id: an RFC 4122 UUID, kept as its 16 bytes in text order.
class Uuid {
public:
  Uuid() = default;
  // Throws std::invalid_argument (a format error) for anything but a UUID text.
  static Uuid parse(std::string_view text);
  static Uuid v4();

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  std::string toString() const;
  bool isNil() const;
  bool operator==(const Uuid&) const = default;

private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace zr
