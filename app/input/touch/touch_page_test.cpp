/*
 * Taps the image of a session page with one finger and checks the mouse messages that the core
 * receives. Touch input is installed before the page is built, and the test waits until the peer
 * data, the image and the cursor mapping are ready. Only then are the calls counted and the finger
 * held down for 50 ms, so messages from the start of the session do not enter the count.
 */
#include "ffi_touch_session.h"
#include "remote_image_view.h"
#include "remote_session.h"
#include "session_fixture.h"
#include "touch_region.h"
#include "touch_screen_fixture.h"

#include <QElapsedTimer>

namespace zr::testing {
namespace {

class TouchOnPage : public SessionWindow {
protected:
  // Real time bounds the wait at 8 s, while each pass moves the test clock 10 ms, so gesture
  // timers run out quickly.
  bool run(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > 8000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      clock->advance(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_F(TouchOnPage, ATapOnTheSessionImageClicksOnThePeer) {
  installTouchInput(*scope);
  auto page = std::make_unique<RemoteSessionPage>(*scope, WindowType::RemoteDesktop,
                                                  nlohmann::ordered_json{{"id", kWindowsPeer}});
  page->resize(1280, 800);
  page->show();
  FFI& ffi = *page->ffi();
  auto* image = page->findChild<RemoteImageView*>("remoteImage");
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->findChild<RawTouchGestureDetectorRegion*>("touchGestureRegion"));
  ASSERT_TRUE(run([&] { return ffi.pi().isSet() && ffi.ffiModel->rect && !image->isHidden(); }));
  ASSERT_TRUE(ffi.cursorModel->isInRemoteRect(QPointF(100, 100)));

  const int64_t before = core.calls("session_send_mouse");
  TouchScreen screen(*image);
  screen.press(1, {100, 100});
  clock->advance(std::chrono::milliseconds(50));
  screen.release(1);
  // The position, the left button's down and its up.
  ASSERT_TRUE(run([&] { return core.calls("session_send_mouse") >= before + 3; }));
  const auto up = nlohmann::json::parse(core.lastArgs("session_send_mouse")[1].get<std::string>());
  EXPECT_EQ(up.value("type", ""), "up");
  EXPECT_EQ(up.value("buttons", ""), "left");
  page.reset();
  flushDeletes();
}

}  // namespace
}  // namespace zr::testing
