// Scale and offset by view style, following the pointer, edge scrolling.
#include "testing/render_fixture.h"

namespace zr::testing {
namespace {

// Base of the canvas tests. areaOf500x300 comes first, because it sets the window, the displays
// and the session that style() then works on.
struct Canvas : RenderTest {
  // A window whose image area is 500 x 300 (the tab bar takes 28).
  void areaOf500x300(QSizeF display = {800, 600}) {
    session->window = QSizeF(500, 328);
    session->displays = {QRectF(QPointF(0, 0), display)};
    bind().sessionAddSync(sessionId, session->peer, false, false, false, false, false, "", false, "", false,
                          std::nullopt);
  }
  // Stores the style and percent as session options, then runs updateViewStyle to the end. The
  // percent option is written on every call, so a value from an earlier call in the same test
  // cannot carry over.
  void style(const std::string& s, double dpr, std::optional<int> percent = std::nullopt) {
    session->dpr = dpr;
    await(bind().sessionSetViewStyle(sessionId, s));
    await(bind().sessionSetFrondOption(sessionId, "custom_scale_percent", percent ? std::to_string(*percent) : ""));
    runFlow(*scope, session->canvas->updateViewStyle());
  }
};

struct StyleCase {
  const char* name;
  const char* style;
  double dpr;
  std::optional<int> percent;
  double scale, x, y;
  bool overflow;
};

// The expected offsets are centred ones: half of what the area leaves over, negative when the
// scaled image is larger than the area.
class ViewStyles : public Canvas, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(ViewStyles, GiveTheirScaleAndCentre) {
  const auto& c = GetParam();
  areaOf500x300();
  style(c.style, c.dpr, c.percent);
  EXPECT_DOUBLE_EQ(session->canvas->scale(), c.scale);
  EXPECT_DOUBLE_EQ(session->canvas->x(), c.x);
  EXPECT_DOUBLE_EQ(session->canvas->y(), c.y);
  EXPECT_EQ(session->canvas->imageOverflow(), c.overflow);
  EXPECT_EQ(session->canvas->size(), QSizeF(500, 300));
}

// Adaptive takes the smaller of 500/800 and 300/600, so 0.5; the image is 400 x 300 and x is (500
// - 400) / 2 = 50. Original at 1.25 gives 1 / 1.25 = 0.8, so 640 x 480 and offsets -70 and -90.
// Custom 150 % at 1.5 cancels out to 1.0, with 800 x 600 and offsets -150.
INSTANTIATE_TEST_SUITE_P(
    Area500x300Display800x600, ViewStyles,
    ::testing::Values(StyleCase{"adaptive", "adaptive", 1.0, std::nullopt, 0.5, 50, 0, false},
                      StyleCase{"original_at_1_25", "original", 1.25, std::nullopt, 0.8, -70, -90, true},
                      StyleCase{"custom_150_at_1_5", "custom", 1.5, 150, 1.0, -150, -150, true},
                      StyleCase{"custom_not_a_number", "custom", 1.0, std::nullopt, 1.0, -150, -150, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Canvas, AnUnchangedStyleStopsEarlyButCustomAlwaysApplies) {
  areaOf500x300();
  style("original", 1.0);
  const int refreshes = session->refreshes;
  runFlow(*scope, session->canvas->updateViewStyle());
  EXPECT_EQ(session->refreshes, refreshes);
  // ViewStyle holds no percent, so comparing two of them cannot reveal a changed percent; custom
  // has to be applied again even when the style looks equal.
  style("custom", 1.0, 200);
  EXPECT_DOUBLE_EQ(session->canvas->scale(), 2.0);
  await(bind().sessionSetFrondOption(sessionId, "custom_scale_percent", "2"));
  runFlow(*scope, session->canvas->updateViewStyle());
  EXPECT_DOUBLE_EQ(session->canvas->scale(), 0.05);  // clamped to 5 %
}

TEST_F(Canvas, TheAreaLeavesRoomForTheTabBar) {
  session->window = QSizeF(800, 600);
  EXPECT_EQ(session->canvas->getSize(), QSizeF(800, 572));
  // 10 - 28 would be negative, so the height stops at 0.
  session->window = QSizeF(10, 10);
  EXPECT_EQ(session->canvas->getSize(), QSizeF(10, 0));
}

// 500.001 and 500.004 both round to 500.00, while 500.006 rounds to 500.01. Equal styles must also
// hash alike, or a hashed lookup would miss them.
TEST(ViewStyleEquality, WidthsCompareToTheHundredth) {
  EXPECT_EQ(ViewStyle("a", 500.001, 300, 1, 1), ViewStyle("a", 500.004, 300, 1, 1));
  EXPECT_FALSE(ViewStyle("a", 500.004, 300, 1, 1) == ViewStyle("a", 500.006, 300, 1, 1));
  EXPECT_EQ(ViewStyle("a", 500.001, 300, 1, 1).hash(), ViewStyle("a", 500.004, 300, 1, 1).hash());
}

// The whole text has to be an integer, so "12.5" gives the default 100 and not 12. percentToScale
// clamps by itself too: 3 becomes 5 %, which is 0.05.
TEST(CustomScale, PercentsAreClampedAndParsed) {
  EXPECT_EQ(clampCustomScalePercent(2), 5);
  EXPECT_EQ(clampCustomScalePercent(1500), 1000);
  EXPECT_EQ(parseCustomScalePercent(std::nullopt), 100);
  EXPECT_EQ(parseCustomScalePercent("abc"), 100);
  EXPECT_EQ(parseCustomScalePercent("12.5"), 100);
  EXPECT_EQ(parseCustomScalePercent("250"), 250);
  EXPECT_DOUBLE_EQ(percentToScale(3), 0.05);
  EXPECT_THROW(scrollStyleFromString("sideways"), std::invalid_argument);
}

TEST_F(Canvas, WithoutARectangleTheDisplayIs1080x720) {
  session->displays.clear();
  EXPECT_EQ(session->canvas->getDisplayWidth(), 1080);
  EXPECT_EQ(session->canvas->getDisplayHeight(), 720);
}

TEST_F(Canvas, TheImageFollowsThePointerOnlyWhenWiderThanTheArea) {
  areaOf500x300();
  style("original", 1.0);
  ASSERT_DOUBLE_EQ(session->canvas->x(), -150);
  session->canvas->panX(50);  // offset -100
  // The pointer at the middle of the area shows the middle of the image: half of the 300 hidden
  // pixels lies to the left, so the offset returns to -150.
  session->canvas->moveDesktopMouse(250, 150);
  EXPECT_DOUBLE_EQ(session->canvas->x(), -150);
  areaOf500x300({400, 200});
  style("adaptive", 1.0);
  const double x = session->canvas->x();
  session->canvas->moveDesktopMouse(10, 10);
  EXPECT_DOUBLE_EQ(session->canvas->x(), x);
}

// The horizontal view starts 20 pixels from its left end, with 300 + 500 = 800 pixels of content.
// The band keeps its default thickness of 100.
struct EdgeScroll : Canvas {
  void SetUp() override {
    areaOf500x300();
    style("original", 1.0);
    for (ScrollController* c : {&session->canvas->scrollHorizontal, &session->canvas->scrollVertical}) {
      c->hasPosition = true;
      c->maxScrollExtent = 300;
      c->viewportDimension = 500;
    }
    session->canvas->scrollHorizontal.pixels = 20;
    session->canvas->initializeEdgeScrollFallback([this](bool run) { tickerRuns = run; });
  }
  void moveTo(double x, double y) { runFlow(*scope, session->canvas->edgeScrollMouse(x, y)); }
  bool tickerRuns = false;
};

TEST_F(EdgeScroll, ScrollsOnlyAfterThePointerHasBeenInsideAndBumpsClearOfTheBand) {
  session->canvas->rearmEdgeScroll();
  // This point is already in the left band, but rearming only arms the scroll; without a visit to
  // the inside first, nothing moves.
  moveTo(10, 150);
  EXPECT_TRUE(session->bumps.empty());
  moveTo(250, 150);  // inside (100 ... 400) x (100 ... 200)
  EXPECT_EQ(session->canvas->edgeScrollState(), EdgeScrollState::active);
  moveTo(30, 150);
  ASSERT_EQ(session->bumps.size(), 1u);
  // Only 20 pixels are left to scroll, and the pointer is pushed back by one more than that, 21.
  EXPECT_EQ(session->bumps[0], std::make_pair(21, 0));  // encroachment -70 limited to -20
  EXPECT_DOUBLE_EQ(session->canvas->scrollHorizontal.pixels, 0);
  EXPECT_DOUBLE_EQ(session->canvas->scrollX(), 0);
}

TEST_F(EdgeScroll, AFalseBumpHandsOverToTheTickerForGood) {
  session->bumpAnswer = false;
  session->canvas->rearmEdgeScroll();
  moveTo(250, 150);
  moveTo(450, 150);  // 50 into the right band
  EXPECT_FALSE(session->canvas->bumpWorks());
  EXPECT_TRUE(tickerRuns);
  auto* fallback = session->canvas->fallback();
  fallback->emitTick(std::chrono::milliseconds(1000));  // the first tick only remembers
  EXPECT_DOUBLE_EQ(session->canvas->scrollHorizontal.pixels, 20);
  fallback->emitTick(std::chrono::milliseconds(1033));
  // An encroachment of 50 over 33 ms moves the view by 9.9 pixels, from 20 to 29.9. The scroll
  // fraction divides that by the 800 pixels of content.
  EXPECT_NEAR(session->canvas->scrollHorizontal.pixels, 29.9, 1e-9);
  EXPECT_NEAR(session->canvas->scrollX(), 29.9 / 800, 1e-12);
  moveTo(250, 150);  // no encroachment: the ticker stops
  EXPECT_FALSE(tickerRuns);
  moveTo(450, 150);
  EXPECT_EQ(session->bumps.size(), 1u);  // never asked again
  session->canvas->disableEdgeScroll();
  EXPECT_FALSE(tickerRuns);
  EXPECT_EQ(session->canvas->edgeScrollState(), EdgeScrollState::inactive);
}

// A text in place of a bool counts as a failed call, not as the answer false, so the model neither
// scrolls nor switches to the ticker.
TEST_F(EdgeScroll, AFailedBumpCallScrollsNothingAndKeepsBelievingInIt) {
  session->bumpAnswer = "yes";
  session->canvas->rearmEdgeScroll();
  moveTo(250, 150);
  moveTo(450, 150);
  EXPECT_TRUE(session->canvas->bumpWorks());
  EXPECT_FALSE(tickerRuns);
  EXPECT_DOUBLE_EQ(session->canvas->scrollHorizontal.pixels, 20);
}

// Scale, offset and view style go back to their defaults, while the band thickness set here to 40
// outlives clear().
TEST_F(Canvas, ClearKeepsScrollStyleBandAndBump) {
  areaOf500x300();
  style("adaptive", 1.0);
  session->canvas->updateEdgeScrollEdgeThickness(40);
  session->canvas->clear();
  EXPECT_DOUBLE_EQ(session->canvas->scale(), 1.0);
  EXPECT_EQ(session->canvas->x(), 0);
  EXPECT_EQ(session->canvas->edgeThickness(), 40);
  EXPECT_TRUE(session->canvas->bumpWorks());
  EXPECT_EQ(session->canvas->viewStyle(), ViewStyle::defaultViewStyle());
}

}  // namespace
}  // namespace zr::testing
