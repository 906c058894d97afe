/*
 * Keeps one tab state per port-forward window and answers the window's calls from it. Building the
 * screen finds that state in the window's scope or puts it there, and a registered call looks it
 * up the same way before handing over to it. A tab comes either from the parameters the window
 * opened with or from a later call, and both go through the same id check. The tab controller's
 * hooks report back to the state, which retitles the window on a selection and closes it with the
 * last tab.
 */
#include "transfer/portforward/port_forward_window.h"

#include "bridge/outside_json.h"
#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/desktop_tab.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/services/window_registry.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/util/text.h"
#include "foundation/window/desktop_multi_window.h"
#include "session/tab_window.h"
#include "transfer/portforward/port_forward_log.h"
#include "transfer/portforward/port_forward_page.h"

#include <QPainter>

namespace zr {

namespace {

void logLine(const std::string& line) { qCDebug(lcPortForward).noquote() << QString::fromStdString(line); }

// The forward picture of every tab: a solid arrow when selected, an outlined one when not.
QIcon forwardIcon(bool sharp) {
  QPixmap pm(36, 36);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The arrow is symmetric about y = 18, the middle of the 36-pixel square: the shaft spans 13 to
  // 23, the head 6 to 30, and the tip sits at x = 31.
  QPolygonF arrow({{5, 13}, {19, 13}, {19, 6}, {31, 18}, {19, 30}, {19, 23}, {5, 23}});
  p.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap, sharp ? Qt::MiterJoin : Qt::RoundJoin));
  p.setBrush(sharp ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
  p.drawPolygon(arrow);
  return QIcon(pm);
}

// Gives a value just for a real JSON boolean: a missing key, null, 1 or the text "true" all give
// none, so callers can tell an unset flag from false.
std::optional<bool> optFlag(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

PortForwardTabPage::PortForwardTabPage(WindowScope& scope, const nlohmann::ordered_json& params)
    : scope_(scope), params_(params) {
  // A missing flag counts as false for the first tab, whereas new_port_forward opens nothing
  // without it.
  isRDP_ = optFlag(params_, "isRDP").value_or(false);
  tabController_ = scope.locator().put(std::make_shared<DesktopTabController>(scope, DesktopTabType::portForward));
  // The controller may outlive the state: the state takes its hooks back when it goes.
  tabController_->onSelected = [this](const std::string& id) {
    scope_.spawn(scope_.get<DesktopMultiWindow>().controller(windowId()).setTitle(getWindowNameWithId(scope_, id)),
                 "setTitle");
  };
  tabController_->onRemoved = [this](int, const std::string&) {
    if (tabController_->length() > 0) return;
    scope_.spawn(scope_.get<DesktopMultiWindow>().controller(windowId()).close(), "close window");
  };
  // Comes after the hooks are set, so they are in place for whatever adding the first tab
  // triggers.
  addTab(params_, isRDP_);
}

PortForwardTabPage::~PortForwardTabPage() {
  // Both hooks capture this object; left set, a controller still held elsewhere would call into a
  // destroyed state.
  tabController_->onSelected = nullptr;
  tabController_->onRemoved = nullptr;
}

PortForwardTabPage* PortForwardTabPage::of(WindowScope& scope) {
  // Ownership stays with the locator; the plain pointer is null while the window has no state yet.
  return scope.locator().tryFind<PortForwardTabPage>().get();
}

int64_t PortForwardTabPage::windowId() const { return tabWindowId(scope_, params_); }

PortForwardPage* PortForwardTabPage::pageOf(const std::string& key) const {
  return dynamic_cast<PortForwardPage*>(tabController_->widget(key));
}

void PortForwardTabPage::addTab(const nlohmann::ordered_json& p, bool isRDP) {
  const std::string id = optText(p, "id").value_or("");
  if (id.empty()) return;
  // The peer id doubles as the tab key, so a second request for an open peer changes nothing here,
  // not even its password or relay flag.
  if (tabController_->indexOf(id) >= 0) return;
  PortForwardPageParams page;
  page.id = id;
  page.password = optText(p, "password");
  page.isSharedPassword = optFlag(p, "isSharedPassword");
  page.tabController = tabController_;
  page.isRDP = isRDP;
  page.forceRelay = optFlag(p, "forceRelay");
  page.connToken = optText(p, "connToken");
  TabInfo tab;
  tab.key = id;
  tab.label = QString::fromStdString(id);
  tab.selectedIcon = forwardIcon(true);
  tab.unselectedIcon = forwardIcon(false);
  tab.closable = true;
  // The handler travels inside the tab that the controller receives, so a strong pointer here
  // could make the controller keep itself alive.
  std::weak_ptr<DesktopTabController> tabs = tabController_;
  tab.onTabCloseButton = [tabs, id] {
    if (auto t = tabs.lock()) t->closeBy(id);
  };
  tab.page = new PortForwardPage(scope_, std::move(page));
  tabController_->add(std::move(tab));
}

QCoro::Task<Json> PortForwardTabPage::handleCall(std::string method, Json arg, int64_t fromWindowId) {
  // The arguments may carry a password: the line goes through the redacting formatter.
  logLine("[Port Forward] call " + method + " with args " + redactText(jsonText(arg)) + " from window " +
          std::to_string(fromWindowId));
  if (method == "new_port_forward") {
    // An argument that is not a string is parsed as empty text; whatever does not parse to an
    // object ends the call before the window is raised.
    const Json p = parseOutsideJsonOrDiscard(arg.is_string() ? arg.get<std::string>() : std::string());
    if (!p.is_object()) co_return Json();
    const std::string id = optText(p, "id").value_or("");
    const std::optional<bool> isRDP = optFlag(p, "isRDP");
    // Raised before the id and flag are checked, so asking for a peer that already has a tab still
    // brings its window to the front.
    scope_.spawn(windowOnTop(scope_, windowId()), "windowOnTop");
    if (!isRDP || id.empty()) co_return Json();
    if (tabController_->indexOf(id) >= 0) {
      logLine("port forward " + id + " exists");
      co_return Json();
    }
    addTab(p, *isRDP);
  } else if (method == "onDestroy") {
    tabController_->clear();
  } else if (method == "rebuild") {
    scope_.get<ThemeController>().reloadCurrentWindow();
  }
  co_return Json();
}

QWidget* buildDesktopPortForwardScreen(WindowScope& scope, const nlohmann::ordered_json& params) {
  auto* state = PortForwardTabPage::of(scope);
  // On a rebuild the state is found again and the tabs survive; params then have no effect, as
  // they are read just when the state is made.
  if (!state) state = scope.locator().put(std::make_shared<PortForwardTabPage>(scope, params)).get();
  auto controller = state->tabController();
  WindowScope* s = &scope;
  std::weak_ptr<DesktopTabController> tabs = controller;
  DesktopTabConfig config;
  config.controller = controller;
  config.selectedBorderColor = QColor::fromRgba(MyTheme::accent);
  config.labelGetter = [s](const QString& label) { return tablabelGetter(*s, label.toStdString()); };
  // The close button removes every tab, and then the window may close.
  config.onWindowCloseButton = [tabs, s]() -> QCoro::Task<bool> {
    if (auto t = tabs.lock()) t->clear();
    // The outer lambda is no coroutine, so the tabs are cleared at the call itself, not when the
    // task is awaited. The inner one captures nothing and takes the pointer as a parameter, which
    // keeps its frame independent of the closure.
    return [](WindowScope*) -> QCoro::Task<bool> { co_return true; }(s);
  };
  config.tabAction = new AddButton(scope);
  return tabWindowPage(scope, new DesktopTab(scope, config), "desktopPortForwardScreen", true);
}

namespace {

QCoro::Task<Json> answerNothing() { co_return Json(); }

// The window's tab state answers once its screen made it.
QCoro::Task<Json> answerCall(WindowScope& scope, std::string method, Json arg, int64_t from) {
  auto* state = PortForwardTabPage::of(scope);
  if (!state) return answerNothing();
  return state->handleCall(std::move(method), std::move(arg), from);
}

}  // namespace

void registerPortForwardWindow(WindowRegistry& registry) {
  registry.registerScreen(WindowType::PortForward, SessionScreen{buildDesktopPortForwardScreen, true});
  // These names must match the branches in handleCall: one added there alone would not be
  // registered. Capturing the bare pointer is enough because it points to a string literal, which
  // outlives the loop.
  for (const char* method : {"new_port_forward", "onDestroy", "rebuild"})
    registry.registerCall(WindowType::PortForward, method, [method](WindowScope& scope, Json arg, int64_t from) {
      return answerCall(scope, method, std::move(arg), from);
    });
}

}  // namespace zr
