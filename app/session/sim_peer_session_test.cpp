// Session windows of the running product over the real window host and core:
// a remote-desktop window starts its session, a moved tab carries its session.
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "session/ffi_model.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "session/remote_session.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "testing/session_windows_fixture.h"

#include <corvidex/window_host.h>

#include <QApplication>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;

constexpr const char* kPeer = "111111111";

class SessionWindows : public testing::SessionWindowsTest {
protected:
  // The window calls each window was asked, by method.
  std::shared_ptr<std::map<int64_t, std::vector<std::string>>> calls =
      std::make_shared<std::map<int64_t, std::vector<std::string>>>();

  // Remote-desktop windows log the asks for their cached session data.
  void registerWindows(WindowRegistry& registry) override {
    registerMainWindowCalls(registry);
    registerLeastSessionCalls(registry, kSessionWindowKinds);
    registerSessionPageScreens(registry, {WindowType::RemoteDesktop, WindowType::ViewCamera});
    registerSessionCalls(registry, {WindowType::ViewCamera});
    auto log = calls;
    registry.registerCall(
        WindowType::RemoteDesktop, "get_cached_session_data",
        [log](WindowScope& scope, Json arg, int64_t) { return answerLogged(log, scope, std::move(arg)); });
  }
  static QCoro::Task<Json> answerLogged(std::shared_ptr<std::map<int64_t, std::vector<std::string>>> log,
                                        WindowScope& scope, Json arg) {
    (*log)[*scope.kWindowId].push_back("get_cached_session_data");
    co_return answerCachedSessionData(scope, arg);
  }

  RemoteSessionPage* pageOf(int64_t id) {
    WindowScope* s = scopeOf(id);
    return s && s->rootWidget() ? s->rootWidget()->findChild<RemoteSessionPage*>() : nullptr;
  }
  void run(QCoro::Task<MultiWindowCallResult> task) { zr::testing::runFlow(*main, std::move(task)); }
  int64_t coreCalls(const char* op) { return core.calls(op); }
};

TEST_F(SessionWindows, ARemoteDesktopWindowStartsItsSessionAndShowsThePeer) {
  std::string peer = kPeer;
  run(main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(pumpUntil([&] { return pageOf(1) && pageOf(1)->ffi() && pageOf(1)->ffi()->pi().isSet(); }));
  RemoteSessionPage* page = pageOf(1);
  EXPECT_EQ(page->ffi()->id, kPeer);
  EXPECT_TRUE(scopeOf(1)->locator().tryFind<FFI>(kPeer));
  EXPECT_TRUE(pumpUntil([&] { return page->readOut().contains("Windows, 2 display(s)"); }))
      << page->readOut().toStdString();
  EXPECT_TRUE(page->readOut().contains("WIN-OFFICE"));
  // Every window has its global session object, never started.
  auto global = main->locator().tryFind<FFI>();
  ASSERT_TRUE(global);
  EXPECT_EQ(global->id, "");
  EXPECT_EQ(coreCalls("session_add_sync"), 1);

  // The window closing ends its session in the core and leaves no flow behind.
  scopeOf(1)->close();
  ASSERT_TRUE(pumpUntil([&] { return coreCalls("session_close") == 1; }));
  EXPECT_FALSE(page->ffi());
  EXPECT_EQ(scopeOf(1)->guard()->liveFlows(), 0u);
}

TEST_F(SessionWindows, AMovedTabCarriesItsSessionAndTheSourceIsAskedOnce) {
  auto& manager = main->get<CorvidexMultiWindowManager>();
  std::string peer = kPeer;
  run(manager.newRemoteDesktop(peer));
  ASSERT_TRUE(pumpUntil([&] { return pageOf(1) && pageOf(1)->ffi() && pageOf(1)->ffi()->pi().isSet(); }));
  FFI& source = *pageOf(1)->ffi();
  const std::string sessionId = source.sessionId.toString();
  zr::testing::coreControl(core, "sim_peer_command",
                           {{"peer", kPeer}, {"command", "set_permission"}, {"name", "audio"}, {"value", false}});
  ASSERT_TRUE(pumpUntil([&] { return !source.ffiModel->permissions().at("audio"); }));

  run(manager.moveTabToNewWindow(1, peer, sessionId, WindowType::RemoteDesktop));
  ASSERT_TRUE(pumpUntil([&] { return pageOf(2) && pageOf(2)->ffi() && pageOf(2)->ffi()->pi().isSet(); }));
  FFI& moved = *pageOf(2)->ffi();
  EXPECT_EQ(moved.sessionId.toString(), sessionId);
  EXPECT_EQ(moved.pi().platform, "Windows");
  EXPECT_EQ(moved.pi().displayCount(), 2);
  EXPECT_FALSE(moved.ffiModel->permissions().at("audio"));
  EXPECT_EQ(moved.ffiModel->cachedPeerData.streamType, "vp9");
  // The replay asks for no resolutions and sets no pending restore.
  EXPECT_TRUE(moved.pi().resolutions.empty());
  EXPECT_FALSE(moved.ffiModel->pendingMonitorRestore);
  // The source lets the session go once the moved tab has it.
  ASSERT_TRUE(pumpUntil([&] { return !pageOf(1)->ffi(); }));
  // What the windows sent so far has reached the other window and the core once the
  // core answers a later call.
  coreTurn();
  const auto& asked = (*calls)[1];
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "get_cached_session_data"), 1);
  // Nothing new was added to the core, and the source let the session go without ending it.
  EXPECT_EQ(coreCalls("session_add_sync"), 1);
  EXPECT_EQ(coreCalls("session_close"), 0);
  // The moved tab asks the peer to start its displays again; the core may see it a little later.
  EXPECT_TRUE(pumpUntil([&] { return coreCalls("session_request_new_display_init_msgs") >= 1; }));

  // The new tab ends the core session when it closes.
  delete scopeOf(2)->rootWidget();
  ASSERT_TRUE(pumpUntil([&] { return coreCalls("session_close") == 1; }));
}

TEST_F(SessionWindows, ADisplayWindowWithoutARunningSessionTellsWhy) {
  // The main window opens display 1 of a peer no window is connected to.
  openMonitorInNewTabOrWindow(*main, 1, kPeer, 2);
  ASSERT_TRUE(pumpUntil([&] { return pageOf(1) != nullptr; }));
  RemoteSessionPage* page = pageOf(1);
  ASSERT_TRUE(pumpUntil([&] { return page->readOut().contains("could not be taken over"); }))
      << page->readOut().toStdString();
  EXPECT_FALSE(page->ffi()->isStreaming());
  EXPECT_EQ(coreCalls("session_start_with_displays"), 0);
}

}  // namespace
}  // namespace zr
