// The toolbar's display items: the cycle's labels and targets, the miniature's
// geometry, and, over the core stand-in, the switch button and the Monitor menu
// moving a session of a three-display peer between its displays.
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/options/options.h"
#include "foundation/state/shared_states.h"
#include "remote/monitor_menu.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_docking.h"
#include "remote/toolbar_state.h"
#include "session/peer_info.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::pumpTicking;
using testing::click;
using testing::pumpUntil;


// MonitorCycle is a plain pair of numbers, so its rules are checked here without a session. The
// label is the zero-based index plus one, or "*" when no single display is current. The next
// target is the following index, wrapping at the end, and there is none with fewer than two
// displays.
TEST(MonitorCycleRules, LabelTooltipAndNextTarget) {
  struct Case {
    int total, current;
    const char* label;
    std::optional<int> next;
  };
  // 2 of 3 is the last display, so its label is "3" and its target wraps to 0. With all displays
  // shown the target is 0 as well. 0 of 0 fails inRange(), since 0 is not below 0, so it gets "*"
  // and no target.
  for (const Case& c : {Case{3, 2, "3", 0}, Case{3, 0, "1", 1}, Case{3, kAllDisplayValue, "*", 0},
                        Case{2, 1, "2", 0}, Case{1, 0, "1", std::nullopt}, Case{0, 0, "*", std::nullopt}}) {
    const MonitorCycle cycle{.total = c.total, .current = c.current};
    EXPECT_EQ(cycle.label().toStdString(), c.label) << c.total << "/" << c.current;
    EXPECT_EQ(cycle.nextTarget(), c.next) << c.total << "/" << c.current;
  }
  EXPECT_EQ((MonitorCycle{.total = 3, .current = 0}).tooltip("Switch display").toStdString(), "Switch display (1/3)");
}

// The scale is 24 divided by the layout's height: at 1080 high, a 1920 wide display becomes 1920 *
// 24 / 1080 = 42.67 px. Two of them plus 4 px on either side make 93.33 px.
TEST(MonitorMiniatureGeometry, TheLayoutIsTwentyFourPixelsHighWithFourPixelMargins) {
  Display a{.x = 0, .y = 0, .width = 1920, .height = 1080};
  Display b{.x = 1920, .y = 0, .width = 1920, .height = 1080};
  // The second argument is the index of the current display, so box 1 is the one marked below.
  auto two = monitorMiniature({a, b}, 1);
  ASSERT_TRUE(two);
  EXPECT_NEAR(two->width, 2 * 42.6667 + 8, 0.01);
  ASSERT_EQ(two->boxes.size(), 2u);
  EXPECT_NEAR(two->boxes[0].rect.left(), 4, 1e-9);
  EXPECT_NEAR(two->boxes[0].rect.top(), 4, 1e-9);
  // The looser tolerance is for the rounded 42.6667; values that come out exact are held to 1e-9.
  EXPECT_NEAR(two->boxes[0].rect.width(), 42.6667, 0.01);
  EXPECT_NEAR(two->boxes[0].rect.height(), 24, 1e-9);
  EXPECT_NEAR(two->boxes[1].rect.left(), 4 + 42.6667, 0.01);
  EXPECT_FALSE(two->boxes[0].current);
  EXPECT_TRUE(two->boxes[1].current);
  // The number's size follows the height: 0.65 * 24 = 15.6 points.
  EXPECT_NEAR(two->boxes[0].fontPoints, 0.65 * 24, 1e-9);
  // A display of scale 2 counts at half its pixels, under a taller one.
  Display tall{.x = 0, .y = 0, .width = 1080, .height = 1920};
  // The taller display sets the scale: 24 / 1920 = 0.0125. At scale 2 the other counts as 960 x
  // 540 and is drawn 12 x 6.75. Its x of 1080 is not halved, so the layout ends at 1080 + 960 =
  // 2040, which gives 25.5 + 8 = 33.5 px in all.
  Display hidpi{.x = 1080, .y = 0, .width = 1920, .height = 1080, .rawScale = 2};
  auto mixed = monitorMiniature({tall, hidpi}, 0);
  ASSERT_TRUE(mixed);
  const double k = 24.0 / 1920;
  EXPECT_NEAR(mixed->boxes[1].rect.width(), 960 * k, 1e-9);
  EXPECT_NEAR(mixed->boxes[1].rect.height(), 540 * k, 1e-9);
  EXPECT_NEAR(mixed->width, (1080 + 960) * k + 8, 1e-9);
  // With no displays there is no height to scale by, so the result is empty and a caller has to
  // check it before use.
  EXPECT_FALSE(monitorMiniature({}, 0));
}

TEST(MenuPlacement, AMenuOpensAwayFromTheToolbarsEdgeAndStaysInsideTheWindow) {
  EXPECT_EQ(toolbar::menuSideForEdge(ToolbarEdge::top), toolbar::MenuSide::below);
  EXPECT_EQ(toolbar::menuSideForEdge(ToolbarEdge::bottom), toolbar::MenuSide::above);
  EXPECT_EQ(toolbar::menuSideForEdge(ToolbarEdge::left), toolbar::MenuSide::right);
  EXPECT_EQ(toolbar::menuSideForEdge(ToolbarEdge::right), toolbar::MenuSide::left);
  const QRect window(0, 0, 1000, 600);
  struct Case {
    const char* name;
    QRect anchor;
    QSize menu;
    toolbar::MenuSide side;
    QPoint expected;
  };
  // Worked through: above is 560 - 300 = 260 and left is 960 - 200 = 760. The low side button
  // would end its menu at 800, so it moves up to 600 - 300 = 300. Below 440 there is no room for
  // 300, so the menu flips to 400 - 300 = 100. The wide one moves left to 1000 - 200 = 800. A menu
  // larger than the window is held at 0, not pushed to a negative corner, so its top left stays
  // reachable.
  for (const Case& c : {
           Case{"below a top button", {100, 0, 40, 40}, {200, 300}, toolbar::MenuSide::below, {100, 40}},
           Case{"above a bottom button", {100, 560, 40, 40}, {200, 300}, toolbar::MenuSide::above, {100, 260}},
           Case{"right of a left-edge button", {0, 200, 40, 40}, {200, 300}, toolbar::MenuSide::right, {40, 200}},
           Case{"left of a right-edge button", {960, 200, 40, 40}, {200, 300}, toolbar::MenuSide::left, {760, 200}},
           Case{"a tall menu on a low side button moves up", {0, 500, 40, 40}, {200, 300}, toolbar::MenuSide::right,
                {40, 300}},
           Case{"no room below turns it above", {100, 400, 40, 40}, {200, 300}, toolbar::MenuSide::below, {100, 100}},
           Case{"a wide menu at the right moves left", {900, 0, 40, 40}, {200, 300}, toolbar::MenuSide::below,
                {800, 40}},
           Case{"larger than the window keeps its corner inside", {100, 0, 40, 40}, {1200, 900},
                toolbar::MenuSide::below, {0, 0}},
       }) {
    EXPECT_EQ(toolbar::menuPosition(c.anchor, c.menu, c.side, window), c.expected) << c.name;
  }
  // Without a window it only takes its side.
  EXPECT_EQ(toolbar::menuPosition({900, 0, 40, 40}, {200, 300}, toolbar::MenuSide::below, QRect()), QPoint(900, 40));
}

// Adds to the session window a way to read the current display and to set options that are put
// back after each test, so one test's options do not decide what the next one's toolbar shows.
class MonitorItems : public testing::RemoteSessionWindow {
protected:
  // Looked up by the session's id and read at the moment of the call, so polling it in pumpUntil
  // sees each change. The result is a zero-based index, or kAllDisplayValue.
  int current(FFI& ffi) { return CurrentDisplayState::find(scope->locator(), ffi.id)(); }
  // Waits for the write to finish, so a widget built on the next line reads the new value, and
  // remembers the key for TearDown.
  void setLocal(const char* key, const std::string& v) {
    await(bind().mainSetLocalOption(key, v));
    touched.push_back(key);
  }
  // show_monitors_toolbar is a user default, not a local option, so setLocal does not record it
  // and it is reset here whether or not the test set it. The base class is torn down last because
  // the resets still go through bind().
  void TearDown() override {
    for (const auto& key : touched) await(bind().mainSetLocalOption(key, ""));
    await(bind().mainSetUserDefaultOption("show_monitors_toolbar", ""));
    RemoteSessionWindow::TearDown();
  }
  // May hold a key more than once, as when a test sets the same option in a loop; resetting it
  // again changes nothing.
  std::vector<std::string> touched;
};

TEST_F(MonitorItems, TheSwitchButtonStepsThroughTheDisplaysAndTheMenuSwitchesToOne) {
  auto ffi = connect(testing::kMacPeer);
  // The peer's displays arrive after the connection. With fewer than two the switch holds no
  // button, and the check right after its construction does not wait for one.
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  auto* sw = new MainMonitorSwitchButton(*ffi, root);
  sw->show();
  ASSERT_TRUE(sw->button());
  EXPECT_EQ(sw->button()->property("label").toString().toStdString(), "1");
  click(sw->button());
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 1; }));
  // The widget builds its button again when the display changes, so the pointer is fetched and
  // tested for null on each poll instead of being kept from before the click.
  ASSERT_TRUE(pumpUntil([&] { return sw->button() && sw->button()->property("label").toString() == "2"; }));
  EXPECT_NE(sw->button()->toolTip().toStdString().find("(2/3)"), std::string::npos) << sw->button()->toolTip().toStdString();
  // From the Monitor menu: the current display's button closes the menu and changes nothing; another switches.
  auto* monitors = new MonitorMenu(ffi->id, *ffi, root);
  monitors->show();
  ASSERT_TRUE(monitors->button());
  // The display buttons belong to the menu, which exists only while it is open, so they are found
  // afresh by their "display" property. The result is null while the menu is closed.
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
  // A missing button counts as a closed menu too, since a rebuild may replace it. That is why the
  // next use first waits for a button to be there.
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
  // Both widgets keep a reference to the session and are children of root, so they are deleted
  // before ffi goes out of scope.
  delete monitors;
  delete sw;
}

TEST_F(MonitorItems, OnlyAnAndroidPeerGetsTheMobileActionsButtonAndItFollowsTheBar) {
  auto win = connect(testing::kWindowsPeer);
  auto* none = mobileActionMenu(*win, root);
  // The holder is returned for other peers too; what is missing is the button inside it. Code that
  // uses the holder must therefore allow for a null button().
  EXPECT_EQ(none->button(), nullptr);
  EXPECT_EQ(none->sizeHint(), QSize(0, 0)) << "no gap where it would stand";
  delete none;
  auto android = connect("131313131");
  auto* holder = mobileActionMenu(*android, root);
  ASSERT_TRUE(holder);
  holder->show();
  // The bar's first state is not assumed: the test compares with it, and the second click brings
  // it back.
  const bool before = android->dialogManager().mobileActionsOverlayVisible();
  EXPECT_EQ(holder->button()->property("barShown").toBool(), before);
  click(holder->button());
  EXPECT_EQ(android->dialogManager().mobileActionsOverlayVisible(), !before);
  // No wait is needed, as the click toggles the bar and remakes the button before it returns. The
  // button is read through the holder again because the earlier one has been replaced.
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
  // The tooltip names what a click would do, not the present state, so a pinned toolbar says
  // "Unpin Toolbar".
  auto tip = [&] { return holder->button()->property("tooltipKey").toString().toStdString(); };
  EXPECT_EQ(tip(), before ? "Unpin Toolbar" : "Pin Toolbar");
  click(holder->button());
  EXPECT_EQ(state.pin(), !before);
  EXPECT_EQ(tip(), !before ? "Unpin Toolbar" : "Pin Toolbar");
  click(holder->button());
  EXPECT_EQ(state.pin(), before);
  delete holder;
}

TEST_F(MonitorItems, TheFoldedBarShowsItsSwitchOnlyWithBothOptionsAndOnlyWhileFolded) {
  auto ffi = connect(testing::kMacPeer);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  struct Case {
    const char* mainBar;
    const char* foldedBar;
    bool shown;
  };
  // The case with both options on has to stay last: it leaves them set for the checks after the
  // loop. A new button is made per case because the options are read when it is built, and
  // DisplayWatch does not follow them.
  for (const Case& c : {Case{"", "Y", false}, Case{"Y", "", false}, Case{"", "", false}, Case{"Y", "Y", true}}) {
    setLocal("allow-monitor-switch-main-toolbar", c.mainBar);
    setLocal("allow-monitor-switch-min-toolbar", c.foldedBar);
    auto* b = new MinimizedMonitorSwitchButton(*ffi, root);
    b->setFolded(true);
    // isVisibleTo asks whether the button would show if root did, so the answer does not depend on
    // root itself being on screen.
    EXPECT_EQ(b->isVisibleTo(root), c.shown) << c.mainBar << "/" << c.foldedBar;
    delete b;
  }
  auto* b = new MinimizedMonitorSwitchButton(*ffi, root);
  b->setFolded(false);
  EXPECT_FALSE(b->isVisibleTo(root)) << "the expanded toolbar has its own switch";
  b->setFolded(true);
  ASSERT_TRUE(b->isVisibleTo(root));
  EXPECT_EQ(b->label().toStdString(), "1");
  EXPECT_EQ(b->toolTip().toStdString(), "Switch display (1/3)");
  click(b);
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return b->label() == "2"; }));
  EXPECT_EQ(b->toolTip().toStdString(), "Switch display (2/3)");
  delete b;
}

TEST_F(MonitorItems, WithTheUserDefaultTheDisplayButtonsStandInTheToolbarAndAllDisplaysShowAtOnce) {
  auto ffi = connect(testing::kMacPeer);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  ASSERT_TRUE(ffi->pi().isSupportMultiDisplay());
  // Set before the menu is built, since the choice between menu and row is made there and
  // DisplayWatch does not follow options.
  await(bind().mainSetUserDefaultOption("show_monitors_toolbar", "Y"));
  auto* monitors = new MonitorMenu(ffi->id, *ffi, root);
  monitors->show();
  ASSERT_TRUE(monitors->row());
  EXPECT_EQ(monitors->button(), nullptr) << "no menu while the buttons stand in the row";
  // The row is made afresh on each change; the old one only waits for its deletion.
  auto buttons = [&] {
    QList<toolbar::IconMenuButton*> out;
    for (auto* b : monitors->findChildren<toolbar::IconMenuButton*>())
      if (b->isVisibleTo(monitors)) out.push_back(b);
    return out;
  };
  // The button for all displays is found the same way, as it carries kAllDisplayValue as its
  // "display".
  auto buttonFor = [&](int display) -> toolbar::IconMenuButton* {
    for (auto* b : buttons())
      if (b->property("display").toInt() == display) return b;
    return nullptr;
  };
  ASSERT_EQ(buttons().size(), 4u) << "three displays and all of them together";
  for (auto* b : buttons()) EXPECT_EQ(b->tooltipKey(), "") << "the row's buttons carry no tooltip";
  ASSERT_TRUE(buttonFor(kAllDisplayValue));
  EXPECT_GT(buttonFor(kAllDisplayValue)->width(), buttonFor(0)->width()) << "as wide as the miniature";
  click(buttonFor(1));
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return buttonFor(1) && buttonFor(1)->property("current").toBool(); }));
  click(buttonFor(kAllDisplayValue));
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == kAllDisplayValue; }));
  EXPECT_EQ(MonitorCycle::of(*ffi).label().toStdString(), "*");
  // From all displays the switch starts again at the first.
  monitorCycleNext(*ffi);
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 0; }));
  // The row turns with a side edge: its buttons stand one under the other.
  monitors->setEdge(ToolbarEdge::left);
  ASSERT_TRUE(pumpUntil([&] { return buttonFor(0) && buttonFor(1); }));
  // Lets the pending layout run, so the positions compared below are those of the turned row.
  QCoreApplication::processEvents();
  EXPECT_EQ(buttonFor(0)->quarterTurns(), 1);
  EXPECT_GT(buttonFor(1)->y(), buttonFor(0)->y());
  EXPECT_EQ(buttonFor(1)->x(), buttonFor(0)->x());
  delete monitors;
}

// Opens a whole RemoteToolbar docked at a chosen edge, to check what depends on the bar around the
// display items: turning, menu side, folding and the privacy gate.
class SideDockedToolbar : public MonitorItems {
protected:
  void TearDown() override {
    delete bar;
    for (const char* key : {"remote-menubar-edge", "remote-menubar-frac", "collapse_toolbar"})
      await(bind().mainSetPeerOption(testing::kMacPeer, key, ""));
    MonitorItems::TearDown();
  }
  // The order matters: the options are written and the remembered docking is dropped before the
  // bar exists, because the bar settles its edge while opening. It returns once the docking is
  // known, the state is initialized and the bar is visible.
  RemoteToolbar* open(FFI& ffi, ToolbarState& state, const char* edge) {
    setLocal("allow-multi-edge-toolbar-dock", "Y");
    await(bind().mainSetPeerOption(testing::kMacPeer, "remote-menubar-edge", edge));
    scope->locator().remove<ToolbarDockingCache>();
    page = new QWidget(root);
    page->resize(1000, 700);
    page->show();
    bar = new RemoteToolbar(ffi.id, ffi, state, {}, {}, {}, page);
    // The clock is advanced by zero, so waiting moves no test time. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void.
    EXPECT_TRUE(pumpTicking([this] { clock->advance(std::chrono::milliseconds(0)); },
                            [&] { return bar->dockKnown() && state.initialized() && bar->isVisible(); }));
    return bar;
  }
  // Gives the button's place in screen coordinates, to compare with the x() of a menu that is a
  // window of its own.
  static QRect globalRect(QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }
  QWidget* page = nullptr;
  RemoteToolbar* bar = nullptr;
};

TEST_F(SideDockedToolbar, OnTheLeftEdgeTheMonitorMenuTurnsClockwiseAndMenusOpenToTheRight) {
  auto ffi = connect(testing::kMacPeer);
  scope->locator().put(ffi, ffi->id);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  setLocal("allow-monitor-switch-main-toolbar", "Y");
  setLocal("allow-monitor-switch-min-toolbar", "Y");
  ToolbarState state(*scope);
  open(*ffi, state, "left");
  ASSERT_EQ(bar->edge(), ToolbarEdge::left);
  auto* select = bar->monitorMenu()->button();
  ASSERT_TRUE(select);
  // Turns are counted clockwise, so the left edge gives 1 and the right edge, a turn
  // counter-clockwise, gives 3.
  EXPECT_EQ(select->quarterTurns(), 1);
  EXPECT_GT(select->height(), select->width()) << "the miniature's width runs down the bar";
  for (toolbar::IconSubmenuButton* b : {select, bar->controlButton(), bar->chatButton()}) {
    click(b);
    ASSERT_TRUE(pumpUntil([&] { return b->menu() && b->menu()->isVisible(); }));
    // QRect::right() is the last column inside the button: one at x 0 and 40 wide ends at 39, and
    // a menu touching it starts at 40.
    EXPECT_GE(b->menu()->x(), globalRect(b).right()) << b->tooltipKey();
    b->menu()->closeAll();
    // The menu has to be gone before the next button is clicked, so that one open menu cannot
    // affect the next check.
    ASSERT_TRUE(pumpUntil([&] { return !b->menu(); }));
  }
  // Folded, the handle stands along the edge with its switch under the grip.
  auto* folded = bar->handle()->monitorSwitch();
  EXPECT_FALSE(folded->isVisibleTo(bar));
  state.switchCollapse(ffi->sessionId);
  // Waits for the handle as well as the state, as the switch shows once the handle has been told
  // of the fold.
  ASSERT_TRUE(pumpUntil([&] { return state.collapse() && folded->isVisibleTo(bar); }));
  QCoreApplication::processEvents();
  QWidget* grip = bar->handle()->grip();
  EXPECT_EQ(folded->x(), grip->x());
  EXPECT_GT(folded->y(), grip->y());
  EXPECT_LT(folded->y(), bar->handle()->fullscreenButton()->y());
  click(folded);
  ASSERT_TRUE(pumpUntil([&] { return current(*ffi) == 1; }));
  state.switchCollapse(ffi->sessionId);
  ASSERT_TRUE(pumpUntil([&] { return !state.collapse(); }));
  scope->locator().remove<FFI>(ffi->id);
}

TEST_F(SideDockedToolbar, OnTheRightEdgeTheMonitorMenuTurnsCounterClockwiseAndMenusOpenToTheLeft) {
  auto ffi = connect(testing::kMacPeer);
  scope->locator().put(ffi, ffi->id);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  ToolbarState state(*scope);
  open(*ffi, state, "right");
  ASSERT_EQ(bar->edge(), ToolbarEdge::right);
  auto* select = bar->monitorMenu()->button();
  ASSERT_TRUE(select);
  EXPECT_EQ(select->quarterTurns(), 3);
  for (toolbar::IconSubmenuButton* b : {select, bar->controlButton()}) {
    click(b);
    ASSERT_TRUE(pumpUntil([&] { return b->menu() && b->menu()->isVisible(); }));
    // x plus width is the first column past the menu, so a menu that just touches the button gives
    // equality: 760 + 200 = 960.
    EXPECT_LE(b->menu()->x() + b->menu()->width(), globalRect(b).left()) << b->tooltipKey();
    b->menu()->closeAll();
    ASSERT_TRUE(pumpUntil([&] { return !b->menu(); }));
  }
  scope->locator().remove<FFI>(ffi->id);
}

TEST_F(SideDockedToolbar, ThePrivacyModeThatForbidsSwitchingTakesTheDisplayItemsAway) {
  auto ffi = connect(testing::kWindowsPeer);
  scope->locator().put(ffi, ffi->id);
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 2; }));
  setLocal("allow-monitor-switch-main-toolbar", "Y");
  ToolbarState state(*scope);
  open(*ffi, state, "top");
  // The two items disappear in different ways: the Monitor menu is hidden as a widget, while the
  // switch stays in place and loses its inner button.
  auto shown = [&] { return bar->monitorMenu()->isVisibleTo(bar) && bar->monitorSwitch()->button() != nullptr; };
  ASSERT_TRUE(shown());
  // The state is set directly, in place of a message from the peer. The checks follow without
  // pumping, so the toolbar must react within set().
  auto& privacy = PrivacyModeState::find(scope->locator(), ffi->id);
  // Switching stays allowed under the implementations that keep each display apart.
  privacy.set("privacy_mode_impl_mag");
  EXPECT_TRUE(shown());
  privacy.set("privacy_mode_impl_virtual_display");
  EXPECT_FALSE(bar->monitorMenu()->isVisibleTo(bar));
  EXPECT_EQ(bar->monitorSwitch()->button(), nullptr);
  privacy.set("");
  EXPECT_TRUE(shown());
  scope->locator().remove<FFI>(ffi->id);
}

}  // namespace
}  // namespace zr
