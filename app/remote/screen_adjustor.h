#pragma once
// Fits a session window to its remote display in the "original" view style: the
// frame at which the remote display fills the image area exactly, from the
// window's frame excess, the work area of its screen and the screen's scale.
// What the window manager knows comes through `WindowFitHost`, so that the math
// can be tried against a fake.

#include <QRectF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zr {

class FFI;

// A screen as the window-information channel reports it, in the desktop's physical pixels.
struct FitScreen {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1;
};

// The facts of one fitting.
struct WindowFitFacts {
  QSizeF client;    // the view's logical size
  QRectF frame;     // the window's frame, physical pixels
  FitScreen screen;
  bool fullscreen = false;
  double horizontalEdges = 0;  // window border and tab bar around the image
  double verticalEdges = 0;
  double displayWidth = 0;  // the remote display, remote pixels
  double displayHeight = 0;
  double canvasScale = 1;
};

// The frame that fits, or none (out of step with the view, below 300 px, larger than the work area).
// With `forMenu` a full-screen window is measured as the restored one it would become.
std::optional<QRectF> adjustedWindowFrame(const WindowFitFacts& facts, bool forMenu);

// What the window manager answers for the window that holds the session; every call may fail (none).
class WindowFitHost {
public:
  virtual ~WindowFitHost() = default;
  virtual QCoro::Task<std::optional<FitScreen>> currentScreen() = 0;
  virtual QCoro::Task<std::optional<QRectF>> frame() = 0;
  virtual QCoro::Task<bool> setFrame(QRectF frame) = 0;
  virtual QCoro::Task<std::optional<bool>> isMaximized() = 0;
  virtual bool isFullscreen() = 0;
  virtual void exitFullscreen() = 0;
  virtual void setMaximized(bool value) = 0;
  virtual int tabCount() = 0;
};

// The host of a real window: its controller, its screen and the window-wide state.
std::shared_ptr<WindowFitHost> windowFitHost(FFI& ffi);

inline constexpr int kExitFullscreenSettleMs = 700;

class ScreenAdjustor {
public:
  ScreenAdjustor(FFI& ffi, std::shared_ptr<WindowFitHost> host);
  // The view's logical size is read before any waiting: a menu may be gone by then.
  QCoro::Task<bool> isWindowCanBeAdjusted(QSizeF clientSize);
  QCoro::Task<> doAdjustWindow(std::function<QSizeF()> clientSize);

private:
  QCoro::Task<std::optional<QRectF>> fit(QSizeF clientSize, bool forMenu);
  FFI& ffi_;
  std::shared_ptr<WindowFitHost> host_;
  std::optional<FitScreen> screen_;
};

}  // namespace zr
