/*
 * Starts a connection from whichever window asks for it, and closes the session of the current
 * window. connect() cleans the id, lets the core resolve it and derives from the answer whether to
 * force a relay. In the main window it then calls connectMainDesktop() directly; elsewhere it
 * packs the same choices into JSON and sends them to the main window as a "connect" call.
 * closeConnection() works through the TabCloseHooks found in the window's locator and does nothing
 * without them.
 */
#include "foundation/multiwindow/connect.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/util/id_format.h"

#include <QDebug>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcWindows, "zr.windows")

// The window is the focus scope. It takes the focus itself rather than leaving
// none: a window activated without a focus widget hands it to its first field.
void releaseFocus(QWidget* context) {
  QWidget* scope = context->window();
  QWidget* focused = scope->focusWidget();
  if (focused && focused != scope) scope->setFocus(Qt::OtherFocusReason);
}
}  // namespace

QCoro::Task<> connect(WindowScope& scope, std::string id, ConnectOptions o, QWidget* contextWidget) {
  if (id.empty()) co_return;
  // The coroutine suspends twice before the widget is used again. QPointer turns null if the
  // widget is destroyed in between, and the focus step is then skipped.
  const QPointer<QWidget> context = contextWidget;
  if (scope.desktopType == DesktopType::main) {
    if (auto controller = scope.locator().tryFind<IDTextEditingController>())
      controller->setId(QString::fromStdString(id));
    else if (auto edit = scope.locator().tryFind<QLineEdit>())
      edit->setText(formatID(QString::fromStdString(id)));
  }
  // "123 456 789" becomes "123456789". The comparison below needs this form, since against the
  // spaced id even an unchanged answer would look different and force a relay.
  std::string bare;
  for (char c : id)
    if (c != ' ') bare += c;
  const std::string answered = co_await scope.get<PlatformFFI>().bind().mainHandleRelayId(bare);
  const bool forceRelay = answered != bare;
  if (scope.desktopType == DesktopType::main) {
    co_await connectMainDesktop(scope, answered, o.isFileTransfer, o.isViewCamera, o.isTerminal, o.isTcpTunneling,
                                o.isRDP, forceRelay, o.password, o.connToken, o.isSharedPassword);
    if (context) releaseFocus(context);
    co_return;
  }
  // Unset optionals travel as null, which the main window's reader takes the same way as a missing
  // key.
  Json args{{"id", answered},
            {"isFileTransfer", o.isFileTransfer},
            {"isViewCamera", o.isViewCamera},
            {"isTerminal", o.isTerminal},
            {"isTcpTunneling", o.isTcpTunneling},
            {"isRDP", o.isRDP},
            {"password", o.password ? Json(*o.password) : Json()},
            {"isSharedPassword", o.isSharedPassword ? Json(*o.isSharedPassword) : Json()},
            {"forceRelay", forceRelay},
            {"connToken", o.connToken ? Json(*o.connToken) : Json()}};
  std::string method = "connect";
  co_await scope.get<CorvidexMultiWindowManager>().call(WindowType::Main, std::move(method), std::move(args));
  if (context) releaseFocus(context);
}

void closeConnection(WindowScope& scope, std::optional<std::string> id) {
  auto hooks = scope.locator().tryFind<TabCloseHooks>();
  if (!hooks) return;
  if (hooks->isTerminalWindow && hooks->onCloseWindow) {
    // The close function is passed as a parameter, not captured: parameters are kept in the
    // coroutine frame, while captures would die with the temporary lambda at its first suspension.
    scope.spawn(
        [](std::function<QCoro::Task<>()> close) -> QCoro::Task<> {
          try {
            co_await close();
          } catch (const std::exception& e) {
            qCDebug(lcWindows).noquote() << "[closeConnection] Failed to close terminal window: " +
                                                QString::fromStdString(exceptionText(e));
          }
        }(hooks->onCloseWindow),
        "closeConnection");
    return;
  }
  if (hooks->closeBy) hooks->closeBy(std::move(id));
}

}  // namespace zr
