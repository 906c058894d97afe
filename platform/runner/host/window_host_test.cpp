// The window host's window-manager channel, offscreen.
#include <corvidex/window_host.h>

#include "testing/pump.h"

#include <gtest/gtest.h>

namespace cvx {
namespace {

// Drives the host through the main window's channel, as a module would. The host is one shared
// instance, so each test starts and ends with a reset.
class WindowManagerChannel : public ::testing::Test {
protected:
  WindowHost& host = WindowHost::instance();
  NativeWindow* window = nullptr;

  void SetUp() override {
    host.reset();
    // Two screens side by side with different work areas, so the results do not depend on the
    // machine's own screens.
    host.setScreenProvider([] {
      return std::vector<ScreenInfo>{{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1},
                                     {QRectF(1920, 0, 1280, 1024), QRectF(1920, 24, 1280, 1000), 1}};
    });
    window = host.mainWindow();
    window->show();
  }
  void TearDown() override {
    // reset() leaves the deletion of the windows to the event loop. It is completed here, before
    // the next test registers window 0 again.
    host.reset();
    zr::testing::flushDeletes();
  }

  void send(const std::string& method, Json args) {
    bool answered = false;
    // The callback writes to a local by reference, so the wait below has to see the answer before
    // this returns.
    host.windowManagerChannel(0).invokeNative(method, std::move(args), [&](ChannelResult) { answered = true; });
    ASSERT_TRUE(zr::testing::pumpUntil([&] { return answered; }));
  }
};

TEST_F(WindowManagerChannel, AVerticalMaximiseFillsTheHeightOfTheWorkAreaOfTheWindowsScreen) {
  // The centre is at 300, 350, on the first screen.
  window->setGeometry(100, 200, 400, 300);
  send("maximize", {{"vertically", true}});
  const QRect frame = window->frameGeometry();
  EXPECT_EQ(frame.top(), 0);
  EXPECT_EQ(frame.height(), 1040);
  EXPECT_EQ(window->geometry().left(), 100);
  EXPECT_EQ(window->geometry().width(), 400);
  EXPECT_FALSE(window->isMaximized());

  // The centre is now at 2350, 400, past the first screen's right edge at 1920.
  window->setGeometry(2100, 300, 500, 200);
  send("maximize", {{"vertically", true}});
  EXPECT_EQ(window->frameGeometry().top(), 24) << "the second screen's work area";
  EXPECT_EQ(window->frameGeometry().height(), 1000);
  EXPECT_EQ(window->geometry().width(), 500);
}

TEST_F(WindowManagerChannel, APlainMaximiseMaximises) {
  window->setGeometry(100, 200, 400, 300);
  send("maximize", {{"vertically", false}});
  EXPECT_TRUE(window->isMaximized());
}

TEST_F(WindowManagerChannel, EventsOfAWindowWhoseModuleHasNoHandlerAreDropped) {
  // The window manager of a closed module instance has removed its handler; the window goes on.
  bool answered = false;
  // Sent without a callback, it must simply be dropped; the second one shows that a waiting caller
  // gets an error.
  host.windowManagerChannel(0).invokeModule("onEvent", {{"eventName", "blur"}});
  host.windowManagerChannel(0).invokeModule("onEvent", {{"eventName", "focus"}}, [&](ChannelResult r) {
    answered = std::holds_alternative<ChannelError>(r);
  });
  EXPECT_TRUE(zr::testing::pumpUntil([&] { return answered; }));
}

}  // namespace
}  // namespace cvx
