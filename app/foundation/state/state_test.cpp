/*
 * Checks the window state against a fake bridge and the shared states against a bare
 * ServiceLocator. The first group follows side effects: calls to the window callback, edge sizes
 * and the number of core queries. The second runs init twice to show which values are reset and
 * which survive, then removes twice.
 */
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"

#include "testing/core_fixture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// The callback records its arguments instead of touching a window, so a test can count the
// requests and check the id passed.
class GlobalState : public ::testing::Test, protected testing::BridgeFixture {
protected:
  std::vector<std::pair<int64_t, bool>> windowCalls;
  StateGlobal state{*bridge, [this](int64_t id, bool fs) { windowCalls.emplace_back(id, fs); }};
};

TEST_F(GlobalState, FullscreenSwitchesTheTabBarAndEdgesOnce) {
  state.setWindowId(3);
  state.setFullscreen(true);
  state.setFullscreen(true);
  // Two identical calls leave one record, because the second returns before reaching the callback.
  EXPECT_EQ(windowCalls, (std::vector<std::pair<int64_t, bool>>{{3, true}}));
  EXPECT_EQ(state.tabBarHeight(), 0);
  EXPECT_FALSE(state.showTabBar());
  EXPECT_EQ(state.resizeEdgeSize(), 0);
  // A non-zero border reveals whether setMaximized returned early: had it run on, it would have
  // reset the width to 0.
  state.windowBorderWidth.set(2);
  state.setMaximized(true);
  EXPECT_FALSE(state.isMaximized()) << "ignored while full screen";
  EXPECT_EQ(state.windowBorderWidth(), 2);
  // With procWnd false the state changes but the window is not asked, so the record count stays at
  // 1.
  state.setFullscreen(false, false);
  EXPECT_EQ(windowCalls.size(), 1u);
  EXPECT_EQ(state.resizeEdgeSize(), 5);
  state.setMaximized(true);
  EXPECT_EQ(state.resizeEdgeSize(), 0);
  state.setFullscreen(true);
  // Leaving full screen recomputes the edge from isMaximized, which is still true, so it stays 0
  // instead of returning to 5.
  state.setFullscreen(false);
  EXPECT_EQ(state.resizeEdgeSize(), 0) << "still maximised";
}

TEST_F(GlobalState, InputSourceIsReadOnceUnlessForced) {
  state.getInputSource();
  state.getInputSource();
  EXPECT_EQ(core.calls("main_get_input_source"), 1);
  state.getInputSource(true);
  EXPECT_EQ(core.calls("main_get_input_source"), 2);
}

TEST_F(GlobalState, ResolutionMemories) {
  EXPECT_EQ(state.getLastResolutionGroupValue("p", 0), std::nullopt);
  state.setLastResolutionGroupValue("p", 1, "1920x1080");
  EXPECT_EQ(state.getLastResolutionGroupValue("p", 1), "1920x1080");
  state.resetLastResolutionGroupValues("p");
  EXPECT_EQ(state.getLastResolutionGroupValue("p", 1), std::nullopt);
}

TEST(SharedStates, InitResetsAllButPrivacyModeAndRemoveIsSafe) {
  ServiceLocator l;
  const std::string id = "123456789";
  initSharedStates(l, id);
  PrivacyModeState::find(l, id).set("mode-a");
  BlockInputState::find(l, id).set(true);
  CurrentDisplayState::find(l, id).set(2);
  PeerBoolOption::find(l, id, "zoom-cursor").set(true);
  // Stands for another page of the same peer opening while the states are registered.
  initSharedStates(l, id);
  EXPECT_EQ(PrivacyModeState::find(l, id)(), "mode-a");
  EXPECT_FALSE(BlockInputState::find(l, id)());
  EXPECT_EQ(CurrentDisplayState::find(l, id)(), 0);
  EXPECT_FALSE(PeerBoolOption::find(l, id, "zoom-cursor")());
  EXPECT_TRUE(KeyboardEnabledState::find(l, id)());
  EXPECT_EQ(PeerBoolOption::tag(id, "zoom-cursor"), "peer_{zoom-cursor}_123456789");
  removeSharedStates(l, id);
  EXPECT_THROW(BlockInputState::find(l, id), std::out_of_range);
  EXPECT_NO_THROW(removeSharedStates(l, id));
}

TEST(SharedStates, ConnectionTypeIsValidOnlyWhenAllThreeAreSet) {
  ServiceLocator l;
  ConnectionTypeState::init(l, "p");
  auto& ct = ConnectionTypeState::find(l, "p");
  EXPECT_FALSE(ct.isValid());
  ct.setSecure(true);
  ct.setDirect(false);
  EXPECT_FALSE(ct.isValid());
  ct.setStreamType("h264");
  EXPECT_TRUE(ct.isValid());
  EXPECT_EQ(ct.direct(), "_relay");
  // This second init must not put the three fields back to their unset marker.
  ConnectionTypeState::init(l, "p");
  EXPECT_TRUE(ConnectionTypeState::find(l, "p").isValid()) << "init keeps a registered one";
  RemoteCountState::init(l);
  RemoteCountState::find(l).set(3);
  RemoteCountState::init(l);
  EXPECT_EQ(RemoteCountState::find(l)(), 1);
}

}  // namespace
}  // namespace zr
