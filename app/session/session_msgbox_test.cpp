// The session's message boxes and reconnects over the real core stand-in: the
// prompts a simulated peer asks for, its errors, restarts and outages.
#include "testing/session_fixture.h"

#include "dialogs/prompts/connection_prompts.h"
#include "dialogs/manager/countdown_button.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/theme/refresh_wrapper.h"
#include "testing/log_capture.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/multiwindow/connect.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTest>
#include <QVBoxLayout>

namespace zr {
namespace {

using namespace zr::testing;

// Peers of the stand-in's table that ask for a password, and for a code too.
constexpr const char* kPasswordPeer = "444444444";
constexpr const char* kTwoStepPeer = "555555555";
// The id under which putPeer registers its altered copy of the Windows peer.
constexpr const char* kGatedPeer = "999999999";

// Adds to the session window a record of closed tabs and helpers that find the top dialog and its
// parts afresh on each call, since boxes replace one another while the events are pumped.
class SessionBoxes : public SessionWindow {
protected:
  // One entry for each close request, in the order they came.
  std::vector<std::optional<std::string>> closedTabs;

  void SetUp() override {
    SessionWindow::SetUp();
    auto hooks = std::make_shared<TabCloseHooks>();
    // Records the request instead of closing anything, so a test can press Cancel and go on using
    // the window.
    hooks->closeBy = [this](std::optional<std::string> key) { closedTabs.push_back(key); };
    scope->locator().put(hooks);
  }

  // A simulated peer like the Windows one, with the given gate.
  void putPeer(nlohmann::json gate) {
    nlohmann::json peer;
    for (const auto& p : coreControl(core, "sim_peers"))
      if (p.value("id", "") == kWindowsPeer) peer = p;
    peer["id"] = kGatedPeer;
    // Each gate field overwrites the copied one of the same name.
    for (auto& [k, v] : gate.items()) peer[k] = v;
    coreControl(core, "sim_peer_put", peer);
  }

  // A peer outside the stand-in's table that it only draws: it never answers a connection
  // or a reconnect.
  std::string silentPeer() {
    coreControl(core, "sim_peer_displays",
                {{"peerId", "123454321"}, {"displays", {{{"x", 0}, {"y", 0}, {"width", 640}, {"height", 360}}}}});
    return "123454321";
  }
  OverlayDialogManager& dialogs(FFI& ffi) { return ffi.dialogManager(); }
  // Keeps the last match. Qt holds sibling widgets in stacking order, so that is the uppermost
  // visible dialog; null when there is none.
  QWidget* top() {
    QWidget* found = nullptr;
    for (QObject* c : root->children())
      if (auto* w = qobject_cast<QWidget*>(c); w && w->objectName() == "dialogLayer" && w->isVisible()) found = w;
    return found;
  }
  // The predicate runs only while a dialog is up, so it may use its argument without a null check.
  // A timeout is recorded as a failure but does not end the test, because ASSERT cannot be used in
  // a function that returns a value; the result may then be null.
  template <class F>
  QWidget* waitFor(F&& ok) {
    EXPECT_TRUE(pumpUntil([&] { return top() && ok(top()); }));
    return top();
  }
  // Null both without a dialog and with one that has no password field, which lets tests poll it.
  QLineEdit* passwordEdit() {
    auto* p = top() ? top()->findChild<PasswordWidget*>("connectionPassword") : nullptr;
    return p ? p->edit() : nullptr;
  }
  // Looks the button up by its "key" property and not by its label, so "Reconnect" is found while
  // the label reads "Reconnect (4s)".
  QAbstractButton* button(const std::string& key) {
    if (!top()) return nullptr;
    for (auto* b : top()->findChildren<QAbstractButton*>())
      if (b->property("key").toString().toStdString() == key) return b;
    return nullptr;
  }
  // An empty string when no dialog or no content label is there, so comparisons in a polling loop
  // simply fail until the box appears.
  QString content() {
    auto* l = top() ? top()->findChild<QLabel*>("dialogContent") : nullptr;
    return l ? l->text() : QString();
  }
  // Moves the manual clock, then waits for the work that the fired timers started. A failed ASSERT
  // here leaves this helper, not the calling test.
  void advance(int ms) {
    clock->advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(idle());
  }
};

// The two passwords differ in case alone, so the test also shows that the comparison is
// case-sensitive.
TEST_F(SessionBoxes, APeerThatWantsAPasswordAcceptsOnlyTheRightOne) {
  FFI& ffi = startSession(kPasswordPeer);
  waitFor([&](QWidget*) { return passwordEdit() != nullptr; });
  EXPECT_FALSE(ffi.pi().isSet());
  QTest::keyClicks(passwordEdit(), "Open-Sesame");
  // The first attempt is submitted with the Return key and the second with the OK button, so both
  // ways are covered.
  QTest::keyClick(passwordEdit(), Qt::Key_Return);
  // The core's own message for a wrong password.
  waitFor([&](QWidget*) { return content() == "Wrong Password"; });
  EXPECT_FALSE(ffi.pi().isSet());
  // The old password box is gone by now; Retry has to bring up a new one, and its field is looked
  // up again.
  button("Retry")->click();
  waitFor([&](QWidget*) { return passwordEdit() != nullptr; });
  QTest::keyClicks(passwordEdit(), "open-sesame");
  button("OK")->click();
  waitConnected(ffi);
  // Peer information arrives before the first image, so the waiting box is expected at this point.
  // The tag is the one showConnectedWaitingForImage gives it.
  EXPECT_TRUE(dialogs(ffi).existing(ffi.sessionId.toString() + "-waiting-for-image"));
}

// The password goes in with the start arguments, so the first box to wait for is the one for the
// code.
TEST_F(SessionBoxes, ATwoFactorPeerTakesTheCodeAfterThePassword) {
  StartArgs args;
  args.password = "open-sesame";
  FFI& ffi = startSession(kTwoStepPeer, args);
  waitFor([&](QWidget* l) { return l->findChild<Dialog2FaField*>() != nullptr; });
  QTest::keyClicks(top()->findChild<Dialog2FaField*>()->edit(), "246810");
  button("OK")->click();
  waitConnected(ffi);
}

// Every category on, debug included, while it lives.
struct AllCategories {
  AllCategories() { QLoggingCategory::setFilterRules("*=true"); }
  ~AllCategories() { QLoggingCategory::setFilterRules(""); }
};

// Takes secrets through each way in that the session offers here: typed, passed at the start, as a
// token, as a code and inside a link.
TEST_F(SessionBoxes, NoPasswordOrCodeReachesAnyLogLine) {
  // Constructed before the capture and therefore destroyed after it, so the categories stay on for
  // as long as lines are captured. The destructor also runs when an ASSERT leaves the test early.
  AllCategories all;
  LogCapture log;
  // A wrong password typed, the right one given with the connection, then the two-factor code.
  FFI& wrong = startSession(kPasswordPeer);
  waitFor([&](QWidget*) { return passwordEdit() != nullptr; });
  QTest::keyClicks(passwordEdit(), "sesame-wrong-1");
  button("OK")->click();
  waitFor([&](QWidget*) { return content() == "Wrong Password"; });
  button("Retry")->click();
  waitFor([&](QWidget*) { return passwordEdit() != nullptr; });
  QTest::keyClicks(passwordEdit(), "open-sesame");
  button("OK")->click();
  waitConnected(wrong);

  StartArgs args;
  args.password = "open-sesame";
  // A distinctive value, so a hit in the log can come from nowhere else.
  args.connToken = "conn-token-7f3a9";
  FFI& ffi = startSession(kTwoStepPeer, args);
  waitFor([&](QWidget* l) { return l->findChild<Dialog2FaField*>() != nullptr; });
  QTest::keyClicks(top()->findChild<Dialog2FaField*>()->edit(), "246810");
  button("OK")->click();
  waitConnected(ffi);
  // A link that carries a password, as a session event hands it to the window.
  postEvent(ffi, {{"name", "on_url_scheme_received"},
                  {"url", "zantorremote://connect/444444444?password=link-secret-9c2"}});
  // The link is handled asynchronously; its log lines must be in before the checks below.
  ASSERT_TRUE(idle());

  // Guards against an empty capture: if nothing had been logged, the checks for the secrets would
  // pass without proving anything.
  EXPECT_TRUE(log.mentions("444444444")) << "the debug lines of the session were captured";
  for (const char* secret : {"open-sesame", "sesame-wrong-1", "246810", "conn-token-7f3a9", "link-secret-9c2"})
    EXPECT_FALSE(log.mentions(secret)) << secret;
}

// Five failures cover the first attempt and four reconnects. The fifth reconnect, after 1 + 2 + 4
// + 8 + 16 = 31 s on the manual clock, gets through.
TEST_F(SessionBoxes, RetryableErrorsCountDownAndReconnectAtDoublingDelays) {
  putPeer({{"fail_times", 5}, {"fail_text", "Connection reset by peer"}});
  FFI& ffi = startSession(kGatedPeer);
  std::vector<std::string> countdowns;
  for (int delay : {1, 2, 4, 8, 16}) {
    QWidget* box = waitFor([&](QWidget*) { return button("Reconnect") != nullptr; });
    countdowns.push_back(button("Reconnect")->text().toStdString());
    // Each round compares with its own starting count, so the check does not depend on earlier
    // calls.
    const int64_t before = core.calls("session_reconnect");
    // Stops 1 ms short of the delay and then takes the last step: for 4 s, nothing may happen at
    // 3999 ms and the reconnect must come at 4000 ms.
    advance(delay * 1000 - 1);
    EXPECT_EQ(core.calls("session_reconnect"), before) << delay;
    advance(1);
    EXPECT_EQ(core.calls("session_reconnect"), before + 1) << delay;
    // Waits until this box is gone; otherwise the next round could find the old Reconnect button
    // and read its countdown again.
    ASSERT_TRUE(pumpUntil([&] { return top() != box; }));
  }
  EXPECT_EQ(countdowns, (std::vector<std::string>{"Reconnect (1s)", "Reconnect (2s)", "Reconnect (4s)",
                                                  "Reconnect (8s)", "Reconnect (16s)"}));
  waitConnected(ffi);
  // Once connected, the delay is back at its start, so a later failure begins with 1 s again.
  EXPECT_EQ(ffi.ffiModel->reconnects, 1);
}

// Covers the peer that comes back in time: of two "restarting" messages and the 5 s timer, a
// single reconnect remains.
TEST_F(SessionBoxes, ARestartingPeerReconnectsSilentlyOnce) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  // Clears what the connection left on screen, such as the waiting box, before the restart
  // messages arrive.
  dialogs(ffi).dismissAll();
  const int64_t before = core.calls("session_reconnect");
  const nlohmann::json restarting = {{"name", "msgbox"},
                                     {"type", "restarting"},
                                     {"title", "Restarting remote device"},
                                     {"text", "remote_restarting_tip"},
                                     {"link", ""},
                                     {"hasRetry", "false"}};
  // The second arrives while the first one's reconnect is pending.
  postEvent(ffi, restarting);
  postEvent(ffi, restarting);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") == before + 1; }));
  // The restart must stay silent, so no generic box may exist under the tag that msgBox would have
  // used.
  EXPECT_FALSE(dialogs(ffi).existing(
      msgBoxTag(ffi.sessionId, "restarting", "Restarting remote device", "remote_restarting_tip", "")));
  // The peer is back: the 5 s reconnect never comes.
  waitConnected(ffi);
  // Goes past the 5 s delay, so a timer still pending would show up as a second call.
  advance(6000);
  EXPECT_EQ(core.calls("session_reconnect"), before + 1);
  EXPECT_FALSE(ffi.ffiModel->restartReconnectTimer.isActive());
}

// The peer does not answer the first reconnect, so nothing ends the wait early and the timer runs
// its full 5 s.
TEST_F(SessionBoxes, ARestartingPeerThatStaysAwayIsReconnectedAfterFiveSeconds) {
  FFI& ffi = startSession(silentPeer());
  ASSERT_TRUE(idle());
  const nlohmann::json restarting = {{"name", "msgbox"},
                                     {"type", "restarting"},
                                     {"title", "Restarting remote device"},
                                     {"text", "remote_restarting_tip"},
                                     {"link", ""},
                                     {"hasRetry", "false"}};
  postEvent(ffi, restarting);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") == 1; }));
  // Up to this point the reconnect has shown nothing; the box belongs to the second attempt.
  EXPECT_TRUE(dialogs(ffi).tags().empty());
  // The same boundary check as for the retries: no call at 4999 ms, one more at 5000 ms.
  advance(4999);
  EXPECT_EQ(core.calls("session_reconnect"), 1);
  advance(1);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") == 2; }));
  // This reconnect shows the connecting box, whose Cancel closes the tab.
  ASSERT_TRUE(top());
  EXPECT_EQ(top()->findChild<QLabel*>("loadingText")->text(), "Connecting...");
  button("Cancel")->click();
  // The loading box's cancel handler goes through closeConnection, which ends in the recording
  // hook of this fixture.
  EXPECT_EQ(closedTabs.size(), 1u);
}

// A silent peer is used so that the timer is still pending when the second message comes. That
// message has to cancel it as well as reconnect.
TEST_F(SessionBoxes, RestartingShowReconnectsAtOnceAndCancelsThePendingTimer) {
  FFI& ffi = startSession(silentPeer());
  ASSERT_TRUE(idle());
  postEvent(ffi, {{"name", "msgbox"}, {"type", "restarting"}, {"title", "t"}, {"text", "x"}, {"link", ""}});
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") == 1; }));
  postEvent(ffi, {{"name", "msgbox"}, {"type", "restarting-show"}, {"title", "t"}, {"text", "x"}, {"link", ""}});
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") == 2; }));
  EXPECT_FALSE(ffi.ffiModel->restartReconnectTimer.isActive());
  // Without the cancel, the timer of the first message would make this a third reconnect.
  advance(6000);
  EXPECT_EQ(core.calls("session_reconnect"), 2);
}

TEST_F(SessionBoxes, AnOfflinePeerIsRetriedForThirtySecondsThenShowsAPlainError) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  command(kWindowsPeer, "go_offline");
  std::vector<std::string> countdowns;
  // The bound keeps a retry that does not end from looping forever; the expected way out is the
  // break on a box without Reconnect.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pumpUntil(
        [&] { return top() && content() == "Remote desktop is offline" && (button("Reconnect") || button("OK")); }));
    // A box with OK instead of Reconnect means that the retry period is over.
    auto* reconnect = button("Reconnect");
    if (!reconnect) break;
    countdowns.push_back(reconnect->text().toStdString());
    QWidget* box = top();
    // Skips the 11 characters of "Reconnect (", and stoi stops at the "s": "Reconnect (16s)" gives
    // 16, so the clock moves by 16,000 ms.
    advance(static_cast<int>(std::stoi(reconnect->text().mid(11).toStdString())) * 1000);
    // The reconnect swaps the error for another box; waiting for that keeps the next round from
    // reading the same message twice.
    ASSERT_TRUE(pumpUntil([&] { return top() != box; }));
  }
  // Retried while under 30 s from the first message: at 0, 1, 3, 7 and 15 s; at 31 s a plain box.
  EXPECT_EQ(countdowns, (std::vector<std::string>{"Reconnect (1s)", "Reconnect (2s)", "Reconnect (4s)",
                                                  "Reconnect (8s)", "Reconnect (16s)"}));
  EXPECT_TRUE(button("OK"));
  // The plain box takes the branch of showMsgBox that resets the delay, and no timer is left
  // behind.
  EXPECT_EQ(ffi.ffiModel->reconnects, 1);
  EXPECT_FALSE(ffi.ffiModel->retryTimer.isActive());
}

// The session has no peer information yet, so shouldAutoRetryOnOffline refuses although type,
// title and text match.
TEST_F(SessionBoxes, OfflineBeforeAnyPeerInformationIsNotRetried) {
  FFI& ffi = startSession("777777777");
  ASSERT_TRUE(pumpUntil([&] { return top() && content() == "Remote desktop is offline"; }));
  EXPECT_FALSE(button("Reconnect"));
  EXPECT_TRUE(button("OK"));
  EXPECT_FALSE(ffi.ffiModel->retryTimer.isActive());
}

TEST_F(SessionBoxes, TheRetryDelayStopsDoublingBeforeATimerOverflows) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  // Just over half the cap: plain doubling would give the cap plus 10, so the result has to be cut
  // to the cap.
  ffi.ffiModel->reconnects = kMaxReconnectDelaySeconds / 2 + 5;
  auto retry = nlohmann::json{
      {"name", "msgbox"}, {"type", "error"},   {"title", "Connection Error"}, {"text", "Connection reset by peer"},
      {"link", ""},       {"hasRetry", "true"}};
  postEvent(ffi, retry);
  waitFor([&](QWidget*) { return button("Reconnect") != nullptr; });
  EXPECT_EQ(ffi.ffiModel->reconnects, kMaxReconnectDelaySeconds);
  // The first box still counted down from the value set above. This second one is the first to
  // start from the cap, and the delay must stay there.
  postEvent(ffi, retry);
  ASSERT_TRUE(idle());
  EXPECT_EQ(ffi.ffiModel->reconnects, kMaxReconnectDelaySeconds);
  EXPECT_EQ(button("Reconnect")->text().toStdString(),
            "Reconnect (" + std::to_string(kMaxReconnectDelaySeconds) + "s)");
  // In milliseconds the cap must still fit a 32-bit signed timer value.
  EXPECT_LE(kMaxReconnectDelaySeconds * 1000, int64_t{INT32_MAX});
  // The extreme input shows that the cap is applied before any multiplication.
  EXPECT_EQ(nextReconnectDelay(std::numeric_limits<int64_t>::max()), kMaxReconnectDelaySeconds);
}

TEST_F(SessionBoxes, AMessageBoxWithoutALinkStillShows) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  // The event has no "link" key at all, which the handler treats like an empty link; the tag
  // checked below is built accordingly.
  postEvent(ffi, {{"name", "msgbox"}, {"type", "custom-nocancel"}, {"title", "Note"}, {"text", "No link here"}});
  waitFor([&](QWidget*) { return content() == "No link here"; });
  EXPECT_TRUE(dialogs(ffi).existing(msgBoxTag(ffi.sessionId, "custom-nocancel", "Note", "No link here", "")));
}

// Three small events on one connected session: a toast, a cancel that matches nothing, and a relay
// hint whose buttons are checked.
TEST_F(SessionBoxes, ToastsCancelledBoxesAndRelayHints) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  // Without a text the toast is a loading one; type and duration are left to their defaults.
  postEvent(ffi, {{"name", "toast"}, {"text", ""}});
  ASSERT_TRUE(pumpUntil([&] { return root->findChild<QWidget*>("toast") != nullptr; }));
  EXPECT_TRUE(root->findChild<QWidget*>("toast")->property("loading").toBool());

  // Taken before the cancel, so the comparison shows that an unknown tag leaves the open dialogs
  // as they were.
  const auto tags = dialogs(ffi).tags();
  postEvent(ffi, {{"name", "cancel_msgbox"}, {"tag", "nothing-like-it"}});
  ASSERT_TRUE(idle());
  EXPECT_EQ(dialogs(ffi).tags(), tags);

  // The text contains 10054, one of the two numbers for which the relay tip is left out.
  postEvent(ffi, {{"name", "msgbox"},
                  {"type", "relay-hint2"},
                  {"title", "Connection Error"},
                  {"text", "Failed: os error 10054"},
                  {"link", ""},
                  {"hasRetry", "false"}});
  waitFor([&](QWidget*) { return button("Retry") != nullptr; });
  EXPECT_FALSE(content().contains("relay_hint_tip"));
  std::vector<std::string> keys;
  auto* actions = top()->findChild<QWidget*>("dialogActions");
  auto* row = static_cast<QHBoxLayout*>(actions->layout());
  // Layout items without a widget, such as spacing, are skipped, so the list holds the buttons in
  // the order they are laid out.
  for (int i = 0; i < row->count(); ++i)
    if (auto* w = row->itemAt(i)->widget()) keys.push_back(w->property("key").toString().toStdString());
  // For "relay-hint2" the relay button comes last; for "relay-hint" it would stand before Retry.
  EXPECT_EQ(keys, (std::vector<std::string>{"Close", "Retry", "Connect via relay"}));
  button("Connect via relay")->click();
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") >= 1; }));
}

}  // namespace
}  // namespace zr
