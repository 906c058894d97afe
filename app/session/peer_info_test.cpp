// Peer information, displays and the cached summary of a session.
#include "session/peer_info.h"

#include "testing/log_capture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::LogCapture;

// One row of the scale test: the object to decode, the scale expected and whether a rejection must
// be logged. The name becomes part of the test's name, so it has to be unique and hold only
// characters valid there.
struct ScaleCase {
  const char* name;
  OJson display;
  double scale;
  bool logged;
};

class DisplayScale : public ::testing::TestWithParam<ScaleCase> {};

// The log is checked both ways: a rejected width must leave a message, and a usable or absent one
// must not.
TEST_P(DisplayScale, ComesFromTheScaledWidth) {
  LogCapture log;
  const Display d = evtToDisplay(GetParam().display);
  EXPECT_DOUBLE_EQ(d.scale(), GetParam().scale);
  EXPECT_EQ(log.mentions("Invalid scaled_width"), GetParam().logged);
}

// A scaled width of 900 is valid but gives a ratio below 1, so it is clamped silently, whereas
// "wide" and 0 are rejected and logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayScale,
    ::testing::Values(ScaleCase{"HalfAsText", {{"width", 800}, {"scaled_width", "400"}}, 2.0, false},
                      ScaleCase{"WiderThanTheDisplay", {{"width", 800}, {"scaled_width", 900}}, 1.0, false},
                      ScaleCase{"NotANumber", {{"width", 800}, {"scaled_width", "wide"}}, 1.0, true},
                      ScaleCase{"Zero", {{"width", 800}, {"scaled_width", 0}}, 1.0, true},
                      ScaleCase{"Absent", {{"width", 800}}, 1.0, false}),
    [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

TEST(Displays, DefaultsAndOriginalSizes) {
  // An empty object shows the member defaults. The -1 of an original size that was not sent stays
  // distinct from the 0 by 0 that marks a virtual display below.
  const Display d = evtToDisplay(OJson::object());
  EXPECT_EQ(d.width, 1080);
  EXPECT_EQ(d.height, 720);
  EXPECT_EQ(d.originalWidth, -1);
  EXPECT_FALSE(d.isOriginalResolutionSet());
  const Display v = evtToDisplay({{"width", 1920}, {"height", 1080}, {"original_width", 0}, {"original_height", 0}});
  EXPECT_TRUE(v.isVirtualDisplayResolution());
  // The scale is 2880 / 1440 = 2, and 1440x900 times 2 is the display's own size.
  const Display o = evtToDisplay(
      {{"width", 2880}, {"height", 1800}, {"original_width", 1440}, {"original_height", 900}, {"scaled_width", 1440}});
  EXPECT_TRUE(o.isOriginalResolution());
  EXPECT_TRUE(evtToDisplay({{"cursor_embedded", 1}}).cursorEmbedded);
  // Two displays are equal without their original sizes and scale.
  Display a = o;
  a.originalWidth = 7;
  a.rawScale = 3;
  EXPECT_EQ(a, o);
  // This text parses but is an object where an array is required; the next one already fails in
  // the parser.
  EXPECT_THROW(decodeDisplays(R"({"x":1})"), std::exception);
  EXPECT_THROW(decodeDisplays("not json"), std::exception);
}

TEST(Displays, NumbersOutOfRangeAreBadDisplaysNotWrappedOrUndefined) {
  // A peer's sizes that no int holds: the plain conversion was undefined for the reals and
  // wrapped the integers into plausible sizes.
  const char* bad[] = {
      R"([{"width":1e300}])",
      R"([{"height":-1e300}])",
      R"([{"width":4294968576}])",  // 2^32 + 1280
      R"([{"original_width":18446744073709551615}])",
      R"([{"original_height":2147483648}])",
      R"([{"width":1280.5}])",
      R"([{"x":1e300}])",
      R"([{"y":"1"}])",
  };
  // Each text holds one bad field and leaves the others at their defaults, so a throw points to
  // that field. The trace names the text when an expectation fails.
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodeDisplays(text), std::exception);
  }
  // A real with no fraction is the integer some senders write.
  EXPECT_EQ(decodeDisplays(R"([{"width":1280.0,"height":720}])").at(0).width, 1280);
  // A scaled width out of range leaves the scale at 1 instead of a wrapped ratio.
  EXPECT_DOUBLE_EQ(evtToDisplay({{"width", 800}, {"scaled_width", 1e300}}).scale(), 1.0);
  // This value takes the unsigned branch of integerOf, while 1e300 takes the floating-point one;
  // both end in none.
  EXPECT_DOUBLE_EQ(evtToDisplay({{"width", 800}, {"scaled_width", 18446744073709551615u}}).scale(), 1.0);
}

TEST(Displays, ResolutionsOutOfRangeAreLeftOut) {
  // The first entry is bad only in its width, which would wrap to 1280, and the second only in its
  // height, so both conversions are covered. The good third entry shows that a bad one does not
  // end the loop.
  EXPECT_EQ(parseResolutions(R"([{"width":4294968576,"height":720},{"width":1280,"height":18446744073709551615},)"
                             R"({"width":1024,"height":768}])"),
            (std::vector<Resolution>{{1024, 768}}));
}

TEST(Displays, BoundingRectangleWithAndWithoutScale) {
  const auto list = decodeDisplays(
      R"([{"x":0,"y":0,"width":800,"height":600},{"x":800,"y":0,"width":900,"height":700,"scaled_width":450}])");
  // The second display ends at 800 + 900 = 1700 and is the taller one with 700.
  EXPECT_EQ(displaysRectOf(list, false), (DisplaysRect{0, 0, 1700, 700}));
  // The second display's scale is 900 / 450 = 2, so it counts as 450x350. The right edge becomes
  // 800 + 450 = 1250, and the first display's 600 now sets the bottom.
  EXPECT_EQ(displaysRectOf(list, true), (DisplaysRect{0, 0, 1250, 600}));
  // An empty list gives no rectangle, not one of zero size.
  EXPECT_FALSE(displaysRectOf({}, true));
}

TEST(Displays, ResolutionsAreSortedLargestFirstWithoutBadItems) {
  // The two entries of width 800 test the tie on height. The zero width and the width given as
  // text must be dropped without a throw.
  const auto list = parseResolutions(
      R"([{"width":640,"height":480},{"width":800,"height":600},{"width":800,"height":640},{"width":0,"height":600},{"width":"9","height":9}])");
  EXPECT_EQ(list, (std::vector<Resolution>{{800, 640}, {800, 600}, {640, 480}}));
  EXPECT_EQ(parseResolutions(R"({"resolutions":[{"width":1,"height":2}]})"), (std::vector<Resolution>{{1, 2}}));
  EXPECT_EQ(Resolution({1920, 1080}).toString(), "Resolution(1920,1080)");
  // An object without the "resolutions" key is an error, unlike an array whose entries are all
  // unusable.
  EXPECT_THROW(parseResolutions("{}"), std::exception);
}

TEST(PeerInfoModel, DisplayChoiceAndPlatformAdditions) {
  PeerInfo pi;
  // With no displays set, both calls must cope with an empty list.
  EXPECT_FALSE(pi.tryGetDisplay());
  EXPECT_FALSE(pi.cursorEmbedded());
  // The widths differ so that each one identifies which display a lookup returned.
  pi.setDisplays(decodeDisplays(R"([{"width":100},{"width":200,"cursor_embedded":1},{"width":300}])"));
  EXPECT_EQ(pi.displaysCount(), 3);
  pi.currentDisplay = 1;
  EXPECT_EQ(pi.tryGetDisplay()->width, 200);
  EXPECT_TRUE(pi.cursorEmbedded());
  pi.currentDisplay = 7;  // out of range: the first
  EXPECT_EQ(pi.tryGetDisplay()->width, 100);
  // The same index 7 gives none here, where tryGetDisplay fell back to the first display.
  EXPECT_FALSE(pi.tryGetDisplayIfNotAllDisplay());
  EXPECT_TRUE(pi.getCurDisplays().empty());
  pi.currentDisplay = kAllDisplayValue;
  EXPECT_TRUE(pi.forceTextureRender());
  EXPECT_EQ(pi.getCurDisplays().size(), 3u);
  EXPECT_FALSE(pi.tryGetDisplayIfNotAllDisplay());
  // The explicit index wins although currentDisplay still selects all displays.
  EXPECT_EQ(pi.tryGetDisplayIfNotAllDisplay(2)->width, 300);
  // No display 9 exists, so the neutral scale is returned instead of reading past the list.
  EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(9), 1.0);

  pi.platform = "Windows";
  // A Windows peer without the "is_installed" addition counts as not installed.
  EXPECT_FALSE(pi.isInstalled());
  pi.platformAdditions = {{"is_installed", true},
                          {"idd_impl", "amyuni_idd"},
                          {"amyuni_virtual_displays", 2},
                          {"corvidex_virtual_displays", OJson::array({1, 3})}};
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_TRUE(pi.isAmyuniIdd());
  EXPECT_FALSE(pi.isCorvidexIdd());
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 2);
  EXPECT_EQ(pi.corvidexVirtualDisplays(), (std::vector<int>{1, 3}));
  pi.platform = "Linux";
  pi.platformAdditions = {{"is_wayland", "true"}};  // a text is not the boolean
  // The assignment above replaced the whole map, so "is_installed" is gone, yet a Linux peer still
  // counts as installed.
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_FALSE(pi.isWayland());
}

TEST(CachedData, RoundTripsInItsFixedKeyOrder) {
  CachedPeerData d;
  d.peerInfo = {{"platform", "Mac OS"}, {"displays", "[]"}};
  d.lastCursorId = {{"id", "12"}};
  d.permissions()["keyboard"] = false;  // kept in the order the peer sent them
  d.permissions()["audio"] = true;
  d.secure = true;
  d.streamType = "vp9";
  const std::string text = d.toString();
  // Comparing the exact text pins the key order. A map sorted by key would put "audio" before
  // "keyboard" and fail here.
  EXPECT_EQ(text,
            R"({"updatePrivacyMode":{},"peerInfo":{"platform":"Mac OS","displays":"[]"},"lastCursorId":{"id":"12"},)"
            R"("permissions":{"keyboard":false,"audio":true},"secure":true,"direct":false,"streamType":"vp9"})");
  auto back = CachedPeerData::fromString(text);
  ASSERT_TRUE(back);
  // Writing the decoded summary out again compares all its fields at once, the permissions and
  // their order included.
  EXPECT_EQ(back->toString(), text);
}

TEST(CachedData, AnythingElseGivesNone) {
  LogCapture log;
  // In order: empty text, an array, a peerInfo that is no object, a permission given as text, a
  // number for secure, and a missing streamType.
  const char* bad[] = {
      "",
      "[]",
      R"({"updatePrivacyMode":{},"peerInfo":[],"lastCursorId":{},"permissions":{},"secure":true,"direct":true,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"keyboard":"true"},"secure":true,"direct":true,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":1,"direct":true,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":true,"direct":true})",
  };
  for (const char* text : bad) EXPECT_FALSE(CachedPeerData::fromString(text)) << text;
  EXPECT_TRUE(log.mentions("Failed to parse CachedPeerData: "));
}

}  // namespace
}  // namespace zr
