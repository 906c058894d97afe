#pragma once
// The terminal window: one tab per remote terminal of its peer, all sharing the
// peer's one session. It adds tabs (button, keys, tab menu), reopens the terminals
// the peer kept from an earlier visit, answers the other windows' calls, and on
// every close decides whether each remote terminal is closed or kept by the
// session toggle "terminal-persistent".

#include "transfer/terminal/terminal_clipboard_banner.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/services/window_calls.h"
#include "input/key_input.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QObject>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace zr {

class TerminalPage;
class WindowRegistry;
class WindowScope;

inline constexpr const char* kTerminalPersistentToggle = "terminal-persistent";

// The modifiers held with a key, as the window's key handler sees them.
struct TerminalKeyModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// A tab key "<peer>_<terminal id>", split at its last "_"; none when it does not parse.
std::optional<std::pair<std::string, int>> parseTerminalTabKey(const std::string& key);
std::string terminalTabKey(const std::string& peerId, int terminalId);

// The window's tab state: made once per window, it outlives rebuilds of the view.
class TerminalTabPageState : public QObject {
  Q_OBJECT
public:
  TerminalTabPageState(WindowScope& scope, nlohmann::ordered_json params);
  ~TerminalTabPageState() override;
  static TerminalTabPageState* of(WindowScope& scope);

  const std::shared_ptr<DesktopTabController>& tabController() const { return tabController_; }
  TerminalClipboardBanner& banner() { return *banner_; }
  TerminalPage* pageOf(const std::string& key) const;
  int nextTerminalId() const { return nextTerminalId_; }
  bool windowClosing() const { return windowClosing_; }

  void addNewTerminal(const std::string& peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer();
  QCoro::Task<> restoreSessions(std::string arguments);
  QCoro::Task<> closeTab(std::string key);
  QCoro::Task<> closeTerminalSessionIfNeeded(std::string key, bool persistAll = false,
                                             std::optional<int> peerTabCount = std::nullopt);
  QCoro::Task<> closeAllTabs();
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<> closeWindowFromConnection();
  // Every key-down of the window passes here first; true when it acted on the key.
  bool handleKey(const KeyEvent& event, TerminalKeyModifiers modifiers);
  QWidget* tabMenuBuilder(const std::string& key, QWidget* context);
  QCoro::Task<Json> remoteMethodHandler(std::string method, Json arg, int64_t fromWindowId);

private:
  void addTab(const std::string& peerId, int terminalId, const nlohmann::ordered_json& from);
  void onSelected(const std::string& key);
  void onRemoveId(const std::string& key);
  int tabCountOf(const std::string& peerId) const;
  std::optional<std::string> selectedKey() const;
  bool clipboardWriteCheck(const TerminalClipboardSource& source) const;
  int64_t windowId() const;

  WindowScope& scope_;
  nlohmann::ordered_json params_;
  std::shared_ptr<DesktopTabController> tabController_;
  int nextTerminalId_ = 1;
  std::set<std::string> closingTabs_;
  bool windowClosing_ = false;
  std::unique_ptr<TerminalClipboardBanner> banner_;
  // Its child, deleted only by it.
  QObject* keyFilter_ = nullptr;
};

// The window's root: the tab bar with the selected terminal below it.
QWidget* buildTerminalScreen(WindowScope& scope, const nlohmann::ordered_json& params);
// Terminal windows show this tab page, answer their close request from it and answer their calls.
void registerTerminalWindow(WindowRegistry& registry);

}  // namespace zr
