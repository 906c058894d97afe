/*
 * Opens, reuses, moves and closes the windows that hold sessions, and keeps a list of their ids
 * per kind. The open calls pack their arguments into a JSON text, which either becomes the start
 * parameters of a new window or goes as a call to a window that already exists. Two sets beside
 * the lists record which windows are active and which were hidden and may be taken up again. Loops
 * that go on after an await run over a copy of their list, because other flows can change the list
 * while a window is being asked.
 */
#include "foundation/multiwindow/multi_window_manager.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/multiwindow/window_frames.h"

#include "bridge/outside_json.h"
#include <QDebug>
#include <QLoggingCategory>

#include <regex>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcManager, "zr.windows")

bool isTrue(const Json& answer) { return answer.is_boolean() && answer.get<bool>(); }
}  // namespace

// An empty std::function throws when called, so both hooks start as coroutines that finish at once
// and callers can await them without a check.
CorvidexMultiWindowManager::CorvidexMultiWindowManager(WindowScope& scope) : scope_(scope), requests_(scope) {
  requireOtherComputer = [](std::string) -> QCoro::Task<> { co_return; };
  closeManageUsersWindow = []() -> QCoro::Task<> { co_return; };
}

// Looked up at each use, so the constructor does not need the window service yet.
DesktopMultiWindow& CorvidexMultiWindowManager::multiWindow() { return scope_.get<DesktopMultiWindow>(); }

// Self is deduced as the manager or the const manager, so one switch serves listOf and windowsOf.
// The null of the default case is given the pointer type of none_, because an auto return type
// needs the same type from each return.
template <class Self>
auto* CorvidexMultiWindowManager::windowList(Self& self, WindowType kind) {
  using List = decltype(&self.none_);
  switch (kind) {
    case WindowType::RemoteDesktop:
      return &self.remoteDesktopWindows_;
    case WindowType::FileTransfer:
      return &self.fileTransferWindows_;
    case WindowType::ViewCamera:
      return &self.viewCameraWindows_;
    case WindowType::PortForward:
      return &self.portForwardWindows_;
    case WindowType::Terminal:
      return &self.terminalWindows_;
    default:
      return List(nullptr);
  }
}

// Gives a reference in every case; kinds without a list share none_. newSessionWindow appends to
// the result, so it must be called with a kind that has a list, or the id would land in none_.
std::vector<int64_t>& CorvidexMultiWindowManager::listOf(WindowType kind) {
  auto* list = windowList(*this, kind);
  return list ? *list : none_;
}

// Returns a copy, so a caller may await while looping over it. The main window has no list and is
// answered with its fixed id, which lets call() address it like the others.
std::vector<int64_t> CorvidexMultiWindowManager::windowsOf(WindowType kind) const {
  if (kind == WindowType::Main) return {kMainWindowId};
  const auto* list = windowList(*this, kind);
  return list ? *list : std::vector<int64_t>{};
}

// The turn is a local that lives until the inner coroutine has finished. A second request for the
// same kind and peer therefore starts only when the first one's window is already listed.
QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newSession(WindowType kind, std::string method,
                                                                          std::string id, Options o) {
  auto turn = co_await requests_.acquire(std::string(windowTypeName(kind)) + "\n" + id);
  co_return co_await newSessionLocked(kind, std::move(method), std::move(id), std::move(o));
}

// Must run while the caller holds the turn for this kind and peer, since it looks at the list,
// awaits and only then may create a window.
QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newSessionLocked(WindowType kind, std::string method,
                                                                                std::string id, Options o) {
  Json params{{"type", static_cast<int>(kind)}, {"id", id}};
  // Password and relay choice are written even when unset, as null, while the fields below appear
  // only when they have a value. A remote desktop request with just a password gives
  // {"type":1,"id":"123456789","password":"pw","forceRelay":null}; tests compare this text
  // exactly, so the order of insertion matters too.
  params["password"] = o.password ? Json(*o.password) : Json();
  params["forceRelay"] = o.forceRelay ? Json(*o.forceRelay) : Json();
  if (o.switchUuid) params["switch_uuid"] = *o.switchUuid;
  if (o.isRDP) params["isRDP"] = *o.isRDP;
  if (o.isSharedPassword) params["isSharedPassword"] = *o.isSharedPassword;
  if (o.connToken) params["connToken"] = *o.connToken;
  if (o.background) params["background"] = true;
  const std::string text = params.dump();

  // Only remote desktops consult the option; for the other kinds that come through here a further
  // connection goes to a window that is already open.
  bool openInTabs = true;
  if (kind == WindowType::RemoteDesktop)
    openInTabs = option2bool(kOptionOpenNewConnInTabs,
                             scope_.get<PlatformFFI>().bind().mainGetLocalOption(kOptionOpenNewConnInTabs));
  const auto windows = listOf(kind);
  // With a single window and tabs on, the question is skipped, because the request goes to that
  // window anyway. Otherwise each window is asked in turn, and the first that answers true ends
  // the request without a new window.
  if (windows.size() > 1 || !openInTabs) {
    for (int64_t w : windows) {
      const Json answer = co_await multiWindow().invokeMethod(w, "active_session", Json(id));
      if (isTrue(answer)) co_return MultiWindowCallResult{};
    }
  }
  co_return co_await openSession(openInTabs, kind, std::move(method), std::move(id), text, std::nullopt);
}

// With tabs, the first request of a kind creates the window and later ones are sent to it. Without
// tabs, a hidden window of the kind is taken up again if there is one, and otherwise a new window
// is created.
QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::openSession(bool openInTabs, WindowType kind,
                                                                           std::string method, std::string id,
                                                                           std::string params,
                                                                           std::optional<QRectF> screenRect) {
  if (openInTabs) {
    if (listOf(kind).empty())
      co_await newSessionWindow(kind, id, params, false);
    else
      co_await call(kind, method, Json(params));
    co_return MultiWindowCallResult{};
  }
  // This loop runs over the live list, which works because it returns after its first match and
  // never steps on after an await.
  if (!inactiveWindows_.empty()) {
    for (int64_t w : listOf(kind)) {
      if (!inactiveWindows_.count(w)) continue;
      // A request with a screen rectangle carries its own placement, so the saved frame is applied
      // only when there is none.
      if (!screenRect) co_await restoreWindowPosition(scope_, kind, w, id);
      co_await multiWindow().invokeMethod(w, method, Json(params));
      // Nothing here shows the window for new_remote_desktop, whose parameters may ask for the
      // background; that is left to the method's handler.
      if (method != "new_remote_desktop") scope_.spawn(multiWindow().controller(w).show(), "show");
      // Takes the id out of the hidden set, so that the next request does not pick the same window
      // as a free one. It is spawned so that the listeners do not delay the result.
      scope_.spawn(registerActiveWindow(w), "registerActiveWindow");
      co_return MultiWindowCallResult{};
    }
  }
  co_await newSessionWindow(kind, id, params, screenRect.has_value());
  co_return MultiWindowCallResult{};
}

// Only the creation is awaited; colour, frame, title and registration are spawned and may finish
// after the id has been returned.
QCoro::Task<int64_t> CorvidexMultiWindowManager::newSessionWindow(WindowType kind, std::string id, std::string params,
                                                                  bool withScreenRect) {
  WindowController controller = co_await multiWindow().createWindow(params);
  const int64_t wid = controller.windowId();
  scope_.spawn(controller.setInitBackgroundColor(255, 0, 0, 0), "setInitBackgroundColor");
  if (!withScreenRect) {
    // The coroutine captures nothing and takes the controller by value, because its own frame
    // outlives the lambda object. Size grows with the window id: window 1 gets 1300 x 740, window
    // 3 gets 1340 x 780.
    auto frame = [](WindowController c, int64_t n) -> QCoro::Task<> {
      co_await c.setFrame(QRectF(0, 0, 1280 + 20 * n, 720 + 20 * n));
      co_await c.center();
    };
    scope_.spawn(frame(controller, wid), "default frame");
  }
  scope_.spawn(controller.setTitle(getWindowNameWithId(scope_, id, kind)), "setTitle");
  scope_.spawn(registerActiveWindow(wid), "registerActiveWindow");
  // The id is listed only after the window exists. Until then another request would see no window,
  // which is why requests for one peer take turns.
  listOf(kind).push_back(wid);
  co_return wid;
}

QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newRemoteDesktop(
    std::string id, std::optional<std::string> password, std::optional<bool> isSharedPassword,
    std::optional<std::string> switchUuid, std::optional<bool> forceRelay, bool toFront) {
  // The hook runs before anything is opened, so an exception from it stops the request.
  if (scope_.get<ClientInfo>().appName() == "ZantorRemoteTechnician") co_await requireOtherComputer(id);
  // The fields are filled by position and in another order than the parameters: forceRelay comes
  // before isSharedPassword. Both are optional bools, so a swap would still compile.
  Options options{password, forceRelay, switchUuid, std::nullopt, isSharedPassword, std::nullopt, !toFront};
  co_return co_await newSession(WindowType::RemoteDesktop, "new_remote_desktop", id, std::move(options));
}

QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newFileTransfer(std::string id,
                                                                               std::optional<std::string> password,
                                                                               std::optional<bool> isSharedPassword,
                                                                               std::optional<bool> forceRelay,
                                                                               std::optional<std::string> connToken) {
  if (scope_.get<ClientInfo>().appName() == "ZantorRemoteTechnician") co_await requireOtherComputer(id);
  Options options{password, forceRelay, std::nullopt, std::nullopt, isSharedPassword, connToken};
  co_return co_await newSession(WindowType::FileTransfer, "new_file_transfer", id, std::move(options));
}

QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newViewCamera(std::string id,
                                                                             std::optional<std::string> password,
                                                                             std::optional<bool> isSharedPassword,
                                                                             std::optional<bool> forceRelay,
                                                                             std::optional<std::string> connToken) {
  Options options{password, forceRelay, std::nullopt, std::nullopt, isSharedPassword, connToken};
  co_return co_await newSession(WindowType::ViewCamera, "new_view_camera", id, std::move(options));
}

QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newPortForward(std::string id, bool isRDP,
                                                                              std::optional<std::string> password,
                                                                              std::optional<bool> isSharedPassword,
                                                                              std::optional<bool> forceRelay,
                                                                              std::optional<std::string> connToken) {
  // isRDP is a plain bool here, so the optional always has a value and the parameters carry it
  // even when it is false.
  Options options{password, forceRelay, std::nullopt, isRDP, isSharedPassword, connToken};
  co_return co_await newSession(WindowType::PortForward, "new_port_forward", id, std::move(options));
}

// Unlike newSession, this never adds to an existing window: unless some terminal window says it
// holds the peer, a new one is created. Even a single open window is asked.
QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newTerminal(
    std::string id, std::optional<std::string> password, std::optional<bool> isSharedPassword,
    std::optional<bool> forceRelay, std::optional<std::string> connToken, bool isAdmin) {
  auto turn = co_await requests_.acquire("Terminal\n" + id);
  const auto windows = terminalWindows_;
  // Walks the copy from the newest window to the oldest.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const Json answer = co_await multiWindow().invokeMethod(*it, "active_session", Json(id));
    if (isTrue(answer)) co_return MultiWindowCallResult{};
  }
  // Here isSharedPassword and connToken are written as null when unset, whereas newSessionLocked
  // leaves them out.
  Json params{{"type", static_cast<int>(WindowType::Terminal)},
              {"id", id},
              {"password", password ? Json(*password) : Json()},
              {"forceRelay", forceRelay ? Json(*forceRelay) : Json()},
              {"isSharedPassword", isSharedPassword ? Json(*isSharedPassword) : Json()},
              {"connToken", connToken ? Json(*connToken) : Json()}};
  if (isAdmin) params["isTerminalAdmin"] = true;
  co_await newSessionWindow(WindowType::Terminal, id, params.dump(), false);
  co_return MultiWindowCallResult{};
}

// Goes directly to openSession without tabs and without asking who holds the peer. The files
// therefore reach a hidden file transfer window or a new one, never one that is in use.
QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::newFileDrop(std::string id,
                                                                           std::optional<std::string> password,
                                                                           std::vector<std::string> files) {
  co_await requireOtherComputer(id);
  Json params{{"type", static_cast<int>(WindowType::FileTransfer)},
              {"id", id},
              {"password", password ? Json(*password) : Json()},
              {"initialDroppedFiles", files}};
  std::string method = "new_file_transfer", text = params.dump();
  co_return co_await openSession(false, WindowType::FileTransfer, std::move(method), id, std::move(text), std::nullopt);
}

QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::moveTabToNewWindow(int64_t windowId, std::string peerId,
                                                                                  std::string sessionId,
                                                                                  WindowType kind) {
  // Other kinds get an empty result and nothing is opened.
  if (kind != WindowType::RemoteDesktop && kind != WindowType::ViewCamera) co_return MultiWindowCallResult{};
  Json params{{"type", static_cast<int>(kind)}, {"id", peerId}, {"tab_window_id", windowId}, {"session_id", sessionId}};
  const char* method = kind == WindowType::RemoteDesktop ? "new_remote_desktop" : "new_view_camera";
  std::string name = method, text = params.dump();
  co_return co_await openSession(false, kind, std::move(name), peerId, std::move(text), std::nullopt);
}

QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::openMonitorSession(int64_t windowId, std::string peerId,
                                                                                  int display, int displayCount,
                                                                                  std::optional<QRectF> screenRect,
                                                                                  int windowType) {
  // 3 selects the camera windows; any other number is treated as a remote desktop.
  const WindowType kind = windowType == 3 ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const auto windows = listOf(kind);
  if (windows.size() > 1) {
    const std::string ask = Json{{"id", peerId}, {"display", display}}.dump();
    for (int64_t w : windows) {
      const Json answer = co_await multiWindow().invokeMethod(w, "active_display_session", Json(ask));
      if (isTrue(answer)) co_return MultiWindowCallResult{};
    }
  }
  // With kAllDisplayValue and a displayCount of 3 the list is [0,1,2]; with display 1 it is [1].
  Json displays = Json::array();
  if (display == kAllDisplayValue)
    for (int i = 0; i < displayCount; ++i) displays.push_back(i);
  else
    displays.push_back(display);
  Json params{
      {"type", windowType}, {"id", peerId}, {"tab_window_id", windowId}, {"display", display}, {"displays", displays}};
  // Sent as edges, not as a size: a rectangle at 1920,0 of 1920 x 1080 becomes l 1920, t 0, r
  // 3840, b 1080.
  if (screenRect)
    params["screen_rect"] = {
        {"l", screenRect->left()}, {"t", screenRect->top()}, {"r", screenRect->right()}, {"b", screenRect->bottom()}};
  const char* method = kind == WindowType::ViewCamera ? "new_view_camera" : "new_remote_desktop";
  co_return co_await openSession(false, kind, method, peerId, params.dump(), screenRect);
}

// Searches the tabs of the remote desktop windows for this peer on this server and asks the window
// to activate the one found. False means that no window confirmed it, or that the peer id is not 6
// to 16 digits.
QCoro::Task<bool> CorvidexMultiWindowManager::activateZantorRemoteDesktop(std::string peerId,
                                                                          std::string rendezvousHost) {
  static const std::regex kDigits("^[0-9]{6,16}$");
  if (!std::regex_match(peerId, kDigits)) co_return false;
  // The host goes into a regular expression, so its special characters are escaped: a.b becomes
  // a\.b, and the dot then matches only a dot.
  std::string escaped;
  for (char c : rendezvousHost) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  const std::regex key("^([0-9]{6,16})/r@" + escaped + ":21216$");
  const auto windows = remoteDesktopWindows_;
  for (int64_t w : windows) {
    // The try sits inside the loop, so a window that fails to answer is passed over and the next
    // is still asked.
    try {
      const Json list = co_await multiWindow().invokeMethod(w, "get_remote_list", Json(""));
      if (!list.is_string()) continue;
      const std::string text = list.get<std::string>();
      size_t start = 0;
      // The bound includes the end of the text, so an empty list yields one empty tab name, which
      // does not match.
      while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string tab = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::smatch m;
        // Anything from a question mark on is ignored for the comparison, but the window is asked
        // with the full tab name it listed. The cut name needs a variable of its own because the
        // match refers into it.
        const std::string bare = tab.substr(0, tab.find('?'));
        if (std::regex_match(bare, m, key) && m[1] == peerId) {
          const Json answer = co_await multiWindow().invokeMethod(w, "active_session", Json(tab));
          if (isTrue(answer)) co_return true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } catch (const PlatformException&) {
      continue;
    }
  }
  co_return false;
}

// Sends to the first active window in list order, or to the first listed one if none is active.
// With no window at all, result stays unset, which differs from a window that answered null.
QCoro::Task<MultiWindowCallResult> CorvidexMultiWindowManager::call(WindowType kind, std::string method,
                                                                    Json arguments) {
  const auto windows = windowsOf(kind);
  if (windows.empty()) co_return MultiWindowCallResult{};
  int64_t target = windows.front();
  for (int64_t w : windows)
    if (activeWindows_.count(w) || (kind == WindowType::Main && w == kMainWindowId)) {
      target = w;
      break;
    }
  Json answer = co_await multiWindow().invokeMethod(target, std::move(method), std::move(arguments));
  MultiWindowCallResult result;
  result.result = std::move(answer);
  co_return result;
}

// Empties only the list; the active and hidden sets keep their ids.
void CorvidexMultiWindowManager::clearWindowType(WindowType kind) {
  if (kind == WindowType::Main || kind == WindowType::Unknown) return;
  listOf(kind).clear();
}

QCoro::Task<> CorvidexMultiWindowManager::closeWindows(WindowType kind) {
  if (kind == WindowType::Main || kind == WindowType::Unknown) co_return;
  const auto windows = listOf(kind);
  if (windows.empty()) co_return;
  for (size_t i = 0; i < windows.size(); ++i) {
    const int64_t id = windows[i];
    // Of several terminal windows only the last listed one saves its frame. A failed save is
    // logged and the window is closed all the same.
    if (kind != WindowType::Terminal || i + 1 == windows.size()) {
      qCDebug(lcManager).noquote() << "closing multi window, type: " + QString::fromStdString(windowTypeText(kind)) +
                                          " id: " + QString::number(id);
      try {
        // Written at once: a window that closes must not leave its frame to a later save.
        co_await saveWindowPosition(scope_, kind, id, true);
      } catch (const std::exception& e) {
        qCDebug(lcManager).noquote() << "Failed to save window position of " + QString::number(id) + ", " +
                                            QString::fromStdString(exceptionText(e));
      }
    }
    try {
      auto controller = multiWindow().controller(id);
      // The block on closing is lifted first, since the close request comes right after it.
      co_await controller.setPreventClose(false);
      co_await controller.close();
      activeWindows_.erase(id);
    } catch (const std::exception& e) {
      // A failed close ends the loop before clearWindowType, so the list keeps its ids.
      qCDebug(lcManager).noquote() << QString::fromStdString(exceptionText(e));
      co_return;
    }
  }
  clearWindowType(kind);
}

// QCoro tasks start running when they are created, so the kinds close side by side and the second
// loop only waits for them. The manage-users window is closed before any of them starts.
QCoro::Task<> CorvidexMultiWindowManager::closeAllSubWindows() {
  co_await closeManageUsersWindow();
  std::vector<QCoro::Task<>> all;
  for (WindowType k : {WindowType::Main, WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                       WindowType::PortForward, WindowType::Terminal, WindowType::Unknown})
    all.push_back(closeWindows(k));
  for (auto& t : all) co_await t;
}

// Keeps an id out of both sets at once. Listeners are told even if the window was active already.
QCoro::Task<> CorvidexMultiWindowManager::registerActiveWindow(int64_t id) {
  activeWindows_.insert(id);
  inactiveWindows_.erase(id);
  co_await notifyActiveWindow();
}

QCoro::Task<> CorvidexMultiWindowManager::unregisterActiveWindow(int64_t id) {
  activeWindows_.erase(id);
  // The main window is not a candidate for reuse by openSession, so it never enters the hidden
  // set.
  if (id != kMainWindowId) inactiveWindows_.insert(id);
  co_await notifyActiveWindow();
}

// There is no way to remove a listener, so whatever the callback refers to must live as long as
// the manager.
void CorvidexMultiWindowManager::registerActiveWindowListener(std::function<QCoro::Task<>()> cb) {
  windowActiveCallbacks_.push_back(std::move(cb));
}

QCoro::Task<> CorvidexMultiWindowManager::notifyActiveWindow() {
  // A callback may register another one while it is awaited; the copy keeps this loop valid, and
  // the new listener is first called next time.
  const auto callbacks = windowActiveCallbacks_;
  for (const auto& cb : callbacks) co_await cb();
}

void CorvidexMultiWindowManager::setMethodHandler(DesktopMultiWindow::MethodHandler handler) {
  multiWindow().setMethodHandler(std::move(handler));
}

// Asks the active remote windows other than the caller's, one after another. Empty and non-text
// answers are dropped, so the result can be shorter than the number of windows asked.
QCoro::Task<std::vector<std::string>> CorvidexMultiWindowManager::getOtherRemoteWindowCoords(int64_t windowId) {
  std::vector<std::string> out;
  const auto windows = remoteDesktopWindows_;
  for (int64_t w : windows) {
    if (w == windowId || !activeWindows_.count(w)) continue;
    const Json answer = co_await multiWindow().invokeMethod(w, "remote_window_coords", Json(""));
    if (answer.is_string() && !answer.get<std::string>().empty()) out.push_back(answer.get<std::string>());
  }
  co_return out;
}

// The answer is JSON within JSON: a text holding an array whose elements are themselves JSON
// texts, such as ["{\"c\":2}"], so it is parsed twice. A non-text answer gives an empty result.
QCoro::Task<std::vector<Json>> CorvidexMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  std::vector<Json> out;
  const Json answer = co_await multiWindow().invokeMethod(kMainWindowId, "remote_window_coords",
                                                          Json(std::to_string(scope_.kWindowId.value_or(0))));
  if (!answer.is_string()) co_return out;
  for (const auto& text : parseOutsideJson(answer.get<std::string>()))
    out.push_back(parseOutsideJson(text.get<std::string>()));
  co_return out;
}

}  // namespace zr
