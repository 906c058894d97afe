// The window's registry of screens and calls: lookup by kind and method whatever
// the order of registration, the answer to a method nobody registered, a key
// claimed twice; and the windows of the product answering through it.
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "foundation/multiwindow/keyed_window_registry.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "testing/pump.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "testing/top_level.h"
#include "foundation/window/desktop_multi_window.h"

#include <corvidex/window_host.h>

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zr {
namespace {

using testing::pumpUntil;

// The tag is taken by value so that the coroutine frame owns it once the handler has returned.
QCoro::Task<Json> answerWith(std::string tag) { co_return Json(tag); }
WindowCallHandler answering(std::string tag) {
  return [tag](WindowScope&, Json, int64_t) { return answerWith(tag); };
}

// Runs one call to its end and returns the answer. The sender id 7 is arbitrary, as the handlers
// registered in these tests ignore it.
Json ask(WindowScope& scope, WindowType kind, const std::string& method) {
  return testing::runFlow(scope, answerWindowCall(scope, kind, method, Json(""), 7));
}

struct Registration {
  WindowType kind;
  const char* method;
  const char* tag;
};
// One method is shared by three kinds and one kind has two methods, so a lookup that ignored
// either half of the key would return a wrong tag.
constexpr Registration kRegistrations[] = {{WindowType::RemoteDesktop, "get_remote_list", "remote list"},
                                           {WindowType::RemoteDesktop, "rebuild", "remote rebuild"},
                                           {WindowType::FileTransfer, "get_remote_list", "transfer list"},
                                           {WindowType::Main, "get_remote_list", "main list"}};

TEST(WindowRegistry, CallsAreFoundByKindAndMethodWhateverTheOrderOfRegistration) {
  struct Case {
    WindowType kind;
    const char* method;
    Json answer;
  };
  // The last rows miss by one half of the key or by a few characters: "get_remote" is a prefix of
  // a registered name and "get_remote_list_" extends one, so a prefix match would be caught.
  const Case cases[] = {{WindowType::RemoteDesktop, "get_remote_list", "remote list"},
                        {WindowType::RemoteDesktop, "rebuild", "remote rebuild"},
                        {WindowType::FileTransfer, "get_remote_list", "transfer list"},
                        {WindowType::Main, "get_remote_list", "main list"},
                        // Nobody registered these: nothing, as the windows always answered.
                        {WindowType::FileTransfer, "rebuild", Json()},
                        {WindowType::ViewCamera, "get_remote_list", Json()},
                        {WindowType::RemoteDesktop, "get_remote", Json()},
                        {WindowType::RemoteDesktop, "get_remote_list_", Json()},
                        {WindowType::RemoteDesktop, "", Json()}};
  // Both passes must give the same answers, which shows that no entry depends on another having
  // been added before it.
  for (bool reversed : {false, true}) {
    std::vector<Registration> order(std::begin(kRegistrations), std::end(kRegistrations));
    if (reversed) std::reverse(order.begin(), order.end());
    WindowScope scope;
    auto registry = std::make_shared<KeyedWindowRegistry>();
    for (const auto& r : order) registry->registerCall(r.kind, r.method, answering(r.tag));
    scope.locator().put<WindowRegistry>(registry);
    for (const auto& c : cases)
      EXPECT_EQ(ask(scope, c.kind, c.method), c.answer)
          << windowTypeText(c.kind) << " " << c.method << (reversed ? " (reversed)" : "");
  }
}

// The factory's result and the close flag are checked together. The Terminal screen leaves the
// flag out and must come back false, and kinds without a screen give a null pointer.
TEST(WindowRegistry, ScreensAreFoundByKindWithWhetherTheyAnswerTheCloseRequest) {
  KeyedWindowRegistry registry;
  registry.registerScreen(
      WindowType::RemoteDesktop,
      {[](WindowScope&, const Json& p) { return new QLabel(QString::fromStdString(p.dump())); }, true});
  registry.registerScreen(WindowType::Terminal, {[](WindowScope&, const Json&) { return new QLabel("terminal"); }});
  WindowScope scope;
  ASSERT_TRUE(registry.screen(WindowType::RemoteDesktop));
  // The factory returns a raw pointer without a parent, so the test takes ownership. The label's
  // text is the dumped parameters, which proves that they reached the factory unchanged.
  std::unique_ptr<QWidget> built(registry.screen(WindowType::RemoteDesktop)->build(scope, Json{{"id", "1"}}));
  EXPECT_EQ(static_cast<QLabel*>(built.get())->text(), R"({"id":"1"})");
  EXPECT_TRUE(registry.screen(WindowType::RemoteDesktop)->handlesClose);
  ASSERT_TRUE(registry.screen(WindowType::Terminal));
  EXPECT_FALSE(registry.screen(WindowType::Terminal)->handlesClose);
  EXPECT_EQ(registry.screen(WindowType::ViewCamera), nullptr);
  EXPECT_EQ(registry.screen(WindowType::Main), nullptr);
}

TEST(WindowRegistry, AKeyRegisteredTwiceFailsAndTheFirstRegistrationStays) {
  WindowScope scope;
  auto registry = std::make_shared<KeyedWindowRegistry>();
  // The locator shares the registry with the test, so calls registered after this line are still
  // found through the scope.
  scope.locator().put<WindowRegistry>(registry);
  registry->registerCall(WindowType::RemoteDesktop, "rebuild", answering("first"));
  EXPECT_THROW(registry->registerCall(WindowType::RemoteDesktop, "rebuild", answering("second")), std::logic_error);
  // The same method of another kind is another key.
  registry->registerCall(WindowType::FileTransfer, "rebuild", answering("transfer"));
  EXPECT_EQ(ask(scope, WindowType::RemoteDesktop, "rebuild"), Json("first"));
  EXPECT_EQ(ask(scope, WindowType::FileTransfer, "rebuild"), Json("transfer"));

  registry->registerScreen(WindowType::ViewCamera, {[](WindowScope&, const Json&) { return new QLabel; }, true});
  EXPECT_THROW(registry->registerScreen(WindowType::ViewCamera, {[](WindowScope&, const Json&) { return new QLabel; }}),
               std::logic_error);
  // The rejected second screen left the flag at false, so true here means that the first one was
  // kept.
  EXPECT_TRUE(registry->screen(WindowType::ViewCamera)->handlesClose);
  // A registration without its function would fail only when used: it fails at once.
  EXPECT_THROW(registry->registerCall(WindowType::Terminal, "rebuild", {}), std::logic_error);
  EXPECT_THROW(registry->registerScreen(WindowType::Terminal, {}), std::logic_error);
}

// The product's windows over the real window host, each composed from one registration function.
class RegisteredWindows : public ::testing::Test {
protected:
  // Called from SetUp(), after construction has finished, so the override in a derived fixture
  // takes effect.
  virtual std::string edition() { return "ZantorRemote"; }

  testing::CoreLibrary core;
  WindowScope* main = nullptr;
  // Shared with the drop handler, which holds its own reference and so does not depend on the
  // lifetime of the fixture.
  std::shared_ptr<std::vector<std::string>> dropped = std::make_shared<std::vector<std::string>>();

  // Static, with the list as a parameter: the coroutine frame keeps the list alive and never
  // touches the fixture.
  static QCoro::Task<Json> answerDrop(std::shared_ptr<std::vector<std::string>> dropped, Json arg) {
    dropped->push_back(arg.get<std::string>());
    co_return Json{{"opened", true}};
  }

  // The order matters: the core is reset and given its edition name, and the host its screen and
  // module entry, before appMain() starts the main window. The same services go to the main window
  // and to the module entry, so both are composed from one registration function.
  void SetUp() override {
    core.reset();
    testing::coreControl(core, "set_app_name", {{"name", edition()}});
    auto& host = cvx::WindowHost::instance();
    host.reset();
    // One screen of 1920 by 1080 whose available area is 40 lower in height, so window placement
    // does not depend on the machine running the test.
    host.setScreenProvider([] {
      return std::vector<cvx::ScreenInfo>{{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1}};
    });
    WindowServices s = defaultWindowServices();
    s.makeClock = [] { return std::make_unique<ManualClock>(); };
    auto log = dropped;
    s.registerWindows = [log](WindowRegistry& registry) {
      registerMainWindowCalls(registry);
      // Registered in every edition on purpose: whether the call is answered is then decided by
      // handleMainWindowCall(), not by a missing handler.
      registry.registerCall(WindowType::Main, "zantorremote-drop-files",
                            [log](WindowScope&, Json arg, int64_t) { return answerDrop(log, std::move(arg)); });
      // The label shows the id from the window's parameters, and its object name lets a test find
      // it in the widget tree.
      registry.registerScreen(WindowType::FileTransfer, {[](WindowScope&, const Json& params) {
                                auto* l = new QLabel(QString::fromStdString(params.value("id", "")));
                                l->setObjectName("registeredScreen");
                                return l;
                              }});
      registry.registerCall(WindowType::FileTransfer, "get_remote_list", answering("transfer tabs"));
      // Same method as the line above with another tag, so an answer taken from the wrong kind
      // would show as "remote tabs".
      registry.registerCall(WindowType::RemoteDesktop, "get_remote_list", answering("remote tabs"));
    };
    host.setModuleEntry([s](const std::vector<std::string>& args) { appMain(args, s); });
    main = appMain({}, s);
    // Start-up finishes in the event loop, so the tests begin once the main window is visible.
    ASSERT_TRUE(pumpUntil([&] { return main->rootWidget()->isVisible(); }));
  }
  // Widgets are deleted before the host that serves their windows is reset.
  void TearDown() override {
    testing::deleteTopLevelWidgets();
    cvx::WindowHost::instance().reset();
  }

  // Gives null until the scope of that window exists, which lets a test use it as a polling
  // condition.
  WindowScope* scopeOf(int64_t id) {
    for (QObject* o : qApp->children())
      if (auto* s = qobject_cast<WindowScope*>(o); s && s->kWindowId == id) return s;
    return nullptr;
  }
  // Sends the call through the sender's multi-window object, so it takes the real route between
  // windows and not a direct call of the handler.
  Json call(WindowScope& from, int64_t to, std::string method, Json arg) {
    return testing::runFlow(from, from.get<DesktopMultiWindow>().invokeMethod(to, std::move(method), std::move(arg)));
  }
};

TEST_F(RegisteredWindows, ASessionWindowShowsItsKindsScreenAndAnswersItsKindsCalls) {
  // The first session window gets id 1, which the checks below rely on. Its screen appears some
  // time after the flow ends, hence the polling for both scope and label.
  testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newFileTransfer("555555555"));
  ASSERT_TRUE(
      pumpUntil([&] { return scopeOf(1) && scopeOf(1)->rootWidget()->findChild<QLabel*>("registeredScreen"); }));
  EXPECT_EQ(scopeOf(1)->rootWidget()->findChild<QLabel*>("registeredScreen")->text(), "555555555");
  EXPECT_EQ(call(*main, 1, "get_remote_list", Json("")), Json("transfer tabs"));
  // Registered for another kind, or for nobody: nothing.
  EXPECT_EQ(call(*main, 1, "rebuild", Json("")), Json());
  EXPECT_EQ(call(*main, 1, "active_session", Json("555555555")), Json());
}

// Runs the same fixture once per edition name; the parameter becomes the app name that the core
// reports.
class Editions : public RegisteredWindows, public ::testing::WithParamInterface<const char*> {
protected:
  std::string edition() override { return GetParam(); }
};

TEST_P(Editions, OnlyTheTechnicianEditionAnswersATechnicianCallAndLeavesItUnlogged) {
  // The same name that handleMainWindowCall() compares with the app name when it decides whether a
  // technician call is answered.
  const bool technician = edition() == "ZantorRemoteTechnician";
  // Debug output of the window categories must be on, or the checks that something is not logged
  // would pass without proving anything.
  QLoggingCategory::setFilterRules("zr.*=true");
  // Held in an optional so that the capture can be ended before the test does.
  std::optional<testing::LogCapture> log(std::in_place);
  const Json answer = call(*main, kMainWindowId, "zantorremote-drop-files", Json("C:\\dropped.txt"));
  // Read while the capture still exists. The text matches both log forms, with arguments or
  // without, so it tells whether the call was logged at all.
  const bool logged = log->mentions("[Main] call zantorremote-drop-files");
  // A technician call's argument (a path, a route key, a grant) stays out of every edition's log.
  EXPECT_FALSE(log->mentions("dropped.txt"));
  log.reset();
  if (technician) {
    EXPECT_EQ(answer, (Json{{"opened", true}}));
    EXPECT_EQ(*dropped, std::vector<std::string>{"C:\\dropped.txt"});
    EXPECT_FALSE(logged);
  } else {
    EXPECT_EQ(answer, Json());
    EXPECT_TRUE(dropped->empty()) << "another edition never reaches the handler";
    EXPECT_TRUE(logged);
  }
  // The main window's own calls answer in every edition; one nobody registered answers nothing.
  EXPECT_EQ(call(*main, kMainWindowId, "remote_window_coords", Json("x")), Json());
  // No handler is registered under this name, so the answer is null in both editions.
  EXPECT_EQ(call(*main, kMainWindowId, "zantorremote-recovery-open", Json("")), Json());
}

INSTANTIATE_TEST_SUITE_P(Names, Editions, ::testing::Values("ZantorRemote", "ZantorRemoteTechnician"));

}  // namespace
}  // namespace zr
