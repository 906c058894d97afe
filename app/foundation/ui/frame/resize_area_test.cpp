// The resize frames through their widgets, offscreen, over channels that record what they were sent.
#include "foundation/ui/frame/resize_area.h"

#include "foundation/core/window_scope.h"
#include "testing/pump.h"
#include "foundation/window/window_manager.h"
#include "foundation/window/desktop_multi_window.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace zr {
namespace {

using testing::pumpUntil;

// Runs every queued hop of the channels, for checks that something was not sent.
void drain() {
  // Several passes, because handling one hop may queue the next.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// One recorded call. The channel is the label its handler writes, such as "control", and not the
// channel's full name.
struct Sent {
  std::string channel;
  std::string method;
  Json args;
};

// Counts the presses that reach the window's content.
class Content : public QWidget {
public:
  int presses = 0;

protected:
  // Accepting ends the press here, so each one is counted once.
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    e->accept();
  }
};

// Gives each test a scope whose window services talk to recording channels, so a press on a frame
// can be followed to the message it sends. The context is declared first because the channels are
// built on it; members are destroyed in reverse order, so it outlives them.
class ResizeAreas : public ::testing::Test {
protected:
  QObject context;
  cvx::MethodChannel control{&context, "multi_window_control"}, call{&context, "multi_window_call"},
      windowManagerChannel{&context, "window_manager"}, screen{&context, "window_size"}, host{&context, "host"};
  std::vector<Sent> sent;
  bool fullScreen = false;
  WindowScope scope{0};
  std::unique_ptr<QWidget> window;
  Content* content = nullptr;

  void SetUp() override {
    // Each call is recorded before it is answered. The full-screen answer reads the flag at that
    // moment, so a test may set it after SetUp.
    windowManagerChannel.setNativeHandler([this](const std::string& m, const Json& a, cvx::Reply r) {
      sent.push_back({"window_manager", m, a});
      r(m == "isFullScreen" ? Json(fullScreen) : Json());
    });
    control.setNativeHandler([this](const std::string& m, const Json& a, cvx::Reply r) {
      sent.push_back({"control", m, a});
      // True reports the resize as started; other calls get a null answer.
      r(m == "startResizing" ? Json(true) : Json());
    });
    // Both services go into the one scope, so either kind of frame finds the one it looks for.
    scope.locator().put(std::make_shared<WindowManager>(scope, windowManagerChannel, screen, [] { return 1.0; }));
    scope.locator().put(
        std::make_shared<DesktopMultiWindow>(scope, WindowChannels{control, call, windowManagerChannel, screen, host}));
  }

  // The widgets go while the scope and channels they use still exist, and deletions left pending
  // are run before those are destroyed too.
  void TearDown() override {
    window.reset();
    testing::flushDeletes();
  }

  // Shows `frame` filling a 400 by 300 window of the scope.
  template <class Frame>
  Frame* show(Frame* frame) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    // Links the widget tree to the scope. Without it the frame would find no scope and its presses
    // would send nothing.
    scope.setRootWidget(window.get());
    window->resize(400, 300);
    window->show();
    // An ASSERT can't be used in a function that returns a value, so a window that fails to appear
    // is only reported here.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return frame;
  }

  // The events go to the window and not to a widget, so Qt itself picks the widget under the
  // point. That is what shows whether an area takes a press or lets it through.
  void press(QPoint p) {
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, p);
  }

  // Copies the matching calls in the order they were sent, whatever the channel.
  std::vector<Sent> sentOf(const std::string& method) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.method == method) out.push_back(s);
    return out;
  }
};

// Serves both as the test parameters and as the list of enabled edges.
constexpr ResizeEdge kAllEdges[] = {ResizeEdge::topLeft, ResizeEdge::top,        ResizeEdge::topRight,
                                    ResizeEdge::left,    ResizeEdge::right,      ResizeEdge::bottomLeft,
                                    ResizeEdge::bottom,  ResizeEdge::bottomRight};
constexpr SubWindowResizeEdge kAllSubEdges[] = {SubWindowResizeEdge::topLeft,  SubWindowResizeEdge::top,
                                                SubWindowResizeEdge::topRight, SubWindowResizeEdge::left,
                                                SubWindowResizeEdge::right,    SubWindowResizeEdge::bottomLeft,
                                                SubWindowResizeEdge::bottom,   SubWindowResizeEdge::bottomRight};

// Where each edge lies in a 400 by 300 frame with edges of 5 when all are enabled.
const std::map<std::string, QRect> kAllEdgeRects = {
    {"topLeft", QRect(0, 0, 5, 5)},    {"top", QRect(5, 0, 390, 5)},          {"topRight", QRect(395, 0, 5, 5)},
    {"left", QRect(0, 5, 5, 290)},     {"right", QRect(395, 5, 5, 290)},      {"bottomLeft", QRect(0, 295, 5, 5)},
    {"bottom", QRect(5, 295, 390, 5)}, {"bottomRight", QRect(395, 295, 5, 5)}};

// The four flags that should go out with an edge's name; the initialiser in sidesOfName relies on
// this order.
struct Sides {
  bool top, bottom, right, left;
};
// rfind with position 0 tests for a prefix. "ight" matches both "right" and "topRight", and left
// needs two checks because of its capital. "bottomLeft" gives bottom and left, the other two
// false.
Sides sidesOfName(const std::string& n) {
  return {n.rfind("top", 0) == 0, n.rfind("bottom", 0) == 0, n.find("ight") != std::string::npos,
          n == "left" || n.find("Left") != std::string::npos};
}

class MainEdgePress : public ResizeAreas, public ::testing::WithParamInterface<ResizeEdge> {};

TEST_P(MainEdgePress, StartsResizingByThatEdge) {
  // The content pointer is kept for counting presses, while the frame takes the widget into its
  // layout and deletes it with the window.
  auto* frame = show(new DragToResizeArea(content = new Content, 5, {std::begin(kAllEdges), std::end(kAllEdges)}));
  const std::string name = resizeEdgeName(GetParam());
  // Stops here if the edge lies elsewhere, since the press below would then miss it and the wait
  // would only time out.
  ASSERT_EQ(frame->edgeArea(GetParam())->geometry(), kAllEdgeRects.at(name));
  press(kAllEdgeRects.at(name).center());
  // The resize request follows the answer to the full-screen question, so it arrives some
  // event-loop turns after the press.
  ASSERT_TRUE(pumpUntil([&] { return !sentOf("startResizing").empty(); }));
  const Json args = sentOf("startResizing")[0].args;
  const Sides s = sidesOfName(name);
  EXPECT_EQ(args["resizeEdge"], name);
  EXPECT_EQ(args["top"], s.top);
  EXPECT_EQ(args["bottom"], s.bottom);
  EXPECT_EQ(args["right"], s.right);
  EXPECT_EQ(args["left"], s.left);
  EXPECT_EQ(sentOf("isFullScreen").size(), 1u) << "a full-screen window is never resized";
  // The handle consumed the press, so the content below saw none of it.
  EXPECT_EQ(content->presses, 0);
}

// Names each case after its edge, so a failure shows "topLeft" and not an index.
INSTANTIATE_TEST_SUITE_P(AllEdges, MainEdgePress, ::testing::ValuesIn(kAllEdges),
                         [](const auto& info) { return std::string(resizeEdgeName(info.param)); });

class SubEdgePress : public ResizeAreas, public ::testing::WithParamInterface<SubWindowResizeEdge> {};

TEST_P(SubEdgePress, AsksTheWindowControllerOfItsWindow) {
  auto* frame = show(
      new SubWindowDragToResizeArea(7, content = new Content, 5, {std::begin(kAllSubEdges), std::end(kAllSubEdges)}));
  const std::string name = subWindowResizeEdgeName(GetParam());
  ASSERT_EQ(frame->edgeArea(GetParam())->geometry(), kAllEdgeRects.at(name));
  press(kAllEdgeRects.at(name).center());
  ASSERT_TRUE(pumpUntil([&] { return !sentOf("startResizing").empty(); }));
  const Sent s = sentOf("startResizing")[0];
  const Sides sides = sidesOfName(name);
  EXPECT_EQ(s.channel, "control");
  // The number given to the frame has to reach the channel unchanged, as it alone says which
  // window to resize.
  EXPECT_EQ(s.args["windowId"], 7);
  EXPECT_EQ(s.args["resizeEdge"], name);
  EXPECT_EQ(s.args["top"], sides.top);
  EXPECT_EQ(s.args["bottom"], sides.bottom);
  EXPECT_EQ(s.args["right"], sides.right);
  EXPECT_EQ(s.args["left"], sides.left);
  EXPECT_EQ(content->presses, 0);
}

INSTANTIATE_TEST_SUITE_P(AllEdges, SubEdgePress, ::testing::ValuesIn(kAllSubEdges),
                         [](const auto& info) { return std::string(subWindowResizeEdgeName(info.param)); });

// With no list given only the three top edges get handles. The sides and bottom have none, yet top
// still starts at 5 and not at 0.
TEST_F(ResizeAreas, TheMainFrameServesTheTopEdgesByDefaultAndKeepsTheirPlaces) {
  auto* frame = show(new DragToResizeArea(content = new Content, 5));
  EXPECT_EQ(frame->edgeArea(ResizeEdge::top)->geometry(), QRect(5, 0, 390, 5));
  EXPECT_EQ(frame->edgeArea(ResizeEdge::topRight)->geometry(), QRect(395, 0, 5, 5));
  for (ResizeEdge e :
       {ResizeEdge::left, ResizeEdge::right, ResizeEdge::bottomLeft, ResizeEdge::bottom, ResizeEdge::bottomRight})
    EXPECT_EQ(frame->edgeArea(e), nullptr) << resizeEdgeName(e);
  // Disabled edges keep their room but let everything through.
  for (QPoint p : {QPoint(2, 150), QPoint(398, 150), QPoint(200, 298), QPoint(2, 298), QPoint(200, 150)}) press(p);
  // Nothing can be awaited when the claim is that nothing was sent, so the queue is emptied before
  // checking.
  drain();
  EXPECT_EQ(content->presses, 5);
  EXPECT_TRUE(sentOf("startResizing").empty());
}

TEST_F(ResizeAreas, AMainFrameWithTheTopEdgeAloneLeavesItsCornersEmpty) {
  auto* frame = show(new DragToResizeArea(content = new Content, 5, {ResizeEdge::top}));
  // Still 390 wide: the disabled corners keep 5 each, and the press at (2, 2) falls into one of
  // those gaps.
  EXPECT_EQ(frame->edgeArea(ResizeEdge::top)->geometry(), QRect(5, 0, 390, 5));
  press(QPoint(2, 2));
  drain();
  EXPECT_EQ(content->presses, 1);
  EXPECT_TRUE(sentOf("startResizing").empty());
}

TEST_F(ResizeAreas, ASubFrameWithOnlyTheTopEdgesLetsEveryClickBelowTheStripThrough) {
  auto* frame = show(new SubWindowDragToResizeArea(3, content = new Content, 5));
  EXPECT_EQ(frame->edgeArea(SubWindowResizeEdge::top)->geometry(), QRect(5, 0, 390, 5));
  // The strip covers rows 0 to 4, so y = 5 is the first row that belongs to the content.
  for (QPoint p : {QPoint(2, 5), QPoint(200, 5), QPoint(2, 150), QPoint(398, 150), QPoint(200, 299), QPoint(0, 299)})
    press(p);
  drain();
  EXPECT_EQ(content->presses, 6);
  EXPECT_TRUE(sent.empty());
  // Row 4 is the last of the strip, one above the point that went through before.
  press(QPoint(200, 4));
  EXPECT_TRUE(pumpUntil([&] { return !sentOf("startResizing").empty(); }));
}

TEST_F(ResizeAreas, HiddenSubWindowEdgesLeaveTheirRoomToTheirNeighbours) {
  auto* frame =
      show(new SubWindowDragToResizeArea(3, new Content, 5, {SubWindowResizeEdge::top, SubWindowResizeEdge::left}));
  // With no corner handles and no kept room, top takes the full 400.
  EXPECT_EQ(frame->edgeArea(SubWindowResizeEdge::top)->geometry(), QRect(0, 0, 400, 5));
  EXPECT_EQ(frame->edgeArea(SubWindowResizeEdge::left)->geometry(), QRect(0, 5, 5, 295)) << "no bottom row";
  EXPECT_EQ(frame->edgeArea(SubWindowResizeEdge::topLeft), nullptr);
}

TEST_F(ResizeAreas, AFullScreenWindowIsNotResized) {
  fullScreen = true;
  show(new DragToResizeArea(new Content, 5));
  press(QPoint(200, 2));
  // Waiting for the question shows that the press did arrive; only then does the missing resize
  // request mean something.
  ASSERT_TRUE(pumpUntil([&] { return !sentOf("isFullScreen").empty(); }));
  drain();
  EXPECT_TRUE(sentOf("startResizing").empty());
}

TEST_F(ResizeAreas, ADoubleClickOnTheTopOrBottomEdgeMaximisesVertically) {
  show(new DragToResizeArea(new Content, 5, {std::begin(kAllEdges), std::end(kAllEdges)}));
  // The first press of the pair may still ask for a resize here; the check is only that a corner
  // never maximises.
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(398, 2));  // a corner
  drain();
  EXPECT_TRUE(sentOf("maximize").empty());
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(200, 298));
  ASSERT_TRUE(pumpUntil([&] { return !sentOf("maximize").empty(); }));
  EXPECT_EQ(sentOf("maximize")[0].args, Json({{"vertically", true}}));
}

TEST_F(ResizeAreas, ADoubleClickOnASubWindowsTopEdgeMaximisesThatWindow) {
  show(new SubWindowDragToResizeArea(9, new Content, 5));
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(200, 2));
  ASSERT_TRUE(pumpUntil([&] { return !sentOf("maximize").empty(); }));
  EXPECT_EQ(sentOf("maximize")[0].channel, "control");
  // The arguments are the bare window number, with no vertical flag as in the main window's call.
  EXPECT_EQ(sentOf("maximize")[0].args, Json(9));
}

TEST_F(ResizeAreas, TheEdgesFollowTheWindowsResizeEdgeSize) {
  Observable<double> edgeSize{5};
  auto* frame = show(new DragToResizeArea(content = new Content, 5));
  frame->followResizeEdgeSize(edgeSize);
  // At size 0 the handle is hidden, so the press on the topmost row below reaches the content.
  edgeSize.set(0);  // maximised
  EXPECT_FALSE(frame->edgeArea(ResizeEdge::top)->isVisible());
  press(QPoint(200, 0));
  drain();
  EXPECT_EQ(content->presses, 1);
  edgeSize.set(8);
  EXPECT_TRUE(frame->edgeArea(ResizeEdge::top)->isVisible());
  // Both corners grow to 8 as well, which leaves 400 - 16 = 384 for the middle.
  EXPECT_EQ(frame->edgeArea(ResizeEdge::top)->geometry(), QRect(8, 0, 384, 8));
}

TEST_F(ResizeAreas, TheChildLiesInsideItsPaddingAndTheEdgesOverTheWholeFrame) {
  auto* frame = show(
      new SubWindowDragToResizeArea(3, content = new Content, 5, {SubWindowResizeEdge::top}, QMargins(3, 4, 5, 6)));
  // The padding shrinks only the child: 400 - 3 - 5 = 392 wide and 300 - 4 - 6 = 290 high. The
  // handles are placed by hand, not by the layout, so they ignore it.
  EXPECT_EQ(content->geometry(), QRect(3, 4, 392, 290));
  EXPECT_EQ(frame->edgeArea(SubWindowResizeEdge::top)->geometry(), QRect(0, 0, 400, 5));
}

TEST_F(ResizeAreas, ASubWindowEdgeOffersNoResizeToAPointerThatCameInWithAButtonHeld) {
  auto* frame = show(new SubWindowDragToResizeArea(3, content = new Content, 5));
  QWidget* top = frame->edgeArea(SubWindowResizeEdge::top);
  EXPECT_EQ(top->cursor().shape(), Qt::SizeVerCursor);
  // A drag from the content reaches the edge with the button still down.
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
  // The enter event is made by hand because the content holds the mouse while its button is down.
  // The handle reads the held button from the application's state, which the press above has set.
  QEnterEvent enter(QPointF(200, 2), QPointF(200, 2), QPointF(window->mapToGlobal(QPoint(200, 2))));
  QApplication::sendEvent(top, &enter);
  EXPECT_EQ(top->cursor().shape(), Qt::ArrowCursor);
  // This release goes to the content that took the press and clears the button state. The handle
  // doesn't see it, so it gets a release of its own next.
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, QPoint(200, 2));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(200, 2), QPointF(200, 2), QPointF(200, 2), Qt::LeftButton,
                      Qt::NoButton, {});
  QApplication::sendEvent(top, &release);
  EXPECT_EQ(top->cursor().shape(), Qt::SizeVerCursor);
  // Entering with no button held offers the resize.
  QApplication::sendEvent(top, &enter);
  EXPECT_EQ(top->cursor().shape(), Qt::SizeVerCursor);
}

TEST_F(ResizeAreas, EachEdgeShowsItsResizeCursor) {
  auto* frame = show(new DragToResizeArea(new Content, 5, {std::begin(kAllEdges), std::end(kAllEdges)}));
  const std::map<ResizeEdge, Qt::CursorShape> cursors = {
      {ResizeEdge::topLeft, Qt::SizeFDiagCursor},  {ResizeEdge::top, Qt::SizeVerCursor},
      {ResizeEdge::topRight, Qt::SizeBDiagCursor}, {ResizeEdge::left, Qt::SizeHorCursor},
      {ResizeEdge::right, Qt::SizeHorCursor},      {ResizeEdge::bottomLeft, Qt::SizeBDiagCursor},
      {ResizeEdge::bottom, Qt::SizeVerCursor},     {ResizeEdge::bottomRight, Qt::SizeFDiagCursor}};
  // The drawn shape comes from each handle's widget, so this also covers that the constructor set
  // it.
  for (const auto& [edge, shape] : cursors)
    EXPECT_EQ(frame->edgeArea(edge)->cursor().shape(), shape) << resizeEdgeName(edge);
  // A main-window edge keeps its cursor whatever the buttons.
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(frame->edgeArea(ResizeEdge::top), &enter);
  // Had the main frame used the button-dependent cursor, this would be the arrow, as the left
  // button is still down.
  EXPECT_EQ(frame->edgeArea(ResizeEdge::top)->cursor().shape(), Qt::SizeVerCursor);
  // The button state belongs to the whole application, so it is released before the next test
  // runs.
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
}

// This frame has no window scope around it, so the lookup gives null and the gesture ends there.
TEST_F(ResizeAreas, AFrameOutsideAnyWindowDoesNothingWhenPressed) {
  DragToResizeArea frame(new Content, 5);
  frame.resize(100, 100);
  // The frame is never shown and has no window to hit-test, so the press is sent straight to the
  // handle.
  QTest::mousePress(frame.edgeArea(ResizeEdge::top), Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseRelease(frame.edgeArea(ResizeEdge::top), Qt::LeftButton, {}, QPoint(2, 2));
  drain();
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace zr
