// Which boxes reconnect recovery takes over, and a technician tab over the core stand-in
// whose connection drops: the tab waits instead of showing the error, and says the session
// ended when the main window cannot be asked.
#include "remote/zantorremote_recovery.h"

#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/options/options.h"
#include "remote/remote_page.h"
#include "remote/toolbar_state.h"
#include "session/ffi_model.h"
#include "testing/pump.h"
#include "testing/session_fixture.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace zr::testing {
namespace {

using Json = nlohmann::ordered_json;
// Both tab tests post this event. Its title makes it recoverable and its text has no refusal word,
// so whether recovery or the session handles it depends on the tab.
const nlohmann::json kDropped = {
    {"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Connection reset by peer"},
    {"link", ""}, {"hasRetry", "true"}};

TEST(Recoverable, LostConnectionsAndRestartsButNeverARefusal) {
  struct Case {
    Json event;
    bool recoverable;
  };
  // The rows pair each rule with its limit: a title or a restarting type is enough alone, a
  // refusal word in any letter case overrides both, a lower-case title doesn't match, and numeric
  // fields read as empty.
  const Case cases[] = {
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "Connection reset by peer"}}, true},
      {{{"type", "restarting"}, {"title", "Restarting remote device"}, {"text", "remote_restarting_tip"}}, true},
      {{{"type", "restarting-show"}, {"title", "x"}}, true},
      {{{"title", "Connection Error"}}, true},
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "Wrong Password"}}, false},
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "No PERMISSION to connect"}}, false},
      {{{"type", "restarting"}, {"text", "Paused by the administrator"}}, false},
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "Access revoked"}}, false},
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "Request denied"}}, false},
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "Please connect manually"}}, false},
      {{{"type", "error"}, {"title", "Connection Error"}, {"text", "Authorization failed"}}, false},
      {{{"type", "error"}, {"title", "connection error"}, {"text", "x"}}, false},
      {{{"type", "error"}, {"title", "Error"}, {"text", "x"}}, false},
      {{{"type", "input-password"}, {"title", "Password Required"}}, false},
      {{{"type", 5}, {"title", 5}, {"text", 5}}, false},
  };
  // The dumped event identifies the failing row, since all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(zantorRemoteRecoverable(c.event), c.recoverable) << c.event.dump();
}

class TechnicianTab : public SessionWindow {
protected:
  std::unique_ptr<RemotePage> page;
  // The page goes first, while the window and core it uses still exist, and pending deletes are
  // flushed before the base tears those down. The app name is reset so the edition doesn't leak
  // into the next test.
  void TearDown() override {
    page.reset();
    flushDeletes();
    coreControl(core, "set_app_name", {{"name", nullptr}});
    SessionWindow::TearDown();
  }
  RemotePage& open(const std::string& edition, const std::string& peer) {
    // The edition is set before ClientInfo and the page are created, so both are built under that
    // name.
    coreControl(core, "set_app_name", {{"name", edition}});
    scope->locator().put(std::make_shared<ClientInfo>(bind()));
    RemotePageParams p;
    p.id = peer;
    p.toolbarState = std::make_shared<ToolbarState>(*scope);
    page = std::make_unique<RemotePage>(*scope, std::move(p));
    return *page;
  }
  // Labels under the root must be visible, but labels of the page count even when hidden. A match
  // therefore proves the text exists, not always that it is on screen.
  bool shows(const std::string& text) {
    for (auto* label : root->findChildren<QLabel*>())
      if (label->text().toStdString() == text && label->isVisibleTo(root)) return true;
    if (page)
      for (auto* label : page->findChildren<QLabel*>())
        if (label->text().toStdString() == text) return true;
    return false;
  }
  bool run(const std::function<bool()>& done) {
    // Each pump step moves the test clock by 50 ms, so even the full 20-second inspection timeout
    // would take only 400 steps.
    return pumpTicking([this] { clock->advance(std::chrono::milliseconds(50)); }, done);
  }
};

TEST_F(TechnicianTab, ALostConnectionWaitsThenEndsWhenTheMainWindowCannotBeAsked) {
  const std::string peer = std::string(kWindowsPeer) + "/r@127.0.0.1:21216?key=abc~zrr1_x";
  RemotePage& tab = open("ZantorRemoteTechnician", peer);
  FFI& ffi = *tab.ffi();
  // Without this hook the box would go to the session and the rest of the test would say nothing
  // about recovery.
  ASSERT_TRUE(ffi.ffiModel->zantorRemoteDisconnect);
  waitConnected(ffi);
  postEvent(ffi, kDropped);
  // No main window answers here: the inspection fails and the session has ended.
  ASSERT_TRUE(run([&] { return shows(recovery_text::kEndedReturn); }));
  EXPECT_TRUE(shows(recovery_text::kStoppedTitle));
  EXPECT_FALSE(shows("Connection reset by peer")) << "recovery took the box over";
  // Checks the model as well as the widgets: the error must not have been recorded as the
  // session's last box either.
  EXPECT_NE(ffi.ffiModel->lastMessageBox()->text, "Connection reset by peer");
  // The session's own retry must not run beside recovery.
  EXPECT_FALSE(ffi.ffiModel->retryTimer.isActive());
}

// The counterpart of the test above: without the hook, the same event reaches the session's box
// and starts its own retry.
TEST_F(TechnicianTab, AnotherEditionLeavesTheBoxToTheSession) {
  RemotePage& tab = open("ZantorRemote", kWindowsPeer);
  FFI& ffi = *tab.ffi();
  EXPECT_FALSE(ffi.ffiModel->zantorRemoteDisconnect);
  waitConnected(ffi);
  postEvent(ffi, kDropped);
  ASSERT_TRUE(run([&] {
    const auto box = ffi.ffiModel->lastMessageBox();
    // There may be no box yet in the first steps, so it is tested before its text is read.
    return box && box->text == "Connection reset by peer";
  }));
  EXPECT_TRUE(ffi.ffiModel->retryTimer.isActive()) << "the session's own retry runs";
}

}  // namespace
}  // namespace zr::testing
