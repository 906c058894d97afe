// The main window as a user meets it, over the real window host and core stand-in:
// the tab page, the home page with this computer's ID and password, the connection
// page with its completion and connection kinds, and the service status line.
#include "home/all_peers_loader.h"
#include "home/autocomplete_view.h"
#include "home/connection_page.h"
#include "foundation/core/window_scope.h"
#include "testing/server_model_fixture.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "home/desktop_home_page.h"
#include "home/desktop_tab_page.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/flows.h"
#include "home/home_widgets.h"
#include "testing/host_fixture.h"
#include "testing/log_capture.h"
#include "dialogs/menu/popup_menu.h"
#include "home/online_status.h"
#include "peers/peer_models.h"
#include "peers/peers.h"
#include "testing/pump.h"
#include "session/remote_session.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/state_global.h"
#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/desktop_tab.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/util/id_format.h"

#include <corvidex/window_host.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::coreControl;
using testing::pumpUntil;

// A run that fails on a bad answer is still a finished run.
QCoro::Task<> tolerate(QCoro::Task<> run) {
  try {
    co_await run;
  } catch (const WindowClosed&) {
    // Passed on, so that a closing window still ends the flow with this exception. Its handler has
    // to stand before the general one, which swallows whatever else derives from std::exception.
    throw;
  } catch (const std::exception&) {
  }
}

// Starts the main window with its real root page and brings it to rest before each test. Derived
// fixtures script the core in beforeMain(), which runs before the window reads anything; SetUp()
// then waits for the start-up flows, and from there the tests move the window's time by hand
// through tick().
class MainWindow : public testing::HostWindows {
protected:
  ManualClock* clock = nullptr;  // the main window's

  WindowServices services() override {
    WindowServices s = HostWindows::services();
    installSessionServices(s);
    testing::withServerModel(s);
    // The least calls go to the whole list of session window kinds, while the session page and its
    // calls go to RemoteDesktop and ViewCamera alone. The tests that wait for session_add_sync
    // therefore open a remote desktop window.
    s.registerWindows = [](WindowRegistry& registry) {
      registerMainWindowCalls(registry);
      registerLeastSessionCalls(registry, kSessionWindowKinds);
      registerSessionPageScreens(registry, {WindowType::RemoteDesktop, WindowType::ViewCamera});
      registerSessionCalls(registry, {WindowType::RemoteDesktop, WindowType::ViewCamera});
    };
    s.makeAccountModels = makePeerModels;
    s.mainPage = [](WindowScope& scope) { return buildMainPage(scope); };
    return s;
  }

  void beforeStart() override {
    // Comes before beforeMain(), so that peers a derived fixture adds there, as ManyPeers does,
    // are not forgotten again.
    coreControl(core, "forget_peers");
    beforeMain();
  }
  // Runs before the main window starts.
  virtual void beforeMain() {}

  void SetUp() override {
    HostWindows::SetUp();
    // A failed ASSERT in the base SetUp() only leaves that function. Without this return the lines
    // below would use a window that never started.
    if (HasFatalFailure()) return;
    clock = clocks->front();
    ASSERT_TRUE(pumpUntil(
        [&] { return page() != nullptr && QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    // When the process becomes active the home page asks the core whether the remote
    // side moves the mouse, then reads the answer 120 ms later on the window's clock:
    // once every other flow has ended, that check is the one left, waiting on its timer.
    const int64_t activated = clock->nowMs();
    // Accepts two states of rest: no live flow at all, or one whose timer is due exactly 120 ms
    // after `activated`. With `activated` at 1000, the timer has to be due at 1120. The second
    // condition keeps some other unfinished flow from being taken for the mouse check.
    ASSERT_TRUE(pumpUntil([&] {
      return main->guard()->liveFlows() == 0 ||
             (main->guard()->liveFlows() == 1 && clock->hasTimerDueAt(activated + 120));
    }));
    // Lets that last check read its answer now, so that it can't wake up in the middle of a test
    // that moves the clock for its own reasons.
    clock->advance(std::chrono::milliseconds(120));
    runDue();
  }

  // Runs what is due on the main window's clock (the periodic tasks run at once) and
  // lets it end.
  void runDue() { tick(std::chrono::milliseconds(0)); }
  // Moves the manual clock, then waits until the window has nothing left to do. Tests can so place
  // themselves exactly before and on a deadline, such as 299 ms and 300 ms. The ASSERT inside
  // records a failure and leaves only this helper; the calling test goes on.
  void tick(std::chrono::milliseconds by) {
    clock->advance(by);
    ASSERT_TRUE(idle());
  }
  Corvidex& bind() { return main->get<PlatformFFI>().bind(); }
  // Looked up anew at each call and null while there is no such page, which SetUp() relies on when
  // it polls page().
  DesktopTabPage* tabPage() { return main->rootWidget()->findChild<DesktopTabPage*>(); }
  DesktopHomePage* page() { return main->rootWidget()->findChild<DesktopHomePage*>(); }
  ConnectionPage* connection() { return page()->connectionPage(); }
  QLineEdit* field() { return connection()->idField(); }
  std::vector<WindowScope*> windowsOf(WindowType kind) {
    // Window scopes are found as direct children of the application object. One that has been
    // closed is left out, even if it is still among the children.
    std::vector<WindowScope*> out;
    for (QObject* o : qApp->children())
      if (auto* s = qobject_cast<WindowScope*>(o); s && s->kWindowType == kind && !s->isClosed()) out.push_back(s);
    return out;
  }
  void focusField() {
    // Qt gives keyboard focus only to a widget in the active window, so the window is activated
    // first. The mouse reason makes the focus arrive as it would from a click.
    QApplication::setActiveWindow(main->rootWidget());
    field()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return field()->hasFocus(); }));
    runDue();
  }
  void type(const QString& text) {
    // The key events go straight to the field, whether or not it has the focus. One test uses this
    // to type into an unfocused field and see that no list opens.
    QTest::keyClicks(field(), text);
    ASSERT_TRUE(idle());
  }
  std::vector<AutocompletePeerTile*> tiles() {
    // An empty result stands for no popup, a hidden popup and a popup without tiles alike; a test
    // that must tell them apart asks the popup itself.
    auto* popup = connection()->popup();
    return popup && popup->isVisible() ? popup->tiles() : std::vector<AutocompletePeerTile*>();
  }
};

TEST_F(MainWindow, TheRootIsTheTabPageWithTheFixedHomeTabAndASettingsButton) {
  auto& tabs = tabPage()->controller();
  ASSERT_EQ(tabs.length(), 1);
  EXPECT_EQ(tabs.state().tabs[0].key, "Home");
  EXPECT_FALSE(tabs.state().tabs[0].closable);
  EXPECT_TRUE(isInHomePage(*main));
  // The width is the limit that binds for this picture: 168 / 560 is 0.3, and 128 times 0.3 is
  // 38.4, which gives the 38 rows expected below. The full height of 60 would need a width of
  // about 262.
  auto* logo = page()->findChild<QLabel*>("homeLogo");
  ASSERT_TRUE(logo);
  EXPECT_FALSE(logo->pixmap().isNull());
  // The 560 by 128 picture, at most 168 by 60 and its own proportions kept.
  EXPECT_EQ(logo->pixmap().size(), QSize(168, 38));
  ASSERT_TRUE(tabPage()->settingsButton()->isVisible());
  EXPECT_EQ(tabPage()->settingsButton()->glyph(), TabbarGlyph::menu);

  // Two presses open one settings tab; the home page keeps its state meanwhile.
  tabPage()->settingsButton()->click();
  tabPage()->settingsButton()->click();
  // The second press finds the "Settings" key in the controller, so it adds no tab and builds no
  // page.
  ASSERT_EQ(tabs.length(), 2);
  EXPECT_EQ(tabs.state().tabs[1].key, "Settings");
  EXPECT_TRUE(tabs.state().tabs[1].closable);
  // Both tabs carry their icon, drawn in the bar beside the label.
  ASSERT_TRUE(pumpUntil([&] { return tabPage()->findChildren<TabView*>().size() >= 2; }));
  for (auto* view : tabPage()->findChildren<TabView*>()) {
    auto* icon = view->findChild<QLabel*>("tabIcon");
    ASSERT_TRUE(icon) << view->objectName().toStdString();
    const QImage drawn = icon->pixmap().toImage();
    // Looks for one pixel that isn't fully transparent. A non-null pixmap would prove little,
    // because tabIcon() returns a 36 by 36 transparent picture even when its SVG draws nothing.
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y)
      for (int x = 0; x < drawn.width() && !inked; ++x) inked = qAlpha(drawn.pixel(x, y)) > 0;
    EXPECT_TRUE(inked) << view->objectName().toStdString();
  }
  EXPECT_FALSE(isInHomePage(*main));
  EXPECT_EQ(page(), main->rootWidget()->findChild<DesktopHomePage*>());
  // The password board's edit button opens the settings page on its security tab.
  tabs.closeBy(std::string("Settings"));
  QTest::mouseClick(page()->editButton(), Qt::LeftButton);
  ASSERT_EQ(tabs.length(), 2);
  // The property is the one the plain settings page sets from settingsTabKeyName(), so it shows
  // which key the edit button passed on. The old tab was closed first because an open one keeps
  // the page it was built with.
  EXPECT_EQ(tabs.widget("Settings")->property("initialPage").toString(), "safety");
}

TEST_F(MainWindow, ALanguageChangeShowsTheNewTextsAndKeepsWhatTheViewsHold) {
  focusField();
  type("111111111");
  tabPage()->settingsButton()->click();
  ASSERT_EQ(tabPage()->controller().length(), 2);
  // A QPointer turns null when its widget is destroyed. The checks after the reload can so tell a
  // view that was kept and given new texts from one that was built again.
  QPointer<DesktopHomePage> home = page();
  QPointer<QPushButton> connectButton = connection()->connectButton();
  EXPECT_EQ(connectButton->text(), "Connect");
  // A tab of the bar reads `text`.
  auto hasTab = [&](const QString& text) {
    // Views that were explicitly hidden don't count, so an old label on such a view can't satisfy
    // the wait.
    for (auto* view : tabPage()->findChildren<TabView*>())
      if (auto* l = view->findChild<QLabel*>("tabLabel"); l && !view->isHidden() && l->text() == text) return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return hasTab("Settings"); }));

  // The option is stored before the reload, so that the reload already finds "de". The tab's label
  // may follow on a later turn of the loop, hence the wait for it.
  testing::await(bind().mainSetLocalOption("lang", "de"));
  main->get<ThemeController>().reloadCurrentWindow();
  ASSERT_TRUE(pumpUntil([&] { return hasTab("Einstellungen"); }));
  // The same views, with what the user typed, in the new language.
  EXPECT_EQ(page(), home.data());
  ASSERT_TRUE(connectButton);
  EXPECT_EQ(connectButton->text(), "Verbinden");
  EXPECT_EQ(field()->text(), "111 111 111");
  EXPECT_EQ(tabPage()->controller().length(), 2);
  testing::await(bind().mainSetLocalOption("lang", ""));
}

TEST_F(MainWindow, ThePresetPasswordWarningShowsABusyIndicatorUntilTheCoreAnswers) {
  // The box is created here outside the page and owned by the test, so the search below finds this
  // box's indicator and no other.
  std::unique_ptr<QWidget> box(buildPresetPasswordWarning(*main));
  auto* waiting = box->findChild<QProgressBar*>("presetPasswordWaiting");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->maximum(), 0);  // busy, no figure
  // No preset password here: the indicator goes, and no warning takes its place.
  ASSERT_TRUE(pumpUntil([&] { return !box->findChild<QProgressBar*>("presetPasswordWaiting"); }));
  EXPECT_FALSE(box->findChild<QWidget*>("presetPasswordAlert"));
  EXPECT_TRUE(box->isHidden());
}

TEST_F(MainWindow, HomeShowsThisComputersIdAndOneTimePasswordWhichOnlyCopyingLetsOut) {
  // Capturing starts before the password is first read and lasts to the end of the test, so a line
  // that logs either password while it is shown, copied or replaced would be found.
  testing::LogCapture log;
  const std::string id = testing::await(bind().mainGetMyId());
  const std::string password = testing::await(bind().mainGetTemporaryPassword());
  ASSERT_TRUE(pumpUntil([&] { return page()->idField()->text() == formatID(QString::fromStdString(id)); }));
  ASSERT_TRUE(pumpUntil([&] { return page()->passwordField()->text() == QString::fromStdString(password); }));
  EXPECT_EQ(page()->idField()->text().size(), 11);  // nine digits in three groups
  EXPECT_TRUE(page()->refreshButton()->isVisibleTo(page()));

  // The two fields copy differently: the password goes to the clipboard as it is, the ID in its
  // grouped form with the blanks.
  QTest::mouseDClick(page()->passwordField(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(password));
  QTest::mouseDClick(page()->idField(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), formatID(QString::fromStdString(id)));

  // Refresh: the core makes a new one and the field follows through the server model.
  QTest::mouseClick(page()->refreshButton(), Qt::LeftButton);
  // An empty field differs from the old password too, so the wait also asks for some text;
  // otherwise it could end before the new password has arrived.
  ASSERT_TRUE(pumpUntil([&] {
    return !page()->passwordField()->text().isEmpty() && page()->passwordField()->text() != QString::fromStdString(password);
  }));
  const std::string fresh = page()->passwordField()->text().toStdString();
  EXPECT_EQ(fresh, testing::await(bind().mainGetTemporaryPassword()));
  // Gives the periodic tasks two seconds of window time with the new password in place before the
  // log is searched.
  tick(std::chrono::seconds(2));
  EXPECT_FALSE(log.mentions(password));
  EXPECT_FALSE(log.mentions(fresh));
}

TEST_F(MainWindow, WithOnlyThePermanentPasswordOrClickApprovalThereAreNoOneTimeActions) {
  // Two independent settings with the same effect on the home page. Each turn sets one of them,
  // waits for the dash in place of the password and then tries the actions.
  for (auto [key, value] : {std::pair{"verification-method", "use-permanent-password"}, {"approve-mode", "click"}}) {
    testing::await(bind().mainSetOption(key, value));
    tick(std::chrono::milliseconds(500));
    ASSERT_TRUE(pumpUntil([&] { return page()->passwordField()->text() == "-"; })) << key;
    EXPECT_FALSE(page()->refreshButton()->isVisibleTo(page()));
    // A known text goes into the clipboard first. If it is still there after the double click,
    // nothing was copied, not even the dash.
    QGuiApplication::clipboard()->setText("before");
    QTest::mouseDClick(page()->passwordField(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    // Clears this setting before the next turn. Otherwise the click approval would be tried with
    // the permanent password setting still on, and the dash would say nothing about it.
    testing::await(bind().mainSetOption(key, ""));
  }
}

TEST_F(MainWindow, TypingPartOfASimulatedPeersIdOffersItWithItsOnlineMark) {
  type("1");
  EXPECT_TRUE(tiles().empty()) << "no list while the field has no focus";
  field()->clear();
  focusField();
  type("11");
  // The first focus loads the peers once; the simulated peers are on this network.
  ASSERT_TRUE(pumpUntil([&] { return !tiles().empty() && !connection()->popup()->showsLoading(); }));
  // Of the simulated peers only 111111111 contains "11", so exactly one tile is expected.
  ASSERT_EQ(tiles().size(), 1u);
  AutocompletePeerTile* tile = tiles()[0];
  EXPECT_EQ(tile->peer()->id(), "111111111");
  EXPECT_EQ(tile->nameText(), "111 111 111");
  EXPECT_EQ(tile->userHostText(), "alice@WIN-OFFICE");
  EXPECT_FALSE(tile->peer()->online);
  EXPECT_EQ(connection()->popup()->height(), autocompleteMaxHeight(1));

  // The online query waits 300 ms after the last change.
  const int64_t before = core.calls("query_onlines");
  // Waiting for the list did not move the manual clock, so the pause since the last key is exactly
  // 299 ms here, however long the loading took. The next single millisecond completes the 300.
  tick(std::chrono::milliseconds(299));
  EXPECT_EQ(core.calls("query_onlines"), before);
  tick(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return !tiles().empty() && tiles()[0]->findChild<QWidget*>("online"); }));

  // Choosing it puts the whole formatted id in the field and closes the list.
  QTest::mouseClick(tiles()[0], Qt::LeftButton);
  EXPECT_EQ(field()->text(), "111 111 111");
  // The click on the tile also takes the focus from the field. That is why Enter is sent below to
  // whichever widget has the focus now.
  EXPECT_FALSE(field()->hasFocus());
  EXPECT_FALSE(connection()->popup()->isVisible());

  // Enter then connects to the chosen peer, as it does from the field.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_add_sync") > 0; }));
  // The field shows the grouped text, but the core must get the bare nine digits.
  EXPECT_EQ(core.lastArgs("session_add_sync")[1], "111111111");
}

TEST_F(MainWindow, ConnectOpensTheRemoteDesktopWindowOfTheTypedId) {
  focusField();
  type("111111111");
  EXPECT_EQ(field()->text(), "111 111 111");
  // An empty field connects nowhere.
  const QString typed = field()->text();
  field()->clear();
  // Pressed while the field is empty; the typed text was kept aside and goes back for the real
  // connection, so the two halves differ only in the field's content.
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(idle());  // a window would be under way or open by then
  EXPECT_TRUE(windowsOf(WindowType::RemoteDesktop).empty());
  field()->setText(typed);
  QTest::mouseClick(connection()->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !windowsOf(WindowType::RemoteDesktop).empty(); }));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_add_sync") > 0; }));
  EXPECT_EQ(core.lastArgs("session_add_sync")[1], "111111111");
}

TEST_F(MainWindow, TheMoreMenuListsTheOtherKindsAndEachOpensItsWindow) {
  connection()->idController().setId("222222222");
  connection()->openMenu(connection()->moreButton()->mapToGlobal(QPoint(5, 5)));
  ASSERT_TRUE(pumpUntil([&] { return openMenuRoute(connection()) != nullptr; }));
  // The button stays turned while the menu is open and turns back some time after pop(), so that
  // second state is waited for.
  EXPECT_TRUE(connection()->moreButton()->turned());
  std::vector<QString> labels;
  for (auto* l : openMenuRoute(connection())->findChildren<QLabel*>()) labels.push_back(l->text());
  // Comparing the whole list checks the order as well, and that no further label is in the menu.
  EXPECT_EQ(labels, (std::vector<QString>{"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling"}));
  openMenuRoute(connection())->pop();
  ASSERT_TRUE(pumpUntil([&] { return !connection()->moreButton()->turned(); }));

  // Each kind sets a single flag and leaves the others at their defaults, paired with the window
  // type that must appear for it.
  const std::pair<ConnectKind, WindowType> kinds[] = {{{.isFileTransfer = true}, WindowType::FileTransfer},
                                                      {{.isViewCamera = true}, WindowType::ViewCamera},
                                                      {{.isTerminal = true}, WindowType::Terminal},
                                                      {{.isTcpTunneling = true}, WindowType::PortForward}};
  for (const auto& k : kinds) {
    const WindowType kind = k.second;
    // Windows from earlier turns may still be open, so the wait looks for a window of this kind
    // and not for a number of windows.
    connection()->onConnect(k.first);
    ASSERT_TRUE(pumpUntil([&] { return !windowsOf(kind).empty(); })) << static_cast<int>(kind);
  }
}

TEST_F(MainWindow, TheStatusLineFollowsTheServiceAndItsStartLinkStartsIt) {
  OnlineStatusWidget* status = connection()->statusLine();
  ASSERT_TRUE(status);
  ASSERT_TRUE(pumpUntil([&] { return status->messageText() == "Ready"; }));
  EXPECT_EQ(status->dotColor(), QColor::fromRgba(kStatusGreen));
  EXPECT_TRUE(status->setupTip()->isVisibleTo(status));
  EXPECT_FALSE(status->startLink()->isVisibleTo(status));
  // The comma before the tip is plain text; only the tip itself is a link.
  auto* tipLink = status->setupTip()->findChild<LinkLabel*>();
  ASSERT_TRUE(tipLink);
  EXPECT_EQ(tipLink->text(), "For a faster connection, please set up your own server");

  // Stopped: the home page's tick sees it within a second, whatever the core's status says.
  testing::await(bind().mainSetOption("stop-service", "Y"));
  tick(std::chrono::seconds(1));
  // svcStopped() hands out the observed value, and the second call reads it. Waiting on it shows
  // that the page has seen the option before the status line is checked.
  ASSERT_TRUE(pumpUntil([&] { return page()->svcStopped()(); }));
  EXPECT_EQ(status->messageText(), "Service is not running");
  EXPECT_EQ(status->dotColor(), QColor::fromRgba(kStatusOrange));
  EXPECT_TRUE(status->startLink()->isVisibleTo(status));
  EXPECT_FALSE(status->setupTip()->isVisibleTo(status));

  // Counted after the test's own write of the option, so that only the write made by the click
  // ends the wait below.
  const int64_t writes = core.calls("main_set_option");
  QTest::mouseClick(status->startLink(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_set_option") > writes; }));
  // Starting the service means emptying the option, not writing "N". The page then needs another
  // tick to notice it.
  EXPECT_EQ(testing::await(bind().mainGetOption("stop-service")), "");
  tick(std::chrono::seconds(1));
  ASSERT_TRUE(pumpUntil([&] { return !page()->svcStopped()() && status->messageText() == "Ready"; }));
}

TEST_F(MainWindow, TheStatusNumberDecidesTheStateAndABadAnswerChangesNothing) {
  OnlineStatusWidget* status = connection()->statusLine();
  auto& state = main->get<StateGlobal>();
  // One answer of the core with the state it must lead to. `text` is a translation key, which the
  // check below passes through the core's translation.
  struct Case {
    const char* answer;
    SvcStatus status;
    const char* text;
  };
  // 0 means connecting and 1 ready, also when the 1 comes as a string; -1 and 2 both give not
  // ready. The order counts: the answer that isn't JSON stands last, after a ready one, so "Ready"
  // there shows that the earlier state was kept.
  const Case cases[] = {{R"({"status_num":0})", SvcStatus::connecting, "connecting_status"},
                        {R"({"status_num":-1})", SvcStatus::notReady, "not_ready_status"},
                        {R"({"status_num":2})", SvcStatus::notReady, "not_ready_status"},
                        {R"({"status_num":1,"video_conn_count":3})", SvcStatus::ready, "Ready"},
                        {R"({"status_num":"1","video_conn_count":0})", SvcStatus::ready, "Ready"},
                        {R"(not json)", SvcStatus::ready, "Ready"}};
  for (const Case& c : cases) {
    core.script("main_get_connect_status", {{"replies", nlohmann::json::array({nlohmann::json::array({0, c.answer})})}});
    // Runs the update directly and not through the periodic task, with the answer scripted just
    // before. tolerate() lets the flow end normally even if the unreadable answer throws, so that
    // the checks judge only the state left behind.
    testing::runFlow(*main, tolerate(status->updateStatus()));
    EXPECT_EQ(state.svcStatus(), c.status) << c.answer;
    EXPECT_EQ(status->messageText().toStdString(), bind().translate(c.text, "")) << c.answer;
  }
  // The 3 comes from the fourth case. The fifth sends 0 and the last can't be read, and the test
  // expects neither to change the count.
  EXPECT_EQ(state.videoConnCount(), 3);
}

// The host and technician editions show their own homes, whatever the build limits.
class Editions : public MainWindow, public ::testing::WithParamInterface<const char*> {
protected:
  // The name is in place before the window starts, so the home page is built for that edition from
  // the outset.
  void beforeMain() override { coreControl(core, "set_app_name", {{"name", GetParam()}}); }
};

TEST_P(Editions, EachEditionShowsItsHome) {
  // The expected edition comes from homeEditionOf() itself, so this test shows that the page
  // agrees with that function and not which name maps to which edition.
  const HomeEdition edition = homeEditionOf(GetParam());
  EXPECT_EQ(page()->edition(), edition);
  // Both sides are truth values, so each line checks that the widget is present in its own edition
  // and also that it is absent in the two others.
  EXPECT_EQ(page()->findChild<QWidget*>("hostPage") != nullptr, edition == HomeEdition::host);
  EXPECT_EQ(page()->findChild<QWidget*>("technicianPage") != nullptr, edition == HomeEdition::technician);
  EXPECT_EQ(page()->connectionPage() != nullptr, edition == HomeEdition::standard);
  EXPECT_EQ(page()->idField() != nullptr, edition == HomeEdition::standard);
}
INSTANTIATE_TEST_SUITE_P(Names, Editions, ::testing::Values("ZantorRemoteHost", "ZantorRemoteTechnician", "Other"));

}  // namespace
}  // namespace zr

namespace zr {
namespace {

PeerPtr peer(const std::string& id, const std::string& alias = {}, bool online = false, std::string host = {}) {
  auto p = std::make_shared<Peer>(id);
  p->alias = alias;
  p->online = online;
  p->hostname = std::move(host);
  return p;
}

// Writes an online peer with a "+" after its id, so that one comparison covers the ids, their
// order and the marks: "7" online reads "7+".
std::vector<std::string> idsOf(const PeerList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p->id() + (p->online ? "+" : ""));
  return out;
}

TEST(AutocompleteMerge, FirstSourceGivesTheFieldsAnyOnlineSourceMarksOnline) {
  auto inBook = peer("7", "A");
  // The same id in two sources: the earlier one gives the alias "A", the later one is online. The
  // merged entry must have both, "A" and the online mark.
  auto inRecent = peer("7", "B", true);
  // Traced by id: 7 and the first of the two 8s come from the first list, 9 from the third, and
  // the last list of bare ids adds only 10, since 9 and 7 are already there. Entries with an empty
  // id are dropped wherever they stand.
  PeerList merged = mergeAutocompletePeers({inBook, peer("8", "first"), peer("8", "second"), peer("")}, {},
                                           {peer("9", "lan", false, "lan-host")}, {inRecent, peer("")},
                                           {"9", "", "10", "7"});
  EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"7+", "8", "9", "10"}));
  EXPECT_EQ(merged[0]->alias, "A");
  EXPECT_EQ(merged[1]->alias, "first");
  EXPECT_EQ(merged[2]->hostname, "lan-host");
  EXPECT_TRUE(merged[3]->alias.empty());
  // Copies: the sources keep their own marks.
  EXPECT_FALSE(inBook->online);
  merged[0]->online = false;
  EXPECT_TRUE(inRecent->online);
}

TEST(AutocompleteMerge, AnAnswerMarksOnlineThenOfflineAndLeavesTheRest) {
  PeerList list = {peer("a"), peer("b", "", true), peer("c", "", true), peer("d", "", true)};
  // The four peers cover the four cases: a is only in the online list, b is in both and stays
  // online, c is only in the offline list, and d is in neither and keeps its mark.
  EXPECT_TRUE(updateAutocompletePeerOnlineStates(list, {"a", "b"}, {"b", "c"}));
  EXPECT_EQ(idsOf(list), (std::vector<std::string>{"a+", "b+", "c", "d+"}));
  // The same answer again changes no mark, and the result is then false.
  EXPECT_FALSE(updateAutocompletePeerOnlineStates(list, {"a", "b"}, {"b", "c"}));
}

TEST(AutocompleteMerge, TheQueryTakesTheFirstTwentyDistinctIds) {
  PeerList options = {peer("x"), peer(""), peer("x")};
  // With the empty id and the second "x" left out, "x" is the first id and "0" to "18" are the
  // other nineteen, which makes "18" the twentieth and last.
  for (int i = 0; i < 30; ++i) options.push_back(peer(std::to_string(i)));
  const auto ids = autocompleteOnlineQueryIds(options);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "x");
  EXPECT_EQ(ids.back(), "18");
}

TEST(AutocompleteMerge, OptionHeights) {
  // Pairs of option count and list height. No options take no height, and the height stops growing
  // at 200: five and nine options give the same.
  const std::pair<size_t, int> cases[] = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {9, 200}};
  for (auto [n, h] : cases) EXPECT_EQ(autocompleteMaxHeight(n), h) << n;
}

// Tests loaders of their own on the main window's scope, beside the one the connection page has.
// Peers are fed in through discover() and online answers by hand, so the results don't depend on
// the core's timing.
class Loader : public MainWindow {
protected:
  // Peers as the local network's discovery reports them.
  void discover(const nlohmann::ordered_json& peers) {
    // The list travels as JSON text inside the message, not as a nested array, hence the dump().
    peersModel(*main, PeersModelName::lan).handleLoad(nlohmann::ordered_json{{"peers", peers.dump()}});
  }
  std::unique_ptr<AllPeersLoader> loader(std::shared_ptr<std::vector<std::vector<std::string>>> asked = nullptr) {
    // With `asked` given, the query function only records the ids and ends at once, so a test sees
    // what would have been asked. The function is set before init(), and it shares ownership of
    // the record with the test.
    auto l = std::make_unique<AllPeersLoader>(*main);
    if (asked)
      l->setQueryFunction([asked](std::vector<std::string> ids) -> QCoro::Task<> {
        asked->push_back(ids);
        co_return;
      });
    l->init({});
    return l;
  }
};

TEST_F(Loader, TheFilterFindsByIdUserHostOrAliasAsTheTextIsTyped) {
  auto l = loader();
  // An empty text gives no options at all, not even the loading entry that the next check expects.
  EXPECT_TRUE(autocompleteOptions(*l, "").empty());
  // Before anything has loaded a text shows the loading state.
  ASSERT_EQ(autocompleteOptions(*l, "1").size(), 1u);
  // The loading state is a single entry whose peer has an empty id.
  EXPECT_TRUE(autocompleteOptions(*l, "1")[0]->id().empty());
  discover(nlohmann::ordered_json::array(
      {{{"id", "111111111"}, {"username", "alice"}, {"hostname", "WIN-OFFICE"}},
       {{"id", "222333444"}, {"username", "bob"}, {"hostname", "build box"}, {"alias", "Lab"}}}));
  // The discovery message alone is enough to count as loaded, so the cases below get real matches
  // and no loading entry.
  ASSERT_TRUE(l->isPeersLoaded());
  // Each text is tried against both peers. "333 4" becomes "3334", which lies inside 222333444; "d
  // b" is found across the blank in "build box", while "db" is not.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"1 11", {"111111111"}},      // digits are searched without their blanks
      {"333 4", {"222333444"}},     //
      {"ALICE", {"111111111"}},     // by user name, whatever the case
      {"d b", {"222333444"}},       // a text with letters keeps its blanks
      {"db", {}},                   //
      {"lab", {"222333444"}},       // by alias
      {"win-off", {"111111111"}},  // by host name
      {"0x1", {}},                 // a hexadecimal number is searched as such
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> got;
    for (const auto& p : autocompleteOptions(*l, text)) got.push_back(p->id());
    EXPECT_EQ(got, expected) << text;
  }
}

TEST_F(Loader, TheOnlineQueryIsDebouncedAndAnIdenticalOneWaitsFiveSeconds) {
  auto asked = std::make_shared<std::vector<std::vector<std::string>>>();
  auto l = loader(asked);
  PeerList options;
  for (int i = 0; i < 25; ++i) options.push_back(peer("p" + std::to_string(i)));
  // Starts the wait that the second call replaces. That second call comes at 200 ms, so 299 ms
  // later, 499 ms after this one, still nothing has been asked; the 300th millisecond after the
  // second call brings the one query.
  l->queryOnlines(options);
  tick(std::chrono::milliseconds(200));
  l->queryOnlines(options);  // a new call replaces the pending one
  tick(std::chrono::milliseconds(299));
  EXPECT_TRUE(asked->empty());
  tick(std::chrono::milliseconds(1));
  ASSERT_EQ(asked->size(), 1u);
  // The 25 options are cut to the 20 ids that a query takes.
  EXPECT_EQ(asked->front().size(), 20u);

  l->queryOnlines(options);
  tick(std::chrono::seconds(1));
  EXPECT_EQ(asked->size(), 1u) << "the same ids within 5 s are not asked again";
  // Together with the second above this makes 5 s since the query went out. The same ids may be
  // asked again from here, after the usual 300 ms.
  tick(std::chrono::seconds(4));
  l->queryOnlines(options);
  tick(std::chrono::milliseconds(300));
  EXPECT_EQ(asked->size(), 2u);
  l->queryOnlines({});
  l->queryOnlines({peer("other")});
  // Comes within the 300 ms wait of the query for "other". The second that follows would be long
  // enough for it to go out, so an unchanged count shows that it was cancelled.
  l->clear();
  tick(std::chrono::seconds(1));
  EXPECT_EQ(asked->size(), 2u) << "a cleared loader cancels its pending query";
}

TEST_F(Loader, AFailedQueryIsRetriedByTheNextOptions) {
  auto calls = std::make_shared<int>(0);
  auto l = std::make_unique<AllPeersLoader>(*main);
  l->setQueryFunction([calls](std::vector<std::string>) -> QCoro::Task<> {
    ++*calls;
    throw std::runtime_error("no network");
    // Never reached, but its presence makes the lambda a coroutine. The exception is then stored
    // in the task and appears where the task is awaited, not at the call.
    co_return;
  });
  l->init({});
  l->queryOnlines({peer("a")});
  tick(std::chrono::milliseconds(300));
  EXPECT_EQ(*calls, 1);
  // A failed query leaves no remembered ids behind. The five-second rule for identical queries
  // therefore doesn't hold the next one back, and 300 ms are enough for the second call.
  EXPECT_TRUE(l->lastQueryOnlineIds().empty());
  l->queryOnlines({peer("a")});
  tick(std::chrono::milliseconds(300));
  EXPECT_EQ(*calls, 2);
}

TEST_F(Loader, AnswersMarkTheListAndTheShownOptionsUntilTheLoaderIsCleared) {
  auto rebuilds = std::make_shared<int>(0);
  auto l = std::make_unique<AllPeersLoader>(*main);
  // Stands in for a widget's rebuild: it runs the step it is given at once and counts how often
  // the loader asks for one.
  l->init([rebuilds](std::function<void()> step) {
    step();
    ++*rebuilds;
  });
  discover(nlohmann::ordered_json::array({{{"id", "a"}}, {{"id", "b"}}}));
  // The discovery itself may ask for rebuilds, so the answer's rebuild is counted from here.
  const int afterMerge = *rebuilds;
  PeerList shown = {peer("b"), peer("c")};
  // The clock doesn't move after this, so the delayed query isn't sent. The call is needed because
  // it makes `shown` the options that the next answer marks, including c, which the loader's own
  // list doesn't have yet.
  l->queryOnlines(shown);
  l->updateOnlineState({{"onlines", "a,b"}, {"offlines", "c"}});
  // One answer marks both lists but asks for a single rebuild.
  EXPECT_EQ(*rebuilds, afterMerge + 1);
  EXPECT_EQ(idsOf(l->peers()), (std::vector<std::string>{"a+", "b+"}));
  EXPECT_EQ(idsOf(l->lastQueryOnlineOptions()), (std::vector<std::string>{"b+", "c"}));
  // A later merge keeps the marks of the last answer.
  discover(nlohmann::ordered_json::array({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}}));
  EXPECT_EQ(idsOf(l->peers()), (std::vector<std::string>{"a+", "b+", "c"}));
  // Malformed fields count as empty sets.
  l->updateOnlineState({{"onlines", 5}});
  EXPECT_EQ(idsOf(l->peers()), (std::vector<std::string>{"a+", "b+", "c"}));

  // clear() cuts the loader off without emptying it. The answer below would turn all three marks
  // round and the discovery would bring in z, yet the list must stay as it is and no rebuild may
  // be asked for.
  const int before = *rebuilds;
  l->clear();
  l->updateOnlineState({{"onlines", "c"}, {"offlines", "a,b"}});
  discover(nlohmann::ordered_json::array({{{"id", "z"}}}));
  EXPECT_EQ(*rebuilds, before);
  EXPECT_EQ(idsOf(l->peers()), (std::vector<std::string>{"a+", "b+", "c"}));
}

TEST_F(Loader, ANewLoaderKeepsItsAnswersWhenAnOlderOneIsCleared) {
  auto older = loader();
  auto newer = loader();
  // Gives the newer loader an option that the answer can mark.
  newer->queryOnlines({peer("x")});
  older->clear();
  older.reset();
  // The answer goes through PlatformFFI under its callback name and not straight into the loader.
  // It arrives only if clearing the older loader has left the newer one's registration in place.
  testing::runFlow(*main, main->get<PlatformFFI>().tryHandle(
                              {{"name", "callback_query_onlines"}, {"onlines", "x"}, {"offlines", ""}}));
  ASSERT_EQ(newer->lastQueryOnlineOptions().size(), 1u);
  EXPECT_TRUE(newer->lastQueryOnlineOptions()[0]->online);
  // The group model still tells the newer one about its peers.
  newer->clear();
}

TEST_F(Loader, FocusingTheFieldLoadsThePeersOnceAndSelectsTheText) {
  // Some text has to be in the field, or the check that focusing selects all of it would compare
  // two empty strings.
  connection()->idController().setId("123456789");
  const int64_t before = core.calls("main_load_lan_peers");
  focusField();
  EXPECT_EQ(field()->selectedText(), field()->text());
  ASSERT_TRUE(pumpUntil([&] { return connection()->loader().isPeersLoaded(); }));
  // Moves the focus away, so that the next focusField() brings a real second focus event. It must
  // select the text again but not load the peers again, which the count of one further call shows.
  main->rootWidget()->setFocus();
  focusField();
  EXPECT_EQ(field()->selectedText(), field()->text());
  EXPECT_EQ(core.calls("main_load_lan_peers"), before + 1);
  EXPECT_EQ(connection()->loader().peers().size(), coreControl(core, "sim_peers").size())
      << "the simulated peers are on this network";
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

std::vector<QString> cardTexts(DesktopHomePage* page) {
  EXPECT_TRUE(testing::pumpPosted());  // a new card shows on the next turn of the loop
  std::vector<QString> out;
  // Takes only titles and texts, and only those that would show within the card area. A label that
  // exists but is hidden there doesn't count as a card.
  for (auto* l : page->cardArea()->findChildren<QLabel*>())
    if ((l->objectName() == "cardText" || l->objectName() == "cardTitle") && l->isVisibleTo(page->cardArea()))
      out.push_back(l->text());
  return out;
}

TEST_F(MainWindow, TheCardsShowTheUpdateTheSystemErrorOrTheInstallationInThatOrder) {
  auto text = [&](const char* key) { return QString::fromStdString(bind().translate(key, "")); };
  // The starting point: with neither an update nor an error the installation card is the one left
  // to show.
  EXPECT_EQ(cardTexts(page()), (std::vector<QString>{text("install_tip")}));

  // The first tick runs at once: an error shows without delay and hides the install card.
  core.script("main_get_error", {{"replies", nlohmann::json::array({nlohmann::json::array({0, "disk full"})})}});
  tick(std::chrono::seconds(1));
  ASSERT_TRUE(pumpUntil([&] { return page()->systemError() == "disk full"; }));
  EXPECT_EQ(cardTexts(page()), (std::vector<QString>{"disk full"}));

  // A newer version outranks the error; closing its card keeps it away.
  main->get<StateGlobal>().updateUrl.set("https://zantorremote.com/releases/9.9");
  auto texts = cardTexts(page());
  // The update card has a title and a text, while the error and installation cards show one text
  // each.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Status");
  EXPECT_TRUE(texts[1].startsWith(text("new-version-of-{ZantorRemote}-tip")));
  auto* close = page()->cardArea()->findChild<GlyphButton*>("cardClose");
  ASSERT_TRUE(close);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(page()->isCardClosed());
  // The error was outranked by the update but not forgotten, so it shows again as soon as that
  // card is closed.
  EXPECT_EQ(cardTexts(page()), (std::vector<QString>{"disk full"}));

  // An empty answer clears the error on the next tick, and the installation card, the lowest in
  // rank, comes back.
  core.script("main_get_error", {{"replies", nlohmann::json::array({nlohmann::json::array({0, ""})})}});
  tick(std::chrono::seconds(1));
  ASSERT_TRUE(pumpUntil([&] { return page()->systemError().empty(); }));
  EXPECT_EQ(cardTexts(page()), (std::vector<QString>{text("install_tip")}));
}

TEST_F(MainWindow, HiddenHelpCardsShowNothingNotEvenTheError) {
  core.script("main_get_buildin_option", {{"sync", "Y"}});
  core.script("main_get_error", {{"replies", nlohmann::json::array({nlohmann::json::array({0, "disk full"})})}});
  tick(std::chrono::seconds(1));
  // Waits until the page really holds the error. Only then does an empty card area show that the
  // cards are hidden and not merely that the error is still on its way.
  ASSERT_TRUE(pumpUntil([&] { return page()->systemError() == "disk full"; }));
  EXPECT_TRUE(cardTexts(page()).empty());
}

// Many known peers: the core stand-in stores them in one go.
class ManyPeers : public MainWindow {
protected:
  // Enough peers that building a tile for each would show at once in the tile count; their ids run
  // from 500000000 to 500000399.
  static constexpr int kPeers = 400;
  void beforeMain() override {
    nlohmann::ordered_json peers = nlohmann::ordered_json::array();
    for (int i = 0; i < kPeers; ++i)
      peers.push_back({{"id", std::to_string(500000000 + i)}, {"hostname", "host-" + std::to_string(i)}});
    coreControl(core, "add_peers", {{"peers", peers}});
  }
};

TEST_F(ManyPeers, AListOfHundredsOfMatchesBuildsOnlyTheTilesInSight) {
  focusField();
  type("5");
  // Each of the added ids contains a 5, so all 400 match the typed text. The wait asks for at
  // least that many, which leaves room for other peers that match too.
  ASSERT_TRUE(pumpUntil([&] {
    return !tiles().empty() && !connection()->popup()->showsLoading() &&
           connection()->autocompleteOptions().size() >= size_t(kPeers);
  }));
  const auto& options = connection()->autocompleteOptions();
  // The list is at most 200 high, and four options already take 193, so a limit of six leaves room
  // for rows that are partly in sight.
  EXPECT_LE(tiles().size(), 6u);
  EXPECT_EQ(tiles()[0]->peer(), options[0]) << "in the loader's order";
  // Scrolled to the end, the last options have their tiles and the first ones none.
  QScrollBar* bar = connection()->popup()->list()->verticalScrollBar();
  // The list may still grow or lay out after a scroll: each look scrolls to its end again.
  ASSERT_TRUE(pumpUntil([&] {
    bar->setValue(bar->maximum());
    return !tiles().empty() && tiles().back()->peer() == options.back();
  }));
  EXPECT_LE(tiles().size(), 6u);
  EXPECT_NE(tiles()[0]->peer(), options[0]);
  // A tile far down the list chooses its peer.
  const PeerPtr chosen = tiles().back()->peer();
  // The peer was taken from its tile before this click, because choosing closes the list and the
  // tile may go with it.
  QTest::mouseClick(tiles().back(), Qt::LeftButton);
  EXPECT_EQ(connection()->idController().id().toStdString(), chosen->id());
}

// Both answers are scripted before the window starts, because the tab page reads the incoming-only
// flag once, in its constructor, to decide on the size handler and the settings button.
class IncomingOnly : public MainWindow {
protected:
  void beforeMain() override {
    core.script("is_incoming_only", {{"sync", true}});
    core.script("main_is_installed", {{"sync", true}});
  }
};

TEST_F(IncomingOnly, TheLeftPaneAloneWithTheStatusLineAndQuitAndNoSettingsButton) {
  EXPECT_FALSE(page()->connectionPage());
  EXPECT_EQ(page()->findChild<QWidget*>("homeLeftPane")->width(), 280);
  EXPECT_TRUE(page()->findChild<OnlineStatusWidget*>());
  EXPECT_TRUE(page()->cardArea()->findChild<QPushButton*>("quitButton"));
  EXPECT_FALSE(tabPage()->settingsButton()->isVisible());
  // Another tab gives the settings size, the home tab the measured one.
  DesktopTabPage::onAddSetting(*main);
  ASSERT_EQ(tabPage()->controller().length(), 2);
  // The two jumps run the controller's selection handler with another key and with the home key,
  // and so take both branches of its size choice.
  tabPage()->controller().jumpToByKey("Settings");
  tabPage()->controller().jumpToByKey("Home");
  // The home size is the measured size plus 11 in width and 38 in height, taken from the function
  // that the selection handler calls too.
  EXPECT_EQ(getIncomingOnlyHomeSize(*main), main->get<IncomingOnlyHomeSize>().imcomingOnlyHomeSize + QSize(11, 38));
}

class OutgoingOnly : public MainWindow {
protected:
  void beforeMain() override { core.script("is_outgoing_only", {{"sync", true}}); }
};

TEST_F(OutgoingOnly, NoIdNoPasswordNoStatusLineAndTheSettingsIconAtTheBottom) {
  // In this build the ID and password fields are not created at all, so the accessors give null
  // and not a hidden widget.
  EXPECT_FALSE(page()->idField());
  EXPECT_FALSE(page()->passwordField());
  ASSERT_TRUE(page()->connectionPage());
  EXPECT_FALSE(page()->connectionPage()->statusLine());
  EXPECT_EQ(page()->findChild<QLabel*>("tipText")->text(),
            QString::fromStdString(bind().translate("outgoing_only_desk_tip", "")));
  EXPECT_FALSE(page()->findChild<QLabel*>("tipTitle"));
  // This is the home page's own button, not the one in the tab bar. Pressing it must add the
  // settings tab to the same controller, which makes two tabs.
  ASSERT_TRUE(page()->settingsButton());
  QTest::mouseClick(page()->settingsButton(), Qt::LeftButton);
  EXPECT_EQ(tabPage()->controller().length(), 2);
}

}  // namespace
}  // namespace zr
