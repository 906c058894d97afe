/*
 * Declares the control of the process's own window, along with the options, alignments and screens
 * it works with. Operations return tasks that complete when the channel has answered, and private
 * helpers cover the common forms of call. Listeners registered here receive the events that the
 * channel reports, until they are removed or the manager goes. The scope and both channels are
 * held by reference and must outlive the manager.
 */
#pragma once
// The process's own top-level window, through the window manager channel.

#include "foundation/window/channels.h"
#include "foundation/window/desktop_multi_window.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

enum class TitleBarStyle { normal, hidden };
// Any value other than normal is sent as hidden, so a new style needs its own case here.
inline std::string titleBarStyleName(TitleBarStyle s) { return s == TitleBarStyle::normal ? "normal" : "hidden"; }

// What waitUntilReadyToShow applies once the window is ready. The two optional fields are left
// untouched on the window when they are none; the last three are sent each time options are given.
struct WindowOptions {
  std::optional<QSizeF> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;
  // Alpha 0, so the background is fully transparent unless a caller sets a color.
  QColor backgroundColor = QColor(0, 0, 0, 0);
  bool skipTaskbar = false;
  TitleBarStyle titleBarStyle = TitleBarStyle::hidden;
};

// calcWindowPosition computes with these values: the remainder by 3 is the column, the quotient
// the row, and bottomRight is the upper bound. Reordering or inserting enumerators would move
// windows to other places.
enum class Alignment {
  topLeft,
  topCenter,
  topRight,
  centerLeft,
  center,
  centerRight,
  bottomLeft,
  bottomCenter,
  bottomRight
};
// The order must match the table in resizeEdgeName; it is not the order of SubWindowResizeEdge.
enum class ResizeEdge { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };
const char* resizeEdgeName(ResizeEdge e);

// The process window's listener: the session windows' events plus docking.
class WindowListener : public MultiWindowListener {
public:
  // Called for the event named docked, after the general relay of the same event.
  virtual void onWindowDocked() {}
  virtual void onWindowUndocked() {}
};

// A screen of the window-size channel.
struct Screen {
  QRectF frame;
  QRectF visibleFrame;
  // Stays 1 when the screen's description gives no factor.
  double scaleFactor = 1;
};

class WindowManager {
public:
  // `devicePixelRatio` is the toolkit view's ratio.
  WindowManager(WindowScope& scope, cvx::MethodChannel& channel, cvx::MethodChannel& screens,
                std::function<double()> devicePixelRatio);
  ~WindowManager();

  QCoro::Task<> ensureInitialized();
  // The continuation of a ready window is whatever follows the await.
  QCoro::Task<> waitUntilReadyToShow() { return waitUntilReadyToShow(std::optional<WindowOptions>()); }
  QCoro::Task<> waitUntilReadyToShow(std::optional<WindowOptions> options);
  QCoro::Task<> show();
  QCoro::Task<> hide() { return call("hide"); }
  QCoro::Task<> focus() { return call("focus"); }
  QCoro::Task<> close() { return call("close"); }
  QCoro::Task<> minimize() { return call("minimize"); }
  QCoro::Task<> maximize(bool vertically = false);
  QCoro::Task<> unmaximize() { return call("unmaximize"); }
  QCoro::Task<> restore() { return call("restore"); }
  QCoro::Task<bool> isMinimized() { return flag("isMinimized"); }
  QCoro::Task<bool> isMaximized() { return flag("isMaximized"); }
  QCoro::Task<bool> isFullScreen() { return flag("isFullScreen"); }
  QCoro::Task<> setFullScreen(bool isFullScreen);
  // None for the position or the size leaves that part out of the call.
  QCoro::Task<> setBounds(std::optional<QPointF> position, std::optional<QSizeF> size,
                          bool ignoreDevicePixelRatio = false);
  QCoro::Task<QRectF> getBounds(bool ignoreDevicePixelRatio = false);
  QCoro::Task<> setSize(QSizeF size, bool ignoreDevicePixelRatio = false);
  QCoro::Task<> setPosition(QPointF position, bool ignoreDevicePixelRatio = false);
  QCoro::Task<QSizeF> getSize(bool ignoreDevicePixelRatio = false);
  QCoro::Task<QPointF> getPosition();
  QCoro::Task<> setAlignment(Alignment alignment);
  QCoro::Task<> setSizeAlignment(QSizeF size, Alignment alignment);
  QCoro::Task<> setResizable(bool isResizable);
  QCoro::Task<> setPreventClose(bool isPreventClose);
  QCoro::Task<> setAlwaysOnTop(bool isAlwaysOnTop);
  QCoro::Task<> setOpacity(double opacity);
  QCoro::Task<double> getOpacity();
  QCoro::Task<> setTitle(QString title);
  QCoro::Task<> setTitleBarStyle(TitleBarStyle style);
  QCoro::Task<> setSkipTaskbar(bool isSkipTaskbar);
  QCoro::Task<> setBackgroundColor(QColor color);
  QCoro::Task<> startDragging();
  QCoro::Task<> startResizing(ResizeEdge edge);
  // Asks the callback each time instead of storing a number, so a ratio that changes while the
  // window is open is picked up by the next call.
  double getDevicePixelRatio() const { return ratio_(); }

  // The pointer is not owned: a listener must be removed before it is destroyed.
  void addListener(WindowListener* l);
  void removeListener(WindowListener* l);

  // The window-size channel.
  QCoro::Task<std::vector<Screen>> getScreenList();
  QCoro::Task<std::optional<Screen>> getWindowScreen();
  QCoro::Task<> setWindowMinSize(QSizeF size);
  // Computes a position without moving the window; setAlignment and setSizeAlignment do the move.
  QCoro::Task<QPointF> calcWindowPosition(QSizeF size, Alignment alignment);

private:
  // Arguments are built before the await: GCC 12 refuses a braced initializer list
  // inside a co_await expression ("array used as initializer").
  QCoro::Task<> call(std::string method);
  QCoro::Task<> call(std::string method, Json args);
  QCoro::Task<bool> flag(std::string method);
  void relay(const std::string& eventName);

  WindowScope& scope_;
  cvx::MethodChannel& channel_;
  cvx::MethodChannel& screens_;
  std::function<double()> ratio_;
  std::vector<WindowListener*> listeners_;
  // Set to false by the destructor. The channel's handler holds a weak reference, so it can tell
  // that the manager is gone without reading the manager itself.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

Screen screenFromJson(const Json& j);

}  // namespace zr
