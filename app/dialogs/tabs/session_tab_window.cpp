#include "dialogs/tabs/session_tab_window.h"
#include "bridge/outside_json.h"

#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/close_confirm.h"
#include "foundation/core/window_scope.h"
#include "dialogs/tabs/desktop_tab.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/frame/resize_area.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/multiwindow/window_frames.h"

#include <QLabel>

namespace zr {

namespace {

std::shared_ptr<DesktopTabController> controllerOf(WindowScope& scope, WindowType kind) {
  auto c = scope.locator().tryFind<DesktopTabController>();
  if (c) return c;
  c = scope.locator().put(std::make_shared<DesktopTabController>(scope, desktopTabTypeOf(kind)));
  WindowScope* s = &scope;
  DesktopTabController* raw = c.get();
  // The last tab closed closes the window, which then hides for reuse.
  c->onRemoved = [s, raw](int, const std::string&) {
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
  if (!params.is_object() || !params.contains("id") || !params["id"].is_string()) return;
  const std::string id = params["id"].get<std::string>();
  auto controller = controllerOf(scope, kind);
  if (controller->indexOf(id) >= 0) {
    controller->jumpToByKey(id);
    return;
  }
  auto hooks = scope.locator().tryFind<SessionTabHooks>();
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
  if (first) openSessionTab(scope, kind, params);
  QWidget* framed = frame;
  if (scope.kWindowId) {
    auto* resize = new SubWindowDragToResizeArea(*scope.kWindowId, frame, 5);
    if (auto state = scope.locator().tryFind<StateGlobal>()) resize->followResizeEdgeSize(state->resizeEdgeSize);
    framed = resize;
  }
  return workaroundWindowBorder(scope, framed);
}

DesktopMultiWindow::MethodHandler sessionTabCallHandler(WindowScope& scope) {
  WindowScope* s = &scope;
  return [s](std::string method, Json arg, int64_t) -> QCoro::Task<Json> {
    const WindowType kind = s->kWindowType.value_or(WindowType::RemoteDesktop);
    auto controller = s->locator().tryFind<DesktopTabController>();
    if (method.rfind("new_", 0) == 0 && arg.is_string()) {
      nlohmann::ordered_json params = parseOutsideJsonOrDiscard(arg.get<std::string>());
      if (!params.is_discarded()) openSessionTab(*s, kind, params);
      co_return Json();
    }
    if (method == "active_session" && arg.is_string()) {
      const bool held = controller && controller->jumpToByKey(arg.get<std::string>());
      if (held) s->spawn(windowOnTop(*s, s->kWindowId), "windowOnTop");
      co_return Json(held);
    }
    if (method == "get_remote_list") {
      std::string joined;
      if (controller)
        for (const auto& t : controller->state().tabs) joined += (joined.empty() ? "" : ",") + t.key;
      co_return Json(joined);
    }
    if (method == "rebuild") s->get<ThemeController>().reloadCurrentWindow();
    co_return Json();
  };
}

}  // namespace zr
