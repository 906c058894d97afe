// The small shared controls, through their widgets.
#include "dialogs/controls/small_controls.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using namespace std::chrono_literals;

// The press at (10, 10) arms the button, the move to x 300 leaves its 150 wide rect and disarms
// it, and the release there finds nothing to complete. The full click afterwards shows that a
// cancelled press leaves no state behind.
TEST(FixedWidthButton, APressDraggedAwayIsCancelledWithoutATap) {
  int taps = 0;
  FixedWidthButton b([&] { ++taps; }, "Help");
  b.resize(150, 40);
  b.show();
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(b.pressed());
  EXPECT_EQ(b.fillColor(), QColor::fromRgba(0xFF0071FF));
  EXPECT_EQ(b.borderColor(), QColor::fromRgba(0xFF0071FF));
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 10), b.mapToGlobal(QPointF(300, 10)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  // sendEvent delivers before it returns, so the cancelled state can be checked on the next line.
  QCoreApplication::sendEvent(&b, &move);
  EXPECT_FALSE(b.pressed());
  EXPECT_EQ(b.fillColor(), QColor(Qt::transparent));
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(300, 10));
  EXPECT_EQ(taps, 0);
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(b.width(), 150);
}

// The label has 150 - 2 * 8 - 2 * 12 = 110 pixels. "Short" fits at the largest size, 20; the long
// text fits at none, falls to 12 and is cut with an ellipsis.
TEST(FixedWidthButton, BordersFollowHoverAndALongLabelShrinksThenIsCut) {
  FixedWidthButton b({}, "Short");
  EXPECT_EQ(b.borderColor(), QColor(Qt::white));
  b.hovered.set(true);
  EXPECT_EQ(b.borderColor(), QColor::fromRgba(0xFF999999));
  EXPECT_EQ(b.labelPixelSize(), 20);
  FixedWidthButton longer({}, "A label far too long to fit on one line of the button");
  longer.resize(150, 40);
  EXPECT_EQ(longer.labelPixelSize(), 12);
  EXPECT_TRUE(longer.shownLabel().endsWith(QChar(0x2026)));
  EXPECT_FALSE(longer.shownLabel().contains('\n'));
}

// Both clicks land at the same clock time, so the second sets the target to 2 while the shown
// angle is still 0. At 100 ms the 200 ms spin is under way, and at 300 ms progress is capped at 1,
// which gives exactly 2.
TEST(AnimatedRotation, EachClickSpinsOnceAndRunsOnPressed) {
  ManualClock clock;
  int pressed = 0;
  std::vector<bool> hovers;
  AnimatedRotationWidget w(
      clock, [&] { ++pressed; }, new QLabel("x"), [&](bool h) { hovers.push_back(h); });
  w.resize(20, 20);
  // Needed for the spin: a release on a hidden widget calls the callback but adds no turn.
  w.show();
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(w.turns(), 2);
  clock.advance(100ms);
  EXPECT_GT(w.shownTurns(), 0.0);
  EXPECT_LT(w.shownTurns(), 2.0);
  clock.advance(200ms);
  EXPECT_DOUBLE_EQ(w.shownTurns(), 2.0);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&w, &leave);
  // Only a Leave was sent, so a single false is expected.
  EXPECT_EQ(hovers, std::vector<bool>{false});
}

// Steps are measured from the previous position, not from the press: pressed at 2, the move to 7
// gives 5 and the move to 4 gives -3. The moves before the press and after the release report
// nothing.
TEST(DraggableDivider, ReportsEachMoveWhileHeldOnly) {
  std::vector<double> moves;
  DraggableDivider d([&](double dx) { moves.push_back(dx); });
  d.resize(5, 40);
  d.show();
  EXPECT_EQ(d.cursor().shape(), Qt::SizeHorCursor);
  auto move = [&](double x, Qt::MouseButtons held) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, 5), d.mapToGlobal(QPointF(x, 5)), Qt::NoButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &e);
  };
  move(3, Qt::NoButton);  // hovering does nothing
  QTest::mousePress(&d, Qt::LeftButton, {}, QPoint(2, 5));
  move(7, Qt::LeftButton);
  move(4, Qt::LeftButton);
  QTest::mouseRelease(&d, Qt::LeftButton, {}, QPoint(4, 5));
  move(9, Qt::NoButton);
  EXPECT_EQ(moves, (std::vector<double>{5, -3}));
}

// The three vectors run in parallel, one entry per key, and must have equal lengths because the
// test indexes them together.
struct BufferCase {
  const char* name;
  std::vector<std::pair<int, const char*>> keys;  // pause before, character
  std::vector<ListSearchAction> answers;
  std::vector<const char*> buffers;
};

class Buffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(Buffer, AnswersAndGrowsByTheTimeRules) {
  ManualClock clock;
  TimeoutStringBuffer buffer(clock);
  const auto& c = GetParam();
  for (size_t i = 0; i < c.keys.size(); ++i) {
    // The pause passes before its key is typed, so it is the gap since the previous key.
    clock.advance(std::chrono::milliseconds(c.keys[i].first));
    EXPECT_EQ(buffer.input(c.keys[i].second), c.answers[i]) << i;
    EXPECT_EQ(buffer.buffer(), c.buffers[i]) << i;
  }
}

using LA = ListSearchAction;
// A repeat means next only while the buffer equals that one character: after "ab" another B gives
// "abb" and a search. The last two cases pin the limit, where 1500 ms still extends the buffer and
// 1501 ms starts it anew.
INSTANTIATE_TEST_SUITE_P(
    Keys, Buffer,
    ::testing::Values(BufferCase{"SameKeyTwiceIsNext", {{0, "A"}, {100, "A"}}, {LA::search, LA::next}, {"a", "a"}},
                      BufferCase{"DifferentKeysGrow",
                                 {{0, "A"}, {100, "B"}, {100, "B"}},
                                 {LA::search, LA::search, LA::search},
                                 {"a", "ab", "abb"}},
                      BufferCase{"APauseOver1500Resets", {{0, "a"}, {1501, "b"}}, {LA::search, LA::search}, {"a", "b"}},
                      BufferCase{
                          "APauseOfExactly1500Keeps", {{0, "a"}, {1500, "b"}}, {LA::search, LA::search}, {"a", "ab"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListSearch, TypedCharactersSearchAndRepeatsGoToTheNext) {
  ManualClock clock;
  TimeoutStringBuffer buffer(clock);
  QWidget list;
  std::vector<std::string> seen;
  // The listener becomes a child of list, which deletes it.
  new ListSearchActionListener(
      &list, buffer, [&](const QString& t) { seen.push_back("next " + t.toStdString()); },
      [&](const QString& t) { seen.push_back("search " + t.toStdString()); });
  list.show();
  QTest::keyClick(&list, Qt::Key_D);
  QTest::keyClick(&list, Qt::Key_D);
  // Shift carries no text, so it neither reaches the buffer nor breaks the sequence: the O after
  // it extends "d" to "do".
  QTest::keyClick(&list, Qt::Key_Shift);  // no character
  QTest::keyClick(&list, Qt::Key_O);
  EXPECT_EQ(seen, (std::vector<std::string>{"search d", "next d", "search do"}));
}

}  // namespace
}  // namespace zr
