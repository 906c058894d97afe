// Fitting the session window to its remote display: the frame formula as a table
// (full screen, a remote larger than the work area, a frame pushed inside), and the
// adjustor over the core stand-in against a fake window manager on the manual clock.
#include "remote/resolutions_menu.h"
#include "remote/screen_adjustor.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/state/state_global.h"
#include "testing/session_fixture.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::pumpUntil;

// A 1920 x 1080 screen at scale 1 whose work area leaves 40 px of task bar.
FitScreen screen(double scale = 1) {
  // Frame and work area grow with the scale, because both are in physical pixels: at scale 2 the
  // work area is 3840 x 2080.
  return {QRectF(0, 0, 1920 * scale, 1080 * scale), QRectF(0, 0, 1920 * scale, 1040 * scale), scale};
}

TEST(WindowFit, TheFrameFollowsTheExcessTheScaleAndTheWorkArea) {
  struct Case {
    const char* what;
    WindowFitFacts facts;
    bool forMenu;
    std::optional<QRectF> expected;
  };
  // A 1000 x 700 view in a 1016 x 739 frame: 16 x 39 of frame; the image has 0 x 28 of edges.
  const WindowFitFacts base{.client = QSizeF(1000, 700),
                            .frame = QRectF(400, 100, 1016, 739),
                            .screen = screen(),
                            .horizontalEdges = 0,
                            .verticalEdges = 28,
                            .displayWidth = 1280,
                            .displayHeight = 720,
                            .canvasScale = 1};
  // Copies the base and edits the copy, so a case differs from the first one just in the facts it
  // names.
  auto with = [&](auto edit) {
    WindowFitFacts f = base;
    edit(f);
    return f;
  };
  // The cases without a frame each hit another limit: 1080 + 28 + 39 = 1147 is above the work
  // area's 1040, 200 + 16 = 216 is below 300, and 1016 - 1100 = -84 is a negative excess. For the
  // pushed ones, centring gives a left of -140, moved to 0, and a top of 676, moved to 253.
  const std::vector<Case> cases = {
      // 1280 + 16 wide, 720 + 28 + 39 high, centred on the old frame.
      {"fits", base, false, QRectF(400 + (1016 - 1296) / 2.0, 100 + (739 - 787) / 2.0, 1296, 787)},
      {"pushed inside the left edge", with([](auto& f) { f.frame.moveLeft(0); }), false,
       QRectF(0, 100 + (739 - 787) / 2.0, 1296, 787)},
      {"pushed up from the task bar", with([](auto& f) { f.frame.moveTop(700); }), false,
       QRectF(400 + (1016 - 1296) / 2.0, 1040 - 787, 1296, 787)},
      {"larger than the work area", with([](auto& f) { f.displayHeight = 1080; }), false, std::nullopt},
      {"smaller than 300", with([](auto& f) { f.displayWidth = 200; }), false, std::nullopt},
      {"view out of step with the frame", with([](auto& f) { f.client = QSizeF(1100, 700); }), false, std::nullopt},
      // Scale 2: the frame is in physical pixels, the view in logical ones.
      {"scale 2", with([](auto& f) {
         f.screen = screen(2);
         // The view has to shrink with the doubled scale: 1016 - 508 x 2 leaves 0 and 739 - 350 x
         // 2 leaves 39. Kept at 1000 x 700, it would make the excess negative and no frame would
         // come back.
         f.client = QSizeF(508, 350);
         f.canvasScale = 0.5;
       }),
       // No excess left at scale 2 sideways; (360 + 28) x 2 + 39 high.
       false, QRectF(400 + (1016 - 1280) / 2.0, 100 + (739 - 815) / 2.0, 1280, 815)},
      // Full screen: measured as the restored window (16 x 9 of frame and the 28 px tab bar).
      {"full screen for the menu", with([](auto& f) {
         // View and frame are equal here, so the measured excess would be 0. The fixed values
         // replace it: 1280 + 16 = 1296 wide and 720 + 28 + 9 = 757 high.
         f.fullscreen = true;
         f.frame = QRectF(0, 0, 1920, 1080);
         f.client = QSizeF(1920, 1080);
         f.verticalEdges = 0;
       }),
       true, QRectF((1920 - 1296) / 2.0, (1080 - 757) / 2.0, 1296, 757)},
  };
  for (const auto& c : cases) {
    const auto got = adjustedWindowFrame(c.facts, c.forMenu);
    // An assertion that ends the test, so that the comparison below never dereferences an empty
    // expectation.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.what;
    }
  }
}

// Answers from plain fields that a test changes between calls, and records what the adjustor does
// to the window. Its tasks finish without waiting, so the delays in these tests come from the code
// under test.
class FakeFitHost : public WindowFitHost {
public:
  QCoro::Task<std::optional<FitScreen>> currentScreen() override { co_return screenAnswer; }
  QCoro::Task<std::optional<QRectF>> frame() override { co_return frameAnswer; }
  QCoro::Task<bool> setFrame(QRectF f) override {
    // Success is reported each time, which lets doAdjustWindow() go on to clear the maximised
    // state.
    set.push_back(f);
    co_return true;
  }
  QCoro::Task<std::optional<bool>> isMaximized() override { co_return false; }
  bool isFullscreen() override { return fullscreen; }
  void exitFullscreen() override {
    // Counts real exits; a call on a window that is not full screen leaves the number alone.
    if (fullscreen) exits++;
    fullscreen = false;
  }
  void setMaximized(bool v) override { maximized = v; }
  int tabCount() override { return tabs; }

  std::optional<FitScreen> screenAnswer = screen();
  std::optional<QRectF> frameAnswer;
  std::vector<QRectF> set;
  bool fullscreen = false;
  // Starts true so that a test can see the adjustor set it to false.
  bool maximized = true;
  int exits = 0;
  int tabs = 1;
};

class Adjustor : public testing::SessionWindow {
protected:
  void TearDown() override {
    // The view style is reset for the peer so that one test's choice does not carry over to the
    // next. It comes before the base teardown, while the bindings can still be used.
    await(bind().mainSetPeerOption(testing::kWindowsPeer, "view_style", ""));
    SessionWindow::TearDown();
  }
};

// Starts from a refusal, makes the fit possible, then breaks one condition at a time: tab count,
// view style, screen.
TEST_F(Adjustor, OnlyTheOriginalStyleInAWindowOfOneTabCanBeAdjusted) {
  FFI& ffi = startSession(testing::kWindowsPeer);
  waitConnected(ffi);
  auto host = std::make_shared<FakeFitHost>();
  ScreenAdjustor adjustor(ffi, host);
  const QSizeF client(800, 600);
  // 16 x 39 larger than the 800 x 600 view, so the excess is valid and cannot be the cause of a
  // refusal below.
  host->frameAnswer = QRectF(100, 100, 816, 639);
  await(bind().sessionSetViewStyle(ffi.sessionId, "original"));
  testing::runFlow(*scope, ffi.canvasModel->updateViewStyle());
  // The peer's first display is 1920 x 1080, one remote pixel a pixel: larger than the work area.
  ASSERT_EQ(ffi.canvasModel->getDisplayHeight(), 1080);
  EXPECT_FALSE(testing::runFlow(*scope, adjustor.isWindowCanBeAdjusted(client)));
  // Now 1920 and 1080 plus the excess stay well inside 3840 x 2100, so the same window passes.
  host->screenAnswer = FitScreen{QRectF(0, 0, 3840, 2160), QRectF(0, 0, 3840, 2100), 1};
  EXPECT_TRUE(testing::runFlow(*scope, adjustor.isWindowCanBeAdjusted(client)));
  host->tabs = 2;
  EXPECT_FALSE(testing::runFlow(*scope, adjustor.isWindowCanBeAdjusted(client)));
  // Put back to one tab, so that the next refusal can come from the style alone.
  host->tabs = 1;
  await(bind().sessionSetViewStyle(ffi.sessionId, "adaptive"));
  EXPECT_FALSE(testing::runFlow(*scope, adjustor.isWindowCanBeAdjusted(client)));
  host->screenAnswer.reset();
  // The style is valid again, which leaves the missing screen as the reason for the last refusal.
  await(bind().sessionSetViewStyle(ffi.sessionId, "original"));
  EXPECT_FALSE(testing::runFlow(*scope, adjustor.isWindowCanBeAdjusted(client)));
}

TEST_F(Adjustor, LeavingFullScreenWaitsSevenHundredMillisecondsThenFits) {
  FFI& ffi = startSession(testing::kWindowsPeer);
  waitConnected(ffi);
  auto host = std::make_shared<FakeFitHost>();
  host->screenAnswer = FitScreen{QRectF(0, 0, 3840, 2160), QRectF(0, 0, 3840, 2100), 1};
  host->fullscreen = true;
  host->frameAnswer = QRectF(0, 0, 3840, 2160);
  ScreenAdjustor adjustor(ffi, host);
  // Started without waiting for its end, because the flow sleeps until the test moves the clock.
  // The callback swaps the frame as it is called, which works because doAdjustWindow() evaluates
  // clientSize() before fit() asks the host for the frame.
  auto flow = testing::startFlow(*scope, adjustor.doAdjustWindow([&] {
    // The restored window's view, once full screen has ended.
    host->frameAnswer = QRectF(100, 100, 816, 639);
    return QSizeF(800, 600);
  }));
  ASSERT_TRUE(pumpUntil([&] { return host->exits == 1; }));
  EXPECT_TRUE(rest());
  // Full screen has ended, but no frame may be set before the clock moves.
  EXPECT_TRUE(host->set.empty());
  clock->advance(std::chrono::milliseconds(kExitFullscreenSettleMs));
  ASSERT_TRUE(pumpUntil([&] { return flow->done(); }));
  ASSERT_EQ(host->set.size(), 1u);
  EXPECT_FALSE(host->maximized);
  const CanvasModel& canvas = *ffi.canvasModel;
  // The 16 is the excess of the restored window, 816 - 800; measured on the full-screen frame it
  // would have been 3840 - 800.
  EXPECT_DOUBLE_EQ(host->set[0].width(),
                   canvas.getDisplayWidth() * canvas.scale() + canvas.leftToEdge() + canvas.rightToEdge() + 16);
}

class Resolutions : public Adjustor {
protected:
  // A session of the Windows peer in the original style, whose window the fake can fit.
  std::shared_ptr<FFI> connect(std::shared_ptr<FakeFitHost>& host) {
    FFI& ffi = startSession(testing::kWindowsPeer);
    waitConnected(ffi);
    await(bind().sessionSetViewStyle(ffi.sessionId, "original"));
    host = std::make_shared<FakeFitHost>();
    host->screenAnswer = FitScreen{QRectF(0, 0, 3840, 2160), QRectF(0, 0, 3840, 2100), 1};
    // refitLater() passes the root widget's size as the view, so the fake frame is built around
    // that size with an excess of 16 x 39.
    host->frameAnswer = QRectF(100, 100, root->width() + 16, root->height() + 39);
    // The remembered choice is kept through StateGlobal; without one the menu skips storing it and
    // the tests could not read it back.
    if (!scope->locator().isRegistered<StateGlobal>()) scope->locator().put(std::make_shared<StateGlobal>(bind()));
    return sessions.back();
  }
  // The refusal of a typed size, shown.
  bool dialogShown() {
    // Searches the visible dialog layers for the message text. The 320x240 follows the minimum
    // constants of the menu, so a change there must be made here too.
    for (auto* w : root->findChildren<QWidget*>("dialogLayer"))
      if (w->isVisible())
        for (auto* l : w->findChildren<QLabel*>())
          if (l->text().contains("must be at least 320x240")) return true;
    return false;
  }
};

TEST_F(Resolutions, AChosenResolutionReachesThePeerAndTheWindowFitsThreeSecondsLater) {
  std::shared_ptr<FakeFitHost> host;
  auto ffi = connect(host);
  auto menu = std::make_shared<ResolutionsMenu>(ffi->id, *ffi, std::make_shared<ScreenAdjustor>(*ffi, host));
  ASSERT_TRUE(menu->offered());
  EXPECT_FALSE(menu->items().empty());
  EXPECT_EQ(menu->groupValue(), "1920x1080");
  // The current size asks for nothing, but is remembered.
  const int64_t before = core.calls("session_change_resolution");
  // Equal to currentSize(), so onChanged() stores the choice and returns before
  // changeResolution().
  testing::runFlow(*scope, menu->onChanged(std::string("1920x1080")));
  EXPECT_EQ(core.calls("session_change_resolution"), before);
  EXPECT_EQ(scope->locator().find<StateGlobal>()->getLastResolutionGroupValue(ffi->id, 0), "1920x1080");
  testing::runFlow(*scope, menu->onChanged(std::string("1280x1024")));
  // The new rect has to arrive before the clock moves: refitLater() compares it with 1280x1024
  // after its sleep and gives up if they differ.
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel->rect && ffi->ffiModel->rect->width() == 1280; }));
  EXPECT_TRUE(rest());
  EXPECT_TRUE(host->set.empty());
  clock->advance(std::chrono::milliseconds(kResolutionRefitMs));
  ASSERT_TRUE(pumpUntil([&] { return !host->set.empty(); }));
  // The 39 is the frame's excess in height; the scale and edges are taken from the canvas, so the
  // check holds whatever they are.
  EXPECT_DOUBLE_EQ(host->set[0].height(), 1024 * ffi->canvasModel->scale() + ffi->canvasModel->topToEdge() +
                                              ffi->canvasModel->bottomToEdge() + 39);
}

// The refit is already waiting when the session closes. Moving the clock past its delay then shows
// that it was cancelled with the session's scope, as no frame is set.
TEST_F(Resolutions, TheRefitEndsWithItsTab) {
  std::shared_ptr<FakeFitHost> host;
  auto ffi = connect(host);
  auto menu = std::make_shared<ResolutionsMenu>(ffi->id, *ffi, std::make_shared<ScreenAdjustor>(*ffi, host));
  testing::runFlow(*scope, menu->onChanged(std::string("1600x900")));
  runClose(*ffi);
  clock->advance(std::chrono::milliseconds(kResolutionRefitMs));
  EXPECT_TRUE(rest());
  EXPECT_TRUE(host->set.empty());
}

TEST_F(Resolutions, ACustomSizeBelowTheMinimumIsRefusedWithAMessage) {
  std::shared_ptr<FakeFitHost> host;
  auto ffi = connect(host);
  auto menu = std::make_shared<ResolutionsMenu>(ffi->id, *ffi, std::make_shared<ScreenAdjustor>(*ffi, host));
  const int64_t before = core.calls("session_change_resolution");
  // An empty field asks for nothing and says nothing; "custom" stays chosen.
  menu->setCustom("", "600");
  testing::runFlow(*scope, menu->onChanged(std::string("custom")));
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(scope->locator().find<StateGlobal>()->getLastResolutionGroupValue(ffi->id, 0), "custom");
  // "0" is a whole number, so it gets past the empty check and fails the minimum width; 800x10
  // fails the height alone.
  for (auto [w, h] : {std::pair{"0", "600"}, std::pair{"800", "10"}}) {
    menu->setCustom(w, h);
    testing::runFlow(*scope, menu->onChanged(std::string("custom")));
    ASSERT_TRUE(pumpUntil([&] { return dialogShown(); })) << w << "x" << h;
    // Dismissed and waited for, or the second round could mistake the first dialog for its own.
    ffi->dialogManager().dismissAll();
    ASSERT_TRUE(pumpUntil([&] { return !dialogShown(); }));
  }
  EXPECT_EQ(core.calls("session_change_resolution"), before);
  // Above both minimums and different from the current size, so exactly one request goes out.
  menu->setCustom("1024", "768");
  testing::runFlow(*scope, menu->onChanged(std::string("custom")));
  EXPECT_EQ(core.calls("session_change_resolution"), before + 1);
}

}  // namespace
}  // namespace zr
