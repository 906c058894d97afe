// Reconnect recovery in the running product's windows: a technician remote-desktop tab whose
// connection drops asks the main window over the real window hub, and is replaced by a new
// session with a fresh grant from the management-service stand-in.
#include "workspace/zantorremote_recovery_bridge.h"
#include "workspace/service_stand_in_fixture.h"
#include "workspace/zantorremote_api.h"

#include "remote/connection_tab_page.h"
#include "remote/remote_page.h"
#include "remote/zantorremote_recovery.h"
#include "session/ffi_model.h"

#include "foundation/core/window_scope.h"
#include "foundation/links/link_args.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/session_windows_fixture.h"

#include "ready_assist_stand_in.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using service::ReadyAssistStandIn;
using namespace std::chrono_literals;

class TechnicianWindows : public testing::SessionWindowsTest {
protected:
  std::unique_ptr<ReadyAssistStandIn> service;
  std::unique_ptr<ZantorRemoteApi> api;

  void registerWindows(WindowRegistry& registry) override {
    registerMainWindowCalls(registry);
    registerRemoteDesktopWindow(registry);
    registerRecoveryBridgeCalls(registry);
  }
  void beforeStart() override { coreControl(core, "set_app_name", {{"name", "ZantorRemoteTechnician"}}); }
  void SetUp() override {
    SessionWindowsTest::SetUp();
    service = testing::startServiceStandIn();
    ASSERT_TRUE(service);
    service::seedDemoFleet(service->management(), main->clock().nowMs());
    service->management().setClock([] { return int64_t{1'700'000'000'000}; });
    const ServiceConfig config = testing::serviceStandInConfig(*service);
    api = std::make_unique<ZantorRemoteApi>(*main, config);
    Json login{{"email", "tech@example.test"}, {"password", "correct horse"}};
    testing::runFlow(*main, api->request("/api/login", login));
    ZantorRemoteRecoveryBridge::of(*main).setApi(api.get());
  }
  void TearDown() override {
    ZantorRemoteRecoveryBridge::of(*main).clearApi(api.get());
    SessionWindowsTest::TearDown();
    api.reset();
    service->stop();
    coreControl(core, "set_app_name", {{"name", nullptr}});
  }
  RemotePage* pageOf(const std::string& peer) {
    WindowScope* s = scopeOf(1);
    auto* tabs = s ? ConnectionTabPageState::of(*s) : nullptr;
    return tabs ? tabs->pageOf(peer) : nullptr;
  }
  // Connected and showing its first image, whose arrival dismisses every box of the session.
  bool connected(const std::string& peer) {
    RemotePage* p = pageOf(peer);
    return p && p->ffi() && p->ffi()->pi().isSet() && p->ffi()->ffiModel->cachedPeerData.secure &&
           !p->ffi()->ffiModel->waitForFirstImage();
  }
  bool shows(const std::string& text) {
    WindowScope* s = scopeOf(1);
    if (!s || !s->rootWidget()) return false;
    for (auto* label : s->rootWidget()->findChildren<QLabel*>())
      if (label->text().toStdString() == text) return true;
    return false;
  }
  bool run(const std::function<bool()>& done, int limitMs = 20000) {
    return testing::pumpTicking(
        [this] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          advanceAll(10ms);
        },
        done, limitMs);
  }
  std::string labels() {
    std::string all;
    for (auto* label : scopeOf(1)->rootWidget()->findChildren<QLabel*>())
      if (label->isVisibleTo(scopeOf(1)->rootWidget())) all += "[" + label->text().toStdString() + "]";
    return all;
  }
  // As run, with the clocks moving no faster than real time: the window calls and the service
  // take real time, and must not run into their time-outs on a clock that races ahead.
  bool settle(const std::function<bool()>& done) {
    QElapsedTimer real;
    real.start();
    int64_t moved = 0;
    return testing::pumpTicking(
        [&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          const int64_t now = real.elapsed();
          if (now > moved) advanceAll(std::chrono::milliseconds(now - moved));
          moved = now;
        },
        done, 20000);
  }
  // A grant of the computer, opened as the computer list opens it: the peer id and password.
  std::pair<std::string, std::string> grant() {
    const std::string address = testing::runFlow(*main, api->connect("dev-1", "111111111"));
    const auto uri = parseLinkUri(address);
    std::string key, password;
    for (const auto& [name, value] : uri->queryParameters()) (name == "key" ? key : password) = value;
    return {*uri->authority + uri->path + "?key=" + key, password};
  }
};

TEST_F(TechnicianWindows, ADroppedTabIsReplacedByANewSessionThroughTheMainWindow) {
  const auto granted = grant();
  const std::string peer = granted.first, password = granted.second;
  std::optional<std::string> pw = password;
  testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer, pw));
  ASSERT_TRUE(run([&] { return connected(peer); }));
  QLoggingCategory::setFilterRules("zr.*=true");
  testing::LogCapture log;
  const Json dropped = {{"name", "msgbox"},
                        {"type", "error"},
                        {"title", "Connection Error"},
                        {"text", "Connection reset by peer"},
                        {"link", ""},
                        {"hasRetry", "true"}};
  coreControl(core, "post_session_event", {{"sessionId", pageOf(peer)->ffi()->sessionId.toString()}, {"event", dropped}});
  ASSERT_TRUE(settle([&] { return shows(recovery_text::kLost); }));
  EXPECT_FALSE(shows("Connection reset by peer"));
  main->rootWidget()->window()->activateWindow();
  ASSERT_TRUE(settle([&] { return QApplication::activeWindow() == main->rootWidget()->window(); }));
  const std::size_t connects = service->count("/api/devices/dev-1/connect");
  clockOf(1).advance(kRecoveryCheckDelay);
  ASSERT_TRUE(settle([&] { return pageOf(peer) == nullptr; })) << "the broken tab closes";
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), connects + 1);
  // The replacement: a tab of the same computer under the fresh grant's route key. Its session
  // connects in real time, so the clocks must not race ahead of it.
  ASSERT_TRUE(settle([&] {
    auto* tabs = ConnectionTabPageState::of(*scopeOf(1));
    if (!tabs) return false;
    for (const auto& tab : tabs->tabController()->state().tabs)
      if (tab.key != peer && tab.key.rfind("111111111/r@", 0) == 0) return connected(tab.key);
    return false;
  }));
  // The replacement took the broken tab's place without raising its window over the main window,
  // where the technician works meanwhile.
  clockOf(1).advance(1s);
  testing::pumpPosted();
  EXPECT_EQ(QApplication::activeWindow(), main->rootWidget()->window());
  // Neither a password nor a route key reached a log line.
  EXPECT_FALSE(log.mentions("zrc1_"));
  EXPECT_FALSE(log.mentions(password));
  for (const std::string& line : testing::LogCapture::lines()) EXPECT_EQ(line.find("zrr1_"), std::string::npos) << line;
}

TEST_F(TechnicianWindows, ARestartIsTakenOverAndCancelInTheWaitingBoxClosesTheTab) {
  const auto granted = grant();
  const std::string peer = granted.first, password = granted.second;
  std::optional<std::string> pw = password;
  testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer, pw));
  ASSERT_TRUE(run([&] { return connected(peer); }));
  // A restart is taken over as well: the session's own reconnect after a restart does not run.
  const Json restarting = {{"name", "msgbox"},
                           {"type", "restarting"},
                           {"title", "Restarting remote device"},
                           {"text", "remote_restarting_tip"},
                           {"link", ""},
                           {"hasRetry", ""}};
  coreControl(core, "post_session_event", {{"sessionId", pageOf(peer)->ffi()->sessionId.toString()}, {"event", restarting}});
  ASSERT_TRUE(settle([&] { return shows(recovery_text::kLost); }))
      << labels();
  EXPECT_FALSE(shows("Restarting remote device"));
  QPushButton* cancel = nullptr;
  for (auto* b : scopeOf(1)->rootWidget()->findChildren<QPushButton*>())
    if (b->text() == "Cancel" && b->isVisibleTo(scopeOf(1)->rootWidget())) cancel = b;
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(settle([&] { return pageOf(peer) == nullptr; }));
  EXPECT_EQ(service->count("/api/devices/dev-1/connect"), 1u) << "no replacement was asked for";
}

}  // namespace
}  // namespace zr
