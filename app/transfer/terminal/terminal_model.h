#pragma once
// One remote terminal on this side: owns its emulator, asks the core to open,
// resize and close the remote terminal, sends what the emulator produces and
// writes what the core reports into it. And the per-window registry of the one
// counted session per peer that all terminals of that peer share.

#include "transfer/terminal/corvidex_terminal.h"
#include "transfer/terminal/terminal_selection.h"
#include "session/placeholder_models.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class FFI;
class WindowScope;
struct StartArgs;

class TerminalModel : public QObject, public TerminalEndpoint {
  Q_OBJECT
public:
  static constexpr int kMaxOutputBufferChars = 8 * 1024;
  // Terminals a peer may ask this side to restore at once; the rest are named in the terminal.
  static constexpr int kMaxRestoredTerminals = 16;

  explicit TerminalModel(FFI& parent, int terminalId = 0);
  ~TerminalModel() override;

  const std::string id;
  FFI& parent;
  const int terminalId;
  CorvidexTerminal& terminal() { return *terminal_; }
  TerminalSelection& terminalController() { return controller_; }

  void onReady() override;
  QCoro::Task<> openTerminal(bool force = false);
  QCoro::Task<> closeTerminal();
  void handleTerminalResponse(const OJson& evt) override;
  void dispose() override;

  static int getTerminalIdFromEvt(const OJson& evt);
  static bool getSuccessFromEvt(const OJson& evt);
  static int getExitCodeFromEvt(const OJson& evt);

  bool isOpened() const { return terminalOpened_; }
  bool isDisposed() const { return disposed_; }
  bool viewReady() const { return terminalViewReady_; }
  int pendingOutputSize() const { return pendingOutputSize_; }
  size_t pendingChunks() const { return pendingOutputChunks_.size(); }
  size_t bufferedInputs() const { return inputBuffer_.size(); }

  std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onResizeExternal;
  std::function<void()> onClosed;
  std::function<void(const std::string&)> onClipboardWriteBlocked;
  std::function<void(const std::string&)> onClipboardWriteSucceeded;

  // Writes output as it arrives from the core (Algorithms of "data").
  void writeOutput(const std::string& text, bool suppress = false);

signals:
  void changed();

private:
  void sendPayload(std::string payload);
  void onTerminalOutput(std::string_view data);
  void onTerminalResize(int cols, int rows, int cellWidth, int cellHeight);
  void scheduleViewReadyCheck();
  void markViewReady();
  void flushPending();
  void writeChunk(const std::string& text, bool suppress);
  void onOpened(const OJson& evt);
  void requestRestore(const OJson& evt);
  QCoro::Task<> sendBuffered();
  QCoro::Task<> sendOne(std::string payload);
  QCoro::Task<> resizeRemote(int rows, int cols);
  TerminalClipboardWritePermission clipboardPermission();

  std::unique_ptr<CorvidexTerminal> terminal_;
  TerminalSelection controller_;
  bool terminalOpened_ = false;
  bool disposed_ = false;
  std::vector<std::string> inputBuffer_;
  std::vector<std::string> pendingOutputChunks_;
  std::vector<bool> pendingOutputSuppressFlags_;
  int pendingOutputSize_ = 0;
  bool terminalViewReady_ = false;
  bool markViewReadyScheduled_ = false;
  bool suppressTerminalOutput_ = false;
  bool suppressNextTerminalDataOutput_ = false;
  std::string utf8Begun_;  // the first bytes of a character whose rest comes with the next output
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Once per window (in its service locator): the session each peer's terminals share.
class TerminalConnectionManager {
public:
  explicit TerminalConnectionManager(WindowScope& scope) : scope_(scope) {}
  static TerminalConnectionManager& of(WindowScope& scope);

  std::shared_ptr<FFI> getConnection(const std::string& peerId, const std::optional<std::string>& password = {},
                                     bool isSharedPassword = false, bool forceRelay = false,
                                     const std::optional<std::string>& connToken = {});
  void releaseConnection(const std::string& peerId);
  bool hasConnection(const std::string& peerId) const;
  std::shared_ptr<FFI> getExistingConnection(const std::string& peerId) const;
  int getTerminalCount(const std::string& peerId) const;

private:
  WindowScope& scope_;
  std::map<std::string, std::shared_ptr<FFI>> connections_;
  std::map<std::string, int> connectionRefCount_;
};

// Adds restored terminals one after another, 300 ms apart on the window's clock.
class TerminalRestoreQueue {
public:
  static constexpr int kIntervalMs = 300;
  TerminalRestoreQueue(WindowScope& scope, std::function<void(int terminalId)> add);
  void enqueue(const std::vector<int>& ids);
  size_t pending() const { return queue_.size(); }

private:
  void next();
  WindowScope& scope_;
  std::function<void(int)> add_;
  std::vector<int> queue_;
  bool running_ = false;
  TimerHandle timer_;
};

}  // namespace zr
