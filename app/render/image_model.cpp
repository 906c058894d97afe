#include "render/image_model.h"
#include "foundation/core/redact.h"
#include "foundation/ffi/platform_ffi.h"
#include "render/canvas_model.h"
#include "render/pixel_swizzle.h"

#include <QPaintEngine>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace zr {

Q_LOGGING_CATEGORY(lcRender, "zr.session.render")

namespace {

// A frame's pixels in pages of their own: the system gets them back the moment the image
// goes, where the allocator may keep a freed frame in its heap for good.
QImage frameImage(int width, int height) {
#ifdef __linux__
  const size_t bytes = size_t(width) * size_t(height) * 4;
  if (bytes >= (size_t{1} << 20)) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    auto unmap = [](void* info) {
      auto* mapped = static_cast<std::pair<void*, size_t>*>(info);
      munmap(mapped->first, mapped->second);
      delete mapped;
    };
    auto mapped = std::make_unique<std::pair<void*, size_t>>(p, bytes);
    QImage image(static_cast<uchar*>(p), width, height, qsizetype(width) * 4, QImage::Format_ARGB32, unmap,
                 mapped.get());
    if (image.isNull()) {
      munmap(p, bytes);
      return {};
    }
    mapped.release();  // the image's cleanup owns it now
    return image;
  }
#endif
  return QImage(width, height, QImage::Format_ARGB32);
}

}  // namespace

QImage decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height, int64_t maxPixels, QImage* reuse) {
  if (width <= 0 || height <= 0 || int64_t{width} * height > maxPixels) return {};
  const size_t bytes = size_t(width) * size_t(height) * 4;
  if (pixels.size() != bytes) return {};
  QImage image;
  if (reuse && reuse->width() == width && reuse->height() == height && reuse->isDetached() &&
      (reuse->format() == QImage::Format_RGB32 || reuse->format() == QImage::Format_ARGB32) &&
      reuse->bytesPerLine() == width * 4) {
    image = std::move(*reuse);
    *reuse = QImage();
    image.reinterpretAsFormat(QImage::Format_ARGB32);
  } else {
    image = frameImage(width, height);
  }
  if (image.isNull()) return {};
  // The one copy turns the bytes into the toolkit's own pixels, so that painting is a
  // plain blit; rows of width * 4 bytes need no padding.
  const bool opaque =
      swizzleRgbaToBgra(pixels.data(), reinterpret_cast<uint32_t*>(image.bits()), size_t(width) * size_t(height));
  if (opaque) image.reinterpretAsFormat(QImage::Format_RGB32);
  return image;
}

namespace {

// Frames larger than this are written around the caches. A smaller frame, its held copy and the
// window together fit a common last-level cache, where the next reads find them; past it,
// writing around the caches saves the reads of the lines each write would fetch first.
constexpr size_t kStreamFrom = size_t{16} << 20;  // bytes

// Where a painter draws straight into a 32-bit raster: the raster's rows, the frame's
// top-left there and the part it may touch. At scale 1 one frame pixel is one raster
// pixel; drawn smaller, each raster pixel is filtered from the frame as the painter's
// smooth transform does it.
struct RasterArea {
  uint32_t* bits = nullptr;
  qsizetype stride = 0;  // pixels
  QPoint origin;         // at scale 1
  QPointF at;            // scaled: where the frame's top-left falls, in raster pixels
  double scale = 1;
  QRegion region;
};

std::optional<RasterArea> directArea(QPainter& p, const ImagePainter& place, QSize size) {
  const double s = place.scale;
  // Drawn smaller with the smooth filter: a fitted view of a large frame. Other scales go through the painter.
  const bool scaled = s != 1;
  if (scaled && !(s >= 1.0 / 64 && s < 1 && ImagePainter::filterFor(s) == ImagePainter::Filter::medium))
    return std::nullopt;
  if (!std::isfinite(place.x) || !std::isfinite(place.y)) return std::nullopt;
  if (p.opacity() != 1 || p.hasClipping() || p.compositionMode() != QPainter::CompositionMode_SourceOver)
    return std::nullopt;
  QPaintEngine* engine = p.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return std::nullopt;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return std::nullopt;
  auto* raster = static_cast<QImage*>(device);
  if (raster->format() != QImage::Format_RGB32 && raster->format() != QImage::Format_ARGB32_Premultiplied)
    return std::nullopt;
  // Writing into memory that another image shares would detach it under the painter.
  if (!raster->isDetached() || raster->bytesPerLine() % 4) return std::nullopt;
  const QTransform t = p.deviceTransform();
  if (t.type() > QTransform::TxTranslate) return std::nullopt;
  const QPointF at = t.map(QPointF(std::trunc(place.x) * s, std::trunc(place.y) * s));
  if (std::abs(at.x()) > 1e6 || std::abs(at.y()) > 1e6) return std::nullopt;
  RasterArea area;
  area.at = at;
  area.scale = s;
  QRect covered;
  if (!scaled) {
    if (at.x() != std::round(at.x()) || at.y() != std::round(at.y())) return std::nullopt;
    area.origin = QPoint(int(at.x()), int(at.y()));
    covered = QRect(area.origin, size);
  } else {
    // The raster pixels the scaled frame fills, rounded as the painter rounds a filled rectangle.
    const QPoint from(qRound(at.x()), qRound(at.y()));
    const QPoint to(qRound(at.x() + size.width() * s), qRound(at.y() + size.height() * s));
    covered = QRect(from, to - QPoint(1, 1));
  }
  // The engine's system clip is what this paint may touch (the widget's dirty part);
  // none when the painter owns the whole device.
  area.region = engine->systemClip();
  if (area.region.isEmpty()) area.region = raster->rect();
  area.region &= covered & raster->rect();
  area.bits = reinterpret_cast<uint32_t*>(raster->bits());
  area.stride = raster->bytesPerLine() / 4;
  return area;
}

// The filter's tap along one axis at a frame position in the painter's 16.16 fixed point
// (`firstFixed` gives raster pixel `from`'s): it takes frame pixels x0 and x0 + 1 with weight
// fx of the second; past an edge it takes the edge's pixel alone.
struct Tap {
  uint32_t x0 = 0, fx = 0;
};

int64_t firstFixed(int from, double at, double scale) {
  return int64_t(((from + 0.5) - at) * (1 / scale) * 65536) - 32768;
}

Tap tapAt(int64_t fixed, int extent) {
  const int64_t x0 = fixed >> 16;
  const bool inside = x0 >= 0 && x0 + 1 <= extent - 1;
  return Tap{uint32_t(std::clamp<int64_t>(x0, 0, extent - 1)), inside ? uint32_t((fixed & 0xFFFF) >> 8) : 0};
}

struct ScaleTaps {
  std::vector<uint32_t> x0, fx;
};

ScaleTaps scaleTaps(int from, int count, double at, double scale, int extent) {
  ScaleTaps taps;
  taps.x0.resize(size_t(std::max(count, 0)));
  taps.fx.resize(taps.x0.size());
  const auto step = int64_t((1 / scale) * 65536);
  int64_t fixed = firstFixed(from, at, scale);
  for (size_t i = 0; i < taps.x0.size(); ++i, fixed += step) {
    const Tap tap = tapAt(fixed, extent);
    taps.x0[i] = tap.x0;
    taps.fx[i] = tap.fx;
  }
  return taps;
}

// The raster rows of a scaled pass in order, each with the frame rows it blends and its spans
// (raster columns, the second one past the end), all spans in one list: a paint sets up
// hundreds of rows per frame.
struct ScaledRow {
  int y = 0;
  uint32_t top = 0, weight = 0;  // the frame rows top and top + 1, the weight of the second
  size_t firstSpan = 0, spans = 0;
};

struct ScaledRows {
  std::vector<ScaledRow> rows;
  std::vector<std::pair<int, int>> spans;
};

ScaledRows scaledRows(const RasterArea& area, int height) {
  std::vector<std::tuple<int, int, int>> spans;  // row, first column, past the last
  for (const QRect& r : area.region)
    for (int y = r.top(); y <= r.bottom(); ++y) spans.emplace_back(y, r.left(), r.right() + 1);
  std::sort(spans.begin(), spans.end());
  ScaledRows out;
  out.spans.reserve(spans.size());
  for (const auto& [y, from, to] : spans) {
    if (out.rows.empty() || out.rows.back().y != y) {
      const Tap tap = tapAt(firstFixed(y, area.at.y(), area.scale), height);
      out.rows.push_back(ScaledRow{y, tap.x0, tap.fx, out.spans.size(), 0});
    }
    out.spans.emplace_back(from, to);
    ++out.rows.back().spans;
  }
  return out;
}

}  // namespace

FramePass convertFrame(std::span<const uint8_t> pixels, int width, int height, QImage& held, QPainter* canvas,
                       const ImagePainter& place) {
  FramePass pass;
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxImagePixels) return pass;
  const size_t rowBytes = size_t(width) * 4;
  if (pixels.size() != rowBytes * size_t(height)) return pass;
  QImage image;
  if (held.width() == width && held.height() == height && held.isDetached() &&
      (held.format() == QImage::Format_RGB32 || held.format() == QImage::Format_ARGB32) &&
      size_t(held.bytesPerLine()) == rowBytes) {
    image = std::move(held);
  } else {
    held = QImage();  // the old frame's memory goes before the new one is taken
    image = frameImage(width, height);
    if (image.isNull()) return pass;
  }
  const QSize size(width, height);
  const auto area = canvas ? directArea(*canvas, place, size) : std::nullopt;
  const bool stream = rowBytes * size_t(height) >= kStreamFrom;
  auto* out = reinterpret_cast<uint32_t*>(image.bits());
  bool opaque = true;
  if (area && area->scale != 1) {
    // Each raster row is filtered from two frame rows as soon as both are converted,
    // while they are still in the caches.
    const QRect bounds = area->region.boundingRect();
    const ScaleTaps columns = scaleTaps(bounds.left(), bounds.width(), area->at.x(), area->scale, width);
    const ScaledRows scaled = scaledRows(*area, height);
    // Each span of raster columns is prepared once for all its rows; a paint has one or a few.
    std::map<std::pair<int, int>, RowScaler> scalers;
    for (const auto& span : scaled.spans) {
      if (scalers.count(span)) continue;
      const auto first = columns.x0.begin() + (span.first - bounds.left());
      const auto weights = columns.fx.begin() + (span.first - bounds.left());
      const auto count = span.second - span.first;
      scalers.emplace(span, RowScaler({first, first + count}, {weights, weights + count}, uint32_t(width)));
    }
    const std::vector<ScaledRow>& rows = scaled.rows;
    size_t next = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = pixels.data() + size_t(y) * rowBytes;
      opaque &= swizzleRgbaToBgra(row, out + size_t(y) * width, size_t(width), stream);
      for (; next < rows.size() && int(std::min<uint32_t>(rows[next].top + 1, uint32_t(height - 1))) <= y; ++next) {
        const ScaledRow& r = rows[next];
        const uint8_t* top = pixels.data() + size_t(r.top) * rowBytes;
        const uint8_t* bottom = r.weight ? top + rowBytes : top;
        for (size_t k = r.firstSpan; k < r.firstSpan + r.spans; ++k) {
          const auto& span = scaled.spans[k];
          scalers.at(span).scaleRow(top, bottom, r.weight, area->bits + r.y * area->stride + span.first, stream);
        }
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = pixels.data() + size_t(y) * rowBytes;
      opaque &= swizzleRgbaToBgra(row, out + size_t(y) * width, size_t(width), stream);
      if (!area) continue;
      // The row is in the caches now: the raster's copy reads it from there.
      const int dy = area->origin.y() + y;
      for (const QRect& r : area->region) {
        if (dy < r.top() || dy > r.bottom()) continue;
        const int from = r.left() - area->origin.x();
        swizzleRgbaToBgra(row + size_t(from) * 4, area->bits + dy * area->stride + r.left(), size_t(r.width()),
                          stream);
      }
    }
  }
  image.reinterpretAsFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
  held = std::move(image);
  pass.decoded = true;
  if (area && !opaque) {
    // A frame with transparent pixels cannot be blended after the fact: its area shows
    // the frame itself, as over black.
    canvas->save();
    canvas->setCompositionMode(QPainter::CompositionMode_Source);
    ImagePainter{&held, place.x, place.y, place.scale}.paint(*canvas, QSizeF(size));
    canvas->restore();
  }
  pass.painted = area.has_value();
  return pass;
}

ImageModel::ImageModel(SessionScope& scope, SessionRenderHost& session) : scope_(scope), session_(session) {}

PlatformFFI& ImageModel::ffi() const { return scope_.platformFFI(); }

void ImageModel::onFrameReady(int display) {
  PlatformFFI& f = ffi();
  const Uuid& sid = sessionId();
  const uint64_t size = f.getRgbaSize(sid, display);
  if (size == 0) {
    f.nextRgba(sid, display);
    return;
  }
  // The core's buffer stays until nextRgba, which goes only after the one copy.
  auto data = f.getRgba(sid, display, size);
  if (!data) {
    f.nextRgba(sid, display);
    return;
  }
  session_.frameArrived();
  // A held image let go while every view was hidden is not a new connection's first image.
  const bool first = image_.isNull() && !letGo_;
  if (!first && !views_.empty()) {
    const QSize frame = frameSize(display);
    if (frame.isEmpty() || data->size() != size_t(frame.width()) * size_t(frame.height()) * 4 ||
        int64_t{frame.width()} * frame.height() > kMaxImagePixels) {
      refuse(display, data->size(), frame);
      f.nextRgba(sid, display);
      return;
    }
    refusing_ = false;
    // Another display's frame still waiting is taken first: one frame in flight each.
    if (pending_) takePending(nullptr, ImagePainter{});
    pending_ = PendingFrame{display, *data, frame};
    letGoIfHidden();
    emit changed();
    return;
  }
  QImage image = decode(display, *data);
  if (!image.isNull()) refusing_ = false;
  if (!image.isNull() && first) {
    scope_.spawn(showFirstImage(display, std::move(image)), "first image");
    return;
  }
  if (!image.isNull()) show(std::move(image));
  f.nextRgba(sid, display);
}

QSize ImageModel::frameSize(int display) const {
  // The size of the frame is the display's as this window knows it; a frame of
  // another size (a resolution change not yet announced) is refused, never read past.
  const auto rect = session_.displayRect(display);
  auto whole = [](double v) { return std::isfinite(v) && v > 0 && v < 1e6 ? int(v) : 0; };
  return rect ? QSize(whole(rect->width()), whole(rect->height())) : QSize(0, 0);
}

void ImageModel::refuse(int display, size_t bytes, QSize size) {
  ++refusedFrames_;
  // A peer keeps sending at its rate: the first frame of a refused run says why, the rest are counted.
  if (std::exchange(refusing_, true)) return;
  qCDebug(lcRender).noquote() << QString("frame of display %1 refused: %2 bytes for %3x%4")
                                     .arg(display)
                                     .arg(qulonglong(bytes))
                                     .arg(size.width())
                                     .arg(size.height());
}

QImage ImageModel::decode(int display, std::span<const uint8_t> rgba) {
  const QSize size = frameSize(display);
  // The held image's memory takes the new frame unless someone else holds it.
  QImage image = decodeImageFromPixels(rgba, size.width(), size.height(), kMaxImagePixels, &image_);
  if (image.isNull() && !rgba.empty()) refuse(display, rgba.size(), size);
  return image;
}

bool ImageModel::takePending(QPainter* canvas, const ImagePainter& place) {
  const PendingFrame frame = *pending_;
  pending_.reset();
  const FramePass pass = convertFrame(frame.rgba, frame.size.width(), frame.size.height(), image_, canvas, place);
  if (pass.decoded) letGo_ = false;
  ffi().nextRgba(sessionId(), frame.display);
  if (pass.painted) ++onePass_;
  return pass.painted;
}

void ImageModel::releasePending() {
  if (!pending_) return;
  const int display = pending_->display;
  pending_.reset();
  ffi().nextRgba(sessionId(), display);
}

void ImageModel::paint(QPainter& canvas, const ImagePainter& place, QSizeF size) {
  if (pending_ && takePending(&canvas, place)) return;
  ImagePainter{&image_, place.x, place.y, place.scale}.paint(canvas, size);
}

void ImageModel::fillMargins(QPainter& canvas, const QRect& area, const ImagePainter& place,
                             const QColor& color) const {
  const QSize size = frameSize();
  QRegion margins(area);
  if (!size.isEmpty() && std::isfinite(place.x) && std::isfinite(place.y) && place.scale > 0) {
    // The frame's area rounded inwards: a partly covered pixel at its edge is filled too.
    const double left = std::trunc(place.x) * place.scale, top = std::trunc(place.y) * place.scale;
    const double right = left + size.width() * place.scale, bottom = top + size.height() * place.scale;
    const QRect inner(QPoint(int(std::ceil(left)), int(std::ceil(top))),
                      QPoint(int(std::floor(right)) - 1, int(std::floor(bottom)) - 1));
    if (inner.isValid()) margins -= inner;
  }
  for (const QRect& r : margins) canvas.fillRect(r, color);
}

void ImageModel::settlePending() {
  if (pending_) takePending(nullptr, ImagePainter{});
}

void ImageModel::setViewShown(const void* view, bool shown) {
  auto it = views_.find(view);
  if (it == views_.end() && !shown) return;
  views_[view] = shown;
  letGoIfHidden();
}

void ImageModel::letGoIfHidden() {
  // Only a frame waiting in the core's buffer lets the held image go: it is newer, stays
  // until this model releases it, and the first paint of a shown view converts it.
  if (!pending_ || image_.isNull() || views_.empty()) return;
  for (const auto& [view, shown] : views_)
    if (shown) return;
  image_ = QImage();
  letGo_ = true;
}

void ImageModel::forgetView(const void* view) {
  views_.erase(view);
  // The last view may go with its session, whose buffer the core then frees: the frame goes unread.
  if (views_.empty()) releasePending();
}

QCoro::Task<> ImageModel::showFirstImage(int display, QImage image) {
  qCDebug(lcRender).noquote() << QString("first image of display %1: %2x%3").arg(display).arg(image.width()).arg(image.height());
  try {
    co_await update(std::move(image));
  } catch (const std::exception& e) {
    qCDebug(lcRender).noquote() << "first image error: " + QString::fromStdString(exceptionText(e));
  }
  // The core sends this display's next frame only now.
  ffi().nextRgba(sessionId(), display);
}

QCoro::Task<> ImageModel::update(QImage image) {
  if (image_.isNull() && !image.isNull()) {
    CanvasModel* canvas = session_.canvasModel();
    co_await canvas->updateViewStyle();
    co_await canvas->updateScrollStyle();
    co_await canvas->initializeEdgeScrollEdgeThickness();
    co_await initializeCursorAndCanvas(session_);
  }
  if (image.isNull()) releasePending();
  show(std::move(image));
}

void ImageModel::show(QImage image) {
  const bool notify = !image.isNull();
  letGo_ = false;
  image_ = std::move(image);
  if (notify) emit changed();
}

void ImageModel::disposeImage() {
  releasePending();
  image_ = QImage();
  letGo_ = false;
}

void ImageModel::clearImage() {
  releasePending();
  image_ = QImage();
  letGo_ = false;
}

void ImageModel::updateUserTextureRender() {
  const bool v = ffi().bind().mainGetUseTextureRender();
  if (v == useTextureRender_) return;
  useTextureRender_ = v;
  emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  emit changed();
}

ImagePainter::Filter ImagePainter::filterFor(double scale) {
  if (scale > 10) return Filter::high;
  if (std::abs(scale - 1) > 0.001) return Filter::medium;
  return Filter::none;
}

void ImagePainter::paint(QPainter& canvas, QSizeF) const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return;
  canvas.save();
  canvas.scale(scale, scale);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, smoothFor(filterFor(scale)));
  canvas.drawImage(QPointF(std::trunc(x), std::trunc(y)), *image);
  canvas.restore();
}

}  // namespace zr
