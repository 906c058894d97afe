/*
 * Synthetic touch, tablet and mouse events go to a real widget with the region on it, and the
 * tests compare the messages that come out. A real cursor model sits between two fakes: Host
 * receives its moves and Session receives the region's buttons, wheel and pinch steps. Both write
 * to one trace, so the order between moves and buttons is checked too. Time comes from a manual
 * clock, so the gesture deadlines pass when a test calls advance().
 */
#include "input/touch/touch_region.h"
#include "testing/touch_screen_fixture.h"

#include "foundation/core/window_scope.h"
#include "render/cursor_model.h"

#include <gtest/gtest.h>

#include <QTabletEvent>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>

namespace zr {
namespace {

using Trace = std::vector<std::string>;
using testing::TouchScreen;

// Cuts the fractions off, so traces compare whole pixels.
std::string xy(double x, double y) { return std::to_string(int(x)) + "," + std::to_string(int(y)); }

// The session object as the cursor model sees it: one 1920 x 1080 display shown
// at scale 1 from its origin in a 1280 x 748 window.
class Host : public SessionRenderHost {
public:
  explicit Host(Trace& trace) : trace_(trace) {}
  std::string peerId() const override { return "123456789"; }
  std::optional<QRectF> displayRect(int) const override { return QRectF(0, 0, 1920, 1080); }
  int displayCount() const override { return 1; }
  int curDisplayCount() const override { return 1; }
  bool isSupportMultiDisplay() const override { return false; }
  std::optional<QRectF> shownRect() const override { return QRectF(0, 0, 1920, 1080); }
  bool cursorEmbedded() const override { return false; }
  bool viewOnly() const override { return false; }
  bool keyboardPermission() const override { return true; }
  void frameArrived() override {}
  // The one method here that writes to the trace: a cursor move shows up only if the cursor model
  // passes it on.
  QCoro::Task<> moveMouse(double x, double y) override {
    trace_.push_back("move " + xy(x, y));
    co_return;
  }
  void refreshMousePos() override {}
  QSizeF windowSize() const override { return {1280, 748}; }
  double devicePixelRatio() const override { return 1; }
  QCoro::Task<nlohmann::ordered_json> bumpMouse(int, int) override { co_return nlohmann::ordered_json(false); }
  QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      std::shared_ptr<std::vector<RemoteWindowCoords>>) override {
    co_return std::nullopt;
  }
  CanvasModel* canvasModel() override { return nullptr; }
  CursorModel* cursorModel() override { return cursor; }
  ImageModel* imageModel() override { return nullptr; }
  TextureModel* textureModel() override { return nullptr; }
  // Set by the fixture after the model is built, since the model's constructor already takes this
  // host.
  CursorModel* cursor = nullptr;

private:
  Trace& trace_;
};

// What reaches the peer, written as the messages it gets.
class Session : public TouchSession {
public:
  explicit Session(Trace& trace) : trace_(trace) {}
  CursorModel* cursorModel() override { return cursor; }
  std::string peerPlatform() override { return platform; }
  bool keyboardPermission() override { return keyboard; }
  bool relativeMouseMode() override { return relative; }
  // Writes the same two entries as tapDown followed by tapUp, so a trace does not tell the two
  // ways apart.
  QCoro::Task<> tap(MouseButtons b) override {
    trace_.push_back(std::string("down ") + name(b));
    trace_.push_back(std::string("up ") + name(b));
    co_return;
  }
  QCoro::Task<> tapDown(MouseButtons b) override {
    trace_.push_back(std::string("down ") + name(b));
    co_return;
  }
  QCoro::Task<> tapUp(MouseButtons b) override {
    trace_.push_back(std::string("up ") + name(b));
    co_return;
  }
  // With "down" or "up" as type, the entry reads like those of tapDown and tapUp.
  QCoro::Task<> sendMouse(std::string type, MouseButtons b) override {
    trace_.push_back(type + " " + name(b));
    co_return;
  }
  QCoro::Task<> scroll(int y) override {
    trace_.push_back("scroll " + std::to_string(y));
    co_return;
  }
  QCoro::Task<> sendMobileRelativeMouseMove(double dx, double dy) override {
    trace_.push_back("relative " + xy(dx, dy));
    co_return;
  }
  QCoro::Task<> sendPointer(std::string msg) override {
    trace_.push_back("pointer " + msg);
    co_return;
  }
  void trySetRemoteWindowCoords() override {}
  void clearRemoteWindowCoords() override {}

  CursorModel* cursor = nullptr;
  // Tests change these fields on the live session; the region asks for them again at each use.
  std::string platform = "Windows";
  bool keyboard = true;
  bool relative = false;

private:
  static const char* name(MouseButtons b) { return b == MouseButtons::left ? "left" : "right"; }
  Trace& trace_;
};

// Spelled out by hand rather than built with the JSON library, so the key order and the absence of
// spaces are checked as well.
std::string pinch(int v) { return "pointer {\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":" + std::to_string(v) + "}}"; }

class Region : public ::testing::Test {
protected:
  Region() {
    auto c = std::make_unique<ManualClock>();
    // The scope takes ownership of the clock; this pointer stays so that tests can advance it.
    clock = c.get();
    scope = std::make_unique<WindowScope>(0, std::move(c));
    sessionScope = std::make_unique<SessionScope>(*scope, Uuid::v4());
    cursor = std::make_unique<CursorModel>(*sessionScope, host);
    // The model needs the host when it is built, and both fakes need the model, so the pointers
    // are filled in afterwards.
    host.cursor = cursor.get();
    session->cursor = cursor.get();
    // The view is larger than the window the peer's image fills, so its right part lies outside.
    view.resize(1400, 800);
    view.show();
  }
  ~Region() override {
    // The region is a child of the view and is deleted with it, so the pointer is only forgotten
    // here.
    region = nullptr;
    view.hide();
    scope->close();
  }
  // Separate from the constructor because the camera flag is fixed when the region is built. A
  // test that attaches twice must delete the first region, or both would stay on the view.
  void attach(bool isCamera = false) { region = new RawTouchGestureDetectorRegion(*scope, view, session, isCamera); }
  void advance(int ms) { clock->advance(std::chrono::milliseconds(ms)); }
  void tapAt(int id, QPoint p) {
    screen.press(id, p);
    advance(50);
    screen.release(id);
  }
  // Only the button, wheel and pinch messages.
  Trace buttons() const {
    Trace out;
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    for (const auto& t : trace)
      if (t.rfind("move", 0) != 0) out.push_back(t);
    return out;
  }

  // The order of these members matters: they are destroyed from the bottom up, so the view and its
  // region go before the session, the cursor model and the scopes they use, and the trace goes
  // last.
  Trace trace;
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;
  Host host{trace};
  std::unique_ptr<SessionScope> sessionScope;
  std::unique_ptr<CursorModel> cursor;
  std::shared_ptr<Session> session = std::make_shared<Session>(trace);
  QWidget view;
  TouchScreen screen{view};
  RawTouchGestureDetectorRegion* region = nullptr;
};

TEST_F(Region, AMouseClickOrDragOnTheImageSendsNothingHere) {
  attach();
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(&view, QPoint(100 + 10 * i, 100));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 100));
  advance(1000);
  // An empty trace could also mean that no event arrived; the recorded kind shows that the region
  // did see the mouse.
  EXPECT_EQ(region->lastDeviceKind(), PointerDeviceKind::mouse);
  // The message after << is evaluated only on failure, so front() is not called on an empty trace.
  EXPECT_TRUE(trace.empty()) << trace.front();
}

struct TapCase {
  const char* name;
  QPoint at;
  Trace sent;
};

TEST_F(Region, ATapClicksWhereTheFingerTouchedInsideOnly) {
  attach();
  // x = 1350 lies within the 1400-pixel view but beyond the 1280-pixel window of the host, so that
  // tap must send nothing.
  for (const TapCase& c :
       {TapCase{"inside", {100, 200}, {"move 100,200", "down left", "up left"}}, TapCase{"outside", {1350, 200}, {}}}) {
    SCOPED_TRACE(c.name);
    trace.clear();
    tapAt(1, c.at);
    // Lets the gesture timers run out before the comparison and keeps the two cases apart.
    advance(1000);
    EXPECT_EQ(trace, c.sent);
  }
}

TEST_F(Region, ADoubleTapDoubleClicksAtTheSecondTouchAndTheTwoFingerWindowRightClicks) {
  attach();
  tapAt(1, {100, 100});
  advance(100);
  tapAt(2, {104, 102});
  advance(1000);
  // The first touch leaves no move of its own. The two quick taps also satisfy the two-finger
  // recognizer, whose right click comes last.
  EXPECT_EQ(trace, (Trace{"move 104,102", "down left", "up left", "down left", "up left", "down right", "up right"}));
}

// What is expected at four moments of one press; the trace is cleared between them, so each entry
// is tied to its moment.
struct LongPressCase {
  const char* platform;
  Trace atPress, atDeadline, afterMove, atLift;
};

TEST_F(Region, ALongPressRightClicksOrDragsOnAndroid) {
  attach();
  for (const LongPressCase& c :
       {LongPressCase{"Windows", {}, {"move 100,100", "down right", "up right"}, {}, {"up left"}},
        LongPressCase{"Android", {"move 100,100", "down left"}, {}, {"move 140,100"}, {"up left"}}}) {
    SCOPED_TRACE(c.platform);
    session->platform = c.platform;
    trace.clear();
    screen.press(1, {100, 100});
    EXPECT_EQ(trace, c.atPress);
    trace.clear();
    // Lands exactly on the long-press deadline.
    advance(500);
    EXPECT_EQ(trace, c.atDeadline);
    trace.clear();
    screen.move(1, {140, 100});
    // The same movement drags on Android and sends nothing on Windows, where the right click is
    // already done.
    EXPECT_EQ(trace, c.afterMove);
    trace.clear();
    screen.release(1);
    EXPECT_EQ(trace, c.atLift);
    advance(1000);
  }
}

TEST_F(Region, ADragSoonAfterALongPressDownStartsAtThePressPoint) {
  attach();
  screen.press(1, {100, 100});
  // The clock stands still, so the pan starts 0 ms after the press, inside the 500 ms window. The
  // fourth step reaches 100 + 4 x 10 = 140, where the pan is recognized.
  screen.drag(1, {10, 0}, 4);
  EXPECT_EQ(trace, (Trace{"move 100,100", "down left", "move 140,100", "move 150,100"}));
  screen.drag(1, {10, 0}, 1);
  screen.release(1);
  EXPECT_EQ(trace.back(), "up left");
  EXPECT_FALSE(region->touchModePanStarted());
}

TEST_F(Region, ADragInRelativeModePressesNoButtonAndMovesRelatively) {
  session->relative = true;
  attach();
  screen.press(1, {300, 300});
  screen.drag(1, {0, 10}, 5);
  screen.release(1);
  advance(1000);
  // 340 is the fourth of the five steps. From there on the deltas go out instead of positions, and
  // neither a press nor a release of the button appears.
  EXPECT_EQ(trace, (Trace{"move 300,300", "move 300,340", "relative 0,10", "relative 0,10"}));
}

TEST_F(Region, ATwoFingerTapRightClicksAtTheCursorAfterTheWindow) {
  attach();
  screen.press(1, {100, 100});
  advance(10);
  screen.press(2, {300, 100});
  advance(40);
  screen.release(2);
  screen.release(1);
  // The second finger lands at 10 ms and both are up at 50 ms, so this stops at 299 ms after the
  // first press. The click is due at 300 ms.
  advance(249);
  EXPECT_TRUE(trace.empty()) << trace.front();
  advance(1);
  // There is no move entry: the click falls where the cursor already is.
  EXPECT_EQ(trace, (Trace{"down right", "up right"}));
  advance(1000);
  EXPECT_EQ(trace.size(), 2u);
}

TEST_F(Region, APinchSendsScaleStepsThenZeroAndALeftUp) {
  attach();
  screen.pressAll({{1, {400, 300}}, {2, {600, 300}}});
  screen.move(2, {700, 300});  // the span goes from 100 to 150
  screen.move(2, {800, 300});  // and to 200
  screen.releaseAll();
  EXPECT_EQ(buttons(), (Trace{pinch(500), pinch(500), pinch(0), "up left"}));

  trace.clear();
  advance(1000);
  // The second pinch shows that the scale was reset: counted from the 2 reached before, its first
  // step would be negative.
  screen.pressAll({{1, {400, 300}}, {2, {600, 300}}});
  screen.move(2, {620, 300});  // 1.1
  screen.move(2, {650, 300});  // 1.25
  screen.releaseAll();
  EXPECT_EQ(buttons(), (Trace{pinch(100), pinch(149), pinch(0), "up left"}));
}

TEST_F(Region, ACameraViewSendsNothingOfAPinch) {
  attach(true);
  screen.pressAll({{1, {400, 300}}, {2, {600, 300}}});
  screen.move(2, {700, 300});
  screen.releaseAll();
  // A camera view drops the closing zero step and the left release as well as the zoom steps.
  EXPECT_TRUE(buttons().empty()) << buttons().front();
}

TEST_F(Region, ThreeFingersScrollOneStepPerFourPixels) {
  for (const char* platform : {"Windows", "Android"}) {
    SCOPED_TRACE(platform);
    session->platform = platform;
    attach();
    tapAt(9, {50, 50});  // a touch, so that the region counts what follows as touch input
    advance(1000);
    trace.clear();
    // makeGestures adds the custom recognizer last. Calling its callback directly gives exact
    // deltas, without the recognizer's own thresholds.
    auto* custom = dynamic_cast<CustomTouchGestureRecognizer*>(region->detector().gestures().back().get());
    ASSERT_NE(custom, nullptr);
    const double before = region->mouseScrollIntegral();
    DragUpdateDetails down{{}, {}, {0, 2}};
    // The sum runs 0.5, 1.0, 1.5, which scrolls and resets it, then 0.5 and 1.0. That leaves one
    // scroll and a sum of exactly 1.
    for (int i = 0; i < 5; ++i) custom->onThreeFingerVerticalDragUpdate(down);
    const bool android = std::string(platform) == "Android";
    EXPECT_EQ(buttons(), (android ? Trace{} : Trace{"scroll 1"}));
    EXPECT_DOUBLE_EQ(region->mouseScrollIntegral(), android ? before : 1.0);
    // 1.0 + 0.5 passes the threshold, so the second scroll goes out and the sum is back at 0.
    custom->onThreeFingerVerticalDragUpdate(down);
    EXPECT_EQ(buttons(), (android ? Trace{} : Trace{"scroll 1", "scroll 1"}));
    // -10 / 4 = -2.5 still makes a single step.
    custom->onThreeFingerVerticalDragUpdate({{}, {}, {0, -10}});
    EXPECT_EQ(buttons(), (android ? Trace{} : Trace{"scroll 1", "scroll 1", "scroll -1"}));
    // The next pass attaches a new region to the same view, so this one has to go first.
    delete region;
    region = nullptr;
  }
}

TEST_F(Region, ThreeFingersDraggedDownScrollDown) {
  attach();
  screen.pressAll({{1, {300, 300}}, {2, {400, 300}}, {3, {500, 300}}});
  for (int i = 0; i < 6; ++i) screen.moveAll({0, 10});
  const Trace sent = buttons();
  // Without this the loop below would pass on an empty trace. The number of steps is left open;
  // only their direction is checked.
  ASSERT_FALSE(sent.empty());
  for (const auto& s : sent) EXPECT_EQ(s, "scroll 1");
}

TEST_F(Region, WithoutKeyboardAndMousePermissionNoScrollOrPinchLeaves) {
  session->keyboard = false;
  attach();
  screen.pressAll({{1, {300, 300}}, {2, {400, 300}}, {3, {500, 300}}});
  for (int i = 0; i < 6; ++i) screen.moveAll({0, 10});
  screen.releaseAll();
  advance(1000);
  screen.pressAll({{1, {400, 300}}, {2, {600, 300}}});
  screen.move(2, {700, 300});
  screen.releaseAll();
  // The trace need not be empty, because the end of a pinch sends its left release without asking
  // for the permission. Hence the search by prefix.
  for (const auto& s : buttons()) {
    EXPECT_EQ(s.rfind("scroll", 0), std::string::npos) << s;
    EXPECT_EQ(s.rfind("pointer", 0), std::string::npos) << s;
  }
}

// The second touch comes 100 ms after the first tap and is held, so the hold-and-drag recognizer
// takes it and its callbacks send nothing. Cursor moves are not checked here.
TEST_F(Region, ATapThenAHeldSecondTouchClicksNothing) {
  attach();
  tapAt(1, {100, 100});
  advance(100);
  screen.press(2, {100, 100});
  advance(400);
  screen.move(2, {140, 100});
  screen.release(2);
  advance(1000);
  EXPECT_TRUE(buttons().empty()) << buttons().front();
}

TEST_F(Region, APanThatStartsOutsideOnlyReleasesTheButtonAtItsEnd) {
  attach();
  // 1300 is past the 1280-pixel window and the drag runs on to 1360, so the pan stays outside. Its
  // start returns early and its updates are ignored, while onOneFingerPanEnd sends the release
  // without looking at the flag.
  screen.press(1, {1300, 100});
  screen.drag(1, {10, 0}, 6);
  screen.release(1);
  advance(1000);
  EXPECT_EQ(trace, (Trace{"up left"}));
}

struct PenCase {
  const char* name;
  QPointingDevice::PointerType type;
  PointerDeviceKind kind;
};

TEST_F(Region, APenTapClicksLikeAFinger) {
  attach();
  // Both ends of the pen must count as touch input, or the handlers would return before sending.
  // The recorded kind still tells them apart.
  for (const PenCase& c :
       {PenCase{"pen", QPointingDevice::PointerType::Pen, PointerDeviceKind::stylus},
        PenCase{"eraser", QPointingDevice::PointerType::Eraser, PointerDeviceKind::invertedStylus}}) {
    SCOPED_TRACE(c.name);
    trace.clear();
    QPointingDevice pen(c.name, 4711, QInputDevice::DeviceType::Stylus, c.type,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
    const QPointF at(200, 150);
    // Tablet events are built by hand here, with pressure 0.5 for the press and 0 for the release;
    // the fixture's screen makes only finger touches.
    QTabletEvent press(QEvent::TabletPress, &pen, at, view.mapToGlobal(at), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                       Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::sendEvent(&view, &press);
    EXPECT_TRUE(press.isAccepted());  // the toolkit makes no mouse press of it
    advance(50);
    QTabletEvent release(QEvent::TabletRelease, &pen, at, view.mapToGlobal(at), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                         Qt::LeftButton, Qt::NoButton);
    QCoreApplication::sendEvent(&view, &release);
    advance(1000);
    EXPECT_EQ(region->lastDeviceKind(), c.kind);
    EXPECT_EQ(trace, (Trace{"move 200,150", "down left", "up left"}));
  }
}

}  // namespace
}  // namespace zr
