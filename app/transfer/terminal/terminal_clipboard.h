#pragma once
// Clipboard writes of terminal programs: the consent value, the writer, the
// banner's coordinator, and the input payload the model sends.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

enum class TerminalClipboardWritePermission { denied, unconfigured, allowed };
enum class TerminalInputSource { keyboard, paste };

// The local option "allow-terminal-clipboard-write" ("", "Y", "N") and the session's clipboard permission.
TerminalClipboardWritePermission terminalClipboardWritePermission(const std::string& localOption,
                                                                  bool remoteClipboardEnabled,
                                                                  bool canRequestConsent = true);

// Sets the system clipboard's text; `done` hears whether it reached the clipboard.
using TerminalClipboardWriter = std::function<void(const std::string& text, bool userInitiated, std::function<void(bool)> done)>;
void writeTerminalClipboard(const std::string& text, bool userInitiated, std::function<void(bool)> done);

// The banner's positive button: writes, then stores the decision when asked to.
QCoro::Task<bool> completeTerminalClipboardWrite(std::string clipboardText, std::function<bool()> canWrite,
                                                 std::function<QCoro::Task<bool>(std::string, bool)> writeClipboard,
                                                 std::function<QCoro::Task<>()> persistAllowed = {});

// What the model sends for text the emulator emits; with source keyboard and no locks, the text itself.
std::string prepareTerminalInputPayload(const std::string& data, TerminalInputSource source, bool bracketedPasteMode,
                                        bool ctrlLocked, bool altLocked);

template <class T>
struct TerminalClipboardNoticeRequest {
  T source;
  std::string text;
  bool persistAllowed = false;
  std::string actionKey() const { return persistAllowed ? "Enable" : "Copy to clipboard"; }
  std::string negativeActionKey() const { return persistAllowed ? "Decline" : "Dismiss"; }
};

// One per terminal window: the request behind its clipboard banner.
template <class T>
class TerminalClipboardNoticeCoordinator {
public:
  using Request = TerminalClipboardNoticeRequest<T>;
  std::function<void()> onChanged;

  const std::optional<Request>& current() const { return current_; }
  bool noticeVisible() const { return visible_; }
  bool actionInProgress() const { return busy_; }
  bool canClaimAction() const { return visible_ && !busy_ && current_.has_value(); }

  std::optional<Request> recordBlocked(const T& source, const std::string& text, const std::string& option,
                                       const std::function<bool(const T&)>& canWrite) {
    if (!canWrite(source)) return std::nullopt;
    const bool requestAllowsPersistence = option.empty();
    if (option != "Y" && !option.empty()) return std::nullopt;
    if (visible_ && busy_) return std::nullopt;
    const bool wasVisible = visible_;
    const bool persist = wasVisible && current_ ? current_->persistAllowed : requestAllowsPersistence;
    current_ = Request{source, text, persist};
    if (wasVisible) return std::nullopt;
    visible_ = true;
    return current_;
  }
  std::optional<Request> claimCurrentAction() {
    if (!canClaimAction()) return std::nullopt;
    busy_ = true;
    notify();
    return current_;
  }
  void releaseAction() {
    if (!busy_) return;
    busy_ = false;
    notify();
  }
  bool beginClose() {
    if (!visible_) return false;
    busy_ = true;
    notify();
    return true;
  }
  void clear() {
    current_.reset();
    visible_ = false;
    busy_ = false;
  }
  void noticeClosed() { clear(); }
  std::optional<Request> currentForSource(const T& source) const {
    if (current_ && current_->source == source) return current_;
    return std::nullopt;
  }

private:
  void notify() {
    if (onChanged) onChanged();
  }
  std::optional<Request> current_;
  bool visible_ = false;
  bool busy_ = false;
};

}  // namespace zr
