#pragma once
// Opening a connection from any window, and closing this window's own session.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QWidget;

namespace zr {

class WindowScope;

struct ConnectOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  std::optional<std::string> password;
  std::optional<std::string> connToken;
  std::optional<bool> isSharedPassword;
};

// In the main window the multi-window manager opens it; any other window asks the main window.
// Once handed on, no text field of the window around `context` keeps the keyboard.
QCoro::Task<> connect(WindowScope& scope, std::string id, ConnectOptions options = {}, QWidget* context = nullptr);

// What closing needs of a window's tab frame; the frame registers it in the window's locator.
struct TabCloseHooks {
  bool isTerminalWindow = false;
  std::function<QCoro::Task<>()> onCloseWindow;
  std::function<void(std::optional<std::string> key)> closeBy;
};

void closeConnection(WindowScope& scope, std::optional<std::string> id = std::nullopt);

}  // namespace zr
