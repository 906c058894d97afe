// The Display menu's switches over the real core stand-in: the display toggles as the
// peer's permissions, platform and codec allow, privacy mode from the implementations a
// peer reports (with its display check and its time window on the manual clock), the
// virtual displays of both drivers, and what the simulated peer shows for each.
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/options/options.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_display_entries.h"
#include "remote/toolbar_display_toggles.h"
#include "remote/toolbar_state.h"
#include "session/adapters/session_shortcut_actions.h"
#include "session/state_models.h"
#include "testing/core_control.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::click;
using testing::coreControl;
using testing::has;
using testing::pumpUntil;
using J = nlohmann::json;

// "text" with "*" when checked and "(off)" when it does not act.
std::vector<std::string> shown(const std::vector<TToggleMenu>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.text.toStdString() + (e.value ? "*" : "") + (e.onChanged ? "" : "(off)"));
  return out;
}

class DisplayToggles : public testing::RemoteSessionWindow {
protected:
  std::vector<TToggleMenu> displayToggles(const std::shared_ptr<FFI>& ffi) {
    return testing::runFlow(*scope, toolbarDisplayToggle(ffi->id, ffi));
  }
  std::string privacy(FFI& ffi) { return PrivacyModeState::find(scope->locator(), ffi.id)(); }
  // A menu of `items`, open.
  toolbar::ToolbarMenu* openMenu(const std::shared_ptr<FFI>& ffi, std::function<std::vector<toolbar::MenuItem>()> items) {
    auto* menu = new toolbar::ToolbarMenu(root, std::move(items), ffi.get());
    menu->openAt(root->mapToGlobal(QPoint(10, 10)));
    return menu;
  }
  QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) { return testing::menuItem(menu, text); }
  size_t displayCount(FFI& ffi) { return ffi.pi().displays().size(); }
};

TEST_F(DisplayToggles, TheTogglesFollowPermissionsViewOnlyAndTheCodecInUse) {
  auto win = connect(testing::kWindowsPeer);
  auto v = shown(displayToggles(win));
  EXPECT_EQ(v.front(), "Show quality monitor");
  for (const char* e : {"Mute", "Disable clipboard", "Lock after session end"}) EXPECT_TRUE(has(v, e)) << e;
  // A peer at 1.4.9 without the file clipboard addition gets no file copy and paste.
  EXPECT_FALSE(has(v, "Enable file copy and paste"));
  EXPECT_FALSE(win->shortcutModel->hasHandler("toggle_enable_file_copy_paste"));
  // 4:4:4 only while the codec in use is AV1 or VP9, gone at the next build after another.
  win->qualityMonitorModel->updateQualityStatus(OJson{{"codec_format", "VP9"}});
  EXPECT_TRUE(has(shown(displayToggles(win)), "True color (4:4:4)"));
  EXPECT_TRUE(win->shortcutModel->hasHandler("toggle_true_color"));
  win->qualityMonitorModel->updateQualityStatus(OJson{{"codec_format", "H264"}});
  EXPECT_FALSE(has(shown(displayToggles(win)), "True color (4:4:4)"));
  EXPECT_FALSE(win->shortcutModel->hasHandler("toggle_true_color"));
  // View-only: "Disable clipboard" shows checked and does not act.
  win->ffiModel->setViewOnly(testing::kWindowsPeer, true);
  v = shown(displayToggles(win));
  EXPECT_TRUE(has(v, "Disable clipboard*(off)"));
  EXPECT_TRUE(has(v, "Lock after session end(off)"));
  EXPECT_TRUE(has(v, "Mute"));
  EXPECT_FALSE(win->shortcutModel->hasHandler("toggle_disable_clipboard"));
  win->ffiModel->setViewOnly(testing::kWindowsPeer, false);
  // A peer without sound gets no "Mute", and its shortcut goes.
  auto lin = connect(testing::kLinuxPeer);
  EXPECT_FALSE(has(shown(displayToggles(lin)), "Mute"));
  EXPECT_FALSE(lin->shortcutModel->hasHandler("toggle_mute"));
}

TEST_F(DisplayToggles, MuteBoundAtTheFirstImageWorksBothWaysBeforeTheMenuWasOpened) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(testing::kWindowsPeer, "disable-audio");
  auto context = std::make_unique<QWidget>(root);
  registerToolbarShortcuts(context.get(), ffi->id, ffi);
  for (bool expected : {true, false}) {
    ffi->shortcutModel->onTriggered("toggle_mute");
    ASSERT_TRUE(pumpUntil([&] { return bind().sessionGetToggleOptionSync(ffi->sessionId, "disable-audio") == expected; }));
  }
}

TEST_F(DisplayToggles, ThePrivacyRuleFollowsThePeersPlatformVersionAndImplementation) {
  struct Case {
    const char* platform;
    const char* version;
    const char* impl;
    bool allowed;
  };
  for (const Case& c : {Case{"Windows", "1.4.7", "privacy_mode_impl_mag", false},
                        Case{"Windows", "1.4.8", "privacy_mode_impl_mag", true},
                        Case{"Windows", "1.4.9", "privacy_mode_impl_exclude_from_capture", true},
                        Case{"Windows", "1.4.9", "privacy_mode_impl_virtual_display", false},
                        Case{"Mac OS", "1.0.0", "any", true}, Case{"Linux", "1.4.9", "privacy_mode_impl_mag", false}}) {
    PeerInfo pi;
    pi.platform = c.platform;
    pi.version = c.version;
    EXPECT_EQ(allowDisplaySwitchInPrivacyMode(bind(), pi, c.impl), c.allowed) << c.platform << " " << c.version << " " << c.impl;
  }
}

TEST_F(DisplayToggles, PrivacyModeFromTheDisplayMenuReachesThePeerWhichShowsIt) {
  auto ffi = connect(testing::kWindowsPeer);
  // The bar finds its session as the page registers it.
  scope->locator().put(ffi, ffi->id);
  ToolbarState state(*scope);
  auto* bar = new RemoteToolbar(testing::kWindowsPeer, *ffi, state, {}, {}, {}, root);
  bar->show();
  // A peer without the implementations list: one "Privacy mode" check item on the option.
  EXPECT_FALSE(withinPrivacyModeToggleWindow(*scope));
  click(bar->displayButton());
  ASSERT_TRUE(bar->displayButton()->menu());
  click(item(bar->displayButton()->menu(), "Privacy mode"));
  ASSERT_TRUE(pumpUntil([&] { return privacy(*ffi) == "privacy_mode_impl_mag"; }));
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(ffi->sessionId, "privacy-mode"));
  EXPECT_TRUE(peerControl(*ffi).value("privacy", false));
  // Dialogs stay while the image comes back within 3000 ms of the switch.
  EXPECT_TRUE(withinPrivacyModeToggleWindow(*scope));
  clock->advance(std::chrono::milliseconds(3001));
  EXPECT_FALSE(withinPrivacyModeToggleWindow(*scope));
  // Off again, from the same item, now checked.
  click(bar->displayButton());
  QWidget* on = item(bar->displayButton()->menu(), "Privacy mode");
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->property("checked").toBool());
  click(on);
  ASSERT_TRUE(pumpUntil([&] { return privacy(*ffi).empty(); }));
  EXPECT_FALSE(peerControl(*ffi).value("privacy", true));
  delete bar;
  scope->locator().remove<FFI>(ffi->id);
}

TEST_F(DisplayToggles, PrivacyEntriesFollowTheImplementationsThePermissionAndTheShownDisplay) {
  const J two = J::parse(R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
                         R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]])");
  const std::string peer = putPeer(testing::kWindowsPeer, "111111171",
                                   [&](J& p) { p["platform_additions"]["supported_privacy_mode_impl"] = two; });
  auto ffi = connect(peer);
  auto v = toolbarPrivacyMode("", ffi->id, ffi);
  ASSERT_EQ(shown(v), (std::vector<std::string>{"Mode 1", "Mode 2"}));
  // Mode 2 does not cover every display: with the second display shown it is refused with a message.
  ffi->pi().currentDisplay = 1;
  const int64_t before = core.calls("session_toggle_privacy_mode");
  v[1].onChanged(true);
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* w : root->findChildren<QWidget*>("dialogLayer"))
      if (w->isVisible()) return true;
    return false;
  }));
  EXPECT_EQ(core.calls("session_toggle_privacy_mode"), before);
  ffi->dialogManager().dismissAll();
  // On the first display it goes on, with that implementation.
  ffi->pi().currentDisplay = 0;
  v[1].onChanged(true);
  ASSERT_TRUE(pumpUntil([&] { return privacy(*ffi) == "privacy_mode_impl_virtual_display"; }));
  EXPECT_EQ(shown(toolbarPrivacyMode(privacy(*ffi), ffi->id, ffi)), (std::vector<std::string>{"Mode 1", "Mode 2*"}));
  // Without the permission only the active one stays, so that it can be turned off; once off, none.
  coreControl(core, "sim_peer_command", {{"peer", peer}, {"command", "set_permission"}, {"name", "privacy_mode"}, {"value", false}});
  handled(*ffi);
  v = toolbarPrivacyMode(privacy(*ffi), ffi->id, ffi);
  ASSERT_EQ(shown(v), (std::vector<std::string>{"Mode 2*"}));
  v[0].onChanged(false);
  ASSERT_TRUE(pumpUntil([&] { return privacy(*ffi).empty(); }));
  EXPECT_TRUE(toolbarPrivacyMode("", ffi->id, ffi).empty());
  // An empty list offers nothing.
  ffi->pi().platformAdditions["supported_privacy_mode_impl"] = J::array();
  coreControl(core, "sim_peer_command", {{"peer", peer}, {"command", "set_permission"}, {"name", "privacy_mode"}, {"value", true}});
  handled(*ffi);
  EXPECT_TRUE(toolbarPrivacyMode("", ffi->id, ffi).empty());
}

TEST_F(DisplayToggles, VirtualDisplaysPlugInAndOutAndTheirItemsFollowTheDriverAndPrivacy) {
  auto ffi = connect(testing::kWindowsPeer);
  std::weak_ptr<FFI> weak = ffi;
  auto items = [weak] {
    auto s = weak.lock();
    return s ? getVirtualDisplayMenuChildren(s, s->id) : std::vector<toolbar::MenuItem>();
  };
  ASSERT_EQ(displayCount(*ffi), 2u);
  auto* menu = openMenu(ffi, items);
  ASSERT_TRUE(item(menu, "Virtual display 4"));
  click(item(menu, "Virtual display 2"));
  ASSERT_TRUE(pumpUntil([&] { return displayCount(*ffi) == 3; }));
  EXPECT_EQ(ffi->pi().corvidexVirtualDisplays(), std::vector<int>{2});
  menu = openMenu(ffi, items);
  EXPECT_TRUE(item(menu, "Virtual display 2")->property("checked").toBool());
  // While privacy mode is on, every item is disabled, and enabled again once it is off.
  PrivacyModeState::find(scope->locator(), ffi->id).set("privacy_mode_impl_mag");
  ASSERT_TRUE(pumpUntil([&] { return item(menu, "Plug out all") && !item(menu, "Plug out all")->property("itemEnabled").toBool(); }));
  EXPECT_FALSE(item(menu, "Virtual display 1")->property("itemEnabled").toBool());
  PrivacyModeState::find(scope->locator(), ffi->id).set("");
  ASSERT_TRUE(pumpUntil([&] { return item(menu, "Plug out all") && item(menu, "Plug out all")->property("itemEnabled").toBool(); }));
  click(item(menu, "Plug out all"));
  ASSERT_TRUE(pumpUntil([&] { return displayCount(*ffi) == 2; }));
  EXPECT_TRUE(ffi->pi().corvidexVirtualDisplays().empty());
}

TEST_F(DisplayToggles, TheCountingDriverStopsAtFourAndAtNone) {
  const std::string peer = putPeer(testing::kWindowsPeer, "111111172", [](J& p) {
    p["platform_additions"] = {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 0}};
  });
  auto ffi = connect(peer);
  std::weak_ptr<FFI> weak = ffi;
  auto items = [weak] {
    auto s = weak.lock();
    return s ? getVirtualDisplayMenuChildren(s, s->id) : std::vector<toolbar::MenuItem>();
  };
  auto* menu = openMenu(ffi, items);
  // The row of the menu's current build (an earlier one goes with the next turn of the loop).
  auto button = [&](const char* name) -> QPushButton* {
    QPushButton* found = nullptr;
    for (QWidget* w : menu->items())
      if (auto* b = w->findChild<QPushButton*>(name)) found = b;
    return found;
  };
  ASSERT_TRUE(button("virtualDisplayMinus"));
  EXPECT_FALSE(button("virtualDisplayMinus")->isEnabled());
  EXPECT_FALSE(item(menu, "Plug out all")->property("itemEnabled").toBool());
  for (size_t n = 1; n <= 4; ++n) {
    button("virtualDisplayPlus")->click();
    ASSERT_TRUE(pumpUntil([&] { return ffi->pi().amyuniVirtualDisplayCount() == int(n); }));
    menu->rebuild();
  }
  EXPECT_EQ(displayCount(*ffi), 6u);
  EXPECT_FALSE(button("virtualDisplayPlus")->isEnabled());
  EXPECT_TRUE(button("virtualDisplayMinus")->isEnabled());
  // An uninstalled peer, or one without a known driver, offers no virtual displays.
  ffi->pi().platformAdditions["is_installed"] = false;
  EXPECT_TRUE(getVirtualDisplayMenuChildren(ffi, ffi->id).empty());
  ffi->pi().platformAdditions["is_installed"] = true;
  ffi->pi().platformAdditions["idd_impl"] = "other";
  EXPECT_TRUE(getVirtualDisplayMenuChildren(ffi, ffi->id).empty());
}

TEST_F(DisplayToggles, ThePeersPictureFollowsTheImageQualityAsked) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(testing::kWindowsPeer, "image_quality");
  EXPECT_EQ(peerControl(*ffi).value("block_size", 0), 1);
  auto v = testing::runFlow(*scope, toolbarImageQuality(ffi->id, ffi));
  v[2].onChanged(v[2].value);  // "Optimize reaction time"
  ASSERT_TRUE(pumpUntil([&] { return peerControl(*ffi).value("block_size", 0) == 8; }));
  EXPECT_EQ(peerControl(*ffi).value("quality_label", ""), "QUALITY: LOW");
  v[0].onChanged(v[0].value);  // "Good image quality"
  ASSERT_TRUE(pumpUntil([&] { return peerControl(*ffi).value("block_size", 0) == 1; }));
  EXPECT_EQ(peerControl(*ffi).value("quality_label", ""), "QUALITY: BEST");
}

}  // namespace
}  // namespace zr
