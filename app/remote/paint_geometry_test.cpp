// The painters' geometry and the header's texts, rule by rule.
#include "remote/connection_text.h"
#include "remote/image_paint.h"
#include "remote/mobile_actions.h"
#include "session/peer_info.h"
#include "remote/toolbar_state.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// The scale goes into rawScale as given, so a test can pass a value below 1 and see how the code
// under test treats it.
Display display(double x, double y, int w, int h, double scale = 1) {
  Display d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  d.rawScale = scale;
  return d;
}

TEST(Textures, EveryShownDisplayIsPlacedByItsPositionInTheDisplaysRectangle) {
  const std::vector<Display> shown{display(-1920, 0, 1920, 1080), display(0, 100, 1280, 720)};
  // The four numbers are edges, not a position and a size: the left display begins at x = -1920
  // and the right one ends at 0 + 1280 = 1280.
  const DisplaysRect rect{-1920, 0, 1280, 1080};
  auto placed = paint::placeTextures(shown, rect, kAllDisplayValue, 0.5, "Windows", QPointF(10, 20));
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].textureDisplay, 0);
  // The first display begins at the rectangle's corner, so it lands on the offset (10, 20) itself,
  // and the scale of 0.5 halves its 1920 x 1080.
  EXPECT_EQ(placed[0].rect, QRectF(10, 20, 960, 540));
  EXPECT_EQ(placed[1].textureDisplay, 1);
  // The place is measured from the rectangle's corner, scaled, then shifted: x = (0 + 1920) * 0.5
  // + 10 = 970 and y = 100 * 0.5 + 20 = 70.
  EXPECT_EQ(placed[1].rect, QRectF(970, 70, 640, 360));
  // One shown display takes the current display's texture.
  placed = paint::placeTextures({display(0, 0, 800, 600)}, DisplaysRect{0, 0, 800, 600}, 2, 1, "Windows", {});
  ASSERT_EQ(placed.size(), 1u);
  // The texture number is the current display passed in, 2, and not the index 0 the display has in
  // the list.
  EXPECT_EQ(placed[0].textureDisplay, 2);
  // A Linux display's extent is divided by its scale; its place is not.
  placed = paint::placeTextures({display(0, 0, 2000, 1000, 2), display(1000, 0, 1000, 500, 1)},
                                DisplaysRect{0, 0, 2000, 1000}, kAllDisplayValue, 1, "Linux", {});
  EXPECT_EQ(placed[0].rect, QRectF(0, 0, 1000, 500));
  // The second display keeps x = 1000 undivided, so it begins where the first one ends after its
  // width shrinks to 2000 / 2 = 1000.
  EXPECT_EQ(placed[1].rect, QRectF(1000, 0, 1000, 500));
}

TEST(Textures, TheSizeScaleOfALinuxPeerFollowsItsFirstShownDisplay) {
  EXPECT_DOUBLE_EQ(paint::sizeScale(1.0, "Linux", {display(0, 0, 10, 10, 2)}), 0.5);
  // With no shown display there is no scale to divide by, and the given scale comes back
  // unchanged.
  EXPECT_DOUBLE_EQ(paint::sizeScale(1.0, "Linux", {}), 1.0);
  EXPECT_DOUBLE_EQ(paint::sizeScale(0.8, "Windows", {display(0, 0, 10, 10, 2)}), 0.8);
  // A scale below 1 counts as 1.
  EXPECT_DOUBLE_EQ(paint::sizeScale(1.0, "Linux", {display(0, 0, 10, 10, 0.5)}), 1.0);
}

TEST(CrossScroll, ContentThatFitsIsCentredByWholePixelsTowardZero) {
  // Half of 101 - 50 is 25.5, and the fraction is dropped.
  EXPECT_EQ(paint::centringGap(101, 50), 25);
  EXPECT_EQ(paint::centringGap(100, 100), 0);
  // Half of 100.9 - 99 is 0.95; rounding to the nearest pixel would give 1, cutting toward zero
  // gives 0.
  EXPECT_EQ(paint::centringGap(100.9, 99), 0);
}

TEST(CursorScale, EachPlatformAndViewStyleHasItsRule) {
  struct Case {
    const char* what;
    bool zoom;
    const char* platform;
    const char* style;
    bool all;
    // An empty value stands for a session with no shown display, where the expected scale falls
    // back to 1.
    std::optional<double> first;
    double cursorDisplayScale;
    double expected;
  };
  // Canvas scale 0.5 and a pixel ratio of 2 throughout.
  const Case cases[] = {
      {"mac unzoomed adaptive: the pixel ratio", false, "Mac OS", "adaptive", false, 2.0, 1, 2.0},
      {"mac unzoomed original: the display's scale", false, "Mac OS", "original", false, 2.0, 1, 2.0},
      {"mac zoomed custom: scale x display x ratio", true, "Mac OS", "custom", false, 2.0, 1, 2.0},
      {"linux all displays zoomed", true, "Linux", "adaptive", true, 2.0, 2, 0.5},
      {"linux all displays unzoomed", false, "Linux", "adaptive", true, 2.0, 2, 0.5},
      {"linux one display zoomed", true, "Linux", "adaptive", false, 2.0, 1, 0.5},
      {"linux one display unzoomed", false, "Linux", "adaptive", false, 2.0, 1, 0.5},
      {"windows zoomed adaptive", true, "Windows", "adaptive", false, 2.0, 1, 1.0},
      {"windows zoomed original: unzoomed", true, "Windows", "original", false, 2.0, 1, 1.0},
      {"windows all displays zoomed", true, "Windows", "adaptive", true, 2.0, 1, 1.0},
      {"no shown display", false, "Mac OS", "original", false, std::nullopt, 1, 1.0},
  };
  for (const Case& c : cases) {
    paint::CursorScaleInputs in;
    in.zoomCursor = c.zoom;
    in.platform = c.platform;
    in.viewStyle = c.style;
    in.allDisplays = c.all;
    // These two fixed values enter the zoomed rows: the Mac custom row is 0.5 * 2 * 2 = 2, the
    // Windows adaptive row 0.5 * 2 = 1.
    in.canvasScale = 0.5;
    in.devicePixelRatio = 2;
    in.cursorDisplayScale = c.cursorDisplayScale;
    in.firstShownDisplayScale = c.first;
    EXPECT_DOUBLE_EQ(paint::desktopCursorScale(in), c.expected) << c.what;
  }
}

TEST(CursorPlacement, TheCursorGrowsWithTheImageOnlyWhenZoomedOrOriginal) {
  paint::CursorPlacementInputs in;
  in.cursorX = 100;
  in.cursorY = 50;
  in.hotx = 4;
  in.hoty = 2;
  in.canvasX = 20;
  in.canvasY = 10;
  in.scale = 0.5;
  in.viewStyle = "adaptive";
  auto at = paint::placeCursor(in);
  ASSERT_TRUE(at);
  // The hot spot is taken off before scaling, 100 - 4 = 96, and the canvas offset is added after
  // it, which gives 68.
  EXPECT_DOUBLE_EQ(at->x, 96 * 0.5 + 20);
  EXPECT_DOUBLE_EQ(at->y, 48 * 0.5 + 10);
  // Unzoomed, the cursor's position follows the image's scale while its own size stays as it is.
  EXPECT_DOUBLE_EQ(at->scale, 1);
  in.zoomCursor = true;
  at = paint::placeCursor(in);
  // A zoomed cursor is placed in units that are scaled again when painted, so the canvas offset is
  // divided by the scale first: 20 / 0.5 = 40. The result 136 * 0.5 = 68 is the same point as in
  // the unzoomed case.
  EXPECT_DOUBLE_EQ(at->x, 96 + 40);
  EXPECT_DOUBLE_EQ(at->scale, 0.5);
  // Without its own image the default cursor's centre is the hot spot.
  in.hasImage = false;
  in.defaultImageSize = QSizeF(32, 16);
  at = paint::placeCursor(in);
  // Half the default image's 32 x 16 replaces the hot spot of 4 and 2, which is still set in the
  // inputs but no longer counts.
  EXPECT_DOUBLE_EQ(at->x, 100 - 16 + 40);
  EXPECT_DOUBLE_EQ(at->y, 50 - 8 + 20);
}

TEST(CursorPlacement, OriginalWithScrollBarsTakesANegativeOffsetFromTheScrollFraction) {
  paint::CursorPlacementInputs in;
  in.cursorX = 10;
  in.cursorY = 10;
  in.canvasX = -300;
  in.canvasY = 5;
  in.scale = 1;
  in.viewStyle = "original";
  in.scrollbar = true;
  in.scrollX = 0.25;
  // The offset is a fraction of the displays' width, so without the rectangle there is no position
  // to give and the result is empty.
  EXPECT_FALSE(paint::placeCursor(in)) << "no displays rectangle: nothing painted";
  in.displaysRect = DisplaysRect{0, 0, 2000, 1000};
  auto at = paint::placeCursor(in);
  ASSERT_TRUE(at);
  // The negative canvas offset of -300 is replaced by the scrolled distance, 0.25 * 2000 = 500 to
  // the left.
  EXPECT_DOUBLE_EQ(at->x, 10 - 500);
  // The vertical offset of 5 is not negative, so it is used as it stands and the scroll fraction
  // plays no part.
  EXPECT_DOUBLE_EQ(at->y, 15);
}

TEST(Header, FingerprintsBreakAfterTheirEighthGroup) {
  EXPECT_EQ(fingerprintTooltipLines(""), "N/A");
  // Eight groups of four digits, each with a space after it, make 40 characters; with nothing
  // after the eighth group the text must stay on one line.
  const std::string forty = "0123 4567 89ab cdef 0123 4567 89ab cdef ";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(fingerprintTooltipLines(forty), QString::fromStdString(forty));
  const std::string full = "0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567 89ab cdef";
  ASSERT_EQ(full.size(), 79u);
  const QString shown = fingerprintTooltipLines(full);
  const QStringList lines = shown.split('\n');
  ASSERT_EQ(lines.size(), 2);
  // Eight groups and the seven spaces between them make 39. As 39 + 1 + 39 = 79, the line break
  // takes the place of the ninth group's leading space and adds no character.
  EXPECT_EQ(lines[0].size(), 39);
  EXPECT_EQ(lines[1].size(), 39);
  EXPECT_EQ(lines[0], "0123 4567 89ab cdef 0123 4567 89ab cdef");
}

TEST(Header, TheConnectionPictureNamesKindAndRoute) {
  EXPECT_EQ(connectionIconAsset("secure", ""), "assets/secure.svg");
  EXPECT_EQ(connectionIconAsset("insecure", "_relay"), "assets/insecure_relay.svg");
  // The label is cut at the question mark only when the flag is set; otherwise the whole id is
  // shown.
  EXPECT_EQ(remoteTabLabel("123?key=abc", true), "123");
  EXPECT_EQ(remoteTabLabel("123?key=abc", false), "123?key=abc");
}

TEST(Toolbar, ThePinIsReadFromTheStoredStateAndNothingElse) {
  EXPECT_FALSE(readToolbarPin(""));
  EXPECT_TRUE(readToolbarPin(R"({"pin":true})"));
  EXPECT_FALSE(readToolbarPin(R"({"pin":false})"));
  EXPECT_FALSE(readToolbarPin("{}"));
  EXPECT_FALSE(readToolbarPin("null"));
  // Only a JSON boolean counts: a string is not converted to true.
  EXPECT_FALSE(readToolbarPin(R"({"pin":"yes"})"));
  EXPECT_FALSE(readToolbarPin("[true]"));
  // Broken JSON must read as unpinned too, without an exception reaching the caller.
  EXPECT_FALSE(readToolbarPin("{"));
}

TEST(MobileActions, TheBarScalesWithTheCanvasAboveAFloorAndStartsCentredNearTheBottom) {
  struct Case {
    double canvas, bar;
  };
  // The bar's scale is twice the canvas scale but at least 0.85: 0.4 would give 0.8 and is lifted,
  // while 0.5 gives 1.0.
  for (const Case c : {Case{0.3, 0.85}, Case{0.4, 0.85}, Case{0.5, 1.0}, Case{1.0, 2.0}})
    EXPECT_DOUBLE_EQ(mobileActionsScale(c.canvas), c.bar) << c.canvas;
  // The bar's 45 and 80 of margin above the bottom, scaled, and centred across.
  EXPECT_EQ(mobileActionsDefaultPosition(QSizeF(1000, 800), 2), QPointF(300, 550));
  // The bar is 200 wide before scaling, so x = (400 - 200 * 0.85) / 2 = 115, and y = 900 - (45 +
  // 80) * 0.85 = 793.75.
  EXPECT_EQ(mobileActionsDefaultPosition(QSizeF(400, 900), 0.85), QPointF(115, 793.75));
}

}  // namespace
}  // namespace zr
