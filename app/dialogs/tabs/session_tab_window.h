#pragma once
// A session window's frame: one tab per connection in the window's tab frame.
// The page of each tab comes from the session layer; until it is wired, a tab shows an empty page.

#include "foundation/core/window_kinds.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/window/desktop_multi_window.h"

#include <nlohmann/json.hpp>

#include <functional>

class QWidget;

namespace zr {

class WindowScope;

struct SessionTabHooks {
  // The page of a new tab, from the window's parameters ("id" and the rest).
  std::function<QWidget*(WindowScope&, WindowType, const nlohmann::ordered_json& params)> startSession;
};

DesktopTabType desktopTabTypeOf(WindowType kind);

// Built again on every rebuild of the window; the tabs live on in the window's controller.
QWidget* buildSessionTabWindow(WindowScope& scope, WindowType kind, const nlohmann::ordered_json& params);
// Adds (or selects) the tab of a connection given by a window's parameters.
void openSessionTab(WindowScope& scope, WindowType kind, const nlohmann::ordered_json& params);
// The window calls a session window answers from its tabs.
DesktopMultiWindow::MethodHandler sessionTabCallHandler(WindowScope& scope);

}  // namespace zr
