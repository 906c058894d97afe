// Session overlays: the blockable overlay, floating views with stored places, the quality read-out.
#include "dialogs/overlays/blockable_overlay.h"
#include "dialogs/overlays/draggable.h"
#include "testing/pump.h"
#include "dialogs/overlays/quality_monitor.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

using namespace std::chrono_literals;

struct MapStore {
  std::map<std::string, std::string> values;
  int writes = 0;
  PositionStore store() {
    PositionStore s;
    // Looking the key up with count first keeps a read from adding an empty entry through
    // operator[]; an absent key reads as an empty string.
    s.get = [this](const std::string& k) { return values.count(k) ? values[k] : std::string(); };
    s.set = [this](const std::string& k, const std::string& v) {
      values[k] = v;
      ++writes;
    };
    return s;
  }
};

// A million is the telling case: a general shortest form could come out as 1e+06, while the stored
// text must keep plain digits and end in ".0".
TEST(DraggablePosition, NumbersAreWrittenInTheirShortestFormWithWholeNumbersAsReals) {
  EXPECT_EQ(formatDraggablePosition(QPointF(20, 80)), "20.0,80.0");
  EXPECT_EQ(formatDraggablePosition(QPointF(12.5, -3.25)), "12.5,-3.25");
  EXPECT_EQ(formatPositionNumber(0.1), "0.1");
  EXPECT_EQ(formatPositionNumber(1000000), "1000000.0");
}

// Covers no text, too few or too many parts, a missing half and text that is no number. In "3.5,x"
// the good first half must not be kept: the whole position becomes invalid.
TEST(DraggablePosition, UnreadableSavedValuesGiveTheInvalidMarker) {
  for (const char* saved : {"", "12", "1,2,3", "a,b", "1,", "3.5,x"}) {
    MapStore m;
    m.values[kOptionDraggablePositionChat] = saved;
    ManualClock clock;
    DraggableKeyPosition p(kOptionDraggablePositionChat, m.store(), clock);
    p.load();
    EXPECT_TRUE(p.isInvalid()) << saved;
  }
}

// The moves come at 0, 400, 800, 1200 and 1600 ms and the loop ends at 2000 ms, only 400 ms after
// the last one. No write so far shows that each move restarts the 500 ms wait; 100 ms more
// completes it, with one write of the last place.
TEST(DraggablePosition, ManyMovesStoreOnlyTheLastPlaceAndItSurvivesARestart) {
  MapStore m;
  ManualClock clock;
  {
    DraggablePositions positions(m.store(), clock);
    positions.load();
    for (int i = 1; i <= 5; ++i) {
      positions.mobile.update(QPointF(10 * i, 20.5));
      clock.advance(400ms);
    }
    EXPECT_EQ(m.writes, 0);
    clock.advance(100ms);
    EXPECT_EQ(m.writes, 1);
    EXPECT_EQ(m.values[kOptionDraggablePositionMobile], "50.0,20.5");
  }
  // The first set of positions is gone by here, so the place can come only from the stored text.
  // The chat was never moved and has no entry, which leaves it invalid.
  DraggablePositions again(m.store(), clock);
  again.load();
  EXPECT_EQ(again.mobile.pos(), QPointF(50, 20.5));
  EXPECT_TRUE(again.chat.isInvalid());
}

// Records what the floating window asks of its model: the places reported to it and the number of
// hide requests. The focus value starts as true, so a test has to set it to false to see the
// unfocused look.
class FakeChat : public ChatWindowModel {
public:
  Observable<bool> focus{true};
  std::vector<QPointF> places;
  int hides = 0;
  Observable<bool>& isWindowFocus() override { return focus; }
  QWidget* buildChatPage() override { return new QLabel("messages"); }
  void hideChatWindowOverlay() override { ++hides; }
  void setChatWindowPosition(QPointF p) override { places.push_back(p); }
};

// Gives each test a 1200 by 800 window, an empty store and a clock that moves only when told. The
// store and the clock are declared before the positions and so are destroyed after them, which
// matters because the positions keep references to both.
class Floating : public ::testing::Test {
protected:
  MapStore m;
  ManualClock clock;
  QWidget window;
  FakeChat chat;
  std::unique_ptr<DraggablePositions> positions;
  Floating() {
    window.resize(1200, 800);
    positions = std::make_unique<DraggablePositions>(m.store(), clock);
  }
  // Reads the store before building the view, so a test that wants a saved place must put it into
  // the map before calling this.
  Draggable* chatWindow() {
    positions->load();
    auto* d = makeDraggableChatWindow(positions->chat, QPointF(100, 100), 250, 350, chat, &window);
    window.show();
    d->show();
    return d;
  }
};

// Nothing is stored, so the chat takes the initial place of 100,100. That place goes through the
// same delayed save as a drag: no write at first, one entry after 500 ms.
TEST_F(Floating, WithoutASavedPlaceTheChatOpensAtItsInitialPlaceSavedLater) {
  Draggable* d = chatWindow();
  EXPECT_EQ(d->pos(), QPoint(100, 100));
  EXPECT_EQ(d->size(), QSize(250, 350));
  EXPECT_EQ(m.writes, 0);
  clock.advance(500ms);
  EXPECT_EQ(m.values[kOptionDraggablePositionChat], "100.0,100.0");
}

// The furthest x that keeps a 250 wide chat inside a 1200 wide window is 1200 - 250 = 950. The y
// of 50 already fits and stays, and the corrected place replaces the stored one.
TEST_F(Floating, ASavedPlaceBeyondTheWindowIsMovedInsideAndSaved) {
  m.values[kOptionDraggablePositionChat] = "3000.0,50.0";
  Draggable* d = chatWindow();
  EXPECT_EQ(d->pos(), QPoint(950, 50));
  clock.advance(500ms);
  EXPECT_EQ(m.values[kOptionDraggablePositionChat], "950.0,50.0");
}

// In a 200 by 300 window a 250 by 350 chat has no room on either axis. Fitting its far edges would
// give -50,-50; the expected place is the origin, which keeps the title bar in reach.
TEST_F(Floating, AWindowSmallerThanTheChatPutsItAtTheOrigin) {
  m.values[kOptionDraggablePositionChat] = "40.0,40.0";
  window.resize(200, 300);
  Draggable* d = chatWindow();
  EXPECT_EQ(d->pos(), QPoint(0, 0));
}

TEST_F(Floating, DraggingTheChatDownStopsAtTheBottomAndIsLiftedAboveTheTabBar) {
  Draggable* d = chatWindow();
  // Drops any places reported while the window was opening, so that the count below belongs to the
  // drag alone.
  chat.places.clear();
  // The title bar is the drag handle.
  QWidget* bar = d->findChild<QWidget*>("customAppBar");
  ASSERT_NE(bar, nullptr);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(50, 10));
  // The move is built by hand to carry the held left button and a point far outside the bar. From
  // y 10 to y 2010 it asks for 2000 pixels down, but the chat ends at 800 - 28 - 350 = 422.
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 2010), bar->mapToGlobal(QPointF(50, 2010)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(50, 10));
  ASSERT_EQ(chat.places.size(), 1u);
  EXPECT_EQ(d->pos(), QPoint(100, 800 - 28 - 350));
  clock.advance(500ms);
  EXPECT_EQ(m.values[kOptionDraggablePositionChat], "100.0,422.0");
}

TEST_F(Floating, TheChatTitleFadesWithoutFocusAndItsCloseHidesTheChat) {
  Draggable* d = chatWindow();
  QWidget* title = d->findChild<QWidget*>("chatTitle");
  ASSERT_NE(title, nullptr);
  auto* close = d->findChild<QWidget*>("chatClose");
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(chat.hides, 1);
  // The fade sits on the first widget inside the title, not on the title itself. The cast below
  // relies on that effect being an opacity effect.
  auto* effect = title->findChildren<QWidget*>().front()->graphicsEffect();
  ASSERT_NE(effect, nullptr);
  chat.focus.set(false);
  EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(effect)->opacity(), 0.4);
}

TEST_F(Floating, ThePhoneBarStaysWhollyInsideTheWindowAndItsButtonsAct) {
  positions->load();
  std::vector<std::string> pressed;
  MobileActions actions{[&] { pressed.push_back("back"); }, [&] { pressed.push_back("home"); },
                        [&] { pressed.push_back("recent"); }, [&] { pressed.push_back("hide"); }};
  // Gives the bar a valid place before it is built, so the drags start from a known point.
  positions->mobile.update(QPointF(500, 500));
  Draggable* d = makeDraggableMobileActions(positions->mobile, 1.0, actions, 200, 45, &window);
  window.show();
  d->show();
  QWidget* face = d->findChild<QWidget*>("mobileActions");
  // The first drag pushes the bar past the right and bottom edges, the second past the left and
  // top. The second starts where the first one stopped, and -9000 is more than the window's size
  // on both axes, hence the end at the origin.
  for (auto delta : {QPointF(5000, 5000), QPointF(-9000, -9000)}) {
    QTest::mousePress(face, Qt::LeftButton, {}, QPoint(100, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 20) + delta, face->mapToGlobal(QPointF(100, 20) + delta),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(face, &move);
    QTest::mouseRelease(face, Qt::LeftButton, {}, QPoint(100, 20));
    const QRect r = d->geometry();
    EXPECT_TRUE(window.rect().contains(r)) << r.x() << "," << r.y();
  }
  EXPECT_EQ(d->pos(), QPoint(0, 0));
  // Clicking after the drags also shows that the drag surface doesn't swallow the buttons' own
  // clicks.
  for (const char* name : {"back", "home", "recent", "hide"})
    QTest::mouseClick(d->findChild<QWidget*>(name), Qt::LeftButton);
  EXPECT_EQ(pressed, (std::vector<std::string>{"back", "home", "recent", "hide"}));
}

// A page that counts the presses it receives.
class Page : public QWidget {
public:
  int presses = 0;

protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class Session : public OverlaySession {
public:
  BlockableOverlayState* dialogs = nullptr;
  BlockableOverlayState* chat = nullptr;
  void setDialogOverlay(BlockableOverlayState& s) override { dialogs = &s; }
  void setChatOverlayState(BlockableOverlayState& s) override { chat = &s; }
};

// Setting the block twice must be heard once, as only a change is reported. The first click is
// used up in ending the block, and the page sees only the second.
TEST(Blockable, WhileBlockedThePageGetsNoPointerAndTheFirstClickOnlyEndsTheBlock) {
  QWidget window;
  auto* page = new Page;
  auto state = std::make_shared<BlockableOverlayState>();
  auto* overlay = new BlockableOverlay(page, state, &window);
  overlay->resize(400, 300);
  window.resize(400, 300);
  window.show();
  Session session;
  state->applyFfi(session);
  EXPECT_EQ(session.dialogs, state.get());
  EXPECT_EQ(session.chat, state.get());
  std::vector<bool> heard;
  auto sub = state->addMiddleBlockedListener([&](bool b) { heard.push_back(b); });
  state->setMiddleBlocked(true);
  state->setMiddleBlocked(true);
  EXPECT_EQ(heard, std::vector<bool>{true});
  // Finds the topmost child at the point and clicks that, much as a real pointer would be routed;
  // clicking the page directly would bypass whatever lies above it. The coordinates are converted
  // because the target need not start at the overlay's corner.
  auto press = [&](QPoint at) {
    QWidget* target = overlay->childAt(at);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(overlay, at));
  };
  press(QPoint(50, 50));
  EXPECT_EQ(page->presses, 0);
  EXPECT_FALSE(state->middleBlocked());
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  press(QPoint(50, 50));
  EXPECT_EQ(page->presses, 1);
  // A dialog inserted above blocks the page beneath it.
  auto* dialog = new QWidget;
  dialog->setObjectName("dialogMask");
  overlay->insertLayer(dialog);
  EXPECT_EQ(dialog->geometry(), overlay->rect());
  press(QPoint(60, 60));
  EXPECT_EQ(page->presses, 1);
}

// A frame rate of "0" turns the delay of 35 into 0ms, while "30" lets it through. A missing delay
// reads "-ms" whatever the frame rate, and units stay on the dash.
TEST(Quality, RowsReadTheFiguresWithTheirFallbacks) {
  QualityMonitorData d;
  d.fps = "0";
  d.delay = "35";
  d.targetBitrate = "1000";
  auto rows = qualityMonitorRows(d);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].value, "-");
  EXPECT_EQ(rows[2].label, "Delay");
  EXPECT_EQ(rows[2].value, "0ms");
  EXPECT_TRUE(rows[2].green);
  EXPECT_EQ(rows[3].value, "1000kb");
  d.fps = "30";
  EXPECT_EQ(qualityMonitorRows(d)[2].value, "35ms");
  d.delay.reset();
  EXPECT_EQ(qualityMonitorRows(d)[2].value, "-ms");
  d.targetBitrate.reset();
  EXPECT_EQ(qualityMonitorRows(d)[3].value, "-kb");
}

// The monitor is hidden explicitly, so showing its parent window doesn't reveal it; only a model
// value with the flag set does, and the texts are in place at once.
TEST(Quality, TakesNoSpaceWhileItsShowFlagIsOff) {
  Observable<QualityMonitorData> model;
  QWidget window;
  auto* monitor = new QualityMonitor(model, &window);
  window.show();
  EXPECT_FALSE(monitor->isVisible());
  QualityMonitorData d;
  d.show = true;
  d.speed = "1.2Mb/s";
  model.set(d);
  EXPECT_TRUE(monitor->isVisible());
  EXPECT_EQ(monitor->findChild<QLabel*>("qualityValue0")->text(), "1.2Mb/s");
  EXPECT_EQ(monitor->findChild<QLabel*>("qualityLabel3")->text(), "Target Bitrate");
}

}  // namespace
}  // namespace zr
