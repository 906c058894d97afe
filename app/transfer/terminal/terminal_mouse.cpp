/*
 * Turns clicks and wheel turns into the escape sequences a remote program has asked for.
 * WheelButtonFixMouseHandler codes the wheel itself and passes other buttons to
 * defaultMouseReport; both end in encodeTerminalMouseReport. The terminal's mouse mode decides
 * whether an event is reported, its encoding decides the bytes, and an empty result means nothing
 * is to be sent.
 */
#include "transfer/terminal/terminal_mouse.h"

namespace zr {

namespace {

// Writes at most two bytes, so c must stay below 0x800; the coordinate limit keeps to that, as 32
// + 2015 = 2047. Example: 283 (0x11B) becomes C4 9B.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool isWheel(TermMouseButton b) {
  return b == TermMouseButton::wheelUp || b == TermMouseButton::wheelDown || b == TermMouseButton::wheelLeft ||
         b == TermMouseButton::wheelRight;
}

std::optional<std::string> encodeTerminalMouseReport(MouseEncoding mode, int button, CellPos position, bool release) {
  const int x = position.col + 1;
  const int y = position.row + 1;
  // Outside SGR a release cannot name its button: the code becomes 3 plus the modifiers, so 20
  // turns into 23.
  const int reported = release ? (kMouseRelease | (button & kMouseModifierMask)) : button;
  switch (mode) {
    case MouseEncoding::normal: {
      // 223 is the largest coordinate that fits one byte, 32 + 223 = 255.
      if (x > kNormalCoordinateLimit || y > kNormalCoordinateLimit || 32 + reported > 255) return std::nullopt;
      std::string out = "\x1b[M";
      out += static_cast<char>(32 + reported);
      out += static_cast<char>(32 + x);
      out += static_cast<char>(32 + y);
      return out;
    }
    case MouseEncoding::utf8: {
      if (x > kUtf8CoordinateLimit || y > kUtf8CoordinateLimit) return std::nullopt;
      std::string out = "\x1b[M";
      appendUtf8(out, 32 + reported);
      appendUtf8(out, 32 + x);
      appendUtf8(out, 32 + y);
      return out;
    }
    // The final letter marks the release here, so the button keeps its own code. Decimal numbers
    // need no limit.
    case MouseEncoding::sgr:
      return "\x1b[<" + std::to_string(button) + ";" + std::to_string(x) + ";" + std::to_string(y) +
             (release ? "m" : "M");
    // Only the button is offset by 32; the coordinates are plain.
    case MouseEncoding::urxvt:
      return "\x1b[" + std::to_string(32 + reported) + ";" + std::to_string(x) + ";" + std::to_string(y) + "M";
  }
  return std::nullopt;
}

std::optional<std::string> defaultMouseReport(const TermMouseEvent& event, const TerminalEmulator& terminal) {
  const MouseMode mode = terminal.mouseMode();
  if (mode == MouseMode::none || isWheel(event.button)) return std::nullopt;
  if (mode == MouseMode::clickOnly && !event.pressed) return std::nullopt;
  // Wheel buttons have returned above, so what remains after left and middle is right.
  const int code = event.button == TermMouseButton::left ? 0 : event.button == TermMouseButton::middle ? 1 : 2;
  const int mods = mode == MouseMode::clickOnly ? 0 : (event.modifiers & kMouseModifierMask);
  return encodeTerminalMouseReport(terminal.mouseEncoding(), code | mods, event.cell, !event.pressed);
}

std::optional<std::string> WheelButtonFixMouseHandler::operator()(const TermMouseEvent& event,
                                                                  const TerminalEmulator& terminal) const {
  if (!isWheel(event.button)) return defaultMouseReport(event, terminal);
  const MouseMode mode = terminal.mouseMode();
  if (mode == MouseMode::none || mode == MouseMode::clickOnly || !event.pressed) return std::nullopt;
  // The starting value stands for wheelUp. The event's modifiers are left out on purpose of the
  // code, so 64 to 67 go out unchanged.
  int button = 64;
  if (event.button == TermMouseButton::wheelDown) button = 65;
  if (event.button == TermMouseButton::wheelLeft) button = 66;
  if (event.button == TermMouseButton::wheelRight) button = 67;
  CellPos position = event.cell;
  // The provider's cell wins over the event's; without a provider, or when it has none, the
  // event's cell stays.
  if (provider_)
    if (auto p = provider_()) position = *p;
  return encodeTerminalMouseReport(terminal.mouseEncoding(), button, position);
}

}  // namespace zr
