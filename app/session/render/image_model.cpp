#include "session/render/image_model.h"
#include "foundation/core/redact.h"
#include "foundation/ffi/platform_ffi.h"
#include "session/render/canvas_model.h"
#include "session/render/pixel_swizzle.h"

#include <QPointer>

#include <cmath>
#include <cstring>
#include <utility>

namespace zr {

Q_LOGGING_CATEGORY(lcRender, "zr.session.render")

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
    image = QImage(width, height, QImage::Format_ARGB32);
  }
  if (image.isNull()) return {};
  // The one copy turns the bytes into the toolkit's own pixels, so that painting is a
  // plain blit; rows of width * 4 bytes need no padding.
  const bool opaque =
      swizzleRgbaToBgra(pixels.data(), reinterpret_cast<uint32_t*>(image.bits()), size_t(width) * size_t(height));
  if (opaque) image.reinterpretAsFormat(QImage::Format_RGB32);
  return image;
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
  QImage image = decode(display, *data);
  if (!image.isNull() && image_.isNull()) {
    scope_.spawn(showFirstImage(display, std::move(image)), "first image");
    return;
  }
  if (!image.isNull()) show(std::move(image));
  f.nextRgba(sid, display);
}

QImage ImageModel::decode(int display, std::span<const uint8_t> rgba) {
  // The size of the frame is the display's as this window knows it; a frame of
  // another size (a resolution change not yet announced) is refused, never read past.
  const auto rect = session_.displayRect(display);
  auto whole = [](double v) { return std::isfinite(v) && v > 0 && v < 1e6 ? int(v) : 0; };
  const int width = rect ? whole(rect->width()) : 0;
  const int height = rect ? whole(rect->height()) : 0;
  QImage image = decodeImageFromPixels(rgba, width, height, kMaxImagePixels, &spare_);
  if (!image.isNull()) refusing_ = false;
  if (image.isNull() && !rgba.empty()) {
    ++refusedFrames_;
    // A peer keeps sending at its rate: the first frame of a refused run says why, the rest are counted.
    if (std::exchange(refusing_, true)) return image;
    qCDebug(lcRender).noquote() << QString("frame of display %1 refused: %2 bytes for %3x%4")
                                       .arg(display)
                                       .arg(qulonglong(rgba.size()))
                                       .arg(width)
                                       .arg(height);
  }
  return image;
}

QCoro::Task<> ImageModel::showFirstImage(int display, QImage image) {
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
  show(std::move(image));
}

void ImageModel::show(QImage image) {
  const bool notify = !image.isNull();
  spare_ = std::move(image_);
  image_ = std::move(image);
  if (notify) emit changed();
}

void ImageModel::disposeImage() {
  image_ = QImage();
  spare_ = QImage();
}

void ImageModel::clearImage() { image_ = QImage(); }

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
