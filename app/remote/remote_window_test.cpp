// Remote-desktop windows of the running product over the real window host and
// core: tabs per session, the window calls they answer, moving and closing.
#include "remote/connection_tab_page.h"
#include "dialogs/prompts/conn_end_note.h"
#include "remote/monitor_menu.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_buttons.h"
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "session/ffi_model.h"
#include "testing/flows.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "testing/pump.h"
#include "remote/remote_page.h"
#include "session/remote_session.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/shared_states.h"
#include "remote/toolbar_state.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "remote/remote_fixture.h"
#include "testing/session_windows_fixture.h"
#include "testing/screen_texts.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/theme/refresh_wrapper.h"

#include <corvidex/window_host.h>

#include <QApplication>
#include <QLabel>
#include <QUrl>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::click;
using testing::pumpUntil;

// Peer ids handed to the simulated core. The tests rely on the kind of computer behind each: the
// first is treated as a Windows peer, the second as Linux, and the third as one that reports three
// displays.
constexpr const char* kWindows = "111111111";
constexpr const char* kLinux = "222222222";
constexpr const char* kMac = "333333333";

// Stands in for the user's reply to the end note. The flag is taken by value, so a later change of
// the caller's variable cannot alter a reply already given.
QCoro::Task<bool> answerNote(bool cancel) { co_return cancel; }

// Adds two things to the base fixture: a clean-up of stored options and a short way to read the
// core's call counters. A test that stores an option pushes its key to one of the two lists before
// or right after writing it.
class RemoteWindows : public zr::testing::RemoteWindowsTest {
protected:
  // The core keeps options for the process: what a test stores goes, or the next test starts with it.
  std::vector<std::pair<std::string, std::string>> peerOptionsWritten;
  std::vector<std::string> localOptionsWritten;
  // The options are blanked through the main window's binding, so this has to come before the base
  // TearDown. Each write is awaited, so it has finished before the windows go.
  void TearDown() override {
    Corvidex& bind = main->get<PlatformFFI>().bind();
    for (const auto& [peer, key] : peerOptionsWritten) zr::testing::await(bind.mainSetPeerOption(peer, key, ""));
    for (const auto& key : localOptionsWritten) zr::testing::await(bind.mainSetLocalOption(key, ""));
    RemoteWindowsTest::TearDown();
  }
  // The tests compare this with absolute numbers such as 0, 1 or 2, so they depend on the count
  // starting at zero for each test. Where earlier calls are expected, a test takes a baseline
  // first and compares against that.
  int64_t coreCalls(const char* op) { return core.calls(op); }
};

// Follows one window from one tab to two and back to one, checking after each step that the
// window's calls, its tab list and the core's session counters agree.
TEST_F(RemoteWindows, ASecondPeerOpensAsASecondTabAndTheWindowAnswersForItsTabs) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  EXPECT_EQ(call(1, "get_remote_list", Json("")), Json(kWindows));

  // The argument is JSON text inside a JSON string, not an object: the inner Json builds the
  // object, dump() turns it to text, and the outer Json wraps that text.
  call(1, "new_remote_desktop", Json(Json{{"id", kLinux}, {"password", "not logged"}}.dump()));
  ASSERT_TRUE(run([&] { return connected(1, kLinux); }));
  EXPECT_EQ(call(1, "get_remote_list", Json("")), Json(std::string(kWindows) + "," + kLinux));
  const std::string ids = call(1, "get_session_id_list", Json("")).get<std::string>();
  // Id and session are joined by a comma and the tabs by a semicolon, in tab order:
  // 111111111,<uuid>;222222222,<uuid>.
  EXPECT_EQ(ids, std::string(kWindows) + "," + pageOf(1, kWindows)->sessionId().toString() + ";" + kLinux + "," +
                     pageOf(1, kLinux)->sessionId().toString());
  EXPECT_EQ(RemoteCountState::find(scopeOf(1)->locator())(), 2);

  // The same peer again gets no second tab and no second core session.
  call(1, "new_remote_desktop", Json(Json{{"id", kWindows}}.dump()));
  // The predicate never turns true, so run waits out its limit. That gives a wrongly opened second
  // tab time to appear before the counts are read; without the wait the checks could pass too
  // early.
  run([] { return false; }, 100);
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 2);
  // One add for each of the two peers. A third would mean that the repeated request had started
  // another core session.
  EXPECT_EQ(coreCalls("session_add_sync"), 2);
  // The repeated request must also bring the existing tab to the front. The selection is an index,
  // so the tab's key is looked up through it and compared with the peer.
  EXPECT_EQ(tabsOf(1)->tabController()->state().tabs[size_t(tabsOf(1)->tabController()->state().selected)].key,
            kWindows);

  // Cached data without close keeps the tab; an unknown peer answers none.
  const Json cached = call(1, "get_cached_session_data", Json(Json{{"id", kLinux}, {"close", false}}.dump()));
  ASSERT_TRUE(cached.is_string());
  // The cached data is itself a string of JSON, so the check looks for the quoted key in the text
  // instead of parsing it.
  EXPECT_NE(cached.get<std::string>().find("\"peer_info\""), std::string::npos) << cached.dump();
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 2);
  // Close is true here on purpose: even then, an id without a tab must answer null and leave the
  // two open tabs alone.
  EXPECT_TRUE(call(1, "get_cached_session_data", Json(Json{{"id", "999"}, {"close", true}}.dump())).is_null());
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 2);

  // A session id that is not a UUID fails the call, and no tab is added.
  EXPECT_ANY_THROW(call(1, "new_remote_desktop", Json(Json{{"id", "123"}, {"session_id", "nope"}}.dump())));
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 2);

  // Closing one tab ends its session only.
  std::shared_ptr<FFI> linux = pageOf(1, kLinux)->ffi();
  // The model was taken as a shared pointer before this call, so its closed flag can still be read
  // once the tab and its page are gone.
  tabsOf(1)->tabController()->closeBy(kLinux);
  ASSERT_TRUE(run([&] { return coreCalls("session_close") == 1; }));
  EXPECT_TRUE(linux->closed);
  EXPECT_EQ(call(1, "get_remote_list", Json("")), Json(kWindows));
  // The connection type is registered per peer in the window's locator. It must go with the tab,
  // or a later tab for the same peer would find the old entry.
  EXPECT_FALSE(scopeOf(1)->locator().isRegistered<ConnectionType>(ConnectionTypeState::tag(kLinux)));
}

TEST_F(RemoteWindows, AMovedTabKeepsItsSessionAndTheLastTabClosesTheWindow) {
  auto& manager = main->get<CorvidexMultiWindowManager>();
  std::string peer = kWindows;
  zr::testing::runFlow(*main, manager.newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  // Read before the move, because the page in window 1 goes away with its tab and could not be
  // asked afterwards.
  const std::string sessionId = pageOf(1, kWindows)->sessionId().toString();
  zr::testing::runFlow(*main, manager.moveTabToNewWindow(1, peer, sessionId, WindowType::RemoteDesktop));
  ASSERT_TRUE(run([&] { return connected(2, kWindows); }));
  EXPECT_EQ(pageOf(2, kWindows)->sessionId().toString(), sessionId);
  // The source's tab went without ending the core session.
  ASSERT_TRUE(run([&] { return tabsOf(1)->tabController()->length() == 0; }));
  // A wrong close could arrive after the tab has left, so some time passes before the counters are
  // read.
  run([] { return false; }, 100);
  EXPECT_EQ(coreCalls("session_close"), 0);
  // Still the one add from the first connection: window 2 took over the running session instead of
  // adding a new one.
  EXPECT_EQ(coreCalls("session_add_sync"), 1);
  // Its window, without tabs, closed itself.
  EXPECT_GE(tabsOf(1)->closeAttempts(), 1);

  // The last tab's close ends the session and closes its window.
  tabsOf(2)->tabController()->closeBy(kWindows);
  ASSERT_TRUE(run([&] { return coreCalls("session_close") == 1; }));
  ASSERT_TRUE(run([&] { return tabsOf(2)->closeAttempts() >= 1; }));
  // A closed window may have lost its root widget or only hidden it. Either state counts, and the
  // null test comes first so that isHidden is not called on a missing widget.
  EXPECT_TRUE(run([&] { return !scopeOf(2)->rootWidget() || scopeOf(2)->rootWidget()->isHidden(); }));
}

TEST_F(RemoteWindows, ALanguageChangeRebuildsTheViewsAndKeepsTheOpenSession) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  // A QPointer turns null when its object is deleted, so a rebuild that replaced the page would
  // show up in the comparison below instead of leaving a dangling pointer.
  QPointer<RemotePage> page = pageOf(1, kWindows);
  std::shared_ptr<FFI> ffi = page->ffi();
  auto* wrapper = scopeOf(1)->rootWidget()->findChild<RefreshWrapper*>();
  ASSERT_TRUE(wrapper);
  int rebuilds = 0;
  QObject::connect(wrapper, &RefreshWrapper::rebuilt, [&] { ++rebuilds; });
  // Frames have been fetched since the session connected, so the absolute count says nothing. Only
  // growth beyond this baseline is checked after the language change.
  const int64_t framesBefore = coreCalls("session_next_rgba");

  zr::testing::await(main->get<PlatformFFI>().bind().mainChangeLanguage("de"));
  ASSERT_TRUE(run([&] { return rebuilds >= 1; }));
  // Still the same page and the same core session, and its frames still come.
  EXPECT_EQ(pageOf(1, kWindows), page.data());
  EXPECT_EQ(page->ffi(), ffi);
  EXPECT_FALSE(ffi->closed);
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 1);
  // Frames arrive in their own time, so the growth is waited for instead of being read once.
  EXPECT_TRUE(run([&] { return coreCalls("session_next_rgba") > framesBefore; }));
  EXPECT_EQ(coreCalls("session_close"), 0);
  EXPECT_EQ(coreCalls("session_add_sync"), 1);
}

// A connected remote window, its tab bar and toolbar included: no text on screen is a key.
TEST_F(RemoteWindows, ARemoteWindowShowsNoTranslationKey) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  // Lets late texts settle before the whole window is scanned, since connecting does not mean that
  // the toolbar and tab bar have finished building.
  run([] { return false; }, 200);
  QWidget* root = scopeOf(1)->rootWidget();
  ASSERT_TRUE(root);
  // Comparing with an empty list, not just testing for emptiness, makes a failure print the
  // offending texts.
  EXPECT_EQ(zr::testing::keysOnScreen(root), std::vector<std::string>{}) << "window";
  // Each menu of the toolbar, opened by a click on its button.
  auto* bar = root->findChild<RemoteToolbar*>();
  ASSERT_TRUE(bar);
  for (toolbar::IconSubmenuButton* button : {bar->controlButton(), bar->displayButton(), bar->keyboardButton()}) {
    if (!button) continue;
    click(button);
    ASSERT_TRUE(run([&] { return button->menu() && button->menu()->isVisible(); }));
    EXPECT_EQ(zr::testing::keysOnScreen(button->menu()), std::vector<std::string>{}) << button->toolTip().toStdString();
    button->menu()->closeAll();
    // The button drops its menu pointer some time after closeAll. Waiting for that keeps an old
    // menu from being open when the next button is clicked.
    ASSERT_TRUE(run([&] { return !button->menu(); }));
  }
}

// The texts of a tab's menu, in order.
std::vector<std::string> menuTexts(QWidget* menu) {
  std::vector<std::string> out;
  // A missing menu gives an empty list, so a comparison with expected texts fails with a readable
  // difference instead of a crash.
  if (!menu) return out;
  for (auto* l : menu->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  return out;
}

// Compares the whole menu for a single tab, then changes one condition at a time (connection type,
// toolbar state, number of tabs, a permission) and checks what follows from it.
TEST_F(RemoteWindows, TheTabMenuOffersWhatThePeerAndTheWindowAllow) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  auto* tabs = tabsOf(1);
  auto& type = ConnectionTypeState::find(scopeOf(1)->locator(), kWindows);
  ASSERT_TRUE(run([&] { return type.isValid(); }));
  // Declared before the menus built with it, so it is destroyed after them.
  QWidget context;
  std::unique_ptr<QWidget> menu(tabs->tabMenuBuilder(kWindows, &context));
  auto texts = menuTexts(menu.get());
  // One tab: no move; a Windows peer without secure attention: no Ctrl+Alt+Del.
  const bool sas = pageOf(1, kWindows)->ffi()->pi().sasEnabled;
  // The exact list in order. It has ten entries, or eleven when the peer reports secure attention,
  // which is placed right after Insert Lock.
  std::vector<std::string> expected{"Hide Toolbar", "Restart remote device", "Insert Lock"};
  if (sas) expected.push_back("Insert Ctrl + Alt + Del");
  expected.insert(expected.end(), {"OS Password", "Custom Image Quality", "Trackpad speed", "Note", "Switch Sides",
                                   "Copy Fingerprint", "Close"});
  EXPECT_EQ(texts, expected);
  // The header shows the unread badge only once the connection type is known.
  auto badgeShown = [&] {
    // The holder is looked up on each call, so a rebuilt header is no problem. isHidden asks
    // whether the holder itself was hidden, whereas isVisible would also depend on its parents
    // being shown.
    auto* holder = scopeOf(1)->rootWidget()->findChild<QWidget*>("unreadBadgeHolder");
    return holder && !holder->isHidden();
  };
  ASSERT_TRUE(run(badgeShown));
  const std::string secure = type.secure();
  // The value is swapped for the invalid marker and put back afterwards, because the rest of the
  // test needs a valid type. Nothing is pumped in between: the badge has to follow the change at
  // once.
  type.secure.set(kInvalidValueStr);
  EXPECT_FALSE(badgeShown());
  type.secure.set(secure);
  EXPECT_TRUE(badgeShown());
  // "Insert Lock" locks the peer and gives it the pointer back where it was.
  QWidget* lock = nullptr;
  // The menu's buttons share one object name, so the right one is found by the text of its label.
  for (auto* b : menu->findChildren<QWidget*>("menuEntryButton"))
    if (auto* l = b->findChild<QLabel*>(); l && l->text() == "Insert Lock") lock = b;
  ASSERT_TRUE(lock);
  // Mouse events may already have been sent, so the pointer's return is recognised by growth over
  // this number.
  const int64_t moves = coreCalls("session_send_mouse");
  QTest::mouseClick(lock, Qt::LeftButton);
  ASSERT_TRUE(run([&] { return coreCalls("session_lock_screen") == 1; }));
  EXPECT_TRUE(run([&] { return coreCalls("session_send_mouse") > moves; }));
  // The toolbar entry follows the toolbar's state.
  peerOptionsWritten.push_back({kWindows, "hide-toolbar"});
  // The option key was recorded just before, so TearDown clears it even if a later assertion ends
  // the test early.
  pageOf(1, kWindows)->toolbarState().switchHide(pageOf(1, kWindows)->sessionId());
  // The menu built earlier is read again without rebuilding it, so this also proves that an open
  // menu's label follows the toolbar state.
  EXPECT_EQ(menuTexts(menu.get()).front(), "Show Toolbar");

  call(1, "new_remote_desktop", Json(Json{{"id", kLinux}}.dump()));
  ASSERT_TRUE(run([&] { return connected(1, kLinux); }));
  auto& linuxType = ConnectionTypeState::find(scopeOf(1)->locator(), kLinux);
  ASSERT_TRUE(run([&] { return linuxType.isValid(); }));
  std::unique_ptr<QWidget> second(tabs->tabMenuBuilder(kLinux, &context));
  // With a second tab in the window, moving becomes possible, so the entry missing from the first
  // menu must now be there.
  texts = menuTexts(second.get());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Move tab to new window"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Insert Ctrl + Alt + Del"), texts.end()) << "a Linux peer";
  // Without the restart permission the entry goes.
  zr::testing::coreControl(core, "sim_peer_command",
                           {{"peer", kLinux}, {"command", "set_permission"}, {"name", "restart"}, {"value", false}});
  // The permission travels from the simulated peer through the core to the model. The third menu
  // is built only after it has arrived, or it could still offer the restart.
  ASSERT_TRUE(run([&] { return !pageOf(1, kLinux)->ffi()->ffiModel->permissions().at("restart"); }));
  std::unique_ptr<QWidget> third(tabs->tabMenuBuilder(kLinux, &context));
  texts = menuTexts(third.get());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Restart remote device"), texts.end());
}

TEST_F(RemoteWindows, WithoutTheConfirmOptionTheCloseButtonClosesAllTabsWithoutAsking) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  call(1, "new_remote_desktop", Json(Json{{"id", kLinux}}.dump()));
  call(1, "new_remote_desktop", Json(Json{{"id", "333333333"}}.dump()));
  // Only the tabs are waited for, not the connections: closing must also work for sessions that
  // are still connecting.
  ASSERT_TRUE(run([&] { return tabsOf(1)->tabController()->length() == 3; }));
  WindowScope& window = *scopeOf(1);
  localOptionsWritten.push_back("enable-confirm-closing-tabs");
  zr::testing::await(window.get<PlatformFFI>().bind().mainSetLocalOption("enable-confirm-closing-tabs", "N"));
  // The test answers no dialog, so the flow has to finish by itself. Its true result is the
  // handler's consent to close the window.
  EXPECT_TRUE(zr::testing::runFlow(window, tabsOf(1)->handleWindowCloseButton()));
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 0);
  // The tabs are gone at once, but the core's closes may follow later, so the three of them, one
  // per tab, are waited for.
  EXPECT_TRUE(run([&] { return coreCalls("session_close") == 3; }));
}

TEST_F(RemoteWindows, WithIndividualWindowsADisplayOfTheMonitorMenuOpensInAWindowOfItsOwn) {
  std::string peer = kMac;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kMac); }));
  std::shared_ptr<FFI> ffi = pageOf(1, kMac)->ffi();
  // Display numbers start at 0, so three displays make number 2 the last one, which is the one
  // opened below.
  ASSERT_TRUE(run([&] { return ffi->pi().displayCount() == 3; }));
  // The current display is kept per window and peer. Both windows show the same peer here, so the
  // window number decides which of the two states is read.
  auto current = [&](int64_t window) { return CurrentDisplayState::find(scopeOf(window)->locator(), kMac)(); };
  ASSERT_EQ(current(1), 0);
  RemoteToolbar* bar = pageOf(1, kMac)->toolbar();
  ASSERT_TRUE(bar && bar->monitorMenu()->button());
  // The menu is fetched anew on each call because it is closed and opened again during the test.
  // Null means not open or not built yet, which lets run poll this lambda.
  auto displayButton = [&](int display) -> QWidget* {
    toolbar::ToolbarMenu* menu = bar->monitorMenu()->button()->menu();
    if (!menu) return nullptr;
    for (auto* b : menu->findChildren<toolbar::IconMenuButton*>("monitorButton"))
      if (b->property("display").toInt() == display) return b;
    return nullptr;
  };
  auto checkbox = [&]() -> QWidget* {
    toolbar::ToolbarMenu* menu = bar->monitorMenu()->button()->menu();
    if (!menu) return nullptr;
    for (QWidget* w : menu->items())
      if (w->property("text").toString() == "Show displays as individual windows") return w;
    return nullptr;
  };
  // The menu's checkbox turns the choice on.
  click(bar->monitorMenu()->button());
  ASSERT_TRUE(run([&] { return checkbox() != nullptr; }));
  EXPECT_FALSE(checkbox()->property("checked").toBool());
  peerOptionsWritten.push_back({kMac, "displays-as-individual-windows"});
  click(checkbox());
  // Read back from the core, not from the checkbox, so the choice is known to be stored before the
  // menu is used again.
  ASSERT_TRUE(run([&] { return ffi->bind().sessionGetDisplaysAsIndividualWindows(ffi->sessionId) == "Y"; }));
  // The click on the checkbox may or may not have closed the menu. Both cases end with no menu, so
  // that the next click on the button opens one instead of closing it.
  if (bar->monitorMenu()->button()->menu()) bar->monitorMenu()->button()->menu()->closeAll();
  ASSERT_TRUE(run([&] { return bar->monitorMenu()->button() && !bar->monitorMenu()->button()->menu(); }));

  click(bar->monitorMenu()->button());
  ASSERT_TRUE(run([&] { return displayButton(2) != nullptr; }));
  click(displayButton(2));
  ASSERT_TRUE(run([&] { return connected(2, kMac); }));
  // Window 2 must end on the display that was clicked, number 2, while window 1 stays on 0. Were
  // the state shared between windows, one of the two checks would fail.
  ASSERT_TRUE(run([&] { return current(2) == 2; }));
  EXPECT_EQ(current(1), 0) << "this tab stays on its display";
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 1);
}

TEST_F(RemoteWindows, TheToolbarsCloseButtonKeepsTheTabWhenTheEndNoteIsCancelled) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  ASSERT_TRUE(run([&] { return connected(1, kWindows); }));
  int asked = 0;
  bool cancel = true;
  // Replaces the window's end note with one that can be asked and counts its calls. The lambdas
  // hold asked and cancel by reference, so the flag is read at each press and flipping it changes
  // the next answer.
  scopeOf(1)->locator().put(std::make_shared<ConnEndNote>(ConnEndNote{
      .allowAsk = [](const Uuid&, bool) { return true; },
      .showCloseCanceled = [&](OverlayDialogManager&, Uuid, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>) {
        ++asked;
        return answerNote(cancel);
      }}));
  click(pageOf(1, kWindows)->toolbar()->closeButton());
  ASSERT_TRUE(run([&] { return asked == 1; }));
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 1);
  // The second press, answered the other way, is the marker: had the cancelled one closed the
  // session too, the core would see two closes, or no page would be left to press on.
  cancel = false;
  RemotePage* page = pageOf(1, kWindows);
  ASSERT_NE(page, nullptr);
  click(page->toolbar()->closeButton());
  ASSERT_TRUE(run([&] { return tabsOf(1)->tabController()->length() == 0 && coreCalls("session_close") >= 1; }));
  EXPECT_EQ(asked, 2);
  // Two presses and one close: the cancelled press must not have reached the core.
  EXPECT_EQ(coreCalls("session_close"), 1);
}

// The technician's view of a remote computer takes files dropped on it to the main window.
class TechnicianDrop : public RemoteWindows {
protected:
  // Set before the windows start, so the pages are built under the technician's name.
  void beforeStart() override { zr::testing::coreControl(core, "set_app_name", {{"name", "ZantorRemoteTechnician"}}); }
  void TearDown() override {
    // The base part runs first, so the options are still cleaned up and the windows torn down
    // under the technician's name.
    RemoteWindows::TearDown();
    zr::testing::coreControl(core, "set_app_name", {{"name", nullptr}});
  }
  void registerWindows(WindowRegistry& registry) override {
    RemoteWindows::registerWindows(registry);
    // The handler gets copies of the shared pointers, not of the data. It records into the same
    // vector the test reads, and looks at the answer when called, so a test can change the reply
    // between two drops.
    auto seen = asked;
    auto reply = answer;
    registry.registerCall(WindowType::Main, "zantorremote-drop-files",
                          [seen, reply](WindowScope&, Json arg, int64_t) -> QCoro::Task<Json> {
                            seen->push_back(arg);
                            co_return *reply;
                          });
  }
  QWidget* overlay(RemotePage* page) {
    // An overlay marked as gone can still be a child of the page, so it is passed over and the
    // current one returned.
    for (auto* w : page->findChildren<QWidget*>("fileDropOverlay"))
      if (!w->property("gone").toBool()) return w;
    return nullptr;
  }
  QLabel* labelWith(QWidget* in, const QString& text) {
    // Searches the page's whole window, since a message need not sit inside the page. Hidden
    // labels do not count, so null also means the text is not on screen.
    for (auto* l : in->window()->findChildren<QLabel*>())
      if (l->text() == text && l->isVisible()) return l;
    return nullptr;
  }
  // A drag of these files over the view, dropped when `drop` is true, left otherwise.
  void drag(QWidget* view, const QList<QUrl>& urls, bool drop) {
    // Drag events only point to the data. It may live on the stack because sendEvent returns after
    // the event has been handled.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    // A drag that was refused at the start gets no drop. This assertion leaves only the helper,
    // not the test that called it.
    ASSERT_TRUE(enter.isAccepted());
    if (drop) {
      QDropEvent done(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view, &done);
    } else {
      QDragLeaveEvent leave;
      QApplication::sendEvent(view, &leave);
    }
  }
  std::shared_ptr<std::vector<Json>> asked = std::make_shared<std::vector<Json>>();
  // Refusal is the default answer; a test that wants success overwrites the value behind the
  // pointer.
  std::shared_ptr<Json> answer = std::make_shared<Json>(Json{{"message", "Access to this computer is no longer available."}});
};

TEST_F(TechnicianDrop, ADropOnTheImageAsksTheMainWindowAndShowsItsAnswer) {
  std::string peer = kWindows;
  zr::testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newRemoteDesktop(peer));
  // Waits for the first image, not just the connection, with a longer limit than the other waits.
  ASSERT_TRUE(run([&] { return pageOf(1, kWindows) && pageOf(1, kWindows)->isImageReady(); }, 20000));
  RemotePage* page = pageOf(1, kWindows);
  ASSERT_TRUE(run([&] { return overlay(page) != nullptr; }));
  QWidget* view = page->focusNode();
  ASSERT_TRUE(view && view->acceptDrops());
  // Drags reach a view on the screen: the window shows itself after its first image.
  ASSERT_TRUE(run([&] { return view->isVisible(); }));
  EXPECT_FALSE(overlay(page)->isVisible());

  // Dragged over and away: the hint shows, then goes, and nothing is asked.
  QMimeData data;
  // The steps of drag() are written out here, because the hint has to be checked between entering
  // and leaving.
  data.setUrls({QUrl::fromLocalFile("/drop/one.txt")});
  QDragEnterEvent enter(view->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(overlay(page)->isVisible());
  EXPECT_TRUE(labelWith(page, "Drop files to copy to the remote Desktop"));
  QDragLeaveEvent leave;
  QApplication::sendEvent(view, &leave);
  EXPECT_FALSE(overlay(page)->isVisible());

  drag(view, {QUrl::fromLocalFile("/drop/one.txt"), QUrl::fromLocalFile("/drop/two.txt")}, true);
  // Checked straight after the drop without pumping: the progress text must appear before the main
  // window's answer is handled.
  EXPECT_TRUE(labelWith(page, "Opening File Transfer\u2026"));
  ASSERT_TRUE(run([&] { return labelWith(page, "Access to this computer is no longer available.") != nullptr; }));
  ASSERT_EQ(asked->size(), 1u);
  // One call carries both files, as local paths in the order they were dropped, together with the
  // peer they are meant for.
  EXPECT_EQ((*asked)[0], (Json{{"peer", kWindows}, {"paths", {"/drop/one.txt", "/drop/two.txt"}}}));
  EXPECT_FALSE(overlay(page)->isVisible());
  // A refused drop must not switch dropping off: the second drop below needs the view to accept
  // again.
  EXPECT_TRUE(view->acceptDrops());

  // An answer that opened the transfer shows nothing more.
  *answer = Json{{"opened", true}};
  drag(view, {QUrl::fromLocalFile("/drop/three.txt")}, true);
  // Both conditions are needed: the second request has been recorded, and the overlay has gone
  // again after its answer.
  ASSERT_TRUE(run([&] { return asked->size() == 2 && !overlay(page)->isVisible(); }));
  EXPECT_FALSE(labelWith(page, "Could not open File Transfer. Try again."));
}

}  // namespace
}  // namespace zr
