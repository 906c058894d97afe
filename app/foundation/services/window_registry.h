#pragma once
// The screens and window calls of each window kind. The layers register theirs
// at the module's composition root; each window holds its own registry in its
// scope and looks them up by key, so which layer registered first never matters.

#include "foundation/core/window_kinds.h"
#include "foundation/services/window_calls.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class QWidget;

namespace zr {

class WindowScope;

// A session window's screen. Built again on every rebuild of the window.
struct SessionScreen {
  std::function<QWidget*(WindowScope&, const Json& params)> build;
  // Whether the screen answers the window's close request itself; when not, the
  // window hides and tells the main window.
  bool handlesClose = false;
};

// Answers one method of the calls another window sends this one.
using WindowCallHandler = std::function<QCoro::Task<Json>(WindowScope&, Json argument, int64_t fromWindowId)>;

// The kinds of the windows that the multi-window extension creates for sessions.
inline constexpr std::initializer_list<WindowType> kSessionWindowKinds = {
    WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera, WindowType::PortForward,
    WindowType::Terminal};

class WindowRegistry {
public:
  virtual ~WindowRegistry() = default;
  // A key registered twice throws std::logic_error: two layers claiming one
  // screen or one method is a composition fault, and silently keeping either
  // would make the answer depend on the order of registration again.
  virtual void registerScreen(WindowType kind, SessionScreen screen) = 0;
  virtual void registerCall(WindowType kind, std::string method, WindowCallHandler handler) = 0;
  // None when nothing is registered. What is registered stays in place for the life of the registry.
  virtual const SessionScreen* screen(WindowType kind) const = 0;
  virtual const WindowCallHandler* call(WindowType kind, const std::string& method) const = 0;
};

}  // namespace zr
