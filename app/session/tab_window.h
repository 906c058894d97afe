#pragma once
// What the tab windows of sessions share (remote desktop, file transfer, port
// forwarding, terminals): their id, how a tab and the window close, and the page
// around their tab frame.

#include "foundation/multiwindow/connect.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zr {

class DesktopTabController;
class WindowScope;

// The window's id: the "windowId" of its start parameters, else its scope's.
int64_t tabWindowId(WindowScope& scope, const nlohmann::ordered_json& params);

// Lets closeConnection (the connecting dialog's Cancel, the technician's Close) close
// a tab of `tabs`; `hooks` brings the rest. The window's first tab state puts it.
void putTabCloseHooks(WindowScope& scope, const std::shared_ptr<DesktopTabController>& tabs,
                      TabCloseHooks hooks = {});

// `tabs` below is a window's own controller, put in its locator by its tab state: it
// goes only once the window's scope has closed, and with it every scope inside, so no
// wait here (each resumes through the window's scope or a session's inside it) comes
// back to a controller that has gone.

// A tab's close button: the session's note dialog may cancel it. True when the tab closed.
QCoro::Task<bool> closeSessionTab(DesktopTabController* tabs, std::string key);

// The window's close button: a lone tab asks its session's note dialog first, two or
// more ask "Disconnect all devices?" while that option is on; on a go `closeAll` closes
// every tab. Answers whether the window may close.
QCoro::Task<bool> closeSessionTabWindow(WindowScope& scope, DesktopTabController* tabs,
                                        std::function<QCoro::Task<>()> closeAll);

// The window's page around its tab frame, framed as a session window; `bordered`
// draws a thin grey line around it, else it fills with the window's colour.
QWidget* tabWindowPage(WindowScope& scope, QWidget* frame, const QString& objectName, bool bordered);

}  // namespace zr
