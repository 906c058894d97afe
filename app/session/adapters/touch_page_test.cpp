/*
 * Drives touch gestures on the image of a real session page and checks the messages that reach the
 * simulated peer. The page is opened first, then a touch screen is laid over its image and the
 * record of received input is cleared where exact messages matter. Time comes from the fixture's
 * clock, which the waiting helper moves forward, so gesture timers run without real delays.
 */
#include "session/adapters/ffi_touch_session.h"
#include "input/touch/touch_region.h"
#include "testing/touch_screen_fixture.h"
#include "session/remote_session.h"
#include "render/remote_image_view.h"
#include "testing/session_fixture.h"
#include "testing/pump.h"

namespace zr::testing {
namespace {

// A session page over the core stand-in, its image wrapped in the touch region.
class TouchOnPage : public SessionWindow {
protected:
  void open() {
    // Comes before the page is built; the check further down confirms that its image got a touch
    // region.
    installTouchInput(*scope);
    page = std::make_unique<RemoteSessionPage>(*scope, WindowType::RemoteDesktop,
                                               nlohmann::ordered_json{{"id", kWindowsPeer}});
    page->resize(1280, 800);
    page->show();
    // Plain pointers into the page, valid only until the page is reset.
    ffi = page->ffi().get();
    image = page->findChild<RemoteImageView*>("remoteImage");
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->findChild<RawTouchGestureDetectorRegion*>("touchGestureRegion"));
    // Gestures need the peer's information, a display rectangle and a visible image before their
    // positions mean anything.
    ASSERT_TRUE(run([&] { return ffi->pi().isSet() && ffi->ffiModel->rect && !image->isHidden(); }));
    ASSERT_TRUE(ffi->cursorModel->isInRemoteRect(QPointF(100, 100)));
    screen = std::make_unique<TouchScreen>(*image);
  }
  void TearDown() override {
    // The touch screen refers to the page's image, so it goes first. Deferred deletions are then
    // flushed while the base fixture still stands.
    screen.reset();
    page.reset();
    flushDeletes();
    SessionWindow::TearDown();
  }
  bool run(const std::function<bool()>& done) {
    // Each tick moves the clock by 10 ms; without this, timers set on it would never fire during
    // the wait.
    return pumpTicking([this] { clock->advance(std::chrono::milliseconds(10)); }, done);
  }
  nlohmann::json input() { return coreControl(core, "sim_input", {{"sessionId", ffi->sessionId.toString()}}); }
  // The messages the peer received, as texts.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    const nlohmann::json all = input();
    for (const auto& r : all["received"])
      if (r.value("op", "") == "mouse" || r.value("op", "") == "pointer") out.push_back(r.value("msg", ""));
    return out;
  }

  std::unique_ptr<RemoteSessionPage> page;
  FFI* ffi = nullptr;
  RemoteImageView* image = nullptr;
  std::unique_ptr<TouchScreen> screen;
};

TEST_F(TouchOnPage, ATapOnTheSessionImageClicksOnThePeer) {
  open();
  // Removes what opening the page may have sent, so the tap's messages start at index 0.
  coreControl(core, "sim_input_clear", {{"sessionId", ffi->sessionId.toString()}});
  screen->press(1, {100, 100});
  clock->advance(std::chrono::milliseconds(50));
  screen->release(1);
  ASSERT_TRUE(run([&] { return received().size() >= 3; })) << input().dump();
  const auto sent = received();
  EXPECT_EQ(nlohmann::json::parse(sent[0]).count("type"), 0u);  // a move carries no type
  EXPECT_EQ(sent[1], R"({"type":"down","buttons":"left"})");
  EXPECT_EQ(sent[2], R"({"type":"up","buttons":"left"})");
}

TEST_F(TouchOnPage, APinchReachesThePeerAsScaleSteps) {
  open();
  coreControl(core, "sim_input_clear", {{"sessionId", ffi->sessionId.toString()}});
  screen->pressAll({{1, {400, 300}}, {2, {600, 300}}});
  // The fingers go from 200 to 300 pixels apart, a scale of 1.5. The growth of 0.5 is sent in
  // thousandths as 500, and a step of 0 follows once the fingers lift.
  screen->move(2, {700, 300});
  screen->releaseAll();
  ASSERT_TRUE(run([&] { return received().size() >= 3; }));
  EXPECT_EQ(received(), (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":500}})",
                                                  R"({"k":"touch","v":{"t":"scale","v":0}})",
                                                  R"({"type":"up","buttons":"left"})"}));
}

TEST_F(TouchOnPage, WithoutThePeersPermissionTouchScrollAndPinchAreNotSent) {
  open();
  command(kWindowsPeer, "set_permission", {{"name", "keyboard"}, {"value", false}});
  ASSERT_TRUE(run([&] { return !ffi->ffiModel->keyboard(); }));
  screen->pressAll({{1, {300, 300}}, {2, {400, 300}}, {3, {500, 300}}});
  // Six steps of 10 pixels make a three-finger drag of 60 pixels.
  for (int i = 0; i < 6; ++i) screen->moveAll({0, 10});
  screen->releaseAll();
  // A second of clock time keeps the pinch from being taken as part of the drag before it.
  clock->advance(std::chrono::milliseconds(1000));
  screen->pressAll({{1, {400, 300}}, {2, {600, 300}}});
  screen->move(2, {700, 300});
  screen->releaseAll();
  // Nothing is expected to arrive, so there is no condition to wait for; idling gives a stray
  // message time to show up.
  ASSERT_TRUE(idle());
  EXPECT_EQ(input()["refused"], 0);  // nothing was even tried
  EXPECT_TRUE(received().empty()) << received().front();
}

}  // namespace
}  // namespace zr::testing
