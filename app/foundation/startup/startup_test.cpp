/*
 * Tests start-up in two layers. The role tests call chooseRole and redactArgs directly, without a
 * window. The Startup tests run appMain over the core fixture, pump events until the role's
 * asynchronous steps have happened, and then check the recorded core calls, the registered event
 * handlers and the root widget. A session object that only notes its calls stands in for the
 * global session, so a test can tell which service steps a role asked for.
 */
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"

#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "testing/core_fixture.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/pump.h"
#include "foundation/theme/theme_controller.h"
#include "testing/top_level.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace zr {
namespace {

using Args = std::vector<std::string>;

// Position matters here: "--cm" after another argument still gives the main window, while
// "--install" is found in second place. Types 0 and 9 lie on either side of the valid 1 to 5, and
// empty parameter text counts as an object without a type.
TEST(Roles, ChosenFromTheArguments) {
  struct Case {
    Args args;
    Role role;
    std::optional<DesktopType> desktop;
    std::string appType;
  } cases[] = {
      {{}, Role::mainWindow, DesktopType::main, "main"},
      {{"--connect", "123"}, Role::mainWindow, DesktopType::main, "main"},
      {{"--cm"}, Role::connectionManager, DesktopType::cm, "cm"},
      {{"--other", "--cm"}, Role::mainWindow, DesktopType::main, "main"},
      {{"--server"}, Role::server, DesktopType::main, "main"},
      {{"--other", "--install"}, Role::installPage, std::nullopt, "main"},
      {{"multi_window", "2", R"({"type":1,"id":"1"})"}, Role::sessionWindow, DesktopType::remote, "remote"},
      {{"multi_window", "2", R"({"type":2})"}, Role::sessionWindow, DesktopType::fileTransfer, "file transfer"},
      {{"multi_window", "2", R"({"type":3})"}, Role::sessionWindow, DesktopType::viewCamera, "view camera"},
      {{"multi_window", "2", R"({"type":4})"}, Role::sessionWindow, DesktopType::portForward, "port forward"},
      {{"multi_window", "2", R"({"type":5})"}, Role::sessionWindow, DesktopType::terminal, "terminal"},
      {{"multi_window", "2", R"({"type":0})"}, Role::unknownWindow, std::nullopt, ""},
      {{"multi_window", "2", ""}, Role::unknownWindow, std::nullopt, ""},
      {{"multi_window", "2", R"({"type":9})"}, Role::unknownWindow, std::nullopt, ""},
      {{"multi_window", "4", R"({"type":"zantorremote-manage-users","dark":true})"},
       Role::manageUsers,
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    auto r = chooseRole(c.args);
    EXPECT_EQ(r.role, c.role) << redactArgs(c.args);
    EXPECT_EQ(r.desktopType, c.desktop) << redactArgs(c.args);
    EXPECT_EQ(r.appType, c.appType) << redactArgs(c.args);
  }
  // The ordered JSON keeps insertion order, so the added windowId must come last, and as the
  // number 7 rather than the text "7".
  auto r = chooseRole({"multi_window", "7", R"({"type":1,"id":"x"})"});
  EXPECT_EQ(r.params.dump(), R"({"type":1,"id":"x","windowId":7})");
}

// The secrets sit in different shapes: a query key, the value after a flag, a link's query and a
// JSON field. The last two checks make sure that redaction still leaves the flag and the peer's
// address readable.
TEST(Roles, LaunchArgsAreLoggedWithoutSecrets) {
  const Args args{"--connect",
                  "123/r@host?key=routekey",
                  "--password",
                  "p+1 2",
                  "zantorremote://connect/1?password=x",
                  "multi_window",
                  R"({"id":"1","password":"pw","type":1})"};
  const std::string line = redactArgs(args);
  for (const char* secret : {"routekey", "p+1 2", "password=x", "\"pw\""})
    EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
  EXPECT_NE(line.find("--connect"), std::string::npos);
  EXPECT_NE(line.find("123/r@host?"), std::string::npos);
}

// Starts a role through the real start-up over the real stand-in core.
// Records what start-up asks of the window's global session object.
class RecordingSession : public GlobalSession {
public:
  // The list is shared with the fixture, so a test can read the calls while the scope owns the
  // session.
  explicit RecordingSession(std::shared_ptr<std::vector<std::string>> calls) : calls_(std::move(calls)) {}
  void startService() override { calls_->push_back("startService"); }
  void installEventFallback() override { calls_->push_back("installEventFallback"); }

private:
  std::shared_ptr<std::vector<std::string>> calls_;
};

class Startup : public ::testing::Test {
protected:
  testing::CoreLibrary core;
  std::shared_ptr<std::vector<std::string>> sessionCalls = std::make_shared<std::vector<std::string>>();
  // Points into the clock handed over by makeClock and does not own it, so it must not be used
  // once that clock is destroyed.
  ManualClock* clock = nullptr;  // the last started window's
  // Call counts are compared exactly, so each test has to begin with a freshly reset core.
  void SetUp() override { core.reset(); }
  void TearDown() override {
    zr::testing::deleteTopLevelWidgets();
  }
  WindowScope* start(const Args& args, const std::function<void(WindowServices&)>& adjust = {}) {
    WindowServices services = defaultWindowServices();
    // Runs before the clock and the session are set below, so an adjustment can replace pages and
    // other services but not those two.
    if (adjust) adjust(services);
    services.makeClock = [this]() -> std::unique_ptr<Clock> {
      auto c = std::make_unique<ManualClock>();
      clock = c.get();
      return c;
    };
    // Captures its own copy of the shared list, so the factory does not depend on the fixture
    // object.
    services.makeGlobalSession = [calls = sessionCalls](WindowScope&) -> std::shared_ptr<GlobalSession> {
      return std::make_shared<RecordingSession>(calls);
    };
    WindowScope* scope = appMain(args, std::move(services));
    // This function returns a value, and the ASSERT_ macros work only in functions returning void,
    // hence EXPECT_ here.
    EXPECT_NE(scope, nullptr);
    // appMain returns while the role is still starting. The wait ends when the root widget has
    // content and the global session is registered; the window may still be hidden then, so tests
    // that need it visible wait again.
    EXPECT_TRUE(zr::testing::pumpUntil([&] {
      return scope->rootWidget() && !scope->rootWidget()->findChildren<QWidget*>().isEmpty() &&
             scope->locator().isRegistered<GlobalSession>();
    }));
    return scope;
  }
  // Asking has a side effect: when no handler exists, this registers an empty one under the
  // event's name. A second question about the same event would therefore answer true, so ask once
  // per event and window.
  bool hasHandler(WindowScope* scope, const std::string& event) {
    // A handler registered again under its own name is refused.
    return !scope->get<PlatformFFI>().registerEventHandler(event, event,
                                                           [](const EventMap&) -> QCoro::Task<> { co_return; });
  }
};

TEST_F(Startup, MainWindowInitialisesTheCoreAndShows) {
  WindowScope* scope = start({});
  ASSERT_TRUE(zr::testing::pumpUntil([&] { return scope->rootWidget()->isVisible(); }));
  EXPECT_EQ(core.lastArgs("start_global_event_stream")[0], "main");
  // Exactly one call each: a skipped step and a repeated initialisation both fail.
  for (const char* op :
       {"main_device_id", "main_device_name", "main_set_home_dir", "main_init", "main_check_connect_status"})
    EXPECT_EQ(core.calls(op), 1) << op;
  EXPECT_EQ(core.calls("cm_init"), 0);
  EXPECT_EQ(core.lastArgs("main_init")[1], "");
  // The main window leaves these two events without a handler of that name, while the connection
  // manager, install page and remote window tests expect one. The update event is the reverse
  // case, registered here.
  EXPECT_FALSE(hasHandler(scope, "theme"));
  EXPECT_FALSE(hasHandler(scope, "language"));
  EXPECT_TRUE(hasHandler(scope, "check_software_update_finish"));
  EXPECT_EQ(*sessionCalls, std::vector<std::string>{"startService"});
}

TEST_F(Startup, APlainStartShowsTheWindowBeforeItBuildsTheHomePage) {
  // The optional separates three outcomes: empty means the page was not built yet, false that it
  // was built while the window was hidden, and true that the window was already showing.
  auto shownAtBuild = std::make_shared<std::optional<bool>>();
  WindowScope* scope = start({}, [shownAtBuild](WindowServices& s) {
    s.mainPage = [shownAtBuild](WindowScope& w) -> QWidget* {
      *shownAtBuild = w.rootWidget()->isVisible();
      auto* page = new QWidget;
      page->setObjectName("homePageStandIn");
      return page;
    };
  });
  ASSERT_TRUE(zr::testing::pumpUntil([&] { return shownAtBuild->has_value(); }));
  // The first star reads the shared pointer and the second the optional, which the wait above has
  // shown to be filled.
  EXPECT_TRUE(**shownAtBuild);
  EXPECT_NE(scope->rootWidget()->findChild<QWidget*>("homePageStandIn"), nullptr);
}

TEST_F(Startup, ConnectionManagerAlsoStartsTheCoresSide) {
  WindowScope* scope = start({"--cm"});
  // The configuration request is waited for because start() may return before the role gets that
  // far; the counts below are read after it.
  ASSERT_TRUE(zr::testing::pumpUntil([&] { return core.calls("cm_get_config") == 1; }));
  EXPECT_EQ(core.calls("cm_init"), 1);
  EXPECT_EQ(core.lastArgs("start_global_event_stream")[0], "cm");
  EXPECT_TRUE(hasHandler(scope, "theme"));
  EXPECT_TRUE(hasHandler(scope, "language"));
  ASSERT_TRUE(zr::testing::pumpUntil([&] { return scope->rootWidget()->isVisible(); }));
  // The size is read only once the window is visible.
  EXPECT_EQ(scope->rootWidget()->size(), kCmWindowSize);
  // The connection manager's stray global events reach the global session's dispatcher.
  EXPECT_EQ(*sessionCalls, std::vector<std::string>{"installEventFallback"});
}

TEST_F(Startup, ServerModeStartsTheServiceAndShowsNoWindow) {
  auto pageBuilt = std::make_shared<bool>(false);
  // Calls appMain directly, because start() waits for a root widget with content and this role is
  // expected to show no window.
  WindowServices services = defaultWindowServices();
  services.mainPage = [pageBuilt](WindowScope&) -> QWidget* {
    *pageBuilt = true;
    return new QWidget;
  };
  services.makeGlobalSession = [calls = sessionCalls](WindowScope&) -> std::shared_ptr<GlobalSession> {
    return std::make_shared<RecordingSession>(calls);
  };
  WindowScope* scope = appMain({"--server"}, std::move(services));
  ASSERT_NE(scope, nullptr);
  // The service's start is the flow's last step: the connection manager opens with a connection.
  ASSERT_TRUE(zr::testing::pumpUntil([&] { return !sessionCalls->empty(); }));
  EXPECT_EQ(*sessionCalls, std::vector<std::string>{"startService"});
  EXPECT_EQ(core.calls("main_start_service"), 1);
  EXPECT_EQ(core.calls("main_check_connect_status"), 1);
  EXPECT_EQ(core.lastArgs("start_global_event_stream")[0], "main");
  EXPECT_EQ(core.calls("cm_init"), 0);
  EXPECT_FALSE(*pageBuilt);
  // Passes both when no root widget exists and when one exists but stays hidden.
  EXPECT_FALSE(scope->rootWidget() && scope->rootWidget()->isVisible());
}

TEST_F(Startup, InstallPageFollowsThemeAndLanguage) {
  WindowScope* scope = start({"x", "--install"});
  EXPECT_EQ(core.lastArgs("start_global_event_stream")[0], "main");
  // The install page opens the core under "main" yet carries no desktop type, as chooseRole leaves
  // it empty for this role.
  EXPECT_EQ(scope->desktopType, std::nullopt);
  EXPECT_TRUE(hasHandler(scope, "theme"));
  EXPECT_TRUE(hasHandler(scope, "language"));
  // Titled with the product's name, not the runner's.
  ASSERT_TRUE(scope->rootWidget());
  EXPECT_EQ(scope->rootWidget()->windowTitle().toStdString(), scope->get<PlatformFFI>().bind().mainGetAppNameSync());
  EXPECT_FALSE(scope->rootWidget()->windowTitle().isEmpty());
}

TEST_F(Startup, RemoteWindowOpensItsOwnStream) {
  WindowScope* scope = start({"multi_window", "3", R"({"type":1,"id":"123456789"})"});
  // The stream's name joins the app type and the window id with a comma, so type 1 in window 3
  // gives "remote,3". Two remote windows thus get different streams.
  EXPECT_EQ(core.lastArgs("start_global_event_stream")[0], "remote,3");
  EXPECT_EQ(scope->kWindowType, WindowType::RemoteDesktop);
  EXPECT_TRUE(hasHandler(scope, "theme"));
}

TEST_F(Startup, UnknownWindowKindStartsNothing) {
  // Type 0 is outside 1 to 5, so the role is unknownWindow and appMain answers null. start()
  // cannot be used, as it expects a scope.
  EXPECT_EQ(appMain({"multi_window", "3", R"({"type":0})"}, defaultWindowServices()), nullptr);
  EXPECT_EQ(core.calls("start_global_event_stream"), 0);
}

TEST_F(Startup, CustomClientMakesNoUpdateCheck) {
  // Scripted before start(), because the answer has to be in place when start-up asks for it.
  core.script("is_custom_client", {{"sync", true}});
  WindowScope* scope = start({});
  EXPECT_TRUE(hasHandler(scope, "theme") == false);
  // An accepted registration proves that start-up had not registered this event, in contrast to
  // the ordinary main window, where the same name is already taken.
  EXPECT_TRUE(scope->get<PlatformFFI>().registerEventHandler("check_software_update_finish",
                                                             "check_software_update_finish",
                                                             [](const EventMap&) -> QCoro::Task<> { co_return; }));
}

}  // namespace
}  // namespace zr
