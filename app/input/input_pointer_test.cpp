// The pointer half over the real core stand-in: the exact mouse and pointer
// texts the peer receives for presses, moves, edges, wheel notches, trackpad
// pans and flings, and the peer's user keeping control.
#include "render/canvas_model.h"
#include "render/cursor_model.h"
#include "testing/input_fixture.h"

#include <cmath>

namespace zr {
namespace {

using testing::InputSession;
using testing::await;
using testing::pumpUntil;
using testing::runFlow;

// Drives the session's input model with made-up pointer events and compares what reaches the peer
// character by character. `connectTo` has to run first, because `over` reads the canvas offsets
// and the display rectangle that it leaves behind. A test then names a remote point, `over` turns
// it into a window position, `at` wraps that in an event, and a handler of `input()` gets it. Time
// passes through `clock->advance`, which lets wheel gaps and fling steps be set to the
// millisecond. The `PointInRemoteRect` tests call static functions and need no session.
class Pointer : public InputSession {
protected:
  void SetUp() override { InputSession::SetUp(); }
  // An ASSERT that fails in here returns from this helper only; the calling test carries on. The
  // option is stored before `updateViewStyle` runs, so that the canvas picks up the style just
  // written.
  void connectTo(const std::string& peer) {
    connect(peer);
    // The peer's view style is kept in its options: every test starts at the original size.
    await(scope->get<PlatformFFI>().bind().sessionSetViewStyle(ffi->sessionId, "original"));
    runFlow(*scope, canvas().updateViewStyle(false));
    ASSERT_TRUE(ffi->ffiModel->rect);
    ASSERT_EQ(canvas().scrollStyle(), ScrollStyle::scrollauto);
  }
  // The peer's pointer comes in once at the start, as a peer's own updates would
  // (they come when they come): the first position starts the connection's two
  // seconds in which the peer's moves do not take control.
  void peerPointerSeenAtStart() {
    postEvent(*ffi, {{"name", "cursor_position"}, {"x", "0"}, {"y", "0"}});
    handled(*ffi);
  }
  CanvasModel& canvas() { return *ffi->canvasModel; }
  QRectF rect() {
    const auto& r = *ffi->ffiModel->rect;
    return QRectF(r.left, r.top, r.width(), r.height());
  }
  // The window position over the remote point (the mapping's inverse).
  QPointF over(double rx, double ry) {
    // Remote pixels are multiplied by the scale, then shifted by the picture's offset and the
    // canvas's place in the window. At scale 0.5, with the picture and the display both starting
    // at 0, remote x 100 lies 50 px right of the canvas edge.
    const double s = canvas().scale();
    return QPointF(canvas().leftToEdge() + canvas().x() + (rx - rect().left()) * s,
                   canvas().topToEdge() + canvas().y() + (ry - rect().top()) * s);
  }
  // `buttons` is the mask still held after the event: 1 is left, 2 is right, 3 is both, and a
  // release of the last button passes 0. `localPosition` leaves out the canvas's place in the
  // window but keeps the picture's own offset.
  PointerEvent at(QPointF window, int buttons = 0) {
    PointerEvent e;
    e.buttons = buttons;
    e.position = window;
    e.localPosition = window - QPointF(canvas().leftToEdge(), canvas().topToEdge());
    return e;
  }
};

// Button texts carry x and y as "0"; the place comes from the position text sent before them. The
// release arrives with mask 0, so its "left" must come from what the model remembered at the
// press.
TEST_F(Pointer, APressMoveAndReleaseGiveTheirExactTexts) {
  connectTo(testing::kWindowsPeer);
  input().enterOrLeave(true);
  input().onPointDownImage(at(over(100, 200), 1));
  input().onPointMoveImage(at(over(150, 260), 1));
  input().onPointUpImage(at(over(150, 260), 0));
  // The first press after entering moves the peer's pointer to it first.
  EXPECT_EQ(mouseTexts(4), (std::vector<std::string>{
                               R"({"buttons":"","type":"","x":"100","y":"200"})",
                               R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                               R"({"buttons":"left","type":"","x":"150","y":"260"})",
                               R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                           }));
  EXPECT_EQ(input().pressedButtons(), 0);
  // The simulated peer's pointer followed.
  EXPECT_EQ(peerInput()["pointer"], nlohmann::json::array({150, 260}));
}

TEST_F(Pointer, ASecondButtonDuringADragIsItsOwnDownAndUp) {
  connectTo(testing::kWindowsPeer);
  // This hover already puts the peer's pointer in place, so the press below adds no position text
  // of its own, unlike in the test above.
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(at(over(10, 10), 1));
  // A changed mask turns a move into a button event. From 1 to 3 the new bit is 2, so right goes
  // down; from 3 back to 1 the same bit is gone, so right goes up. The step from x 10 to 12
  // arrives with that change and gives no position text.
  input().onPointMoveImage(at(over(10, 10), 3));
  input().onPointMoveImage(at(over(12, 10), 1));
  input().onPointUpImage(at(over(12, 10), 0));
  EXPECT_EQ(mouseTexts(5), (std::vector<std::string>{
                               R"({"buttons":"","type":"","x":"10","y":"10"})",
                               R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                               R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                               R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                               R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                           }));
}

// Mask 3 matches no single button, so the text goes out with an empty name, and the press is not
// kept in `pressedButtons`.
TEST_F(Pointer, TwoButtonsInOneEventGoOutUnnamedAndUnrecorded) {
  connectTo(testing::kWindowsPeer);
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(at(over(10, 10), 3));
  EXPECT_EQ(mouseTexts(2)[1], R"({"buttons":"","type":"down","x":"0","y":"0"})");
  EXPECT_EQ(input().pressedButtons(), 0);
}

TEST_F(Pointer, HeldModifiersAreAppended) {
  connectTo(testing::kWindowsPeer);
  // The flags are set directly, without key events. Each set flag is appended after the
  // coordinates, and flags that are off leave no entry at all.
  input().ctrl = input().alt = true;
  input().onPointHoverImage(at(over(5, 6)));
  EXPECT_EQ(mouseTexts(1)[0], R"({"buttons":"","type":"","x":"5","y":"6","ctrl":"true","alt":"true"})");
}

TEST(PointInRemoteRect, EdgesSnapAndOnlyALeftReleaseLeavesTheDisplay) {
  const QRectF display(0, 0, 1920, 1080);
  struct Case {
    const char* platform;
    const char* kind;
    const char* type;
    int buttons;
    double x, y;
    std::optional<QPointF> local;  // is-local-desktop true
  };
  // The snap margin is 5 px (`kEdgeSnapPx`) and includes its end: -5 becomes 0, while -6 and 1926
  // are dropped. Past the right edge a Windows peer gets 1920, the others the last pixel, 1919. A
  // left "up" and a touch keep their far position unchanged, and a point inside keeps its
  // fraction.
  const Case cases[] = {
      {"Windows", "mouse", "", 1, 1922, 500, QPointF(1920, 500)},
      {"Linux", "mouse", "", 1, 1922, 500, QPointF(1919, 500)},
      {"Mac OS", "mouse", "", 1, 1921, 1083, QPointF(1919, 1079)},
      {"Windows", "mouse", "", 1, -4, -5, QPointF(0, 0)},
      {"Windows", "mouse", "", 1, -6, 10, std::nullopt},
      {"Windows", "mouse", "", 1, 1926, 10, std::nullopt},
      {"Linux", "mouse", "up", 1, 2500, 10, QPointF(2500, 10)},
      {"Linux", "mouse", "up", 2, 2500, 10, std::nullopt},
      {"Linux", "touch", "", 1, 2500, 10, QPointF(2500, 10)},
      {"Windows", "mouse", "", 1, 10.75, 20.5, QPointF(10.75, 20.5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputModel::getPointInRemoteRect(true, c.platform, c.kind, c.type, c.x, c.y, display, c.buttons),
              c.local)
        << c.platform << " " << c.x << "," << c.y;
  // Elsewhere (the touch cursor) a point is clamped unless both coordinates are out.
  EXPECT_EQ(InputModel::getPointInRemoteRect(false, "Linux", "touch", "", 2500, 10, display), QPointF(1919, 10));
  // In the line above only x is out, so it is pulled to 1919 and y stays 10. Here 2500 and 2000
  // are both out, and the point is dropped.
  EXPECT_EQ(InputModel::getPointInRemoteRect(false, "Linux", "touch", "", 2500, 2000, display), std::nullopt);
}

// The rectangle spans 100 to 1100 across and 100 to 600 down. At (110, 300) the left edge is 10
// away and the top 200, so x moves to 100. The far edges answer with the last pixel inside, 1099
// and 599. At (110, 110) left and top are both 10 away, so neither wins.
TEST(PointInRemoteRect, TheNearestEdgeWinsOnlyWhenItIsStrictlyNearest) {
  const QRectF r(100, 100, 1000, 500);
  EXPECT_EQ(InputModel::setNearestEdge(110, 300, r), QPointF(100, 300));
  EXPECT_EQ(InputModel::setNearestEdge(1090, 300, r), QPointF(1099, 300));
  EXPECT_EQ(InputModel::setNearestEdge(500, 105, r), QPointF(500, 100));
  EXPECT_EQ(InputModel::setNearestEdge(500, 590, r), QPointF(500, 599));
  // A tie moves nothing.
  EXPECT_EQ(InputModel::setNearestEdge(110, 110, r), QPointF(110, 110));
}

TEST_F(Pointer, LeavingTheImageStopsThePeersPointerOnTheEdge) {
  connectTo(testing::kWindowsPeer);
  input().onPointHoverImage(at(over(1910, 500)));
  // The result is 1919 although this is a Windows peer, for which `getPointInRemoteRect` would
  // snap 1922 to 1920: the exit stops on the last pixel, as `setNearestEdge` does.
  input().tryMoveEdgeOnExit(over(1922, 500));
  EXPECT_EQ(mouseTexts(2)[1], R"({"buttons":"","type":"","x":"1919","y":"500"})");
}

TEST_F(Pointer, ALeftReleaseOutsideTheDisplayStillGoesOutARightOneDoesNot) {
  connectTo(testing::kWindowsPeer);
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(at(over(10, 10), 1));
  // At -50 the point is far beyond the 5 px snap margin, so only the exception for a left release
  // lets this through. Without it the peer would go on holding the button after a drag that ended
  // outside.
  input().onPointUpImage(at(over(-50, 10), 0));
  input().onPointDownImage(at(over(10, 10), 2));
  input().onPointUpImage(at(over(-50, 10), 0));
  EXPECT_EQ(mouseTexts(4), (std::vector<std::string>{
                               R"({"buttons":"","type":"","x":"10","y":"10"})",
                               R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                               R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                               R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                           }));
}

TEST_F(Pointer, ThePeersUserKeepsControlUntilABriskLocalMove) {
  connectTo(testing::kWindowsPeer);
  peerPointerSeenAtStart();
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(at(over(10, 10), 1));
  input().onPointUpImage(at(over(10, 10), 0));
  // Take the three setup texts before clearing, so that none of them is counted among the later
  // ones.
  mouseTexts(3);
  clearReceived();
  // The peer's user moves their mouse, 3 s into the connection.
  clock->advance(std::chrono::milliseconds(3000));
  // Three seconds in, this update falls after the two-second start period, so it counts as the
  // peer's user taking control.
  postEvent(*ffi, {{"name", "cursor_position"}, {"x", "300"}, {"y", "300"}});
  ASSERT_TRUE(pumpUntil([&] { return ffi->cursorModel->isPeerControlProtected(); }));
  clock->advance(std::chrono::milliseconds(500));
  input().onPointHoverImage(at(over(40, 40)));
  // While the peer's user has control, the press is dropped and not recorded either, so its
  // release has nothing to finish and stays here too.
  input().onPointDownImage(at(over(40, 40), 2));
  input().onPointUpImage(at(over(40, 40), 0));
  EXPECT_EQ(input().pressedButtons(), 0);
  clock->advance(std::chrono::milliseconds(600));
  // Slow local motion does not take control back; one brisk move does.
  input().onPointHoverImage(at(over(50, 50)));
  // Each step of 10 px on both axes stays under `kPeerControlMovePx` (12) on either axis, though
  // its diagonal is about 14. The next hover moves 20 px in x and takes control back.
  input().onPointHoverImage(at(over(60, 60)));
  input().onPointHoverImage(at(over(80, 60)));
  EXPECT_EQ(mouseTexts(1), (std::vector<std::string>{R"({"buttons":"","type":"","x":"80","y":"60"})"}));
  EXPECT_TRUE(ffi->cursorModel->gotMouseControl);
}

TEST_F(Pointer, APressReleasedWhileThePeerHasControlStillGoesOut) {
  connectTo(testing::kWindowsPeer);
  peerPointerSeenAtStart();
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(at(over(10, 10), 1));
  mouseTexts(2);
  clearReceived();
  clock->advance(std::chrono::milliseconds(3000));
  postEvent(*ffi, {{"name", "cursor_position"}, {"x", "300"}, {"y", "300"}});
  ASSERT_TRUE(pumpUntil([&] { return ffi->cursorModel->isPeerControlProtected(); }));
  // Unlike the dropped press in the test above, this one reached the peer before control changed
  // hands. Its release has to follow, or the button would stay down there.
  input().onPointUpImage(at(over(10, 10), 0));
  EXPECT_EQ(mouseTexts(1)[0], R"({"buttons":"left","type":"up","x":"0","y":"0"})");
}

TEST_F(Pointer, ScaleBelowOneAddsAStepNearTheRightAndBottomEdges) {
  connectTo(testing::kWindowsPeer);
  root->resize(1000, 700);
  // Replaces the original size set by `connectTo`. With the window now smaller than the display,
  // the picture is scaled down to fit and the scale falls below 1.
  await(scope->get<PlatformFFI>().bind().sessionSetViewStyle(ffi->sessionId, "adaptive"));
  runFlow(*scope, canvas().updateViewStyle(false));
  const double s = canvas().scale();
  ASSERT_GT(s, 0.0);
  ASSERT_LT(s, 1.0);
  const QSizeF size = canvas().size();
  auto mapped = [&](double localX, double localY) {
    return input().handlePointerDevicePos("mouse", canvas().leftToEdge() + localX, canvas().topToEdge() + localY,
                                          false, "", {});
  };
  // One local pixel covers 1/s remote pixels, so plain division cannot reach the last ones. At
  // scale 0.5, local pixel 99 of 100 gives 198, while the display ends at 199; the step, 1 / 0.5 -
  // 1 = 1, closes that gap.
  const double step = 1 / s - 1;
  // Two pixels from the right edge: one step further right than the plain division.
  const double x = size.width() - 2, y = 100;
  auto near = mapped(x, y);
  ASSERT_TRUE(near);
  EXPECT_DOUBLE_EQ(near->x(), (x - canvas().x()) / s + step);
  EXPECT_DOUBLE_EQ(near->y(), (y - canvas().y()) / s);
  // Three pixels away, the plain division.
  auto inside = mapped(x - 1, y);
  ASSERT_TRUE(inside);
  EXPECT_DOUBLE_EQ(inside->x(), (x - 1 - canvas().x()) / s);
}

TEST_F(Pointer, WheelNotchesTowardsEachPlatform) {
  struct Case {
    const char* peer;
    QPointF first, second;
    int64_t gapMs;
    std::vector<std::string> texts;
  };
  // The sign is turned round: a delta of 100 sends -1. The larger axis wins and a tie goes to y,
  // so {30, 30} is vertical and {-50, 10} horizontal. Only the Mac rows speed up: a gap of 30 ms,
  // under `kWheelFastUs`, gives 3, 50 ms, under `kWheelWindowUs`, gives 2, and 90 ms gives 1. The
  // Windows row with 30 ms stays at 1.
  const Case cases[] = {
      {testing::kWindowsPeer, {0, 100}, {0, -100}, 500,
       {R"({"type": "wheel", "x": "0", "y": "-1"})", R"({"type": "wheel", "x": "0", "y": "1"})"}},
      {testing::kWindowsPeer, {30, 30}, {-50, 10}, 500,
       {R"({"type": "wheel", "x": "0", "y": "-1"})", R"({"type": "wheel", "x": "1", "y": "0"})"}},
      {testing::kWindowsPeer, {0, 120}, {0, 120}, 30,
       {R"({"type": "wheel", "x": "0", "y": "-1"})", R"({"type": "wheel", "x": "0", "y": "-1"})"}},
      {testing::kMacPeer, {0, 120}, {0, 120}, 30,
       {R"({"type": "wheel", "x": "0", "y": "-1"})", R"({"type": "wheel", "x": "0", "y": "-3"})"}},
      {testing::kMacPeer, {0, 120}, {0, 120}, 50,
       {R"({"type": "wheel", "x": "0", "y": "-1"})", R"({"type": "wheel", "x": "0", "y": "-2"})"}},
      {testing::kMacPeer, {0, 120}, {0, 120}, 90,
       {R"({"type": "wheel", "x": "0", "y": "-1"})", R"({"type": "wheel", "x": "0", "y": "-1"})"}},
      // A smooth scroll below one step sends zeros.
      {testing::kMacPeer, {0, 0.5}, {0, 0.5}, 10,
       {R"({"type": "wheel", "x": "0", "y": "0"})", R"({"type": "wheel", "x": "0", "y": "0"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.texts[1]);
    // Each row gets its own connection, closed at the end of the loop, so the time of one row's
    // last notch cannot speed up the next row's first.
    connectTo(c.peer);
    input().enterOrLeave(true);
    PointerEvent e = at(over(10, 10));
    e.scrollDelta = c.first;
    input().onPointerSignalImage(e);
    clock->advance(std::chrono::milliseconds(c.gapMs));
    e.scrollDelta = c.second;
    input().onPointerSignalImage(e);
    EXPECT_EQ(mouseTexts(2), c.texts);
    runClose(*ffi);
  }
}

TEST_F(Pointer, TrackpadPansGiveWholeStepsPerPlatform) {
  struct Case {
    const char* peer;
    std::vector<QPointF> deltas;
    std::vector<std::string> texts;
  };
  // An axis more than 1.6 times the other (`kTrackpadDominance`) silences it: 12.7 against 3.2
  // sends y as 0, while 6.5 against 5.2 keeps both. Values are cut, not rounded, but a small one
  // such as 0.3 or 0.15 still counts as one step; 0.05 is under `kTrackpadMinStep` and sends
  // nothing. For Linux each 10 becomes 0.6, so the first pan only adds up and the second reaches
  // 1.2 and sends 1.
  const Case cases[] = {
      {testing::kWindowsPeer, {{0.3, 0.05}}, {R"({"type": "trackpad", "x": "1", "y": "0"})"}},
      {testing::kWindowsPeer, {{0.05, 0.15}}, {R"({"type": "trackpad", "x": "0", "y": "1"})"}},
      {testing::kWindowsPeer, {{0.05, 0.05}}, {}},
      {testing::kWindowsPeer, {{12.7, -3.2}}, {R"({"type": "trackpad", "x": "12", "y": "0"})"}},
      {testing::kWindowsPeer, {{6.5, -5.2}}, {R"({"type": "trackpad", "x": "6", "y": "-5"})"}},
      {testing::kLinuxPeer, {{10, 0}, {10, 0}}, {R"({"type": "trackpad", "x": "1", "y": "0"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    connectTo(c.peer);
    input().onPointerPanZoomStart(at(over(10, 10)));
    for (QPointF d : c.deltas) {
      PointerEvent e = at(over(10, 10));
      e.panDelta = d;
      input().onPointerPanZoomUpdate(e);
    }
    EXPECT_EQ(mouseTexts(c.texts.size()), c.texts);
    runClose(*ffi);
  }
}

TEST_F(Pointer, APinchSendsScaleStepsAndAZeroAtTheEnd) {
  connectTo(testing::kWindowsPeer);
  PointerEvent e = at(over(10, 10));
  input().onPointerPanZoomStart(e);
  // A step is the change since the last scale, times 1000, cut to a whole number: 0.0125 gives 12.
  // Going back to 1.0 therefore sends -12, not 0; the closing 0 comes from the end event.
  e.scale = 1.0125;
  input().onPointerPanZoomUpdate(e);
  e.scale = 1.0;
  input().onPointerPanZoomUpdate(e);
  input().onPointerPanZoomEnd(e);
  EXPECT_EQ(pointerTexts(3), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":12}})",
                                                       R"({"k":"touch","v":{"t":"scale","v":-12}})",
                                                       R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  // These events carry no pan delta, so a pinch alone must not add trackpad scrolling.
  expectNone("mouse");
}

TEST_F(Pointer, AFlingDecaysEveryThirtyMilliseconds) {
  connectTo(testing::kWindowsPeer);
  PointerEvent e = at(over(10, 10));
  input().onPointerPanZoomStart(e);
  e.panDelta = {10, 0};
  input().onPointerPanZoomUpdate(e);
  input().onPointerPanZoomEnd(e);
  mouseTexts(1);
  clearReceived();
  EXPECT_TRUE(input().flingRunning());
  // One millisecond short of the period: ending the pan must not send a fling step at once.
  clock->advance(std::chrono::milliseconds(29));
  expectNone("mouse");
  std::vector<std::string> expected;
  double x = 10;
  for (;;) {
    // The speed shrinks before each send and keeps its fraction; only the text is cut. So 10 gives
    // 9.7, 9.41 and 9.13, three texts of 9, then 8.85, which is sent as 8. The 76th value falls
    // below 1 and ends the fling, leaving 75 texts.
    x *= 0.97;
    if (std::trunc(x) == 0) break;
    expected.push_back(R"({"type": "trackpad", "x": ")" + std::to_string(int(std::trunc(x))) + R"(", "y": "0"})");
  }
  // The five spare periods give the fling room for its last step, which sends nothing, and for
  // `flingRunning` to turn false.
  for (size_t i = 0; i < expected.size() + 5; ++i) clock->advance(std::chrono::milliseconds(30));
  const auto texts = mouseTexts(expected.size());
  EXPECT_EQ(texts, expected);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], R"({"type": "trackpad", "x": "9", "y": "0"})");
  EXPECT_EQ(texts[3], R"({"type": "trackpad", "x": "8", "y": "0"})");
  EXPECT_FALSE(input().flingRunning());
}

TEST_F(Pointer, AHoverStopsAFling) {
  connectTo(testing::kWindowsPeer);
  PointerEvent e = at(over(10, 10));
  input().onPointerPanZoomStart(e);
  e.panDelta = {20, 0};
  input().onPointerPanZoomUpdate(e);
  input().onPointerPanZoomEnd(e);
  clock->advance(std::chrono::milliseconds(30));
  input().onPointHoverImage(at(over(10, 10)));
  // Ten more periods. A fling from 20 would need about 99 steps to die out by itself, so only the
  // hover can have ended it by now.
  clock->advance(std::chrono::milliseconds(300));
  // The pan, one fling step and the hover's move.
  mouseTexts(3);
  EXPECT_FALSE(input().flingRunning());
}

// Sessions that must not send: camera, view-only and a peer that has not granted control.
TEST_F(Pointer, NothingLeavesWithoutControl) {
  connectTo(testing::kWindowsPeer);
  setPermission(testing::kWindowsPeer, "keyboard", false);
  PointerEvent e = at(over(10, 10), 1);
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(e);
  input().onPointUpImage(at(over(10, 10), 0));
  e.scrollDelta = {0, 120};
  input().onPointerSignalImage(e);
  e.panDelta = {5, 0};
  input().onPointerPanZoomUpdate(e);
  runFlow(*scope, input().scroll(3));
  runFlow(*scope, input().tap(MouseButtons::left));
  runFlow(*scope, input().moveMouse(5, 5));
  expectNone("mouse");
  // Zero refusals show that the model held the input back itself, rather than sending it and
  // having the peer turn it down.
  EXPECT_EQ(peerInput()["refused"], 0);
}

// The permission gates what is sent, never what the pointer does here.
TEST_F(Pointer, WithoutControlTheImageStillPansUnderThePointer) {
  connectTo(testing::kWindowsPeer);
  root->resize(1000, 700);
  // Run again after the resize so that the canvas takes the new window size. The picture keeps its
  // original size and becomes wider than the image area, without which there would be nothing to
  // pan.
  runFlow(*scope, canvas().updateViewStyle(false));
  ASSERT_LT(canvas().size().width(), rect().width()) << "the display is wider than the image area";
  setPermission(testing::kWindowsPeer, "keyboard", false);
  const double before = canvas().x();
  // Five pixels from the right edge of the image area. The picture's x has to fall, which slides
  // it left and brings its hidden right part into view.
  input().onPointHoverImage(
      at(QPointF(canvas().leftToEdge() + canvas().size().width() - 5, canvas().topToEdge() + 100)));
  EXPECT_LT(canvas().x(), before) << "the picture pans towards the pointer";
  expectNone("mouse");
  EXPECT_EQ(peerInput()["refused"], 0);
}

TEST_F(Pointer, ACameraSessionSendsNothing) {
  connectTo(testing::kWindowsPeer);
  // Changed after connecting, so the model has to look at the connection type for each event
  // rather than once at the start.
  ffi->connType = ConnType::viewCamera;
  PointerEvent e = at(over(10, 10), 1);
  input().onPointHoverImage(at(over(10, 10)));
  input().onPointDownImage(e);
  e.scrollDelta = {0, 120};
  input().onPointerSignalImage(e);
  // In other sessions the end of a pan sends a scale of 0 as a pointer text, which is why both
  // channels are checked below.
  input().onPointerPanZoomEnd(e);
  runFlow(*scope, input().tap(MouseButtons::left));
  expectNone("mouse");
  expectNone("pointer");
}

TEST_F(Pointer, AViewOnlySessionShowingTheLocalCursorSendsMovesButNoWheel) {
  connectTo(testing::kWindowsPeer);
  ffi->ffiModel->setViewOnly(testing::kWindowsPeer, true);
  ffi->ffiModel->setShowMyCursor(true);
  PointerEvent e = at(over(10, 10));
  input().onPointHoverImage(e);
  e.scrollDelta = {0, 120};
  input().onPointerSignalImage(e);
  e.panDelta = {5, 0};
  input().onPointerPanZoomUpdate(e);
  input().onPointerPanZoomEnd(e);
  EXPECT_EQ(mouseTexts(1)[0], R"({"buttons":"","type":"","x":"10","y":"10"})");
  // The wheel and the pan are held back, but the closing scale of 0 still goes out in a view-only
  // session.
  EXPECT_EQ(pointerTexts(1)[0], R"({"k":"touch","v":{"t":"scale","v":0}})");
  // Without showing the cursor nothing moves.
  ffi->ffiModel->setShowMyCursor(false);
  clearReceived();
  input().onPointHoverImage(at(over(30, 30)));
  expectNone("mouse");
}

TEST_F(Pointer, SendersForTouchAndPhoneButtons) {
  connectTo(testing::kWindowsPeer);
  runFlow(*scope, input().tap(MouseButtons::left));
  runFlow(*scope, input().scroll(-2));
  // Coordinates are cut, not rounded: 12.9 becomes 12. These senders use texts of their own, with
  // no empty "buttons" or "type" entries as in the image's moves.
  runFlow(*scope, input().moveMouse(12.9, 7.2));
  EXPECT_EQ(mouseTexts(4), (std::vector<std::string>{R"({"type":"down","buttons":"left"})",
                                                     R"({"type":"up","buttons":"left"})",
                                                     R"({"id":"111111111","type":"wheel","y":"-2"})",
                                                     R"({"x":"12","y":"7"})"}));
  // A peer older than 1.3.8 gets the right button for Back.
  clearReceived();
  ffi->pi().version = "1.3.7";
  input().onMobileBack();
  EXPECT_EQ(mouseTexts(2)[0], R"({"type":"down","buttons":"right"})");
  clearReceived();
  ffi->pi().version = "1.4.0";
  input().onMobileBack();
  EXPECT_EQ(mouseTexts(2)[0], R"({"type":"down","buttons":"back"})");
  // Hardware keys: down, 100 ms, up.
  input().onMobileVolumeUp();
  // Only the key-down is there at first; the key-up waits for the clock, so a test that does not
  // advance it sees the key still held.
  EXPECT_EQ(keys(1), (std::vector<SentKey>{{"frond_key", 128, 0, true}}));
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(keys(2)[1], (SentKey{"frond_key", 128, 0, false}));
}

TEST_F(Pointer, TheTrackpadSpeedIsReadAndKeptInRange) {
  connectTo(testing::kWindowsPeer);
  // A stored value out of range falls back to the default of 100 and is not moved to the nearest
  // limit: 5 gives 100, not 10, and 2000 gives 100, not 1000. The limits 10 and 1000 themselves
  // are accepted.
  for (auto [stored, used] : {std::pair{250, 250}, {5, 100}, {2000, 100}, {10, 10}, {1000, 1000}}) {
    await(scope->get<PlatformFFI>().bind().sessionSetTrackpadSpeed(ffi->sessionId, stored));
    runFlow(*scope, input().updateTrackpadSpeed());
    EXPECT_EQ(input().trackpadSpeed(), used) << stored;
  }
}

}  // namespace
}  // namespace zr
