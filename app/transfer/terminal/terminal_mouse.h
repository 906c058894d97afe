#pragma once
// Mouse reports towards the remote program: the one encoder, and the handler
// that reports wheel turns with their proper codes (64 to 67, no stray bits).

#include "transfer/terminal/terminal_emulator.h"

#include <functional>
#include <optional>
#include <string>

namespace zr {

enum class TermMouseButton { left, middle, right, wheelUp, wheelDown, wheelLeft, wheelRight };

struct TermMouseEvent {
  TermMouseButton button = TermMouseButton::left;
  bool pressed = true;
  CellPos cell;
  int modifiers = 0;  // report bits: Shift 4, Alt 8, Control 16
};

inline constexpr int kMouseMotion = 32;
inline constexpr int kMouseRelease = 3;
inline constexpr int kMouseModifierMask = 28;
inline constexpr int kNormalCoordinateLimit = 223;
inline constexpr int kUtf8CoordinateLimit = 2015;

bool isWheel(TermMouseButton b);

// The bytes of one report, or none when a coordinate lies beyond what the encoding
// can carry: the legacy encodings then send nothing rather than a wrong cell. The
// normal encoding's codes are single bytes (32 + value), never UTF-8 sequences.
std::optional<std::string> encodeTerminalMouseReport(MouseEncoding mode, int button, CellPos position,
                                                     bool release = false);

class WheelButtonFixMouseHandler {
public:
  using PositionProvider = std::function<std::optional<CellPos>()>;
  explicit WheelButtonFixMouseHandler(PositionProvider provider = {}) : provider_(std::move(provider)) {}
  // The report for the event in the terminal's current mode, or none.
  std::optional<std::string> operator()(const TermMouseEvent& event, const TerminalEmulator& terminal) const;

private:
  PositionProvider provider_;
};

// The emulator's own reporting of clicks: presses in click-only mode, presses and
// releases in the tracking modes; none while the program asked for nothing.
std::optional<std::string> defaultMouseReport(const TermMouseEvent& event, const TerminalEmulator& terminal);

}  // namespace zr
