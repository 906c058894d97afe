// The session's state model: permissions, connection state, view-only,
// keyboard mode and the small models.
#include "testing/session_fixture.h"

#include "foundation/state/state_global.h"

namespace zr {
namespace {

using namespace zr::testing;

constexpr const char* kPeer = "123123123";

class StateModel : public SessionWindow {
protected:
  FFI* ffi = nullptr;
  // The base fixture runs first because it builds the window that makeSession puts the session in.
  // The session is made but not started, so a test that needs one in the core calls start itself.
  void SetUp() override {
    SessionWindow::SetUp();
    ffi = &makeSession(kPeer);
  }
  // Binds a fresh handler to the session and peer for each event, runs its flow to the end and
  // then checks that nothing is left running. A failed ASSERT here returns from this helper only,
  // so the calling test goes on.
  void dispatch(nlohmann::ordered_json evt) {
    auto d = ffi->ffiModel->startEventListener(ffi->sessionId, kPeer);
    runFlow(*scope, d(evt));
    ASSERT_TRUE(idle());
  }
};

// The notice and the end of relative mouse mode hang on the change from granted to lost, not on
// the permission being absent.
TEST_F(StateModel, LosingTheKeyboardLeavesRelativeMouseModeOnce) {
  ffi->inputModel->relativeMouseMode.set(true);
  dispatch({{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(ffi->ffiModel->notice());
  EXPECT_EQ(ffi->ffiModel->notice()->text, "rel-mouse-permission-lost-tip");
  EXPECT_FALSE(ffi->inputModel->relativeMouseMode());
  // Already lost: no second notice.
  ffi->ffiModel->notice.set(std::nullopt);
  // Turned on again by hand, so that the second event has a mode it could end. That it stays on
  // shows that a repeated "false" does nothing.
  ffi->inputModel->relativeMouseMode.set(true);
  dispatch({{"name", "permission"}, {"keyboard", "false"}});
  EXPECT_FALSE(ffi->ffiModel->notice());
  EXPECT_TRUE(ffi->inputModel->relativeMouseMode());
}

// The model's own permission still turns false. What must stay true is the keyboard state shared
// through the window's locator under the peer's id.
TEST_F(StateModel, ACameraSessionLeavesTheKeyboardStateAlone) {
  ffi->connType = ConnType::viewCamera;
  dispatch({{"name", "permission"}, {"keyboard", "false"}});
  EXPECT_FALSE(ffi->ffiModel->keyboard());
  EXPECT_TRUE(KeyboardEnabledState::find(scope->locator(), kPeer)());
}

TEST_F(StateModel, ClearKeepsWhatSurvivesAReconnect) {
  FfiModel& m = *ffi->ffiModel;
  m.touchMode = true;
  // Eight stands for a delay that has already doubled three times from 1. If clear reset it, the
  // doubling would start over with each reconnect.
  m.reconnects = 8;
  m.lastUserDisplay = 2;
  m.pendingMonitorRestore = 1;
  m.setConnectionType(kPeer, true, true, "vp9");
  m.setPermissions({{"keyboard", false}});
  m.zantorRemoteFileClipboard.set("copying");
  m.clear();
  EXPECT_TRUE(m.touchMode);
  EXPECT_EQ(m.reconnects, 8);
  EXPECT_FALSE(m.lastUserDisplay);
  EXPECT_FALSE(m.pendingMonitorRestore);
  EXPECT_FALSE(m.secure());
  EXPECT_TRUE(m.permissions().empty());
  EXPECT_TRUE(m.cachedPeerData.permissions().empty());  // one map
  EXPECT_EQ(m.zantorRemoteFileClipboard(), "");
}

TEST_F(StateModel, PrivacyModeWithoutAnImplementationKeyIsTheDefaultOne) {
  StartArgs none;
  ffi->start(kPeer, none);
  ASSERT_TRUE(idle());
  // The option is switched on in the core beforehand, because the event below carries only its
  // name and no value to take the state from.
  zr::testing::await(ffi->bind().sessionToggleOption(ffi->sessionId, "privacy-mode"));
  dispatch({{"name", "update_privacy_mode"}});
  EXPECT_EQ(PrivacyModeState::find(scope->locator(), kPeer)(), "privacy_mode_impl_mag");
  runClose(*ffi);
}

// The same call is refused for 1.1.9 and accepted for 1.2.0. A refusal leaves the remote cursor
// state untouched too, while success turns both on.
TEST_F(StateModel, ViewOnlyNeedsARecentPeer) {
  ffi->pi().version = "1.1.9";
  ffi->ffiModel->setViewOnly(kPeer, true);
  EXPECT_FALSE(ffi->ffiModel->viewOnly());
  EXPECT_FALSE(ShowRemoteCursorState::find(scope->locator(), kPeer)());
  ffi->pi().version = "1.2.0";
  ffi->ffiModel->setViewOnly(kPeer, true);
  EXPECT_TRUE(ffi->ffiModel->viewOnly());
  EXPECT_TRUE(ShowRemoteCursorState::find(scope->locator(), kPeer)());
}

TEST_F(StateModel, KeyboardModeStaysWhenThePeerSupportsNone) {
  auto state = scope->locator().put(std::make_shared<StateGlobal>(scope->get<PlatformFFI>().bind()));
  // Kept so that the last line can put it back, since the test switches to another source.
  const std::string before = state->getInputSource(true);
  std::string frond = "Input source 2";
  runFlow(*scope, state->setInputSource(ffi->sessionId, frond));
  ASSERT_TRUE(state->isInputSourceFrond());
  core.script("session_is_keyboard_mode_supported", {{"sync", false}});
  runFlow(*scope, ffi->ffiModel->checkDesktopKeyboardMode());
  EXPECT_EQ(core.calls("session_set_keyboard_mode"), 0);
  // Drops the scripted refusal, so the same check now finds a supported mode and sets "map"
  // exactly once.
  core.reset();
  runFlow(*scope, ffi->ffiModel->checkDesktopKeyboardMode());
  EXPECT_EQ(core.calls("session_set_keyboard_mode"), 1);
  EXPECT_EQ(core.lastArgs("session_set_keyboard_mode")[1], "map");
  runFlow(*scope, state->setInputSource(ffi->sessionId, before));
}

TEST_F(StateModel, QualityFramesOfAllDisplaysAreJoined) {
  ffi->pi().setDisplays(decodeDisplays(R"([{"x":0},{"x":1},{"x":2}])"));
  ffi->pi().currentDisplay = kAllDisplayValue;
  int notified = 0;
  QObject::connect(ffi->qualityMonitorModel.get(), &QualityMonitorModel::changed, [&] { ++notified; });
  ffi->qualityMonitorModel->updateQualityStatus({{"fps", R"({"0":30,"1":25})"}, {"chroma", "4:2:0"}});
  // One number per display, in display order: 30 for display 0, 25 for display 1, and 0 for
  // display 2, which the event does not mention.
  EXPECT_EQ(ffi->qualityMonitorModel->data().fps, "30 25 0");
  EXPECT_EQ(ffi->qualityMonitorModel->data().chroma, "4:2:0");
  EXPECT_EQ(notified, 1);
  // A value of the wrong kind stops there, without notifying.
  ffi->qualityMonitorModel->updateQualityStatus({{"speed", "1"}, {"fps", "[1"}, {"delay", "9"}});
  // An update is not undone when a field fails. The speed was stored before the broken fps text
  // "[1" ended the work, and the delay was never reached.
  EXPECT_EQ(ffi->qualityMonitorModel->data().speed, "1");
  EXPECT_NE(ffi->qualityMonitorModel->data().delay, "9");
  EXPECT_EQ(notified, 1);
}

TEST_F(StateModel, RecordingTogglesThroughTheCore) {
  ffi->start(kPeer);
  ASSERT_TRUE(idle());
  runFlow(*scope, ffi->recordingModel->toggle());
  EXPECT_EQ(core.calls("session_refresh"), 1);
  // The model counts as recording only once the core reports it, not when toggle returns. Without
  // this wait the second toggle could still see a stopped recording and ask for a start again.
  ASSERT_TRUE(pumpUntil([&] { return ffi->recordingModel->start(); }));  // the core's "record_status"
  runFlow(*scope, ffi->recordingModel->toggle());
  EXPECT_EQ(core.lastArgs("session_record_screen")[1], false);
  // Still one: starting a recording asks for a refresh, stopping it does not.
  EXPECT_EQ(core.calls("session_refresh"), 1);
  runClose(*ffi);
}

TEST_F(StateModel, ElevationIsOfferedOnlyWhereItCanWork) {
  PeerInfo pi;
  pi.platform = "Windows";
  ffi->elevationModel->onPeerInfo(pi);
  EXPECT_TRUE(ffi->elevationModel->showRequestMenu(true, true));
  EXPECT_FALSE(ffi->elevationModel->showRequestMenu(true, false));
  pi.sasEnabled = true;
  // canElevate is worked out from the peer information handed in, so the changed copy has to be
  // passed again.
  ffi->elevationModel->onPeerInfo(pi);
  EXPECT_FALSE(ffi->elevationModel->canElevate);
}

// A start with a tabWindowId tries to take over an existing session. When that fails, the session
// must say why and neither stream nor ask the core to start.
TEST_F(StateModel, ARefusedTakeOverShowsWhyAndOpensNoStream) {
  StartArgs args;
  args.tabWindowId = 7;
  args.display = 1;
  args.displays = std::vector<int>{1};
  ffi->start(kPeer, args);
  ASSERT_TRUE(ffi->ffiModel->notice());
  EXPECT_NE(ffi->ffiModel->notice()->text.find("could not be taken over"), std::string::npos);
  EXPECT_FALSE(ffi->isStreaming());
  EXPECT_EQ(core.calls("session_start_with_displays"), 0);

  FFI& other = makeSession(kPeer);
  StartArgs noDisplays;
  noDisplays.tabWindowId = 7;
  noDisplays.display = 1;
  other.start(kPeer, noDisplays);
  ASSERT_TRUE(other.ffiModel->notice());
  // The count covers both starts, as they share one core: only one of them got as far as asking it
  // to add an existing session.
  EXPECT_EQ(core.calls("session_add_existed_sync"), 1);
}

}  // namespace
}  // namespace zr
