/*
 * Lets one window create and call others and hear window events. Outgoing calls go through
 * invokeChannel on the control or call channel. Incoming ones meet in the handler that
 * setMethodHandler installs: onEvent is relayed to the listeners, and other methods run as a
 * coroutine whose answer or error goes back through the reply. Events from the call channel thus
 * reach listeners only once setMethodHandler has been called.
 */
#include "foundation/window/desktop_multi_window.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/core/redact.h"

#include "bridge/outside_json.h"
#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcWindows, "zr.windows")
}  // namespace

void relayWindowEvent(MultiWindowListener& l, const std::string& n) {
  // Runs for each name, known or not, before the hook of that name; a name without a branch ends
  // here.
  l.onWindowEvent(n);
  if (n == "close")
    l.onWindowClose();
  else if (n == "focus")
    l.onWindowFocus();
  else if (n == "blur")
    l.onWindowBlur();
  else if (n == "maximize")
    l.onWindowMaximize();
  else if (n == "unmaximize")
    l.onWindowUnmaximize();
  else if (n == "minimize")
    l.onWindowMinimize();
  else if (n == "restore")
    l.onWindowRestore();
  else if (n == "resize")
    l.onWindowResize();
  else if (n == "resized")
    l.onWindowResized();
  else if (n == "move")
    l.onWindowMove();
  else if (n == "moved")
    l.onWindowMoved();
  else if (n == "enter-full-screen")
    l.onWindowEnterFullScreen();
  else if (n == "leave-full-screen")
    l.onWindowLeaveFullScreen();
}

DesktopMultiWindow::DesktopMultiWindow(WindowScope& scope, WindowChannels channels) : scope_(scope), ch_(channels) {}

WindowController DesktopMultiWindow::controller(int64_t id) {
  return WindowController(scope_.guard(), ch_.control, id);
}

DesktopMultiWindow::~DesktopMultiWindow() {
  *alive_ = false;
  // The installed handler captures this, so it is taken off the channel before the object goes.
  if (handler_) ch_.call.setModuleHandler({});
}

QCoro::Task<WindowController> DesktopMultiWindow::createWindow(std::string arguments) {
  const Json id = co_await invokeChannel(scope_.guard(), ch_.control, "createWindow", Json(std::move(arguments)));
  if (!id.is_number_integer()) throw PlatformException("platform", "the extension gave no window id");
  co_return WindowController(scope_.guard(), ch_.control, integerArgument<int64_t>(id, "window id"));
}

QCoro::Task<Json> DesktopMultiWindow::invokeMethod(int64_t target, std::string method, std::optional<Json> arguments) {
  // Without arguments the key is left out; a receiver using setMethodHandler then hands null to
  // its handler.
  Json args{{"targetWindowId", target}};
  if (arguments) args["arguments"] = std::move(*arguments);
  co_return co_await invokeChannel(scope_.guard(), ch_.call, std::move(method), std::move(args));
}

void DesktopMultiWindow::setMethodHandler(MethodHandler handler) {
  handler_ = std::move(handler);
  std::weak_ptr<bool> alive = alive_;
  ch_.call.setModuleHandler([this, alive](const std::string& method, const Json& args, cvx::Reply reply) {
    // A call that arrives once destruction has begun ends here, before a member is touched.
    if (auto a = alive.lock(); !a || !*a) return;
    const Json inner = args.is_object() && args.contains("arguments") ? args["arguments"] : Json();
    if (method == "onEvent") {
      if (inner.is_object() && inner.contains("eventName") && inner["eventName"].is_string())
        relay(inner["eventName"].get<std::string>());
      return;
    }
    // -1 stands for a sender that the message does not give as an integer.
    const int64_t from = args.is_object() && args.contains("fromWindowId") && args["fromWindowId"].is_number_integer()
                             ? args["fromWindowId"].get<int64_t>()
                             : -1;
    auto handler = handler_;
    // The values are passed as parameters and not captured: parameters live in the coroutine's
    // frame, while captures would vanish with this temporary lambda even though the coroutine is
    // still suspended.
    scope_.spawn(
        [](MethodHandler h, std::string m, Json a, int64_t f, cvx::Reply r) -> QCoro::Task<> {
          try {
            Json answer = co_await h(std::move(m), std::move(a), f);
            if (r) r(std::move(answer));
          } catch (const std::exception& e) {
            if (r) r(cvx::ChannelError{"handler", e.what()});
          }
        }(handler, method, inner, from, std::move(reply)),
        "window call");
  });
}

void DesktopMultiWindow::addListener(MultiWindowListener* l) { listeners_.push_back(l); }

void DesktopMultiWindow::removeListener(MultiWindowListener* l) { std::erase(listeners_, l); }

void DesktopMultiWindow::relay(const std::string& name) {
  // A listener may add or remove listeners from its callback, which would invalidate iterators
  // into listeners_ itself.
  const auto copy = listeners_;
  for (MultiWindowListener* l : copy) {
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) break;
    relayWindowEvent(*l, name);
  }
}

QCoro::Task<std::vector<int64_t>> DesktopMultiWindow::getAllSubWindowIds() {
  std::vector<int64_t> ids;
  try {
    const Json a = co_await invokeChannel(scope_.guard(), ch_.control, "getAllSubWindowIds");
    if (a.is_array())
      for (const auto& v : a)
        if (v.is_number()) {
          const auto id = integerArgument<int64_t>(v, "window id");
          // Id 0 is left out of the result, as are entries that are not numbers.
          if (id != 0) ids.push_back(id);
        }
  } catch (const std::exception& e) {
    qCDebug(lcWindows).noquote() << "Unreachable, plugin exception, func getAllSubWindowIds(), " +
                                        QString::fromStdString(exceptionText(e));
    // A failure partway gives the empty list, not the ids gathered so far, and the caller sees no
    // exception.
    co_return std::vector<int64_t>{};
  }
  co_return ids;
}

}  // namespace zr
