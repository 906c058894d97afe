#pragma once
// The main window's record of session windows per kind, and the opening,
// reuse and closing of session windows.

#include "foundation/async/async.h"
#include "foundation/core/window_kinds.h"
#include "foundation/window/desktop_multi_window.h"

#include <QRectF>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

constexpr int64_t kMainWindowId = 0;
constexpr const char* kOptionOpenNewConnInTabs = "enable-open-new-connections-in-tabs";

struct MultiWindowCallResult {
  std::optional<Json> result;
};

class CorvidexMultiWindowManager {
public:
  explicit CorvidexMultiWindowManager(WindowScope& scope);

  // Hooks into subsystems built later; the defaults let every request through.
  std::function<QCoro::Task<>(std::string peer)> requireOtherComputer;
  std::function<QCoro::Task<>()> closeManageUsersWindow;

  // `toFront` false: the session's window keeps its place among the others (a replacement that
  // reconnect recovery opens while the technician works elsewhere).
  QCoro::Task<MultiWindowCallResult> newRemoteDesktop(std::string id, std::optional<std::string> password = {},
                                                      std::optional<bool> isSharedPassword = {},
                                                      std::optional<std::string> switchUuid = {},
                                                      std::optional<bool> forceRelay = {}, bool toFront = true);
  QCoro::Task<MultiWindowCallResult> newFileTransfer(std::string id, std::optional<std::string> password = {},
                                                     std::optional<bool> isSharedPassword = {},
                                                     std::optional<bool> forceRelay = {},
                                                     std::optional<std::string> connToken = {});
  QCoro::Task<MultiWindowCallResult> newViewCamera(std::string id, std::optional<std::string> password = {},
                                                   std::optional<bool> isSharedPassword = {},
                                                   std::optional<bool> forceRelay = {},
                                                   std::optional<std::string> connToken = {});
  QCoro::Task<MultiWindowCallResult> newPortForward(std::string id, bool isRDP,
                                                    std::optional<std::string> password = {},
                                                    std::optional<bool> isSharedPassword = {},
                                                    std::optional<bool> forceRelay = {},
                                                    std::optional<std::string> connToken = {});
  // `isAdmin` travels in the new terminal window's own parameters, so that only
  // that terminal runs as administrator.
  QCoro::Task<MultiWindowCallResult> newTerminal(std::string id, std::optional<std::string> password = {},
                                                 std::optional<bool> isSharedPassword = {},
                                                 std::optional<bool> forceRelay = {},
                                                 std::optional<std::string> connToken = {}, bool isAdmin = false);
  QCoro::Task<MultiWindowCallResult> newFileDrop(std::string id, std::optional<std::string> password,
                                                 std::vector<std::string> files);
  QCoro::Task<MultiWindowCallResult> moveTabToNewWindow(int64_t windowId, std::string peerId, std::string sessionId,
                                                        WindowType kind);
  QCoro::Task<MultiWindowCallResult> openMonitorSession(int64_t windowId, std::string peerId, int display,
                                                        int displayCount, std::optional<QRectF> screenRect,
                                                        int windowType);

  // `rendezvousHost` is the technician edition's rendezvous server name.
  QCoro::Task<bool> activateZantorRemoteDesktop(std::string peerId, std::string rendezvousHost);
  QCoro::Task<MultiWindowCallResult> call(WindowType kind, std::string method, Json arguments);
  QCoro::Task<> closeAllSubWindows();
  void clearWindowType(WindowType kind);

  QCoro::Task<> registerActiveWindow(int64_t windowId);
  QCoro::Task<> unregisterActiveWindow(int64_t windowId);
  void registerActiveWindowListener(std::function<QCoro::Task<>()> callback);
  const std::set<int64_t>& getActiveWindows() const { return activeWindows_; }
  const std::set<int64_t>& inactiveWindows() const { return inactiveWindows_; }
  std::vector<int64_t> windowsOf(WindowType kind) const;

  void setMethodHandler(DesktopMultiWindow::MethodHandler handler);
  QCoro::Task<std::vector<std::string>> getOtherRemoteWindowCoords(int64_t windowId);
  // From a remote window: the other remote windows' coordinates, as the main window collects them.
  QCoro::Task<std::vector<Json>> getOtherRemoteWindowCoordsFromMain();

private:
  struct Options {
    std::optional<std::string> password;
    std::optional<bool> forceRelay;
    std::optional<std::string> switchUuid;
    std::optional<bool> isRDP;
    std::optional<bool> isSharedPassword;
    std::optional<std::string> connToken;
    bool background = false;
  };
  QCoro::Task<MultiWindowCallResult> newSession(WindowType kind, std::string method, std::string id, Options o);
  QCoro::Task<MultiWindowCallResult> newSessionLocked(WindowType kind, std::string method, std::string id, Options o);
  QCoro::Task<MultiWindowCallResult> openSession(bool openInTabs, WindowType kind, std::string method, std::string id,
                                                 std::string params, std::optional<QRectF> screenRect);
  QCoro::Task<int64_t> newSessionWindow(WindowType kind, std::string id, std::string params, bool withScreenRect);
  QCoro::Task<> closeWindows(WindowType kind);
  QCoro::Task<> notifyActiveWindow();
  std::vector<int64_t>& listOf(WindowType kind);
  // The list of a kind's windows, none for the kinds without one; const with a const manager.
  template <class Self>
  static auto* windowList(Self& self, WindowType kind);
  DesktopMultiWindow& multiWindow();

  WindowScope& scope_;
  std::set<int64_t> inactiveWindows_;
  std::set<int64_t> activeWindows_;
  std::vector<std::function<QCoro::Task<>()>> windowActiveCallbacks_;
  std::vector<int64_t> remoteDesktopWindows_, fileTransferWindows_, viewCameraWindows_, portForwardWindows_,
      terminalWindows_;
  // The list of the kinds that have none (the main window and unknown ones); never added to.
  std::vector<int64_t> none_;
  // Requests for one kind and peer run one after another, so that two of them
  // never both create a window for it.
  KeyedSerialQueue requests_;
};

}  // namespace zr
