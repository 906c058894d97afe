/*
 * Supplies the calls that start-up and the windows make into other subsystems, as plain function
 * objects. defaultWindowServices fills a table of them: some forward to functions of this module,
 * others give a bare label as the page or do nothing. registerSessionOpeners puts a second set,
 * which opens session windows, into the window's own locator. The managers are looked up in the
 * scope at call time, so they need to be registered only before the first call.
 */
#include "window_services.h"

#include "core/window_scope.h"
#include "options/options.h"
#include "theme/theme_controller.h"
#include "links/deep_links.h"
#include "windows/multi_window_manager.h"
#include "windows/window_frames.h"

#include <QPointer>

#include <QLabel>

#include "async/async.h"

namespace zr {

// The openers hold a weak pointer to the scope and test it on every call. One that is kept beyond
// its window finishes without doing anything instead of touching a destroyed scope.
void registerSessionOpeners(WindowScope& scope) {
  QPointer<WindowScope> weak = &scope;
  auto manager = [weak]() -> CorvidexMultiWindowManager* {
    return weak ? &weak->get<CorvidexMultiWindowManager>() : nullptr;
  };
  SessionOpeners o;
  o.newRemoteDesktop = [manager](std::string id, std::optional<std::string> password, std::optional<std::string> sw,
                                 std::optional<bool> relay) -> QCoro::Task<> {
    if (auto* m = manager()) co_await m->newRemoteDesktop(std::move(id), std::move(password), std::nullopt, std::move(sw), relay);
  };
  o.newFileTransfer = [manager](std::string id, std::optional<std::string> password, std::optional<bool> relay) -> QCoro::Task<> {
    if (auto* m = manager()) co_await m->newFileTransfer(std::move(id), std::move(password), std::nullopt, relay);
  };
  o.newViewCamera = [manager](std::string id, std::optional<std::string> password, std::optional<bool> relay) -> QCoro::Task<> {
    if (auto* m = manager()) co_await m->newViewCamera(std::move(id), std::move(password), std::nullopt, relay);
  };
  o.newPortForward = [manager](std::string id, bool rdp, std::optional<std::string> password,
                               std::optional<bool> relay) -> QCoro::Task<> {
    if (auto* m = manager()) co_await m->newPortForward(std::move(id), rdp, std::move(password), std::nullopt, relay);
  };
  o.newTerminal = [manager](std::string id, std::optional<std::string> password, std::optional<bool> relay,
                            bool admin) -> QCoro::Task<> {
    std::optional<std::string> noToken;
    if (auto* m = manager())
      co_await m->newTerminal(std::move(id), std::move(password), std::nullopt, relay, std::move(noToken), admin);
  };
  o.windowOnTop = [weak]() -> QCoro::Task<> {
    if (weak) co_await zr::windowOnTop(*weak);
  };
  scope.locator().put(std::make_shared<SessionOpeners>(std::move(o)));
}

// Entries not set here stay empty, and calling an empty std::function throws. Start-up tests
// makeClock and makeAccountModels first; an entry that is called untested needs a value here, even
// one that does nothing.
WindowServices defaultWindowServices() {
  WindowServices s;
  s.makeGlobalSession = [](WindowScope&) { return std::make_shared<GlobalSession>(); };
  auto placeholder = [](const char* text) {
    // The pointer is captured, not the text, so the text must outlive the services, as string
    // literals do.
    return [text](WindowScope&) -> QWidget* {
      auto* l = new QLabel(text);
      l->setAlignment(Qt::AlignCenter);
      return l;
    };
  };
  s.mainPage = placeholder("");
  s.installPage = placeholder("");
  s.serverPage = placeholder("");
  s.sessionScreen = [](WindowScope&, WindowType, const nlohmann::ordered_json&) -> QWidget* { return new QLabel(); };
  s.runManageUsersWindow = [](WindowScope&, int64_t, bool) -> QCoro::Task<> { co_return; };
  s.restoreWindowPosition = [](WindowScope& scope, WindowType kind, std::optional<int64_t> id,
                               std::optional<std::string> peer, std::optional<int> display) {
    return zr::restoreWindowPosition(scope, kind, id, std::move(peer), display);
  };
  s.getWindowName = [](WindowScope& scope) { return zr::getWindowName(scope); };
  s.initUniLinks = [](WindowScope& scope) { return zr::initUniLinks(scope); };
  s.handleUriLink = [](WindowScope& scope, std::vector<std::string> args) -> QCoro::Task<bool> {
    co_return zr::handleUriLink(scope, LinkSource::fromArgs(std::move(args)));
  };
  s.listenUniLinks = [](WindowScope& scope, bool handleByModule) {
    scope.locator().put(std::make_shared<cvx::links::Subscription>(zr::listenUniLinks(scope, handleByModule)));
  };
  s.registerActiveWindow = [](WindowScope& scope, int64_t id) {
    detach(scope.get<CorvidexMultiWindowManager>().registerActiveWindow(id), "registerActiveWindow");
  };
  s.getAllSubWindowIds = [](WindowScope& scope) { return scope.get<DesktopMultiWindow>().getAllSubWindowIds(); };
  s.invokeWindow = [](WindowScope& scope, int64_t id, std::string method, std::string args) {
    // Empty text sends no argument at all. Other text travels as one JSON string, not as parsed
    // JSON, which is the form sessionCallHandler tests for with is_string().
    detach(scope.get<DesktopMultiWindow>().invokeMethod(id, std::move(method), args.empty() ? std::nullopt : std::optional<Json>(args)),
           "window call");
  };
  s.sessionCallHandler = [](WindowScope& scope) -> DesktopMultiWindow::MethodHandler {
    // The peers this window was asked to open, standing for its tabs.
    auto tabs = std::make_shared<std::vector<std::string>>();
    QPointer<WindowScope> weak = &scope;
    // The peer list is shared, so copies of the handler see the same peers. A call that comes
    // after the scope has gone answers null.
    return [weak, tabs](std::string method, Json arg, int64_t) -> QCoro::Task<Json> {
      if (!weak) co_return Json();
      // Searching back from position 0 makes this a prefix test: "new_terminal" matches, "renew_x"
      // does not. The parameters are JSON text inside a JSON string, hence the parse.
      if (method.rfind("new_", 0) == 0 && arg.is_string()) {
        const Json params = Json::parse(arg.get<std::string>());
        const std::string id = params.value("id", std::string());
        if (std::find(tabs->begin(), tabs->end(), id) == tabs->end()) tabs->push_back(id);
        co_return Json();
      }
      if (method == "active_session" && arg.is_string()) {
        // The answer tells whether the peer is held here; raising the window is detached, so the
        // answer does not wait for it.
        const bool held = std::find(tabs->begin(), tabs->end(), arg.get<std::string>()) != tabs->end();
        if (held) detach(windowOnTop(*weak, weak->kWindowId), "windowOnTop");
        co_return Json(held);
      }
      if (method == "get_remote_list") {
        std::string joined;
        // The comma goes before every peer but the first: "a" and "b" give "a,b".
        for (const auto& t : *tabs) joined += (joined.empty() ? "" : ",") + t;
        co_return Json(joined);
      }
      if (method == "rebuild") weak->get<ThemeController>().reloadCurrentWindow();
      co_return Json();
    };
  };
  s.loadDraggablePositions = [](WindowScope&) {};
  return s;
}

}  // namespace zr
