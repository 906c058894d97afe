// The terminal emulator fed by the peer's program: whatever bytes arrive, in whatever pieces, the
// screen keeps its size, the scroll-back its cap, and OSC 52 clipboard commands are ruled on by the
// consent rule alone: nothing is written while writing is off, and what is written is within the
// decoded cap.
//
// The first byte sets the consent (bit 0: writes allowed) and the piece size (the rest, plus one);
// the last byte the size the window is dragged to at the end.
#include "transfer/terminal/corvidex_terminal.h"

#include "qt_loop.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  zr::fuzz::startApp<QGuiApplication>(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool allowed = data[0] & 1;
  const std::size_t piece = (data[0] >> 1) + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  int writes = 0;
  zr::CorvidexTerminal terminal(
      200,
      [allowed] {
        return allowed ? zr::TerminalClipboardWritePermission::allowed : zr::TerminalClipboardWritePermission::denied;
      },
      [&writes](const std::string& decoded, bool, std::function<void(bool)> done) {
        if (decoded.size() > zr::CorvidexTerminal::kMaxDecodedBytes) std::abort();
        ++writes;
        if (done) done(true);
      });
  std::string answered;
  terminal.onOutput = [&answered](std::string_view out) {
    if (answered.size() < (1u << 20)) answered.append(out);
  };
  for (std::size_t at = 0; at < text.size(); at += piece) terminal.write(text.substr(at, piece));
  if (!allowed && writes != 0) std::abort();
  if (terminal.rows() != 24 || terminal.cols() != 80 || terminal.scrollbackLines() > 200) std::abort();
  terminal.resize(40, 10, 8, 16);
  terminal.write(text.substr(0, 4096));
  // The user then drags the window to a size the last byte picks, down to a single cell, and
  // the program goes on writing.
  const std::uint8_t last = data[size - 1];
  const int cols = 1 + last % 16 * 9, rows = 1 + last / 16 * 3;
  terminal.resize(cols, rows, 8, 16);
  terminal.write(text.substr(0, 4096));
  if (terminal.rows() != rows || terminal.cols() != std::max(cols, 2) || terminal.scrollbackLines() > 200)
    std::abort();
  return 0;
}
