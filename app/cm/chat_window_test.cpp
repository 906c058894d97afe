// The controlling side's chat in remote-desktop windows of the running product:
// a message for a tab not selected counts on it, unless the window is minimised,
// which then comes to the front on the sender's tab.
#include "cm/chat_model.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/shared_states.h"
#include "foundation/window/desktop_multi_window.h"
#include "remote/connection_tab_page.h"
#include "remote/remote_page.h"
#include "session/ffi.h"
#include "session/peer_info.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/session_windows_fixture.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace zr {
namespace {

constexpr const char* kWindows = "111111111";
constexpr const char* kLinux = "222222222";

// Runs real windows under the session windows fixture. The helpers look the tabs, pages and
// sessions up again at each call, because these appear and vanish while the test pumps events.
class ChatWindows : public testing::SessionWindowsTest {
protected:
  WindowServices services() override {
    WindowServices s = SessionWindowsTest::services();
    // The lambda's capture copies the old factory before the assignment replaces it, so calling
    // `make` does not recurse. Chat is installed on the window's scope before the session is made
    // from that same scope.
    s.makeGlobalSession = [make = s.makeGlobalSession](WindowScope& scope) {
      installChat(scope);
      return make(scope);
    };
    return s;
  }
  void registerWindows(WindowRegistry& registry) override {
    registerMainWindowCalls(registry);
    registerLeastSessionCalls(
        registry, {WindowType::FileTransfer, WindowType::ViewCamera, WindowType::PortForward, WindowType::Terminal});
    registerRemoteDesktopWindow(registry);
  }
  // Null until window 1 has a scope, so `pageOf` and `connected` can be polled while the window is
  // still opening. `selected` does not check for this and needs the window to be up.
  ConnectionTabPageState* tabs() {
    WindowScope* s = scopeOf(1);
    return s ? ConnectionTabPageState::of(*s) : nullptr;
  }
  RemotePage* pageOf(const std::string& peer) { return tabs() ? tabs()->pageOf(peer) : nullptr; }
  bool connected(const std::string& peer) {
    RemotePage* p = pageOf(peer);
    return p && p->ffi() && p->ffi()->pi().isSet();
  }
  // Pumps until `done` holds or the limit passes. The tick sends waiting deleteLater deletions
  // itself, and moves the manual clock of the window scopes directly under the application on by
  // 10 ms; without that, waits on those clocks would not end.
  bool run(const std::function<bool()>& done, int limitMs = 8000) {
    return testing::pumpTicking(
        [] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          for (QObject* o : qApp->children())
            if (auto* s = qobject_cast<WindowScope*>(o))
              if (auto* c = dynamic_cast<ManualClock*>(&s->clock())) c->advance(std::chrono::milliseconds(10));
        },
        done, limitMs);
  }
  // The key of the selected tab, or an empty string when the index lies outside the tabs: with two
  // tabs, index 1 gives the second key, and -1 or 2 gives "".
  std::string selected() {
    const auto& st = tabs()->tabController()->state();
    return st.selected >= 0 && st.selected < int(st.tabs.size()) ? st.tabs[size_t(st.selected)].key : "";
  }
  bool minimized() { return testing::runFlow(*main, main->get<DesktopMultiWindow>().controller(1).isMinimized()); }
};

TEST_F(ChatWindows, AMessageCountsOnItsTabOrRaisesAMinimisedWindowOnIt) {
  std::string peer = kWindows;
  testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(kWindows); }));
  // The second peer is opened by a call to window 1 itself, so both sessions become tabs of one
  // window, and the new tab ends up selected.
  testing::runFlow(*main, main->get<DesktopMultiWindow>().invokeMethod(
                              1, "new_remote_desktop", Json(Json{{"id", kLinux}}.dump())));
  ASSERT_TRUE(run([&] { return connected(kLinux); }));
  ASSERT_TRUE(run([&] { return selected() == kLinux; }));
  // Held by reference, so each later `unread()` reads the current count. It is last read before
  // the tab of this peer closes.
  auto& unread = UnreadChatCountState::find(scopeOf(1)->locator(), kWindows);

  pageOf(kWindows)->ffi()->chatModel->receive(ChatModel::clientModeID, "while you look elsewhere");
  ASSERT_TRUE(run([&] { return unread() == 1; }));
  EXPECT_EQ(selected(), kLinux);

  testing::runFlow(*main, main->get<DesktopMultiWindow>().controller(1).minimize());
  // The next message must find the window already minimised; otherwise it would only be counted on
  // the tab, as the first one was.
  ASSERT_TRUE(run([&] { return minimized(); }));
  pageOf(kWindows)->ffi()->chatModel->receive(ChatModel::clientModeID, "are you there?");
  ASSERT_TRUE(run([&] { return !minimized() && selected() == kWindows; }));
  // Selecting the tab read its messages; nothing new was counted.
  EXPECT_EQ(unread(), 0);

  // The chat window stays open while its tab, and then the window, close.
  auto* chat = chatOf(*pageOf(kWindows)->ffi());
  // The test never opened this chat window: receiving the messages did.
  ASSERT_TRUE(chat && chat->overlayShown());
  tabs()->tabController()->closeBy(kWindows);
  ASSERT_TRUE(run([&] { return tabs()->tabController()->length() == 1; }));
  pageOf(kLinux)->ffi()->chatModel->receive(ChatModel::clientModeID, "one more");
  ASSERT_TRUE(run([&] { return chatOf(*pageOf(kLinux)->ffi())->overlayShown(); }));
}

}  // namespace
}  // namespace zr
