/*
 * Pins the docking rules with tables of cases that call the pure functions directly, without a
 * window or a widget. The expected numbers come from round page sizes, so they can be checked by
 * hand. ToolbarDockingCache isn't exercised here.
 */
#include "remote/toolbar_docking.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(ToolbarDocking, EdgeTexts) {
  // The two conversions must undo each other for the whole enum; a new edge has to be added to
  // this list.
  for (ToolbarEdge e : {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left})
    EXPECT_EQ(toolbarEdgeFromText(toolbarEdgeText(e)), e);
  // Matching is exact: case and a leading space count, and a text that doesn't match falls back to
  // the top.
  for (const char* other : {"", "TOP", "Left", "middle", " left"})
    EXPECT_EQ(toolbarEdgeFromText(std::string(other)), ToolbarEdge::top) << other;
  EXPECT_EQ(toolbarEdgeFromText(std::nullopt), ToolbarEdge::top);
}

TEST(ToolbarDocking, FractionTextsAreShortestRoundTrips) {
  // The sum 0.2 + 0.1 needs 17 digits to read back as the same double, and 0.000001 shows that no
  // exponent is written.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"}, {1.0, "1.0"}, {0.5, "0.5"}, {0.25, "0.25"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
      {0.2 + 0.1, "0.30000000000000004"}, {0.000001, "0.000001"},
  };
  // Runs each pair in both directions, so the written text must also parse to exactly the same
  // value.
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(toolbarFractionText(value), text);
    EXPECT_EQ(parseToolbarFraction(text), value) << text;
  }
}

TEST(ToolbarDocking, FractionParsing) {
  EXPECT_EQ(parseToolbarFraction("0.75"), 0.75);
  // The writer would give "1.0", but a text without a point is accepted as well.
  EXPECT_EQ(parseToolbarFraction("1"), 1.0);
  EXPECT_EQ(parseToolbarFraction("1.5"), 1.5);  // limited by the caller, not here
  // from_chars skips no blanks, so " 0.5" fails at once, while "0,5" stops at the comma and fails
  // for its leftover text.
  for (const char* bad : {"", "abc", "0.5x", " 0.5", "nan", "inf", "0,5"})
    EXPECT_FALSE(parseToolbarFraction(bad).has_value()) << bad;
}

TEST(ToolbarDocking, RawFraction) {
  struct Case {
    bool multi;
    ToolbarEdge edge;
    const char* saved;
    const char* legacy;
    const char* expected;
  };
  // Both stored texts are mostly filled in with different values, so the result shows which one
  // was taken.
  const Case cases[] = {
      // Top only: the legacy drag position, whatever the saved fraction says.
      {false, ToolbarEdge::top, "0.9", "0.3", "0.3"},
      {false, ToolbarEdge::top, "0.9", "", "0.5"},
      {false, ToolbarEdge::left, "0.9", "", "0.5"},
      // Any edge: the saved fraction, then the legacy one on the top edge only.
      {true, ToolbarEdge::left, "0.9", "0.3", "0.9"},
      {true, ToolbarEdge::top, "", "0.3", "0.3"},
      {true, ToolbarEdge::bottom, "", "0.3", "0.5"},
      {true, ToolbarEdge::right, "", "", "0.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toolbarRawFraction(c.multi, c.edge, c.saved, c.legacy), c.expected)
        << c.multi << " " << toolbarEdgeText(c.edge) << " " << c.saved << "/" << c.legacy;
}

TEST(ToolbarDocking, BoundsApplyOnlyAlongHorizontalEdges) {
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::top, 0.2, 0.8), std::make_pair(0.2, 0.8));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::bottom, 0.2, 0.8), std::make_pair(0.2, 0.8));
  // The bounds 0.2 and 0.8 are dropped on the sides, where the toolbar may use the full height.
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.8), std::make_pair(0.0, 1.0));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::right, 0.2, 0.8), std::make_pair(0.0, 1.0));
}

TEST(ToolbarDocking, SizeForEdgeTurnsTheLongSideAlongTheEdge) {
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
  // Measured lying and shown standing; the bottom case below turns the other way, and the last one
  // needs no turn.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, QSizeF(500, 52)), QSizeF(52, 500));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::bottom, QSizeF(52, 500)), QSizeF(500, 52));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::right, QSizeF(52, 500)), QSizeF(52, 500));
}

TEST(ToolbarDocking, OffsetForEdge) {
  // A 400 long toolbar has a travel of 600 along the top and bottom but 200 along the sides. The
  // fixed coordinate is 600 - 50 = 550 at the bottom and 1000 - 50 = 950 at the right.
  const QSizeF page(1000, 600);
  struct Case {
    ToolbarEdge edge;
    double fraction;
    QSizeF toolbar;
    QPointF expected;
  };
  const Case cases[] = {
      {ToolbarEdge::top, 0.5, {400, 50}, {300, 0}},     {ToolbarEdge::top, 0.0, {400, 50}, {0, 0}},
      {ToolbarEdge::top, 1.0, {400, 50}, {600, 0}},     {ToolbarEdge::bottom, 0.25, {400, 50}, {150, 550}},
      {ToolbarEdge::left, 0.5, {50, 400}, {0, 100}},    {ToolbarEdge::right, 1.0, {50, 400}, {950, 200}},
      {ToolbarEdge::right, 0.0, {50, 400}, {950, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toolbarOffsetForEdge(c.edge, c.fraction, page, c.toolbar), c.expected)
        << toolbarEdgeText(c.edge) << " " << c.fraction;
}

TEST(ToolbarDocking, FractionForAlignedDrag) {
  struct Case {
    double cursor, grab, parent, toolbar, left, right, expected;
  };
  // The travel is 600 in the cases with a 1000 wide parent: cursor 260 gives 60 / 600 = 0.1,
  // raised to 0.2, and cursor 900 gives about 1.17, lowered to 0.8. Parents of 300 and 400 leave a
  // travel of -100 and 0, where the cursor no longer matters.
  const Case cases[] = {
      {500, 200, 1000, 400, 0, 1, 0.5},    // centred
      {200, 200, 1000, 400, 0, 1, 0.0},    // against the start
      {-50, 200, 1000, 400, 0, 1, 0.0},    // past the start
      {2000, 200, 1000, 400, 0, 1, 1.0},   // past the end
      {260, 200, 1000, 400, 0.2, 0.8, 0.2}, // held by the lower bound
      {900, 200, 1000, 400, 0.2, 0.8, 0.8}, // held by the upper bound
      {500, 100, 300, 400, 0.2, 0.8, 0.5},  // narrower than the toolbar: centred
      {500, 100, 300, 400, 0.6, 0.8, 0.6},  // ... within the bounds
      {500, 100, 400, 400, 0, 1, 0.5},      // no travel at all
      {500, 200, 1000, 400, 0.9, 0.1, 0.1}, // conflicting bounds: the upper one wins
  };
  // Compared with a tolerance of a few units in the last place, as the fraction comes from a
  // division.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(fractionForAlignedDrag(c.cursor, c.grab, c.parent, c.toolbar, c.left, c.right), c.expected)
        << c.cursor << " " << c.grab << " " << c.parent << " " << c.toolbar;
}

TEST(ToolbarDocking, NearestEdge) {
  const QSizeF size(1000, 600);
  using E = ToolbarEdge;
  struct Case {
    QPointF cursor;
    bool multi;
    E docked;
    std::optional<E> previewed;
    E expected;
    // Printed when the case fails, to name the rule it stands for.
    const char* why;
  };
  // Distances are compared after the bias. At (30, 60) the previewed top counts 60 - 50 = 10
  // against left 30 and stays; at (30, 81) it counts 31 and loses. At (60, 30) the previewed left
  // counts 10 against top 30. In the tie at (100, 100) the previewed bottom still counts 450, so
  // the bias doesn't touch the two edges that tie at 100.
  const Case cases[] = {
      {{10, 300}, false, E::top, E::top, E::top, "top only: always the docked edge"},
      {{990, 590}, false, E::bottom, std::nullopt, E::bottom, "top only, docked elsewhere"},
      {{500, 5}, true, E::left, std::nullopt, E::top, "nearest edge, no preview"},
      {{30, 60}, true, E::top, E::top, E::top, "left 30 is not 50 px closer than top 60"},
      {{30, 80}, true, E::top, E::top, E::top, "exactly 50 px closer: the preview stays"},
      {{30, 81}, true, E::top, E::top, E::left, "more than 50 px closer: the preview moves"},
      {{60, 30}, true, E::left, E::left, E::left, "the bias keeps the left preview"},
      {{100, 100}, true, E::bottom, E::bottom, E::top, "top and left tie: top comes first"},
      {{900, 500}, true, E::top, E::top, E::right, "right and bottom tie: right comes first"},
      {{100, 500}, true, E::top, std::nullopt, E::bottom, "bottom and left tie: bottom comes first"},
  };
  for (const auto& c : cases) EXPECT_EQ(nearestToolbarEdge(c.cursor, size, c.multi, c.docked, c.previewed), c.expected) << c.why;
}

}  // namespace
}  // namespace zr
