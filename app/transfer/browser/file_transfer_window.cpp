/*
 * Runs a window that holds one file-transfer tab per peer. The screen builder finds or creates a
 * single FileManagerTabPage in the window's scope, and that object shares the tab controller with
 * the scope's locator. Start parameters and later "new_file_transfer" calls both end in addTab,
 * which checks the JSON fields and then either selects the peer's tab or builds a page for it. The
 * controller's hooks carry changes back to the window: a selection sets its title and the loss of
 * the last tab closes it. Window calls and the close button look the state up at the moment they
 * run instead of holding a pointer to it.
 */
#include "transfer/browser/file_transfer_window.h"

#include "bridge/outside_json.h"
#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/desktop_tab.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/services/window_registry.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/my_theme.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/util/text.h"
#include "foundation/window/desktop_multi_window.h"
#include "session/tab_window.h"
#include "transfer/browser/file_manager_page.h"
#include "transfer/transfer_log.h"

#include <QPainter>

namespace zr {

namespace {

void logLine(const std::string& line) { qCDebug(lcTransfer).noquote() << QString::fromStdString(line); }

// Two sheets, the front one filled when the tab is selected.
QIcon fileCopyIcon(bool filled) {
  QPixmap pm(36, 36);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(6, 4, 18, 22), 2, 2);
  p.setBrush(filled ? QBrush(Qt::black) : QBrush(Qt::white));
  p.drawRoundedRect(QRectF(12, 10, 18, 22), 2, 2);
  return QIcon(pm);
}

// A missing key and an explicit null both give nullopt, so the page can tell "not given" from
// false. Other types throw instead of being converted: "forceRelay": "true" is a text and is
// refused.
std::optional<bool> optFlag(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw std::runtime_error(std::string(key) + " is not a boolean");
  return it->get<bool>();
}
std::optional<std::string> optString(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a text");
  return it->get<std::string>();
}
// One element that is not a text rejects the whole list. An empty array gives an empty vector,
// which is not the same answer as nullopt for a missing key.
std::optional<std::vector<std::string>> optTexts(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw std::runtime_error(std::string(key) + " is not a list");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) throw std::runtime_error(std::string(key) + " holds a non-text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

QCoro::Task<bool> answer(bool value) { co_return value; }
QCoro::Task<> nothing() { co_return; }
// A named coroutine and not a coroutine lambda: `id` is copied into the coroutine's own frame,
// whereas a lambda's captures would vanish with the lambda object while the close is still
// waiting.
QCoro::Task<> closeTabOf(DesktopTabController* tabs, std::string id) { co_await closeSessionTab(tabs, std::move(id)); }

}  // namespace

FileManagerTabPage::FileManagerTabPage(WindowScope& scope, const nlohmann::ordered_json& params)
    : scope_(scope), params_(params) {
  tabController_ = scope.locator().put(std::make_shared<DesktopTabController>(scope, DesktopTabType::fileTransfer));
  putTabCloseHooks(scope, tabController_);
  // The controller may outlive the state: the state takes its hooks back when it goes.
  tabController_->onSelected = [this](const std::string& id) {
    if (!scope_.locator().isRegistered<DesktopMultiWindow>()) return;
    scope_.spawn(scope_.get<DesktopMultiWindow>().controller(windowId()).setTitle(getWindowNameWithId(scope_, id)),
                 "setTitle");
  };
  tabController_->onRemoved = [this](int, const std::string&) {
    // Only an empty controller closes the window: with one tab left the length is 1 and the hook
    // returns.
    if (tabController_->length() > 0 || !scope_.locator().isRegistered<DesktopMultiWindow>()) return;
    scope_.spawn(scope_.get<DesktopMultiWindow>().controller(windowId()).close(), "close window");
  };
  // Nothing may escape the constructor here. If it did, the destructor would not run and the hooks
  // set above would keep a dangling `this` in a controller the locator still holds. Bad parameters
  // therefore leave a window without tabs and a log line.
  try {
    addTab(params_);
  } catch (const std::exception& e) {
    logLine(std::string("[FileTransfer] bad window parameters: ") + e.what());
  }
}

FileManagerTabPage::~FileManagerTabPage() {
  tabController_->onSelected = nullptr;
  tabController_->onRemoved = nullptr;
}

// Null when the scope has no state registered, so callers test the result. The pointer is borrowed
// and does not keep the state alive.
FileManagerTabPage* FileManagerTabPage::of(WindowScope& scope) {
  return scope.locator().tryFind<FileManagerTabPage>().get();
}

int64_t FileManagerTabPage::windowId() const { return tabWindowId(scope_, params_); }

// Null for a widget of another type as well as for a null widget, since dynamic_cast passes null
// through.
FileManagerPage* FileManagerTabPage::pageOf(const std::string& id) const {
  return dynamic_cast<FileManagerPage*>(tabController_->widget(id));
}

// Every field is read and type-checked before the controller is touched, so a malformed one throws
// with the tabs unchanged, even when the peer already has a tab. Both callers catch and log that.
// A missing or empty id is not an error: it returns without a tab.
void FileManagerTabPage::addTab(const nlohmann::ordered_json& p) {
  if (!p.is_object()) throw std::runtime_error("not an object");
  const std::string id = optString(p, "id").value_or("");
  if (id.empty()) return;
  FileManagerPageParams page;
  page.id = id;
  page.password = optString(p, "password");
  page.isSharedPassword = optFlag(p, "isSharedPassword");
  page.forceRelay = optFlag(p, "forceRelay");
  page.connToken = optString(p, "connToken");
  page.initialDroppedFiles = optTexts(p, "initialDroppedFiles");
  page.tabController = tabController_;
  // The same peer again: its tab is selected and no second session opens.
  if (tabController_->indexOf(id) >= 0) {
    tabController_->jumpToByKey(id);
    return;
  }
  TabInfo tab;
  tab.key = id;
  tab.label = QString::fromStdString(id);
  tab.selectedIcon = fileCopyIcon(true);
  tab.unselectedIcon = fileCopyIcon(false);
  tab.closable = true;
  // The tab's close needs the controller alone, which holds this button.
  WindowScope* s = &scope_;
  // The raw controller pointer is deliberate in effect: a shared one would close a ring of
  // ownership, controller to tab to button and back, and the controller would never be freed.
  tab.onTabCloseButton = [s, tabs = tabController_.get(), id] {
    s->spawnIfOpen([tabs, id] { return closeTabOf(tabs, id); }, "close tab");
  };
  tab.page = new FileManagerPage(scope_, std::move(page));
  tabController_->add(std::move(tab));
  tabController_->jumpToByKey(id);
}

QCoro::Task<> FileManagerTabPage::closeTab(std::string id) {
  co_await closeSessionTab(tabController_.get(), std::move(id));
}

// The callback holds the controller weakly because it may run after a wait, when the controller is
// gone; the lock then fails and there is nothing to clear. It has to return a task, hence the one
// that finishes at once.
QCoro::Task<bool> FileManagerTabPage::handleWindowCloseButton() {
  std::weak_ptr<DesktopTabController> tabs = tabController_;
  return closeSessionTabWindow(scope_, tabController_.get(), [tabs] {
    if (auto t = tabs.lock()) t->clear();
    return nothing();
  });
}

// Every path answers with an empty Json, so the calling window learns nothing of a refusal; only
// the log tells. An unknown method falls through to the same answer.
QCoro::Task<Json> FileManagerTabPage::handleCall(std::string method, Json arg, int64_t fromWindowId) {
  logLine("[FileTransfer] call " + method + " from window " + std::to_string(fromWindowId) + " to " +
          std::to_string(windowId()));
  if (method == "new_file_transfer") {
    // The arguments travel as JSON text inside a string value. The object check below also turns
    // away valid JSON of another shape, such as a list or a number.
    const Json p = parseOutsideJsonOrDiscard(arg.is_string() ? arg.get<std::string>() : std::string());
    if (!p.is_object()) {
      logLine("[FileTransfer] new_file_transfer: arguments are not a JSON object");
      co_return Json();
    }
    // Started before addTab and not awaited, so the window is raised even if the parameters turn
    // out to be unusable.
    scope_.spawn(windowOnTop(scope_, windowId()), "windowOnTop");
    try {
      addTab(p);
    } catch (const std::exception& e) {
      logLine(std::string("[FileTransfer] new_file_transfer: ") + e.what());
    }
  } else if (method == "onDestroy") {
    tabController_->clear();
  } else if (method == "rebuild") {
    scope_.get<ThemeController>().reloadCurrentWindow();
  }
  co_return Json();
}

QWidget* buildDesktopFileTransferScreen(WindowScope& scope, const nlohmann::ordered_json& params) {
  auto* state = FileManagerTabPage::of(scope);
  // Building the screen again in the same scope finds the existing state and keeps its tabs;
  // `params` counts only the first time.
  if (!state) state = scope.locator().put(std::make_shared<FileManagerTabPage>(scope, params)).get();
  WindowScope* s = &scope;
  DesktopTabConfig config;
  config.controller = state->tabController();
  config.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  config.labelGetter = [s](const QString& label) { return tablabelGetter(*s, label.toStdString()); };
  // The state of the window as it stands at the click: none while the window goes.
  config.onWindowCloseButton = [s]() -> QCoro::Task<bool> {
    auto* current = FileManagerTabPage::of(*s);
    if (!current) return answer(true);
    return current->handleWindowCloseButton();
  };
  config.tabAction = new AddButton(scope);
  return tabWindowPage(scope, new DesktopTab(scope, config), "desktopFileTransferScreen", true);
}

namespace {

QCoro::Task<Json> answerNothing() { co_return Json(); }

// Not a coroutine itself: it looks the state up at once and hands on the task of handleCall. A
// call that finds no state gets an empty Json.
QCoro::Task<Json> answerCall(WindowScope& scope, std::string method, Json arg, int64_t from) {
  auto* state = FileManagerTabPage::of(scope);
  if (!state) return answerNothing();
  return state->handleCall(std::move(method), std::move(arg), from);
}

}  // namespace

void registerFileTransferWindow(WindowRegistry& registry) {
  registry.registerScreen(WindowType::FileTransfer, SessionScreen{buildDesktopFileTransferScreen, true});
  // The lambda may keep `method` beyond the loop because it points to a string literal, which
  // lives as long as the program. Each name listed here needs its branch in handleCall.
  for (const char* method : {"new_file_transfer", "onDestroy", "rebuild"})
    registry.registerCall(WindowType::FileTransfer, method, [method](WindowScope& scope, Json arg, int64_t from) {
      return answerCall(scope, method, std::move(arg), from);
    });
}

}  // namespace zr
