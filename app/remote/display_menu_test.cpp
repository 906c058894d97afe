// The Display menu over the real core stand-in: its sections in order and their
// conditions (view style, connection type, privacy state), the scroll style with
// its band slider following the image overflow, and the reveal of the custom zoom.
#include "foundation/options/options.h"
#include "remote/custom_scale.h"
#include "remote/display_menu.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_state.h"
#include "foundation/state/shared_states.h"
#include "session/adapters/session_shortcut_actions.h"
#include "render/canvas_model.h"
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
using testing::joined;
using testing::Labels;
using testing::pumpUntil;
using J = nlohmann::json;

class DisplayMenuTest : public testing::RemoteSessionWindow {
protected:
  void TearDown() override {
    delete button;
    RemoteSessionWindow::TearDown();
  }
  std::shared_ptr<FFI> connect(const std::string& peer, StartArgs args = {}) { return connectRegistered(peer, args); }
  // The Display Settings button of `ffi`, its menu open.
  toolbar::ToolbarMenu* open(FFI& ffi) {
    if (!button) {
      state = std::make_unique<ToolbarState>(*scope);
      button = DisplayMenu::build(std::make_shared<DisplayMenu>(ffi.id, ffi, *state, std::function<void(bool)>()), root);
      button->show();
    }
    return testing::openMenuOf(button);
  }
  static Labels labels(toolbar::ToolbarMenu* menu) { return testing::menuLabels(menu); }
  static QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) { return testing::menuItem(menu, text, true); }
  // Until the menu shows `expected` exactly.
  ::testing::AssertionResult shows(toolbar::ToolbarMenu* menu, const Labels& expected) {
    Labels got;
    if (pumpUntil([&] { return (got = labels(menu)) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shown: " << joined(got) << "\nwanted: " << joined(expected);
  }
  void setViewStyle(FFI& ffi, const std::string& style) {
    written.emplace_back(ffi.id, "view_style");
    await(bind().sessionSetViewStyle(ffi.sessionId, style));
  }

  toolbar::IconSubmenuButton* button = nullptr;
  std::unique_ptr<ToolbarState> state;
};

const Labels kToggles{"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"};

bool has(const Labels& got, std::initializer_list<const char*> wanted) {
  for (const char* w : wanted)
    if (std::find(got.begin(), got.end(), w) == got.end()) return false;
  return true;
}

Labels concat(std::initializer_list<Labels> parts) {
  Labels out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(DisplayMenuTest, TheSectionsComeInOrderAndTheScrollStyleOnlyWithoutAdaptiveScaling) {
  auto ffi = connect(testing::kWindowsPeer);
  // The peer's virtual display driver is known once its platform additions arrived.
  ASSERT_TRUE(pumpUntil([&] { return showVirtualDisplayMenu(*ffi); }));
  setViewStyle(*ffi, "adaptive");
  EXPECT_TRUE(shows(open(*ffi), concat({{"Scale original", "Scale adaptive*", "Scale custom", "-", "Image Quality",
                                         "Codec", "Resolution", "Virtual display", "-", "Show remote cursor",
                                         "Follow remote cursor", "Follow remote window focus", "Zoom cursor", "-"},
                                        kToggles, {"Privacy mode"}})));
  // Original brings the scroll styles at the next build; while the image fits they show the choice and do not act.
  ffi->canvasModel->imageOverflow.set(false);
  written.emplace_back(ffi->id, "scroll_style");
  await(bind().sessionSetScrollStyle(ffi->sessionId, "scrollauto"));
  setViewStyle(*ffi, "original");
  open(*ffi)->rebuild();
  const Labels head{"Scale original*", "Scale adaptive", "Scale custom", "-"};
  const Labels tail = concat({{"-", "Image Quality", "Codec", "Resolution", "Virtual display", "-",
                               "Show remote cursor", "Follow remote cursor", "Follow remote window focus", "-"},
                              kToggles, {"Privacy mode"}});
  EXPECT_TRUE(shows(open(*ffi), concat({head, {"ScrollAuto*(off)", "Scrollbar(off)", "ScrollEdge(off)"}, tail})));
  // An image that grows past the view makes them act in the open menu.
  ffi->canvasModel->imageOverflow.set(true);
  EXPECT_TRUE(shows(open(*ffi), concat({head, {"ScrollAuto*", "Scrollbar", "ScrollEdge"}, tail})));
}

TEST_F(DisplayMenuTest, ScrollEdgeKeepsTheMenuOpenWithItsBandAndTheBandStoresEachStep) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(ffi->id, "scroll_style");
  written.emplace_back(ffi->id, "edge-scroll-edge-thickness");
  await(bind().sessionSetScrollStyle(ffi->sessionId, "scrollauto"));
  setViewStyle(*ffi, "original");
  ffi->canvasModel->imageOverflow.set(true);
  toolbar::ToolbarMenu* menu = open(*ffi);
  ASSERT_TRUE(pumpUntil([&] { return item(menu, "ScrollEdge") != nullptr; }));
  EXPECT_FALSE(menu->findChild<toolbar::EdgeThicknessControl*>()->isVisibleTo(menu));
  click(item(menu, "ScrollEdge"));
  ASSERT_TRUE(pumpUntil([&] { return ffi->canvasModel->scrollStyle() == ScrollStyle::scrolledge; }));
  EXPECT_EQ(await(bind().sessionGetScrollStyle(ffi->sessionId)), "scrolledge");
  // Still open, rebuilt with the band under the radios.
  ASSERT_EQ(button->menu(), menu);
  toolbar::EdgeThicknessControl* band = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    band = menu->findChild<toolbar::EdgeThicknessControl*>();
    return band && band->isVisibleTo(menu) && item(menu, "ScrollEdge") &&
           item(menu, "ScrollEdge")->property("checked").toBool();
  }));
  band->setValue(64);
  ASSERT_TRUE(pumpUntil([&] { return await(bind().sessionGetEdgeScrollEdgeThickness(ffi->sessionId)) == 64; }));
  ASSERT_TRUE(pumpUntil([&] { return ffi->canvasModel->edgeThickness() == 64; }));
  // Leaving the edge style keeps the menu open too, and the band goes.
  click(item(menu, "ScrollAuto"));
  ASSERT_TRUE(pumpUntil([&] { return ffi->canvasModel->scrollStyle() == ScrollStyle::scrollauto; }));
  ASSERT_EQ(button->menu(), menu);
  ASSERT_TRUE(pumpUntil([&] {
    QWidget* a = item(menu, "ScrollAuto");
    band = menu->findChild<toolbar::EdgeThicknessControl*>();
    return a && a->property("checked").toBool() && band && !band->isVisibleTo(menu);
  }));
  // From auto, a choice closes the menu.
  click(item(menu, "Scrollbar"));
  ASSERT_TRUE(pumpUntil([&] { return button->menu() == nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return ffi->canvasModel->scrollStyle() == ScrollStyle::scrollbar; }));
}

TEST_F(DisplayMenuTest, ScaleCustomKeepsTheMenuOpenAndSlidesTheZoomRowInOverTwoHundredTwentyMilliseconds) {
  auto ffi = connect(testing::kWindowsPeer);
  written.emplace_back(ffi->id, "custom_scale_percent");
  setViewStyle(*ffi, "original");
  toolbar::ToolbarMenu* menu = open(*ffi);
  ASSERT_TRUE(pumpUntil([&] { return item(menu, "Scale custom") != nullptr; }));
  EXPECT_FALSE(menu->findChild<RevealBox*>());
  click(item(menu, "Scale custom"));
  ASSERT_EQ(button->menu(), menu);
  RevealBox* row = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (row = menu->findChild<RevealBox*>()) != nullptr; }));
  EXPECT_EQ(await(bind().sessionGetViewStyle(ffi->sessionId)), "custom");
  EXPECT_TRUE(row->findChild<CustomScaleMenuControls*>());
  EXPECT_EQ(row->shown(), 0);
  clock->advance(std::chrono::milliseconds(110));
  EXPECT_GT(row->shown(), 0.5);  // eased out: more than half way at half time
  EXPECT_LT(row->shown(), 1);
  clock->advance(std::chrono::milliseconds(110));
  EXPECT_EQ(row->shown(), 1);
  EXPECT_EQ(row->height(), row->findChild<CustomScaleMenuControls*>()->sizeHint().height());
  // With custom on there is no divider under the radios; choosing it again closes the menu.
  ASSERT_TRUE(pumpUntil([&] { return item(menu, "Scale custom") && item(menu, "Scale custom")->property("checked").toBool(); }));
  // The scroll section under them fills in from the core after the scale radios show custom.
  Labels shown;
  ASSERT_TRUE(pumpUntil([&] {
    shown = labels(menu);
    return shown.size() >= 4 && shown[3] == "ScrollAuto*";
  })) << joined(shown);
  click(item(menu, "Scale custom"));
  ASSERT_TRUE(pumpUntil([&] { return button->menu() == nullptr; }));
  // Opened again with custom on, the row is there at once.
  menu = open(*ffi);
  ASSERT_TRUE(pumpUntil([&] { return (row = menu->findChild<RevealBox*>()) != nullptr; }));
  EXPECT_EQ(row->shown(), 1);
}

TEST_F(DisplayMenuTest, ACameraViewShowsNeitherResolutionNorVirtualDisplaysCursorOrPrivacy) {
  StartArgs camera;
  camera.isViewCamera = true;
  auto ffi = connect(testing::kWindowsPeer, camera);
  ASSERT_EQ(ffi->connType, ConnType::viewCamera);
  setViewStyle(*ffi, "adaptive");
  toolbar::ToolbarMenu* menu = open(*ffi);
  // The sections the camera keeps, filled; the others are decided as the menu builds.
  Labels got;
  ASSERT_TRUE(pumpUntil([&] { return has(got = labels(menu), {"Scale original", "Codec", "Show quality monitor"}); }))
      << joined(got);
  for (const char* absent : {"Resolution", "Virtual display", "Show remote cursor", "Privacy mode"})
    EXPECT_EQ(std::count(got.begin(), got.end(), absent), 0) << absent;
  EXPECT_EQ(got[0], "Scale original");
  EXPECT_EQ(std::count(got.begin(), got.end(), "Image Quality"), 1);
}

TEST_F(DisplayMenuTest, PrivacyModeStaysWhileOnAndSeveralImplementationsGoUnderADivider) {
  const J two = J::parse(R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
                         R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]])");
  const std::string peer = putPeer(testing::kWindowsPeer, "111111181",
                                   [&](J& p) { p["platform_additions"]["supported_privacy_mode_impl"] = two; });
  auto ffi = connect(peer);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().platformAdditions.count("supported_privacy_mode_impl") > 0; }));
  toolbar::ToolbarMenu* menu = open(*ffi);
  Labels got;
  ASSERT_TRUE(pumpUntil([&] {
    got = labels(menu);
    return got.size() >= 3 && got.back() == "Privacy mode" && got[got.size() - 2] == "-" &&
           got[got.size() - 3] == kToggles.back();
  })) << joined(got);
  // Without keyboard permission, or without the peer's feature, privacy mode is not offered...
  menu->closeAll();
  postEvent(*ffi, {{"name", "permission"}, {"keyboard", "false"}});
  handled(*ffi);
  ASSERT_FALSE(ffi->ffiModel->keyboard());
  menu = open(*ffi);
  ASSERT_TRUE(pumpUntil([&] { return has(got = labels(menu), {"Show quality monitor"}); })) << joined(got);
  EXPECT_EQ(std::count(got.begin(), got.end(), "Privacy mode"), 0);
  // ...but while it is on it stays, so that it can be turned off.
  menu->closeAll();
  PrivacyModeState::find(scope->locator(), ffi->id).set("privacy_mode_impl_mag");
  ffi->pi().features.privacyMode = false;
  menu = open(*ffi);
  ASSERT_TRUE(pumpUntil([&] {
    got = labels(menu);
    return !got.empty() && got.back() == "Privacy mode";
  })) << joined(got);
  PrivacyModeState::find(scope->locator(), ffi->id).set("");
}

}  // namespace
}  // namespace zr
