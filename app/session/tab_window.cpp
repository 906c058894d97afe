/*
 * Settles how session tabs and their windows close, and builds the page around the tabs. Both
 * closing paths first await a dialog that can cancel, and act on the tabs only after it. A single
 * tab is removed through the controller, while a whole window leaves the removal to the caller's
 * closeAll.
 */
#include "session/tab_window.h"

#include "dialogs/tabs/close_confirm.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/options/options.h"
#include "session/audit.h"

#include <QVBoxLayout>
#include <QWidget>

namespace zr {

int64_t tabWindowId(WindowScope& scope, const nlohmann::ordered_json& params) {
  // A windowId that is not an integer, such as the string "5", is passed over and the scope's id
  // is used.
  if (auto id = params.find("windowId"); id != params.end() && id->is_number_integer()) return id->get<int64_t>();
  return scope.kWindowId.value_or(scope.windowId());
}

void putTabCloseHooks(WindowScope& scope, const std::shared_ptr<DesktopTabController>& tabs, TabCloseHooks hooks) {
  // The first registration stays; hooks from later calls are dropped.
  if (scope.locator().isRegistered<TabCloseHooks>()) return;
  // Held weakly, so that hooks kept in the locator do not keep the controller alive; once it is
  // gone, closeBy does nothing.
  std::weak_ptr<DesktopTabController> weak = tabs;
  hooks.closeBy = [weak](std::optional<std::string> key) {
    if (auto t = weak.lock()) t->closeBy(key);
  };
  scope.locator().put(std::make_shared<TabCloseHooks>(std::move(hooks)));
}

QCoro::Task<bool> closeSessionTab(DesktopTabController* tabs, std::string key) {
  const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, tabs);
  if (cancelled || !tabs) co_return false;
  tabs->closeBy(key);
  co_return true;
}

QCoro::Task<bool> closeSessionTabWindow(WindowScope& scope, DesktopTabController* tabs,
                                        std::function<QCoro::Task<>()> closeAll) {
  if (!tabs) co_return true;
  const int n = tabs->length();
  if (n == 1) {
    // The key is copied because the tab list may change while the dialog is open.
    const std::string key = tabs->state().tabs.front().key;
    const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(key, tabs);
    if (cancelled || !tabs) co_return false;
  }
  // An empty window comes here without a question, a lone tab only after its dialog let it pass.
  if (n <= 1) {
    co_await closeAll();
    co_return true;
  }
  bool yes = true;
  if (scope.get<Options>().mainGetLocalBoolOptionSync(kOptionEnableConfirmClosingTabs))
    yes = co_await closeConfirmDialog(scope);
  if (yes && tabs) co_await closeAll();
  co_return yes;
}

QWidget* tabWindowPage(WindowScope& scope, QWidget* frame, const QString& objectName, bool bordered) {
  auto* page = new QWidget;
  page->setObjectName(objectName);
  page->setAttribute(Qt::WA_StyledBackground);
  // The object name serves as the style selector, which keeps the border off the widgets inside
  // the page.
  page->setStyleSheet(bordered ? "#" + objectName + "{border:1px solid #CCCCCC;}"
                               : "#" + objectName + "{background:palette(window);}");
  auto* column = new QVBoxLayout(page);
  // One pixel is left free so that the frame does not cover the border line.
  const int margin = bordered ? 1 : 0;
  column->setContentsMargins(margin, margin, margin, margin);
  column->addWidget(frame);
  return frameSessionWindow(scope, page);
}

}  // namespace zr
