// The frame path over the real core stand-in: frames read from the core's
// buffer, checked against the display's size, decoded once and painted.
#include "render/pixel_swizzle.h"
#include "render/remote_image_view.h"
#include "testing/log_capture.h"
#include "testing/render_fixture.h"

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QLoggingCategory>

#include <algorithm>
#include <memory>

namespace zr::testing {
namespace {

struct DecodeCase {
  const char* name;
  int width, height;
  size_t bytes;
  bool decodes;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, OnlyExactlySizedBuffersDecode) {
  const auto& c = GetParam();
  std::vector<uint8_t> buffer(c.bytes);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 7);
  const QImage image = decodeImageFromPixels(buffer, c.width, c.height, 1 << 20);
  EXPECT_EQ(!image.isNull(), c.decodes);
  if (image.isNull()) return;
  EXPECT_EQ(image.size(), QSize(c.width, c.height));
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* p = &buffer[(size_t(y) * c.width + x) * 4];
      ASSERT_EQ(image.pixelColor(x, y), QColor(p[0], p[1], p[2], p[3])) << x << "," << y;
    }
  EXPECT_EQ(image.pixelColor(1, 0), QColor(28, 35, 42, 49));
}

INSTANTIATE_TEST_SUITE_P(Buffers, Decode,
                         ::testing::Values(DecodeCase{"exact", 4, 3, 48, true}, DecodeCase{"odd_width", 5, 3, 60, true},
                                           DecodeCase{"one_wide_block", 16, 1, 64, true},
                                           DecodeCase{"blocks_and_a_tail", 37, 3, 444, true},
                                           DecodeCase{"one_byte_short", 4, 3, 47, false},
                                           DecodeCase{"a_row_too_long", 4, 3, 64, false},
                                           DecodeCase{"empty_size", 0, 3, 0, false},
                                           DecodeCase{"negative_size", -4, 3, 48, false},
                                           DecodeCase{"over_the_cap", 2048, 1024, 2048 * 1024 * 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FramePath : RenderTest {
  int64_t framesMade(int display = 0) {
    return control("sim_display_stats", {{"sessionId", sessionId.toString()}})[display]["frames"];
  }
  // A view of `size` in a session window of that size (and its tab bar), the canvas placed for it.
  std::unique_ptr<RemoteImageView> openView(QSize size) {
    session->window = QSizeF(size.width(), size.height() + 28);
    auto view = std::make_unique<RemoteImageView>(*scope, *session->image);
    view->resize(size);
    runFlow(*scope, session->canvas->updateViewStyle());
    return view;
  }
  // What the window shows at a point of the view: its backing store's pixel.
  static QColor shownAt(RemoteImageView& view, QPoint p) {
    auto* raster = dynamic_cast<QImage*>(view.backingStore()->paintDevice());
    return raster ? raster->pixelColor(p + view.mapTo(view.window(), QPoint(0, 0))) : QColor();
  }
};

TEST_F(FramePath, FramesReachTheImageAndThePaintedWidgetMatchesThem) {
  startCoreSession();
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  EXPECT_EQ(session->image->image().size(), QSize(1920, 1080));
  // nextRgba releases the next frame: more keep coming.
  const int64_t seen = framesMade();
  const int heard = session->framesArrived;
  EXPECT_GE(heard, 1) << "the session hears of each frame taken, as the window's session object does";
  ASSERT_TRUE(runUntil([&] { return framesMade() >= seen + 3; }));
  ASSERT_TRUE(runUntil([&] { return session->framesArrived > heard; }));

  session->window = QSizeF(1920, 1080 + 28);
  RemoteImageView view(*scope, *session->image);
  view.resize(1920, 1080);
  runFlow(*scope, session->canvas->updateViewStyle());
  ASSERT_EQ(session->canvas->scale(), 1.0);
  ASSERT_EQ(session->canvas->x(), 0);
  const QImage frame = session->image->image().convertToFormat(QImage::Format_RGB32);
  const QImage painted = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(painted.size(), frame.size());
  for (QPoint p : {QPoint(5, 5), QPoint(400, 300), QPoint(1900, 1060), QPoint(1000, 500)})
    EXPECT_EQ(painted.pixel(p), frame.pixel(p)) << p.x() << "," << p.y();
}

TEST_F(FramePath, AResolutionChangeAheadOfItsNoticeIsRefusedNeverReadPast) {
  startCoreSession();
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  // The peer shrinks its display; this window still believes 1920 x 1080.
  control("sim_display_resize",
          {{"sessionId", sessionId.toString()}, {"display", 0}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(runUntil([&] { return session->image->refusedFrames() >= 2; }));
  EXPECT_EQ(session->image->image().size(), QSize(1920, 1080));
  // The notice arrives: frames of the new size show.
  session->displays[0] = QRectF(0, 0, 1280, 720);
  ASSERT_TRUE(runUntil([&] { return session->image->image().size() == QSize(1280, 720); }));
  // And the other way: a larger frame than the window knows is refused too.
  control("sim_display_resize",
          {{"sessionId", sessionId.toString()}, {"display", 0}, {"width", 2560}, {"height", 1440}});
  const int64_t refused = session->image->refusedFrames();
  ASSERT_TRUE(runUntil([&] { return session->image->refusedFrames() > refused; }));
  EXPECT_EQ(session->image->image().size(), QSize(1280, 720));
}

TEST_F(FramePath, ARunOfRefusedFramesIsLoggedOnce) {
  QLoggingCategory::setFilterRules("zr.session.render.debug=true");
  LogCapture log;
  auto refusals = [] {
    const auto& lines = LogCapture::lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("refused") != std::string::npos; });
  };
  startCoreSession();
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  control("sim_display_resize",
          {{"sessionId", sessionId.toString()}, {"display", 0}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(runUntil([&] { return session->image->refusedFrames() >= 5; }));
  EXPECT_EQ(refusals(), 1);
  // Frames show again, then a new run of refusals is said once more.
  session->displays[0] = QRectF(0, 0, 1280, 720);
  ASSERT_TRUE(runUntil([&] { return session->image->image().size() == QSize(1280, 720); }));
  control("sim_display_resize",
          {{"sessionId", sessionId.toString()}, {"display", 0}, {"width", 2560}, {"height", 1440}});
  const int64_t refused = session->image->refusedFrames();
  ASSERT_TRUE(runUntil([&] { return session->image->refusedFrames() >= refused + 5; }));
  EXPECT_EQ(refusals(), 2);
  QLoggingCategory::setFilterRules("");
}

TEST_F(FramePath, OnlyTheFirstImageRunsTheFirstImageSteps) {
  session->displays[0] = QRectF(100, 50, 1920, 1080);
  startCoreSession();
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  const int64_t seen = framesMade();
  ASSERT_TRUE(runUntil([&] { return framesMade() >= seen + 3; }));
  // The cursor went to the display's origin once.
  ASSERT_EQ(session->moves.size(), 1u);
  EXPECT_EQ(session->moves[0], QPointF(100, 50));
  // After clearImage the next frame counts as a first frame again.
  session->image->clearImage();
  ASSERT_TRUE(runUntil([&] { return session->moves.size() == 2; }));
}

TEST_F(FramePath, AShownViewPaintsEachFrameFromTheCoresBufferAndAHiddenOnePausesTheCore) {
  startCoreSession();
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  auto shown = openView(QSize(1920, 1080));
  RemoteImageView& view = *shown;
  ASSERT_EQ(session->canvas->scale(), 1.0);
  view.show();
  // Frames keep coming, each released by the paint that shows it.
  const int64_t seen = framesMade();
  ASSERT_TRUE(runUntil([&] { return framesMade() >= seen + 3 && session->image->framesPaintedInOnePass() >= 3; }));
  ASSERT_TRUE(runUntil([&] { return !session->image->hasPendingFrame(); }));
  // What the window shows is the frame the model holds, written by the same pass.
  const QImage& held = session->image->image();
  for (QPoint p : {QPoint(5, 5), QPoint(400, 300), QPoint(1900, 1060), QPoint(1000, 500)})
    EXPECT_EQ(shownAt(view, p), held.pixelColor(p)) << p.x() << "," << p.y();

  // Hidden, the view reads no frame: the one that comes waits unread and the core makes no more.
  view.hide();
  ASSERT_TRUE(runUntil([&] { return session->image->hasPendingFrame(); }));
  const int64_t paused = framesMade();
  EXPECT_TRUE(control("sim_display_stats", {{"sessionId", sessionId.toString()}})[0]["waits"].get<bool>());
  // Shown again, it paints the waiting frame at once and the stream goes on.
  view.show();
  ASSERT_TRUE(runUntil([&] { return framesMade() > paused; }));
}

TEST_F(FramePath, AHiddenViewLetsItsHeldImageGoAndShowsTheWaitingFrameWhenShownAgain) {
  startCoreSession();
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  auto shown = openView(QSize(1920, 1080));
  RemoteImageView& view = *shown;
  view.show();
  ASSERT_TRUE(runUntil([&] { return session->image->framesPaintedInOnePass() >= 2; }));
  ASSERT_EQ(session->moves.size(), 1u);

  // Hidden: a newer frame waits in the core's buffer, so the model keeps no copy of its own.
  view.hide();
  ASSERT_TRUE(runUntil([&] { return session->image->hasPendingFrame() && !session->image->hasImage(); }));
  EXPECT_EQ(session->image->frameSize(), QSize(1920, 1080));

  // Shown again: the waiting frame is what the window shows, and it is not a new connection.
  const int64_t painted = session->image->framesPaintedInOnePass();
  view.show();
  ASSERT_TRUE(runUntil([&] { return session->image->framesPaintedInOnePass() > painted; }));
  ASSERT_TRUE(session->image->hasImage());
  const QImage& held = session->image->image();
  for (QPoint p : {QPoint(5, 5), QPoint(400, 300), QPoint(1900, 1060), QPoint(1000, 500)}) {
    EXPECT_EQ(shownAt(view, p), held.pixelColor(p)) << p.x() << "," << p.y();
    EXPECT_NE(shownAt(view, p), QColor(0x20, 0x20, 0x24)) << "background at " << p.x() << "," << p.y();
  }
  EXPECT_EQ(session->moves.size(), 1u) << "the first image's steps ran again";
}

TEST_F(FramePath, AFittedViewPaintsEachFrameInOnePassAsThePainterWouldDrawIt) {
  startCoreSession(true, "adaptive");
  ASSERT_TRUE(runUntil([&] { return session->image->hasImage(); }));
  auto shown = openView(QSize(1280, 720));
  RemoteImageView& view = *shown;
  ASSERT_LT(session->canvas->scale(), 1.0);
  view.show();
  ASSERT_TRUE(runUntil([&] { return session->image->framesPaintedInOnePass() >= 3; }));
  ASSERT_TRUE(runUntil([&] { return !session->image->hasPendingFrame(); }));
  // The window shows the held frame as the painter draws it smaller, within the filters' rounding.
  QImage expected(view.size(), QImage::Format_RGB32);
  {
    QPainter p(&expected);
    const double scale = session->canvas->scale();
    p.fillRect(expected.rect(), QColor(0x20, 0x20, 0x24));
    ImagePainter{&session->image->image(), session->canvas->x() / scale, session->canvas->y() / scale, scale}.paint(
        p, QSizeF(view.size()));
  }
  int worst = 0;
  for (int y = 0; y < expected.height(); y += 7)
    for (int x = 0; x < expected.width(); x += 5) {
      const QRgb a = shownAt(view, QPoint(x, y)).rgb(), b = expected.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  EXPECT_LE(worst, 2);
}

TEST_F(FramePath, AFrameForAnEndedSessionStillReleasesTheNextOne) {
  startCoreSession(false);
  // A frame waits untaken: the core makes no other until it is released, so the count holds still.
  auto waits = [&] { return control("sim_display_stats", {{"sessionId", sessionId.toString()}})[0]["waits"].get<bool>(); };
  ASSERT_TRUE(runUntil(waits));
  const int64_t seen = framesMade();
  session->displays.clear();  // no display known: nothing decodes
  session->image->onFrameReady(0);
  ASSERT_TRUE(runUntil([&] { return framesMade() > seen; }));
  EXPECT_FALSE(session->image->hasImage());
}

// A frame's bytes: R, G, B, A per pixel, each pixel different.
std::vector<uint8_t> frameBytes(int w, int h, uint8_t alpha = 255) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    px[size_t(i) * 4] = uint8_t(i * 3);
    px[size_t(i) * 4 + 1] = uint8_t(i * 5 + 1);
    px[size_t(i) * 4 + 2] = uint8_t(i * 7 + 2);
    px[size_t(i) * 4 + 3] = alpha;
  }
  return px;
}

QColor colorAt(const std::vector<uint8_t>& px, int w, int x, int y) {
  const uint8_t* p = &px[(size_t(y) * w + x) * 4];
  return QColor(p[0], p[1], p[2]);
}

TEST(ConvertFrame, AtScaleOneTheOnePassFillsTheRasterAndTheHeldImage) {
  const int w = 37, h = 9;
  const auto px = frameBytes(w, h);
  QImage target(60, 20, QImage::Format_RGB32);
  target.fill(Qt::blue);
  QImage held;
  QPainter p(&target);
  p.translate(3, 0);  // the painter's own offset counts with the image's
  const FramePass pass = convertFrame(px, w, h, held, &p, ImagePainter{nullptr, 2.6, 4, 1});
  p.end();
  EXPECT_TRUE(pass.decoded);
  EXPECT_TRUE(pass.painted);
  ASSERT_EQ(held.size(), QSize(w, h));
  EXPECT_EQ(held.format(), QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(held.pixelColor(x, y), colorAt(px, w, x, y)) << x << "," << y;
      ASSERT_EQ(target.pixelColor(x + 5, y + 4), colorAt(px, w, x, y)) << x << "," << y;
    }
  // Outside the image nothing was written; a frame cut by the raster's edge stops there.
  EXPECT_EQ(target.pixelColor(4, 4), QColor(Qt::blue));
  EXPECT_EQ(target.pixelColor(5 + w, 4), QColor(Qt::blue));
  EXPECT_EQ(target.pixelColor(5, 3), QColor(Qt::blue));
  EXPECT_EQ(target.pixelColor(5, 4 + h), QColor(Qt::blue));

  // The next frame of that size takes the held image's memory.
  const uchar* memory = held.constBits();
  QImage edge(20, 6, QImage::Format_RGB32);
  edge.fill(Qt::blue);
  QPainter q(&edge);
  EXPECT_TRUE(convertFrame(px, w, h, held, &q, ImagePainter{nullptr, -3, 2, 1}).painted);
  q.end();
  EXPECT_EQ(held.constBits(), memory);
  EXPECT_EQ(edge.pixelColor(0, 2), colorAt(px, w, 3, 0));
  EXPECT_EQ(edge.pixelColor(19, 5), colorAt(px, w, 22, 3));
  EXPECT_EQ(edge.pixelColor(0, 1), QColor(Qt::blue));
}

TEST(ConvertFrame, ScaledClippedOrTranslucentFramesArePaintedAsBefore) {
  const int w = 8, h = 4;
  const auto px = frameBytes(w, h);
  QImage target(20, 10, QImage::Format_RGB32);
  target.fill(Qt::blue);
  QImage held;
  {
    QPainter p(&target);
    EXPECT_FALSE(convertFrame(px, w, h, held, &p, ImagePainter{nullptr, 0, 0, 2}).painted);
    p.setClipRect(0, 0, 2, 2);
    EXPECT_FALSE(convertFrame(px, w, h, held, &p, ImagePainter{nullptr, 0, 0, 1}).painted);
  }
  EXPECT_EQ(target.pixelColor(0, 0), QColor(Qt::blue)) << "left to the painter";
  EXPECT_EQ(held.pixelColor(7, 3), colorAt(px, w, 7, 3));
  EXPECT_FALSE(convertFrame(px, w, h, held, nullptr, ImagePainter{nullptr, 0, 0, 1}).painted);
  // A wrong size leaves the held image alone.
  EXPECT_FALSE(convertFrame(px, w + 1, h, held, nullptr, ImagePainter{}).decoded);
  EXPECT_EQ(held.size(), QSize(w, h));

  // A translucent frame keeps its alpha in the held image and shows as itself.
  const auto glass = frameBytes(w, h, 128);
  QPainter p(&target);
  EXPECT_TRUE(convertFrame(glass, w, h, held, &p, ImagePainter{nullptr, 0, 0, 1}).painted);
  p.end();
  EXPECT_EQ(held.format(), QImage::Format_ARGB32);
  EXPECT_EQ(held.pixelColor(1, 0).alpha(), 128);
  EXPECT_NE(target.pixelColor(1, 0), QColor(Qt::blue));
}

struct FittedCase {
  const char* name;
  int width, height;
  double x, y, scale;
  QPoint translate;
};

class FittedPass : public ::testing::TestWithParam<FittedCase> {};

// A frame drawn smaller in the one pass covers the pixels that the painter's smooth scaling
// of the same frame covers, and shows them as it does: the two filters round their
// weights differently, by at most 2 of 255 in a channel, which no eye sees.
TEST_P(FittedPass, ShowsWhatThePainterDrawsAndNothingAround) {
  const auto& c = GetParam();
  // Soft gradients with a sharp edge, as a desktop has them.
  std::vector<uint8_t> px(size_t(c.width) * c.height * 4);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      uint8_t* q = &px[(size_t(y) * c.width + x) * 4];
      q[0] = uint8_t(x * 255 / c.width);
      q[1] = uint8_t(x > c.width / 3 && y < c.height / 2 ? 240 : 30 + y * 200 / c.height);
      q[2] = uint8_t((x * 7 + y * 13) % 256);
      q[3] = 255;
    }
  QImage onePass(120, 80, QImage::Format_RGB32), painter(120, 80, QImage::Format_RGB32);
  onePass.fill(Qt::blue);
  painter.fill(Qt::blue);
  const ImagePainter place{nullptr, c.x, c.y, c.scale};
  QImage held;
  {
    QPainter p(&onePass);
    p.translate(c.translate);
    ASSERT_TRUE(convertFrame(px, c.width, c.height, held, &p, place).painted);
  }
  {
    QPainter p(&painter);
    p.translate(c.translate);
    ImagePainter{&held, c.x, c.y, c.scale}.paint(p, QSizeF(painter.size()));
  }
  const QRgb untouched = QColor(Qt::blue).rgb();  // no pixel of the frame is pure blue
  int worst = 0, covered = 0;
  QPoint where;
  for (int y = 0; y < onePass.height(); ++y)
    for (int x = 0; x < onePass.width(); ++x) {
      const QRgb a = onePass.pixel(x, y), b = painter.pixel(x, y);
      ASSERT_EQ(a == untouched, b == untouched) << "covered differently at " << x << "," << y;
      covered += a != untouched;
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
      if (d > worst) worst = d, where = QPoint(x, y);
    }
  EXPECT_GT(covered, 100);
  EXPECT_LE(worst, 2) << "at " << where.x() << "," << where.y() << ": " << std::hex << onePass.pixel(where)
                      << " drawn as " << painter.pixel(where);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, FittedPass,
    ::testing::Values(FittedCase{"two_thirds", 150, 90, 0, 0, 2.0 / 3, {}},
                      FittedCase{"half_at_an_offset", 160, 100, 7.9, 3, 0.5, {2, 1}},
                      FittedCase{"a_third_cut_by_the_edge", 400, 200, -30, 6, 1.0 / 3, {}},
                      FittedCase{"near_one", 110, 70, 0, 0, 0.95, {5, 3}},
                      FittedCase{"a_tenth", 900, 600, 4, 2, 0.1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KernelCase {
  const char* name;
  int width;     // the frame's columns
  double scale;  // under 1: the frame drawn smaller
  double at;     // where the frame's left edge falls, in output pixels
  int first, count;  // the output pixels filtered
};

class ScaleKernels : public ::testing::TestWithParam<KernelCase> {};

// Every kernel the processor runs gives the portable kernel's pixels, bit for bit, for every
// vertical weight: the vector forms are only faster ways to the same arithmetic.
TEST_P(ScaleKernels, GiveThePortablePixelsForEveryWeight) {
  const auto& c = GetParam();
  // The columns as the fitted pass takes them, in 16.16 fixed point; past an edge, the edge's column alone.
  std::vector<uint32_t> x0, fx;
  const auto step = int64_t(65536 / c.scale);
  int64_t fixed = int64_t((c.first + 0.5 - c.at) / c.scale * 65536) - 32768;
  for (int i = 0; i < c.count; ++i, fixed += step) {
    const int64_t column = fixed >> 16;
    const bool inside = column >= 0 && column + 1 <= c.width - 1;
    x0.push_back(uint32_t(std::clamp<int64_t>(column, 0, c.width - 1)));
    fx.push_back(inside ? uint32_t((fixed & 0xFFFF) >> 8) : 0);
  }
  // Two rows of noise with runs of the extremes and of the values around the middle, where a
  // signed-byte form would wrap if it were off by one.
  std::vector<uint8_t> top(size_t(c.width) * 4), bottom(top.size());
  uint32_t seed = 12345;
  for (size_t i = 0; i < top.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint8_t extremes[] = {0, 255, 127, 128, 1, 254};
    top[i] = (i / 24) % 3 == 0 ? extremes[(i / 4) % 6] : uint8_t(seed >> 16);
    bottom[i] = (i / 24) % 3 == 1 ? extremes[(i / 4 + 3) % 6] : uint8_t(seed >> 8);
  }
  RowScaler portable(x0, fx, uint32_t(c.width), ScaleKernel::portable);
  for (ScaleKernel kernel : {ScaleKernel::avx2, ScaleKernel::avx512}) {
    if (!runs(kernel)) continue;
    RowScaler fast(x0, fx, uint32_t(c.width), kernel);
    // A row on a 64-byte boundary or on 32 bytes only, which a kernel may write around the
    // caches, and a pixel each side of it: a kernel writes its pixels and nothing around them.
    std::vector<uint32_t> want(size_t(c.count) + 26, 0xDEADBEEFu), got(want);
    size_t aligned = 1;
    while (reinterpret_cast<uintptr_t>(got.data() + aligned) % 64) ++aligned;
    for (uint32_t fy = 0; fy < 256; ++fy) {
      const bool stream = fy % 2;
      const size_t at = aligned + (fy / 2 % 2 ? 8 : 0);
      std::fill(want.begin(), want.end(), 0xDEADBEEFu);
      std::fill(got.begin(), got.end(), 0xDEADBEEFu);
      portable.scaleRow(top.data(), bottom.data(), fy, want.data() + at);
      fast.scaleRow(top.data(), bottom.data(), fy, got.data() + at, stream);
      ASSERT_EQ(got, want) << "kernel " << int(kernel) << ", weight " << fy << (stream ? ", streamed" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScaleKernels,
    ::testing::Values(KernelCase{"two_thirds_of_a_1080p_row", 1920, 2.0 / 3, 0, 0, 1280},
                      KernelCase{"a_third_of_a_4k_row", 3840, 1.0 / 3, 0, 0, 1280},
                      KernelCase{"wide_and_narrow_steps_in_one_row", 1000, 0.49, 0, 0, 400},
                      KernelCase{"a_half_from_a_fractional_offset", 333, 0.5, 2.7, 0, 171},
                      KernelCase{"near_one_with_a_tail", 101, 0.95, 0, 0, 95},
                      KernelCase{"a_tenth_wider_than_a_window", 900, 0.1, 0, 0, 90},
                      KernelCase{"shorter_than_a_group", 9, 0.7, 0, 0, 7},
                      KernelCase{"cut_by_both_edges", 64, 0.6, -5.5, 0, 50},
                      KernelCase{"a_span_from_the_middle", 1920, 2.0 / 3, 0, 37, 333}),
    [](const auto& info) { return std::string(info.param.name); });

// The fastest kernel the processor runs is the one taken; no faster one is.
TEST(ScaleKernelChoice, TakesTheFastestKernelThisProcessorRuns) {
  const ScaleKernel best = bestScaleKernel();
  EXPECT_TRUE(runs(best));
  EXPECT_TRUE(runs(ScaleKernel::portable));
  const ScaleKernel byCost[] = {ScaleKernel::portable, ScaleKernel::avx2, ScaleKernel::avx512};
  for (ScaleKernel faster : byCost) {
    if (int(faster) > int(best)) {
      EXPECT_FALSE(runs(faster)) << int(faster);
    }
  }
#if defined(__x86_64__)
  EXPECT_EQ(runs(ScaleKernel::avx2), bool(__builtin_cpu_supports("avx2")));
#endif
}

TEST(DecodeOpaque, OpaqueFramesBecomeRgbOthersKeepAlpha) {
  std::vector<uint8_t> opaque = {1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(decodeImageFromPixels(opaque, 2, 1).format(), QImage::Format_RGB32);
  EXPECT_EQ(decodeImageFromPixels(opaque, 2, 1).pixelColor(1, 0), QColor(4, 5, 6));
  opaque[7] = 254;
  EXPECT_EQ(decodeImageFromPixels(opaque, 2, 1).format(), QImage::Format_ARGB32);
  // One translucent pixel anywhere in a longer row, in its wide blocks or its tail, is seen.
  for (int at : {0, 7, 8, 15, 16, 31, 32, 40}) {
    std::vector<uint8_t> row(41 * 4, 255);
    row[size_t(at) * 4 + 3] = 128;
    EXPECT_EQ(decodeImageFromPixels(row, 41, 1).format(), QImage::Format_ARGB32) << at;
  }
  EXPECT_EQ(decodeImageFromPixels(std::vector<uint8_t>(41 * 4, 255), 41, 1).format(), QImage::Format_RGB32);
}

TEST(ImagePainterFilter, ScaleChoosesTheFilter) {
  EXPECT_EQ(ImagePainter::filterFor(1.0005), ImagePainter::Filter::none);
  EXPECT_EQ(ImagePainter::filterFor(1.0), ImagePainter::Filter::none);
  EXPECT_EQ(ImagePainter::filterFor(2.0), ImagePainter::Filter::medium);
  EXPECT_EQ(ImagePainter::filterFor(0.5), ImagePainter::Filter::medium);
  EXPECT_EQ(ImagePainter::filterFor(12), ImagePainter::Filter::high);
  ImagePainter a, b;
  EXPECT_FALSE(a.shouldRepaint(&a));
  EXPECT_TRUE(a.shouldRepaint(&b));
}

TEST(ImagePainterPaint, DrawsAtTheTruncatedOffsetInScaledCoordinates) {
  QImage image(2, 2, QImage::Format_RGBA8888);
  image.fill(QColor(255, 0, 0));
  QImage target(10, 10, QImage::Format_RGB32);
  target.fill(Qt::black);
  QPainter p(&target);
  ImagePainter{&image, 1.7, 2.2, 2.0}.paint(p, target.size());
  p.end();
  EXPECT_EQ(target.pixelColor(2, 4), QColor(255, 0, 0));  // (1, 2) scaled by 2
  EXPECT_EQ(target.pixelColor(1, 4), QColor(0, 0, 0));
  EXPECT_EQ(target.pixelColor(5, 7), QColor(255, 0, 0));
  EXPECT_EQ(target.pixelColor(6, 8), QColor(0, 0, 0));
}

}  // namespace
}  // namespace zr::testing
