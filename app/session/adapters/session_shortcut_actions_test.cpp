/*
 * Runs the session's shortcut actions on a session from the fixture and checks what they change. A
 * test registers the actions, fires one by its id and reads the outcome from the models, the tab
 * controller or the recorded core calls. The second fixture feeds key events through the input
 * model instead, so that matching the chord is tested as well. Core options and objects in the
 * window's locator are shared state: local and user default options are set before the session
 * starts and emptied again at the end.
 */
#include "session/adapters/session_shortcut_actions.h"

#include "input/key_input.h"
#include "input/shortcuts/shortcut_config.h"
#include "input/shortcuts/shortcut_model.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/prompts/conn_end_note.h"
#include "testing/session_fixture.h"
#include "foundation/state/state_global.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::kMacPeer;
using testing::kWindowsPeer;

class SessionShortcuts : public testing::SessionWindow {
protected:
  Corvidex& bind() { return scope->get<PlatformFFI>().bind(); }
  // Waits until the session is connected, for tests that need the peer's displays or a clean count
  // of core calls. Tests about tabs use makeSession alone.
  FFI& connected(const char* peer) {
    FFI& ffi = startSession(peer);
    waitConnected(ffi);
    return ffi;
  }
  // Runs the action as a chord would and lets its core calls land.
  void fire(FFI& ffi, const std::string& id) {
    ffi.shortcutModel->onTriggered(id);
    // The wait for idle is what lets callers read call counts right after fire. A failed ASSERT
    // leaves only this helper, so the test itself runs on.
    ASSERT_TRUE(idle());
  }
  // Empty means that no action has chosen a display since the value was last reset.
  std::optional<int> shownDisplay(FFI& ffi) { return ffi.ffiModel->lastUserDisplay; }
};

TEST_F(SessionShortcuts, DisplayActionsCycleThroughThePeersDisplays) {
  FFI& ffi = connected(kMacPeer);
  registerSessionShortcutActions(ffi);
  // The expected values below assume the indices 0, 1 and 2.
  ASSERT_EQ(ffi.pi().displayCount(), 3);
  struct Case {
    int current;
    const char* action;
    std::optional<int> shown;
  };
  // Next from 2 wraps to 0 and previous from 0 wraps to 2. From the all-displays view, next enters
  // at the first display and previous at the last, while asking for all displays again chooses
  // nothing.
  const Case cases[] = {{0, "switch_display_next", 1},  {2, "switch_display_next", 0},
                        {0, "switch_display_prev", 2},  {kAllDisplayValue, "switch_display_next", 0},
                        {kAllDisplayValue, "switch_display_prev", 2}, {kAllDisplayValue, "switch_display_all", std::nullopt}};
  for (const auto& c : cases) {
    // Without the reset a case could pass on the value left by the one before it: the first case
    // leaves 1.
    ffi.ffiModel->lastUserDisplay.reset();
    ffi.pi().currentDisplay = c.current;
    fire(ffi, c.action);
    EXPECT_EQ(shownDisplay(ffi), c.shown) << c.action << " from " << c.current;
  }
  // One display: nothing moves.
  ffi.pi().setDisplays({ffi.pi().displays()[0]});
  // The last case above set kAllDisplayValue, which would not be a position in the shortened list.
  ffi.pi().currentDisplay = 0;
  ffi.ffiModel->lastUserDisplay.reset();
  // Nothing in the test clears the value between the three actions, so one check after the loop is
  // enough.
  for (const char* id : {"switch_display_next", "switch_display_prev", "switch_display_all"}) fire(ffi, id);
  EXPECT_EQ(shownDisplay(ffi), std::nullopt);
}

TEST_F(SessionShortcuts, TabActionsMoveFromTheSessionsOwnTabAndCloseThroughTheNote) {
  FFI& ffi = makeSession(kWindowsPeer);
  // The id equals the key of the middle tab, index 1, so the expected neighbours are 0 and 2.
  ffi.id = kWindowsPeer;
  DesktopTabController tabs(*scope, DesktopTabType::remoteScreen);
  for (const std::string& key : std::vector<std::string>{"A", kWindowsPeer, "C"}) {
    TabInfo tab;
    tab.key = key;
    tabs.add(std::move(tab));
  }
  registerSessionShortcutActions(ffi, &tabs);
  fire(ffi, "switch_tab_prev");
  EXPECT_EQ(tabs.state().selected, 0);
  // The selected tab is 0 by now. A step counted from the selection would give 1; the result 2
  // shows that it is counted from the session's own tab at 1.
  fire(ffi, "switch_tab_next");
  EXPECT_EQ(tabs.state().selected, 2);

  // The user cancels the note asked for at the end: the tab stays.
  auto note = std::make_shared<ConnEndNote>();
  note->allowAsk = [](const Uuid&, bool) { return true; };
  bool cancel = true;
  note->showCloseCanceled = [&cancel](OverlayDialogManager&, Uuid, std::optional<std::string>,
                                      std::optional<std::string>, std::optional<std::string>) -> QCoro::Task<bool> {
    // True means that the user cancelled the close, so the tab has to stay.
    co_return cancel;
  };
  scope->locator().put(note);
  fire(ffi, "close_tab");
  EXPECT_EQ(tabs.length(), 3);
  cancel = false;
  fire(ffi, "close_tab");
  EXPECT_EQ(tabs.length(), 2);
  // Tab "C" was the selected one, so this also shows that the session's own tab is closed and not
  // the selected tab.
  EXPECT_EQ(tabs.indexOf(kWindowsPeer), -1);
}

TEST_F(SessionShortcuts, WithoutTabsOrToolbarThoseActionsAreNotFiled) {
  FFI& ffi = makeSession(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  for (const char* id : {"switch_tab_next", "switch_tab_prev", "close_tab", "toggle_toolbar", "pin_toolbar"})
    EXPECT_FALSE(ffi.shortcutModel->hasHandler(id)) << id;
  // Registers a second time on the same session, now with tabs and a pin callback; the first
  // toolbar callback is left empty.
  DesktopTabController tabs(*scope, DesktopTabType::remoteScreen);
  int pins = 0;
  registerSessionShortcutActions(ffi, &tabs, ShortcutToolbarActions{{}, [&pins] { ++pins; }});
  int filed = 0;
  // hasHandler adds 0 or 1 for each id in the configured groups. A handler filed under an id
  // outside those groups is not counted, and a change in the registered actions changes the
  // expected number.
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups())) filed += ffi.shortcutModel->hasHandler(e.id);
  EXPECT_EQ(filed, 22);
  fire(ffi, "pin_toolbar");
  EXPECT_EQ(pins, 1);
}

TEST_F(SessionShortcuts, ShowingMyCursorEndsInViewOnly) {
  FFI& ffi = connected(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  // If the session were view-only from the start, the wait below would pass without the action
  // having done anything.
  ASSERT_FALSE(ffi.ffiModel->viewOnly());
  fire(ffi, "toggle_show_my_cursor");
  ASSERT_TRUE(testing::pumpUntil([&] { return ffi.ffiModel->viewOnly(); }));
  EXPECT_TRUE(ffi.ffiModel->showMyCursor());
  // Off and on again while view-only: view-only stays.
  fire(ffi, "toggle_show_my_cursor");
  // Off must be seen before the next toggle. Otherwise the wait for on could be met by the old
  // value, before either toggle had taken effect.
  ASSERT_TRUE(testing::pumpUntil([&] { return !ffi.ffiModel->showMyCursor(); }));
  fire(ffi, "toggle_show_my_cursor");
  ASSERT_TRUE(testing::pumpUntil([&] { return ffi.ffiModel->showMyCursor(); }));
  EXPECT_TRUE(ffi.ffiModel->viewOnly());
  // View-only came on through the cursor action but is still switched off by its own action.
  fire(ffi, "toggle_view_only");
  ASSERT_TRUE(testing::pumpUntil([&] { return !ffi.ffiModel->viewOnly(); }));
}

TEST_F(SessionShortcuts, WithTheFrondInputSourceOnlyMapModeApplies) {
  // The option is in place before the state object and the session are created.
  testing::await(bind().mainSetLocalOption("input-source", "Input source 2"));
  scope->locator().put(std::make_shared<StateGlobal>(bind()));
  FFI& ffi = connected(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  // Drops the calls made while connecting, so the counts below start at zero.
  core.reset();
  fire(ffi, "keyboard_mode_translate");
  // A missing call cannot be waited for; this check relies on fire returning only once the core is
  // idle.
  EXPECT_EQ(core.calls("session_set_keyboard_mode"), 0);
  fire(ffi, "keyboard_mode_map");
  ASSERT_TRUE(testing::pumpUntil([&] { return core.calls("session_set_keyboard_mode") == 1; }));
  EXPECT_EQ(core.lastArgs("session_set_keyboard_mode")[1], "map");
  testing::await(bind().mainSetLocalOption("input-source", ""));
}

TEST_F(SessionShortcuts, ReverseWheelFlipsTheUserDefaultWhenTheSessionHasNone) {
  testing::await(bind().mainSetUserDefaultOption("reverse_mouse_wheel", "Y"));
  FFI& ffi = connected(kWindowsPeer);
  // The session's own value is emptied after connecting, since the call needs the session id. Only
  // the user default "Y" is left to flip.
  testing::await(bind().sessionSetReverseMouseWheel(ffi.sessionId, ""));
  registerSessionShortcutActions(ffi);
  fire(ffi, "toggle_reverse_mouse_wheel");
  // "N" proves that the default was read: an empty session value taken as off would have flipped
  // to "Y".
  ASSERT_TRUE(testing::pumpUntil([&] { return bind().sessionGetReverseMouseWheelSync(ffi.sessionId) == "N"; }));
  testing::await(bind().mainSetUserDefaultOption("reverse_mouse_wheel", ""));
  testing::await(bind().sessionSetReverseMouseWheel(ffi.sessionId, ""));
}

TEST_F(SessionShortcuts, PrivacyModesSwitchTheirOwnImplementation) {
  FFI& ffi = connected(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  // Each entry is a pair of implementation key and tip key. The position in the list decides the
  // mode number: privacy_mode_1 is expected to use the first entry.
  ffi.pi().platformAdditions["supported_privacy_mode_impl"] = nlohmann::ordered_json::parse(
      R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
      R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]])");
  auto& privacy = PrivacyModeState::find(scope->locator(), kWindowsPeer);
  // The other implementation is active, yet mode 1 must ask for its own one to be switched on, not
  // for the active one to be switched off.
  privacy.set("privacy_mode_impl_virtual_display");
  core.reset();
  fire(ffi, "privacy_mode_1");
  ASSERT_TRUE(testing::pumpUntil([&] { return core.calls("session_toggle_privacy_mode") == 1; }));
  EXPECT_EQ(core.lastArgs("session_toggle_privacy_mode")[1], "privacy_mode_impl_mag");
  EXPECT_EQ(core.lastArgs("session_toggle_privacy_mode")[2], true);

  // Set by hand, as if mode 1 had become active. The same action now has to send false, and the
  // count goes on to 2 because the core was not reset.
  privacy.set("privacy_mode_impl_mag");
  fire(ffi, "privacy_mode_1");
  ASSERT_TRUE(testing::pumpUntil([&] { return core.calls("session_toggle_privacy_mode") == 2; }));
  EXPECT_EQ(core.lastArgs("session_toggle_privacy_mode")[2], false);

  // Mode 2 does not let the displays switch: only from the first display of a single-session peer.
  privacy.set("");
  // Index 1 is the second display, and with no mode active the action would be a request to switch
  // on. The count staying at 2 shows that the core was not asked.
  ffi.pi().currentDisplay = 1;
  fire(ffi, "privacy_mode_2");
  EXPECT_EQ(core.calls("session_toggle_privacy_mode"), 2);
  EXPECT_TRUE(ffi.dialogManager().tags().size() >= 1);
  // Copied once, so that begin and end below belong to the same container.
  const auto tags = ffi.dialogManager().tags();
  EXPECT_NE(std::find_if(tags.begin(), tags.end(),
                         [](const std::string& t) { return t.find("Please switch to Display 1 first") != std::string::npos; }),
            tags.end());
}

TEST_F(SessionShortcuts, VoiceCallHangsUpWhileWaitingAndChatOpensTheControllingSide) {
  FFI& ffi = connected(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  core.reset();
  // The state is set directly, without a call being placed first. Waiting leads to a hang-up, and
  // notStarted further down leads to a new request.
  ffi.chatModel->voiceCallStatus.set(VoiceCallStatus::waitingForResponse);
  fire(ffi, "toggle_voice_call");
  EXPECT_EQ(core.calls("session_close_voice_call"), 1);
  ffi.chatModel->voiceCallStatus.set(VoiceCallStatus::notStarted);
  fire(ffi, "toggle_voice_call");
  EXPECT_EQ(core.calls("session_request_voice_call"), 1);
  fire(ffi, "toggle_chat");
  const auto& got = ffi.chatModel->received;
  // Has to be an ASSERT: with fewer than two entries the unsigned size() - 2 below would wrap
  // round and read out of bounds.
  ASSERT_GE(got.size(), 2u);
  // Read from the end, since earlier entries may exist. The chat is pointed at the peer before the
  // overlay is toggled.
  EXPECT_EQ(got[got.size() - 2], std::string("changeCurrentKey ") + kWindowsPeer + " -1");
  EXPECT_EQ(got.back(), "toggleChatOverlay");
}

// A chord typed at the session's image, through the key path.
class ShortcutChords : public SessionShortcuts {
protected:
  // The base SetUp comes first because bind() needs its scope, and the options come before the
  // state object that is built over the same core.
  void SetUp() override {
    SessionShortcuts::SetUp();
    testing::await(bind().mainSetLocalOption("input-source", "Input source 2"));
    testing::await(bind().mainSetLocalOption(kKeyboardShortcutsOption, ""));
    state = scope->locator().put(std::make_shared<StateGlobal>(bind()));
  }
  void TearDown() override {
    testing::await(bind().mainSetLocalOption("input-source", ""));
    // Emptied while the core can still be reached, so that nothing stored by setEnabled carries
    // over to another test.
    testing::await(bind().mainSetLocalOption(kKeyboardShortcutsOption, ""));
    SessionShortcuts::TearDown();
  }
  void key(FFI& ffi, uint32_t usage, KeyEventType type) {
    KeyEvent e;
    e.type = type;
    e.physicalKey = usage;
    e.logicalKey = logicalKeyOf(usage);
    // The shared keyboard state takes the event first, so the modifiers already count as held when
    // the input model handles Enter.
    KeyboardState::of(*scope).apply(e);
    ffi.inputModel->handleKeyEvent(e);
  }
  // Ctrl+Alt+Shift+Enter, the default chord of full screen, with a repeat of Enter.
  void typeFullscreenChord(FFI& ffi) {
    for (uint32_t m : {hid::controlLeft, hid::altLeft, hid::shiftLeft}) key(ffi, m, KeyEventType::down);
    key(ffi, kEnter, KeyEventType::down);
    key(ffi, kEnter, KeyEventType::repeat);
    key(ffi, kEnter, KeyEventType::up);
    // Released in the opposite order to the presses, which gives the mirrored sequence that the
    // first chord test expects.
    for (uint32_t m : {hid::shiftLeft, hid::altLeft, hid::controlLeft}) key(ffi, m, KeyEventType::up);
  }
  std::vector<int> peerKeys(FFI& ffi) {
    std::vector<int> out;
    // Kept in a variable because the loop runs over a part of it; looping over a part of the
    // temporary would leave a dangling reference.
    const auto seen = testing::coreControl(core, "sim_input", {{"sessionId", ffi.sessionId.toString()}});
    for (const auto& k : seen["received"])
      if (k.value("op", "") == "key") out.push_back(k.value("usage", 0));
    return out;
  }
  // The USB HID keyboard page (7) in the upper half and the usage in the lower. The peer's record
  // holds the usage alone, 0x28.
  static constexpr uint32_t kEnter = 0x70028;
  std::shared_ptr<StateGlobal> state;
};

TEST_F(ShortcutChords, ABoundChordRunsItsHandlerAndThePeerGetsNoneOfItsKeys) {
  FFI& ffi = connected(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  testing::runFlow(*scope, ShortcutModel::setEnabled(*scope, true));
  typeFullscreenChord(ffi);
  ASSERT_TRUE(testing::pumpUntil([&] { return state->fullscreen(); }));
  // Only the modifiers, down and up, reach the peer.
  ASSERT_TRUE(testing::pumpUntil([&] { return peerKeys(ffi).size() >= 6; }));
  // Six keys are enough to end the wait above; idling afterwards lets a wrongly sent seventh key
  // arrive before the exact comparison.
  ASSERT_TRUE(idle());
  // Left Ctrl, left Alt and left Shift going down, then the same keys in reverse going up. Enter,
  // 0x28, is absent.
  EXPECT_EQ(peerKeys(ffi), (std::vector<int>{0xE0, 0xE2, 0xE1, 0xE1, 0xE2, 0xE0}));

  // Shortcuts off: the same chord is typed on the peer.
  testing::runFlow(*scope, ShortcutModel::setEnabled(*scope, false));
  typeFullscreenChord(ffi);
  // The record is not cleared in between: 6 keys from the first chord plus 9 from this one, three
  // modifiers down, three Enter events and three modifiers up.
  ASSERT_TRUE(testing::pumpUntil([&] { return peerKeys(ffi).size() >= 15; }));
  ASSERT_TRUE(idle());
  const auto keys = peerKeys(ffi);
  // Down, repeat and up of Enter.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 0x28), 3);
  // Still on from the first chord, so the second one did not run the action.
  EXPECT_TRUE(state->fullscreen());
}

TEST_F(ShortcutChords, AViewOnlySessionMatchesTheChordItselfAndSendsNothing) {
  FFI& ffi = connected(kWindowsPeer);
  registerSessionShortcutActions(ffi);
  testing::runFlow(*scope, ShortcutModel::setEnabled(*scope, true));
  // Set after connecting and before the reset, so that neither step adds to the counts checked
  // below.
  ffi.ffiModel->setViewOnly(kWindowsPeer, true);
  ASSERT_TRUE(ffi.ffiModel->viewOnly());
  core.reset();
  typeFullscreenChord(ffi);
  ASSERT_TRUE(testing::pumpUntil([&] { return state->fullscreen(); }));
  ASSERT_TRUE(idle());
  // Checked at both ends: no key call enters the core, and the peer's record stays empty.
  EXPECT_EQ(core.calls("session_handle_frond_key_event"), 0);
  EXPECT_TRUE(peerKeys(ffi).empty());
}

}  // namespace
}  // namespace zr
