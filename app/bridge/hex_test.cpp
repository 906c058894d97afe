#include "bridge/hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zr {
namespace {

TEST(Hex, DigitValuesOfBothCasesAndNothingAround) {
  const std::string digits = "0123456789abcdef";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hexValue(digits[v]), v);
    EXPECT_EQ(hexValue(static_cast<char>(std::toupper(digits[v]))), v);
  }
  // The neighbours of each range in ASCII, and bytes above it.
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xff'}) EXPECT_EQ(hexValue(c), -1) << int(c);
}

TEST(Hex, BytesAreWrittenAsTwoLowerCaseDigits) {
  std::string out = "x";
  for (std::uint8_t b : {0x00, 0x0f, 0xa0, 0xff}) appendHex(out, b);
  EXPECT_EQ(out, "x000fa0ff");
}

}  // namespace
}  // namespace zr
