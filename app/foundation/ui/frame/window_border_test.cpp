// The Windows 10 border lines, through the widget and through a real main window's start-up.
#include "foundation/ui/frame/window_border.h"

#include "foundation/core/window_scope.h"
#include "testing/core_fixture.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/pump.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/theme/refresh_wrapper.h"
#include "testing/top_level.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace zr {
namespace {

// One row of the table: the kind of window, its theme and the rectangles expected. Their order
// counts, since the vectors are compared element by element: top, left, right, bottom.
struct BorderCase {
  const char* name;
  bool mainWindow;
  bool dark;
  std::vector<QRectF> lines;  // in a 200 by 100 window
};

class BorderLines : public ::testing::TestWithParam<BorderCase> {};

// The border is never shown: lines() needs only its size, so resize is enough. The child belongs
// to the border once it is in the layout and is deleted with it.
TEST_P(BorderLines, FollowTheWindowAndTheTheme) {
  const BorderCase& c = GetParam();
  WindowBorder border(new QWidget, c.mainWindow, c.dark);
  border.resize(200, 100);
  EXPECT_EQ(border.lines(), c.lines);
  const WindowBorderStyle style = border.style();
  // The light colour is written 0xDD000000 in the code, alpha first: black with an alpha of 0xDD,
  // the same as the four-part form here.
  EXPECT_EQ(style.color, c.dark ? QColor::fromRgba(0xFF9E9E9E) : QColor(0, 0, 0, 0xDD));
  EXPECT_DOUBLE_EQ(style.width, c.dark ? 0.1 : 0.5);
}

INSTANTIATE_TEST_SUITE_P(Windows, BorderLines,
                         ::testing::Values(BorderCase{"mainLight", true, false, {QRectF(0, 0, 200, 0.6)}},
                                           BorderCase{"mainDark",
                                                      true,
                                                      true,
                                                      {QRectF(0, 0, 200, 0.2), QRectF(0, 0, 0.1, 100),
                                                       QRectF(199.9, 0, 0.1, 100), QRectF(0, 99.9, 200, 0.1)}},
                                           BorderCase{"subLight", false, false, {QRectF(0, 0, 200, 0.6)}},
                                           BorderCase{"subDark", false, true, {QRectF(0, 0, 200, 0.2)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The share of the border colour in a pixel of the rendered frame, over a white child.
int darkness(const QImage& img, int x, int y) { return 255 - qGray(img.pixel(x, y)); }

// A plain child widget paints no background of its own unless asked to. Filled with white, it has
// a darkness of 0 wherever no line lies over it.
QWidget* whiteChild() {
  auto* w = new QWidget;
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Qt::white);
  w->setPalette(p);
  return w;
}

TEST(WindowBorder, IsDrawnOverTheChildAndGoesWhileMaximisedOrFullScreen) {
  // Declared before the border, so that they outlive its subscriptions.
  Observable<bool> maximized{false}, fullscreen{false};
  WindowBorder border(whiteChild(), true, false);
  border.followWindowState(maximized, fullscreen);
  border.resize(200, 100);
  border.show();
  // The light line covers 0.6 of the first pixel row with black at alpha 221 of 255, so about 255
  // * 0.6 * 0.87 = 133 is expected at one device pixel per unit. The limit of 60 leaves room for
  // differences in rendering.
  EXPECT_GT(darkness(border.grab().toImage(), 100, 0), 60) << "the top line";
  EXPECT_EQ(darkness(border.grab().toImage(), 100, 50), 0);

  maximized.set(true);
  EXPECT_TRUE(border.lines().empty());
  EXPECT_EQ(darkness(border.grab().toImage(), 100, 0), 0);
  // Full screen is set before maximised is cleared, so the two overlap and the lines must stay
  // away until both are off.
  fullscreen.set(true);
  maximized.set(false);
  EXPECT_TRUE(border.lines().empty()) << "still full screen";
  fullscreen.set(false);
  EXPECT_EQ(border.lines().size(), 1u);
  EXPECT_GT(darkness(border.grab().toImage(), 100, 0), 60);
}

// childAt passes over widgets that are transparent for mouse events. Both corners lie under the
// lines of the dark main window, and the overlay covers the whole widget, so without that
// attribute it would be found instead of the child.
TEST(WindowBorder, TakesNoInputFromTheChild) {
  auto* child = whiteChild();
  WindowBorder border(child, true, true);
  border.resize(200, 100);
  border.show();
  EXPECT_EQ(border.childAt(0, 0), child);
  EXPECT_EQ(border.childAt(199, 99), child);
}

// An empty scope has no PlatformFFI, so the child comes back before any border is made. It gets no
// parent, which is why it can live on the stack.
TEST(WindowBorder, WithoutTheWindowsLoaderTheChildStaysAsItIs) {
  WindowScope scope;
  QWidget child;
  EXPECT_EQ(workaroundWindowBorder(scope, &child), &child);
}

// Through the start-up of a real main window over the stand-in core.
class BorderOfAStartedWindow : public ::testing::Test {
protected:
  testing::CoreLibrary core;
  void SetUp() override { core.reset(); }
  // The build number is in the process's environment, so it has to go before the next test starts.
  void TearDown() override {
    qunsetenv("ZANTORREMOTE_WINDOWS_BUILD");
    zr::testing::deleteTopLevelWidgets();
  }
  // Waits for all that workaroundWindowBorder looks up, and for a build number other than 0. The
  // tests set the environment variable before they call this. A timeout fails the test but still
  // returns the scope.
  WindowScope* start() {
    WindowScope* scope = appMain({}, defaultWindowServices());
    EXPECT_TRUE(testing::pumpUntil([&] {
      return scope->locator().isRegistered<StateGlobal>() && scope->locator().isRegistered<ThemeController>() &&
             scope->locator().isRegistered<PlatformFFI>() && scope->get<PlatformFFI>().windowsBuildNumber() != 0;
    }));
    return scope;
  }
};

TEST_F(BorderOfAStartedWindow, OnWindows10TheMainWindowFollowsItsStateAndTheme) {
  qputenv("ZANTORREMOTE_WINDOWS_BUILD", "19045");
  WindowScope* scope = start();
  ASSERT_TRUE(scope->get<PlatformFFI>().isWin10());
  QWidget* child = new QWidget;
  auto* border = qobject_cast<WindowBorder*>(workaroundWindowBorder(*scope, child));
  ASSERT_NE(border, nullptr);
  // The border was made without a parent, so the test owns it, and the child through it.
  std::unique_ptr<WindowBorder> owner(border);
  EXPECT_EQ(border->child(), child);
  border->resize(200, 100);

  auto& theme = scope->get<ThemeController>();
  theme.setRunningMode(ThemeMode::dark);
  EXPECT_EQ(border->lines().size(), 4u) << "the main window draws all four sides in the dark theme";
  theme.setRunningMode(ThemeMode::light);
  EXPECT_EQ(border->lines().size(), 1u);

  auto& state = scope->get<StateGlobal>();
  state.setMaximized(true);
  EXPECT_TRUE(border->lines().empty());
  // Cleared before full screen is set, so that the next empty result comes from full screen alone.
  state.setMaximized(false);
  state.setFullscreen(true, false);
  EXPECT_TRUE(border->lines().empty());
  state.setFullscreen(false, false);
  EXPECT_EQ(border->lines().size(), 1u);
}

TEST_F(BorderOfAStartedWindow, TheMainWindowsRootViewWearsIt) {
  qputenv("ZANTORREMOTE_WINDOWS_BUILD", "19045");
  WindowScope* scope = start();
  // A plain start builds the window's content after its first paint.
  ASSERT_TRUE(testing::pumpUntil([&] {
    // The wrapper can be there before its content is, so both are awaited.
    auto* wrapper = scope->rootWidget()->findChild<RefreshWrapper*>();
    return wrapper && wrapper->content();
  }));
  auto* root = scope->rootWidget()->findChild<RefreshWrapper*>();
  EXPECT_NE(qobject_cast<WindowBorder*>(root->content()), nullptr);
}

TEST_F(BorderOfAStartedWindow, OnOtherWindowsTheChildStaysAsItIs) {
  qputenv("ZANTORREMOTE_WINDOWS_BUILD", "7601");
  WindowScope* scope = start();
  ASSERT_FALSE(scope->get<PlatformFFI>().isWin10());
  QWidget child;
  EXPECT_EQ(workaroundWindowBorder(*scope, &child), &child);
}

}  // namespace
}  // namespace zr
