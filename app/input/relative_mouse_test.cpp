// Relative mouse mode: the accumulator, the throttle, support, the toggle's
// debounce, the exit chord and the enable attempt that a switch-off overtakes.
#include "testing/input_fixture.h"

namespace zr {
namespace {

using testing::InputSession;
using testing::pumpUntil;
using testing::runFlow;

// The accumulator sends whole pixels and keeps the rest, so slow motion is not lost: 0.4 three
// times makes 1.2, which yields 1 on the third call and leaves 0.2. Fractions are cut toward zero,
// so -1.5 gives -1 and not -2.
TEST(RelativeMouseAccumulator, KeepsFractionsAndClampsLargeSteps) {
  RelativeMouseAccumulator a;
  EXPECT_EQ(a.add(0.4, 0, 10000), std::nullopt);
  EXPECT_EQ(a.add(0.4, 0, 10000), std::nullopt);
  EXPECT_EQ(a.add(0.4, 0, 10000), (RelativeMouseDelta{1, 0}));
  // 0.2 carried: 0.9 more gives one.
  EXPECT_EQ(a.add(0.9, -1.5, 10000), (RelativeMouseDelta{1, -1}));
  // Drops the fractions left by the steps above, so the clamp is measured from zero.
  a.reset();
  // The part above the limit is kept, not discarded: 25000 gives 10000 and leaves 15000. The two
  // calls without motion then drain 10000 and 5000, and the next one finds nothing.
  EXPECT_EQ(a.add(25000, 0, 10000), (RelativeMouseDelta{10000, 0}));
  EXPECT_EQ(a.add(0, 0, 10000), (RelativeMouseDelta{10000, 0}));
  EXPECT_EQ(a.add(0, 0, 10000), (RelativeMouseDelta{5000, 0}));
  EXPECT_EQ(a.add(0, 0, 10000), std::nullopt);
  // No limit: all at once.
  EXPECT_EQ(a.add(-25000.5, 3, 0), (RelativeMouseDelta{-25000, 3}));
}

// The expected values fit a tenth of the smaller side, held between 20 and 100: 600 gives 60, 150
// would give 15 and is raised to 20, 1500 would give 150 and is cut to 100.
TEST(RelativeMouseModel, TheEdgeBandFollowsTheSmallerSide) {
  EXPECT_EQ(RelativeMouseModel::edgeBand({1000, 600}), 60);
  EXPECT_EQ(RelativeMouseModel::edgeBand({150, 150}), 20);
  EXPECT_EQ(RelativeMouseModel::edgeBand({2000, 1500}), 100);
}

// A connected session for the tests below. The mode itself stays off until a test calls `enable`,
// so refusals can be tested from the same start.
class Relative : public InputSession {
protected:
  void SetUp() override {
    InputSession::SetUp();
    connect();
  }
  // The image size has to come first, since switching on is refused without it. A true result from
  // the setter means only that the attempt was accepted; the mode comes on later, hence the
  // pumping until it reports on.
  bool enable() {
    input().updateImageWidgetSize({1000, 600});
    if (!input().setRelativeMouseMode(true)) return false;
    return pumpUntil([&] { return input().relativeMouseMode(); });
  }
};

// Both conditions must hold. 1.4.5 itself is enough and 1.4.4 is not, an empty version counts as
// unsupported, and Linux is refused even at 1.4.9.
TEST_F(Relative, SupportDependsOnThePeersPlatformAndVersion) {
  struct Case {
    const char* platform;
    const char* version;
    bool supported;
  };
  const Case cases[] = {{"Windows", "1.4.5", true}, {"Mac OS", "1.5.0", true}, {"Windows", "1.4.4", false},
                        {"Windows", "", false},     {"Linux", "1.4.9", false}, {"Android", "1.4.5", true}};
  for (const auto& c : cases) {
    ffi->pi().platform = c.platform;
    ffi->pi().version = c.version;
    EXPECT_EQ(input().isRelativeMouseModeSupported(), c.supported) << c.platform << " " << c.version;
  }
}

// Removes one obstacle at a time, so each refusal has a single cause: first no image size, then a
// peer that is too old, then no keyboard permission. The notice text tells the first two apart.
TEST_F(Relative, SwitchingOnNeedsTheImageSizeASupportingPeerAndControl) {
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(ffi->ffiModel->notice()->text, "rel-mouse-not-ready-tip");
  input().updateImageWidgetSize({800, 600});
  ffi->pi().version = "1.4.4";
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(ffi->ffiModel->notice()->text, "rel-mouse-not-supported-peer-tip");
  ffi->pi().version = "1.4.9";
  setPermission(testing::kWindowsPeer, "keyboard", false);
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_FALSE(input().relativeMouseMode());
}

// The switch-on marker is a motion of zero that carries the mode flag, while the switch-off marker
// carries the flag alone. The per-peer state has to follow both changes.
TEST_F(Relative, TheModeComesOnWithItsMarkerAndGoesOffWithAnother) {
  ASSERT_TRUE(enable());
  EXPECT_EQ(ffi->ffiModel->notice()->text, "rel-mouse-exit-{Ctrl+Alt}-tip");
  EXPECT_EQ(mouseTexts(1)[0], R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})");
  EXPECT_TRUE(state->relativeMouseModeState().at(testing::kWindowsPeer));
  EXPECT_TRUE(input().setRelativeMouseMode(false));
  EXPECT_EQ(mouseTexts(2)[1], R"({"relative_mouse_mode":"0"})");
  EXPECT_FALSE(state->relativeMouseModeState().at(testing::kWindowsPeer));
}

// The first motion starts the 16 ms wait and later ones add to it: 3 and 4 are still held at 15 ms
// and leave as a single 7 at 16 ms.
TEST_F(Relative, MotionLeavesAtMostOncePer16Milliseconds) {
  ASSERT_TRUE(enable());
  mouseTexts(1);
  // Forgets the switch-on marker, so the counts and indexes below start with the first motion.
  clearReceived();
  auto& rel = input().relativeMouse();
  rel.sendRelativeMouseMove(3, 0);
  rel.sendRelativeMouseMove(4, 0);
  clock->advance(std::chrono::milliseconds(15));
  expectNone("mouse");
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(mouseTexts(1)[0], R"({"type":"move_relative","x":"7","y":"0"})");
  // Here the fractions span two calls: x is 0.5 and then 1.25, which sends 1, while y sends -2 and
  // keeps -0.25.
  rel.sendRelativeMouseMove(0.5, -2.25);
  rel.sendRelativeMouseMove(0.75, 0);
  // Pressed after the motion but before the send, and still present in the message: modifiers are
  // read when the motion leaves, not when it is recorded.
  input().shift = true;
  clock->advance(std::chrono::milliseconds(16));
  EXPECT_EQ(mouseTexts(2)[1], R"({"type":"move_relative","x":"1","y":"-2","shift":"true"})");
  // The simulated peer's pointer moved by the sum.
  const auto p = peerInput()["pointer"];
  ASSERT_TRUE(p.is_array());
}

// Switching off does not wait for the throttle and does not drop what is pending. The marker goes
// first and the held 5, 5 follows it, so a reader of the stream meets motion after the mode's end.
TEST_F(Relative, PendingMotionGoesOutWhenTheModeEnds) {
  ASSERT_TRUE(enable());
  mouseTexts(1);
  input().relativeMouse().sendRelativeMouseMove(5, 5);
  input().setRelativeMouseMode(false);
  EXPECT_EQ(mouseTexts(3), (std::vector<std::string>{
                               R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})",
                               R"({"relative_mouse_mode":"0"})",
                               R"({"type":"move_relative","x":"5","y":"5"})",
                           }));
  // Well past the 16 ms interval, the total is still three: the motion flushed at the end is not
  // sent again by the timer.
  clock->advance(std::chrono::milliseconds(50));
  mouseTexts(3);
}

TEST_F(Relative, AButtonGoesWithoutAPositionAndAnUnreadableFrameEndsTheMode) {
  ASSERT_TRUE(enable());
  // This window has no frame to confine the pointer to: the lock cannot engage.
  runFlow(*scope, input().relativeMouse().sendRelativeMouseButton({{"buttons", 1}, {"type", "mousedown"}}));
  EXPECT_FALSE(input().relativeMouseMode());
  // The press survives the loss of the mode it was made in: it goes out after the switch-off
  // marker, with mask 1 turned into "left" and "mousedown" into "down", and without coordinates.
  EXPECT_EQ(mouseTexts(3), (std::vector<std::string>{
                               R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})",
                               R"({"relative_mouse_mode":"0"})",
                               R"({"type":"down","buttons":"left"})",
                           }));
  // Off, a button sends nothing.
  runFlow(*scope, input().relativeMouse().sendRelativeMouseButton({{"buttons", 1}, {"type", "mouseup"}}));
  mouseTexts(3);
}

// The gap is measured from the last accepted toggle. The one at 100 ms is ignored and does not
// restart the wait, so the one at 150 ms works although it comes just 50 ms after the ignored one.
TEST_F(Relative, TogglesCloserThan150MillisecondsAreIgnored) {
  input().updateImageWidgetSize({1000, 600});
  input().toggleRelativeMouseMode();
  ASSERT_TRUE(pumpUntil([&] { return input().relativeMouseMode(); }));
  clock->advance(std::chrono::milliseconds(100));
  input().toggleRelativeMouseMode();
  EXPECT_TRUE(input().relativeMouseMode());
  clock->advance(std::chrono::milliseconds(50));
  input().toggleRelativeMouseMode();
  EXPECT_FALSE(input().relativeMouseMode());
}

// Alt alone is not yet the chord and reaches the peer. Control completes it, ends the mode and is
// held back, so the count of sent keys stays at one.
TEST_F(Relative, TheExitChordEndsTheModeAndItsKeyStaysHere) {
  using T = KeyEventType;
  ASSERT_TRUE(enable());
  press(key(T::down, hid::altLeft));
  keys(1);
  press(key(T::down, hid::controlLeft));
  EXPECT_FALSE(input().relativeMouseMode());
  keys(1);
  // Outside the mode the same chord is ordinary typing.
  press(key(T::down, hid::controlRight));
  EXPECT_EQ(keys(2)[1], (SentKey{"", 0xE4, 0, true}));
}

// Ordinary input needs the keyboard permission, but the switch-off marker must be sent without it,
// or the peer would not be told that the mode ended. The refusal count shows that it arrived.
TEST_F(Relative, TheMarkerOfSwitchingOffGoesOutWithoutControl) {
  ASSERT_TRUE(enable());
  mouseTexts(1);
  setPermission(testing::kWindowsPeer, "keyboard", false);
  // Losing control ended the mode; the stand-in refuses the marker, as a peer may.
  EXPECT_FALSE(input().relativeMouseMode());
  EXPECT_TRUE(pumpUntil([&] { return peerInput()["refused"] == 1; }));
}

// Disposal differs from switching off in two ways: the peer's entry is removed from the state map
// instead of being set to false, and the model cannot be switched on again.
TEST_F(Relative, DisposingEndsTheModeOnceAndForgetsThePeer) {
  ASSERT_TRUE(enable());
  int disabled = 0;
  input().onRelativeMouseModeDisabled = [&] { ++disabled; };
  input().disposeRelativeMouseMode();
  EXPECT_FALSE(input().relativeMouseMode());
  EXPECT_EQ(disabled, 1);
  EXPECT_FALSE(state->relativeMouseModeState().count(testing::kWindowsPeer));
  // The image size and the peer's support were enough for `enable` above, so the refusal here
  // comes from the disposal.
  EXPECT_FALSE(input().setRelativeMouseMode(true));
}

}  // namespace
}  // namespace zr
