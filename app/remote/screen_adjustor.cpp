/*
 * Computes the window frame that shows the remote display without spare room, and applies it
 * through a WindowFitHost. adjustedWindowFrame() is pure arithmetic; fit() gathers its input from
 * the host and the canvas. Both public methods first store the current screen in screen_, which
 * fit() relies on: isWindowCanBeAdjusted() asks whether a frame exists, and doAdjustWindow()
 * leaves full screen, waits, and sets it. The real host at the end looks its services up in the
 * window's scope and turns a missing one or an exception into an empty or default answer.
 */
#include "remote/screen_adjustor.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "foundation/window/desktop_multi_window.h"
#include "foundation/window/window_manager.h"
#include "remote/remote_log.h"
#include "session/ffi.h"
#include "render/canvas_model.h"

#include <algorithm>

namespace zr {

std::optional<QRectF> adjustedWindowFrame(const WindowFitFacts& f, bool forMenu) {
  const double s = f.screen.scaleFactor;
  // What the frame has beyond the view, in physical pixels: a frame 1016 wide around a view of
  // 1000 at scale 1 leaves 16. The view is logical, hence the factor.
  double ew = f.frame.width() - f.client.width() * s;
  double eh = f.frame.height() - f.client.height() * s;
  double hEdges = f.horizontalEdges, vEdges = f.verticalEdges;
  if (forMenu && f.fullscreen) {
    // The restored window: 8 physical pixels of frame left, right and below, up to 1 above, and its tab bar.
    ew = 16;
    eh = 9;
    hEdges = 0;
    vEdges = 28;
  }
  // Image and edges are logical and get scaled, while the excess is physical already: (1280 * 1 +
  // 0) * 1 + 16 = 1296. The new frame is then centred on the old one.
  const double width = (f.displayWidth * f.canvasScale + hEdges) * s + ew;
  const double height = (f.displayHeight * f.canvasScale + vEdges) * s + eh;
  double left = f.frame.left() + (f.frame.width() - width) / 2;
  double top = f.frame.top() + (f.frame.height() - height) / 2;
  const QRectF work = f.screen.visibleFrame;
  // A negative excess means that view and frame were measured at different moments; the 0.1 leaves
  // room for rounding.
  if (ew < -0.1 || eh < -0.1) return std::nullopt;
  if (width < 300 || height < 300) return std::nullopt;
  if (width > work.width() || height > work.height()) return std::nullopt;
  // The size is known to fit the work area by now, so pulling the right or bottom edge in cannot
  // push the left or top edge out again.
  left = std::max(left, work.left());
  top = std::max(top, work.top());
  if (left + width > work.right()) left = work.right() - width;
  if (top + height > work.bottom()) top = work.bottom() - height;
  return QRectF(left, top, width, height);
}

ScreenAdjustor::ScreenAdjustor(FFI& ffi, std::shared_ptr<WindowFitHost> host) : ffi_(ffi), host_(std::move(host)) {}

// Expects screen_ to be set by the caller. The canvas is read after the wait for the frame, so its
// edges and scale are those of the moment of the calculation.
QCoro::Task<std::optional<QRectF>> ScreenAdjustor::fit(QSizeF clientSize, bool forMenu) {
  if (!screen_) co_return std::nullopt;
  const std::optional<QRectF> frame = co_await host_->frame();
  if (!frame) {
    qCDebug(lcRemote) << "Failed to get frame of window, it may be hidden";
    co_return std::nullopt;
  }
  const CanvasModel& canvas = *ffi_.canvasModel;
  WindowFitFacts facts{.client = clientSize,
                       .frame = *frame,
                       .screen = *screen_,
                       .fullscreen = host_->isFullscreen(),
                       .horizontalEdges = canvas.leftToEdge() + canvas.rightToEdge(),
                       .verticalEdges = canvas.topToEdge() + canvas.bottomToEdge(),
                       .displayWidth = double(canvas.getDisplayWidth()),
                       .displayHeight = double(canvas.getDisplayHeight()),
                       .canvasScale = canvas.scale()};
  co_return adjustedWindowFrame(facts, forMenu);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted(QSizeF clientSize) {
  // A style the core does not report counts as "", which is refused like any style but "original".
  const std::string style = (co_await ffi_.bind().sessionGetViewStyle(ffi_.sessionId)).value_or("");
  if (style != "original") co_return false;
  if (host_->tabCount() != 1) co_return false;
  screen_ = co_await host_->currentScreen();
  if (!screen_) co_return false;
  const std::optional<QRectF> frame = co_await fit(clientSize, true);
  co_return frame.has_value();
}

QCoro::Task<> ScreenAdjustor::doAdjustWindow(std::function<QSizeF()> clientSize) {
  if (!clientSize) co_return;
  screen_ = co_await host_->currentScreen();
  if (!screen_) co_return;
  // Must be read before exitFullscreen(), which clears the state it reports.
  const bool wasFullscreen = host_->isFullscreen();
  host_->exitFullscreen();
  if (wasFullscreen) {
    // The window frame follows the end of full screen a moment later.
    co_await sleepFor(ffi_.sessionScope(), std::chrono::milliseconds(kExitFullscreenSettleMs));
    // Asked again, since the answer from before the wait described the window while it was full
    // screen.
    screen_ = co_await host_->currentScreen();
  }
  // clientSize() is called here, after the wait, so it gives the restored view's size; an earlier
  // value would not match the frame that fit() reads.
  const std::optional<QRectF> frame = co_await fit(clientSize(), false);
  if (!frame) co_return;
  const bool set = co_await host_->setFrame(*frame);
  // The maximised state is cleared once the frame has been set; if setting it failed, the state
  // stays as it was.
  if (set) host_->setMaximized(false);
}

namespace {

// Keeps a reference to the window's scope, so it must not outlive it. Services are looked up on
// each call, so one registered later is still found.
class RealFitHost : public WindowFitHost {
public:
  explicit RealFitHost(FFI& ffi) : scope_(ffi.scope()) {}
  QCoro::Task<std::optional<FitScreen>> currentScreen() override {
    auto wm = scope_.locator().tryFind<WindowManager>();
    if (!wm) co_return std::nullopt;
    try {
      const std::optional<Screen> s = co_await wm->getWindowScreen();
      if (!s) co_return std::nullopt;
      co_return FitScreen{s->frame, s->visibleFrame, s->scaleFactor};
    } catch (const std::exception& e) {
      qCDebug(lcRemote).noquote() << "Failed to get current window screen: " << e.what();
      co_return std::nullopt;
    }
  }
  QCoro::Task<std::optional<QRectF>> frame() override {
    auto windows = scope_.locator().tryFind<DesktopMultiWindow>();
    if (!windows) co_return std::nullopt;
    try {
      WindowController c = windows->controller(windowId());
      const QRectF f = co_await c.getFrame();
      co_return f;
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }
  QCoro::Task<bool> setFrame(QRectF frame) override {
    auto windows = scope_.locator().tryFind<DesktopMultiWindow>();
    if (!windows) co_return false;
    try {
      WindowController c = windows->controller(windowId());
      co_await c.setFrame(frame);
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
  QCoro::Task<std::optional<bool>> isMaximized() override {
    auto windows = scope_.locator().tryFind<DesktopMultiWindow>();
    if (!windows) co_return std::nullopt;
    try {
      WindowController c = windows->controller(windowId());
      const bool m = co_await c.isMaximized();
      co_return m;
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }
  bool isFullscreen() override {
    auto state = scope_.locator().tryFind<StateGlobal>();
    return state && state->fullscreen();
  }
  void exitFullscreen() override {
    if (auto state = scope_.locator().tryFind<StateGlobal>(); state && state->fullscreen()) state->setFullscreen(false);
  }
  void setMaximized(bool value) override {
    if (auto state = scope_.locator().tryFind<StateGlobal>()) state->setMaximized(value);
  }
  int tabCount() override {
    // Without a registered count the window is taken to hold one tab, which lets
    // isWindowCanBeAdjusted() go on.
    if (auto count = scope_.locator().tryFind<RemoteCountState::Holder>(RemoteCountState::tag())) return count->value();
    return 1;
  }

private:
  int64_t windowId() {
    auto state = scope_.locator().tryFind<StateGlobal>();
    // Falls back to the scope's own id when no StateGlobal is registered.
    return state ? state->windowId() : scope_.windowId();
  }
  WindowScope& scope_;
};

}  // namespace

std::shared_ptr<WindowFitHost> windowFitHost(FFI& ffi) { return std::make_shared<RealFitHost>(ffi); }

}  // namespace zr
