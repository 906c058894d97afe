// The toolbar's display items: the cycle's labels and targets, the miniature's
// geometry, and, over the core stand-in, the switch button and the Monitor menu
// moving a session of a three-display peer between its displays.
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/options/options.h"
#include "foundation/state/shared_states.h"
#include "remote/monitor_menu.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_state.h"
#include "session/peer_info.h"
#include "testing/session_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;

void click(QWidget* w) {
  ASSERT_TRUE(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QCoreApplication::processEvents();
}

TEST(MonitorCycleRules, LabelTooltipAndNextTarget) {
  struct Case {
    int total, current;
    const char* label;
    std::optional<int> next;
  };
  for (const Case& c : {Case{3, 2, "3", 0}, Case{3, 0, "1", 1}, Case{3, kAllDisplayValue, "*", 0},
                        Case{2, 1, "2", 0}, Case{1, 0, "1", std::nullopt}, Case{0, 0, "*", std::nullopt}}) {
    const MonitorCycle cycle{.total = c.total, .current = c.current};
    EXPECT_EQ(cycle.label().toStdString(), c.label) << c.total << "/" << c.current;
    EXPECT_EQ(cycle.nextTarget(), c.next) << c.total << "/" << c.current;
  }
  EXPECT_EQ((MonitorCycle{.total = 3, .current = 0}).tooltip("Switch display").toStdString(), "Switch display (1/3)");
}

TEST(MonitorMiniatureGeometry, TheLayoutIsTwentyFourPixelsHighWithFourPixelMargins) {
  Display a{.x = 0, .y = 0, .width = 1920, .height = 1080};
  Display b{.x = 1920, .y = 0, .width = 1920, .height = 1080};
  auto two = monitorMiniature({a, b}, 1);
  ASSERT_TRUE(two);
  EXPECT_NEAR(two->width, 2 * 42.6667 + 8, 0.01);
  ASSERT_EQ(two->boxes.size(), 2u);
  EXPECT_NEAR(two->boxes[0].rect.left(), 4, 1e-9);
  EXPECT_NEAR(two->boxes[0].rect.top(), 4, 1e-9);
  EXPECT_NEAR(two->boxes[0].rect.width(), 42.6667, 0.01);
  EXPECT_NEAR(two->boxes[0].rect.height(), 24, 1e-9);
  EXPECT_NEAR(two->boxes[1].rect.left(), 4 + 42.6667, 0.01);
  EXPECT_FALSE(two->boxes[0].current);
  EXPECT_TRUE(two->boxes[1].current);
  EXPECT_NEAR(two->boxes[0].fontPoints, 0.65 * 24, 1e-9);
  // A display of scale 2 counts at half its pixels, under a taller one.
  Display tall{.x = 0, .y = 0, .width = 1080, .height = 1920};
  Display hidpi{.x = 1080, .y = 0, .width = 1920, .height = 1080, .rawScale = 2};
  auto mixed = monitorMiniature({tall, hidpi}, 0);
  ASSERT_TRUE(mixed);
  const double k = 24.0 / 1920;
  EXPECT_NEAR(mixed->boxes[1].rect.width(), 960 * k, 1e-9);
  EXPECT_NEAR(mixed->boxes[1].rect.height(), 540 * k, 1e-9);
  EXPECT_NEAR(mixed->width, (1080 + 960) * k + 8, 1e-9);
  EXPECT_FALSE(monitorMiniature({}, 0));
}

class MonitorItems : public testing::SessionWindow {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    if (!scope->locator().isRegistered<Options>()) {
      auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
      scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
    }
  }
  std::shared_ptr<FFI> connect(const std::string& peer) {
    FFI& ffi = startSession(peer);
    waitConnected(ffi);
    return sessions.back();
  }
  int current(FFI& ffi) { return CurrentDisplayState::find(scope->locator(), ffi.id)(); }
};

TEST_F(MonitorItems, TheSwitchButtonStepsThroughTheDisplaysAndTheMenuSwitchesToOne) {
  auto ffi = connect(testing::kMacPeer);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  auto* sw = new MainMonitorSwitchButton(*ffi, root);
  sw->show();
  ASSERT_TRUE(sw->button());
  EXPECT_EQ(sw->button()->property("label").toString().toStdString(), "1");
  click(sw->button());
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return sw->button() && sw->button()->property("label").toString() == "2"; }));
  EXPECT_NE(sw->button()->toolTip().toStdString().find("(2/3)"), std::string::npos) << sw->button()->toolTip().toStdString();
  // From the Monitor menu: the current display's button closes the menu and changes nothing; another switches.
  auto* monitors = new MonitorMenu(ffi->id, *ffi, root);
  monitors->show();
  ASSERT_TRUE(monitors->button());
  auto buttonFor = [&](int display) -> QWidget* {
    toolbar::ToolbarMenu* menu = monitors->button()->menu();
    if (!menu) return nullptr;
    for (auto* b : menu->findChildren<toolbar::IconMenuButton*>("monitorButton"))
      if (b->property("display").toInt() == display) return b;
    return nullptr;
  };
  click(monitors->button());
  ASSERT_TRUE(buttonFor(1));
  EXPECT_TRUE(buttonFor(1)->property("current").toBool());
  click(buttonFor(1));
  ASSERT_TRUE(pumpUntil([&] { return !monitors->button() || !monitors->button()->menu(); }));
  EXPECT_EQ(current(*ffi), 1);
  ASSERT_TRUE(pumpUntil([&] { return monitors->button() != nullptr; }));
  click(monitors->button());
  ASSERT_TRUE(buttonFor(2));
  click(buttonFor(2));
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 2; }));
  // From the last display the switch comes back to the first.
  ASSERT_TRUE(pumpUntil([&] { return sw->button() && sw->button()->property("label").toString() == "3"; }));
  click(sw->button());
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 0; }));
  delete monitors;
  delete sw;
}

TEST_F(MonitorItems, OnlyAnAndroidPeerGetsTheMobileActionsButtonAndItFollowsTheBar) {
  auto win = connect(testing::kWindowsPeer);
  EXPECT_EQ(mobileActionMenu(*win, root), nullptr);
  auto android = connect("131313131");
  auto* holder = mobileActionMenu(*android, root);
  ASSERT_TRUE(holder);
  holder->show();
  const bool before = android->dialogManager().mobileActionsOverlayVisible();
  EXPECT_EQ(holder->button()->property("barShown").toBool(), before);
  click(holder->button());
  EXPECT_EQ(android->dialogManager().mobileActionsOverlayVisible(), !before);
  EXPECT_EQ(holder->button()->property("barShown").toBool(), !before);
  click(holder->button());
  EXPECT_EQ(holder->button()->property("barShown").toBool(), before);
  delete holder;
}

TEST_F(MonitorItems, ThePinButtonFollowsThePin) {
  ToolbarState state(*scope);
  const bool before = state.pin();
  auto* holder = pinMenu(*scope, state, root);
  holder->show();
  auto tip = [&] { return holder->button()->property("tooltipKey").toString().toStdString(); };
  EXPECT_EQ(tip(), before ? "Unpin Toolbar" : "Pin Toolbar");
  click(holder->button());
  EXPECT_EQ(state.pin(), !before);
  EXPECT_EQ(tip(), !before ? "Unpin Toolbar" : "Pin Toolbar");
  click(holder->button());
  EXPECT_EQ(state.pin(), before);
  delete holder;
}

}  // namespace
}  // namespace zr
