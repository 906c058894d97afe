#pragma once
// The terminal window's clipboard-consent banner: a program of one of its tabs
// asked to set this computer's clipboard and could not on its own. While nobody
// has decided, the banner asks ("Decline" / "Enable", stored as "N" / "Y" only
// once that succeeded); when writes are allowed but one failed, it offers
// "Copy to clipboard" or "Dismiss". One banner per window, one request at a time.

#include "transfer/terminal/terminal_clipboard.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace zr {

class WindowScope;

inline constexpr const char* kTerminalClipboardOption = "allow-terminal-clipboard-write";

// The tab a clipboard request came from.
struct TerminalClipboardSource {
  std::string peerId;
  int terminalId = 0;
  std::string tabKey;
  bool operator==(const TerminalClipboardSource&) const = default;
};

bool canConfigureTerminalClipboardPermission(bool settingsDisabled, bool optionFixed);
bool canHandleTerminalClipboardWriteRequest(const std::string& localOption, bool canConfigurePermission);

class TerminalClipboardBanner : public QObject {
  Q_OBJECT
public:
  using Coordinator = TerminalClipboardNoticeCoordinator<TerminalClipboardSource>;

  // `writeCheck`: may the source's write happen now (window, session, permission, tab, model).
  TerminalClipboardBanner(WindowScope& scope, std::function<bool(const TerminalClipboardSource&)> writeCheck);
  ~TerminalClipboardBanner() override;

  // The window can take requests now (settings, the option's fixing, the option itself).
  bool canHandleRequests() const;

  // A tab's blocked write.
  void onBlocked(const TerminalClipboardSource& source, const std::string& text);
  // A tab's write succeeded: a banner for that source has nothing left to ask.
  void onSucceeded(const TerminalClipboardSource& source);
  void onTabRemoved(const std::string& tabKey);
  // The window closes its tabs or goes: no banner and no request.
  void clear();

  // The buttons.
  QCoro::Task<> negative();
  QCoro::Task<> positive();

  const Coordinator& coordinator() const { return coordinator_; }
  QWidget* overlay() const { return overlay_; }

  // Replaceable for tests: where the choice is stored and how the clipboard is written.
  std::function<QCoro::Task<>(std::string value)> storeOption;
  TerminalClipboardWriter writer = writeTerminalClipboard;

private:
  std::string readOption() const;
  QCoro::Task<bool> completeWrite(Coordinator::Request request);
  void show();
  void refresh();
  void closeBanner();
  void removeOverlay();
  void onOverlayGone();

  WindowScope& scope_;
  std::function<bool(const TerminalClipboardSource&)> writeCheck_;
  Coordinator coordinator_;
  // The banner stands in the window's overlay, which may delete it: its children below
  // are used only while this pointer says it stands.
  QPointer<QWidget> overlay_;
  QLabel* message_ = nullptr;
  QPushButton* negative_ = nullptr;
  QPushButton* positive_ = nullptr;
  QObject* placer_ = nullptr;
};

}  // namespace zr
