/*
 * Keeps a pixelbuffer and a GPU texture for each shown display and tells the core where to draw.
 * Creation asks the texture host over a channel, publishes the id in the display's control, then
 * registers the pointer or output with the core. Teardown goes the other way: withdraw from the
 * core, wait, then close. These flows are coroutines that can interleave at each co_await, so
 * shared records carry the state (destroying, -1 for a closed texture, pointer or registered for
 * what the core holds) that each flow checks before going on.
 */
#include "render/texture_model.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/ffi/platform_ffi.h"
#include "render/image_model.h"
#include "foundation/state/shared_states.h"
#include "foundation/window/channels.h"

#include <corvidex/texture_host.h>

namespace zr {

TextureChannels TextureChannels::of(WindowScope& scope) {
  auto& host = cvx::TextureHost::instance();
  return {&host.pixelChannel(scope.windowId()), &host.gpuChannel(scope.windowId())};
}

namespace {
// Null, text and fractional numbers all give none, so callers choose what a failed answer means.
std::optional<int64_t> intOf(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}
}  // namespace

// Answers -1 when the host gives no integer, which createPixel takes as a failure.
QCoro::Task<int64_t> PixelTextureRenderer::createTexture(int64_t key) {
  Json args = {{"key", key}};
  const Json r = co_await invokeChannel(guard_, channel_, std::string("createTexture"), std::move(args));
  co_return intOf(r).value_or(-1);
}

QCoro::Task<int64_t> PixelTextureRenderer::getTexturePtr(int64_t key) {
  Json args = {{"key", key}};
  const Json r = co_await invokeChannel(guard_, channel_, std::string("getTexturePtr"), std::move(args));
  auto v = intOf(r);
  if (!v) throw std::runtime_error("getTexturePtr gave no pointer");
  co_return *v;
}

QCoro::Task<bool> PixelTextureRenderer::closeTexture(int64_t key) {
  Json args = {{"key", key}};
  const Json r = co_await invokeChannel(guard_, channel_, std::string("closeTexture"), std::move(args));
  co_return r.is_boolean() && r.get<bool>();
}

QCoro::Task<std::optional<int64_t>> FrondGpuTextureRenderer::registerTexture() {
  const Json r = co_await invokeChannel(guard_, channel_, std::string("registerTexture"));
  co_return intOf(r);
}

QCoro::Task<std::optional<int64_t>> FrondGpuTextureRenderer::output(int64_t id) {
  Json args = {{"id", id}};
  const Json r = co_await invokeChannel(guard_, channel_, std::string("output"), std::move(args));
  co_return intOf(r);
}

QCoro::Task<std::optional<int64_t>> FrondGpuTextureRenderer::unregisterTexture(int64_t id) {
  Json args = {{"id", id}};
  const Json r = co_await invokeChannel(guard_, channel_, std::string("unregisterTexture"), std::move(args));
  co_return intOf(r);
}

TextureModel::TextureModel(SessionScope& scope, SessionRenderHost& session, TextureChannels channels)
    : scope_(scope), sessionId_(scope.sessionId()), session_(session), channels_(channels) {
  // If either channel is missing, both are replaced by the window's own, so the pair comes from
  // one source.
  if (!channels_.pixel || !channels_.gpu) channels_ = TextureChannels::of(scope.window());
}

PlatformFFI& TextureModel::ffi() const { return scope_.platformFFI(); }

// Showing all displays adds what is missing and removes nothing. Showing one removes the others:
// with three displays and display 1 chosen, 0 and 2 go. createTextures skips displays that already
// have their textures, so repeated calls are harmless.
void TextureModel::updateCurrentDisplay(int display) {
  if (display == -1) {
    for (int i = 0; i < session_.curDisplayCount(); ++i) createTextures(i);
    return;
  }
  createTextures(display);
  for (int i = 0; i < session_.displayCount(); ++i)
    if (i != display) removeTextures(i);
}

void TextureModel::createTextures(int i) {
  if (!pixel_.find(i)) {
    auto t = std::make_shared<PixelbufferTexture>();
    // The record is stored before the flow starts, so another call during creation finds it and
    // starts no second texture.
    pixel_.put(i, t);
    scope_.spawn(createPixel(t, i), "create pixelbuffer texture");
  }
  if (!gpu_.find(i)) {
    auto t = std::make_shared<GpuTexture>();
    // Must be set before the flow is spawned, as createGpu and destroyGpu both return at once
    // without support.
    t->support = ffi().bind().mainHasGpuTextureRender();
    gpu_.put(i, t);
    scope_.spawn(createGpu(t, i), "create gpu texture");
  }
}

// The records leave the maps right away, so the display can get fresh textures while the old ones
// are still closing. The spawned flows share ownership of the records and receive copies of the
// peer id and channels, needing nothing from the model.
void TextureModel::removeTextures(int i) {
  controls_.take(i);
  // A texture goes to its end even when the session closes meanwhile: a flow of the window.
  WindowScope& window = scope_.window();
  if (auto t = pixel_.take(i))
    window.spawn(destroyPixel(window, channels_, t, true, session_.peerId()), "destroy pixelbuffer texture");
  if (auto t = gpu_.take(i))
    window.spawn(destroyGpu(window, channels_, t, true, session_.peerId()), "destroy gpu texture");
}

QCoro::Task<> TextureModel::createPixel(std::shared_ptr<PixelbufferTexture> t, int d) {
  // Key, display and session are filled in before the first co_await, because destroyPixel may run
  // during it and needs them.
  t->display = d;
  t->textureKey = ffi().bind().getNextTextureKey();
  t->sessionId = sessionId_;
  PixelTextureRenderer renderer(scope_.guard(), *channels_.pixel);
  const int64_t id = co_await renderer.createTexture(t->textureKey);
  t->id = id;
  if (id == -1) co_return;
  setRgbaTextureId(d, id);
  const int64_t pointer = co_await renderer.getTexturePtr(t->textureKey);
  if (t->destroying || t->textureKey == -1) co_return;  // removed while asked
  if (handedOver_) co_return;                           // the core draws for the other window now
  // From here a pointer other than 0 means the core may draw into this texture; handOver,
  // registerAgain and the teardown rely on that.
  t->pointer = uint64_t(pointer);
  ffi().registerPixelbufferTexture(sessionId_, t->display, t->pointer);
  qCDebug(lcRender).noquote() << QString::fromStdString(
      "create pixelbuffer texture: peerId: " + redactText(session_.peerId()) + " display:" + std::to_string(t->display) +
      ", textureId:" + std::to_string(id) + ", texturePtr:" + std::to_string(pointer));
}

// Works on its arguments alone, so it can finish after the model is gone. With unregister false
// the texture is closed without the wait, which is right only if the core no longer holds it.
QCoro::Task<> TextureModel::destroyPixel(WindowScope& window, TextureChannels channels,
                                         std::shared_ptr<PixelbufferTexture> t, bool unregister, std::string peerId) {
  // Nothing to do if another teardown is running, the texture is closed already, or creation never
  // began. Setting destroying before the first co_await also tells a creation under way to stop
  // before registering.
  if (t->destroying || t->textureKey == -1 || !t->sessionId) co_return;
  t->destroying = true;
  PixelTextureRenderer renderer(window.guard(), *channels.pixel);
  if (unregister) {
    // Registering 0 takes the texture away from the core.
    if (t->pointer != 0) window.get<PlatformFFI>().registerPixelbufferTexture(*t->sessionId, t->display, 0);
    t->pointer = 0;
    // The core stops drawing before the texture goes.
    co_await sleepFor(window, std::chrono::milliseconds(100));
  }
  co_await renderer.closeTexture(t->textureKey);
  t->textureKey = -1;
  t->destroying = false;
  qCDebug(lcRender).noquote() << QString::fromStdString(
      "destroy pixelbuffer texture: peerId: " + redactText(peerId) + " display:" + std::to_string(t->display) +
      ", textureId:" + (t->id ? std::to_string(*t->id) : std::string("null")));
}

QCoro::Task<> TextureModel::createGpu(std::shared_ptr<GpuTexture> t, int d) {
  if (!t->support) co_return;
  t->sessionId = sessionId_;
  t->display = d;
  FrondGpuTextureRenderer renderer(scope_.guard(), *channels_.gpu);
  // A failed channel call is logged and ends here, leaving the display's pixelbuffer texture
  // unaffected.
  try {
    const auto id = co_await renderer.registerTexture();
    t->id = id;
    if (!id) co_return;
    t->textureId = *id;
    setGpuTextureId(d, *id);
    const auto output = co_await renderer.output(*id);
    t->output = output;
    // The texture may have been removed or the session handed over while the host was asked, so
    // the core must not be given this output.
    if (t->destroying || t->textureId == -1 || handedOver_) co_return;
    // Without an output there is nothing to register, and registered stays false, so teardown does
    // not withdraw it.
    if (output) {
      ffi().registerGpuTexture(sessionId_, d, uint64_t(*output));
      t->registered = true;
    }
    qCDebug(lcRender).noquote() << QString::fromStdString(
        "create gpu texture: peerId: " + session_.peerId() + " display:" + std::to_string(d) +
        ", textureId:" + std::to_string(*id) + ", output:" + (output ? std::to_string(*output) : std::string("null")));
  } catch (const std::exception& e) {
    qCDebug(lcRender).noquote() << "Failed to register gpu texture:" + QString::fromStdString(exceptionText(e));
  }
}

QCoro::Task<> TextureModel::destroyGpu(WindowScope& window, TextureChannels channels, std::shared_ptr<GpuTexture> t,
                                       bool unregister, std::string peerId) {
  if (t->destroying || !t->support || !t->sessionId || t->textureId == -1) co_return;
  t->destroying = true;
  FrondGpuTextureRenderer renderer(window.guard(), *channels.gpu);
  if (unregister) {
    // The registered flag plays the part that the pointer plays in destroyPixel: the core is told
    // to stop only if it was given this output.
    if (t->registered) window.get<PlatformFFI>().registerGpuTexture(*t->sessionId, t->display, 0);
    t->registered = false;
    co_await sleepFor(window, std::chrono::milliseconds(100));
  }
  co_await renderer.unregisterTexture(t->textureId);
  const int64_t id = t->textureId;
  // Marks the texture as closed, so a later teardown of the same record returns at its first
  // check.
  t->textureId = -1;
  t->destroying = false;
  qCDebug(lcRender).noquote() << QString::fromStdString(
      "destroy gpu texture: peerId: " + peerId + " display:" + std::to_string(t->display) +
      ", textureId:" + std::to_string(id) + ", output:" + (t->output ? std::to_string(*t->output) : "null"));
}

void TextureModel::setRgbaTextureId(int display, int64_t id) {
  TextureControl& c = ensureControl(display);
  c.rgbaTextureId = id;
  c.recompute();
}

void TextureModel::setGpuTextureId(int display, int64_t id) {
  TextureControl& c = ensureControl(display);
  c.gpuTextureId = id;
  c.recompute();
}

// Sets which of the two texture ids a display's control should use. For a peer without
// multi-display support the type is also applied to the display currently shown: a call for
// display 0 while 2 is shown changes the controls of both.
void TextureModel::setTextureType(int display, bool gpuTexture) {
  qCDebug(lcRender).noquote()
      << QString("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(gpuTexture ? "true" : "false");
  TextureControl& c = ensureControl(display);
  c.isGpuTexture = gpuTexture;
  c.recompute();
  if (session_.isSupportMultiDisplay()) return;
  // Such a peer reports every texture as display 0.
  const int current = CurrentDisplayState::find(scope_.window().locator(), session_.peerId()).value();
  if (current == display) return;
  qCDebug(lcRender).noquote()
      << QString("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current).arg(gpuTexture ? "true" : "false");
  TextureControl& cur = ensureControl(current);
  cur.isGpuTexture = gpuTexture;
  cur.recompute();
}

// Withdraws the textures from the core but keeps them open, so they can still be closed later. The
// flag covers creations still waiting for the host, which would otherwise register after this loop
// has passed.
void TextureModel::handOver() {
  handedOver_ = true;
  for (auto& [d, t] : pixel_.entries())
    if (t->pointer != 0 && t->sessionId) {
      ffi().registerPixelbufferTexture(*t->sessionId, t->display, 0);
      t->pointer = 0;
    }
  for (auto& [d, t] : gpu_.entries())
    if (t->registered && t->sessionId) {
      ffi().registerGpuTexture(*t->sessionId, t->display, 0);
      t->registered = false;
    }
}

QCoro::Task<> TextureModel::onRemotePageDispose(bool closeSession) {
  // The shared records are copied out before the first co_await, as the maps may be gone by the
  // time the flow resumes.
  std::vector<std::shared_ptr<PixelbufferTexture>> pixels;
  std::vector<std::shared_ptr<GpuTexture>> gpus;
  for (auto& [d, t] : pixel_.entries()) pixels.push_back(t);
  for (auto& [d, t] : gpu_.entries()) gpus.push_back(t);
  // Nothing of the model is used from here on: the teardown outlives the session.
  WindowScope& window = scope_.window();
  const TextureChannels channels = channels_;
  const std::string peer = session_.peerId();
  // A moved tab's textures were handed over and close at once. One the core may still draw into
  // (its texture came after the hand-over) is taken back from the core first: closing it under
  // the core's feet would let it draw into freed memory.
  for (auto& t : pixels) co_await destroyPixel(window, channels, t, closeSession || t->pointer != 0, peer);
  for (auto& t : gpus) co_await destroyGpu(window, channels, t, closeSession || t->registered, peer);
}

// Gives the core the same pointers and outputs once more without creating textures. Those handed
// over or never registered are skipped, since their pointer is 0 or their flag false, and so are
// those being destroyed, which must not return to the core during their wait.
void TextureModel::registerAgain() {
  for (auto& [d, t] : pixel_.entries())
    if (t->pointer != 0 && !t->destroying) ffi().registerPixelbufferTexture(sessionId_, t->display, t->pointer);
  for (auto& [d, t] : gpu_.entries())
    if (t->registered && t->output && !t->destroying)
      ffi().registerGpuTexture(sessionId_, t->display, uint64_t(*t->output));
}

}  // namespace zr
