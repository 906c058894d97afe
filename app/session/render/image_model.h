#pragma once
// The frame path: frames read from the core's buffer become the session's
// newest image, and the painter that draws it.

#include "session/render/render_host.h"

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
  // through the direct frame-buffer export, tells the session, decodes it with one copy
  // and shows it; the core always hears that it was taken. Only the first image of a
  // connection waits (for the canvas), in a flow of the session's scope.
  void onFrameReady(int display);
  QCoro::Task<> update(QImage image);
  void disposeImage();
  void clearImage();
  void updateUserTextureRender();
  void setUseTextureRender(bool value);

  // Frames refused because their buffer did not match the display's size.
  int64_t refusedFrames() const { return refusedFrames_; }

signals:
  void changed();

private:
  PlatformFFI& ffi() const;
  // The frame of the display's size, or a null image (refused and counted).
  QImage decode(int display, std::span<const uint8_t> rgba);
  void show(QImage image);
  QCoro::Task<> showFirstImage(int display, QImage image);

  SessionScope& scope_;
  SessionRenderHost& session_;
  QImage image_;
  QImage spare_;  // the image replaced last, whose memory the next frame may take
  bool useTextureRender_ = false;
  int64_t refusedFrames_ = 0;
  bool refusing_ = false;  // the frames now refused were said once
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
