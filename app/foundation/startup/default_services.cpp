/*
 * Supplies the plain set of window services that start-up can run with, and the openers that turn
 * a connection request into a call on the multi-window manager. The page services build simple
 * labels, while those for positions, links and window calls forward to the foundation's own
 * functions. Method calls to a session window are answered from a list of peer ids that its
 * handler keeps between calls. GlobalSession's account methods pass through to the account models
 * when it holds some. Longer work is either returned as a task to await or spawned on the scope.
 */
#include "foundation/startup/default_services.h"

#include "foundation/core/window_scope.h"
#include "foundation/options/options.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/links/deep_links.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"

#include "bridge/outside_json.h"
#include <QLabel>

#include "foundation/async/async.h"

namespace zr {

namespace {
// A free coroutine keeps the scope pointer and the strings in its own frame, so they last until
// the manager's call ends. A capturing lambda written as a coroutine would read its captures from
// the lambda object instead, which may be gone after a suspension. The other openers follow the
// same pattern.
QCoro::Task<> openRemoteDesktop(WindowScope* scope, std::string id, std::optional<std::string> password,
                                std::optional<std::string> sw, std::optional<bool> relay) {
  co_await scope->get<CorvidexMultiWindowManager>().newRemoteDesktop(std::move(id), std::move(password), std::nullopt,
                                                                     std::move(sw), relay);
}
QCoro::Task<> openFileTransfer(WindowScope* scope, std::string id, std::optional<std::string> password,
                               std::optional<bool> relay) {
  co_await scope->get<CorvidexMultiWindowManager>().newFileTransfer(std::move(id), std::move(password), std::nullopt,
                                                                    relay);
}
QCoro::Task<> openViewCamera(WindowScope* scope, std::string id, std::optional<std::string> password,
                             std::optional<bool> relay) {
  co_await scope->get<CorvidexMultiWindowManager>().newViewCamera(std::move(id), std::move(password), std::nullopt,
                                                                  relay);
}
QCoro::Task<> openPortForward(WindowScope* scope, std::string id, bool rdp, std::optional<std::string> password,
                              std::optional<bool> relay) {
  co_await scope->get<CorvidexMultiWindowManager>().newPortForward(std::move(id), rdp, std::move(password),
                                                                   std::nullopt, relay);
}
QCoro::Task<> openTerminal(WindowScope* scope, std::string id, std::optional<std::string> password,
                           std::optional<bool> relay, bool admin) {
  // newTerminal takes one more optional string ahead of the admin flag; this opener has none to
  // give, so it passes an empty one.
  std::optional<std::string> noToken;
  co_await scope->get<CorvidexMultiWindowManager>().newTerminal(std::move(id), std::move(password), std::nullopt, relay,
                                                                std::move(noToken), admin);
}

// The peers this window was asked to open stand for its tabs.
QCoro::Task<Json> answerSessionCall(WindowScope* scope, std::shared_ptr<std::vector<std::string>> tabs,
                                    std::string method, Json arg) {
  // Searching from position 0 can match only at the start, which makes this a prefix test: "new_x"
  // passes and "renew_x" does not.
  if (method.rfind("new_", 0) == 0 && arg.is_string()) {
    // The argument is JSON text carried inside a string, the form invokeWindow sends, so it is
    // parsed here. An object without an id gives an empty string.
    const Json params = parseOutsideJson(arg.get<std::string>());
    const std::string id = params.value("id", std::string());
    // A repeated request for one peer leaves the list alone, so get_remote_list names each id
    // once, in the order first asked.
    if (std::find(tabs->begin(), tabs->end(), id) == tabs->end()) tabs->push_back(id);
    co_return Json();
  }
  if (method == "active_session" && arg.is_string()) {
    const bool held = std::find(tabs->begin(), tabs->end(), arg.get<std::string>()) != tabs->end();
    // Spawned rather than awaited, so the caller learns whether the peer is held without waiting
    // for the window to be raised.
    if (held) scope->spawn(windowOnTop(*scope, scope->kWindowId), "windowOnTop");
    co_return Json(held);
  }
  if (method == "get_remote_list") {
    std::string joined;
    // The comma goes in only once something has been joined: ids 12 and 34 give "12,34", and no
    // tabs give an empty string.
    for (const auto& t : *tabs) joined += (joined.empty() ? "" : ",") + t;
    co_return Json(joined);
  }
  // A rebuild and an unrecognised method both end in the null answer below.
  if (method == "rebuild") scope->get<ThemeController>().reloadCurrentWindow();
  co_return Json();
}
}  // namespace

QCoro::Task<> GlobalSession::loadAbCache() {
  // Without account models the task simply completes, so callers need no check of their own.
  if (accounts_) co_await accounts_->loadAbCache();
}
QCoro::Task<> GlobalSession::loadGroupCache() {
  if (accounts_) co_await accounts_->loadGroupCache();
}
void GlobalSession::refreshCurrentUser() {
  if (accounts_) accounts_->refreshCurrentUser();
}
void GlobalSession::setShiftDown(bool down) {
  if (accounts_) accounts_->setShiftDown(down);
}

// The openers are the scope's own and are called only by its flows, which end before it goes.
void registerSessionOpeners(WindowScope& scope) {
  // Each lambda copies this pointer, which does not keep the scope alive.
  WindowScope* s = &scope;
  SessionOpeners o;
  o.newRemoteDesktop = [s](std::string id, std::optional<std::string> password, std::optional<std::string> sw,
                           std::optional<bool> relay) {
    return openRemoteDesktop(s, std::move(id), std::move(password), std::move(sw), relay);
  };
  o.newFileTransfer = [s](std::string id, std::optional<std::string> password, std::optional<bool> relay) {
    return openFileTransfer(s, std::move(id), std::move(password), relay);
  };
  o.newViewCamera = [s](std::string id, std::optional<std::string> password, std::optional<bool> relay) {
    return openViewCamera(s, std::move(id), std::move(password), relay);
  };
  o.newPortForward = [s](std::string id, bool rdp, std::optional<std::string> password, std::optional<bool> relay) {
    return openPortForward(s, std::move(id), rdp, std::move(password), relay);
  };
  o.newTerminal = [s](std::string id, std::optional<std::string> password, std::optional<bool> relay, bool admin) {
    return openTerminal(s, std::move(id), std::move(password), relay, admin);
  };
  o.windowOnTop = [s]() { return zr::windowOnTop(*s); };
  scope.locator().put(std::make_shared<SessionOpeners>(std::move(o)));
}

WindowServices defaultWindowServices() {
  WindowServices s;
  s.makeGlobalSession = [](WindowScope& scope) {
    // The account models are looked up once, when the session is made; models registered later do
    // not reach this session.
    return std::make_shared<GlobalSession>(scope.locator().tryFind<AccountModels>());
  };
  auto placeholder = [](const char* text) {
    // The lambda keeps only the pointer to the text, so the text must outlive the service, as a
    // string literal does. Each call builds a new label without a parent.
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
    // The parameters live in the coroutine's frame and the lambda captures nothing, so the task
    // does not depend on the lambda object.
    co_return zr::handleUriLink(scope, LinkSource::fromArgs(std::move(args)));
  };
  s.listenUniLinks = [](WindowScope& scope, bool handleByModule) {
    // This service returns nothing, so the subscription is stored in the scope's locator, which
    // keeps it alive after the call.
    scope.locator().put(std::make_shared<cvx::links::Subscription>(zr::listenUniLinks(scope, handleByModule)));
  };
  s.registerActiveWindow = [](WindowScope& scope, int64_t id) {
    scope.spawn(scope.get<CorvidexMultiWindowManager>().registerActiveWindow(id), "registerActiveWindow");
  };
  s.getAllSubWindowIds = [](WindowScope& scope) { return scope.get<DesktopMultiWindow>().getAllSubWindowIds(); };
  s.invokeWindow = [](WindowScope& scope, int64_t id, std::string method, std::string args) {
    scope.spawn(scope.get<DesktopMultiWindow>().invokeMethod(id, std::move(method),
                                                             args.empty() ? std::nullopt : std::optional<Json>(args)),
                "window call");
  };
  s.sessionCallHandler = [](WindowScope& scope) -> DesktopMultiWindow::MethodHandler {
    // The list is shared by the handler's copies and by calls still running. Each handler made
    // here gets its own list, so windows do not see one another's tabs.
    auto tabs = std::make_shared<std::vector<std::string>>();
    WindowScope* s = &scope;
    return [s, tabs](std::string method, Json arg, int64_t) {
      return answerSessionCall(s, tabs, std::move(method), std::move(arg));
    };
  };
  s.loadDraggablePositions = [](WindowScope&) {};
  return s;
}

}  // namespace zr
