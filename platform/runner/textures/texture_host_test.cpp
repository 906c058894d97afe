// The texture and mouse-cursor channels' native halves.
#include <corvidex/texture_host.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace cvx {
namespace {

// Replies may come through the event loop, so it is pumped for up to 5 seconds; a missing reply
// becomes both a test failure and a timeout error.
ChannelResult call(MethodChannel& channel, const std::string& method, Json args) {
  std::optional<ChannelResult> out;
  channel.invokeNative(method, std::move(args), [&](ChannelResult r) { out = std::move(r); });
  QElapsedTimer t;
  t.start();
  while (!out && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(out.has_value()) << method;
  return out ? *out : ChannelResult(ChannelError{"timeout", method});
}

// An error marks the test as failed and comes back as null; calls that should be refused go
// through failed() instead.
Json value(const ChannelResult& r) {
  if (auto* e = std::get_if<ChannelError>(&r)) {
    ADD_FAILURE() << e->message;
    return nullptr;
  }
  return std::get<Json>(r);
}

bool failed(const ChannelResult& r) { return std::holds_alternative<ChannelError>(r); }

struct TextureChannels : ::testing::Test {
  TextureHost& host = TextureHost::instance();
  // The host is one object for the whole process, so its textures must not carry over into the
  // next test.
  void TearDown() override { host.reset(); }
  // Goes through the channel as a client does: create the texture, then fetch the address of its
  // struct, sent as an integer.
  CvxTexture* pixelTexture(int64_t window, int64_t key) {
    EXPECT_GT(value(call(host.pixelChannel(window), "createTexture", {{"key", key}})).get<int64_t>(), 0);
    auto ptr = value(call(host.pixelChannel(window), "getTexturePtr", {{"key", key}}));
    return reinterpret_cast<CvxTexture*>(static_cast<uintptr_t>(ptr.get<int64_t>()));
  }
};

TEST_F(TextureChannels, TheCoreDrawsIntoTheTexturesOwnMemory) {
  CvxTexture* t = pixelTexture(7, 1);
  ASSERT_EQ(t->magic, CVX_TEXTURE_MAGIC);
  // The key already exists, so this returns its id and creates nothing.
  const int64_t id = value(call(host.pixelChannel(7), "createTexture", {{"key", 1}})).get<int64_t>();
  auto texture = host.texture(id);
  ASSERT_TRUE(texture);

  const uint8_t* drawn[2] = {};
  // From another thread, as the core draws.
  std::thread core([&] {
    // The first frame allocates one image and becomes the front; the back is then empty, so the
    // second frame allocates another.
    for (int i = 0; i < 2; ++i) {
      uint8_t* px = t->begin_frame(t->context, 4, 2);
      ASSERT_NE(px, nullptr);
      // 4 x 2 pixels of 4 bytes are 32 bytes, filled with 0x40 and then with 0x41.
      std::memset(px, 0x40 + i, 4 * 2 * 4);
      drawn[i] = px;
      t->end_frame(t->context);
    }
  });
  core.join();
  texture->withFrame([&](const QImage& frame) {
    EXPECT_EQ(frame.size(), QSize(4, 2));
    EXPECT_EQ(frame.constBits(), drawn[1]);  // shown where it was drawn: no copy
    EXPECT_EQ(frame.constBits()[0], 0x41);
  });
  EXPECT_EQ(texture->frames(), 2u);
  EXPECT_EQ(texture->allocations(), 2u);  // two buffers, then none more at one size
}

TEST_F(TextureChannels, TheCoreShowsFramesWhileAPaintReadsTheLastOne) {
  CvxTexture* t = pixelTexture(3, 2);
  const int64_t id = value(call(host.pixelChannel(3), "createTexture", {{"key", 2}})).get<int64_t>();
  auto texture = host.texture(id);
  ASSERT_TRUE(texture);
  auto draw = [&](uint8_t v) {
    uint8_t* px = t->begin_frame(t->context, 4, 2);
    ASSERT_NE(px, nullptr);
    std::memset(px, v, 4 * 2 * 4);
    t->end_frame(t->context);
  };
  // Call this image A. 0x20 goes into a new image B, which leaves the held A as the back; 0x30
  // finds A shared, sets it aside as the spare and allocates C. The paint keeps reading 0x10.
  draw(0x10);
  texture->withFrame([&](const QImage& frame) {
    // The core's thread finishes two whole frames while this paint runs: it needs no
    // lock that the paint holds, and never draws into the memory being painted.
    std::thread core([&] {
      draw(0x20);
      draw(0x30);
    });
    core.join();
    EXPECT_EQ(frame.constBits()[0], 0x10);
  });
  EXPECT_EQ(texture->frames(), 3u);
  // A new paint gets the newest frame; 0x20 was never painted.
  texture->withFrame([&](const QImage& frame) { EXPECT_EQ(frame.constBits()[0], 0x30); });
}

TEST_F(TextureChannels, AClosedTextureTakesNoFramesAndItsPointerStaysHarmless) {
  CvxTexture* t = pixelTexture(1, 5);
  EXPECT_TRUE(value(call(host.pixelChannel(1), "closeTexture", {{"key", 5}})).get<bool>());
  EXPECT_EQ(t->begin_frame(t->context, 8, 8), nullptr);
  // The key went with the first close, so a second one answers false, not an error.
  EXPECT_FALSE(value(call(host.pixelChannel(1), "closeTexture", {{"key", 5}})).get<bool>());
  EXPECT_TRUE(value(call(host.pixelChannel(1), "getTexturePtr", {{"key", 5}})).is_null());
  EXPECT_EQ(host.openTextures(), 0u);
}

TEST_F(TextureChannels, GpuTexturesAnswerAnOutputHandleAndUnregister) {
  const int64_t id = value(call(host.gpuChannel(2), "registerTexture", Json::object())).get<int64_t>();
  auto output = value(call(host.gpuChannel(2), "output", {{"id", id}}));
  auto* t = reinterpret_cast<CvxTexture*>(static_cast<uintptr_t>(output.get<int64_t>()));
  ASSERT_EQ(t->magic, CVX_TEXTURE_MAGIC);
  EXPECT_TRUE(value(call(host.gpuChannel(2), "output", {{"id", id + 100}})).is_null());
  EXPECT_EQ(value(call(host.gpuChannel(2), "unregisterTexture", {{"id", id}})).get<int64_t>(), id);
  EXPECT_EQ(t->begin_frame(t->context, 8, 8), nullptr);
}

TEST_F(TextureChannels, OversizedFramesAreRefused) {
  CvxTexture* t = pixelTexture(1, 9);
  EXPECT_EQ(t->begin_frame(t->context, 0, 10), nullptr);
  // 10,000,000,000 pixels are over both the 32-bit range and the limit of 268,435,456.
  EXPECT_EQ(t->begin_frame(t->context, 100000, 100000), nullptr);
}

struct CursorChannel : ::testing::Test {
  TextureHost& host = TextureHost::instance();
  QWidget view;
  // With a target of its own, the channel needs no window from WindowHost.
  void SetUp() override { host.setCursorTarget(3, &view); }
  void TearDown() override { host.reset(); }
  // `bytes` is given apart from `w` and `h` so that a test can make them disagree.
  Json cursorArgs(const std::string& name, int w, int h, size_t bytes) {
    std::vector<uint8_t> buffer(bytes, 0xFF);
    return {{"name", name}, {"buffer", Json::binary(buffer)}, {"hotX", 1.0}, {"hotY", 2.0}, {"width", w},
            {"height", h}};
  }
};

TEST_F(CursorChannel, CursorsAreSetOnTheTargetWidgetNeverProcessWide) {
  EXPECT_EQ(value(call(host.cursorChannel(3), "createCustomCursor/windows", cursorArgs("k_1", 16, 8, 16 * 8 * 4))),
            Json("k_1"));
  value(call(host.cursorChannel(3), "setCustomCursor/windows", {{"name", "k_1"}}));
  EXPECT_EQ(view.cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(view.cursor().pixmap().size(), QSize(16, 8));
  EXPECT_EQ(view.cursor().hotSpot(), QPoint(1, 2));
  // An override cursor would apply to the whole application; the widget's own cursor must be the
  // only change.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(host.cursorCount(3), 1u);

  // The deleted cursor is the one on show, so the widget falls back to the arrow.
  value(call(host.cursorChannel(3), "deleteCustomCursor/windows", {{"name", "k_1"}}));
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(host.cursorCount(3), 0u);
  EXPECT_TRUE(failed(call(host.cursorChannel(3), "setCustomCursor/windows", {{"name", "k_1"}})));
}

TEST_F(CursorChannel, PixelsThatDoNotMatchTheSizeAreRefused) {
  struct Case {
    const char* what;
    int w, h;
    size_t bytes;
  };
  // Short has 1023 bytes for 1024, and long has 68 for 64. Empty has the matching 0 bytes, so only
  // the size range refuses it; huge fails on its side of 4096 before its bytes are compared.
  for (const Case& c : {Case{"short", 16, 16, 16 * 16 * 4 - 1}, Case{"long", 4, 4, 4 * 4 * 4 + 4},
                        Case{"empty", 0, 0, 0}, Case{"huge", 4096, 4096, 16}}) {
    EXPECT_TRUE(failed(call(host.cursorChannel(3), "createCustomCursor/windows", cursorArgs("x", c.w, c.h, c.bytes))))
        << c.what;
  }
  EXPECT_EQ(host.cursorCount(3), 0u);
}

}  // namespace
}  // namespace cvx
