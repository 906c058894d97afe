/*
 * Lets programs in the terminal write the clipboard through OSC 52, under the user's consent. The
 * emulator's private OSC hook leads to a chain of checks, each of which logs its refusal, and then
 * to the writer or, when consent is still open, to the blocked callback with the decoded text. The
 * writer reports back through a callback that may come after the terminal is gone, so a shared
 * flag guards it. Mouse events take a separate path through a replaceable handler into the text
 * input.
 */
#include "transfer/terminal/corvidex_terminal.h"

#include "transfer/terminal/terminal_log.h"
#include "foundation/util/log_line.h"

#include <QByteArray>
#include <QStringDecoder>

#include <regex>

namespace zr {

CorvidexTerminal::CorvidexTerminal(int maxLines, std::function<TerminalClipboardWritePermission()> permission,
                                   TerminalClipboardWriter writer, std::function<void(const std::string&)> blocked,
                                   std::function<void(const std::string&)> succeeded)
    : TerminalEmulator(maxLines),
      onClipboardWriteBlocked(std::move(blocked)),
      onClipboardWriteSucceeded(std::move(succeeded)),
      permission_(std::move(permission)),
      writer_(std::move(writer)) {
  onPrivateOsc = [this](const std::string& code, const std::vector<std::string>& args) { handlePrivateOsc(code, args); };
  mouseHandler = WheelButtonFixMouseHandler();
}

CorvidexTerminal::~CorvidexTerminal() { *alive_ = false; }

bool CorvidexTerminal::mouseEvent(const TermMouseEvent& event) {
  if (!mouseHandler) return false;
  auto report = mouseHandler(event, *this);
  if (!report) return false;
  textInput(*report);
  return true;
}

std::optional<std::string> CorvidexTerminal::decodeClipboardPayload(const std::string& payload) {
  // The limit is the padded length of 16777216 bytes: 5592405 full triples and one more byte make
  // 5592406 groups of 4, or 22369624 characters. Without padding that many characters decode to
  // 16777218 bytes, hence the second check below.
  if (payload.size() > kMaxEncodedChars) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Without the abort flag Qt skips invalid characters and would decode what remains.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(payload),
                                                QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  if (static_cast<size_t>(decoded.decoded.size()) > kMaxDecodedBytes) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Decoding serves just as a check, since the original bytes are returned. Stateless makes a
  // sequence cut off at the end an error, and the conversion to QString is what runs the decoder,
  // so hasError must come after it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(*decoded);
  if (utf8.hasError()) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  return decoded.decoded.toStdString();
}

void CorvidexTerminal::handlePrivateOsc(const std::string& code, const std::vector<std::string>& args) {
  if (code != "52") return;
  if (args.size() != 2) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected malformed OSC 52 command");
    return;
  }
  const std::string& selection = args[0];
  const std::regex allowed("^[cpqs0-7]*$");
  if (!std::regex_match(selection, allowed)) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected malformed OSC 52 command");
    return;
  }
  if (args[1] == "?") {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected OSC 52 clipboard query");
    return;
  }
  // Asked anew for each command, so a changed setting counts from the next write; without a
  // callback the answer is denied.
  const auto permission = permission_ ? permission_() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    logLine(lcTerminal, "[CorvidexTerminal] Rejected unauthorized OSC 52 write");
    return;
  }
  // An empty selection counts as the clipboard. "p" alone stops here, while "pc" goes on and just
  // logs the part it ignores.
  if (!selection.empty() && selection.find('c') == std::string::npos) {
    logLine(lcTerminal, "[CorvidexTerminal] Ignored unsupported OSC 52 selection");
    return;
  }
  if (selection.find_first_not_of('c') != std::string::npos)
    logLine(lcTerminal, "[CorvidexTerminal] Ignored unsupported OSC 52 selections");
  auto text = decodeClipboardPayload(args[1]);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    logLine(lcTerminal, "[CorvidexTerminal] Blocked OSC 52 write pending consent");
    if (onClipboardWriteBlocked) onClipboardWriteBlocked(*text);
    return;
  }
  writeClipboard(*text);
}

void CorvidexTerminal::writeClipboard(const std::string& text) {
  if (!writer_) return;
  std::weak_ptr<bool> alive = alive_;
  // The text is captured by value because the writer may answer after this call has returned.
  writer_(text, false, [this, alive, text](bool ok) {
    auto a = alive.lock();
    if (!a || !*a) return;
    if (ok) {
      if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(text);
      return;
    }
    logLine(lcTerminal, "[CorvidexTerminal] OSC 52 clipboard write requires interaction");
    if (onClipboardWriteBlocked) onClipboardWriteBlocked(text);
  });
}

}  // namespace zr
