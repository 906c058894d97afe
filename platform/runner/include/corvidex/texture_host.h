#pragma once
// The native halves of the texture channels ("pixel_texture_renderer" and
// "frond_gpu_texture_renderer") and of the mouse-cursor channel. Textures are
// memory that the core draws into from its own thread; a view shows the newest
// frame of a texture by its id without copying it.

#include <corvidex/channels.h>
#include <corvidex/texture_abi.h>

#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cvx {

class Texture {
public:
  explicit Texture(int64_t id);
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int64_t id() const { return id_; }
  CvxTexture* abi() { return &abi_; }
  // Runs `f` with the newest frame: no copy is made, and the lock is held only to take
  // the frame, so the core draws and shows its next frames while `f` paints. The frame's
  // memory is not drawn into again until `f` returns. A null image before the first frame.
  void withFrame(const std::function<void(const QImage&)>& f);
  // Takes no more frames; waits for a frame being drawn and frees the pixels.
  void close();
  bool closed() const { return closed_; }
  uint64_t frames() const { return frames_; }
  // Times the pixels of a frame were allocated (a size change or the first frames).
  uint64_t allocations() const { return allocations_; }
  std::function<void()> onFrame;  // called on the core's thread after each frame

private:
  static uint8_t* begin(void* context, int32_t width, int32_t height);
  static void end(void* context);

  int64_t id_;
  CvxTexture abi_{};
  std::mutex drawMutex_;  // held from begin to end of a frame
  std::mutex frontMutex_;
  QImage front_;
  QImage back_;
  QImage spare_;  // drawn into while a paint still reads the frame that back_ holds
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> allocations_{0};
};

class TextureHost : public QObject {
  Q_OBJECT
public:
  static TextureHost& instance();

  MethodChannel& pixelChannel(int64_t windowId);
  MethodChannel& gpuChannel(int64_t windowId);
  MethodChannel& cursorChannel(int64_t windowId);

  // The open texture of an id, none once closed.
  std::shared_ptr<Texture> texture(int64_t id) const;
  size_t openTextures() const { return open_.size(); }

  // The widget whose cursor "setCustomCursor/windows" sets; the window itself by default.
  void setCursorTarget(int64_t windowId, QWidget* target);
  size_t cursorCount(int64_t windowId) const;
  // Forgets every texture, cursor and channel (between tests).
  void reset();

signals:
  // The core has drawn a new frame into the texture (at most one queued per texture).
  void frameAvailable(qint64 textureId);

private:
  TextureHost() = default;
  ~TextureHost() override;
  struct Window;
  Window& window(int64_t id);
  std::shared_ptr<Texture> open();
  void closeTexture(int64_t id);
  void handlePixel(Window& w, const std::string& method, const Json& args, Reply reply);
  void handleGpu(Window& w, const std::string& method, const Json& args, Reply reply);
  void handleCursor(int64_t windowId, Window& w, const std::string& method, const Json& args, Reply reply);

  std::map<int64_t, std::unique_ptr<Window>> windows_;
  std::map<int64_t, std::shared_ptr<Texture>> open_;
  // Closed textures keep their small record, so that a core that still holds a
  // pointer finds a texture that takes no frames rather than freed memory.
  std::vector<std::shared_ptr<Texture>> closed_;
  int64_t nextId_ = 1;
};

}  // namespace cvx
