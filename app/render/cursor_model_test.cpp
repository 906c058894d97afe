// Cursor shapes, their rasters and native cursors, retention, position and touch.
#include "testing/render_fixture.h"
#include "foundation/state/shared_states.h"

#include <corvidex/texture_host.h>

#include <QCursor>
#include <QWidget>

namespace zr::testing {
namespace {

// Gives a buffer of w * h * 4 bytes that all hold `v`, alpha included, so the default makes
// half-transparent pixels. The cast comes first so that the whole product is computed as size_t.
std::vector<uint8_t> pixels(int w, int h, uint8_t v = 0x80) { return std::vector<uint8_t>(size_t(w) * h * 4, v); }

// One scaling case: the shape's size and the scale asked for, then the raster and the scale the
// record must end up with. The two scales differ when a limit applies or the request is invalid.
struct RasterCase {
  const char* name;
  int width, height;
  double scale;
  int rasterWidth, rasterHeight;
  double usedScale;
};

class Rasters : public ::testing::TestWithParam<RasterCase> {};

TEST_P(Rasters, ScalesAreLimitedAndRaised) {
  const auto& c = GetParam();
  QImage img(c.width, c.height, QImage::Format_RGBA8888);
  img.fill(Qt::red);
  CursorData record("p", "7", img, c.width / 2.0, c.height / 2.0);
  record.updateGetKey(c.scale);
  EXPECT_EQ(record.rasterWidth, c.rasterWidth);
  EXPECT_EQ(record.rasterHeight, c.rasterHeight);
  EXPECT_DOUBLE_EQ(record.scale, c.usedScale);
  ASSERT_TRUE(record.data);
  EXPECT_EQ(record.data->size(), size_t(c.rasterWidth) * c.rasterHeight * 4);
  // The hot spot follows the real raster width, not the scale asked for. In the 600 wide case it
  // starts at 300 and lands at 300 * 512 / 600 = 256.
  EXPECT_DOUBLE_EQ(record.hotx, c.width / 2.0 * c.rasterWidth / c.width);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Rasters,
                         ::testing::Values(RasterCase{"wide_600x20_limited", 600, 20, 1.0, 512, 18, 512.0 / 600},
                                           RasterCase{"small_16_raised", 16, 16, 0.5, 12, 12, 0.75},
                                           RasterCase{"exactly_one_stays", 8, 8, 1.0, 8, 8, 1.0},
                                           RasterCase{"double", 32, 32, 2.0, 64, 64, 2.0},
                                           RasterCase{"invalid_keeps_last", 32, 32, -1.0, 32, 32, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CursorKeys, KeysCarryPeerShapeAndRaster) {
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::blue);
  CursorData record("p", "7", img, 0, 0);
  // The key starts with the peer and the shape id and ends with the raster's sides. The hot spot
  // is not part of it: the native cursor test below uses hot spot 1, 1 and gets the same tail.
  EXPECT_EQ(record.updateGetKey(1.0), "p_7_320000000_320000000_32_32");
  // An infinite scale keeps the last raster.
  EXPECT_EQ(record.updateGetKey(std::numeric_limits<double>::infinity()), "p_7_320000000_320000000_32_32");
}

// Drives the cursor model of the fixture's session. `image` delivers a shape's pixels and runs
// that flow to its end, and `use` makes a shape the one in use. The tests call `use` first when
// the arriving image should become the model's cache.
struct Cursors : RenderTest {
  cvx::TextureHost& host = cvx::TextureHost::instance();
  CursorModel& model() { return *session->cursor; }
  void image(const std::string& id, int w, int h) {
    runFlow(*scope, model().updateCursorData(id, 1, 1, w, h, pixels(w, h)));
  }
  void use(const std::string& id) {
    model().setId(id);
    model().updateCursorId({{"id", id}});
  }
};

TEST_F(Cursors, NativeCursorsAreMadeOncePerShapeAndScaleAndDeletedOnClose) {
  QWidget view;
  host.setCursorTarget(0, &view);
  use("7");
  image("7", 32, 32);
  auto record = model().cache();
  ASSERT_TRUE(record);
  const auto first = buildCursorOfCache(model(), 1.0, record);
  // The model puts its key scope, here 0, in front of the record's own key, so that equal shapes
  // of two sessions do not collide.
  EXPECT_EQ(first.key, "0_123456789_7_320000000_320000000_32_32");
  // Four builds at two scales must leave two keys, as a repeated scale finds its key already
  // registered.
  buildCursorOfCache(model(), 1.0, record);
  const auto second = buildCursorOfCache(model(), 2.0, record);
  EXPECT_NE(second.key, first.key);
  buildCursorOfCache(model(), 2.0, record);
  EXPECT_EQ(model().cachedKeys().size(), 2u);
  // The key is returned at once while the registration still travels through the channel, so the
  // test waits for both cursors before it selects one by name.
  ASSERT_TRUE(runUntil([&] { return host.cursorCount(0) == 2; }));
  runFlow(*scope, CursorManager::instance(*scope).setSystemCursor(*second.key));
  EXPECT_EQ(view.cursor().pixmap().size(), QSize(64, 64));

  // The deletions also go through the channel and have to be waited for, while the model's own
  // state is reset by the time `clear` returns. The position goes back to its off-screen start.
  model().clear();
  ASSERT_TRUE(runUntil([&] { return host.cursorCount(0) == 0; }));
  EXPECT_EQ(model().offset(), QPointF(-10000, -10000));
  EXPECT_TRUE(model().cachedKeys().empty());
  EXPECT_FALSE(model().cache());
}

TEST_F(Cursors, TwoSessionsOfOneWindowKeepApartKeys) {
  FakeSession other(*scope, Uuid::v4());
  EXPECT_NE(other.cursor->keyScope(), model().keyScope());
  QImage img(8, 8, QImage::Format_RGBA8888);
  img.fill(Qt::green);
  auto a = std::make_shared<CursorData>("p", "1", img, 0, 0);
  auto b = std::make_shared<CursorData>("p", "1", img, 0, 0);
  // Peer, shape id, pixels and scale are all equal here, so the key scope alone can tell the two
  // keys apart.
  EXPECT_NE(buildCursorOfCache(model(), 1.0, a).key, buildCursorOfCache(*other.cursor, 1.0, b).key);
}

TEST_F(Cursors, PixelsThatDoNotMatchTheSizeMarkTheShapeUnavailable) {
  use("9");
  // 16 x 16 needs 1024 bytes and the buffer has 960. No record is made, so nothing can later be
  // painted or registered from it.
  runFlow(*scope, model().updateCursorData("9", 0, 0, 16, 16, pixels(16, 15)));
  EXPECT_EQ(model().unavailable(), "9");
  EXPECT_FALSE(model().record("9"));
  EXPECT_TRUE(model().image().isNull());
  // Too large to paint, whatever the buffer.
  use("10");
  // The buffer has the right length here. The shape is refused because its 16777216 pixels exceed
  // the limit of 1048576.
  runFlow(*scope, model().updateCursorData("10", 0, 0, 4096, 4096, pixels(4096, 4096, 0)));
  EXPECT_FALSE(model().record("10"));
}

TEST_F(Cursors, ALateImageOfAShapeNotInUseIsStoredAndAwaits) {
  use("1");
  image("1", 16, 16);
  image("2", 16, 16);
  // An image does not take over the cursor by arriving: the cache still belongs to "1", and just
  // "2" counts as awaiting.
  EXPECT_EQ(model().cache(), model().record("1"));
  EXPECT_TRUE(model().record("2"));
  EXPECT_EQ(model().awaitingCount(), 1u);
}

TEST_F(Cursors, The65thAwaitingShapeDropsTheOldestPixels) {
  use("in-use");
  image("in-use", 8, 8);
  // Sends s0 to s64, one more than the 64 that may await. The shape in use is not counted among
  // them.
  for (int i = 0; i < kRecentShapes + 1; ++i) image("s" + std::to_string(i), 8, 8);
  EXPECT_EQ(model().awaitingCount(), size_t(kRecentShapes));
  // Dropping frees the pixels but keeps the record, which is why it can still be looked up here.
  EXPECT_FALSE(model().record("s0")->hasPixels());
  EXPECT_TRUE(model().record("s1")->hasPixels());
  EXPECT_EQ(model().paintedCount(), 1u);  // only the shape in use is painted while the remote cursor is off
}

TEST_F(Cursors, AShapeTheCoreDoesNotKeepFallsBackToTheDefault) {
  startCoreSession(false);
  use("never-sent");
  ASSERT_TRUE(runUntil([&] { return model().unavailable() == "never-sent"; }));
  EXPECT_FALSE(model().cache());
  // The failed fetch is not repeated while the shape stays in use.
  EXPECT_EQ(core.calls("session_get_cursor_shape"), 1);
  // A shape the simulated peer keeps is fetched again.
  use("2");
  ASSERT_TRUE(runUntil([&] { return model().record("2") != nullptr; }));
  EXPECT_EQ(model().cache()->width, 16);
}

TEST_F(Cursors, TheSimulatedPeerSendsShapesAndMovesThePointer) {
  startCoreSession(false);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& item : items)
      if (item.as<EventToUI_Cursor>()) return true;
    return false;
  }));
  const auto* c = [&] {
    for (const auto& item : items)
      if (auto* c = item.as<EventToUI_Cursor>()) return c;
    return static_cast<const EventToUI_Cursor*>(nullptr);
  }();
  EXPECT_EQ(c->colors.size(), size_t(c->width * c->height * 4));
  use(c->id);
  runFlow(*scope, model().updateCursorData(c->id, double(c->hotx), double(c->hoty), int(c->width), int(c->height),
                                           c->colors.toVector()));
  EXPECT_EQ(model().cache()->id, c->id);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& item : items)
      if (auto* e = item.as<EventToUI_Event>(); e && e->field0.find("cursor_position") != std::string::npos) {
        // The position arrives as JSON text inside a general event, so the name is searched for
        // before the text is parsed. Returning true right after applies the first position alone.
        runFlow(*scope, model().updateCursorPosition(nlohmann::ordered_json::parse(e->field0), session->peer));
        return true;
      }
    return false;
  }));
  EXPECT_GE(model().offset().x(), 0);
  EXPECT_TRUE(RemoteCursorMovedState::find(scope->locator(), session->peer).value());
}

TEST_F(Cursors, APositionThatIsNotADecimalTextFailsAndKeepsThePosition) {
  runFlow(*scope, model().updateCursorPosition({{"x", "10"}, {"y", "20.5"}}, session->peer));
  EXPECT_EQ(model().offset(), QPointF(10, 20.5));
  // A JSON number is refused even where its value would fit, and "1x" below because the whole text
  // must be a number. Both fail before anything is stored, so x and y never come from different
  // events.
  EXPECT_THROW(runFlow(*scope, model().updateCursorPosition({{"x", 10}, {"y", "1"}}, session->peer)),
               std::invalid_argument);
  EXPECT_THROW(runFlow(*scope, model().updateCursorPosition({{"x", "1x"}, {"y", "1"}}, session->peer)),
               std::invalid_argument);
  EXPECT_EQ(model().offset(), QPointF(10, 20.5));
}

TEST_F(Cursors, PeerControlIsProtectedForASecondAfterThePeerMoves) {
  runFlow(*scope, model().updateCursorPosition({{"x", "1"}, {"y", "1"}}, session->peer));  // first: no count
  EXPECT_FALSE(model().isPeerControlProtected());
  // By now the first two seconds of the connection are over, so the next position counts as the
  // peer moving its mouse.
  clock->advance(std::chrono::milliseconds(2000));
  runFlow(*scope, model().updateCursorPosition({{"x", "2"}, {"y", "2"}}, session->peer));
  EXPECT_TRUE(model().isPeerControlProtected());
  EXPECT_FALSE(model().gotMouseControl);
  // Protection ends at exactly kMouseControlTimeoutMSec, not one millisecond later.
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(model().isPeerControlProtected());
}

TEST_F(Cursors, ATouchPanStopsAtTheDisplayEdge) {
  session->displays = {QRectF(0, 0, 800, 600)};
  session->window = QSizeF(800, 628);
  session->canvas->updateSize();
  model().updateDisplayOrigin(0, 0, false);
  runFlow(*scope, model().updatePan(QPointF(0, 0), QPointF(), true));  // nothing known yet: position off-screen
  runFlow(*scope, model().updateCursorPosition({{"x", "790"}, {"y", "300"}}, session->peer));
  // 790 + 50 = 840 passes the right edge and is cut to 800, while y moves freely to 310. With both
  // axes outside, as in the next pan, the whole step is dropped instead.
  runFlow(*scope, model().updatePan(QPointF(50, 10), QPointF(), true));
  EXPECT_EQ(model().offset(), QPointF(800, 310));
  runFlow(*scope, model().updatePan(QPointF(500, 5000), QPointF(), true));  // outside on both axes
  EXPECT_EQ(model().offset(), QPointF(800, 310));
}

// A touch pan that leaves this window into another remote window of the peer.
class CrossWindowPan : public Cursors, public ::testing::WithParamInterface<double> {
protected:
  void SetUp() override {
    const double dpr = GetParam();
    session->dpr = dpr;
    session->displays = {QRectF(0, 0, 800, 600)};
    session->window = QSizeF(800, 628);
    // The view style is stored with the core's session, so the session must be added before the
    // style is set and then read by `updateViewStyle`.
    bind().sessionAddSync(sessionId, session->peer, false, false, false, false, false, "", false, "", false,
                          std::nullopt);
    await(bind().sessionSetViewStyle(sessionId, "original"));
    runFlow(*scope, session->canvas->updateViewStyle());
    model().updateDisplayOrigin(0, 0, false);
    runFlow(*scope, model().updateCursorPosition({{"x", "400"}, {"y", "300"}}, session->peer));
    // This window and, to its right, one showing the peer's second display at half scale.
    session->frame = QRectF(100, 0, 800 * dpr, 628 * dpr);
    CanvasCoords canvas;
    canvas.scale = 0.5;
    // Window frames are in physical pixels. At ratio 2 this window spans 100 to 1700 and the other
    // one starts at 1700. Its 1600 x 1200 display at half scale fills 800 x 600 logical pixels.
    session->otherWindows = {RemoteWindowCoords(QRectF(100 + 800 * dpr, 0, 800 * dpr, 628 * dpr), canvas,
                                                CursorCoords{QPointF(1920, 0)}, QRectF(1920, 0, 1600, 1200))};
  }
  void collect() {
    model().trySetRemoteWindowCoords();
    // The geometry is gathered asynchronously, and the window frame being set shows that it has
    // arrived. A pan before that would find no other window.
    ASSERT_TRUE(runUntil([&] { return model().windowFrame().has_value(); }));
  }
};

TEST_P(CrossWindowPan, APointOverTheOtherWindowMovesThePeerThereAndKeepsThisPosition) {
  collect();
  ASSERT_EQ(model().remoteWindowCoords().size(), 1u);
  session->moves.clear();
  // 100 logical pixels into the other window: 200 peer pixels at its half scale, from its corner at 1920.
  runFlow(*scope, model().updatePan(QPointF(5, 5), QPointF(900, 100), true));
  ASSERT_EQ(session->moves.size(), 1u);
  EXPECT_EQ(session->moves[0], QPointF(2120, 200));
  EXPECT_EQ(model().offset(), QPointF(400, 300));
}

TEST_P(CrossWindowPan, OutsideEveryWindowOrOnceForgottenThePanStaysInThisWindow) {
  collect();
  // Below both windows: the delta moves the pointer within this display, in peer pixels of this canvas.
  const double step = 10 / session->canvas->scale();
  runFlow(*scope, model().updatePan(QPointF(10, 0), QPointF(900, 5000), true));
  EXPECT_EQ(model().offset(), QPointF(400 + step, 300));
  model().clearRemoteWindowCoords();
  EXPECT_TRUE(model().remoteWindowCoords().empty());
  EXPECT_FALSE(model().windowFrame());
  // This same point reached the other window in the test above. With the geometry forgotten it is
  // no longer looked up, and the delta applies to this display again.
  runFlow(*scope, model().updatePan(QPointF(10, 0), QPointF(900, 100), true));
  EXPECT_EQ(model().offset(), QPointF(400 + 2 * step, 300));
  EXPECT_EQ(session->moves.back(), QPointF(400 + 2 * step, 300));
}

TEST_P(CrossWindowPan, AFillThatEndsAfterThePanEndedIsDropped) {
  model().trySetRemoteWindowCoords();
  model().clearRemoteWindowCoords();
  // Without waiting for the fill to run, the checks below would pass before it had any chance to
  // write.
  ASSERT_TRUE(runUntil([&] { return session->fills > 0; }));
  ASSERT_TRUE(idle());  // the fill's flow has ended
  EXPECT_EQ(session->fills, 1);
  EXPECT_TRUE(model().remoteWindowCoords().empty());
  // The frame is a member of the model and not part of the replaced list, so a late fill has to
  // leave it alone as well.
  EXPECT_FALSE(model().windowFrame());
}

// The names are spelled out because a test name may not contain the dot of "1.0".
INSTANTIATE_TEST_SUITE_P(Ratios, CrossWindowPan, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? std::string("dpr1") : std::string("dpr2"); });

}  // namespace
}  // namespace zr::testing

namespace zr::testing {
namespace {

TEST_F(Cursors, CursorEventsOfTheSessionReachTheModel) {
  EventToUI_Cursor c{"18446744073709551617", 2, 3, 4, 4, cvx::ByteList(pixels(4, 4))};
  // No `use` comes first: the event's image itself becomes the shape in use. The id is 2^64 + 1,
  // which no 64-bit integer can hold.
  runFlow(*scope, model().handleCursorData(c));
  EXPECT_EQ(model().id(), "18446744073709551617");  // a text, never a number
  ASSERT_TRUE(model().cache());
  EXPECT_EQ(model().hotx(), 2);
  // The event is refused before the id changes, so the shape in use stays as it was.
  EXPECT_THROW(model().updateLastCursorId({{"id", 7}}), std::invalid_argument);
  EXPECT_EQ(model().id(), "18446744073709551617");
  // Sides beyond any cursor are refused, not wrapped into small ones.
  EventToUI_Cursor huge{"h", 0, 0, int64_t{1} << 33, 1, cvx::ByteList(pixels(1, 1))};
  // A width of 2^33 cut to 32 bits would be 0, so the sides have to be checked before they are
  // narrowed to int.
  runFlow(*scope, model().handleCursorData(huge));
  EXPECT_FALSE(model().record("h"));
}

}  // namespace
}  // namespace zr::testing
