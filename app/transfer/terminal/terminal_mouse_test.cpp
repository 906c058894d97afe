/*
 * Compares mouse reports byte for byte, first from the encoder alone and then through the wheel
 * handler with a real emulator. The emulator is put into its modes by writing the escape sequences
 * a remote program would send, and those settings add up within a test, so the order of the writes
 * matters. Cells count from zero, while the expected reports count from one.
 */
#include "transfer/terminal/terminal_mouse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zr {
namespace {

// Spells out bytes above 127 as numbers, so that no text encoding can alter them.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

struct EncodeCase {
  MouseEncoding mode;
  int button;
  CellPos at;
  bool release;
  std::optional<std::string> expected;
};

// Button codes are sums: 48 is motion 32 plus Control 16, and 20 is Control 16 plus Shift 4. The
// urxvt 80 is 32 + 48, and the normal release byte 55 is 32 + 20 + 3.
TEST(MouseReport, EncodesEveryEncodingForPressMotionAndRelease) {
  const std::vector<EncodeCase> cases = {
      {MouseEncoding::sgr, 0, {0, 0}, false, "\x1b[<0;1;1M"},
      {MouseEncoding::sgr, 0, {0, 0}, true, "\x1b[<0;1;1m"},
      {MouseEncoding::sgr, 48, {4, 2}, false, "\x1b[<48;5;3M"},
      {MouseEncoding::sgr, 20, {9, 4}, true, "\x1b[<20;10;5m"},  // a release keeps its modifier bits
      {MouseEncoding::sgr, 0, {2999, 4999}, false, "\x1b[<0;3000;5000M"},
      {MouseEncoding::urxvt, 48, {4, 2}, false, "\x1b[80;5;3M"},
      {MouseEncoding::urxvt, 0, {0, 0}, true, "\x1b[35;1;1M"},
      {MouseEncoding::normal, 0, {0, 0}, false, "\x1b[M" + bytes({32, 33, 33})},
      {MouseEncoding::normal, 0, {0, 0}, true, "\x1b[M" + bytes({35, 33, 33})},
      {MouseEncoding::normal, 20, {0, 0}, true, "\x1b[M" + bytes({55, 33, 33})},
      {MouseEncoding::normal, 32, {4, 2}, false, "\x1b[M" + bytes({64, 37, 35})},
      {MouseEncoding::utf8, 0, {0, 0}, false, "\x1b[M" + bytes({32, 33, 33})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encodeTerminalMouseReport(c.mode, c.button, c.at, c.release), c.expected)
        << int(c.mode) << " " << c.button << " " << c.at.col;
}

TEST(MouseReport, NormalEncodingSendsSingleBytesUpToItsLimitAndNothingBeyond) {
  // Column 200 is the value 201, the byte 233: one byte, never a two-byte UTF-8 sequence.
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::normal, 0, {200, 100}), "\x1b[M" + bytes({32, 233, 133}));
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::normal, 0, {222, 0}), "\x1b[M" + bytes({32, 255, 33}));
  // Column 223 is the value 224, and 32 + 224 = 256 no longer fits a byte.
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::normal, 0, {223, 0}), std::nullopt);
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::normal, 0, {0, 250}), std::nullopt);
  // A release beyond the limit is dropped just like a press.
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::normal, 0, {250, 0}, true), std::nullopt);
}

TEST(MouseReport, Utf8EncodingCarriesLargeCoordinatesAsCharacters) {
  // Column 250: the value 251, the character 283, two UTF-8 bytes.
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::utf8, 0, {250, 0}), "\x1b[M \xc4\x9b!");
  // Column 2014 gives 32 + 2015 = 2047, the last character that two UTF-8 bytes can hold; the next
  // column is refused.
  EXPECT_TRUE(encodeTerminalMouseReport(MouseEncoding::utf8, 0, {2014, 0}).has_value());
  EXPECT_EQ(encodeTerminalMouseReport(MouseEncoding::utf8, 0, {2015, 0}), std::nullopt);
}

TEST(WheelHandler, ReportsTheWheelWithItsOwnCodesOnlyWhenTheProgramAsks) {
  TerminalEmulator t;
  WheelButtonFixMouseHandler handler;
  // Shift (4) is set here so that the plain 64 below proves the modifiers are left out.
  TermMouseEvent up{TermMouseButton::wheelUp, true, {3, 4}, 4};
  EXPECT_EQ(handler(up, t), std::nullopt);  // nothing asked
  t.write("\x1b[?9h");
  EXPECT_EQ(handler(up, t), std::nullopt);  // click only: the view sends arrow keys
  // Mode 1000 takes over from click-only and 1006 selects the SGR encoding.
  t.write("\x1b[?1000h\x1b[?1006h");
  EXPECT_EQ(handler(up, t), "\x1b[<64;4;5M");  // no modifier bits on the wheel
  TermMouseEvent down{TermMouseButton::wheelDown, true, {3, 4}, 0};
  EXPECT_EQ(handler(down, t), "\x1b[<65;4;5M");
  down.pressed = false;
  EXPECT_EQ(handler(down, t), std::nullopt);
  // Without 1006 the same turn falls back to the normal encoding: 32 + 64 = 96, column 32 + 4 =
  // 36, row 32 + 5 = 37.
  t.write("\x1b[?1006l");
  EXPECT_EQ(handler(up, t), "\x1b[M" + bytes({96, 36, 37}));
}

TEST(WheelHandler, UsesTheProvidersCellWhenItHasOne) {
  TerminalEmulator t;
  t.write("\x1b[?1000h\x1b[?1006h");
  // The event below says cell 0,0, so 8;2 in the report can only come from the provider's 7,1.
  WheelButtonFixMouseHandler handler([] { return std::optional<CellPos>(CellPos{7, 1}); });
  EXPECT_EQ(handler(TermMouseEvent{TermMouseButton::wheelUp, true, {0, 0}, 0}, t), "\x1b[<64;8;2M");
}

TEST(WheelHandler, ClicksAreReportedAsTheModeSays) {
  TerminalEmulator t;
  WheelButtonFixMouseHandler handler;
  // Control (16) is held, which separates the modes: click-only drops it, tracking adds it to the
  // button.
  TermMouseEvent press{TermMouseButton::left, true, {0, 0}, 16};
  TermMouseEvent release = press;
  release.pressed = false;
  EXPECT_EQ(handler(press, t), std::nullopt);
  t.write("\x1b[?9h");
  EXPECT_EQ(handler(press, t), "\x1b[M" + bytes({32, 33, 33}));  // click only: no modifiers, no release
  EXPECT_EQ(handler(release, t), std::nullopt);
  t.write("\x1b[?1000h\x1b[?1006h");
  EXPECT_EQ(handler(press, t), "\x1b[<16;1;1M");
  // In SGR the release repeats the press code 16, and the small m alone tells them apart.
  EXPECT_EQ(handler(release, t), "\x1b[<16;1;1m");
}

}  // namespace
}  // namespace zr
