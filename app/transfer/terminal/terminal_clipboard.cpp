/*
 * Decides whether a terminal program may set the local clipboard, performs that write, and shapes
 * typed or pasted text before it is sent. The write with consent is a coroutine that checks,
 * writes and then stores the choice, each step only after the one before succeeded. The functions
 * share no state of their own.
 */
#include "transfer/terminal/terminal_clipboard.h"

#include "transfer/terminal/terminal_log.h"
#include "foundation/util/log_line.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zr {

TerminalClipboardWritePermission terminalClipboardWritePermission(const std::string& localOption,
                                                                  bool remoteClipboardEnabled,
                                                                  bool canRequestConsent) {
  if (!remoteClipboardEnabled) return TerminalClipboardWritePermission::denied;
  // Besides "Y", only an empty option can lead past denied, and only when consent can be
  // requested; "N" and unknown values reach the last return.
  if (localOption == "Y") return TerminalClipboardWritePermission::allowed;
  if (localOption.empty() && canRequestConsent) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

void writeTerminalClipboard(const std::string& text, bool, std::function<void(bool)> done) {
  // The cast gives null under a plain QCoreApplication or with no application at all, where there
  // is no clipboard to ask for.
  QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::clipboard()
                              : nullptr;
  if (!clipboard) {
    logLine(lcTerminal, "[Terminal] Failed to write clipboard: no clipboard");
    if (done) done(false);
    return;
  }
  clipboard->setText(QString::fromStdString(text));
  if (done) done(true);
}

QCoro::Task<bool> completeTerminalClipboardWrite(std::string clipboardText, std::function<bool()> canWrite,
                                                 std::function<QCoro::Task<bool>(std::string, bool)> writeClipboard,
                                                 std::function<QCoro::Task<>()> persistAllowed) {
  if (!canWrite()) co_return false;
  // Each task is named: a temporary task inside a conditional co_await is not kept alive by this compiler.
  QCoro::Task<bool> write = writeClipboard(std::move(clipboardText), true);
  const bool written = co_await write;
  if (!written) co_return false;
  if (persistAllowed) {
    QCoro::Task<> persist = persistAllowed();
    co_await persist;
  }
  co_return true;
}

std::string prepareTerminalInputPayload(const std::string& data, TerminalInputSource source, bool bracketedPasteMode,
                                        bool ctrlLocked, bool altLocked) {
  std::string out = data;
  if (source == TerminalInputSource::paste) {
    if (bracketedPasteMode) out = "\x1b[200~" + out + "\x1b[201~";
    return out;
  }
  if (ctrlLocked && out.size() == 1) {
    // c keeps the typed character, so the second test does not see the first one's result: 'c'
    // (0x63) gives 0x03, and '[' (0x5B) gives 0x1B.
    const char c = out[0];
    if (c >= 'a' && c <= 'z') out = std::string(1, static_cast<char>(c - 'a' + 1));
    if (c >= '@' && c <= '_') out = std::string(1, static_cast<char>(c - '@'));
  }
  // Comes after Ctrl, so with both locks 'c' becomes ESC 0x03.
  if (altLocked && !out.empty()) out = "\x1b" + out;
  return out;
}

}  // namespace zr
