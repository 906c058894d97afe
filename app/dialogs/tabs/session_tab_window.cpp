/*
 * Keeps the tabs of one session window in a DesktopTabController held by the window's scope. The
 * frame builder, the tab opener and the window calls all find their tabs through that controller,
 * so they see the same list. Registration gives each window kind a screen builder and its calls;
 * the builder puts the hooks into the scope before it opens a tab, because opening looks there for
 * the page factory. A rebuild lays a new frame over the same controller.
 */
#include "dialogs/tabs/session_tab_window.h"
#include "bridge/outside_json.h"

#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/close_confirm.h"
#include "foundation/core/window_scope.h"
#include "dialogs/tabs/desktop_tab.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/window/desktop_multi_window.h"
#include "foundation/multiwindow/window_frames.h"

#include <QLabel>

namespace zr {

namespace {

// Finds the scope's controller or creates it; `kind` counts only on creation.
std::shared_ptr<DesktopTabController> controllerOf(WindowScope& scope, WindowType kind) {
  auto c = scope.locator().tryFind<DesktopTabController>();
  if (c) return c;
  c = scope.locator().put(std::make_shared<DesktopTabController>(scope, desktopTabTypeOf(kind)));
  WindowScope* s = &scope;
  // The callback is stored in the controller itself, so it holds a plain pointer: a shared one
  // would form a cycle and keep the controller alive.
  DesktopTabController* raw = c.get();
  // The last tab closed closes the window, which then hides for reuse.
  c->onRemoved = [s, raw](int, const std::string&) {
    // A scope without a window id has no window to close, so removing its last tab does nothing
    // more.
    if (raw->length() == 0 && s->kWindowId)
      s->spawn(s->get<DesktopMultiWindow>().controller(*s->kWindowId).close(), "close window");
  };
  return c;
}

QWidget* emptyPage() {
  auto* page = new QWidget;
  page->setObjectName("emptySessionPage");
  return page;
}

QCoro::Task<bool> askBeforeClosing(WindowScope* scope) {
  auto c = scope->locator().tryFind<DesktopTabController>();
  // Without a controller there are no tabs to ask about, so the answer is yes at once.
  if (!c) co_return true;
  co_return co_await confirmClosingTabs(*scope, *c);
}

}  // namespace

DesktopTabType desktopTabTypeOf(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop:
      return DesktopTabType::remoteScreen;
    case WindowType::FileTransfer:
      return DesktopTabType::fileTransfer;
    case WindowType::ViewCamera:
      return DesktopTabType::viewCamera;
    case WindowType::PortForward:
      return DesktopTabType::portForward;
    case WindowType::Terminal:
      return DesktopTabType::terminal;
    default:
      return DesktopTabType::main;
  }
}

void openSessionTab(WindowScope& scope, WindowType kind, const nlohmann::ordered_json& params) {
  // Parameters without a string "id" are dropped silently, since the id becomes the tab's key.
  if (!params.is_object() || !params.contains("id") || !params["id"].is_string()) return;
  const std::string id = params["id"].get<std::string>();
  auto controller = controllerOf(scope, kind);
  // A connection that already has a tab is only selected: no second session starts, and the other
  // new parameters are ignored.
  if (controller->indexOf(id) >= 0) {
    controller->jumpToByKey(id);
    return;
  }
  auto hooks = scope.locator().tryFind<SessionTabHooks>();
  // The page stays null when no hooks are registered, when startSession is empty or when it
  // returns null; an empty page then stands in.
  QWidget* page = hooks && hooks->startSession ? hooks->startSession(scope, kind, params) : nullptr;
  TabInfo tab;
  tab.key = id;
  tab.label = QString::fromStdString(id);
  tab.page = page ? page : emptyPage();
  controller->add(std::move(tab));
  // The frame selects the new tab once its page is in place.
  controller->jumpToByKey(id);
}

QWidget* buildSessionTabWindow(WindowScope& scope, WindowType kind, const nlohmann::ordered_json& params) {
  // Has to be read before controllerOf, which registers the controller and would make this false
  // every time.
  const bool first = !scope.locator().isRegistered<DesktopTabController>();
  auto controller = controllerOf(scope, kind);
  WindowScope* s = &scope;
  DesktopTabConfig config;
  config.controller = controller;
  config.selectedBorderColor = QColor::fromRgba(MyTheme::accent);
  config.labelGetter = [s](const QString& label) { return tablabelGetter(*s, label.toStdString()); };
  config.onWindowCloseButton = [s] { return askBeforeClosing(s); };
  if (kind != WindowType::Terminal) config.tabAction = new AddButton(scope);
  auto* frame = new DesktopTab(scope, config);
  // Only the first build opens the tab from the parameters. Doing so on a rebuild would bring back
  // a tab closed since, or change the selection.
  if (first) openSessionTab(scope, kind, params);
  return frameSessionWindow(scope, frame);
}

namespace {

// The parameters arrive as JSON text inside a string. Any other argument or unparsable text opens
// nothing, and the answer is an empty Json in every case.
QCoro::Task<Json> answerOpen(WindowScope& scope, WindowType kind, Json arg) {
  if (arg.is_string()) {
    nlohmann::ordered_json params = parseOutsideJsonOrDiscard(arg.get<std::string>());
    if (!params.is_discarded()) openSessionTab(scope, kind, params);
  }
  co_return Json();
}

// Selects the tab with the given id and answers whether this window holds it; a non-string
// argument gets an empty Json instead of false. The window is raised in a flow of its own, which
// the answer does not await.
QCoro::Task<Json> answerActiveSession(WindowScope& scope, Json arg, int64_t) {
  if (!arg.is_string()) co_return Json();
  auto controller = scope.locator().tryFind<DesktopTabController>();
  const bool held = controller && controller->jumpToByKey(arg.get<std::string>());
  if (held) scope.spawn(windowOnTop(scope, scope.kWindowId), "windowOnTop");
  co_return Json(held);
}

QCoro::Task<Json> answerRemoteList(WindowScope& scope, Json, int64_t) {
  std::string joined;
  // Tabs "a" and "b" give "a,b"; no controller or no tabs gives an empty string.
  if (auto controller = scope.locator().tryFind<DesktopTabController>())
    for (const auto& t : controller->state().tabs) joined += (joined.empty() ? "" : ",") + t.key;
  co_return Json(joined);
}

QCoro::Task<Json> answerRebuild(WindowScope& scope, Json, int64_t) {
  scope.get<ThemeController>().reloadCurrentWindow();
  co_return Json();
}

}  // namespace

void registerSessionTabWindows(WindowRegistry& registry, std::initializer_list<WindowType> kinds,
                               SessionTabHooks hooks) {
  // One constant copy serves the builders of all the kinds, and each scope later receives its own
  // copy of it.
  auto shared = std::make_shared<const SessionTabHooks>(std::move(hooks));
  for (WindowType kind : kinds) {
    SessionScreen screen;
    screen.build = [shared, kind](WindowScope& scope, const Json& params) {
      // The builder runs again on each rebuild, so the hooks are put in only once per scope.
      if (!scope.locator().isRegistered<SessionTabHooks>())
        scope.locator().put(std::make_shared<SessionTabHooks>(*shared));
      return buildSessionTabWindow(scope, kind, params);
    };
    // The frame asks before closing its tabs.
    screen.handlesClose = true;
    registry.registerScreen(kind, std::move(screen));
    // The method name depends on the kind, and the handler needs the kind to open a tab, hence a
    // lambda here and plain functions below.
    registry.registerCall(kind, std::string(openSessionMethod(kind)), [kind](WindowScope& scope, Json arg, int64_t) {
      return answerOpen(scope, kind, std::move(arg));
    });
    registry.registerCall(kind, "active_session", answerActiveSession);
    registry.registerCall(kind, "get_remote_list", answerRemoteList);
    registry.registerCall(kind, "rebuild", answerRebuild);
  }
}

}  // namespace zr
