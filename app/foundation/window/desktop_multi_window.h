#pragma once
// Window creation and listing, window-to-window calls and window events.

#include "foundation/services/window_calls.h"
#include "foundation/window/channels.h"
#include "foundation/window/window_controller.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

class MultiWindowListener {
public:
  virtual ~MultiWindowListener() = default;
  virtual void onWindowEvent(const std::string& eventName) {}
  virtual void onWindowClose() {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
  virtual void onWindowMaximize() {}
  virtual void onWindowUnmaximize() {}
  virtual void onWindowMinimize() {}
  virtual void onWindowRestore() {}
  virtual void onWindowResize() {}
  virtual void onWindowResized() {}
  virtual void onWindowMove() {}
  virtual void onWindowMoved() {}
  virtual void onWindowEnterFullScreen() {}
  virtual void onWindowLeaveFullScreen() {}
};

// Calls the callback that a window event's name maps to.
void relayWindowEvent(MultiWindowListener& l, const std::string& name);

class DesktopMultiWindow {
public:
  using MethodHandler = WindowMethodHandler;

  // Calls of this window resume through its guard; calls to it are answered as its flows.
  DesktopMultiWindow(WindowScope& scope, WindowChannels channels);
  ~DesktopMultiWindow();

  QCoro::Task<WindowController> createWindow(std::string arguments);
  // `arguments` none sends the call without an argument.
  QCoro::Task<Json> invokeMethod(int64_t targetWindowId, std::string method, std::optional<Json> arguments = Json(""));
  void setMethodHandler(MethodHandler handler);
  bool hasMethodHandler() const { return static_cast<bool>(handler_); }
  void addListener(MultiWindowListener* l);
  void removeListener(MultiWindowListener* l);
  QCoro::Task<std::vector<int64_t>> getAllSubWindowIds();
  WindowController controller(int64_t id);
  WindowChannels& channels() { return ch_; }

private:
  void relay(const std::string& eventName);

  WindowScope& scope_;
  WindowChannels ch_;
  MethodHandler handler_;
  std::vector<MultiWindowListener*> listeners_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zr
