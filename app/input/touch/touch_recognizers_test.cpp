/*
 * Drives the recognizers with injected touches on a plain widget and compares the logged callbacks
 * with the expected ones. Callbacks append lines to one list, and a manual clock lets a test stop
 * 1 ms before a timer is due and then step onto it. The order of presses, clock steps and releases
 * is itself the input under test, so moving one of them changes the gesture. A set of recognizers
 * is installed before the touches that it should hear.
 */
#include "input/touch/gesture_detector.h"
#include "input/touch/touch_recognizers.h"
#include "testing/touch_screen_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

namespace zr {
namespace {

using Calls = std::vector<std::string>;
using testing::TouchScreen;

std::string at(QPointF p) { return std::to_string(int(p.x())) + "," + std::to_string(int(p.y())); }

// Takes every pointer after the first `skip`, to show what losing one does.
class TakeLater : public GestureRecognizer {
public:
  TakeLater(GestureBinding& binding, int skip) : GestureRecognizer(binding), skip_(skip) {}
  void addAllowedPointer(const GesturePointerEvent& down) override {
    // The count runs on for the life of the recognizer. With a skip of 1, the second pointer and
    // those after it are claimed at once, and the other recognizers lose them.
    if (seen_++ < skip_) return;
    binding_.arena().add(down.pointer, this).resolve(GestureDisposition::accepted);
  }

private:
  int skip_;
  int seen_ = 0;
};

// The gesture set of the remote image, each callback writing what it heard.
class Recognizers : public ::testing::Test {
protected:
  Recognizers() {
    view.resize(800, 600);
    view.show();
    detector = new RawGestureDetector(view, clock);
  }

  void useAll() {
    GestureBinding& b = detector->binding();
    std::vector<std::unique_ptr<GestureRecognizer>> set;
    auto tap = std::make_unique<TapGestureRecognizer>(b);
    tap->onTapDown = [this](const TapDownDetails& d) { log("tapDown " + at(d.localPosition)); };
    tap->onTapUp = [this](const TapUpDetails& d) { log("tapUp " + at(d.localPosition)); };
    tap->onTap = [] {};
    set.push_back(std::move(tap));
    auto dt = std::make_unique<DoubleTapGestureRecognizer>(b);
    dt->onDoubleTapDown = [this](const TapDownDetails& d) { log("doubleTapDown " + at(d.localPosition)); };
    dt->onDoubleTap = [this] { log("doubleTap"); };
    set.push_back(std::move(dt));
    auto lp = std::make_unique<LongPressGestureRecognizer>(b);
    lp->onLongPressDown = [this](const LongPressDownDetails& d) { log("longPressDown " + at(d.localPosition)); };
    lp->onLongPress = [this] { log("longPress"); };
    lp->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails& d) {
      log("longPressMove " + at(d.localPosition));
    };
    lp->onLongPressUp = [this] { log("longPressUp"); };
    set.push_back(std::move(lp));
    set.push_back(holdTapMove());
    auto dft = std::make_unique<DoubleFinerTapGestureRecognizer>(b);
    dft->onDoubleFinerTapDown = [this](const TapDownDetails& d) { log("dftDown " + at(d.localPosition)); };
    dft->onDoubleFinerTap = [this](const TapDownDetails&) { log("dft"); };
    set.push_back(std::move(dft));
    set.push_back(custom());
    detector->setGestures(std::move(set));
  }
  std::unique_ptr<HoldTapMoveGestureRecognizer> holdTapMove() {
    auto r = std::make_unique<HoldTapMoveGestureRecognizer>(detector->binding());
    r->onHoldDragStart = [this](const DragStartDetails&) { log("holdDragStart"); };
    r->onHoldDragUpdate = [this](const DragUpdateDetails& d) { log("holdDragUpdate " + at(d.localPosition)); };
    r->onHoldDragEnd = [this](const DragEndDetails&) { log("holdDragEnd"); };
    return r;
  }
  std::unique_ptr<CustomTouchGestureRecognizer> custom() {
    auto r = std::make_unique<CustomTouchGestureRecognizer>(detector->binding());
    r->onOneFingerPanStart = [this](const DragStartDetails& d) { log("panStart " + at(d.localPosition)); };
    r->onOneFingerPanUpdate = [this](const DragUpdateDetails& d) { log("panUpdate " + at(d.delta)); };
    r->onOneFingerPanEnd = [this](const DragEndDetails&) { log("panEnd"); };
    r->onOneFingerPanCancel = [this] { log("panCancel"); };
    r->onTwoFingerScaleStart = [this](const ScaleStartDetails&) { log("scaleStart"); };
    r->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& d) { log("scaleUpdate " + std::to_string(d.scale)); };
    r->onTwoFingerScaleEnd = [this](const ScaleEndDetails&) { log("scaleEnd"); };
    r->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails& d) { log("threeUpdate " + at(d.delta)); };
    return r;
  }

  void log(std::string s) { calls.push_back(std::move(s)); }
  void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
  // The names of the calls, without their details.
  Calls names(Calls in) const {
    // A line without details has no space; find then returns npos and substr keeps the whole line.
    for (auto& c : in) c = c.substr(0, c.find(' '));
    return in;
  }
  // The calls whose names start with one of `prefixes`, in order.
  Calls only(std::initializer_list<const char*> prefixes) const {
    Calls out;
    for (const auto& c : calls)
      for (const char* p : prefixes)
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          // Without the break, a line that matches two prefixes would be listed twice.
          break;
        }
    return out;
  }
  // Matches by prefix, so longPress also counts the longPressDown and longPressMove lines.
  size_t count(const std::string& prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  // Members are destroyed in reverse order, so the clock outlives the view.
  ManualClock clock;
  QWidget view;
  RawGestureDetector* detector = nullptr;
  TouchScreen screen{view};
  Calls calls;
};

TEST_F(Recognizers, ASingleTapIsReportedOnceTheOtherRecognizersGiveUp) {
  useAll();
  screen.press(1, {100, 100});
  advance(50);
  screen.release(1);
  // The first tap has now waited 249 of its 300 ms. The next step passes 350 ms on the clock,
  // where the hold-drag recognizer gives up.
  advance(249);
  EXPECT_EQ(count("tap"), 0u);  // the double tap and hold-drag recognizers still hold the arena
  advance(100);
  EXPECT_EQ(calls, (Calls{"longPressDown 100,100", "tapDown 100,100", "tapUp 100,100"}));
}

TEST_F(Recognizers, ADoubleTapWinsBothTouchesAndTheTwoFingerWindowStillCountsThem) {
  useAll();
  screen.press(1, {100, 100});
  advance(50);
  screen.release(1);
  advance(100);
  screen.press(2, {104, 102});
  advance(50);
  screen.release(2);
  // The two-finger window opened with the first down and closes at 300 ms. The lifts came at 50
  // and 200 ms, so both count although the double tap won the pointers.
  advance(400);
  // The hold-drag recognizer hears the second touch end before it loses it.
  EXPECT_EQ(calls, (Calls{"longPressDown 100,100", "doubleTapDown 104,102", "dftDown 104,102", "longPressDown 104,102",
                          "doubleTap", "holdDragEnd", "dft"}));
}

TEST_F(Recognizers, ALongPressWinsAfter500msAndFollowsTheFinger) {
  useAll();
  screen.press(1, {100, 100});
  advance(499);
  EXPECT_EQ(count("longPress"), 1u);  // only the down
  advance(1);
  screen.move(1, {130, 100});
  screen.release(1);
  advance(400);
  EXPECT_EQ(only({"long", "tapUp", "pan"}),
            (Calls{"longPressDown 100,100", "longPress", "longPressMove 130,100", "longPressUp"}));
  EXPECT_EQ(count("tapDown"), 1u);  // the press deadline reported it at 100 ms
}

// The steps to 110, 120 and 130 report nothing. The step to 140 gives a start and an update, and
// the one to 150 a second update. The fingers are then 200 by 50 apart, a distance of 206.155;
// moving the second to x 320 makes it 225.610, and the quotient is 1.094371.
TEST_F(Recognizers, ASecondFingerTurnsAPanIntoAScaleAtOnce) {
  useAll();
  screen.press(1, {100, 100});
  screen.drag(1, {0, 10}, 5);
  screen.press(2, {300, 100});
  screen.move(2, {320, 100});
  EXPECT_EQ(only({"pan", "scale"}), (Calls{"panStart 100,140", "panUpdate 0,10", "panUpdate 0,10", "panEnd",
                                           "scaleStart", "scaleUpdate 1.094371"}));
  EXPECT_EQ(count("tap") + count("doubleTap") + count("longPress ") + count("hold"), 0u);
}

TEST_F(Recognizers, ThreeFingersLeavingOneStartTheScaleOnlyAfterAQuietDebounce) {
  useAll();
  screen.pressAll({{1, {100, 100}}, {2, {200, 100}}, {3, {300, 100}}});
  screen.moveAll({0, 20});
  screen.moveAll({0, 20});
  const size_t threeFingers = count("threeUpdate");
  EXPECT_GT(threeFingers, 0u);
  screen.release(3);
  // Two fingers remain, but the state is still the three-finger one. This update arms the 200 ms
  // debounce and the one 150 ms later arms it again, which gives two more drag updates and delays
  // the scale until 200 ms after the second.
  screen.move(1, {100, 145});
  advance(150);
  screen.move(1, {100, 150});
  advance(199);
  EXPECT_EQ(count("threeUpdate"), threeFingers + 2);
  EXPECT_EQ(count("scale"), 0u);
  // The timer itself reports the start; the move after it brings the first scale update.
  advance(1);
  screen.move(1, {100, 155});
  EXPECT_EQ(names(only({"scale"})), (Calls{"scaleStart", "scaleUpdate"}));
  EXPECT_EQ(count("threeUpdate"), threeFingers + 2);
}

struct PanAfterPan {
  const char* name;
  int pauseMs;
  bool newStart;
};

// The state lasts 200 ms past a pan's end, so a pause of 100 ms continues the pan and one of 250
// ms needs a new start. The three updates are two from the five-step drag and one from the
// four-step drag, whose first three steps stay within the slop.
TEST_F(Recognizers, APanSoonAfterAnotherContinuesIt) {
  for (const PanAfterPan& c : {PanAfterPan{"within", 100, false}, PanAfterPan{"after", 250, true}}) {
    SCOPED_TRACE(c.name);
    calls.clear();
    useAll();
    screen.press(1, {100, 100});
    screen.drag(1, {0, 10}, 5);
    screen.release(1);
    advance(c.pauseMs);
    screen.press(2, {400, 100});
    screen.drag(2, {0, 10}, 4);
    EXPECT_EQ(count("panStart"), c.newStart ? 2u : 1u);
    EXPECT_EQ(count("panUpdate"), 3u);
    // Pending timers run out here, so the next row does not inherit them.
    advance(1000);
    screen.release(2);
    advance(1000);
  }
}

TEST_F(Recognizers, LosingAPointerCancelsAPanButNotAScale) {
  std::vector<std::unique_ptr<GestureRecognizer>> set;
  set.push_back(custom());
  set.push_back(std::make_unique<TakeLater>(detector->binding(), 1));
  detector->setGestures(std::move(set));
  screen.press(1, {100, 100});
  screen.drag(1, {0, 10}, 5);
  // The pan has already ended when the pointer is lost, but its state is kept for the debounce, so
  // a cancel follows the end.
  screen.press(2, {300, 300});
  EXPECT_EQ(only({"panEnd", "panCancel"}), (Calls{"panEnd", "panCancel"}));
  screen.releaseAll();
  advance(500);

  calls.clear();
  // A moved-from vector has unspecified contents, so it is cleared before it is filled again.
  set.clear();
  set.push_back(custom());
  set.push_back(std::make_unique<TakeLater>(detector->binding(), 2));
  detector->setGestures(std::move(set));
  screen.pressAll({{1, {100, 100}}, {2, {200, 100}}});
  screen.move(2, {260, 100});
  screen.press(3, {400, 400});
  // The scale has no cancel callback, so losing the third pointer shows as an end alone.
  EXPECT_EQ(only({"scaleStart", "scaleEnd", "panCancel"}), (Calls{"scaleStart", "scaleEnd"}));
}

// The downs come at 0, 30 and 150 ms. The second is too early to pair with the first and takes its
// place, and the third follows 120 ms later and pairs with it.
TEST_F(Recognizers, ATouchTooSoonAfterTheFirstTapStartsAfresh) {
  useAll();
  screen.press(1, {100, 100});
  advance(10);
  screen.release(1);
  advance(20);
  screen.press(2, {100, 100});  // 30 ms after the first down
  advance(20);
  screen.release(2);
  advance(100);
  screen.press(3, {102, 100});
  advance(20);
  screen.release(3);
  advance(1000);
  // The second touch became the first tap of a double tap with the third.
  EXPECT_EQ(only({"doubleTap"}), (Calls{"doubleTapDown 102,100", "doubleTap"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "dft"), 0);  // three touches lifted in its window
}

// The second touch restarts the sequence, so the third is the one to hold. The log stays empty
// until the hold timer fires, 300 ms after that touch goes down.
TEST_F(Recognizers, AHoldDragWaitsForATouchAfterTheRestartedFirstTap) {
  std::vector<std::unique_ptr<GestureRecognizer>> set;
  set.push_back(holdTapMove());
  detector->setGestures(std::move(set));
  screen.press(1, {100, 100});
  advance(10);
  screen.release(1);
  advance(20);
  screen.press(2, {100, 100});
  advance(20);
  screen.release(2);
  advance(100);
  screen.press(3, {102, 100});
  advance(299);
  EXPECT_TRUE(calls.empty());
  advance(1);
  EXPECT_EQ(calls, (Calls{"holdDragStart"}));
}

TEST_F(Recognizers, ASecondTouchFarAwayIsNoHoldDrag) {
  useAll();
  screen.press(1, {100, 100});
  advance(50);
  screen.release(1);
  advance(100);
  // This is 150 from the first tap, beyond the 100 allowed for a second touch.
  screen.press(2, {250, 100});
  advance(600);
  EXPECT_EQ(count("hold"), 0u);
  EXPECT_EQ(count("longPress"), 3u);  // two downs and the press of the second touch
}

TEST_F(Recognizers, TapThenHoldStartsAHoldDragThatMovesPastTheSlop) {
  useAll();
  screen.press(1, {100, 100});
  advance(50);
  screen.release(1);
  advance(100);
  screen.press(2, {100, 100});
  advance(299);
  EXPECT_EQ(count("holdDragStart"), 0u);
  advance(1);
  EXPECT_EQ(count("holdDragStart"), 1u);
  // A distance of 10 is within the touch slop and 20 is past it. The update then carries the
  // finger's position, not the distance beyond the slop.
  screen.move(2, {110, 100});
  EXPECT_EQ(count("holdDragUpdate"), 0u);
  screen.move(2, {120, 100});
  screen.release(2);
  advance(500);
  // The tap recognizer reports the press of the held touch, and no more.
  EXPECT_EQ(only({"hold", "tap", "longPress ", "pan"}),
            (Calls{"tapDown 100,100", "holdDragStart", "holdDragUpdate 120,100", "holdDragEnd"}));
}

struct FingerTap {
  const char* name;
  int fingers;
  size_t taps;
};

// Presses are 10 ms apart, so even three fingers have lifted long before the 300 ms window closes,
// and the rows differ in the number of lifts.
TEST_F(Recognizers, OnlyTwoFingersLiftedInTheWindowMakeATwoFingerTap) {
  for (const FingerTap& c : {FingerTap{"one", 1, 0}, FingerTap{"two", 2, 1}, FingerTap{"three", 3, 0}}) {
    SCOPED_TRACE(c.name);
    calls.clear();
    useAll();
    for (int f = 1; f <= c.fingers; ++f) {
      screen.press(f, {100 * f, 100});
      advance(10);
    }
    for (int f = 1; f <= c.fingers; ++f) screen.release(f);
    advance(1000);
    EXPECT_EQ(count("dft "), 0u);
    // The prefix dft also matches dftDown, so the difference is the number of completed taps.
    EXPECT_EQ(count("dft") - count("dftDown"), c.taps);
    // Every finger after the first reports its down.
    EXPECT_EQ(count("dftDown"), size_t(c.fingers - 1));
  }
}

// The slide of 20 drops the second finger after its down was reported. Its lift is not counted,
// and the single lift left makes no tap.
TEST_F(Recognizers, AFingerThatSlidesIsDroppedFromATwoFingerTap) {
  useAll();
  screen.press(1, {100, 100});
  screen.press(2, {300, 100});
  screen.move(2, {320, 100});
  screen.release(2);
  screen.release(1);
  advance(1000);
  EXPECT_EQ(count("dftDown"), 1u);
  EXPECT_EQ(count("dft") - count("dftDown"), 0u);
}

TEST_F(Recognizers, MouseEventsTheToolkitMakesOfTouchesDoNotReachTheView) {
  struct Clicks : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) ++n;
      // Returning false lets the event go on to the view, so the filter counts without changing
      // what happens.
      return false;
    }
  } clicks;
  useAll();
  view.installEventFilter(&clicks);
  screen.press(1, {100, 100});
  screen.release(1);
  // Runs what is still queued, so a mouse event posted late would be counted too.
  QApplication::processEvents();
  EXPECT_EQ(clicks.n, 0);
  view.removeEventFilter(&clicks);
}

}  // namespace
}  // namespace zr
