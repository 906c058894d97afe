#pragma once
// The texture path: per shown display a pixel-buffer texture and a GPU texture
// made through the runner's two texture channels; the core draws into them, and
// the window shows the texture whose id the display's control holds.

#include "render/render_host.h"

#include "foundation/core/observable.h"

#include <corvidex/channels.h>

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zr {

class PlatformFFI;

// The channels of one window.
struct TextureChannels {
  cvx::MethodChannel* pixel = nullptr;
  cvx::MethodChannel* gpu = nullptr;
  static TextureChannels of(WindowScope& scope);
};

class PixelTextureRenderer {
public:
  PixelTextureRenderer(FlowGuardPtr guard, cvx::MethodChannel& channel) : guard_(std::move(guard)), channel_(channel) {}
  QCoro::Task<int64_t> createTexture(int64_t key);  // -1 for a missing answer
  QCoro::Task<int64_t> getTexturePtr(int64_t key);  // a missing answer throws
  QCoro::Task<bool> closeTexture(int64_t key);      // false for a missing answer

private:
  FlowGuardPtr guard_;
  cvx::MethodChannel& channel_;
};

class FrondGpuTextureRenderer {
public:
  FrondGpuTextureRenderer(FlowGuardPtr guard, cvx::MethodChannel& channel)
      : guard_(std::move(guard)), channel_(channel) {}
  QCoro::Task<std::optional<int64_t>> registerTexture();
  QCoro::Task<std::optional<int64_t>> output(int64_t id);
  QCoro::Task<std::optional<int64_t>> unregisterTexture(int64_t id);

private:
  FlowGuardPtr guard_;
  cvx::MethodChannel& channel_;
};

struct TextureControl {
  Observable<int64_t> textureID{-1};
  int64_t rgbaTextureId = -1;
  int64_t gpuTextureId = -1;
  bool isGpuTexture = false;
  void recompute() { textureID.set(isGpuTexture ? gpuTextureId : rgbaTextureId); }
};

struct PixelbufferTexture {
  int64_t textureKey = -1;
  int display = 0;
  std::optional<Uuid> sessionId;
  bool destroying = false;
  std::optional<int64_t> id;
  uint64_t pointer = 0;  // what the core was given, 0 when nothing is registered
};

struct GpuTexture {
  int64_t textureId = -1;
  std::optional<Uuid> sessionId;
  bool support = false;
  bool destroying = false;
  int display = 0;
  std::optional<int64_t> id;
  std::optional<int64_t> output;
  bool registered = false;
};

// Entries in the order they were filed.
template <class T>
class FiledMap {
public:
  T* find(int key) {
    for (auto& [k, v] : entries_)
      if (k == key) return v.get();
    return nullptr;
  }
  std::shared_ptr<T> share(int key) {
    for (auto& [k, v] : entries_)
      if (k == key) return v;
    return nullptr;
  }
  T& ensure(int key) {
    if (T* v = find(key)) return *v;
    entries_.emplace_back(key, std::make_shared<T>());
    return *entries_.back().second;
  }
  void put(int key, std::shared_ptr<T> v) { entries_.emplace_back(key, std::move(v)); }
  std::shared_ptr<T> take(int key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) {
        auto v = std::move(it->second);
        entries_.erase(it);
        return v;
      }
    return nullptr;
  }
  const std::vector<std::pair<int, std::shared_ptr<T>>>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

private:
  std::vector<std::pair<int, std::shared_ptr<T>>> entries_;
};

class TextureModel : public QObject {
  Q_OBJECT
public:
  TextureModel(SessionScope& scope, SessionRenderHost& session, TextureChannels channels = {});

  void updateCurrentDisplay(int display);
  void setTextureType(int display, bool gpuTexture);
  void setRgbaTextureId(int display, int64_t id);
  void setGpuTextureId(int display, int64_t id);
  TextureControl& ensureControl(int display) { return controls_.ensure(display); }
  TextureControl* control(int display) { return controls_.find(display); }

  // Lets the page's textures go; a flow of the window, which runs to its end after the session closed.
  QCoro::Task<> onRemotePageDispose(bool closeSession);
  QCoro::Task<> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }
  // The session moves to another window: the core stops drawing into these textures now,
  // before that window hears the answer and registers its own, so nothing of this window
  // can undo that window's registration later. The page's disposal then closes them at once.
  void handOver();
  // Gives the core this window's texture pointers again: after a moved tab's old
  // window has told the core to stop drawing into its own textures.
  void registerAgain();

  const FiledMap<PixelbufferTexture>& pixelbufferTextures() const { return pixel_; }
  const FiledMap<GpuTexture>& gpuTextures() const { return gpu_; }

private:
  PlatformFFI& ffi() const;
  void createTextures(int display);
  void removeTextures(int display);
  QCoro::Task<> createPixel(std::shared_ptr<PixelbufferTexture> t, int display);
  // The window's: they outlive the session and touch nothing of the model.
  static QCoro::Task<> destroyPixel(WindowScope& window, TextureChannels channels,
                                    std::shared_ptr<PixelbufferTexture> t, bool unregister, std::string peerId);
  QCoro::Task<> createGpu(std::shared_ptr<GpuTexture> t, int display);
  static QCoro::Task<> destroyGpu(WindowScope& window, TextureChannels channels, std::shared_ptr<GpuTexture> t,
                                  bool unregister, std::string peerId);

  SessionScope& scope_;
  Uuid sessionId_;
  SessionRenderHost& session_;
  TextureChannels channels_;
  bool handedOver_ = false;
  FiledMap<TextureControl> controls_;
  FiledMap<PixelbufferTexture> pixel_;
  FiledMap<GpuTexture> gpu_;
};

}  // namespace zr
