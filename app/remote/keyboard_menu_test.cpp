// The Keyboard menu over the real core stand-in: the modes a peer and the local input
// source allow, what view-only disables, "Show my cursor" switching to view-only, and
// the entries that depend on the peer's platform and version.
#include "foundation/options/options.h"
#include "foundation/state/state_global.h"
#include "remote/keyboard_menu.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_state.h"
#include "testing/core_control.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::click;
using testing::coreControl;
using testing::has;
using testing::joined;
using testing::Labels;
using testing::pumpUntil;
using J = nlohmann::json;

// The fixture keeps one button for the current session. open() builds it on first use and reuses
// it afterwards, so a test that connects to a second peer has to delete the button and reset the
// pointer first, or the menu would still belong to the earlier session.
class KeyboardMenuTest : public testing::RemoteSessionWindow {
protected:
  // The base set-up runs first because scope and bind() are used right after it. StateGlobal is
  // registered only when the locator has none, so an instance that is already there stays in use.
  void SetUp() override {
    RemoteSessionWindow::SetUp();
    if (!scope->locator().isRegistered<StateGlobal>()) scope->locator().put(std::make_shared<StateGlobal>(bind()));
  }
  // The button holds references into the session, so it goes before the base class tears down.
  // Deleting a null pointer is harmless for tests that never open the menu.
  void TearDown() override {
    delete button;
    RemoteSessionWindow::TearDown();
  }
  std::shared_ptr<FFI> connect(const std::string& peer) {
    auto ffi = connectRegistered(peer);
    written.emplace_back(peer, "keyboard_mode");
    return ffi;
  }
  // Only the first call uses the session passed in to build the button; later calls ignore it and
  // open the existing button's menu again.
  toolbar::ToolbarMenu* open(FFI& ffi) {
    if (!button) {
      button = KeyboardMenu(ffi.id, ffi).build(root);
      button->show();
    }
    return testing::openMenuOf(button);
  }
  // A label with "*" when checked and "(off)" when it does not act; "-" a divider.
  static Labels labels(toolbar::ToolbarMenu* menu) { return testing::menuLabels(menu); }
  static QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) { return testing::menuItem(menu, text); }
  // The menu once its keyboard modes arrived.
  Labels settled(toolbar::ToolbarMenu* menu) {
    // The modes head the menu, so while they are still missing the first label is the divider "-".
    // The result of the wait is ignored: on a timeout the last labels read are returned and the
    // caller's expectations report them.
    Labels got;
    pumpUntil([&] {
      got = labels(menu);
      return !got.empty() && got.front() != "-";
    });
    return got;
  }
  toolbar::IconSubmenuButton* button = nullptr;
};

// Each case edits a Linux peer and asks offeredKeyboardModes directly, without a menu. The last
// case shows that a Wayland peer which does not take "map" is offered nothing, rather than falling
// back to another mode.
TEST_F(KeyboardMenuTest, TheModesFollowThePeerTheInputSourceAndWayland) {
  struct Case {
    const char* name;
    std::function<void(J&)> edit;
    const char* source;
    std::vector<std::string> modes;
  };
  const Case cases[] = {
      {"all", [](J&) {}, "Input source 1", {"legacy", "map", "translate"}},
      {"toolkit source, map taken", [](J&) {}, "Input source 2", {"map"}},
      {"toolkit source, legacy only", [](J& p) { p["keyboard_modes"] = {"legacy"}; }, "Input source 2", {"legacy"}},
      {"toolkit source, neither", [](J& p) { p["keyboard_modes"] = {"translate"}; }, "Input source 2", {"translate"}},
      {"wayland", [](J& p) { p["platform_additions"]["is_wayland"] = true; }, "Input source 1", {"map"}},
      {"wayland without map",
       [](J& p) {
         p["platform_additions"]["is_wayland"] = true;
         p["keyboard_modes"] = {"legacy", "translate"};
       },
       "Input source 1",
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The running number gives each of the six cases its own peer id, 222222310 to 222222315, so
    // that one case does not meet the edits or the stored mode of another.
    auto ffi = connect(putPeer(testing::kLinuxPeer, "2222223" + std::to_string(10 + n++), c.edit));
    EXPECT_EQ(offeredKeyboardModes(*ffi, c.source), c.modes) << c.name;
  }
}

TEST_F(KeyboardMenuTest, TheMenuListsTheModesTheSourcesAndTheSwitchesAndViewOnlyDisablesInput) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(ffi->id, "view-only");
  written.emplace_back(ffi->id, "show-my-cursor");
  // The mode and the input source are both set before the menu opens, so the check marks expected
  // below do not depend on what was stored earlier.
  await(bind().sessionSetKeyboardMode(ffi->sessionId, "map"));
  auto state = scope->locator().find<StateGlobal>();
  testing::runFlow(*scope, state->setInputSource(ffi->sessionId, "Input source 1"));
  Labels got = settled(open(*ffi));
  ASSERT_GE(got.size(), 9u) << joined(got);
  EXPECT_EQ(Labels(got.begin(), got.begin() + 10),
            (Labels{"Legacy mode", "Map mode*", "Translate mode beta", "-", "Input source 1*", "Input source 2", "-",
                    "View Mode", "Show my cursor", "-"}))
      << joined(got);
  EXPECT_TRUE(has(got, "Trackpad speed")) << joined(got);
  EXPECT_FALSE(has(got, "Back"));
  // A mode chosen reaches the core.
  click(button->menu()->findChildren<QWidget*>("toolbarMenuItem").front());
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetKeyboardMode(ffi->sessionId)) == "legacy"; }));
  // The toolkit's own source leaves one mode, which the session is moved to.
  click(item(open(*ffi), "Input source 2"));
  ASSERT_TRUE(pumpUntil([&] { return state->getInputSource() == "Input source 2"; }));
  got = settled(open(*ffi));
  EXPECT_EQ(got.front().rfind("Map mode", 0), 0u) << joined(got);
  // The entry after the only mode left must not be another mode; it is enough to look at the
  // second label.
  EXPECT_NE(got[1].rfind("Translate", 0), 0u) << joined(got);
  EXPECT_TRUE(has(got, "Input source 2*")) << joined(got);
  // "Show my cursor" on also switches to view-only, which disables everything that types.
  toolbar::ToolbarMenu* menu = open(*ffi);
  settled(menu);
  click(item(menu, "Show my cursor"));
  // The one click changes two flags, so the wait covers both before the menu is read again.
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel->viewOnly() && ffi->ffiModel->showMyCursor(); }));
  got = settled(open(*ffi));
  for (const char* off : {"Input source 1(off)", "Input source 2*(off)", "Trackpad speed(off)"})
    EXPECT_TRUE(has(got, off)) << off << " in " << joined(got);
  // The test accepts the mode with or without its check mark, as only its being disabled matters
  // here.
  EXPECT_TRUE(got.front() == "Map mode(off)" || got.front() == "Map mode*(off)") << joined(got);
  EXPECT_TRUE(has(got, "View Mode*")) << joined(got);
  EXPECT_TRUE(has(got, "Show my cursor*")) << joined(got);
  // Leaving view-only from its entry; show-my-cursor follows the core.
  click(item(open(*ffi), "View Mode"));
  ASSERT_TRUE(pumpUntil([&] { return !ffi->ffiModel->viewOnly(); }));
  // The model is compared with the core's own value, not with a fixed one, since leaving view-only
  // may or may not clear the option.
  EXPECT_EQ(ffi->ffiModel->showMyCursor(), bind().sessionGetToggleOptionSync(ffi->sessionId, "show-my-cursor"));
}

TEST_F(KeyboardMenuTest, TheButtonHidesWithoutKeyboardPermission) {
  auto ffi = connect(testing::kWindowsPeer);
  ToolbarState state(*scope);
  auto* bar = new RemoteToolbar(ffi->id, *ffi, state, {}, {}, {}, root);
  bar->show();
  ASSERT_TRUE(bar->keyboardButton());
  EXPECT_TRUE(bar->keyboardButton()->isVisible());
  // The permission arrives as a session event with the text "false", and the button has to react
  // without the toolbar being built again.
  postEvent(*ffi, {{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(pumpUntil([&] { return !bar->keyboardButton()->isVisible(); }));
  postEvent(*ffi, {{"name", "permission"}, {"keyboard", "true"}});
  ASSERT_TRUE(pumpUntil([&] { return bar->keyboardButton()->isVisible(); }));
  // The toolbar refers to the local state and session, so it is deleted here, before they go out
  // of scope, instead of being left to its parent.
  delete bar;
}

TEST_F(KeyboardMenuTest, PlatformAndVersionDecideTheLayoutEntryViewModeCursorAndPhoneButtons) {
  {
    auto mac = connect(testing::kMacPeer);
    const Labels got = settled(open(*mac));
    bool layout = false;
    // Only the start of the label is compared, because the chosen layout type follows it.
    for (const auto& l : got) layout = layout || l.rfind("Local keyboard type: ", 0) == 0;
    EXPECT_TRUE(layout) << joined(got);
    EXPECT_TRUE(has(got, "Show my cursor"));
    // Without the reset the next open() would reuse the button of the Mac session.
    delete button;
    button = nullptr;
  }
  {
    // A peer of version 1.1.9 still lists "View Mode", but the entry does not act; being a Windows
    // peer, it also has no layout entry.
    auto old = connect(putPeer(testing::kWindowsPeer, "111111191", [](J& p) { p["version"] = "1.1.9"; }));
    const Labels got = settled(open(*old));
    EXPECT_TRUE(has(got, "View Mode(off)")) << joined(got);
    for (const auto& l : got) EXPECT_NE(l.rfind("Local keyboard type", 0), 0u) << l;
    delete button;
    button = nullptr;
  }
  const Labels phone{"Back", "Home", "Apps", "Volume up", "Volume down", "Power"};
  for (const auto& [version, shown] : {std::pair{"1.2.6", false}, std::pair{"1.2.7", true}}) {
    // The last digit of the version ends the peer id, giving 131313196 for 1.2.6 and 131313197 for
    // 1.2.7. The two sit on either side of the version from which the phone buttons appear.
    auto android = connect(putPeer("131313131", std::string("13131319") + version[4],
                                   [v = version](J& p) { p["version"] = v; }));
    const Labels got = settled(open(*android));
    EXPECT_FALSE(has(got, "Show my cursor")) << joined(got);
    for (const auto& b : phone) EXPECT_EQ(has(got, b), shown) << version << " " << b;
    delete button;
    button = nullptr;
  }
}

}  // namespace
}  // namespace zr
