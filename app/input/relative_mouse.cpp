/*
 * Sends mouse motion as relative steps while the local cursor is confined to the remote image and
 * moved back to its centre near an edge. Moves pass through an accumulator that keeps fractions
 * into pending totals, which a timer flushes as one message; a successful send is followed by the
 * edge check. Enabling is asynchronous and numbered, so a later disable makes it stale. The free
 * coroutines hold a QPointer and test it after a suspension before using the model, which may be
 * gone. A failed motion or button send ends the mode.
 */
#include "input/relative_mouse.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "bridge/corvidex.h"
#include "foundation/ffi/platform_ffi.h"
#include "input/input_log.h"
#include "input/pointer_event.h"
#include "foundation/util/helpers.h"
#include "foundation/window/desktop_multi_window.h"

#include <algorithm>
#include <cmath>

namespace zr {

using OJson = nlohmann::ordered_json;

// These take the QPointer by value so that it lives in the coroutine frame and turns null if the
// model is destroyed during a wait.
QCoro::Task<> runEnable(QPointer<RelativeMouseModel> self, int request);
QCoro::Task<> runFlush(QPointer<RelativeMouseModel> self, int x, int y);
QCoro::Task<> runEngage(QPointer<RelativeMouseModel> self);
QCoro::Task<> runEnterRecenter(QPointer<RelativeMouseModel> self);
QCoro::Task<> runRecenter(QPointer<RelativeMouseModel> self);
QCoro::Task<> runUpdateCenter(QPointer<RelativeMouseModel> self);
QCoro::Task<bool> runSend(QPointer<RelativeMouseModel> self, OJson msg, bool failureDisables);

namespace {

void logLine(const std::string& line) { qCDebug(lcInput).noquote() << QString::fromStdString(line); }

OJson motion(int x, int y) { return OJson{{"type", "move_relative"}, {"x", std::to_string(x)}, {"y", std::to_string(y)}}; }
OJson buttonMessage(const std::string& type, const std::string& buttons) {
  return OJson{{"type", type}, {"buttons", buttons}};
}
OJson disableMarker() { return OJson{{"relative_mouse_mode", "0"}}; }
OJson enableMarker() {
  return OJson{{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}};
}

struct Borders {
  double x = 0, top = 0;
};
// The frame's border around the client area: equal at the sides and bottom, the rest on top.
Borders bordersOf(const QRectF& frame, QSizeF client) {
  // Both sizes must be in device pixels. A frame of 816 x 639 around a client of 800 x 600 gives
  // side borders of 16 / 2 = 8 and a top of 39 - 8 = 31. A client larger than the frame gives
  // zero, not a negative border.
  const double extraW = frame.width() - client.width(), extraH = frame.height() - client.height();
  Borders b;
  b.x = extraW > 0 ? extraW / 2 : 0;
  const double bottom = b.x;
  b.top = extraH > bottom ? extraH - bottom : 0;
  return b;
}

}  // namespace

// Gives whole steps and keeps the remainder: two moves of 0.6 yield nothing, then 1 with 0.2 kept.
// A limit of zero or less means no cap.
std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy, int limit) {
  fx_ += dx;
  fy_ += dy;
  // Truncation treats both directions alike: -0.6 is held back just as 0.6 is, where rounding down
  // would send -1.
  double ix = std::trunc(fx_), iy = std::trunc(fy_);
  if (ix == 0 && iy == 0) return std::nullopt;
  if (limit > 0) {
    ix = std::clamp(ix, -double(limit), double(limit));
    iy = std::clamp(iy, -double(limit), double(limit));
  }
  // The capped step is what gets subtracted, so the excess waits for the next call: 250 with a
  // limit of 100 emits 100 and keeps 150.
  fx_ -= ix;
  fy_ -= iy;
  return RelativeMouseDelta{int(ix), int(iy)};
}

RelativeMouseModel::RelativeMouseModel(WindowScope& scope, Uuid sessionId, Observable<bool>& enabled,
                                       RelativeMouseHooks hooks)
    : scope_(scope), sessionId_(std::move(sessionId)), enabled_(enabled), hooks_(std::move(hooks)) {}

RelativeMouseModel::~RelativeMouseModel() = default;

Corvidex& RelativeMouseModel::bind() const { return scope_.get<PlatformFFI>().bind(); }

// A tenth of the shorter side, held between 20 and 100: an 800 x 600 image gives 60, while 1920 x
// 1080 gives 108, cut to 100.
double RelativeMouseModel::edgeBand(QSizeF image) {
  return std::clamp(0.1 * std::min(image.width(), image.height()), 20.0, 100.0);
}

bool RelativeMouseModel::isSupported() const {
  if (hooks_.peerPlatform() == "Linux") return false;
  const std::string version = hooks_.peerVersion();
  // An empty version cannot be compared, so the peer counts as unsupported.
  if (version.empty()) return false;
  return versionCmp(bind(), version, kMinRelativeMouseVersion) >= 0;
}

// For an enable, true means that the setup was started; enabled_ changes later, in runEnable.
// Refusals for a missing image size or an unsupported peer show a message, the permission and
// camera ones do not.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (!on) {
    // A pending enable must not switch the mode on after this.
    ++enableRequest_;
    sendLogged(disableMarker());
    // Has to precede resetState, which clears clipApplied_; after that, releaseCursorClip would
    // return early and leave the cursor confined.
    releaseCursorClip();
    enabled_.set(false);
    resetState();
    if (onDisabled) onDisabled();
    return true;
  }
  if (!hooks_.keyboardPerm() || hooks_.isCamera()) return false;
  if (!imageSize_) {
    hooks_.toast("rel-mouse-not-ready-tip", false);
    return false;
  }
  if (!isSupported()) {
    hooks_.toast("rel-mouse-not-supported-peer-tip", false);
    return false;
  }
  // Taking a new number also makes an earlier enable that is still running stale.
  const int request = ++enableRequest_;
  if (!hooks_.pointerInside()) releaseCursorClip();
  try {
    scope_.spawn(runEnable(QPointer<RelativeMouseModel>(this), request), "relative mouse enable");
  } catch (const std::exception& e) {
    logLine("[RelMouse] Platform setup failed: " + exceptionText(e));
    disableWithCleanup();
    return false;
  }
  return true;
}

QCoro::Task<> runEnable(QPointer<RelativeMouseModel> self, int request) {
  std::string failure;
  try {
    // On a first enable the mode is still off here, so no clip is applied yet; the first move
    // engages it through ensurePointerLockEngaged.
    co_await runUpdateCenter(self);
    if (!self) co_return;
    co_await runRecenter(self);
  } catch (const std::exception& e) {
    failure = exceptionText(e);
  }
  // A disable, a newer enable or dispose during the waits above ends this one without effect.
  if (!self || self->enableRequest_ != request || self->disposed_) co_return;
  if (!failure.empty()) {
    logLine("[RelMouse] Platform setup failed: " + failure);
    self->resetState();
    co_return;
  }
  self->enabled_.set(true);
  self->hooks_.toast("rel-mouse-exit-{Ctrl+Alt}-tip", true);
  if (self->hooks_.keyboardPerm()) {
    // A marker that cannot be started is logged and the mode stays on.
    try {
      self->sendLogged(enableMarker());
    } catch (const std::exception& e) {
      logLine("[RelMouse] Failed to send enable marker: " + exceptionText(e));
    }
  }
}

void RelativeMouseModel::toggleRelativeMouseMode() {
  const int64_t now = scope_.clock().nowMs();
  // A toggle that is ignored does not update lastToggle_, so the interval runs from the last
  // accepted one.
  if (lastToggle_ && now - *lastToggle_ < kRelativeToggleDebounceMs) return;
  lastToggle_ = now;
  setRelativeMouseMode(!enabled());
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) { imageSize_ = size; }

QCoro::Task<> RelativeMouseModel::updatePointerLockCenter() {
  return runUpdateCenter(QPointer<RelativeMouseModel>(this));
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition) {
  // Gives the image's top left corner within the window, in logical pixels: (300, 200) - (100, 50)
  // = (200, 150).
  regionOrigin_ = windowPosition - localPosition;
}

// True means the move was consumed, even when it sent nothing; false leaves it to normal mouse
// handling.
bool RelativeMouseModel::handleRelativeMouseMove(QPointF position) {
  if (!enabled()) return false;
  ensurePointerLockEngaged();
  // After a recentre the next move contains the cursor's jump to the centre. Sending it would push
  // the remote pointer back, so it just sets the new baseline.
  if (skipNextMove_) {
    skipNextMove_ = false;
    lastLocal_ = position;
    return true;
  }
  const auto previous = lastLocal_;
  lastLocal_ = position;
  // The first move has nothing to be measured against.
  if (!previous) return true;
  const QPointF d = position - *previous;
  if (d.x() == 0 && d.y() == 0) return true;
  sendRelativeMouseMove(d.x(), d.y());
  return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  auto d = accumulator_.add(dx, dy, kRelativeMouseMaxDelta);
  if (!d) return;
  pendingX_ += d->x;
  pendingY_ += d->y;
  // A running timer is left alone, so steady movement cannot keep postponing the flush.
  if (!flushTimer_.isActive())
    flushTimer_ = scope_.clock().singleShot(std::chrono::milliseconds(kRelativeMouseSendMs), [this] { flush(); });
}

void RelativeMouseModel::flush() {
  if (pendingX_ == 0 && pendingY_ == 0) return;
  // The totals are zeroed before the send starts, so moves that arrive meanwhile collect for the
  // next message.
  const int x = std::exchange(pendingX_, 0), y = std::exchange(pendingY_, 0);
  scope_.spawn(runFlush(QPointer<RelativeMouseModel>(this), x, y), "relative motion");
}

QCoro::Task<> runFlush(QPointer<RelativeMouseModel> self, int x, int y) {
  // Permission is checked again because it may have been withdrawn since the move was collected.
  if (!self || !self->hooks_.keyboardPerm()) co_return;
  const bool sent = co_await runSend(self, motion(x, y), true);
  if (sent && self) self->maybeRecenterNearEdge();
}

// Sends one message (with the held modifiers); a failure is logged and, for motion and buttons, ends the mode.
QCoro::Task<bool> runSend(QPointer<RelativeMouseModel> self, OJson msg, bool failureDisables) {
  if (!self || self->hooks_.isCamera()) co_return false;
  std::string failure;
  try {
    auto future = self->bind().sessionSendMouse(self->sessionId_, self->hooks_.modify(std::move(msg)).dump());
    co_await future;
  } catch (const std::exception& e) {
    failure = exceptionText(e);
  }
  if (failure.empty()) co_return true;
  logLine("[RelMouse] Error sending mouse message: " + failure);
  if (self && failureDisables) self->disableWithCleanup();
  co_return false;
}

// Failures here must not disable the mode: disableWithCleanup sends a marker through this method,
// so a lasting failure would go round in a loop.
void RelativeMouseModel::sendLogged(OJson msg) {
  if (hooks_.isCamera()) return;
  scope_.spawn(runSend(QPointer<RelativeMouseModel>(this), std::move(msg), false), "relative marker");
}

void RelativeMouseModel::maybeRecenterNearEdge() {
  if (!lastLocal_ || !imageSize_) return;
  const double band = edgeBand(*imageSize_);
  const QPointF p = *lastLocal_;
  // For an 800 x 600 image the band is 60, so x = 50 or x = 745 triggers a recentre and x = 400, y
  // = 300 does not.
  if (p.x() < band || p.x() > imageSize_->width() - band || p.y() < band || p.y() > imageSize_->height() - band)
    startRecenter();
}

void RelativeMouseModel::startRecenter() { scope_.spawn(runRecenter(QPointer<RelativeMouseModel>(this)), "recenter"); }

QCoro::Task<> runRecenter(QPointer<RelativeMouseModel> self) {
  // A second recentre is dropped while one is pausing between attempts. Later exits must clear the
  // flag while the model exists, or recentring stays blocked.
  if (!self || self->recenterInProgress_) co_return;
  self->recenterInProgress_ = true;
  try {
    auto usable = [&] { return self && self->enabled() && self->hooks_.pointerInside(); };
    if (!usable() || !self->screenCenter_) {
      if (self) self->recenterInProgress_ = false;
      co_return;
    }
    bool moved = false;
    for (int attempt = 0; attempt < kRecenterAttempts; ++attempt) {
      // Checked on each attempt because the mode may end or the pointer may leave during the
      // pause.
      if (!usable() || !self->screenCenter_) break;
      const QPointF c = *self->screenCenter_;
      if (self->bind().mainSetCursorPosition(int(c.x()), int(c.y()))) {
        // The jump made here comes back as a move event, which handleRelativeMouseMove must
        // swallow.
        self->skipNextMove_ = true;
        moved = true;
        break;
      }
      if (attempt + 1 < kRecenterAttempts) {
        co_await sleepFor(self->scope_, std::chrono::milliseconds(kRecenterPauseMs));
        if (!self) co_return;
      } else {
        // The last attempt failed: without recentring, the cursor would stick at an edge and
        // motion that way would stop, so the mode ends.
        self->disableWithCleanup();
        self->hooks_.toast("rel-mouse-lock-failed-tip", false);
      }
    }
    (void)moved;
  } catch (const std::exception& e) {
    logLine("[RelMouse] Unexpected error in _recenterMouse: " + exceptionText(e) + "\n");
  }
  if (self) self->recenterInProgress_ = false;
}

void RelativeMouseModel::ensurePointerLockEngaged() {
  if (!enabled()) return;
  hooks_.setPointerInside(true);
  // Runs on each move, so it returns early once both centres and the clip are in place; engaging_
  // keeps further moves from starting a second setup.
  if ((localCenter_ && screenCenter_ && clipApplied_) || engaging_) return;
  engaging_ = true;
  scope_.spawn(runEngage(QPointer<RelativeMouseModel>(this)), "engage pointer lock");
}

QCoro::Task<> runEngage(QPointer<RelativeMouseModel> self) {
  std::string failure;
  try {
    co_await runUpdateCenter(self);
    if (self) co_await runRecenter(self);
  } catch (const std::exception& e) {
    failure = exceptionText(e);
  }
  if (!self) co_return;
  self->engaging_ = false;
  if (!failure.empty()) {
    logLine("[RelMouse] updatePointerLockCenter failed: " + failure + "\n");
    self->disableWithCleanup();
  }
}

QCoro::Task<> runEnterRecenter(QPointer<RelativeMouseModel> self) {
  co_await runUpdateCenter(self);
  if (self) co_await runRecenter(self);
}

// Recomputes both centres from the window's frame, then applies or releases the clip to match the
// pointer. It handles its failures itself by ending an enabled mode; callers do not get an error
// for a missing frame.
QCoro::Task<> runUpdateCenter(QPointer<RelativeMouseModel> self) {
  if (!self) co_return;
  WindowScope& scope = self->scope_;
  // With the mode on, losing the centre ends it; with it off, forgetting the old centres is
  // enough. The callers of this lambda have already checked self.
  auto fail = [&] {
    if (self->enabled())
      self->disableWithCleanup();
    else
      self->localCenter_.reset(), self->screenCenter_.reset();
  };
  if (!scope.kWindowId) {
    if (self->enabled()) self->disableWithCleanup();
    co_return;
  }
  std::optional<QRectF> frame;
  std::string failure;
  try {
    auto windows = scope.locator().tryFind<DesktopMultiWindow>();
    if (!windows) throw std::runtime_error("no multi-window extension");
    frame = co_await windows->controller(*scope.kWindowId).getFrame();
  } catch (const std::exception& e) {
    failure = exceptionText(e);
  }
  // The model may have been destroyed while the frame was being fetched.
  if (!self) co_return;
  if (!failure.empty() || !frame) {
    logLine("[RelMouse] updatePointerLockCenter failed: " + failure);
    fail();
    co_return;
  }
  if (frame->width() <= 0 || frame->height() <= 0 || !self->imageSize_) {
    if (self->enabled()) self->disableWithCleanup();
    co_return;
  }
  self->localCenter_ = QPointF(self->imageSize_->width() / 2, self->imageSize_->height() / 2);
  QWidget* view = scope.rootWidget();
  if (!view) {
    logLine("[RelMouse] No view available for coordinate calculation");
    if (self->enabled()) self->disableWithCleanup();
    co_return;
  }
  const double ratio = view->devicePixelRatioF();
  // Qt gives the view's size in logical pixels; scaling makes it comparable with the frame.
  const QSizeF client = QSizeF(view->size()) * ratio;
  const QPointF frameCentre(frame->left() + frame->width() / 2, frame->top() + frame->height() / 2);
  if (self->regionOrigin_ && ratio > 0) {
    const Borders b = bordersOf(*frame, client);
    const QPointF clientOrigin(frame->left() + b.x, frame->top() + b.top);
    // With a client origin of (108, 131), a region at (0, 40), a local centre of (400, 300) and a
    // ratio of 1.5, the result is (108 + 600, 131 + 510) = (708, 641).
    const QPointF candidate = clientOrigin + (*self->regionOrigin_ + *self->localCenter_) * ratio;
    // An outdated region origin can put the point outside the window, in which case the frame's
    // centre is used.
    const bool inside = candidate.x() >= frame->left() && candidate.x() <= frame->left() + frame->width() &&
                        candidate.y() >= frame->top() && candidate.y() <= frame->top() + frame->height();
    self->screenCenter_ = inside ? candidate : frameCentre;
  } else {
    self->screenCenter_ = frameCentre;
  }
  // The cursor is confined while it is over the image; otherwise a clip left from before is
  // lifted.
  if (self->enabled() && self->hooks_.pointerInside())
    self->applyCursorClipForFrame(*frame);
  else if (self->enabled() && self->clipApplied_)
    self->releaseCursorClip();
}

void RelativeMouseModel::applyCursorClipForFrame(const QRectF& frame) {
  QWidget* view = scope_.rootWidget();
  const double ratio = view ? view->devicePixelRatioF() : 1.0;
  const QSizeF client = view ? QSizeF(view->size()) * ratio : QSizeF(0, 0);
  const Borders b = bordersOf(frame, client);
  const QPointF clientOrigin(frame.left() + b.x, frame.top() + b.top);
  int left, top, right, bottom;
  // With a known region the clip is the image itself, else the whole client area, whose bottom
  // border equals the side border b.x.
  if (regionOrigin_ && imageSize_ && ratio > 0) {
    left = int(clientOrigin.x() + regionOrigin_->x() * ratio);
    top = int(clientOrigin.y() + regionOrigin_->y() * ratio);
    right = left + int(imageSize_->width() * ratio);
    bottom = top + int(imageSize_->height() * ratio);
  } else {
    left = int(clientOrigin.x());
    top = int(clientOrigin.y());
    right = int(frame.left() + frame.width() - b.x);
    bottom = int(frame.top() + frame.height() - b.x);
  }
  // The result is kept, so after a refused clip the next move tries again through
  // ensurePointerLockEngaged.
  clipApplied_ = bind().mainClipCursor(left, top, right, bottom, true);
}

void RelativeMouseModel::releaseCursorClip() {
  if (!clipApplied_) return;
  clipApplied_ = false;
  bind().mainClipCursor(0, 0, 0, 0, false);
}

bool RelativeMouseModel::handleKeyEvent(const KeyEvent& e, bool ctrl, bool alt, bool) {
  if (!hooks_.keyboardPerm() || hooks_.isCamera() || !enabled() || !e.isDown()) return false;
  const bool isControl = e.logicalKey == LogicalKey::controlLeft || e.logicalKey == LogicalKey::controlRight;
  const bool isAlt = e.logicalKey == LogicalKey::altLeft || e.logicalKey == LogicalKey::altRight;
  // Ctrl+Alt leaves the mode in either order: one key is the event itself and the other is
  // reported as held by the flag. True marks the event as consumed.
  if ((isControl && alt) || (isAlt && ctrl)) {
    setRelativeMouseMode(false);
    return true;
  }
  return false;
}

QCoro::Task<> RelativeMouseModel::sendRelativeMouseButton(OJson event) {
  if (!enabled()) co_return;
  ensurePointerLockEngaged();
  auto type = event.find("type");
  auto buttons = event.find("buttons");
  // Malformed events are dropped before get(), which throws on a type mismatch.
  if (type == event.end() || !type->is_string() || buttons == event.end() || !buttons->is_number_integer()) co_return;
  const std::string t = type->get<std::string>();
  const std::string wire = t == "mousedown" ? "down" : t == "mouseup" ? "up" : "";
  if (wire.empty()) co_return;
  const std::string name = mouseButtonsWireName(buttons->get<int>());
  // A mask with several buttons has no wire name and is dropped.
  if (name.empty()) co_return;
  if (!hooks_.keyboardPerm()) co_return;
  // Nothing here touches the model after this wait; runSend guards itself with its own QPointer.
  co_await runSend(QPointer<RelativeMouseModel>(this), buttonMessage(wire, name), true);
}

void RelativeMouseModel::onEnterOrLeaveImage(bool enter) {
  if (!enabled()) return;
  // Set before the task starts, because updating the clip and recentring both read this flag.
  hooks_.setPointerInside(enter);
  if (enter)
    scope_.spawn(runEnterRecenter(QPointer<RelativeMouseModel>(this)), "relative enter");
  else
    releaseCursorClip();
}

void RelativeMouseModel::onWindowBlur() {
  if (!enabled()) return;
  hooks_.setPointerInside(false);
  releaseCursorClip();
}

void RelativeMouseModel::onWindowFocus() {
  if (!enabled()) return;
  if (!imageSize_) {
    disableWithCleanup();
    return;
  }
  // The pointer counts as outside until a move or an enter event says otherwise, so regaining
  // focus refreshes the centre without capturing the cursor.
  hooks_.setPointerInside(false);
  releaseCursorClip();
  scope_.spawn(runUpdateCenter(QPointer<RelativeMouseModel>(this)), "relative focus");
}

// Motion not yet sent goes out as a last message rather than being lost, while the accumulator's
// fraction is dropped. A held clip must be released beforehand, since clipApplied_ is cleared here
// without calling the platform.
void RelativeMouseModel::resetState() {
  if (flushTimer_.isActive() || pendingX_ != 0 || pendingY_ != 0) {
    flushTimer_.cancel();
    if ((pendingX_ != 0 || pendingY_ != 0) && hooks_.keyboardPerm()) sendLogged(motion(pendingX_, pendingY_));
    pendingX_ = pendingY_ = 0;
  }
  accumulator_.reset();
  localCenter_.reset();
  screenCenter_.reset();
  regionOrigin_.reset();
  lastLocal_.reset();
  skipNextMove_ = false;
  hooks_.setPointerInside(false);
  clipApplied_ = false;
}

void RelativeMouseModel::performCleanupCore() {
  sendLogged(disableMarker());
  releaseCursorClip();
  resetState();
}

// The callback comes last, so its receiver finds the state already cleared and enabled_ false.
void RelativeMouseModel::disableWithCleanup() {
  performCleanupCore();
  enabled_.set(false);
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::dispose() {
  // A second call does nothing, so the marker and the callback are not repeated.
  if (disposed_) return;
  disposed_ = true;
  // Makes a pending enable stale, so that it cannot switch the mode back on.
  ++enableRequest_;
  performCleanupCore();
  imageSize_.reset();
  lastToggle_.reset();
  enabled_.set(false);
  if (onDisabled) onDisabled();
  onDisabled = nullptr;
}

}  // namespace zr
