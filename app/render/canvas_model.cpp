/*
 * Holds where and how large a session's remote picture is drawn: scale, offset and scroll
 * position. A view style update measures the window, works out the scale, centres the picture and
 * then starts a scroll update. Pointer moves shift the view in one of two ways, by changing the
 * offset or by scrolling near the edges, where a ticker takes over if the pointer can't be bumped
 * back. Most calculations use the cached size, so it has to be refreshed before they are relied on
 * after a resize.
 */
#include "render/canvas_model.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "render/cursor_model.h"
#include "foundation/ffi/platform_ffi.h"
#include "render/image_model.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "foundation/ui/frame/resize_area.h"


#include <cmath>
#include <functional>

namespace zr {

namespace {
// Halves go away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }
int64_t hundredths(double v) { return int64_t(roundHalfAway(v * 100)); }
}  // namespace

// The smaller ratio keeps the whole display in view: 1920x1080 in a 960x600 area gives min(0.5,
// 0.56) = 0.5. A zero size gives 1.0, which also avoids dividing by zero.
double ViewStyle::scale() const {
  if (style != "adaptive") return 1.0;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
  return std::min(width / displayWidth, height / displayHeight);
}

bool ViewStyle::operator==(const ViewStyle& o) const {
  // Sizes are compared in hundredths, so tiny layout noise isn't a change: 800.004 equals 800,
  // while 800.006 doesn't.
  return style == o.style && hundredths(width) == hundredths(o.width) && hundredths(height) == hundredths(o.height) &&
         displayWidth == o.displayWidth && displayHeight == o.displayHeight;
}

size_t ViewStyle::hash() const {
  size_t h = std::hash<std::string>{}(style);
  // Hashes the same rounded values that equality compares, so equal styles hash alike. A field
  // added to one must be added to the other.
  for (int64_t v : {hundredths(width), hundredths(height), int64_t{displayWidth}, int64_t{displayHeight}})
    h ^= std::hash<int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

ScrollStyle scrollStyleFromString(const std::string& text) {
  if (text == "scrollbar") return ScrollStyle::scrollbar;
  if (text == "scrollauto") return ScrollStyle::scrollauto;
  if (text == "scrolledge") return ScrollStyle::scrolledge;
  // In updateScrollStyle this leaves the coroutine before the assignment, so the previous scroll
  // style stays in force.
  throw std::invalid_argument("Unknown ScrollStyle string value: '" + text + "'");
}

std::string scrollStyleText(ScrollStyle s) {
  switch (s) {
    case ScrollStyle::scrollbar:
      return "scrollbar";
    case ScrollStyle::scrolledge:
      return "scrolledge";
    default:
      return "scrollauto";
  }
}

int clampCustomScalePercent(int percent) { return std::clamp(percent, 5, 1000); }

// Unreadable text means 100 percent, and readable numbers are limited to 5 to 1000. So "150" gives
// 150, "150%" gives 100 because of the unused character, "3" gives 5 and "99999" gives 1000.
int parseCustomScalePercent(const std::optional<std::string>& text) {
  const std::string t = text.value_or("");
  int v = 100;
  try {
    size_t used = 0;
    const long long parsed = std::stoll(t, &used);
    // Limited before the cast, so a huge number can't wrap when narrowed to int.
    if (used == t.size()) v = int(std::clamp<long long>(parsed, -1000000, 1000000));
  } catch (...) {
    v = 100;
  }
  return clampCustomScalePercent(v);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

void EdgeScrollFallbackState::start() {
  // A start while running keeps the current time base, so repeated pointer moves don't restart the
  // motion.
  if (running_) return;
  firstTick_ = true;
  running_ = true;
  if (ticker) ticker(true);
}

void EdgeScrollFallbackState::stop() {
  if (!running_) return;
  running_ = false;
  if (ticker) ticker(false);
}

void EdgeScrollFallbackState::emitTick(std::chrono::milliseconds elapsed) {
  // The first tick only records the time; without that baseline, the first step would be measured
  // from a stale value.
  if (firstTick_) {
    firstTick_ = false;
    last_ = elapsed;
    return;
  }
  const double ms = double((elapsed - last_).count());
  // Moves a tenth of the encroachment per 60 Hz frame, scaled by real elapsed time. An
  // encroachment of 20 pixels and 50 ms, which is three frames, give 20 * 0.3 = 6 pixels.
  canvas_.performEdgeScroll(encroachment * (0.1 * ms / (1000.0 / 60)));
  last_ = elapsed;
}

CanvasModel::CanvasModel(SessionScope& scope, SessionRenderHost& session)
    : scope_(scope), sessionId_(scope.sessionId()), session_(session) {
  // Creates the fallback with no ticker, so the pointer is valid from the start; ticks need a
  // later call that supplies one.
  initializeEdgeScrollFallback({});
}

Clock& CanvasModel::clock() const { return scope_.clock(); }

bool CanvasModel::cursorEmbedded() const { return session_.cursorEmbedded(); }

namespace {
double borderWidth(WindowScope& scope) {
  auto state = scope.locator().tryFind<StateGlobal>();
  return state ? state->windowBorderWidth() : 0;
}
double tabBarHeight(WindowScope& scope) {
  auto state = scope.locator().tryFind<StateGlobal>();
  return state ? state->tabBarHeight() : 28;
}
}  // namespace

double CanvasModel::leftToEdge() const { return borderWidth(scope_.window()) + kDragToResizeAreaPadding.left(); }
double CanvasModel::rightToEdge() const { return borderWidth(scope_.window()) + kDragToResizeAreaPadding.right(); }
double CanvasModel::topToEdge() const {
  return tabBarHeight(scope_.window()) + borderWidth(scope_.window()) + kDragToResizeAreaPadding.top();
}
double CanvasModel::bottomToEdge() const { return borderWidth(scope_.window()) + kDragToResizeAreaPadding.bottom(); }

QSizeF CanvasModel::getSize() const {
  const QSizeF window = session_.windowSize();
  // A window smaller than its own borders and tab bar gives zero rather than a negative size.
  return {std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
          std::max(0.0, window.height() - topToEdge() - bottomToEdge())};
}

QSizeF CanvasModel::updateSize() {
  size_ = getSize();
  return size_;
}

int CanvasModel::getDisplayWidth() const {
  auto r = session_.shownRect();
  return r ? int(r->width()) : 1080;
}

int CanvasModel::getDisplayHeight() const {
  auto r = session_.shownRect();
  return r ? int(r->height()) : 720;
}

// Reads the style, then sets scale and offset from it. A missing style leaves everything as it
// was. The new offset centres the picture, so any earlier panning is lost when the update goes
// through.
QCoro::Task<> CanvasModel::updateViewStyle(bool refreshMousePos) {
  const Uuid sid = sessionId_;
  auto future = scope_.bind().sessionGetViewStyle(sid);
  const std::optional<std::string> style = co_await future;
  if (!style) co_return;
  // Measured after the wait, since the window may have been resized meanwhile.
  updateSize();
  const int dw = getDisplayWidth(), dh = getDisplayHeight();
  ViewStyle next(*style, size_.width(), size_.height(), dw, dh);
  const double ratio = session_.devicePixelRatio();
  // The custom style is never skipped: its percentage is a separate option that this comparison
  // doesn't see.
  if (next == viewStyle_ && ratio == devicePixelRatio_ && *style != "custom") co_return;
  if (next.style != viewStyle_.style) setScrollPercent(0, 0);
  viewStyle_ = next;
  scale_ = next.scale();
  if (*style == "custom") {
    try {
      auto f = scope_.bind().sessionGetFrondOption(sid, "custom_scale_percent");
      const std::optional<std::string> text = co_await f;
      scale_ = percentToScale(parseCustomScalePercent(text));
    } catch (const std::exception& e) {
      qCDebug(lcRender).noquote() << "Error in getSessionCustomScale: " + QString::fromStdString(exceptionText(e));
      scale_ = 1.0;
    }
  }
  // Read again because the custom branch waits, and the ratio may have changed during that time.
  const double r = session_.devicePixelRatio();
  devicePixelRatio_ = r;
  // Sizes here are in logical pixels, so these styles divide by the device ratio: at ratio 2,
  // original becomes 0.5 and a custom 150 percent becomes 0.75. Adaptive already comes from the
  // logical size and needs no correction.
  if (*style == "original")
    scale_ = 1 / r;
  else if (*style == "custom" && scale_ != 0)
    scale_ = scale_ / r;
  // Centres the picture; a negative offset means it is larger than the area. A width of 1000 and a
  // scaled display of 1920 give -460, which sets the overflow flag.
  x_ = (size_.width() - dw * scale_) / 2;
  y_ = (size_.height() - dh * scale_) / 2;
  imageOverflow.set(x_ < 0 || y_ < 0);
  emit changed();
  if (refreshMousePos) session_.refreshMousePos();
  scope_.spawn(tryUpdateScrollStyle(std::chrono::milliseconds(0), *style), "tryUpdateScrollStyle");
}

QCoro::Task<> CanvasModel::updateScrollStyle() {
  auto future = scope_.bind().sessionGetScrollStyle(sessionId_);
  const std::optional<std::string> style = co_await future;
  scrollStyle_ = style ? scrollStyleFromString(*style) : ScrollStyle::scrollauto;
  if (scrollStyle_ != ScrollStyle::scrollauto) updateScrollPercent();
  emit changed();
}

// Matters only for the original and custom styles with a scroll style other than scrollauto. A
// style that can't be read also ends it.
QCoro::Task<> CanvasModel::tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<std::string> style) {
  if (scrollStyle_ == ScrollStyle::scrollauto) co_return;
  if (!style) {
    auto future = scope_.bind().sessionGetViewStyle(sessionId_);
    style = co_await future;
  }
  if (style != "original" && style != "custom") co_return;
  setScrollPercent(0, 0);
  co_await sleepFor(scope_, delay);
  // After the next frame the scroll views have their new extents.
  co_await sleepFor(scope_, std::chrono::milliseconds(16));
  updateScrollPercent();
}

namespace {
// The position as a share of the whole content, not of the scroll range. With 300 scrolled, a
// viewport of 600 and a maximum of 600 it is 300 / 1200 = 0.25, and at the far end 0.5 rather than
// 1.
double fractionOf(const ScrollController& c) {
  if (!c.hasPosition) return 0;
  const double before = c.pixels, inside = c.viewportDimension, after = c.maxScrollExtent - c.pixels;
  const double whole = before + inside + after;
  return whole > 0 ? before / whole : 0;
}
}  // namespace

void CanvasModel::updateScrollPercent() { setScrollPercent(fractionOf(scrollHorizontal), fractionOf(scrollVertical)); }

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

void CanvasModel::pushScrollPositionToUI(double x, double y) {
  for (auto [c, v] : {std::pair{&scrollHorizontal, x}, std::pair{&scrollVertical, y}})
    if (c->hasPosition) {
      // Stored here as well as passed to the view, so a percentage computed right afterwards uses
      // the new position.
      c->pixels = v;
      if (c->jumpTo) c->jumpTo(v);
    }
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
  return {QPointF(scrollHorizontal.pixels, scrollVertical.pixels),
          QPointF(scrollHorizontal.maxScrollExtent, scrollVertical.maxScrollExtent)};
}

QCoro::Task<> CanvasModel::initializeEdgeScrollEdgeThickness() {
  auto future = scope_.bind().sessionGetEdgeScrollEdgeThickness(sessionId_);
  const std::optional<int32_t> t = co_await future;
  if (t) edgeThickness_ = *t;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeThickness_ = thickness;
  emit changed();
}

void CanvasModel::resetOffset() {
  x_ = (size_.width() - getDisplayWidth() * scale_) / 2;
  y_ = (size_.height() - getDisplayHeight() * scale_) / 2;
  emit changed();
}

void CanvasModel::panX(double dx) {
  x_ += dx;
  emit changed();
}

void CanvasModel::panY(double dy) {
  y_ += dy;
  emit changed();
}

// Maps the pointer's place in the window to the same relative place in a larger picture. With a
// width of 1000 and a picture of 1500, x = 0 leads to offset 0, x = 500 to -250 and x = 1000 to
// -500. An axis on which the picture fits doesn't move.
void CanvasModel::moveDesktopMouse(double x, double y) {
  if (size_.width() == 0 || size_.height() == 0) return;
  const double dw = getDisplayWidth() * scale_, dh = getDisplayHeight() * scale_;
  const double rawX = dw > size_.width() ? x - dw * (x / size_.width()) - x_ : 0;
  const double rawY = dh > size_.height() ? y - dh * (y / size_.height()) - y_ : 0;
  if (!std::isfinite(rawX) || !std::isfinite(rawY)) {
    qCDebug(lcRender).noquote() << QString(
                                       "(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size "
                                       "Size(%8, %9), , Unsupported operation: Infinity or NaN toInt")
                                       .arg(x)
                                       .arg(y)
                                       .arg(x_)
                                       .arg(y_)
                                       .arg(scale_)
                                       .arg(getDisplayWidth())
                                       .arg(getDisplayHeight())
                                       .arg(size_.width())
                                       .arg(size_.height());
    return;
  }
  // Only whole pixels are applied, so a remaining difference below one pixel causes no move and no
  // signal.
  const double dx = std::trunc(rawX), dy = std::trunc(rawY);
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) emit changed();
}

void CanvasModel::initializeEdgeScrollFallback(std::function<void(bool)> ticker) {
  fallback_ = std::make_unique<EdgeScrollFallbackState>(*this);
  fallback_->ticker = std::move(ticker);
}

// Armed isn't yet scrolling: the pointer must first reach the inner area, so entering the window
// across its edge doesn't scroll at once.
void CanvasModel::rearmEdgeScroll() { edgeState_ = EdgeScrollState::armed; }

void CanvasModel::disableEdgeScroll() {
  edgeState_ = EdgeScrollState::inactive;
  fallback_->stop();
}

void CanvasModel::cancelEdgeScroll() {
  edgeState_ = EdgeScrollState::inactive;
  fallback_->stop();
}

QCoro::Task<> CanvasModel::edgeScrollMouse(double x, double y) {
  if (edgeState_ == EdgeScrollState::inactive) co_return;
  if (size_.width() == 0 || size_.height() == 0) co_return;
  if (!scrollHorizontal.hasPosition && !scrollVertical.hasPosition) co_return;
  const double t = edgeThickness_, w = size_.width(), h = size_.height();
  if (edgeState_ == EdgeScrollState::armed) {
    const bool inside = x >= t && x < w - t && y >= t && y < h - t;
    if (!inside) co_return;
    edgeState_ = EdgeScrollState::active;
  }
  // The signed depth inside the edge zone. With a thickness of 100 and a width of 1000, x = 30
  // gives -70 and x = 950 gives 50; between the zones it is 0.
  double ex = x < t ? x - t : x >= w - t ? x - (w - t) : 0;
  double ey = y < t ? y - t : y >= h - t ? y - (h - t) : 0;
  auto [pixels, extent] = getScrollInfo();
  // Cuts the depth to the scrolling still left, so pushing left at position 0 becomes 0. The
  // bounds stay in order as long as the extent isn't negative.
  ex = std::clamp(ex, -pixels.x(), extent.x() - pixels.x());
  ey = std::clamp(ey, -pixels.y(), extent.y() - pixels.y());
  if (ex == 0 && ey == 0) {
    fallback_->stop();
    co_return;
  }
  // The bump goes against the scroll direction and is rounded up to at least one pixel, to bring
  // the pointer back out of the zone: 0.2 gives -1, 2.3 gives -3 and -70 gives 71.
  auto bumpOf = [](double e) {
    if (e == 0) return 0;
    const double away = -e + (e > 0 ? -0.5 : 0.5);
    return int(roundHalfAway(away));
  };
  const QPointF e(ex, ey);
  if (bumpWorks_) {
    Json answer;
    try {
      answer = co_await session_.bumpMouse(bumpOf(ex), bumpOf(ey));
    } catch (const std::exception& err) {
      qCDebug(lcRender).noquote() << "bump_mouse failed: " + QString::fromStdString(exceptionText(err));
      co_return;
    }
    // A failed call or an answer that isn't a boolean only drops this move; the next one tries the
    // bump again.
    if (!answer.is_boolean()) co_return;
    if (answer.get<bool>()) {
      performEdgeScroll(e);
      co_return;
    }
  }
  // Only an explicit false gets here with bumping still on. From then on this object goes straight
  // to the ticker.
  bumpWorks_ = false;
  // Set before starting and on every later move, so ticks follow the pointer's current depth.
  fallback_->encroachment = e;
  fallback_->start();
}

void CanvasModel::performEdgeScroll(QPointF delta) {
  auto [pixels, extent] = getScrollInfo();
  const double nx = std::clamp(pixels.x() + delta.x(), 0.0, std::max(0.0, extent.x()));
  const double ny = std::clamp(pixels.y() + delta.y(), 0.0, std::max(0.0, extent.y()));
  pushScrollPositionToUI(nx, ny);
  // Must follow the push, because the percentage is read back from the controllers.
  updateScrollPercent();
  emit changed();
}

void CanvasModel::activateLocalCursor() {
  // Does nothing if the window holds no such state for this peer.
  if (auto h = scope_.window().locator().tryFind<RemoteCursorMovedState::Holder>(
          RemoteCursorMovedState::tag(session_.peerId())))
    h->value.set(false);
}

void CanvasModel::updateLocalCursor() {
  if (session_.viewOnly()) return;
  if (session_.keyboardPermission()) activateLocalCursor();
}

// Resets offset, scale and view style only. Size and scroll state stay, and no change is
// signalled.
void CanvasModel::clear() {
  x_ = 0;
  y_ = 0;
  scale_ = 1.0;
  viewStyle_ = ViewStyle::defaultViewStyle();
}

QCoro::Task<> initializeCursorAndCanvas(SessionRenderHost& session) {
  const auto rect = session.shownRect();
  // With no shown display the cursor's origin falls back to 0, 0.
  const double x = rect ? rect->x() : 0, y = rect ? rect->y() : 0;
  if (CursorModel* c = session.cursorModel()) c->updateDisplayOrigin(x, y, true);
  co_return;
}

}  // namespace zr
