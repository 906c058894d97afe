#pragma once
// The frame path: frames read from the core's buffer become the session's
// newest image, and the painter that draws it.

#include "render/render_host.h"

#include <QImage>
#include <QLoggingCategory>
#include <QObject>
#include <QPainter>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcRender)

class PlatformFFI;

// Frames and painted images larger than this are refused.
constexpr int64_t kMaxImagePixels = int64_t{16384} * 16384;

// Tightly packed R, G, B, A rows of width x height become a drawable image, with
// one copy into the image's own memory (opaque frames become 32-bit RGB). A buffer that is not exactly
// width x height x 4 bytes, an empty size or one over `maxPixels` gives a null image.
// `reuse`, when it is an image of that size that nobody else holds, lends its memory,
// so that a stream of frames does not fault in fresh pages for each one.
QImage decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                             int64_t maxPixels = kMaxImagePixels, QImage* reuse = nullptr);

class ImagePainter;

// The one pass of a frame out of the core's buffer: its bytes become `held` (whose memory
// is reused when it is a 32-bit image of that size that nobody else holds) and, where
// `canvas` paints straight into a 32-bit raster at scale 1, the painted area of that
// raster in the same pass, so that painting needs no second copy. Only the part of the
// raster that the painter may touch is written. `painted` tells whether the frame is on
// the canvas; the caller paints `held` otherwise. A buffer that is not width x height x 4
// bytes leaves `held` as it was.
struct FramePass {
  bool decoded = false;
  bool painted = false;
};
FramePass convertFrame(std::span<const uint8_t> pixels, int width, int height, QImage& held, QPainter* canvas,
                       const ImagePainter& place);

class ImageModel : public QObject {
  Q_OBJECT
public:
  ImageModel(SessionScope& scope, SessionRenderHost& session);

  const QImage& image() const { return image_; }
  bool hasImage() const { return !image_.isNull(); }
  const Uuid& sessionId() const { return scope_.sessionId(); }
  // The session the model draws for and its scope; both live as long as the model.
  SessionRenderHost& session() const { return session_; }
  SessionScope& scope() const { return scope_; }
  bool useTextureRender() const { return useTextureRender_; }
  // Run once by the first image of a connection, with the peer id; keyed by the page that added it.
  std::map<std::string, std::function<void(const std::string&)>> callbacksOnFirstImage;

  // The core's frame notice: a frame of `display` is ready. Reads its size and bytes
  // through the direct frame-buffer export and tells the session. With a view that
  // paints the frames (see `setViewShown`) the frame waits in the core's buffer for that
  // view's next paint, which converts it straight into the window; without one it is
  // decoded at once. The core always hears that it was taken, after its one copy. Only
  // the first image of a connection waits (for the canvas), in a flow of the session's scope.
  void onFrameReady(int display);
  // Paints the newest frame at `place` (its image is ignored): a frame still waiting
  // in the core's buffer is converted by the same pass that paints it.
  void paint(QPainter& canvas, const ImagePainter& place, QSizeF size);
  // Takes a waiting frame into the held image without painting it (a view that draws textures meanwhile).
  void settlePending();
  // A view that paints this model's frames says when it is shown or hidden, and forgets
  // itself when it goes. While one of them is shown, frames wait for its paint; while all
  // of them are hidden, the waiting frame stays unread, so that the core sends no more
  // until a view is shown again, and the held image goes (the waiting frame is newer and
  // is what the next paint shows). A view never shown does not count.
  void setViewShown(const void* view, bool shown);
  void forgetView(const void* view);
  bool hasPendingFrame() const { return pending_.has_value(); }
  // The size of the frame the next paint shows: the waiting one's, else the held image's.
  QSize frameSize() const { return pending_ ? pending_->size : image_.size(); }
  // Fills `area` with `color` outside the part that the frame covers when painted at `place`,
  // so that the frame's own pixels are written once.
  void fillMargins(QPainter& canvas, const QRect& area, const ImagePainter& place, const QColor& color) const;
  QCoro::Task<> update(QImage image);
  void disposeImage();
  void clearImage();
  void updateUserTextureRender();
  void setUseTextureRender(bool value);

  // Frames refused because their buffer did not match the display's size.
  int64_t refusedFrames() const { return refusedFrames_; }
  // Frames that went from the core's buffer into a window in one pass.
  int64_t framesPaintedInOnePass() const { return onePass_; }

signals:
  void changed();

private:
  PlatformFFI& ffi() const;
  // The display's size as this window knows it, 0 x 0 for none.
  QSize frameSize(int display) const;
  void refuse(int display, size_t bytes, QSize size);
  // The frame of the display's size, or a null image (refused and counted).
  QImage decode(int display, std::span<const uint8_t> rgba);
  // Converts the waiting frame (painting it through `canvas` where it can) and lets the core send the next.
  bool takePending(QPainter* canvas, const ImagePainter& place);
  // Lets the core send its next frame without reading the waiting one.
  void releasePending();
  // Drops the held image while every view is hidden and a newer frame waits.
  void letGoIfHidden();
  void show(QImage image);
  QCoro::Task<> showFirstImage(int display, QImage image);

  SessionScope& scope_;
  SessionRenderHost& session_;
  QImage image_;  // each frame is written over the last one's memory when nobody else holds it
  // A frame that waits for a view's paint: a view of the core's buffer, valid until nextRgba.
  struct PendingFrame {
    int display = 0;
    std::span<const uint8_t> rgba;
    QSize size;
  };
  std::optional<PendingFrame> pending_;
  std::map<const void*, bool> views_;  // painting views, shown or not
  bool useTextureRender_ = false;
  int64_t refusedFrames_ = 0;
  int64_t onePass_ = 0;
  bool refusing_ = false;  // the frames now refused were said once
  bool letGo_ = false;     // the held image went while hidden; the waiting frame replaces it
};

class ImagePainter {
public:
  const QImage* image = nullptr;
  double x = 0;
  double y = 0;
  double scale = 1;

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const ImagePainter* old) const { return old != this; }
  enum class Filter { none, medium, high };
  static Filter filterFor(double scale);
};

// What `ImagePainter` draws with this filter quality on this toolkit.
inline bool smoothFor(ImagePainter::Filter f) { return f != ImagePainter::Filter::none; }

}  // namespace zr
