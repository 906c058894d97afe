// Textures of the shown displays over the runner's channels and the real core
// stand-in, which draws straight into them.
#include "render/remote_image_view.h"
#include "testing/render_fixture.h"
#include "foundation/state/shared_states.h"

#include <corvidex/texture_host.h>

namespace zr::testing {
namespace {

struct Textures : RenderTest {
  cvx::TextureHost& host = cvx::TextureHost::instance();
  int64_t registerCalls() { return core.calls("session_register_pixelbuffer_texture"); }
  nlohmann::json lastRegister() { return core.lastArgs("session_register_pixelbuffer_texture"); }
  int64_t textureId(int display) {
    auto* c = session->texture->control(display);
    return c ? c->textureID() : -1;
  }
  std::shared_ptr<cvx::Texture> textureOf(int display) { return host.texture(textureId(display)); }
  // The user asked for texture rendering.
  void useTextures() {
    await(bind().mainSetLocalOption("use-texture-render", "Y"));
    usedTextures = true;
  }
  bool usedTextures = false;
  void TearDown() override {
    if (usedTextures) await(bind().mainSetLocalOption("use-texture-render", ""));
  }
};

TEST_F(Textures, TextureIdFollowsTheKind) {
  session->texture->setRgbaTextureId(0, 5);
  session->texture->setGpuTextureId(0, 9);
  EXPECT_EQ(textureId(0), 5);
  session->texture->setTextureType(0, true);
  EXPECT_EQ(textureId(0), 9);
  session->texture->setTextureType(0, false);
  EXPECT_EQ(textureId(0), 5);
}

TEST_F(Textures, APeerWithoutMultiDisplaySetsTheCurrentDisplayToo) {
  session->multiDisplay = false;
  CurrentDisplayState::find(scope->locator(), session->peer).set(2);
  session->texture->setRgbaTextureId(2, 3);
  session->texture->setGpuTextureId(2, 4);
  session->texture->setTextureType(0, true);
  EXPECT_TRUE(session->texture->control(0)->isGpuTexture);
  EXPECT_EQ(textureId(2), 4);
}

TEST_F(Textures, ShownDisplaysGetTexturesAndOthersLoseThem) {
  session->displays = {QRectF(0, 0, 800, 600), QRectF(800, 0, 800, 600), QRectF(1600, 0, 800, 600)};
  startCoreSession(false);
  session->texture->updateCurrentDisplay(0);
  ASSERT_TRUE(runUntil([&] { return registerCalls() == 1; }));
  session->texture->updateCurrentDisplay(1);
  ASSERT_TRUE(runUntil([&] { return registerCalls() == 3; }));  // display 1, then pointer 0 for display 0
  auto& pixels = session->texture->pixelbufferTextures();
  EXPECT_EQ(pixels.size(), 1u);
  EXPECT_EQ(pixels.entries()[0].first, 1);
  ASSERT_TRUE(runUntil([&] { return host.openTextures() == 1; }));  // display 0's closed after 100 ms

  const int64_t before = registerCalls();
  session->texture->updateCurrentDisplay(1);  // nothing new
  session->current = -1;
  session->texture->updateCurrentDisplay(-1);
  ASSERT_TRUE(runUntil([&] { return registerCalls() == before + 2; }));
  EXPECT_EQ(session->texture->pixelbufferTextures().size(), 3u);
  EXPECT_EQ(host.openTextures(), 3u);
}

TEST_F(Textures, TheCoreDrawsTheDisplayIntoTheTextureAndTheViewShowsIt) {
  session->displays = {QRectF(0, 0, 640, 360), QRectF(640, 0, 320, 180)};
  session->current = -1;
  session->window = QSizeF(960, 360 + 28);
  startCoreSession(false);
  // All displays at once: the core draws them into textures.
  bind().sessionSwitchDisplay(true, sessionId, std::vector<int32_t>{0, 1});
  session->texture->updateCurrentDisplay(-1);
  ASSERT_TRUE(runUntil([&] {
    auto a = textureOf(0), b = textureOf(1);
    return a && b && a->frames() > 2 && b->frames() > 2;
  }));
  // A texture notice for each display; frames through the module at most the one per
  // display made before its texture was registered (nobody took it).
  int notices = 0, frames = 0;
  for (const auto& item : items) {
    notices += item.as<EventToUI_Texture>() != nullptr;
    frames += item.as<EventToUI_Rgba>() != nullptr;
  }
  EXPECT_GE(notices, 2);
  EXPECT_LE(frames, 2);

  RemoteImageView view(*scope, *session->image);
  view.setDisplay(-1);
  EXPECT_TRUE(view.usesTextures());  // all displays at once always uses textures
  view.resize(960, 360);
  auto stats = control("sim_display_stats", {{"sessionId", sessionId.toString()}});
  control("sim_frame_interval", {{"ms", 100000}});  // hold the picture still
  runUntil([] { return false; }, 150);
  const QImage painted = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int d = 0; d < 2; ++d)
    textureOf(d)->withFrame([&](const QImage& frame) {
      const QImage f = frame.convertToFormat(QImage::Format_RGB32);
      const int offset = d == 0 ? 0 : 640;
      for (QPoint p : {QPoint(3, 3), QPoint(100, 100), QPoint(300, 170)})
        EXPECT_EQ(painted.pixel(p + QPoint(offset, 0)), f.pixel(p)) << d << ":" << p.x() << "," << p.y();
    });
  EXPECT_EQ(stats[0]["kind"], 0);
}

TEST_F(Textures, AMovedTabHandsItsTexturesOverAndClosesThemAtOnce) {
  useTextures();
  startCoreSession(false);
  session->texture->updateCurrentDisplay(0);
  ASSERT_TRUE(runUntil([&] { return textureOf(0) && textureOf(0)->frames() > 0; }));
  auto texture = textureOf(0);
  const int64_t pointer = lastRegister()[2];
  ASSERT_NE(pointer, 0);

  // The other window asks for the session: the core stops drawing here before it is answered.
  session->texture->handOver();
  EXPECT_EQ(lastRegister()[2], 0);
  EXPECT_FALSE(texture->closed());
  const int64_t registers = registerCalls();
  const uint64_t frames = texture->frames();

  // The page goes: each texture closes at once, and the core hears nothing more from this window
  // (which would undo what the other window registered).
  auto done = std::make_shared<bool>(false);
  scope->spawn([](TextureModel& m, std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await m.onRemotePageDispose(false);
    *d = true;
  }(*session->texture, done));
  ASSERT_TRUE(pumpUntil([&] { return *done; }));
  EXPECT_TRUE(texture->closed());
  EXPECT_EQ(registerCalls(), registers);
  EXPECT_EQ(texture->frames(), frames);  // the core drew nothing more into it
  EXPECT_EQ(host.openTextures(), 0u);
}

TEST_F(Textures, ATextureThatArrivesAfterTheHandOverIsNeverGivenToTheCore) {
  useTextures();
  startCoreSession(false);
  session->texture->updateCurrentDisplay(0);
  session->texture->handOver();  // before the channel answered
  ASSERT_TRUE(runUntil([&] { return textureOf(0) != nullptr; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(registerCalls(), 0);
}

TEST_F(Textures, AMovedTabsTextureStillRegisteredIsTakenBackBeforeItCloses) {
  startCoreSession(false);
  session->texture->updateCurrentDisplay(0);
  ASSERT_TRUE(runUntil([&] { return textureOf(0) != nullptr && registerCalls() == 1; }));
  auto texture = textureOf(0);
  auto done = std::make_shared<bool>(false);
  scope->spawn([](TextureModel& m, std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await m.onRemotePageDispose(false);
    *d = true;
  }(*session->texture, done));
  EXPECT_EQ(lastRegister()[2], 0);
  EXPECT_FALSE(texture->closed());
  ASSERT_TRUE(runUntil([&] { return *done; }));
  EXPECT_TRUE(texture->closed());
}

TEST_F(Textures, ClosingTheSessionUnregistersThenClosesEachTexture) {
  startCoreSession(false);
  session->texture->updateCurrentDisplay(0);
  ASSERT_TRUE(runUntil([&] { return textureOf(0) != nullptr && registerCalls() == 1; }));
  auto texture = textureOf(0);
  auto done = std::make_shared<bool>(false);
  scope->spawn([](TextureModel& m, std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await m.onRemotePageDispose(true);
    *d = true;
  }(*session->texture, done));
  EXPECT_EQ(lastRegister()[2], 0);
  clock->advance(std::chrono::milliseconds(99));
  ASSERT_TRUE(pumpPosted());
  EXPECT_FALSE(texture->closed());  // 100 ms for the core to stop
  ASSERT_TRUE(runUntil([&] { return *done; }));
  EXPECT_TRUE(texture->closed());
}

TEST_F(Textures, GpuTexturesAreInertWithoutSupport) {
  startCoreSession(false);
  session->texture->updateCurrentDisplay(0);
  ASSERT_TRUE(runUntil([&] { return registerCalls() == 1; }));
  EXPECT_EQ(core.calls("session_register_gpu_texture"), 0);
  auto& gpu = session->texture->gpuTextures();
  ASSERT_EQ(gpu.size(), 1u);
  EXPECT_FALSE(gpu.entries()[0].second->support);
  EXPECT_EQ(gpu.entries()[0].second->textureId, -1);
}

}  // namespace
}  // namespace zr::testing
