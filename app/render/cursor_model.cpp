/*
 * Keeps the peer's cursor shapes and position for one session and turns the shapes into native
 * cursors of the window. Pixels arrive through handleCursorData, become a CursorData record plus a
 * painted image, and selectShapeInUse makes the shape named by id_ current. buildCursorOfCache
 * then registers a scaled raster under a key, after which the pixels can be released;
 * restorePixels fetches them again when a new size needs them. Work that finishes after clear() is
 * recognised by a changed generation_ and dropped. The position half maps between window and
 * remote coordinates with the canvas offset, scale and display origin.
 */
#include "render/cursor_model.h"

#include "foundation/async/async.h"
#include "render/canvas_model.h"
#include "foundation/core/redact.h"
#include "foundation/ffi/platform_ffi.h"
#include "render/image_model.h"
#include "foundation/state/shared_states.h"
#include "foundation/window/channels.h"

#include <corvidex/texture_host.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zr {

namespace {
// A side as the peer sent it; anything out of range counts as none.
int side(int64_t v) { return v > 0 && v <= 65536 ? int(v) : 0; }

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

std::vector<uint8_t> bgraOf(const QImage& rgba) {
  // The toolkit's 32-bit ARGB is B, G, R, A in memory on this byte order.
  const QImage argb = rgba.convertToFormat(QImage::Format_ARGB32);
  std::vector<uint8_t> out(size_t(argb.width()) * argb.height() * 4);
  // The output is packed without gaps, so rows are copied one at a time and the code does not
  // depend on the image's own row stride.
  for (int y = 0; y < argb.height(); ++y)
    std::memcpy(out.data() + size_t(y) * argb.width() * 4, argb.constScanLine(y), size_t(argb.width()) * 4);
  return out;
}

// Throws unless the whole text is one finite number. For "12px" the parse stops after 2 of 4
// characters, which is refused; "inf" and "nan" parse in full and are caught by the finite test.
double parseDecimal(const nlohmann::ordered_json& evt, const char* key) {
  if (!evt.contains(key) || !evt[key].is_string()) throw std::invalid_argument(std::string("no ") + key);
  const std::string t = evt[key].get<std::string>();
  size_t used = 0;
  const double v = std::stod(t, &used);
  if (used != t.size() || !std::isfinite(v)) throw std::invalid_argument("not a decimal: " + t);
  return v;
}

// The per-window counter of key scopes.
struct CursorKeyScopes {
  int next = 0;
};

QImage drawDefault() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(30, 110, 255, 150));
  p.drawEllipse(QRectF(8, 8, 16, 16));
  return img;
}

QImage drawForbidden() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(220, 30, 30), 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(4, 4, 24, 24));
  p.drawLine(QPointF(8, 8), QPointF(24, 24));
  QPainterPath arrow;
  arrow.moveTo(16, 16);
  arrow.lineTo(16, 30);
  arrow.lineTo(19.5, 26.5);
  arrow.lineTo(22, 31);
  arrow.lineTo(24, 30);
  arrow.lineTo(21.5, 25.5);
  arrow.lineTo(26, 25.5);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  return img;
}

PredefinedCursor makePredefined(std::string id, QImage image, double hotx, double hoty) {
  PredefinedCursor c;
  c.id = id;
  c.image = image;
  c.hotx = hotx;
  c.hoty = hoty;
  c.cache = std::make_shared<CursorData>("", id, image, hotx, hoty);
  return c;
}
}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. width and
// height must be declared before pixelImage, which moves pixels away, and pixelImage before data,
// which reads it.
CursorData::CursorData(std::string peer, std::string shape, QImage pixels, double hx, double hy)
    : peerId(std::move(peer)),
      id(std::move(shape)),
      width(pixels.width()),
      height(pixels.height()),
      hotxOrigin(hx),
      hotyOrigin(hy),
      pixelImage(std::move(pixels)),
      data(bgraOf(pixelImage)),
      rasterWidth(width),
      rasterHeight(height),
      hotx(hx),
      hoty(hy) {}

// Fits the raster and hot spot to the requested scale and returns the key for that size. Width 33
// at 1.25 is 41.25, so the raster is 42 wide and the key carries both 412500000 and 42.
std::string CursorData::updateGetKey(double requested) {
  const int side = std::max(std::max(width, height), 1);
  const bool valid = std::isfinite(requested) && requested > 0;
  // A zero, negative or non-finite request falls back to the scale last used; a large one is cut
  // so that the longer side stays within kMaxCursorRasterSide.
  double used = valid ? std::min(requested, double(kMaxCursorRasterSide) / side) : scale;
  const bool limited = !valid || used < requested;
  if (limited && !limitReported)
    qCDebug(lcRender).noquote() << QString("Cursor %1: rejected scale %2 for %3x%4; using %5 (maximum raster side %6).")
                                       .arg(QString::fromStdString(id))
                                       .arg(requested)
                                       .arg(width)
                                       .arg(height)
                                       .arg(used)
                                       .arg(kMaxCursorRasterSide);
  // Remembering the state logs a run of limited requests once; an acceptable request in between
  // lets the next one be logged again.
  limitReported = limited;
  // At exactly 1.0 a small cursor keeps its own size. Other scales are raised until the longer
  // side reaches kMinCursorSize.
  if (used != 1.0) used = std::max(used, double(kMinCursorSize) / side);
  const int tw = int(std::ceil(width * used)), th = int(std::ceil(height * used));
  // The unrounded size is part of the key because rounding up hides differences: 32 pixels at 1.24
  // and at 1.25 both give a raster of 40, yet get different keys.
  auto key = [&] {
    return peerId + "_" + id + "_" + std::to_string(int64_t(roundHalfAway(width * used * 10000000))) + "_" +
           std::to_string(int64_t(roundHalfAway(height * used * 10000000))) + "_" + std::to_string(tw) + "_" +
           std::to_string(th);
  };
  const bool differs = tw != rasterWidth || th != rasterHeight;
  // Without the original pixels no new raster can be made. Dropping data tells buildCursorOfCache
  // to fetch them; scale, raster size and hot spot stay as they were, though the key already names
  // the wanted size.
  if (differs && !hasPixels()) {
    data.reset();
    return key();
  }
  if (differs) {
    // Scaling starts from the original pixels, not from the last raster, so repeated zooming does
    // not add up blur.
    data = bgraOf(pixelImage.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    rasterWidth = tw;
    rasterHeight = th;
  }
  scale = used;
  // The hot spot follows the rounded raster: 10 of 32 pixels becomes 12.5 at a raster of 40. The
  // divisor of at least 1 covers an empty image.
  hotx = hotxOrigin * rasterWidth / std::max(width, 1);
  hoty = hotyOrigin * rasterHeight / std::max(height, 1);
  return key();
}

CursorManager& CursorManager::instance(WindowScope& scope) {
  if (auto m = scope.locator().tryFind<CursorManager>()) return *m;
  auto m = std::make_shared<CursorManager>(scope.guard(), cvx::TextureHost::instance().cursorChannel(scope.windowId()));
  scope.locator().put(m);
  return *m;
}

// buffer is the packed B, G, R, A raster of width x height. The parameters are taken by value, so
// the spawned call owns them after the caller's record has released its pixels.
QCoro::Task<> CursorManager::registerCursor(std::string name, std::vector<uint8_t> buffer, double hotX, double hotY,
                                            int width, int height) {
  Json args = {{"name", name},   {"buffer", Json::binary(std::move(buffer))},
               {"hotX", hotX},   {"hotY", hotY},
               {"width", width}, {"height", height}};
  co_await invokeChannel(guard_, channel_, std::string("createCustomCursor/windows"), std::move(args));
}

QCoro::Task<> CursorManager::setSystemCursor(std::string name) {
  Json args = {{"name", name}};
  co_await invokeChannel(guard_, channel_, std::string("setCustomCursor/windows"), std::move(args));
}

QCoro::Task<> CursorManager::deleteCursor(std::string name) {
  Json args = {{"name", name}};
  co_await invokeChannel(guard_, channel_, std::string("deleteCustomCursor/windows"), std::move(args));
}

PredefinedCursors& PredefinedCursors::of(WindowScope& scope) {
  if (auto p = scope.locator().tryFind<PredefinedCursors>()) return *p;
  auto p = std::make_shared<PredefinedCursors>();
  // The disc spans 8 to 24 on both axes, so the hot spot (16, 16) is its centre.
  p->preDefaultCursor = makePredefined(kPreDefaultCursorId, drawDefault(), 16, 16);
  p->preForbiddenCursor = makePredefined(kPreForbiddenCursorId, drawForbidden(), 0, 0);
  scope.locator().put(p);
  return *p;
}

CursorModel::CursorModel(SessionScope& scope, SessionRenderHost& session)
    : scope_(scope), sessionId_(scope.sessionId()), session_(session) {
  ServiceLocator& locator = scope.window().locator();
  auto scopes = locator.tryFind<CursorKeyScopes>();
  if (!scopes) scopes = locator.put(std::make_shared<CursorKeyScopes>());
  // A number of its own for every model in the window keeps the native keys of two sessions apart,
  // even for the same peer and shape, so clear() in one does not delete the other's cursors.
  keyScope_ = scopes->next++;
  // 50 minutes in the past, so that a new session does not start out protected by
  // isPeerControlProtected.
  lastPeerMouse_ = scope.clock().nowMs() - 3000000;
}

// The unavailable mark covers a single id. Setting the same id again keeps it, which stops a shape
// that could not be fetched from being asked for over and over.
void CursorModel::setId(const std::string& id) {
  if (id != id_) unavailable_.reset();
  id_ = id;
}

std::shared_ptr<CursorData> CursorModel::record(const std::string& id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : it->second;
}

// May start a fetch when the current shape has a record but its painted image was evicted. The
// caller gets the image held so far, and changed() follows once the pixels are in.
const QImage& CursorModel::image() {
  const bool painted = std::any_of(painted_.begin(), painted_.end(), [&](auto& p) { return p.first == id_; });
  if (!painted && records_.count(id_)) restorePixels(id_);
  return image_;
}

double CursorModel::scale() const {
  const CanvasModel* c = session_.canvasModel();
  return c ? c->scale() : 1.0;
}

double CursorModel::devicePixelRatio() const {
  const CanvasModel* c = session_.canvasModel();
  return c ? c->devicePixelRatio() : 1.0;
}

bool CursorModel::showsRemoteCursor() const {
  auto h = scope_.window().locator().tryFind<ShowRemoteCursorState::Holder>(ShowRemoteCursorState::tag(peerId));
  return h && h->value();
}

QCoro::Task<> CursorModel::updateCursorData(std::string id, double hotx, double hoty, int width, int height,
                                            std::vector<uint8_t> rgba) {
  const uint64_t g = generation_;
  if (unavailable_ == id) unavailable_.reset();
  // Pixels that are not exactly width x height x 4 bytes, or too many to paint, are refused.
  QImage image = decodeImageFromPixels(rgba, width, height, kMaxCursorImagePixels);
  if (image.isNull()) {
    markUnavailable(g, id);
    co_return;
  }
  if (generation_ != g) co_return;
  auto rec = std::make_shared<CursorData>(peerId, id, image, hotx, hoty);
  records_[id] = rec;
  Painted entry{image, hotx, hoty};
  // An older entry of the same id is removed first, so an id appears once and the new pixels go to
  // the recent end of the list.
  for (auto it = painted_.begin(); it != painted_.end(); ++it)
    if (it->first == id) {
      painted_.erase(it);
      break;
    }
  painted_.emplace_back(id, std::move(entry));
  selectShapeInUse();
  // A shape that arrives after the session has moved on to another id is queued at once for the
  // release of its pixels.
  if (id != id_ && records_.count(id)) switchedAway(rec);
}

// The id is set before the pixels are handled, so selectShapeInUse picks this shape. A side
// outside 1 to 65536 is passed on as 0.
QCoro::Task<> CursorModel::handleCursorData(EventToUI_Cursor c) {
  setId(c.id);
  std::vector<uint8_t> colors = c.colors.toVector();
  co_await updateCursorData(c.id, double(c.hotx), double(c.hoty), side(c.width), side(c.height), std::move(colors));
}

void CursorModel::updateLastCursorId(const nlohmann::ordered_json& evt) {
  if (!evt.contains("id") || !evt["id"].is_string()) throw std::invalid_argument("cursor_id without a text id");
  setId(evt["id"].get<std::string>());
}

// Makes the shape of id_ current and returns whether a painted image or a record of it exists;
// false means the pixels have to be fetched.
bool CursorModel::selectShapeInUse() {
  const std::shared_ptr<CursorData> previous = cache_;
  auto rec = record(id_);
  // While a shape is neither known nor marked unavailable, the previous record and image stay in
  // place, so the cursor does not vanish during a fetch.
  if (rec || unavailable_ == id_) cache_ = rec;
  if (previous && previous != cache_) switchedAway(previous);
  bool hasPainted = false;
  for (auto it = painted_.begin(); it != painted_.end(); ++it)
    if (it->first == id_) {
      // The entry moves to the end because evictPainted removes from the front, which makes the
      // list run from least to most recently used.
      auto entry = std::move(*it);
      painted_.erase(it);
      image_ = entry.second.image;
      hotx_ = entry.second.hotx;
      hoty_ = entry.second.hoty;
      painted_.push_back(std::move(entry));
      hasPainted = true;
      break;
    }
  if (!hasPainted && unavailable_ == id_) image_ = QImage();
  evictPainted();
  emit changed();
  return hasPainted || rec;
}

// Works on id_, so updateLastCursorId has to run first with the new id.
void CursorModel::updateCursorId(const nlohmann::ordered_json&) {
  if (!selectShapeInUse()) restorePixels(id_);
}

// Without a shown remote cursor one image is enough. The current id and the image still on display
// are skipped, so the list can stay above the limit for a while.
void CursorModel::evictPainted() {
  const size_t limit = showsRemoteCursor() ? kRecentShapes : 1;
  if (painted_.size() <= limit) return;
  size_t excess = painted_.size() - limit;
  for (auto it = painted_.begin(); it != painted_.end() && excess > 0;) {
    if (it->first != id_ && it->second.image.cacheKey() != image_.cacheKey()) {
      it = painted_.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
}

// A shape with a registered native cursor no longer needs its pixels. Others keep theirs while
// among the last kRecentShapes, so that switching back soon can register them without a fetch.
void CursorModel::switchedAway(const std::shared_ptr<CursorData>& rec) {
  awaiting_.erase(std::remove(awaiting_.begin(), awaiting_.end(), rec->id), awaiting_.end());
  if (held_.count(rec->id)) {
    rec->releasePixels();
    return;
  }
  awaiting_.push_back(rec->id);
  while (awaiting_.size() > size_t(kRecentShapes)) {
    const std::string oldest = awaiting_.front();
    awaiting_.erase(awaiting_.begin());
    // The current shape leaves the queue but keeps its pixels, since it may still have to be
    // registered.
    if (oldest != id_)
      if (auto r = record(oldest)) r->releasePixels();
  }
}

// A result from before clear(), or for a shape no longer current, must not overwrite the one mark
// there is.
void CursorModel::markUnavailable(uint64_t g, const std::string& id) {
  if (generation_ != g || id != id_) return;
  unavailable_ = id;
  selectShapeInUse();
}

void CursorModel::restorePixels(const std::string& id) {
  if (id != id_ || unavailable_ == id || fetching_.count(id)) return;
  // Entered before the spawn, so further requests for this id are ignored until restore() has
  // finished.
  fetching_.insert(id);
  scope_.spawn(restore(id, generation_), "restore cursor pixels");
}

QCoro::Task<std::shared_ptr<const CursorShape>> CursorModel::fetchCursorShape(std::string id) {
  auto future = scope_.bind().sessionGetCursorShape(sessionId_, id);
  co_return co_await future;
}

QCoro::Task<> CursorModel::restore(std::string id, uint64_t g) {
  try {
    auto shape = co_await fetchCursorShape(id);
    // clear() may have run during the wait; the shape then belongs to an earlier generation and is
    // dropped.
    if (generation_ == g) {
      if (!shape) {
        markUnavailable(g, id);
        qCDebug(lcRender).noquote() << "Cursor " + QString::fromStdString(id) + " is not kept by the core";
      } else {
        std::vector<uint8_t> colors = shape->colors.toVector();
        co_await updateCursorData(id, double(shape->hotx), double(shape->hoty), int(shape->width), int(shape->height),
                                  std::move(colors));
      }
    }
  } catch (const std::exception& e) {
    markUnavailable(g, id);
    qCDebug(lcRender).noquote() << "Failed to fetch cursor " + QString::fromStdString(id) + ": " +
                                       QString::fromStdString(exceptionText(e));
  }
  // Reached after success, a missing shape and a caught error alike. If the id stayed in the set,
  // restorePixels would refuse it from then on.
  fetching_.erase(id);
}

QCoro::Task<> CursorModel::updateCursorPosition(const nlohmann::ordered_json& evt, std::string peer) {
  // Positions in the first two seconds do not count as the peer taking the mouse. Later ones give
  // up local control and restart the protected period.
  if (!isConnIn2Secs()) {
    gotMouseControl = false;
    lastPeerMouse_ = scope_.clock().nowMs();
  }
  // Both values are parsed before either is stored, so a bad y cannot leave a half-updated
  // position.
  const double x = parseDecimal(evt, "x"), y = parseDecimal(evt, "y");
  x_ = x;
  y_ = y;
  if (auto h = scope_.window().locator().tryFind<RemoteCursorMovedState::Holder>(RemoteCursorMovedState::tag(peer)))
    h->value.set(true);
  emit changed();
  co_return;
}

bool CursorModel::isPeerControlProtected() const {
  return scope_.clock().nowMs() - lastPeerMouse_ < kMouseControlTimeoutMSec;
}

// The first call starts the period and is itself inside it. With a start at 5000 ms, 6999 is still
// inside and 7000 is not; clear() lets the period start anew.
bool CursorModel::isConnIn2Secs() {
  const int64_t now = scope_.clock().nowMs();
  if (!firstPositionTime_) {
    firstPositionTime_ = now;
    return true;
  }
  return now - *firstPositionTime_ < 2000;
}

CursorModel::Canvas CursorModel::canvas() const {
  CanvasModel* c = session_.canvasModel();
  if (!c) return {session_.windowSize(), 0, 0, 1, 0};
  return {c->size(), c->x(), c->y(), c->scale(), c->getAdjustY()};
}

// The image area in remote coordinates. It can reach past the display: offset 50 at scale 0.5 in a
// 500 wide area gives -100 to 900 for an origin of 0.
QRectF CursorModel::getVisibleRect() const {
  const Canvas c = canvas();
  return {originX_ - c.x / c.scale, originY_ - c.y / c.scale, c.size.width() / c.scale, c.size.height() / c.scale};
}

// Removes the canvas offset, undoes the scale, then adds the display origin. Local x 250 with
// offset -70 at scale 0.8 gives 320 / 0.8 = 400.
QPointF CursorModel::toRemote(QPointF local, double adjust) const {
  const Canvas c = canvas();
  return {(local.x() - c.x) / c.scale + originX_, (local.y() - c.y - adjust) / c.scale + originY_};
}

namespace {
bool insideWithEdges(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}
}  // namespace

// Both tests are needed: the visible area can include margins around the display, and the display
// can have parts scrolled out of view.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const {
  const QPointF p = toRemote(local, canvas().adjust);
  if (!insideWithEdges(getVisibleRect(), p)) return std::nullopt;
  if (auto r = session_.shownRect(); r && !insideWithEdges(*r, p)) return std::nullopt;
  return p;
}

// Outside the display it returns false, changing and sending nothing. Inside, changed() comes
// before the wait, so the local cursor does not lag behind the send.
QCoro::Task<bool> CursorModel::move(double x, double y) {
  auto p = getRemotePosInRect(QPointF(x, y));
  if (!p) co_return false;
  x_ = p->x();
  y_ = p->y();
  emit changed();
  co_await session_.moveMouse(x_, y_);
  co_return true;
}

void CursorModel::moveLocal() {
  const QPointF p = toRemote(QPointF(0, 0), 0);
  x_ = p.x();
  y_ = p.y();
  emit changed();
}

QCoro::Task<> CursorModel::updatePan(QPointF delta, QPointF local, bool) {
  const double dpr = devicePixelRatio() > 0 ? devicePixelRatio() : 1.0;
  // windowFrame_ is in device pixels and local in logical ones, hence the division by the pixel
  // ratio.
  const bool outside = local.x() < 0 || local.y() < 0 || (windowFrame_ && local.x() > windowFrame_->width() / dpr) ||
                       (windowFrame_ && local.y() > windowFrame_->height() / dpr);
  if (!remoteCoords_->empty() && windowFrame_ && outside) {
    if (auto other = findRemoteCoords(local.x(), local.y(), *remoteCoords_, dpr)) {
      // The point lies in another window: map it with that window's geometry; this model's position stays.
      const double x = (local.x() - other->relativeOffset.x() / dpr) / other->canvas.scale + other->cursor.offset.x();
      const double y = (local.y() - other->relativeOffset.y() / dpr) / other->canvas.scale + other->cursor.offset.y();
      co_await session_.moveMouse(x, y);
      emit changed();
      co_return;
    }
  }
  auto rect = session_.shownRect();
  if (!rect) co_return;
  const double sc = canvas().scale;
  QPointF p(x_ + delta.x() / sc, y_ + delta.y() / sc);
  // Limits the point to the display, then to the visible part. Leaving on one axis slides along
  // the edge: in 800 x 600, (820, 300) becomes (800, 300). Leaving on both, as (820, 610) does,
  // drops the whole step.
  for (const QRectF& r : {*rect, getVisibleRect()}) {
    const bool outX = p.x() < r.left() || p.x() > r.right(), outY = p.y() < r.top() || p.y() > r.bottom();
    if (outX && outY) co_return;
    p = {std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom())};
  }
  x_ = p.x();
  y_ = p.y();
  co_await session_.moveMouse(x_, y_);
  emit changed();
}

QCoro::Task<> CursorModel::fillRemoteCoords(std::shared_ptr<std::vector<RemoteWindowCoords>> list) {
  std::optional<QRectF> frame;
  try {
    frame = co_await session_.fillRemoteCoordsAndGetCurFrame(list);
  } catch (const std::exception& e) {
    qCDebug(lcRender).noquote() << QString::fromStdString("Failed to get the other remote windows: " + exceptionText(e));
  }
  // A later pan began a list of its own; this fill belongs to the old one.
  if (remoteCoords_ == list) windowFrame_ = frame;
}

void CursorModel::trySetRemoteWindowCoords() {
  // The fill holds its own reference to this list, so a later pan or clearRemoteWindowCoords can
  // replace remoteCoords_ while the old fill is still writing.
  auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
  remoteCoords_ = list;
  windowFrame_.reset();
  // On the session's clock: the fill is dropped with the session.
  scope_.clock().post(std::chrono::milliseconds(0),
                      [this, list] { scope_.spawn(fillRemoteCoords(list), "remote window coords"); });
}

void CursorModel::clearRemoteWindowCoords() {
  remoteCoords_ = std::make_shared<std::vector<RemoteWindowCoords>>();
  windowFrame_.reset();
}

// With updateCursorPos false only the origin used by toRemote and getVisibleRect changes, and no
// mouse move is sent.
void CursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  originX_ = x;
  originY_ = y;
  if (updateCursorPos) {
    x_ = x + 1;
    y_ = y + 1;
    scope_.spawn(session_.moveMouse(x, y), "moveMouse");
  }
  if (CanvasModel* c = session_.canvasModel()) c->resetOffset();
  emit changed();
}

std::string CursorModel::nativeKey(CursorData& rec, double scale) {
  const std::string key = std::to_string(keyScope_) + "_" + rec.updateGetKey(scale);
  // A new scale gives a key not yet registered. The shape then stops counting as held, so
  // switchedAway does not release pixels this size still needs.
  if (!cachedKeys_.count(key)) held_.erase(rec.id);
  return key;
}

void CursorModel::registered(const std::shared_ptr<CursorData>& rec, const std::string&) {
  held_.insert(rec->id);
  awaiting_.erase(std::remove(awaiting_.begin(), awaiting_.end(), rec->id), awaiting_.end());
  // The current shape keeps its pixels for the next zoom. Comparing the record leaves out
  // predefined cursors and records that newer pixels have replaced.
  if (rec->id != id_ && record(rec->id) == rec) rec->releasePixels();
}

void CursorModel::shown(const CursorData& rec, const std::string& key) {
  if (rec.id != kPreForbiddenCursorId) shownKey_ = key;
}

void CursorModel::disposeImages() { painted_.clear(); }

void CursorModel::clear() {
  x_ = -10000;
  y_ = -10000;
  image_ = QImage();
  firstPositionTime_.reset();
  gotMouseControl = true;
  disposeImages();
  // The native cursors are deleted while their keys are still listed; once cachedKeys_ is empty
  // nothing here could name them.
  for (const auto& key : cachedKeys_) {
    qCDebug(lcRender).noquote() << "deleting cursor with key " + QString::fromStdString(key);
    deleteCustomCursor(scope_.window(), key);
  }
  cachedKeys_.clear();
  shownKey_.reset();
  cache_.reset();
  records_.clear();
  held_.clear();
  awaiting_.clear();
  unavailable_.reset();
  // Makes fetches still under way drop their result instead of filling the emptied model.
  ++generation_;
}

// Returns the key of a native cursor for this record and scale, registering it on first use.
// Without a record or pixels it returns the last shown key, or none if there is none yet.
FrondCustomMemoryImageCursor buildCursorOfCache(CursorModel& model, double scale,
                                                const std::shared_ptr<CursorData>& record) {
  auto fallback = [&]() -> FrondCustomMemoryImageCursor {
    if (model.shownKey()) return {model.shownKey()};
    return {std::nullopt};
  };
  if (!record) return fallback();
  // Must come before data is read, since it also rebuilds the raster, its size and the hot spot
  // for this scale.
  const std::string key = model.nativeKey(*record, scale);
  if (!model.cachedKeys().count(key)) {
    if (!record->data) {
      model.restorePixels(record->id);
      return fallback();
    }
    qCDebug(lcRender).noquote() << QString("Register custom cursor with key %1 (%2,%3)")
                                       .arg(QString::fromStdString(redactText(key)))
                                       .arg(record->hotx)
                                       .arg(record->hoty);
    WindowScope& scope = model.scope();
    scope.spawn(CursorManager::instance(scope).registerCursor(key, *record->data, record->hotx, record->hoty,
                                                              record->rasterWidth, record->rasterHeight),
                "register cursor");
    // The key is added without waiting for the registration, so the next call does not register it
    // twice. registered() comes after the buffer was copied into the call, because it may release
    // the record's pixels.
    model.addKey(key);
    model.registered(record, key);
  }
  model.shown(*record, key);
  return {key};
}

void deleteCustomCursor(WindowScope& scope, const std::string& key) {
  // deleteCursor takes its own copy of the key, which matters because clear() empties the set
  // holding the original right after.
  scope.spawn(CursorManager::instance(scope).deleteCursor(key), "delete cursor");
}

}  // namespace zr
