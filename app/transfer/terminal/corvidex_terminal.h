#pragma once
// The terminal of every terminal tab: the emulator with 10000 lines, the clipboard
// command OSC 52 under the local consent rule, and the mouse handler hook.

#include "transfer/terminal/terminal_clipboard.h"
#include "transfer/terminal/terminal_emulator.h"
#include "transfer/terminal/terminal_mouse.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class CorvidexTerminal : public TerminalEmulator {
public:
  static constexpr size_t kMaxDecodedBytes = 16777216;
  static constexpr size_t kMaxEncodedChars = 22369624;
  using MouseHandler = std::function<std::optional<std::string>(const TermMouseEvent&, const TerminalEmulator&)>;

  CorvidexTerminal(int maxLines, std::function<TerminalClipboardWritePermission()> clipboardWritePermission,
                   TerminalClipboardWriter onClipboardWrite,
                   std::function<void(const std::string&)> onClipboardWriteBlocked = {},
                   std::function<void(const std::string&)> onClipboardWriteSucceeded = {});
  ~CorvidexTerminal() override;

  std::function<void(const std::string&)> onClipboardWriteBlocked;
  std::function<void(const std::string&)> onClipboardWriteSucceeded;

  // The replaceable mouse handler; a report it gives goes to the output path.
  MouseHandler mouseHandler;
  // Whether the event was reported.
  bool mouseEvent(const TermMouseEvent& event);

  // Decodes an OSC 52 payload; none (and a log line) when it is refused.
  static std::optional<std::string> decodeClipboardPayload(const std::string& payload);

private:
  void handlePrivateOsc(const std::string& code, const std::vector<std::string>& args);
  void writeClipboard(const std::string& text);

  std::function<TerminalClipboardWritePermission()> permission_;
  TerminalClipboardWriter writer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zr
