// Session windows through the real window host, offscreen, over the real core.
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/core_fixture.h"
#include "testing/host_fixture.h"
#include "foundation/async/async.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/top_level.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "foundation/window/window_manager.h"
#include "foundation/multiwindow/main_call_args.h"
#include "bridge/outside_json.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/links/deep_links.h"

#include <corvidex/window_host.h>

#include <QApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

using testing::pumpUntil;

// One call as a session window received it. All windows write to the same log, so a test can also
// check the order between windows.
struct Received {
  int64_t window;
  std::string method;
  Json argument;
};

// Session windows answer with scripted values and record what they were sent.
struct SessionScript {
  std::vector<Received> log;
  std::map<int64_t, std::set<std::string>> holds;  // window -> peers it holds
  // A window without an entry answers with an empty text, because the lookup creates one; the
  // manager leaves such answers out.
  std::map<int64_t, std::string> coords;
};

// Every call the main window sends session windows, whichever kind: a call sent to the wrong kind shows in the log.
constexpr const char* kScriptedCalls[] = {
    "new_remote_desktop",   "new_file_transfer", "new_view_camera", "new_port_forward",
    "new_terminal",         "active_session",    "get_remote_list", "active_display_session",
    "remote_window_coords", "set_fullscreen",    "rebuild"};

// Stands in for the session pages. The script is held by shared pointer and the window only by
// QPointer, so a window that goes away during the nested call is noticed.
QCoro::Task<Json> answerScripted(std::shared_ptr<SessionScript> sc, QPointer<WindowScope> weak, std::string method,
                                 Json arg) {
  // Read before the first await, while the window that received the call is still there.
  const int64_t id = *weak->kWindowId;
  sc->log.push_back({id, method, arg});
  // A peer counts as held only if the test put it into holds; receiving new_remote_desktop does
  // not add it.
  if (method == "active_session") co_return Json(sc->holds[id].count(arg.get<std::string>()) > 0);
  if (method == "get_remote_list") {
    // Joined with commas and without a trailing one, the form that the manager splits again when
    // it looks for a tab.
    std::string joined;
    for (const auto& p : sc->holds[id]) joined += (joined.empty() ? "" : ",") + p;
    co_return Json(joined);
  }
  if (method == "remote_window_coords") {
    // Asks the main window back while the main window awaits this answer.
    if (weak) co_await weak->get<DesktopMultiWindow>().invokeMethod(kMainWindowId, "get_screen_list", Json(""));
    // After the await only the script is used, not the window.
    co_return Json(sc->coords[id]);
  }
  // Null is not true, so to the manager any other scripted method is an answer without a
  // confirmation.
  co_return Json();
}

// Takes the completer by value, so the waiting coroutine itself keeps it alive.
QCoro::Task<Json> answerWhenTold(std::shared_ptr<SharedCompleter<Json>> pending) {
  co_return co_await pending->future();
}

// Every window runs on a clock of its own that only the test moves.
class Windows : public testing::HostWindows {
protected:
  // Shared with the handlers that services() registers, so what a test changes here takes effect
  // in windows that are already open.
  std::shared_ptr<SessionScript> script = std::make_shared<SessionScript>();

  void advance(std::chrono::milliseconds by) { advanceAll(by); }

  // Combines the real calls of the main window with scripted session windows. The lambdas hold
  // copies of the shared pointers and not the fixture itself.
  WindowServices services() override {
    WindowServices s = HostWindows::services();
    auto sc = script;
    auto pending = pendingMainAnswer;
    s.registerWindows = [sc, pending](WindowRegistry& registry) {
      registerMainWindowCalls(registry);
      // A call to the main window that it answers only when the test says so.
      registry.registerCall(WindowType::Main, "zantorremote-manage-users",
                            [pending](WindowScope&, Json, int64_t) { return answerWhenTold(pending); });
      // Registers each scripted method for each session kind, so that a misdirected call is
      // answered and logged instead of getting lost.
      for (WindowType kind : kSessionWindowKinds)
        for (const char* method : kScriptedCalls)
          registry.registerCall(kind, method,
                                [sc, method = std::string(method)](WindowScope& scope, Json arg, int64_t) {
                                  return answerScripted(sc, &scope, method, std::move(arg));
                                });
    };
    return s;
  }
  // Stays open until a test completes it, which lets a call to the main window wait for as long as
  // the test needs.
  std::shared_ptr<SharedCompleter<Json>> pendingMainAnswer = std::make_shared<SharedCompleter<Json>>();

  CorvidexMultiWindowManager& manager() { return main->get<CorvidexMultiWindowManager>(); }

  // Runs the task on the main window and turns the event loop until it has a value or an
  // exception. The exception is thrown again here, in the test's own call. The coroutine refers to
  // the locals of this function, which is why the function waits for it before returning.
  template <class T>
  T run(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    main->spawn([](QCoro::Task<T> t, std::optional<T>& o, std::exception_ptr& e) -> QCoro::Task<> {
      try {
        o = co_await t;
      } catch (...) {
        e = std::current_exception();
      }
    }(std::move(task), out, error));
    EXPECT_TRUE(pumpUntil([&] { return out.has_value() || error; }));
    if (error) std::rethrow_exception(error);
    return *out;
  }

  // Wraps a task without a value into one that returns true, so that the overload above can tell
  // when it has finished.
  void run(QCoro::Task<> task) {
    run([](QCoro::Task<> t) -> QCoro::Task<bool> {
      co_await t;
      co_return true;
    }(std::move(task)));
  }
  void run(CoreFuture<void> f) {
    ASSERT_TRUE(pumpUntil([&] { return f.isReady(); }));
    f.get();
  }

  // The methods one window received, in order of arrival; calls to other windows are left out.
  std::vector<std::string> methodsTo(int64_t window) {
    std::vector<std::string> out;
    for (const auto& r : script->log)
      if (r.window == window) out.push_back(r.method);
    return out;
  }
};

// Pins the exact start parameters of three kinds. Each kind's first request creates a window, so
// the ids are 1, 2 and 3 in the order of the calls.
TEST_F(Windows, NewWindowGetsTheExactParametersAndItsDefaultFrame) {
  run(manager().newRemoteDesktop("123456789", "pw", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_EQ(manager().windowsOf(WindowType::RemoteDesktop), (std::vector<int64_t>{1}));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->rootWidget()->isVisible(); }));
  WindowScope* w = scopeOf(1);
  EXPECT_EQ(w->bootArgs[2], R"({"type":1,"id":"123456789","password":"pw","forceRelay":null})");
  // The default frame for window 1: 1280 + 20 by 720 + 20.
  EXPECT_EQ(w->rootWidget()->size(), QSize(1300, 740));
  EXPECT_TRUE(manager().getActiveWindows().count(1));

  run(manager().newTerminal("42", std::nullopt, std::nullopt, true, std::nullopt));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(2) != nullptr; }));
  // A terminal writes its unset fields as null, and no isTerminalAdmin appears as long as it was
  // not asked for.
  EXPECT_EQ(scopeOf(2)->bootArgs[2],
            R"({"type":5,"id":"42","password":null,"forceRelay":true,"isSharedPassword":null,"connToken":null})");
  // The values after the id are isRDP, password, isSharedPassword, forceRelay and connToken; the
  // expected text shows that the two optional flags are not mixed up on the way.
  run(manager().newPortForward("7", true, "x", false, std::nullopt, "tok"));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(3) != nullptr; }));
  EXPECT_EQ(
      scopeOf(3)->bootArgs[2],
      R"({"type":4,"id":"7","password":"x","forceRelay":null,"isRDP":true,"isSharedPassword":false,"connToken":"tok"})");
}

TEST_F(Windows, WithOneRemoteWindowANewConnectionIsOnlySentToIt) {
  run(manager().newRemoteDesktop("111111111"));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) != nullptr; }));
  run(manager().newRemoteDesktop("222222222"));
  ASSERT_TRUE(pumpUntil([&] { return !methodsTo(1).empty(); }));
  // The window gets the new connection without an active_session before it, since a single window
  // with tabs on is not asked.
  EXPECT_EQ(methodsTo(1), (std::vector<std::string>{"new_remote_desktop"}));
  EXPECT_EQ(manager().windowsOf(WindowType::RemoteDesktop).size(), 1u);
}

TEST_F(Windows, TheWindowHoldingThePeerIsActivatedAndNothingMore) {
  run(manager().newRemoteDesktop("111111111"));
  run(manager().newRemoteDesktop("222222222"));           // a tab in window 1
  // With the option at N, the next connection gets a window of its own although window 1 is open
  // and active.
  core.script("main_get_local_option", {{"sync", "N"}});  // one window per connection
  run(manager().newRemoteDesktop("333333333"));
  ASSERT_EQ(manager().windowsOf(WindowType::RemoteDesktop), (std::vector<int64_t>{1, 2}));
  // Tabs are back on from here. The windows are asked all the same, because there are now two of
  // them.
  core.reset();
  script->holds[2].insert("333333333");
  // Opening the third peer already asked window 1, so the log is emptied before the request under
  // test.
  script->log.clear();
  run(manager().newRemoteDesktop("333333333"));
  std::vector<std::pair<int64_t, std::string>> seen;
  for (const auto& r : script->log) seen.emplace_back(r.window, r.method + ":" + r.argument.get<std::string>());
  // Window 1 says no, window 2 says yes, and no new_remote_desktop follows: the request ends with
  // that answer.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{{1, "active_session:333333333"},
                                                                {2, "active_session:333333333"}}));
}

TEST_F(Windows, AHiddenWindowIsRestoredAndReused) {
  core.script("main_get_local_option", {{"sync", "N"}});
  run(manager().newFileTransfer("555555555"));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->rootWidget()->isVisible(); }));
  // Puts window 1 among the hidden ones, which makes it a candidate for reuse.
  run(manager().unregisterActiveWindow(1));
  EXPECT_TRUE(manager().inactiveWindows().count(1));
  // The numbers are written as reals because the reader does not accept integers.
  const auto frame =
      R"({"width":800.0,"height":600.0,"offsetWidth":100.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})";
  run(main->get<PlatformFFI>().bind().setLocalFrondOption("wm_FileTransfer", frame));
  // A file drop opens without tabs, so it looks for a hidden window first and finds window 1.
  run(manager().newFileDrop("666666666", std::nullopt, {"C:\\a.txt"}));
  EXPECT_EQ(manager().windowsOf(WindowType::FileTransfer), (std::vector<int64_t>{1}));
  EXPECT_FALSE(manager().inactiveWindows().count(1));
  ASSERT_FALSE(script->log.empty());
  // Only the last entry is compared, since the window may receive other calls before the request
  // itself.
  EXPECT_EQ(script->log.back().method, "new_file_transfer");
  EXPECT_EQ(script->log.back().argument.get<std::string>(),
            R"({"type":2,"id":"666666666","password":null,"initialDroppedFiles":["C:\\a.txt"]})");
  // offsetWidth and offsetHeight are the left and top edges: the saved 100 and 50 become the
  // position of the 800 x 600 window.
  EXPECT_EQ(scopeOf(1)->rootWidget()->geometry(), QRect(100, 50, 800, 600));
}

TEST_F(Windows, TwoRequestsTogetherCreateOneWindowForAPeer) {
  core.script("main_get_local_option", {{"sync", "N"}});
  script->holds[1].insert("777777777");
  // Both tasks start as soon as they are created, so the second request arrives while the first is
  // under way. It has to wait for its turn and then finds window 1 listed; without the turns both
  // could see an empty list and create a window each.
  auto a = manager().newViewCamera("777777777");
  auto b = manager().newViewCamera("777777777");
  run(std::move(a));
  run(std::move(b));
  EXPECT_EQ(manager().windowsOf(WindowType::ViewCamera).size(), 1u);
}

// While the main window waits for a session window's coordinates, that window calls the main
// window back. The test ends only if the main window can answer a call while one of its own is
// open.
TEST_F(Windows, CallsNestWithoutDeadlock) {
  core.script("main_get_local_option", {{"sync", "N"}});
  // One window per connection, so the peers end up in windows 1, 2 and 3.
  for (const char* peer : {"100000001", "100000002", "100000003"}) run(manager().newRemoteDesktop(peer));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(3) != nullptr; }));
  script->coords[2] = R"({"c":2})";
  script->coords[3] = R"({"c":3})";
  auto& dmw1 = scopeOf(1)->get<DesktopMultiWindow>();
  // The argument is the asking window's id as text. Window 1 is left out of the collection, so the
  // answer holds what windows 2 and 3 said.
  const Json answer = run(dmw1.invokeMethod(kMainWindowId, "remote_window_coords", Json("1")));
  EXPECT_EQ(answer, Json(R"(["{\"c\":2}","{\"c\":3}"])"));
  // An argument that is not a number is answered with null instead of an error.
  EXPECT_EQ(run(dmw1.invokeMethod(kMainWindowId, "remote_window_coords", Json("x"))), Json());
}

TEST_F(Windows, ClosingAllWindowsSavesEveryFrame) {
  core.script("main_get_local_option", {{"sync", "N"}});
  run(manager().newRemoteDesktop("100000001"));
  run(manager().newFileTransfer("100000002"));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(2) && scopeOf(2)->rootWidget()->isVisible(); }));
  // The window has to name its peer, since the frame is saved for the peer as well as for the
  // kind.
  script->holds[1].insert("100000001");
  // Two different frames, so that a mix-up between the kinds would show in the saved widths.
  scopeOf(1)->rootWidget()->setGeometry(10, 20, 900, 700);
  scopeOf(2)->rootWidget()->setGeometry(30, 40, 500, 400);
  run([](CorvidexMultiWindowManager& m) -> QCoro::Task<bool> {
    co_await m.closeAllSubWindows();
    co_return true;
  }(manager()));
  Corvidex& bind = main->get<PlatformFFI>().bind();
  const auto rd = LastWindowPosition::loadFromString(bind.getLocalFrondOption("wm_RemoteDesktop"));
  const auto ft = LastWindowPosition::loadFromString(bind.getLocalFrondOption("wm_FileTransfer"));
  ASSERT_TRUE(rd && ft);
  EXPECT_EQ(*rd->width, 900.0);
  EXPECT_EQ(*ft->width, 500.0);
  EXPECT_EQ(
      LastWindowPosition::loadFromString(bind.mainGetPeerFrondOptionSync("100000001", "wm_RemoteDesktop"))->offsetWidth,
      10.0);
  // Closing also empties the list of the kind, so a later request creates a new window.
  EXPECT_TRUE(manager().windowsOf(WindowType::RemoteDesktop).empty());
}

// Whole numbers keep their .0 and unset fields are written as null, so the text reads back to an
// equal value. Text that is empty or not JSON gives no position instead of an exception.
TEST(LastWindowPosition, TextFormKeepsRealsAndExplicitNulls) {
  LastWindowPosition p{1280.0, 720.0, std::nullopt, 5.5, true, std::nullopt};
  EXPECT_EQ(
      p.toString(),
      R"({"width":1280.0,"height":720.0,"offsetWidth":null,"offsetHeight":5.5,"isMaximized":true,"isFullscreen":null})");
  EXPECT_EQ(LastWindowPosition::loadFromString(p.toString()), p);
  EXPECT_EQ(LastWindowPosition::loadFromString(""), std::nullopt);
  EXPECT_EQ(LastWindowPosition::loadFromString(R"({"width":1280})"), std::nullopt) << "an integer is not a saved real";
  EXPECT_EQ(LastWindowPosition::loadFromString("nope"), std::nullopt);
}

// The saved width is far too small, the height too large and the left edge beyond the screen, so
// neither size nor place can be kept.
TEST_F(Windows, RestoreCorrectsSizesAndFramesOffEveryScreen) {
  Corvidex& bind = main->get<PlatformFFI>().bind();
  auto& wm = main->get<WindowManager>();
  run(bind.setLocalFrondOption(
      "wm_Main",
      R"({"width":0.5,"height":9000.0,"offsetWidth":5000.0,"offsetHeight":10.0,"isMaximized":false,"isFullscreen":false})"));
  run([](WindowScope& s) -> QCoro::Task<bool> {
    co_await restoreWindowPosition(s, WindowType::Main);
    co_return true;
  }(*main));
  const QRectF b = run(wm.getBounds(true));
  EXPECT_EQ(b.size(), QSizeF(1280, 720));
  // In a usable area of 1920 x 1040 a window of 1280 x 720 is centred at 320,160.
  EXPECT_EQ(b.topLeft(), QPointF((1920 - 1280) / 2, (1040 - 720) / 2)) << "off every screen: centred";
}

TEST_F(Windows, MainWindowLogsNoConnectArguments) {
  // The handler answers and the arguments are left out of its log line; the opening itself runs.
  QLoggingCategory::setFilterRules("zr.*=true");
  // Held in an optional so that the capture can end before the test does, right after its log
  // checks.
  std::optional<testing::LogCapture> log(std::in_place);
  auto& dmw = main->get<DesktopMultiWindow>();
  // The flags must all be present, as a connect call without them is refused; the optional values
  // may be null.
  const Json args{{"id", "123123123"},    {"isFileTransfer", false},     {"isViewCamera", false},
                  {"isTerminal", false},  {"isTcpTunneling", false},     {"isRDP", false},
                  {"password", "secret"}, {"isSharedPassword", nullptr}, {"forceRelay", nullptr},
                  {"connToken", nullptr}};
  run(dmw.invokeMethod(kMainWindowId, "connect", args));
  EXPECT_FALSE(log->mentions("secret"));
  EXPECT_TRUE(log->mentions("[Main] call connect"));
  log.reset();
  EXPECT_EQ(manager().windowsOf(WindowType::RemoteDesktop).size(), 1u);
  // The text is window id, peer, session and kind. The x is no window id, and the call comes back
  // with null.
  EXPECT_EQ(run(dmw.invokeMethod(kMainWindowId, "move_tab_to_new_window", Json("x,1,2,RemoteDesktop"))), Json());
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// Covers the way from command line arguments through a link to the start parameters of the window.
TEST_F(Windows, ALinkOpensARemoteDesktopWindowAndOnlyAnAdminTerminalCarriesItsFlag) {
  ASSERT_TRUE(handleUriLink(*main, LinkSource::fromArgs({"--connect", "123456789", "--password", "p+1 2", "--relay"})));
  advance(std::chrono::milliseconds(0));  // links open on the next turn of the window's clock
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) != nullptr; }));
  // The plus sign and the space of the password arrive unchanged, although the arguments travel as
  // a link.
  EXPECT_EQ(scopeOf(1)->bootArgs[2], R"({"type":1,"id":"123456789","password":"p+1 2","forceRelay":true})");
  ASSERT_TRUE(handleUriLink(*main, LinkSource::fromArgs({"--terminal-admin", "42"})));
  advance(std::chrono::milliseconds(0));  // links open on the next turn of the window's clock
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(2) != nullptr; }));
  EXPECT_NE(scopeOf(2)->bootArgs[2].find(R"("isTerminalAdmin":true)"), std::string::npos);
  ASSERT_TRUE(handleUriLink(*main, LinkSource::fromArgs({"--terminal", "43"})));
  advance(std::chrono::milliseconds(0));  // links open on the next turn of the window's clock
  // Window 1 is a remote desktop and window 2 a terminal that does not hold peer 43, so this
  // terminal gets window 3.
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(3) != nullptr; }));
  // The flag is absent, not false: it must not carry over from the administrator terminal opened
  // before.
  EXPECT_EQ(scopeOf(3)->bootArgs[2].find("isTerminalAdmin"), std::string::npos);
}

}  // namespace
}  // namespace zr

#include "foundation/multiwindow/connect.h"

namespace zr {
namespace {

TEST_F(Windows, ConnectFromASessionWindowAsksTheMainWindow) {
  run(manager().newFileTransfer("111111111"));
  // The session window needs its own services before connect can be called on it.
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->locator().isRegistered<PlatformFFI>(); }));
  ConnectOptions o;
  o.isViewCamera = true;
  o.password = "pw";
  // The id is given as a user may type it; the spaces are gone by the time it reaches the new
  // window.
  run(connect(*scopeOf(1), "222 333 444", o));
  // The camera window is listed by the main window's manager, which shows that the session window
  // did not open it itself.
  ASSERT_TRUE(pumpUntil([&] { return !manager().windowsOf(WindowType::ViewCamera).empty(); }));
  const int64_t camera = manager().windowsOf(WindowType::ViewCamera).front();
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(camera) != nullptr; }));
  EXPECT_EQ(scopeOf(camera)->bootArgs[2], R"({"type":3,"id":"222333444","password":"pw","forceRelay":false})");
}

// Needs no real window: the hooks only write down which way was taken. Without a key the selected
// tab is closed, and in a terminal window the key plays no part.
TEST(CloseConnection, ATerminalWindowClosesWholeOtherWindowsCloseATab) {
  WindowScope scope;
  std::vector<std::string> log;
  auto hooks = std::make_shared<TabCloseHooks>();
  hooks->closeBy = [&](std::optional<std::string> key) { log.push_back("tab:" + key.value_or("selected")); };
  scope.locator().put(hooks);
  closeConnection(scope, std::string("p1"));
  closeConnection(scope);
  hooks->isTerminalWindow = true;
  hooks->onCloseWindow = [&]() -> QCoro::Task<> {
    log.push_back("window");
    co_return;
  };
  closeConnection(scope, std::string("ignored"));
  EXPECT_EQ(log, (std::vector<std::string>{"tab:p1", "tab:selected", "window"}));
}

}  // namespace
}  // namespace zr

#include "foundation/theme/theme_controller.h"

namespace zr {
namespace {

TEST_F(Windows, AThemeChangeInTheMainWindowReachesASessionWindow) {
  run(manager().newRemoteDesktop("123123123"));
  // The change is made only after the session window has its theme controller, because the test
  // checks that a running window follows.
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->locator().isRegistered<ThemeController>(); }));
  auto& remoteTheme = scopeOf(1)->get<ThemeController>();
  // The controller of the main window makes the change, and the one in the session window has to
  // follow without being called here.
  run(main->get<ThemeController>().changeDarkMode(ThemeMode::dark));
  EXPECT_EQ(main->get<PlatformFFI>().bind().mainGetLocalOption("theme"), "dark");
  ASSERT_TRUE(pumpUntil([&] { return remoteTheme.runningMode() == ThemeMode::dark; }));
  EXPECT_TRUE(remoteTheme.currentTheme().darkBrightness);
  run(main->get<ThemeController>().changeDarkMode(ThemeMode::system));
  EXPECT_EQ(main->get<PlatformFFI>().bind().mainGetLocalOption("theme"), "") << "system is stored as unset";
  ASSERT_TRUE(pumpUntil([&] { return remoteTheme.runningMode() == ThemeMode::system; }));
}

}  // namespace
}  // namespace zr

#include "foundation/theme/refresh_wrapper.h"

namespace zr {
namespace {

TEST_F(Windows, ALanguageChangeRebuildsTheSessionWindows) {
  run(manager().newFileTransfer("123123124"));
  // Waits for the widget that announces rebuilds, so that none can be missed before the connection
  // is made.
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->rootWidget()->findChild<RefreshWrapper*>(); }));
  int rebuilds = 0;
  QObject::connect(scopeOf(1)->rootWidget()->findChild<RefreshWrapper*>(), &RefreshWrapper::rebuilt,
                   [&] { ++rebuilds; });
  run(main->get<PlatformFFI>().bind().mainChangeLanguage("de"));
  // At least one rebuild is required; further ones do no harm to the test.
  EXPECT_TRUE(pumpUntil([&] { return rebuilds >= 1; }));
}

// What each flow of a closing window did after its await.
struct AfterAwait {
  std::vector<std::string> steps;
};

// This and the next four coroutines each wait for a different source and note a step only after it
// has answered. An empty list at the end therefore means that none of them was resumed. The record
// is shared, so it exists however long a flow lives.
QCoro::Task<> awaitCore(Corvidex& bind, std::shared_ptr<AfterAwait> a) {
  co_await bind.mainGetOption("never-answered");
  a->steps.push_back("core future");
}
QCoro::Task<> awaitChannel(WindowManager& wm, std::shared_ptr<AfterAwait> a) {
  co_await wm.isMaximized();
  a->steps.push_back("channel call");
}
QCoro::Task<> awaitWindowCall(DesktopMultiWindow& dmw, std::shared_ptr<AfterAwait> a) {
  // The main window answers this method only when the test completes pendingMainAnswer.
  co_await dmw.invokeMethod(kMainWindowId, "zantorremote-manage-users", Json(""));
  a->steps.push_back("window call");
}
QCoro::Task<> awaitSleep(WindowScope& w, std::shared_ptr<AfterAwait> a) {
  // The hour runs on the window's own clock, which only the test moves, so it does not pass by
  // itself.
  co_await sleepFor(w, std::chrono::hours(1));
  a->steps.push_back("sleep");
}
QCoro::Task<> awaitDialog(CoreFuture<int> answer, std::shared_ptr<AfterAwait> a) {
  co_await answer;
  a->steps.push_back("dialog result");
}

// Closing a window has to end the flows that wait in it while its objects still exist; answers
// that arrive afterwards must not run any of their code.
TEST_F(Windows, AClosingWindowEndsEveryWaitingFlowBeforeItsObjectsGo) {
  run(manager().newRemoteDesktop("123456789"));
  ASSERT_TRUE(pumpUntil([&] {
    auto* s = scopeOf(1);
    return s && s->locator().tryFind<PlatformFFI>() && s->get<PlatformFFI>().hasBind() && s->rootWidget()->isVisible();
  }));
  WindowScope* w = scopeOf(1);
  auto after = std::make_shared<AfterAwait>();
  bool streamHeard = false;
  // Listens for an event that is sent only after the window has closed, so hearing it would mean
  // that the handler outlived the window.
  w->get<PlatformFFI>().registerEventHandler("probe", "probe", [&streamHeard](const EventMap&) -> QCoro::Task<> {
    streamHeard = true;
    co_return;
  });
  // The core takes the call but gives no answer, which keeps the first flow waiting.
  core.script("main_get_option", {{"silent", true}});
  SharedCompleter<int> dialog(*w);
  using testing::startFlow;
  std::vector<std::shared_ptr<testing::FlowOutcome<bool>>> flows{
      startFlow(*w, awaitCore(w->get<PlatformFFI>().bind(), after)),
      startFlow(*w, awaitChannel(w->get<WindowManager>(), after)),
      startFlow(*w, awaitWindowCall(w->get<DesktopMultiWindow>(), after)), startFlow(*w, awaitSleep(*w, after)),
      startFlow(*w, awaitDialog(dialog.future(), after))};
  // The core has received the request, so that flow has reached its await.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_get_option") > 0; }));
  const size_t waiting = w->guard()->parkedFlows();
  // A lower bound, because flows of the window itself may be waiting as well.
  EXPECT_GE(waiting, flows.size());

  QPointer<WindowScope> gone = w;
  bool closedFirst = false;
  // Runs at the moment the window announces its closing and records whether its services can still
  // be found then.
  QObject::connect(w, &WindowScope::closing, [&] { closedFirst = gone && w->locator().tryFind<PlatformFFI>(); });
  cvx::WindowHost::instance().window(1)->forceClose();
  // Carries out the pending deletions now, so that the pointer check below sees the window really
  // gone.
  zr::testing::flushDeletes();
  EXPECT_TRUE(gone.isNull());
  for (const auto& f : flows) EXPECT_TRUE(f->closed);
  EXPECT_TRUE(closedFirst) << "the flows ended while the window's objects still existed";

  // Whatever the closed window was waiting for arrives now, and nothing of it runs.
  dialog.complete(1);
  // Answers the window call after the window that asked has gone.
  pendingMainAnswer->complete(Json("late"));
  zr::testing::coreControl(core, "emit_global", {{"event", {{"name", "probe"}}}});
  // The main window's call is answered after all of that has been delivered.
  coreTurn();
  // The message is built only if the check fails, and then the list has a first element to name.
  EXPECT_TRUE(after->steps.empty()) << after->steps.front();
  EXPECT_FALSE(streamHeard);
  EXPECT_TRUE(manager().windowsOf(WindowType::RemoteDesktop).size() <= 1u);
}

}  // namespace
}  // namespace zr

#include "foundation/state/state_global.h"

#include <QLineEdit>

#include <ostream>

// GoogleTest finds PrintTo through the namespace of the type, so the overload for QRectF stands in
// the global one and the one for LastWindowPosition in zr.
static void PrintTo(const QRectF& r, std::ostream* os) {
  *os << r.left() << "," << r.top() << " " << r.width() << "x" << r.height();
}

namespace zr {

static void PrintTo(const LastWindowPosition& p, std::ostream* os) { *os << p.toString(); }

namespace {

// Saving a maximised window must keep the size it had before, so that it has a normal frame to
// return to; only the flag changes.
TEST_F(Windows, AMaximisedSessionWindowSavesItsNormalFramesWithTheFlag) {
  core.script("main_get_local_option", {{"sync", "N"}});
  run(manager().newRemoteDesktop("100000001"));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->rootWidget()->isVisible(); }));
  // Two peers in one window, so the save has to write a frame for each of them besides the one for
  // the kind.
  script->holds[1] = {"100000001", "100000002"};
  Corvidex& bind = main->get<PlatformFFI>().bind();
  const std::string kindFrame = LastWindowPosition{800.0, 600.0, 10.0, 20.0, false, false}.toString();
  run(bind.setLocalFrondOption("wm_RemoteDesktop", kindFrame));
  // A frame that differs from the kind's, to show that this peer keeps its own 700 x 500.
  bind.mainSetPeerFrondOptionSync("100000001", "wm_RemoteDesktop",
                                  LastWindowPosition{700.0, 500.0, 30.0, 40.0, false, false}.toString());
  // An empty text counts as no frame, so this peer takes over the 800 x 600 of the kind.
  bind.mainSetPeerFrondOptionSync("100000002", "wm_RemoteDesktop", "");
  run(main->get<DesktopMultiWindow>().controller(1).maximize());
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1)->rootWidget()->isMaximized(); }));

  run(saveWindowPosition(*main, WindowType::RemoteDesktop, 1, true));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind.getLocalFrondOption("wm_RemoteDesktop")),
            (LastWindowPosition{800.0, 600.0, 10.0, 20.0, true, false}));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind.mainGetPeerFrondOptionSync("100000001", "wm_RemoteDesktop")),
            (LastWindowPosition{700.0, 500.0, 30.0, 40.0, true, false}));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind.mainGetPeerFrondOptionSync("100000002", "wm_RemoteDesktop")),
            (LastWindowPosition{800.0, 600.0, 10.0, 20.0, true, false}))
      << "a peer without a frame of its own keeps the kind's";
}

TEST_F(Windows, AnIncomingOnlyMainWindowSavesItsFrameAsNeverMaximised) {
  core.script("is_incoming_only", {{"sync", true}});
  run(main->get<WindowManager>().maximize());
  ASSERT_TRUE(pumpUntil([&] { return main->rootWidget()->isMaximized(); }));
  const QRect g = main->rootWidget()->geometry();
  run(saveWindowPosition(*main, WindowType::Main, std::nullopt, true));
  // The frame goes under a key of its own and holds the current geometry. isMaximized is saved as
  // false although the window is maximised at that moment.
  EXPECT_EQ(LastWindowPosition::loadFromString(main->get<PlatformFFI>().bind().getLocalFrondOption("wm_incoming_Main")),
            (LastWindowPosition{double(g.width()), double(g.height()), double(g.x()), double(g.y()), false, false}));
}

TEST_F(Windows, FullScreenOfTheStateReachesTheWindowAndIsRestored) {
  run(manager().newFileTransfer("100000003"));
  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->locator().isRegistered<StateGlobal>(); }));
  WindowScope& session = *scopeOf(1);
  QWidget* window = session.rootWidget();
  // Only the state is changed here; the window has to follow it by itself.
  session.get<StateGlobal>().setFullscreen(true);
  EXPECT_TRUE(pumpUntil([&] { return window->isFullScreen(); }));
  session.get<StateGlobal>().setFullscreen(false);
  EXPECT_TRUE(pumpUntil([&] { return !window->isFullScreen(); }));

  Corvidex& bind = main->get<PlatformFFI>().bind();
  // The last value is the saved full screen flag, which the restore below has to apply.
  run(bind.setLocalFrondOption("wm_FileTransfer",
                               LastWindowPosition{800.0, 600.0, 10.0, 20.0, false, true}.toString()));
  run(restoreWindowPosition(session, WindowType::FileTransfer, 1));
  // The window's clock stands still unless moved, so without this step the delayed change would
  // never come.
  advance(std::chrono::milliseconds(300));  // full screen follows the restored frame a moment later
  EXPECT_TRUE(pumpUntil([&] { return window->isFullScreen(); }));
  EXPECT_TRUE(session.get<StateGlobal>().fullscreen());

  main->get<StateGlobal>().setFullscreen(true);
  EXPECT_TRUE(pumpUntil([&] { return main->rootWidget()->isFullScreen(); }))
      << "the main window through its window manager";
}

TEST_F(Windows, ConnectTakesTheKeyboardFromTheTextFieldOfItsWindow) {
  auto* field = new QLineEdit(main->rootWidget());
  field->show();
  field->setFocus();
  // Makes sure that the field has the focus before the call, as the later check would otherwise
  // prove nothing.
  ASSERT_EQ(main->rootWidget()->focusWidget(), field);
  run(connect(*main, "123 456 789", {}, field));
  // The window itself becomes its focus widget; it is not enough that the field loses the focus.
  EXPECT_EQ(main->rootWidget()->focusWidget(), main->rootWidget());
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(manager().windowsOf(WindowType::RemoteDesktop).size(), 1u);

  ASSERT_TRUE(pumpUntil([&] { return scopeOf(1) && scopeOf(1)->rootWidget()->isVisible(); }));
  auto* other = new QLineEdit(scopeOf(1)->rootWidget());
  other->show();
  other->setFocus();
  ConnectOptions camera;
  camera.isViewCamera = true;
  // From a session window the main window does the opening, yet the focus has to leave the field
  // in the calling window.
  run(connect(*scopeOf(1), "987654321", camera, other));
  EXPECT_EQ(scopeOf(1)->rootWidget()->focusWidget(), scopeOf(1)->rootWidget()) << "also where the main window opens it";
  // Qt gives the focus back to a window's focus widget on activation, so the field must no longer
  // be that widget.
  scopeOf(1)->rootWidget()->activateWindow();
  EXPECT_FALSE(other->hasFocus()) << "nor when the window is activated again";
}

TEST_F(Windows, AnyCallIsLoggedWithoutItsSecrets) {
  QLoggingCategory::setFilterRules("zr.*=true");
  testing::LogCapture log;
  // Hides a secret in three places: directly under password, two levels down under access_token,
  // and inside the text of a link.
  const Json args{{"peer", "123456789"},
                  {"password", "pw-4711"},
                  {"options", {{"session", {{"access_token", "tok-4712"}}}}},
                  {"link", "zantorremote://connect/123456789?password=lnk-4713"}};
  // No handler is registered for this method. The answer is null, but the call is logged all the
  // same, so the secrets must be removed for unknown calls too.
  EXPECT_EQ(run(main->get<DesktopMultiWindow>().invokeMethod(kMainWindowId, "a_later_call", args)), Json());
  EXPECT_TRUE(log.mentions("[Main] call a_later_call"));
  // The peer id stays readable; only the secrets are taken out.
  EXPECT_TRUE(log.mentions("123456789"));
  for (const char* secret : {"pw-4711", "tok-4712", "lnk-4713", "zantorremote://connect"})
    EXPECT_FALSE(log.mentions(secret)) << secret;
}

// rect is the expected result, empty if the parameters hold no rectangle. With fails set, reading
// must throw, and rect is not looked at.
struct ScreenRectCase {
  const char* label;
  const char* params;
  std::optional<QRectF> rect;
  bool fails = false;
};

class ScreenRects : public ::testing::TestWithParam<ScreenRectCase> {};

TEST_P(ScreenRects, AreReadFromRealsAndIntegers) {
  const auto& c = GetParam();
  const Json params = Json::parse(c.params);
  if (c.fails) {
    EXPECT_ANY_THROW(parseParamScreenRect(params));
    return;
  }
  EXPECT_EQ(parseParamScreenRect(params), c.rect);
}

// The sides are edges, so sizes come from differences: in the mixed case 0 - -1280 gives a width
// of 1280 and 1024.5 - 0.5 a height of 1024. Null counts as absent, while a side that is a text or
// missing is an error.
INSTANTIATE_TEST_SUITE_P(
    Frames, ScreenRects,
    ::testing::Values(ScreenRectCase{"reals", R"({"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})",
                                     QRectF(0, 0, 1920, 1080)},
                      ScreenRectCase{"integers", R"({"screen_rect":{"l":1920,"t":0,"r":3840,"b":1080}})",
                                     QRectF(1920, 0, 1920, 1080)},
                      ScreenRectCase{"mixed", R"({"screen_rect":{"l":-1280,"t":0.5,"r":0,"b":1024.5}})",
                                     QRectF(-1280, 0.5, 1280, 1024)},
                      ScreenRectCase{"absent", R"({"peer_id":"1"})", std::nullopt},
                      ScreenRectCase{"null", R"({"screen_rect":null})", std::nullopt},
                      ScreenRectCase{"text", R"({"screen_rect":{"l":"0","t":0,"r":1,"b":1}})", std::nullopt, true},
                      ScreenRectCase{"missingSide", R"({"screen_rect":{"l":0,"t":0,"r":1}})", std::nullopt, true}),
    [](const ::testing::TestParamInfo<ScreenRectCase>& i) { return std::string(i.param.label); });

struct CallArgumentCase {
  const char* label;
  const char* method;
  const char* argument;
  bool bad;  // refused as a bad argument
};

class MainCallArguments : public ::testing::TestWithParam<CallArgumentCase> {};

TEST_P(MainCallArguments, ReadIntoARequestOrAreRefused) {
  const auto& c = GetParam();
  const Json argument = Json::parse(c.argument);
  if (c.bad) {
    EXPECT_THROW(readMainWindowCall(c.method, argument), std::exception);
    return;
  }
  // Checks only that the argument is accepted; the values read from it are compared in
  // ReadWhatTheyCarry.
  EXPECT_NO_THROW(readMainWindowCall(c.method, argument));
}

// The large numbers do not fit their types: 39999999999999999999 is beyond 64 bits, and 4294967296
// is 2^32, which would wrap to 0 in 32 bits. Moving a tab and asking for coordinates accept any of
// these arguments, and an unknown method is not checked at all.
INSTANTIATE_TEST_SUITE_P(
    Calls, MainCallArguments,
    ::testing::Values(
        CallArgumentCase{"hide", "hide", R"({"id":3})", false},
        CallArgumentCase{"hideIdOutOfRange", "hide", R"({"id":39999999999999999999})", true},
        CallArgumentCase{"showIdAsText", "show", R"({"id":"3"})", true},
        CallArgumentCase{"bumpOutOfRange", "bump_mouse", R"({"dx":4294967296,"dy":0})", true},
        CallArgumentCase{"connectWithoutFlags", "connect", R"({"id":"123"})", true},
        CallArgumentCase{"connectPasswordNotText", "connect",
                         R"({"id":"1","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,)"
                         R"("isTcpTunneling":false,"isRDP":false,"password":5})",
                         true},
        CallArgumentCase{"monitorNotAText", "open_monitor_session", R"({"window_id":1})", true},
        CallArgumentCase{"moveTabAnything", "move_tab_to_new_window", R"({"x":1})", false},
        CallArgumentCase{"coordsNotANumber", "remote_window_coords", R"("12a")", false},
        CallArgumentCase{"unknownMethodAnyArgument", "no_such_call", R"([1,{"a":null}])", false}),
    [](const ::testing::TestParamInfo<CallArgumentCase>& i) { return std::string(i.param.label); });

TEST(MainCallArguments, ReadWhatTheyCarry) {
  const auto move = std::get<MoveTabCall>(readMainWindowCall("move_tab_to_new_window", Json("7,peer,sid,RemoteDesktop")));
  EXPECT_EQ(move.windowId, 7);
  EXPECT_EQ(move.peerId, "peer");
  EXPECT_EQ(move.sessionId, "sid");
  EXPECT_EQ(move.kind, WindowType::RemoteDesktop);
  EXPECT_TRUE(move.problems.empty());
  // The text has two defects, an id that is not a number and a missing kind. Both are reported in
  // problems, and the call is still returned instead of refused.
  const auto bad = std::get<MoveTabCall>(readMainWindowCall("move_tab_to_new_window", Json("x7,peer")));
  EXPECT_EQ(bad.windowId, std::nullopt);
  EXPECT_EQ(bad.kind, std::nullopt);
  EXPECT_EQ(bad.problems.size(), 2u);
  EXPECT_EQ(std::get<RemoteWindowCoordsCall>(readMainWindowCall("remote_window_coords", Json("12"))).windowId, 12);
  // Too large for 64 bits: the id is left unset here, whereas hide refuses such a number.
  EXPECT_EQ(std::get<RemoteWindowCoordsCall>(readMainWindowCall("remote_window_coords", Json("99999999999999999999")))
                .windowId,
            std::nullopt);
  const auto c = std::get<ConnectCall>(readMainWindowCall(
      "connect", Json::parse(R"({"id":"1","isFileTransfer":false,"isViewCamera":true,"isTerminal":false,)"
                             R"("isTcpTunneling":false,"isRDP":false,"forceRelay":null,"password":"pw"})")));
  EXPECT_TRUE(c.isViewCamera);
  // An explicit null reads the same as a field that was left out, as connToken shows two lines
  // further on.
  EXPECT_EQ(c.forceRelay, std::nullopt);
  EXPECT_EQ(c.password, "pw");
  EXPECT_EQ(c.connToken, std::nullopt);
  // An argument that carries a JSON text of its own is bounded as well.
  const std::string deep = R"({"window_id":1,"v":)" + std::string(300, '[') + std::string(300, ']') + "}";
  // 300 nested arrays are more than the reader allows. The test asks for this one exception type,
  // so a general parse failure would not pass.
  EXPECT_THROW(readMainWindowCall("open_monitor_session", Json(deep)), OutsideJsonError);
}

// Checks the calculation alone, without windows: the screens are handed in as a list.
TEST(RestoredFrames, KeepSaneSizesAndOnlyPlacesOnAScreen) {
  const std::vector<QRectF> screens{QRectF(0, 0, 1920, 1080)};
  LastWindowPosition pos;
  // One absurdly large and one tiny size; the test expects the default 1280 x 720 in their place.
  pos.width = 1e308;
  pos.height = 0.5;
  pos.offsetWidth = 100.0;
  pos.offsetHeight = 100.0;
  RestoredFrame f = placeRestoredFrame(pos, 0, screens);
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 720);
  EXPECT_EQ(f.position, QPointF(100, 100));
  // Moved by the shift of a new window; off every screen it keeps no place.
  EXPECT_EQ(placeRestoredFrame(pos, 56, screens).position, QPointF(156, 156));
  // The shift moves the left edge to 100 + 1915 = 2015, past the screen's right edge at 1920.
  EXPECT_EQ(placeRestoredFrame(pos, 1915, screens).position, std::nullopt);
  pos.offsetWidth = -1e308;
  EXPECT_EQ(placeRestoredFrame(pos, 0, screens).position, std::nullopt);
  // Even when no screens are known, such an extreme value is not taken as a place.
  EXPECT_EQ(placeRestoredFrame(pos, 0, {}).position, std::nullopt);
  pos.offsetWidth = 3000.0;
  // With no screens to compare against, a plausible position is kept, although 3000 would be off
  // the screen used above.
  EXPECT_EQ(placeRestoredFrame(pos, 0, {}).position, QPointF(3000, 100));
  pos.offsetHeight = std::nullopt;
  // Both offsets are needed for a place; one alone gives none.
  EXPECT_EQ(placeRestoredFrame(pos, 0, {}).position, std::nullopt);
}

}  // namespace
}  // namespace zr
