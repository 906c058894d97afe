#pragma once
// What the start-up and the windows call in subsystems built on top of this
// one. The module's composition root fills these in; until a subsystem exists,
// the least that lets a role start stands here.

#include "foundation/core/clock.h"
#include "foundation/core/window_kinds.h"
#include "foundation/services/window_calls.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zr {

class WindowScope;

// The window's peer and account models, as start-up, the key listener and the
// window calls reach them.
class AccountModels {
public:
  virtual ~AccountModels() = default;
  virtual QCoro::Task<> loadAbCache() = 0;
  virtual QCoro::Task<> loadGroupCache() = 0;
  virtual void refreshCurrentUser() = 0;
  virtual void setShiftDown(bool down) = 0;
};

// The window's global session object, as start-up and the loader use it. What
// it does for the accounts it hands to the window's models, when there are any.
class GlobalSession {
public:
  explicit GlobalSession(std::shared_ptr<AccountModels> accounts = nullptr) : accounts_(std::move(accounts)) {}
  virtual ~GlobalSession() = default;
  // The main window's local service has started.
  virtual void startService() {}
  // Global events that no handler takes go to this object's session dispatcher from now on.
  virtual void installEventFallback() {}
  virtual QCoro::Task<> loadAbCache();
  virtual QCoro::Task<> loadGroupCache();
  virtual void refreshCurrentUser();
  virtual void setShiftDown(bool down);
  virtual void setHideCm(bool hide) { hideCm_ = hide; }
  virtual bool hideCm() const { return hideCm_; }

protected:
  std::shared_ptr<AccountModels> accounts_;

private:
  bool hideCm_ = false;
};

struct WindowServices {
  // The clock of each new window; none gives the real clock.
  std::function<std::unique_ptr<Clock>()> makeClock;
  // The peer and account models of a window, made just before its global session object.
  std::function<std::shared_ptr<AccountModels>(WindowScope&)> makeAccountModels;
  std::function<std::shared_ptr<GlobalSession>(WindowScope&)> makeGlobalSession;
  std::function<QWidget*(WindowScope&)> mainPage;
  std::function<QWidget*(WindowScope&)> installPage;
  std::function<QWidget*(WindowScope&)> serverPage;
  std::function<QWidget*(WindowScope&, WindowType, const nlohmann::ordered_json& params)> sessionScreen;
  // Whether the session screen of a kind answers the window's close request itself.
  std::function<bool(WindowType)> sessionScreenHandlesClose;
  std::function<QCoro::Task<>(WindowScope&, int64_t windowId, bool dark)> runManageUsersWindow;
  std::function<QCoro::Task<>(WindowScope&, WindowType, std::optional<int64_t> windowId,
                              std::optional<std::string> peerId, std::optional<int> display)>
      restoreWindowPosition;
  std::function<QString(WindowScope&)> getWindowName;
  std::function<QCoro::Task<bool>(WindowScope&)> initUniLinks;
  std::function<QCoro::Task<bool>(WindowScope&, std::vector<std::string> args)> handleUriLink;
  std::function<void(WindowScope&, bool handleByModule)> listenUniLinks;
  std::function<void(WindowScope&, int64_t windowId)> registerActiveWindow;
  std::function<QCoro::Task<std::vector<int64_t>>(WindowScope&)> getAllSubWindowIds;
  std::function<void(WindowScope&, int64_t windowId, std::string method, std::string args)> invokeWindow;
  std::function<void(WindowScope&)> loadDraggablePositions;
  // The main window's hooks into the pages that answer some of its calls.
  MainCallHooks mainCallHooks;
  // A session window's answers to window calls, until its tab page installs its own.
  std::function<WindowMethodHandler(WindowScope&)> sessionCallHandler;
};


}  // namespace zr
