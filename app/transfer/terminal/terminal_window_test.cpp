// Terminal windows of the running product over the real window host and core
// stand-in: tabs open, restore and close by the keep-or-close table; the keys,
// the tab menu, the right button and the clipboard banner.
#include "transfer/terminal/terminal_clipboard_banner.h"
#include "transfer/terminal/terminal_model.h"
#include "transfer/terminal/terminal_page.h"
#include "transfer/terminal/terminal_tab_page.h"
#include "transfer/terminal/terminal_view.h"

#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/startup/default_services.h"
#include "foundation/window/desktop_multi_window.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/session_windows_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

constexpr const char* kLinux = "222222222";

TEST(TerminalTabKey, SplitsAtTheLastUnderscore) {
  struct Case {
    std::string key;
    std::optional<std::pair<std::string, int>> parsed;
  };
  const Case cases[] = {
      {"222222222_1", std::make_pair(std::string("222222222"), 1)},
      {"a_b_1", std::make_pair(std::string("a_b"), 1)},
      {"_1", std::nullopt},
      {"peer", std::nullopt},
      {"peer_", std::nullopt},
      {"peer_x", std::nullopt},
      {"peer_2x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTerminalTabKey(c.key), c.parsed) << c.key;
  EXPECT_EQ(terminalTabKey("a_b", 1), "a_b_1");
}

TEST(TerminalPagePadding, CentresWholeRowsAndFallsBackToTheDefault) {
  struct Case {
    double h;
    std::optional<double> cell;
    QMargins padding;
  };
  const QMargins fallback(5, 2, 5, 2);
  const Case cases[] = {
      {480, 17, QMargins(5, 2, 5, 2)},  // 28 rows, 4 left over
      {485, 17, QMargins(5, 4, 5, 5)},  // 9 left over: the bottom takes the odd pixel
      {480, std::nullopt, fallback},
      {480, 0, fallback},
      {10, 17, fallback},  // no whole row
      {0, 17, fallback},
      {std::numeric_limits<double>::infinity(), 17, fallback},
      {480, std::numeric_limits<double>::quiet_NaN(), fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalPagePadding(c.h, c.cell), c.padding) << c.h;
}

class TerminalWindows : public testing::SessionWindowsTest {
protected:
  // The stores outlive a test: every test starts with the toggle off and the clipboard undecided.
  void SetUp() override {
    SessionWindowsTest::SetUp();
    testing::runFlow(*main, [](WindowScope* s) -> QCoro::Task<> {
      co_await s->get<PlatformFFI>().bind().mainSetPeerOption(kLinux, kTerminalPersistentToggle, "");
      co_await s->get<PlatformFFI>().bind().mainSetLocalOption(kTerminalClipboardOption, "");
    }(main));
  }
  void registerWindows(WindowRegistry& registry) override {
    registerMainWindowCalls(registry);
    registerLeastSessionCalls(registry, {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                                         WindowType::PortForward});
    registerTerminalWindow(registry);
  }

  TerminalTabPageState* tabsOf(int64_t id) {
    WindowScope* s = scopeOf(id);
    return s ? TerminalTabPageState::of(*s) : nullptr;
  }
  TerminalPage* pageOf(int64_t id, const std::string& key) {
    auto* tabs = tabsOf(id);
    return tabs ? tabs->pageOf(key) : nullptr;
  }
  std::vector<std::string> keysOf(int64_t id) {
    std::vector<std::string> keys;
    if (auto* tabs = tabsOf(id))
      for (const auto& t : tabs->tabController()->state().tabs) keys.push_back(t.key);
    return keys;
  }
  bool opened(int64_t id, const std::string& key) {
    TerminalPage* p = pageOf(id, key);
    return p && p->model()->isOpened() && p->model()->viewReady();
  }
  bool shows(int64_t id, const std::string& key, const std::string& text) {
    TerminalPage* p = pageOf(id, key);
    if (!p) return false;
    auto& t = p->model()->terminal();
    for (int row = 0; row < t.lineCount(); ++row)
      if (t.lineText(row).find(text) != std::string::npos) return true;
    return false;
  }
  bool lineIs(int64_t id, const std::string& key, const std::string& text) {
    TerminalPage* p = pageOf(id, key);
    if (!p) return false;
    auto& t = p->model()->terminal();
    for (int row = 0; row < t.lineCount(); ++row)
      if (t.lineText(row) == text) return true;
    return false;
  }
  std::string screen(int64_t id, const std::string& key) {
    TerminalPage* p = pageOf(id, key);
    if (!p) return "no page";
    std::string out;
    auto& t = p->model()->terminal();
    for (int row = 0; row < t.lineCount(); ++row) out += t.lineText(row) + "\n";
    return out;
  }
  void type(int64_t id, const std::string& key, const std::string& line) {
    TerminalPage* p = pageOf(id, key);
    ASSERT_TRUE(p);
    QTest::keyClicks(p->view(), QString::fromStdString(line));
    QTest::keyClick(p->view(), Qt::Key_Return);
  }
  bool run(const std::function<bool()>& done, int limitMs = testing::kWaitLimitMs) {
    return testing::pumpTicking(
        [] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          for (QObject* o : qApp->children())
            if (auto* s = qobject_cast<WindowScope*>(o))
              if (auto* c = dynamic_cast<ManualClock*>(&s->clock())) c->advance(std::chrono::milliseconds(10));
        },
        done, limitMs);
  }
  Json call(int64_t window, std::string method, std::optional<Json> arg) {
    return testing::runFlow(*main,
                            main->get<DesktopMultiWindow>().invokeMethod(window, std::move(method), std::move(arg)));
  }
  void openTerminal(const std::string& peer) {
    testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newTerminal(peer));
  }
  std::shared_ptr<FFI> sessionOf(int64_t id, const std::string& peer) {
    return scopeOf(id)->locator().tryFind<FFI>("terminal_" + peer);
  }
  bool persistent(int64_t id, const std::string& peer) {
    auto ffi = sessionOf(id, peer);
    return ffi && ffi->bind().sessionGetToggleOptionSync(ffi->sessionId, kTerminalPersistentToggle);
  }
  // The tab menu's "Keep terminal sessions on disconnect".
  void clickKeep(int64_t id, const std::string& key) {
    QWidget* menu = tabsOf(id)->tabMenuBuilder(key, scopeOf(id)->rootWidget());
    ASSERT_TRUE(menu);
    auto* check = menu->findChild<QCheckBox*>("switchCheck");
    ASSERT_TRUE(check);
    check->click();
    delete menu;
  }
  bool closed(int64_t id) { return !scopeOf(id)->rootWidget() || scopeOf(id)->rootWidget()->isHidden(); }
  int64_t coreCalls(const char* op) { return core.calls(op); }
};

TEST_F(TerminalWindows, TheFirstTabRunsTheRealShellAndASecondTabSharesItsSession) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  const auto& tab = tabsOf(1)->tabController()->state().tabs.front();
  EXPECT_EQ(tab.label, "222222222 #1");
  // The connecting box went with the peer's information.
  ASSERT_TRUE(run([&] {
    for (auto* l : scopeOf(1)->rootWidget()->findChildren<QLabel*>("loadingText"))
      if (l->isVisible()) return false;
    return true;
  }));
  type(1, "222222222_1", "echo hel''lo");
  ASSERT_TRUE(run([&] { return lineIs(1, "222222222_1", "hello"); })) << screen(1, "222222222_1");

  // Ctrl+Shift+T adds a second terminal of the peer on the same session.
  QTest::keyClick(pageOf(1, "222222222_1")->view(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(keysOf(1), (std::vector<std::string>{"222222222_1", "222222222_2"}));
  ASSERT_TRUE(run([&] { return opened(1, "222222222_2"); }));
  EXPECT_EQ(coreCalls("session_add_sync"), 1);
  EXPECT_EQ(TerminalConnectionManager::of(*scopeOf(1)).getTerminalCount(kLinux), 2);
  EXPECT_EQ(pageOf(1, "222222222_2")->model()->terminalId, 2);

  // The right button copies a selection and clears it...
  TerminalPage* first = pageOf(1, "222222222_1");
  int row = -1;
  auto& t = first->model()->terminal();
  for (int r = 0; r < t.lineCount(); ++r)
    if (t.lineText(r) == "hello") row = r;
  ASSERT_GE(row, 0);
  first->model()->terminalController().setSelection(TermRange{CellPos{0, row}, CellPos{4, row}});
  QTest::mouseClick(first->view(), Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
  EXPECT_FALSE(first->model()->terminalController().hasSelection());
  // ...and without one pastes the clipboard into the shell.
  // (The shell asks for bracketed paste: a pasted line waits for Enter.)
  QGuiApplication::clipboard()->setText("echo pasted-$((2+3))");
  QTest::mouseClick(first->view(), Qt::RightButton, {}, QPoint(20, 20));
  QTest::keyClick(first->view(), Qt::Key_Return);
  ASSERT_TRUE(run([&] { return shows(1, "222222222_1", "pasted-5"); }));

  // The tab menu's "New tab" adds the third.
  QWidget* menu = tabsOf(1)->tabMenuBuilder("222222222_1", scopeOf(1)->rootWidget());
  auto* newTab = menu->findChild<QLabel*>("terminalMenuNewTab");
  ASSERT_TRUE(newTab);
  for (QWidget* w = newTab; w; w = w->parentWidget())
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->click();
      break;
    }
  delete menu;
  EXPECT_EQ(keysOf(1).back(), "222222222_3");
}

TEST_F(TerminalWindows, KeysActOnlyWhereTheTableSaysAndAreReportedSo) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  auto* tabs = tabsOf(1);
  auto key = [&](uint32_t usage, TerminalKeyModifiers m) {
    KeyEvent e;
    e.physicalKey = usage;
    return tabs->handleKey(e, m);
  };
  const TerminalKeyModifiers ctrlShift{true, true, false}, ctrl{true, false, false}, alt{false, false, true};
  // Ctrl+Shift+W with a single tab is not handled.
  EXPECT_FALSE(key(0x7001A, ctrlShift));
  EXPECT_EQ(tabs->tabController()->length(), 1);
  EXPECT_TRUE(key(0x70017, ctrlShift));
  EXPECT_TRUE(key(0x70017, ctrlShift));
  ASSERT_EQ(tabs->tabController()->length(), 3);
  ASSERT_TRUE(run([&] { return opened(1, "222222222_3"); }));
  // Ctrl+4 with three tabs: not handled, nothing changes.
  const int before = tabs->tabController()->state().selected;
  EXPECT_FALSE(key(0x70021, ctrl));
  EXPECT_EQ(tabs->tabController()->state().selected, before);
  EXPECT_TRUE(key(0x7001E, ctrl));
  EXPECT_EQ(tabs->tabController()->state().selected, 0);
  // Alt+Left on the first tab and Alt+Right on the last change nothing but are handled.
  EXPECT_TRUE(key(0x70050, alt));
  EXPECT_EQ(tabs->tabController()->state().selected, 0);
  EXPECT_TRUE(key(0x7004F, alt));
  EXPECT_EQ(tabs->tabController()->state().selected, 1);
  EXPECT_TRUE(key(0x70020, ctrl));
  EXPECT_TRUE(key(0x7004F, alt));
  EXPECT_EQ(tabs->tabController()->state().selected, 2);
  // A repeat does not count; other keys are not handled.
  KeyEvent repeat;
  repeat.type = KeyEventType::repeat;
  repeat.physicalKey = 0x70017;
  EXPECT_FALSE(tabs->handleKey(repeat, ctrlShift));
  EXPECT_FALSE(key(0x70004, ctrl));
  // Ctrl+Shift+W with several tabs closes the selected one (toggle off: its terminal too).
  EXPECT_TRUE(key(0x7001A, ctrlShift));
  ASSERT_TRUE(run([&] { return tabs->tabController()->length() == 2; }));
  EXPECT_EQ(keysOf(1), (std::vector<std::string>{"222222222_1", "222222222_2"}));
  EXPECT_EQ(coreCalls("session_close_terminal"), 1);
}

TEST_F(TerminalWindows, AKeptTerminalIsReopenedByTheNextWindowWithItsOutput) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  tabsOf(1)->addNewTerminalForCurrentPeer();
  ASSERT_TRUE(run([&] { return opened(1, "222222222_2"); }));
  ASSERT_FALSE(persistent(1, kLinux));
  clickKeep(1, "222222222_2");
  ASSERT_TRUE(run([&] { return persistent(1, kLinux); }));
  type(1, "222222222_2", "export KEPT=$((40+2)); echo kept-$KEPT");
  ASSERT_TRUE(run([&] { return shows(1, "222222222_2", "kept-42"); }));

  // Toggle on, two tabs: closing tab 1 closes remote terminal 1.
  testing::runFlow(*scopeOf(1), tabsOf(1)->closeTab("222222222_1"));
  EXPECT_EQ(coreCalls("session_close_terminal"), 1);
  EXPECT_EQ(keysOf(1), (std::vector<std::string>{"222222222_2"}));
  // Closing tab 2, now the last, keeps remote terminal 2; with no tab left the window closes.
  testing::runFlow(*scopeOf(1), tabsOf(1)->closeTab("222222222_2"));
  EXPECT_EQ(coreCalls("session_close_terminal"), 1);
  ASSERT_TRUE(run([&] { return closed(1) && coreCalls("session_close") == 1; }));

  // The next visit opens terminal 1 afresh; the peer names 2 as kept, and the window reopens it.
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(2) && opened(2, "222222222_1"); }));
  ASSERT_TRUE(run([&] { return pageOf(2, "222222222_2") && opened(2, "222222222_2"); }));
  EXPECT_EQ(keysOf(2), (std::vector<std::string>{"222222222_1", "222222222_2"}));
  // The same shell: its old output is replayed and its variables are still set.
  ASSERT_TRUE(run([&] { return shows(2, "222222222_2", "kept-42"); }));
  type(2, "222222222_2", "echo again-$KEPT");
  ASSERT_TRUE(run([&] { return shows(2, "222222222_2", "again-42"); }));
  EXPECT_EQ(tabsOf(2)->nextTerminalId(), 3);

  // Toggle on, the window closed: everything is kept.
  const int64_t closes = coreCalls("session_close_terminal");
  call(2, "onDestroy", std::nullopt);
  EXPECT_EQ(coreCalls("session_close_terminal"), closes);
  EXPECT_EQ(tabsOf(2)->tabController()->length(), 0);
  EXPECT_TRUE(tabsOf(2)->windowClosing());
}

TEST_F(TerminalWindows, RestoreAddsTheMissingIdsInOrder300MsApart) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  auto& clock = clockOf(1);
  auto* tabs = tabsOf(1);
  scopeOf(1)->spawn(tabs->restoreSessions(R"({"peer_id":"222222222","persistent_sessions":[3,1,2]})"));
  EXPECT_EQ(keysOf(1), (std::vector<std::string>{"222222222_1", "222222222_2"}));
  clock.advance(std::chrono::milliseconds(299));
  EXPECT_EQ(keysOf(1).size(), 2u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(keysOf(1), (std::vector<std::string>{"222222222_1", "222222222_2", "222222222_3"}));
  clock.advance(std::chrono::milliseconds(300));
  tabs->addNewTerminalForCurrentPeer();
  EXPECT_EQ(keysOf(1).back(), "222222222_4");
  // A peer with no tab here, and a text that is not an object, add nothing.
  testing::runFlow(*scopeOf(1), tabs->restoreSessions(R"({"peer_id":"333333333","persistent_sessions":[5]})"));
  testing::runFlow(*scopeOf(1), tabs->restoreSessions("[1,2]"));
  EXPECT_EQ(keysOf(1).size(), 4u);
}

TEST_F(TerminalWindows, WindowCloseAsksWithSeveralTabsAndThenClosesEveryTerminal) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  tabsOf(1)->addNewTerminalForCurrentPeer();
  ASSERT_TRUE(run([&] { return opened(1, "222222222_2"); }));
  // active_session: true for the selected tab's peer, false for another.
  EXPECT_EQ(call(1, "active_session", Json(kLinux)), Json(true));
  EXPECT_EQ(call(1, "active_session", Json("333333333")), Json(false));

  bool answered = false, answer = true;
  scopeOf(1)->spawn([](TerminalTabPageState* t, bool* done, bool* out) -> QCoro::Task<> {
    *out = co_await t->handleWindowCloseButton();
    *done = true;
  }(tabsOf(1), &answered, &answer));
  // The question is up: Cancel keeps everything.
  QPushButton* cancel = nullptr;
  ASSERT_TRUE(run([&] {
    for (auto* b : scopeOf(1)->rootWidget()->findChildren<QPushButton*>())
      if (b->isVisible() && b->text() == "Cancel") cancel = b;
    return cancel != nullptr;
  }));
  cancel->click();
  ASSERT_TRUE(run([&] { return answered; }));
  EXPECT_FALSE(answer);
  EXPECT_EQ(keysOf(1).size(), 2u);
  EXPECT_EQ(coreCalls("session_close_terminal"), 0);

  answered = false;
  scopeOf(1)->spawn([](TerminalTabPageState* t, bool* done, bool* out) -> QCoro::Task<> {
    *out = co_await t->handleWindowCloseButton();
    *done = true;
  }(tabsOf(1), &answered, &answer));
  QPushButton* ok = nullptr;
  ASSERT_TRUE(run([&] {
    for (auto* b : scopeOf(1)->rootWidget()->findChildren<QPushButton*>())
      if (b->isVisible() && b->text() == "OK") ok = b;
    return ok != nullptr;
  }));
  ok->click();
  ASSERT_TRUE(run([&] { return answered; }));
  EXPECT_TRUE(answer);
  // Toggle off: both remote terminals are closed before the window goes.
  EXPECT_EQ(coreCalls("session_close_terminal"), 2);
  EXPECT_EQ(keysOf(1).size(), 0u);
  EXPECT_EQ(call(1, "active_session", Json(kLinux)), Json(false));
}

TEST_F(TerminalWindows, TheShellsEndClosesItsTabAndTheLastOneTheWindow) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  type(1, "222222222_1", "exit 4");
  ASSERT_TRUE(run([&] { return keysOf(1).empty() && closed(1); }));
  EXPECT_EQ(coreCalls("session_close_terminal"), 0);
}

TEST_F(TerminalWindows, TheSelectedTabsTerminalTakesTheKeyboardOnceItHasASize) {
  openTerminal(kLinux);
  ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
  QWidget* window = scopeOf(1)->rootWidget()->window();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(run([&] { return pageOf(1, "222222222_1")->view()->hasFocus(); }));
  tabsOf(1)->addNewTerminalForCurrentPeer();
  TerminalPage* second = pageOf(1, "222222222_2");
  // Made unable to take the keyboard until its first valid size.
  EXPECT_FALSE(second->focusable());
  ASSERT_TRUE(run([&] { return second->view()->hasFocus(); }));
  EXPECT_TRUE(second->focusable());
  // Back to the first tab: its terminal takes the keyboard again.
  tabsOf(1)->tabController()->jumpTo(0);
  ASSERT_TRUE(run([&] { return pageOf(1, "222222222_1")->view()->hasFocus(); }));
}

TEST_F(TerminalWindows, CancelOfTheConnectingBoxClosesTheWholeWindow) {
  // A peer that waits for its password keeps the first tab behind the box.
  openTerminal("444444444");
  ASSERT_TRUE(run([&] { return tabsOf(1) && pageOf(1, "444444444_1"); }));
  tabsOf(1)->addNewTerminalForCurrentPeer();
  ASSERT_EQ(keysOf(1).size(), 2u);
  // The box's Cancel runs closeConnection, which in a terminal window closes the window.
  closeConnection(*scopeOf(1));
  ASSERT_TRUE(run([&] { return keysOf(1).empty() && closed(1); }));
  EXPECT_TRUE(tabsOf(1)->windowClosing());
  ASSERT_TRUE(run([&] { return coreCalls("session_close") == 1; }));
}

// The banner over a window with one terminal tab, its option and its writer under the test's hand.
class TerminalBanner : public TerminalWindows {
protected:
  void SetUp() override {
    TerminalWindows::SetUp();
    if (HasFatalFailure()) return;
    openTerminal(kLinux);
    ASSERT_TRUE(run([&] { return tabsOf(1) && opened(1, "222222222_1"); }));
    banner = &tabsOf(1)->banner();
    banner->storeOption = [this](std::string value) { return store(this, std::move(value)); };
    banner->writer = [this](const std::string& text, bool, std::function<void(bool)> done) {
      written.push_back(text);
      done(writeWorks);
    };
  }
  static QCoro::Task<> store(TerminalBanner* self, std::string value) {
    if (!self->storeWorks) throw std::runtime_error("the store refused");
    co_await self->scopeOf(1)->get<PlatformFFI>().bind().mainSetLocalOption(kTerminalClipboardOption, value);
  }
  std::string option() { return scopeOf(1)->get<PlatformFFI>().bind().mainGetLocalOption(kTerminalClipboardOption); }
  void setOption(const std::string& v) {
    testing::runFlow(*scopeOf(1), [](WindowScope* s, std::string value) -> QCoro::Task<> {
      co_await s->get<PlatformFFI>().bind().mainSetLocalOption(kTerminalClipboardOption, value);
    }(scopeOf(1), v));
  }
  QPushButton* button(const char* name) {
    auto* o = banner->overlay();
    return o ? o->findChild<QPushButton*>(name) : nullptr;
  }
  // What a program of tab 1 asks, as its terminal hands it on.
  void programWrites(const std::string& text) {
    pageOf(1, "222222222_1")
        ->model()
        ->terminal()
        .write("\x1b]52;c;" + QByteArray::fromStdString(text).toBase64().toStdString() + "\a");
  }
  TerminalClipboardBanner* banner = nullptr;
  std::vector<std::string> written;
  bool writeWorks = true;
  bool storeWorks = true;
};

TEST_F(TerminalBanner, UndecidedAsksAndStoresYesOnlyAfterTheWriteSucceeded) {
  ASSERT_EQ(option(), "");
  programWrites("first");
  ASSERT_TRUE(banner->overlay());
  EXPECT_EQ(button("terminalClipboardNegative")->text(), "Decline");
  EXPECT_EQ(button("terminalClipboardPositive")->text(), "Enable");
  // The tip says what enabling means: every connection, until the settings turn it off; copying by hand stays.
  const QString tip = banner->overlay()->findChild<QLabel*>("terminalClipboardMessage")->text();
  EXPECT_TRUE(tip.contains("for all connections until you turn it off in the settings")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("Manual copy and paste are not affected")) << tip.toStdString();
  // A failed write stores nothing and leaves the banner up.
  writeWorks = false;
  button("terminalClipboardPositive")->click();
  ASSERT_TRUE(run([&] { return written.size() == 1 && button("terminalClipboardPositive")->isEnabled(); }));
  EXPECT_EQ(option(), "");
  EXPECT_TRUE(banner->overlay());
  // A later write of the program updates the request without a second banner.
  programWrites("second");
  writeWorks = true;
  button("terminalClipboardPositive")->click();
  ASSERT_TRUE(run([&] { return !banner->overlay(); }));
  EXPECT_EQ(written.back(), "second");
  EXPECT_EQ(option(), "Y");
}

TEST_F(TerminalBanner, DeclineStoresNoOnlyWhenTheStoreWorks) {
  programWrites("text");
  ASSERT_TRUE(banner->overlay());
  storeWorks = false;
  button("terminalClipboardNegative")->click();
  ASSERT_TRUE(run([&] { return button("terminalClipboardNegative")->isEnabled(); }));
  EXPECT_TRUE(banner->overlay());
  EXPECT_EQ(option(), "");
  storeWorks = true;
  button("terminalClipboardNegative")->click();
  // Clicked twice quickly: the second click finds the action claimed.
  if (auto* again = button("terminalClipboardNegative")) again->click();
  ASSERT_TRUE(run([&] { return !banner->overlay(); }));
  EXPECT_EQ(option(), "N");
  EXPECT_TRUE(written.empty());
  // Refused now: no banner.
  programWrites("more");
  EXPECT_FALSE(banner->overlay());
}

TEST_F(TerminalBanner, AllowedWritesNeedNoBannerAndAFailedOneOffersACopy) {
  setOption("Y");
  programWrites("direct");
  EXPECT_FALSE(banner->overlay());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "direct");
  // The model's own write failed: the banner offers the copy, which stores nothing.
  const TerminalClipboardSource source{kLinux, 1, "222222222_1"};
  banner->onBlocked(source, "retry me");
  ASSERT_TRUE(banner->overlay());
  EXPECT_EQ(button("terminalClipboardNegative")->text(), "Dismiss");
  EXPECT_EQ(button("terminalClipboardPositive")->text(), "Copy to clipboard");
  button("terminalClipboardPositive")->click();
  ASSERT_TRUE(run([&] { return !banner->overlay(); }));
  EXPECT_EQ(written, (std::vector<std::string>{"retry me"}));
  EXPECT_EQ(option(), "Y");
  // A success of the shown source closes its banner; closing another tab leaves it; closing its own tab closes it.
  banner->onBlocked(source, "again");
  ASSERT_TRUE(banner->overlay());
  banner->onSucceeded(TerminalClipboardSource{kLinux, 2, "222222222_2"});
  EXPECT_TRUE(banner->overlay());
  banner->onSucceeded(source);
  EXPECT_FALSE(banner->overlay());
  banner->onBlocked(source, "again");
  banner->onTabRemoved("222222222_9");
  EXPECT_TRUE(banner->overlay());
  banner->onTabRemoved("222222222_1");
  EXPECT_FALSE(banner->overlay());
}

TEST_F(TerminalBanner, ARemovedTabOrALostPermissionCopiesNothing) {
  programWrites("secret-ish");
  ASSERT_TRUE(banner->overlay());
  // The session's clipboard permission is turned off after the banner came up.
  auto ffi = sessionOf(1, kLinux);
  ffi->ffiModel->cachedPeerData.permissions()["clipboard"] = false;
  button("terminalClipboardPositive")->click();
  ASSERT_TRUE(run([&] { return button("terminalClipboardPositive")->isEnabled(); }));
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(banner->overlay());
  EXPECT_EQ(option(), "");
}

}  // namespace
}  // namespace zr
