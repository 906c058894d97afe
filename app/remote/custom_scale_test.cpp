// The custom zoom control: its two-piece scale and detent as a table, and over the
// core stand-in on the manual clock what the debounce stores and when.
#include "remote/custom_scale.h"
#include "testing/session_fixture.h"

#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace zr {
namespace {

using testing::await;
using testing::pumpUntil;
using C = CustomScaleControls;

TEST(CustomScale, PositionsAndPercentsMeetAtTheThirdOfTheTrack) {
  struct Case {
    double pos;
    int percent;
  };
  // 1/6 is halfway along the lower piece: 5 + 0.5 * 95 = 52.5, which rounds up to 53. Positions
  // outside the track take the percent of the nearer end.
  for (const Case& c : {Case{-0.5, 5}, Case{0, 5}, Case{1.0 / 6, 53}, Case{1.0 / 3, 100}, Case{2.0 / 3, 550},
                        Case{1, 1000}, Case{1.5, 1000}})
    EXPECT_EQ(C::mapPosToPercent(c.pos), c.percent) << c.pos;
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(100), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(5), 0);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(1000), 1);
  // The percent is clamped to 1000 before it is mapped, so the position does not run past the end
  // of the track.
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(2000), 1);
  // Within 0.006 of the third the thumb snaps to 100 %; outside it stays.
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(1.0 / 3 + 0.0059), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(1.0 / 3 - 0.0059), 1.0 / 3);
  EXPECT_NE(C::snapNormalizedPos(1.0 / 3 + 0.0075), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(-0.1), 0);
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(1.1), 1);
  // Every percent comes back from its own position.
  for (int p = 5; p <= 1000; ++p) ASSERT_EQ(C::mapPosToPercent(C::mapPercentToPos(p)), p);
}

class CustomScaleOverCore : public testing::SessionWindow {
protected:
  void TearDown() override {
    // The peer's option is cleared before the base tears the window down, because the call still
    // goes through bind(); a "custom" left by one test would otherwise be there for the next.
    await(bind().mainSetPeerOption(testing::kWindowsPeer, "view_style", ""));
    SessionWindow::TearDown();
  }
  std::shared_ptr<FFI> connect() {
    FFI& ffi = startSession(testing::kWindowsPeer);
    waitConnected(ffi);
    return sessions.back();
  }
  std::optional<std::string> stored(FFI& ffi) {
    return await(bind().sessionGetFrondOption(ffi.sessionId, "custom_scale_percent"));
  }
  void store(FFI& ffi, const std::string& v) {
    await(bind().sessionSetFrondOption(ffi.sessionId, "custom_scale_percent", v));
  }
  // A control that has read the stored percent.
  std::unique_ptr<CustomScaleMenuControls> open(FFI& ffi, int expected) {
    // The null callback leaves onScaleChanged_ empty, which the control checks before each call.
    auto c = std::make_unique<CustomScaleMenuControls>(ffi, nullptr, root);
    // The read has come back once the window has nothing left to run.
    EXPECT_TRUE(idle());
    EXPECT_EQ(c->state().scaleValue(), expected);
    return c;
  }
};

// The moves fall at 0, 100 and 200 ms, each replacing the timer of the one before, so only the
// last is due, at 500 ms.
TEST_F(CustomScaleOverCore, ThreeQuickMovesStoreOneValueAndSwitchTheViewStyle) {
  auto ffi = connect();
  store(*ffi, "150");
  // Starting from another style makes the switch to "custom" visible at the end.
  await(bind().sessionSetViewStyle(ffi->sessionId, "original"));
  auto c = open(*ffi, 150);
  // Counted only after the setup, since store() goes through the same call.
  const int64_t before = core.calls("session_set_frond_option");
  for (double p : {0.5, 0.6, 0.7}) {
    c->state().onSliderChanged(p);
    clock->advance(std::chrono::milliseconds(100));
  }
  // The thumb already shows the last move, 100 + 0.55 * 900 = 595 %, while nothing is stored yet.
  EXPECT_EQ(c->shownPercent().toStdString(), std::to_string(C::mapPosToPercent(0.7)) + "%");
  EXPECT_TRUE(rest());
  // The clock stands at 300 ms, just 100 ms after the last move.
  EXPECT_EQ(core.calls("session_set_frond_option"), before);
  clock->advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(pumpUntil([&] { return stored(*ffi) == std::to_string(C::mapPosToPercent(0.7)); }));
  EXPECT_EQ(core.calls("session_set_frond_option"), before + 1);
  // The style is written after the percent, so seeing the percent stored does not yet mean the
  // style has changed.
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetViewStyle(ffi->sessionId)) == "custom"; }));
}

// 100 is also the value a new control starts with. The move counts as a change because the read
// has put 150 into held_; comparing with the starting value would drop it.
TEST_F(CustomScaleOverCore, AFirstMoveBackToOneHundredIsApplied) {
  auto ffi = connect();
  store(*ffi, "150");
  auto c = open(*ffi, 150);
  c->state().onSliderChanged(1.0 / 3 + 0.004);  // the detent: exactly 100 %
  EXPECT_DOUBLE_EQ(c->state().scalePos(), 1.0 / 3);
  clock->advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(pumpUntil([&] { return stored(*ffi) == "100"; }));
}

TEST_F(CustomScaleOverCore, TheStoredPercentOpensClampedAndTheButtonsStopAtTheEnds) {
  auto ffi = connect();
  struct Case {
    std::string text;
    int percent;
  };
  for (const Case& k : {Case{"2000", 1000}, Case{"1", 5}, Case{"many", 100}}) {
    store(*ffi, k.text);
    auto c = open(*ffi, k.percent);
    // The thumb stands where the clamped percent belongs, not where the stored text would put it.
    EXPECT_DOUBLE_EQ(c->state().scalePos(), C::mapPercentToPos(k.percent)) << k.text;
  }
  store(*ffi, "1000");
  auto c = open(*ffi, 1000);
  // At the upper end the step is clamped back to 1000, which is the held percent, so no timer
  // starts. The buttons are found by object name, which has to match the one set in the control.
  c->findChild<QToolButton*>("customScaleIncrease")->click();
  EXPECT_EQ(c->state().scaleValue(), 1000);
  // 999 differs from the held 1000, so this click does leave a change waiting.
  c->findChild<QToolButton*>("customScaleDecrease")->click();
  EXPECT_EQ(c->state().scaleValue(), 999);
  // Closing within 300 ms drops the change.
  c.reset();
  // 400 ms is longer than the wait of 300, so a timer that outlived the control would have fired
  // by now and stored 999.
  clock->advance(std::chrono::milliseconds(400));
  EXPECT_TRUE(rest());
  EXPECT_EQ(stored(*ffi), "1000");
}

}  // namespace
}  // namespace zr
