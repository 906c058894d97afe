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
#include "testing/session_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::coreControl;
using testing::pumpUntil;
using J = nlohmann::json;
using Labels = std::vector<std::string>;

void click(QWidget* w) {
  ASSERT_TRUE(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QCoreApplication::processEvents();
}

std::string joined(const Labels& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "] ";
  return out;
}

class DisplayMenuTest : public testing::SessionWindow {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    if (!scope->locator().isRegistered<Options>()) {
      auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
      scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
    }
  }
  void TearDown() override {
    delete button;
    for (const auto& peer : registered) scope->locator().remove<FFI>(peer);
    for (const auto& [peer, key] : written) await(bind().mainSetPeerOption(peer, key, ""));
    SessionWindow::TearDown();
  }
  std::shared_ptr<FFI> connect(const std::string& peer, StartArgs args = {}) {
    FFI& ffi = startSession(peer, args);
    waitConnected(ffi);
    // The menu finds its session as the page registers it.
    scope->locator().put(sessions.back(), peer);
    registered.push_back(peer);
    return sessions.back();
  }
  std::string putPeer(const std::string& like, const std::string& id, const std::function<void(J&)>& edit) {
    J peer;
    for (const auto& p : coreControl(core, "sim_peers"))
      if (p.value("id", "") == like) peer = p;
    peer["id"] = id;
    edit(peer);
    coreControl(core, "sim_peer_put", peer);
    return id;
  }
  // The Display Settings button of `ffi`, its menu open.
  toolbar::ToolbarMenu* open(FFI& ffi) {
    if (!button) {
      state = std::make_unique<ToolbarState>(*scope);
      button = DisplayMenu::build(std::make_shared<DisplayMenu>(ffi.id, ffi, *state, std::function<void(bool)>()), root);
      button->show();
    }
    // A menu closed a moment ago goes at the loop's next turn.
    if (button->menu() && !button->menu()->isVisible()) pumpUntil([&] { return !button->menu(); });
    if (!button->menu()) click(button);
    return button->menu();
  }
  // What the menu shows: "-" a divider, "name" an embedded control, a label with "*" when
  // checked and "(off)" when it does not act.
  static Labels labels(toolbar::ToolbarMenu* menu) {
    Labels out;
    if (!menu) return out;
    for (QWidget* w : menu->items()) {
      if (!w->isVisibleTo(menu)) continue;
      if (w->objectName() == "toolbarMenuDivider") {
        out.push_back("-");
      } else if (w->objectName() == "toolbarMenuWidget") {
        auto kids = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        out.push_back(kids.empty() ? "?" : kids.front()->objectName().toStdString());
      } else {
        out.push_back(w->property("text").toString().toStdString() + (w->property("checked").toBool() ? "*" : "") +
                      (w->property("itemEnabled").toBool() ? "" : "(off)"));
      }
    }
    return out;
  }
  static QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) {
    if (!menu) return nullptr;
    for (QWidget* w : menu->items())
      if (w->isVisibleTo(menu) && w->property("text").toString().toStdString() == text) return w;
    return nullptr;
  }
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
  std::vector<std::string> registered;
  std::vector<std::pair<std::string, std::string>> written;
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
  // The scroll radios are a later section of the rebuilt menu: they fill in once the core answered.
  Labels shown;
  EXPECT_TRUE(pumpUntil([&] {
    shown = labels(menu);
    return shown.size() >= 4 && shown[3] == "ScrollAuto*";
  }));
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[3], "ScrollAuto*");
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
