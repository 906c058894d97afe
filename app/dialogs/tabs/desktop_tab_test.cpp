// The tab frame over real windows: the window host, the core stand-in and the
// session windows of the module, offscreen, each on a clock the test moves.
#include "dialogs/tabs/close_confirm.h"
#include "dialogs/tabs/desktop_tab.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/host_fixture.h"
#include "testing/log_capture.h"
#include "dialogs/menu/popup_menu.h"
#include "testing/pump.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/default_services.h"
#include "dialogs/tabs/session_tab_window.h"
#include "foundation/startup/app_main.h"
#include "foundation/state/state_global.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"

#include <corvidex/window_host.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;

// Starts from the host's windows and opens session windows through the main window's manager, so a
// test covers the whole way from a connection request to a tab.
class Frame : public testing::HostWindows {
protected:
  // Moves the clocks first and then runs the Qt events, so that what the due timers posted is
  // handled before the test looks.
  void advance(std::chrono::milliseconds by) {
    advanceAll(by);
    QCoreApplication::processEvents();
  }

  WindowServices services() override {
    WindowServices s = HostWindows::services();
    // Registers the main window's calls together with the session kinds, as opening a session
    // window and filing it away later both pass through the main window.
    s.registerWindows = [](WindowRegistry& registry) {
      registerMainWindowCalls(registry);
      registerSessionTabWindows(registry, kSessionWindowKinds);
    };
    return s;
  }

  void SetUp() override {
    HostWindows::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it has to be checked
    // before the main scope is used.
    if (HasFatalFailure()) return;
    // The stand-in's stores live on disk across tests.
    Corvidex& bind = main->get<PlatformFFI>().bind();
    testing::await(bind.mainSetLocalOption(kOptionEnableConfirmClosingTabs, ""));
    // An empty entry keeps a window position stored by an earlier test from shaping this one.
    testing::await(bind.setLocalFrondOption("wm_RemoteDesktop", ""));
  }
  CorvidexMultiWindowManager& manager() { return main->get<CorvidexMultiWindowManager>(); }
  void open(const std::string& peer) {
    // The lambda captures nothing and takes the peer by value, so the coroutine owns what it needs
    // across its suspensions.
    testing::runFlow(*main, [](CorvidexMultiWindowManager& m, std::string p) -> QCoro::Task<> {
      co_await m.newRemoteDesktop(std::move(p));
    }(manager(), peer));
  }
  // The first remote window, once it shows its frame.
  DesktopTab* frameOf(int64_t id) {
    // Looked up again in each round, because the scope, its root widget and the frame appear one
    // after another. On a timeout it stays null, which is why callers assert on it.
    DesktopTab* frame = nullptr;
    EXPECT_TRUE(pumpUntil([&] {
      WindowScope* s = scopeOf(id);
      frame =
          s && s->rootWidget() && s->rootWidget()->isVisible() ? s->rootWidget()->findChild<DesktopTab*>() : nullptr;
      return frame != nullptr;
    }));
    return frame;
  }
  static bool isHidden(DesktopTab* frame, const std::string& key) {
    const auto hidden = frame->hiddenTabs();
    return std::find(hidden.begin(), hidden.end(), key) != hidden.end();
  }
  QWidget* window(int64_t id) { return cvx::WindowHost::instance().window(id); }
  // Clicks the middle of the widget and runs the events that follow, so direct effects can be
  // checked on the next line.
  void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
  }
};

// Follows two connections into one window: the second opens as a tab beside the first and takes
// the selection.
TEST_F(Frame, ARemoteWindowShowsOneTabPerConnectionWithItsPage) {
  open("111111111");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  open("222222222");
  // The request is done before the tab need be there, so the test waits for the record itself.
  ASSERT_TRUE(pumpUntil([&] { return frame->controller().length() == 2; }));
  auto views = frame->tabViews();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]->label()->text(), "111111111");
  EXPECT_EQ(views[1]->key(), "222222222");
  EXPECT_EQ(frame->controller().state().selected, 1);
  // The controller switches pages 100 ms after a selection; until then the stack may still show
  // the earlier page.
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(frame->pageView()->count(), 2);
  EXPECT_EQ(frame->pageView()->currentWidget(), frame->controller().widget("222222222"));
  // A click on the first tab selects it; its page shows 100 ms later.
  click(views[0]);
  EXPECT_EQ(frame->controller().state().selected, 0);
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(frame->pageView()->currentWidget(), frame->controller().widget("111111111"));
  // The bar's close icon of a tab shows only while the pointer is over it, and keeps its room.
  views = frame->tabViews();
  // Measured before the pointer enters, to prove that showing the icon does not move the
  // neighbouring tabs.
  const int width = views[1]->sizeHint().width();
  EXPECT_FALSE(views[1]->closeIconShown());
  // The hover is sent as an event, so it does not depend on where a real pointer is.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(views[1], &enter);
  EXPECT_TRUE(views[1]->closeIconShown());
  EXPECT_EQ(views[1]->sizeHint().width(), width);
  // Closes this one tab without a question; the window and its other tab stay.
  click(views[1]->closeBox());
  EXPECT_EQ(frame->controller().length(), 1);
}

TEST_F(Frame, TheMaximiseButtonActsOnTheRealWindowAndTracksItsState) {
  open("111111111");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  auto& state = scopeOf(1)->get<StateGlobal>();
  click(frame->maximizeButton());
  // Waits for both the real window and the state object, as the state learns of the change through
  // the window and may lag behind it.
  ASSERT_TRUE(pumpUntil([&] { return window(1)->isMaximized() && state.isMaximized(); }));
  EXPECT_EQ(frame->maximizeButton()->glyph(), TabbarGlyph::restore);
  EXPECT_EQ(frame->maximizeButton()->toolTip(), "Restore");
  click(frame->maximizeButton());
  // The same button now restores, since its action depends on the tracked state.
  ASSERT_TRUE(pumpUntil([&] { return !window(1)->isMaximized() && !state.isMaximized(); }));
  EXPECT_EQ(frame->maximizeButton()->glyph(), TabbarGlyph::maximize);
  click(frame->minimizeButton());
  EXPECT_TRUE(pumpUntil([&] { return window(1)->isMinimized(); }));
}

// Taps at 0, 100 and 200 ms: the second completes a double tap with the first, the third with the
// second, so the window is maximised and then restored.
TEST_F(Frame, TwoTapsWithinTheDoubleClickTimeMaximiseAndAThirdRestores) {
  open("111111111");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  QWidget* drag = frame->findChild<QWidget*>("tabBarDragArea");
  ASSERT_NE(drag, nullptr);
  // Tapping 5 pixels from the right edge misses the tabs, which would take the click for
  // themselves.
  const QPoint free(drag->width() - 5, drag->height() / 2);  // beside the tabs
  auto tap = [&] {
    QTest::mouseClick(drag, Qt::LeftButton, {}, free);
    QCoreApplication::processEvents();
  };
  // Puts a clear gap between the opening of the window and the first tap.
  advance(std::chrono::milliseconds(1000));
  tap();
  advance(std::chrono::milliseconds(100));
  tap();
  ASSERT_TRUE(pumpUntil([&] { return window(1)->isMaximized(); }));
  advance(std::chrono::milliseconds(100));
  tap();
  ASSERT_TRUE(pumpUntil([&] { return !window(1)->isMaximized(); }));
  // Taps farther apart than the double-click time do nothing.
  advance(std::chrono::milliseconds(600));
  tap();
  advance(std::chrono::milliseconds(600));
  tap();
  // Lets pending window calls finish first; otherwise a maximise still on its way would go unseen
  // by the check below.
  windowCallsLand(1);
  EXPECT_FALSE(window(1)->isMaximized());
}

TEST_F(Frame, ClosingFromTheTaskbarAsksClearsHidesAndReportsHide) {
  open("111111111");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  open("222222222");
  open("333333333");
  ASSERT_TRUE(pumpUntil([&] { return frame->controller().length() == 3; }));
  int asked = 0;
  // Captured by reference, so changing it later turns the same registered dialog from refusing to
  // agreeing.
  bool answer = false;
  scopeOf(1)->locator().put(std::make_shared<CloseConfirmPresenter>(
      CloseConfirmPresenter{[&](WindowScope&, CloseConfirmTexts, bool) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        // No value stands for a dismissed dialog and counts as a refusal; true agrees and leaves
        // the question enabled.
        co_return answer ? std::optional<bool>(true) : std::nullopt;
      }}));
  // Refused: the window stays with its tabs.
  window(1)->close();
  ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
  // Gives a wrongly started hide the time to arrive, so the checks for an unchanged window mean
  // something.
  windowCallsLand(1);
  EXPECT_TRUE(window(1)->isVisible());
  EXPECT_EQ(frame->controller().length(), 3);
  // Confirmed: the tabs go, the window hides and the main window files it for reuse.
  answer = true;
  window(1)->close();
  ASSERT_TRUE(pumpUntil([&] { return manager().inactiveWindows().count(1) != 0; }));
  // The second close asked again: a refusal is not remembered.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(frame->controller().length(), 0);
  EXPECT_FALSE(window(1)->isVisible());
  // The frame was flushed on close.
  EXPECT_FALSE(main->get<PlatformFFI>().bind().getLocalFrondOption("wm_RemoteDesktop").empty());
}

// With a single tab no question is put, so no dialog is registered or answered here.
TEST_F(Frame, TheCloseButtonClosesTheWindowAfterItsQuestion) {
  open("111111111");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  click(frame->closeButton());
  // Moving the clock by zero runs work that was posted without a delay.
  advance(std::chrono::milliseconds(0));
  ASSERT_TRUE(pumpUntil([&] { return manager().inactiveWindows().count(1) != 0; }));
  EXPECT_FALSE(window(1)->isVisible());
}

TEST_F(Frame, WheelBurstsScrollOnceByTheLastAmountAndHiddenTabsFillTheDropDown) {
  open("100000000");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  // Together with the first this makes twelve tabs, 100000000 to 100000011, so the last one sits
  // at index 11.
  for (int i = 1; i < 12; ++i) open(std::to_string(100000000 + i));
  ASSERT_TRUE(pumpUntil([&] { return frame->controller().length() == 12; }));
  // Narrow enough that twelve tabs do not fit and the list gets a scroll range.
  window(1)->resize(700, 500);
  advance(std::chrono::milliseconds(1000));  // the last selection scrolls its tab into view
  ASSERT_TRUE(pumpUntil([&] { return frame->tabList()->horizontalScrollBar()->maximum() > 0; }));
  QScrollBar* bar = frame->tabList()->horizontalScrollBar();
  // Back to the left end, so the tabs at the right are the ones out of view.
  bar->setValue(0);
  QCoreApplication::processEvents();
  ASSERT_TRUE(pumpUntil([&] { return !frame->hiddenTabs().empty(); }));
  EXPECT_TRUE(frame->hiddenTabsButton()->isVisible());
  EXPECT_EQ(frame->hiddenTabs().back(), "100000011");
  // A tab that shows 70 % counts as hidden, at 80 % it does not.
  TabView* last = frame->tabViews().back();
  const int viewport = frame->tabList()->viewport()->width();
  // The viewport's right edge lies at the scroll value plus its width, so this value puts that
  // edge 70 % of the way into the last tab.
  bar->setValue(last->geometry().left() + int(last->width() * 0.7) - viewport);
  QCoreApplication::processEvents();
  EXPECT_TRUE(isHidden(frame, "100000011"));
  // The cast to int cuts off the fraction; the extra pixel keeps the visible part from falling
  // just below 80 %.
  bar->setValue(last->geometry().left() + int(last->width() * 0.8) + 1 - viewport);
  QCoreApplication::processEvents();
  EXPECT_FALSE(isHidden(frame, "100000011"));

  bar->setValue(0);
  QWidget* list = frame->tabList()->viewport();
  // Ten wheel events 4 ms apart, with amounts growing from 1 to 10, so the final target shows
  // which of them was used: a sum would be 55, the last alone is 10.
  for (int i = 0; i < 10; ++i) {
    QWheelEvent e(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), QPoint(0, -(i + 1)), QPoint(0, 0), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list, &e);
    advance(std::chrono::milliseconds(4));
  }
  EXPECT_EQ(bar->value(), 0);
  // Now 89 ms after the first event and 53 ms after the last, and the bar still stands at 0.
  advance(std::chrono::milliseconds(49));
  EXPECT_EQ(bar->value(), 0);
  advance(std::chrono::milliseconds(1));
  // The target is set when the animation starts, so it can be read before the bar has moved.
  EXPECT_EQ(frame->controller().scrollController().targetOffset(), 25.0);  // 2.5 x the last event's 10
  // Long enough for the animation to end, after which the bar holds the target exactly.
  advance(std::chrono::milliseconds(250));
  EXPECT_EQ(bar->value(), 25);

  // The drop-down lists the hidden tabs by position and label and selects the one chosen.
  bar->setValue(0);
  QCoreApplication::processEvents();
  frame->openHiddenTabsMenu(window(1)->mapToGlobal(QPoint(600, 28)));
  MenuRoute* route = nullptr;
  // Keeps the route it finds, so the pointer is ready for use once the wait succeeds.
  ASSERT_TRUE(pumpUntil([&] { return (route = openMenuRoute(frame)) != nullptr; }));
  auto items = route->menu()->items();
  ASSERT_FALSE(items.empty());
  // The last hidden tab is also the last tab, so its entry is the final one in the menu.
  auto* item = qobject_cast<PopupMenuItem*>(items.back());
  ASSERT_NE(item, nullptr);
  // Positions are shown from 1, so index 11 reads as 12.
  EXPECT_EQ(item->findChild<QLabel*>()->text(), "12. 100000011");
  EXPECT_EQ(item->height(), 32);
  click(item);
  // The entry selects by the tab's place in the whole list, not by its place among the hidden
  // ones.
  EXPECT_EQ(frame->controller().state().selected, 11);
  EXPECT_TRUE(pumpUntil([&] { return openMenuRoute(frame) == nullptr; }));
}

TEST_F(Frame, AMovedWindowSavesItsFrameAfterTheDebounce) {
  open("111111111");
  DesktopTab* frame = frameOf(1);
  ASSERT_NE(frame, nullptr);
  Corvidex& bind = main->get<PlatformFFI>().bind();
  // Lets the saves caused by opening the window run out before the stored text is emptied.
  advance(std::chrono::milliseconds(2000));
  testing::await(bind.setLocalFrondOption("wm_RemoteDesktop", ""));
  window(1)->move(40, 60);
  // The window reports "moved" once it has come to rest; the frame is saved a debounce later.
  // A save of the opening frame may still land first, so wait for the moved one.
  auto savedLeft = [&]() -> std::optional<double> {
    // Gives no value while the entry is still empty, cannot be read or lacks a left offset, so the
    // wait simply goes on.
    const auto saved = LastWindowPosition::loadFromString(bind.getLocalFrondOption("wm_RemoteDesktop"));
    if (!saved || !saved->offsetWidth) return std::nullopt;
    return *saved->offsetWidth;
  };
  // Advances the clock by a second in each round, because the debounce runs on the test clock
  // while the move is reported through real events.
  EXPECT_TRUE(testing::pumpTicking([&] { advance(std::chrono::milliseconds(1000)); },
                                   [&] { return savedLeft() == 40.0; }));
}

// Frames of the main-window kinds, built in the main window itself.
TEST_F(Frame, AMainFrameHidesItsLoneHomeTabAndShowsTwo) {
  // The test keeps its own share of the controller, so it can add tabs after the frame has been
  // built.
  auto controller = std::make_shared<DesktopTabController>(*main, DesktopTabType::main);
  DesktopTabConfig config;
  config.controller = controller;
  auto* frame = new DesktopTab(*main, config, main->rootWidget());
  TabInfo home;
  home.key = "Home";
  home.label = "Home";
  home.closable = false;
  controller->add(std::move(home));
  // The record exists in the controller; the bar merely shows no view for it while it is alone.
  EXPECT_TRUE(frame->tabViews().empty());
  EXPECT_EQ(frame->bar()->height(), 27);
  TabInfo settings;
  settings.key = "Settings";
  settings.label = "Settings";
  controller->add(std::move(settings));
  auto views = frame->tabViews();
  // Adding a second tab brings back the view of Home as well, so there are two and not one.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0]->toolTip().isEmpty());  // main-window labels carry no tooltip
  // Hovering a tab that cannot close shows no close icon.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(views[0], &enter);
  EXPECT_FALSE(views[0]->closeIconShown());
  // The hidden-tab drop-down belongs to session windows only.
  EXPECT_FALSE(frame->hiddenTabsButton()->isVisible());
  // The frame's parent is the main window's root, which outlasts this test, so the frame is
  // removed by hand.
  delete frame;
}

TEST_F(Frame, ARightClickOnATabShowsItsMenuBesideThePointerOneAtATime) {
  auto controller = std::make_shared<DesktopTabController>(*main, DesktopTabType::terminal);
  DesktopTabConfig config;
  config.controller = controller;
  int built = 0;
  // Counts its calls, to show that one right click builds one menu.
  config.tabMenuBuilder = [&built](const std::string& key) -> QWidget* {
    ++built;
    auto* l = new QLabel(QString::fromStdString("menu of " + key));
    l->setObjectName("tabMenu");
    return l;
  };
  auto* frame = new DesktopTab(*main, config, main->rootWidget());
  frame->resize(800, 600);
  frame->show();
  for (const char* k : {"1", "2"}) {
    TabInfo t;
    t.key = k;
    t.label = k;
    controller->add(std::move(t));
  }
  QCoreApplication::processEvents();
  // Counts visible overlays only, and under the root rather than the frame, because that is where
  // the menus are placed.
  auto overlays = [&] {
    int n = 0;
    for (auto* o : main->rootWidget()->findChildren<QWidget*>("rightMenuOverlay"))
      if (o->isVisible()) ++n;
    return n;
  };
  TabView* tab = frame->tabViews()[0];
  QTest::mousePress(tab, Qt::RightButton, {}, QPoint(5, 5));
  // The release belongs to the same click and must not build a second menu.
  QTest::mouseRelease(tab, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(built, 1);
  EXPECT_EQ(overlays(), 1);
  QWidget* overlay = main->rootWidget()->findChild<QWidget*>("rightMenuOverlay");
  // Compared in global coordinates, as the overlay and the tab have different parents.
  EXPECT_EQ(overlay->mapToGlobal(QPoint(0, 0)), tab->mapToGlobal(QPoint(5, 5)));
  EXPECT_EQ(overlay->findChild<QLabel*>("tabMenu")->text(), "menu of 1");
  // A right click on another tab replaces the open menu, so after the pending deletions one
  // overlay is left.
  QTest::mousePress(frame->tabViews()[1], Qt::RightButton, {}, QPoint(5, 5));
  testing::flushDeletes();
  EXPECT_EQ(overlays(), 1);
  // It goes after 300 s at the latest.
  advance(std::chrono::seconds(299));
  testing::flushDeletes();
  EXPECT_EQ(overlays(), 1);
  // Completes the 300 s; the check at 299 s shows that the menu did not go early.
  advance(std::chrono::seconds(1));
  testing::flushDeletes();
  EXPECT_EQ(overlays(), 0);
  // The cancel action removes it at once.
  auto cancel = showRightMenu(
      frame, [] { return new QLabel("x"); }, frame->mapToGlobal(QPoint(10, 10)));
  EXPECT_EQ(overlays(), 1);
  // The returned action takes away this one menu without any movement of the clock.
  cancel();
  testing::flushDeletes();
  EXPECT_EQ(overlays(), 0);
  delete frame;
}

}  // namespace
}  // namespace zr
