/*
 * Gives native code plain memory to draw frames into and answers the texture and cursor method
 * channels of each window. A channel call opens a Texture and hands out the address of its C
 * struct as an integer; the drawing thread then pairs begin_frame with end_frame, and the finished
 * image becomes front_, which withFrame lends to a paint. Finished frames lead to a queued
 * frameAvailable signal on the host's thread. Closed textures move to closed_ instead of being
 * freed, so a pointer still held by the drawing code keeps answering, with null frames. Where both
 * locks are needed, drawMutex_ comes before frontMutex_.
 */
#include <corvidex/texture_host.h>

#include <corvidex/window_host.h>

#include <QMetaObject>
#include <QPixmap>

#include <cmath>
#include <optional>

namespace cvx {

namespace {
// Textures larger than this are refused (16384 x 16384 pixels).
constexpr int64_t kMaxTexturePixels = int64_t{16384} * 16384;
// A native cursor's side.
constexpr int64_t kMaxCursorSide = 1024;

// Refuses 1.0 as well as a missing key; numArg takes both 1 and 1.0.
std::optional<int64_t> intArg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
  return args[key].get<int64_t>();
}

std::optional<double> numArg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  return args[key].get<double>();
}

ChannelError badArgs(const std::string& what) { return {"bad-arguments", what}; }

// The bytes of a buffer argument: binary, or a list of integers 0..255.
std::optional<std::vector<uint8_t>> bytesArg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  const Json& b = args[key];
  if (b.is_binary()) return std::vector<uint8_t>(b.get_binary().begin(), b.get_binary().end());
  if (!b.is_array()) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(b.size());
  for (const auto& v : b) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) return std::nullopt;
    out.push_back(uint8_t(v.get<int64_t>()));
  }
  return out;
}
}  // namespace

// The callbacks are static and find their object through the context, so the Texture must stay at
// one address as long as the pointer is in use.
Texture::Texture(int64_t id) : id_(id) {
  abi_.magic = CVX_TEXTURE_MAGIC;
  abi_.context = this;
  abi_.begin_frame = &Texture::begin;
  abi_.end_frame = &Texture::end;
}

uint8_t* Texture::begin(void* context, int32_t width, int32_t height) {
  auto* t = static_cast<Texture*>(context);
  // Widened before multiplying: 100000 x 100000 would overflow 32 bits and could slip under the
  // limit.
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxTexturePixels) return nullptr;
  // Stays locked until end(), across two calls that must come from the same thread, so close()
  // waits for a frame in progress. After a null return it isn't held, and end() must not be
  // called.
  t->drawMutex_.lock();
  if (t->closed_) {
    t->drawMutex_.unlock();
    return nullptr;
  }
  // A paint that took this memory as its frame may still read it.
  if (!t->back_.isNull() && !t->back_.isDetached()) std::swap(t->back_, t->spare_);
  // Allocates on first use, on a new size, or when the spare is being read as well. At a steady
  // size two images take turns, and a third joins them when a paint still holds the one due next.
  if (t->back_.width() != width || t->back_.height() != height || !t->back_.isDetached()) {
    t->back_ = QImage(width, height, QImage::Format_RGB32);
    ++t->allocations_;
    if (t->back_.isNull()) {
      t->drawMutex_.unlock();
      return nullptr;
    }
  }
  // Never shared, so this hands out the image's own memory.
  return t->back_.bits();
}

void Texture::end(void* context) {
  auto* t = static_cast<Texture*>(context);
  {
    std::lock_guard lock(t->frontMutex_);
    // Only the handles change places, so no pixels are copied and a paint that starts now waits no
    // longer than the swap.
    std::swap(t->front_, t->back_);
  }
  ++t->frames_;
  // Copied under the lock because close() clears it, and called after the unlock so that the
  // callback doesn't hold up drawing.
  auto notify = t->onFrame;
  t->drawMutex_.unlock();
  if (notify) notify();
}

void Texture::withFrame(const std::function<void(const QImage&)>& f) {
  QImage frame;
  {
    std::lock_guard lock(frontMutex_);
    frame = front_;  // shares the memory; the core draws into another one meanwhile
  }
  f(frame);
}

void Texture::close() {
  std::lock_guard draw(drawMutex_);
  closed_ = true;
  std::lock_guard front(frontMutex_);
  front_ = QImage();
  back_ = QImage();
  spare_ = QImage();
  onFrame = nullptr;
}

struct TextureHost::Window {
  explicit Window(QObject* ctx)
      : pixel(ctx, "pixel_texture_renderer"), gpu(ctx, "frond_gpu_texture_renderer"), cursor(ctx, "mouse_cursor") {}
  MethodChannel pixel, gpu, cursor;
  std::map<int64_t, int64_t> byKey;  // texture key -> id
  std::map<int64_t, int64_t> gpuIds;
  std::map<std::string, QCursor> cursors;
  QPointer<QWidget> cursorTarget;
  std::string shownCursor;
};

TextureHost& TextureHost::instance() {
  static TextureHost host;
  return host;
}

TextureHost::~TextureHost() = default;

TextureHost::Window& TextureHost::window(int64_t id) {
  auto& w = windows_[id];
  if (!w) {
    w = std::make_unique<Window>(this);
    // The handlers sit in channels that the Window itself owns, so this pointer stays valid for as
    // long as they exist.
    Window* raw = w.get();
    w->pixel.setNativeHandler(
        [this, raw](const std::string& m, const Json& a, Reply r) { handlePixel(*raw, m, a, std::move(r)); });
    w->gpu.setNativeHandler(
        [this, raw](const std::string& m, const Json& a, Reply r) { handleGpu(*raw, m, a, std::move(r)); });
    w->cursor.setNativeHandler(
        [this, raw, id](const std::string& m, const Json& a, Reply r) { handleCursor(id, *raw, m, a, std::move(r)); });
  }
  return *w;
}

MethodChannel& TextureHost::pixelChannel(int64_t windowId) { return window(windowId).pixel; }
MethodChannel& TextureHost::gpuChannel(int64_t windowId) { return window(windowId).gpu; }
MethodChannel& TextureHost::cursorChannel(int64_t windowId) { return window(windowId).cursor; }

std::shared_ptr<Texture> TextureHost::texture(int64_t id) const {
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<Texture> TextureHost::open() {
  auto t = std::make_shared<Texture>(nextId_++);
  // One queued notice at a time: a view repaints with the newest frame anyway.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  const int64_t id = t->id();
  t->onFrame = [this, pending, id] {
    if (pending->exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, pending, id] {
          // Cleared before the signal, so a frame finished while the slots run queues a new
          // notice.
          pending->store(false);
          emit frameAvailable(id);
        },
        Qt::QueuedConnection);
  };
  open_[id] = t;
  return t;
}

void TextureHost::closeTexture(int64_t id) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  it->second->close();
  closed_.push_back(it->second);
  open_.erase(it);
}

void TextureHost::handlePixel(Window& w, const std::string& method, const Json& args, Reply reply) {
  const auto key = intArg(args, "key");
  // Checked before the method name, so an unknown method without a key answers bad-arguments.
  if (!key) return reply(badArgs("a texture key is needed"));
  if (method == "createTexture") {
    // Asking again for a known key gives the same id, not a second texture.
    if (w.byKey.count(*key)) return reply(Json(w.byKey[*key]));
    auto t = open();
    w.byKey[*key] = t->id();
    return reply(Json(t->id()));
  }
  if (method == "getTexturePtr") {
    auto it = w.byKey.find(*key);
    auto t = it == w.byKey.end() ? nullptr : texture(it->second);
    if (!t) return reply(Json(nullptr));
    // The address points into the Texture itself, which the host keeps in open_ or, after a close,
    // in closed_.
    return reply(Json(static_cast<int64_t>(reinterpret_cast<uintptr_t>(t->abi()))));
  }
  if (method == "closeTexture") {
    auto it = w.byKey.find(*key);
    if (it == w.byKey.end()) return reply(Json(false));
    closeTexture(it->second);
    w.byKey.erase(it);
    return reply(Json(true));
  }
  reply(ChannelError{"not-implemented", "no method " + method});
}

void TextureHost::handleGpu(Window& w, const std::string& method, const Json& args, Reply reply) {
  // There is no GPU here: a GPU texture is the same memory texture behind another handle.
  if (method == "registerTexture") {
    auto t = open();
    w.gpuIds[t->id()] = t->id();
    return reply(Json(t->id()));
  }
  const auto id = intArg(args, "id");
  if (!id) return reply(badArgs("a texture id is needed"));
  if (method == "output") {
    // Only GPU ids registered through this window count; the id of a pixel texture or of another
    // window's texture gets null.
    auto t = w.gpuIds.count(*id) ? texture(*id) : nullptr;
    if (!t) return reply(Json(nullptr));
    return reply(Json(static_cast<int64_t>(reinterpret_cast<uintptr_t>(t->abi()))));
  }
  if (method == "unregisterTexture") {
    if (!w.gpuIds.erase(*id)) return reply(Json(nullptr));
    closeTexture(*id);
    return reply(Json(*id));
  }
  reply(ChannelError{"not-implemented", "no method " + method});
}

void TextureHost::setCursorTarget(int64_t windowId, QWidget* target) { window(windowId).cursorTarget = target; }

size_t TextureHost::cursorCount(int64_t windowId) const {
  auto it = windows_.find(windowId);
  return it == windows_.end() ? 0 : it->second->cursors.size();
}

void TextureHost::handleCursor(int64_t windowId, Window& w, const std::string& method, const Json& args, Reply reply) {
  const std::string name = args.is_object() && args.contains("name") && args["name"].is_string()
                               ? args["name"].get<std::string>()
                               : std::string();
  if (name.empty()) return reply(badArgs("a cursor name is needed"));
  // A target that is destroyed falls back to the window. With neither, a cursor is still stored
  // and remembered, just not put on a widget.
  QWidget* target = w.cursorTarget ? w.cursorTarget.data() : WindowHost::instance().window(windowId);
  if (method == "createCustomCursor/windows") {
    const auto width = intArg(args, "width"), height = intArg(args, "height");
    const auto hotX = numArg(args, "hotX"), hotY = numArg(args, "hotY");
    auto buffer = bytesArg(args, "buffer");
    if (!width || !height || !hotX || !hotY || !buffer)
      return reply(badArgs("name, buffer, hotX, hotY, width, height"));
    // Bounds the sides before they are multiplied: at most 1024 x 1024 x 4 bytes, 4 MiB, so
    // neither the product nor the int casts below can overflow.
    if (*width <= 0 || *height <= 0 || *width > kMaxCursorSide || *height > kMaxCursorSide)
      return reply(badArgs("cursor size out of range"));
    // The pixels must be exactly what the size says, never read past.
    if (buffer->size() != size_t(*width * *height * 4)) return reply(badArgs("buffer is not width x height x 4 bytes"));
    // B, G, R, A bytes are the toolkit's 32-bit ARGB on this byte order.
    QImage image(buffer->data(), int(*width), int(*height), int(*width * 4), QImage::Format_ARGB32);
    // The image only borrows `buffer`, which dies with this call; copy() gives the pixels their
    // own memory. Hot spots round to the nearest pixel, 1.5 to 2.
    QCursor cursor(QPixmap::fromImage(image.copy()), int(std::lround(*hotX)), int(std::lround(*hotY)));
    w.cursors[name] = cursor;
    return reply(Json(name));
  }
  if (method == "setCustomCursor/windows") {
    auto it = w.cursors.find(name);
    if (it == w.cursors.end()) return reply(ChannelError{"no-cursor", "no cursor named " + name});
    if (target) target->setCursor(it->second);
    w.shownCursor = name;
    return reply(Json(nullptr));
  }
  if (method == "deleteCustomCursor/windows") {
    // Only the cursor on show is taken off the widget; deleting another one, or an unknown name,
    // leaves the widget as it is.
    if (w.cursors.erase(name) && w.shownCursor == name) {
      if (target) target->unsetCursor();
      w.shownCursor.clear();
    }
    return reply(Json(nullptr));
  }
  reply(ChannelError{"not-implemented", "no method " + method});
}

void TextureHost::reset() {
  // Closed first, so no drawing thread is inside a frame when the windows and their channels go.
  for (auto& [id, t] : open_) t->close();
  for (auto& [id, t] : open_) closed_.push_back(t);
  open_.clear();
  windows_.clear();
}

}  // namespace cvx
