// The file copy-and-paste strip: what each state shows, when it dismisses itself on
// the window's clock, and the strip of a remote page over the core's simulated copies.
#include "remote/clipboard_status.h"
#include "remote/remote_page.h"
#include "remote/toolbar_state.h"
#include "session/ffi_model.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

namespace zr::testing {
namespace {

using namespace std::chrono_literals;

// Tests the strip alone on a clock that moves only when told to. The callbacks merely count, so
// the strip keeps its state after a dismissal and the next step starts from there.
class ClipboardStrip : public SessionWindow {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    strip = std::make_unique<ZantorRemoteClipboardStatus>(
        *scope, [this] { ++dismissed; }, [this] { ++cancelled; });
  }
  void TearDown() override {
    // The strip holds a reference to the window's scope, so it goes before the base class takes
    // the window down.
    strip.reset();
    SessionWindow::TearDown();
  }
  std::unique_ptr<ZantorRemoteClipboardStatus> strip;
  int dismissed = 0;
  int cancelled = 0;
};

// Sends every row through the same strip, so each one also checks that nothing is left over from
// the row before, such as a full bar or a disabled button.
TEST_F(ClipboardStrip, EachStateShowsItsTextProgressAndButton) {
  struct Case {
    const char* state;
    int percent;
    const char* text;  // empty: nothing shown
    const char* tooltip;
    bool enabled;
    bool row;
    std::optional<double> progress;
    const char* percentText;
  };
  // Covers the edges of the percentage: -1 and -5 are unknown, 150 is cut to 100, and "ready" and
  // "sent" show 100 whatever they are given. The empty state and the unknown "copying" must show
  // nothing.
  const Case cases[] = {
      {"receiving", 42, "Receiving copied files. Wait until ready, then paste on this computer.", "Cancel transfer",
       true, true, 0.42, "42%"},
      {"receiving", -1, "Receiving copied files. Wait until ready, then paste on this computer.", "Cancel transfer",
       true, true, std::nullopt, ""},
      {"receiving", 150, "Receiving copied files. Wait until ready, then paste on this computer.", "Cancel transfer",
       true, true, 1.0, "100%"},
      {"ready", -1, "Ready to paste — switch to File Explorer or another app and paste.", "Dismiss", true, true, 1.0,
       "100%"},
      {"sending", -5, "Sending copied files to the remote computer…", "Cancel transfer", true, true, std::nullopt, ""},
      {"sending", 7, "Sending copied files to the remote computer…", "Cancel transfer", true, true, 0.07, "7%"},
      {"sent", 3, "Files sent. The destination app is finishing the paste.", "Dismiss", true, true, 1.0, "100%"},
      {"failed", 50, "File copy could not finish. Copy the files again and retry.", "Dismiss", true, false,
       0.5, "50%"},
      {"cancelling", 50, "Cancelling file transfer…", "Dismiss", false, false, 0.5, "50%"},
      {"cancelled", -1, "File transfer cancelled.", "Dismiss", true, false, std::nullopt, ""},
      {"", 10, "", "", true, false, std::nullopt, ""},
      {"copying", 10, "", "", true, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    strip->setValues(c.state, c.percent);
    const std::string label = std::string(c.state) + " " + std::to_string(c.percent);
    EXPECT_EQ(strip->text().toStdString(), c.text) << label;
    // Rows without a text end here, as their remaining columns mean nothing for a hidden strip.
    if (!*c.text) {
      EXPECT_FALSE(strip->shown()) << label;
      // The minimum size is checked along with the hint, because a layout would still reserve room
      // for a minimum above zero.
      EXPECT_EQ(strip->sizeHint().expandedTo(strip->minimumSize()), QSize(0, 0)) << label;
      continue;
    }
    EXPECT_TRUE(strip->shown()) << label;
    EXPECT_FALSE(strip->text().contains("Mac") || strip->text().contains("Finder")) << label;
    EXPECT_EQ(strip->button()->toolTip().toStdString(), c.tooltip) << label;
    EXPECT_EQ(strip->button()->isEnabled(), c.enabled) << label;
    EXPECT_EQ(strip->hasProgressRow(), c.row) << label;
    // The progress columns are compared only where the row is visible. For "failed" or "cancelled"
    // they describe values the user does not see.
    if (c.row) {
      EXPECT_EQ(strip->progress(), c.progress) << label;
      EXPECT_EQ(strip->percentText().toStdString(), c.percentText) << label;
      auto* bar = strip->findChild<QProgressBar*>("clipboardStatusBar");
      ASSERT_TRUE(bar);
      // A QProgressBar whose minimum and maximum are both 0 shows the busy animation, so a maximum
      // of 0 must go with an unknown percentage and with nothing else.
      EXPECT_EQ(bar->maximum() == 0, !c.progress.has_value()) << label << ": a moving bar when the percent is unknown";
    }
  }
}

// Each click must raise one counter and leave the other alone, which shows that the action follows
// the current state.
TEST_F(ClipboardStrip, TheButtonCancelsARunningTransferAndDismissesTheRest) {
  strip->setValues("sending", 20);
  QTest::mouseClick(strip->button(), Qt::LeftButton);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(dismissed, 0);
  strip->setValues("failed", -1);
  QTest::mouseClick(strip->button(), Qt::LeftButton);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(ClipboardStrip, FinishedAndCancelledTransfersGoAfterFiveSeconds) {
  for (const char* state : {"ready", "sent", "cancelled"}) {
    dismissed = 0;
    // Puts a state without a timer in between, so that the next one counts as a change and starts
    // a full five seconds.
    strip->setValues("receiving", 90);
    strip->setValues(state, 100);
    // Stops 1 ms short of the limit, then steps onto it: 4999 ms gives no dismissal, 5000 ms gives
    // one.
    clock->advance(4999ms);
    EXPECT_EQ(dismissed, 0) << state;
    clock->advance(1ms);
    EXPECT_EQ(dismissed, 1) << state;
    // The strip still shows the same state, as the callback only counts. A repeating timer would
    // be caught here.
    clock->advance(10s);
    EXPECT_EQ(dismissed, 1) << state;
  }
}

// Goes through the ways a timer can be left running, replaced or stopped, with one strip
// throughout.
TEST_F(ClipboardStrip, APercentAloneKeepsTheTimerAndANewStateRestartsOrStopsIt) {
  strip->setValues("ready", 100);
  clock->advance(3s);
  strip->setValues("ready", 40);  // the same state: the timer runs on
  clock->advance(2s);
  // Due 3 s + 2 s after "ready" began. Had the new percentage restarted the timer, the dismissal
  // would come only at 8 s.
  EXPECT_EQ(dismissed, 1);

  dismissed = 0;
  strip->setValues("sent", 100);
  clock->advance(3s);
  strip->setValues("receiving", 10);  // a new copy started: no dismissal
  // "sent" had used 3 s of its 5 s, so its timer was still pending and had to be cancelled by the
  // new state.
  EXPECT_FALSE(strip->dismissPending());
  clock->advance(60s);
  EXPECT_EQ(dismissed, 0);

  strip->setValues("failed", -1);  // stays until dismissed by hand
  clock->advance(60s);
  EXPECT_EQ(dismissed, 0);

  strip->setValues("cancelled", -1);
  // The timer is pending with 5 s to go when the strip is destroyed. If it survived, its callback
  // would run on a deleted object.
  strip.reset();  // a removed strip dismisses nothing
  clock->advance(10s);
  EXPECT_EQ(dismissed, 0);
}

TEST_F(ClipboardStrip, ACancelTheCoreNeverConfirmsIsDismissedAfterItsTimeOut) {
  strip->setValues("cancelling", -1);
  // After the ordinary 5 s the strip must still be there, which shows that "cancelling" uses the
  // longer time.
  clock->advance(kClipboardStatusDismissAfter);
  EXPECT_EQ(dismissed, 0);
  // 15 s less the 5 s already passed and 1 ms is 9999 ms, which brings the clock to 14,999 ms,
  // just short of the time-out.
  clock->advance(kClipboardStatusCancellingTimeout - kClipboardStatusDismissAfter - 1ms);
  EXPECT_EQ(dismissed, 0);
  clock->advance(1ms);
  EXPECT_EQ(dismissed, 1);
  // A confirmation in time starts the ordinary 5 s instead.
  dismissed = 0;
  // Leaves "cancelling" first; setting the same state again would be no change and would start no
  // timer.
  strip->setValues("sending", 10);
  strip->setValues("cancelling", -1);
  clock->advance(1s);
  strip->setValues("cancelled", -1);
  // Six seconds after the second "cancelling" there is exactly one dismissal, well before the 15 s
  // that its own timer would have taken.
  clock->advance(kClipboardStatusDismissAfter);
  EXPECT_EQ(dismissed, 1);
}

// A remote page over the core, whose simulated peer copies files to and from this side.
class PageStrip : public RemotePageWindow {
protected:
  // Gives the base class's run a default limit, so that most calls need only a condition.
  bool run(const std::function<bool()>& done, int limitMs = kWaitLimitMs) { return RemotePageWindow::run(done, limitMs); }
  // Pumps without moving the window's clock.
  bool wait(const std::function<bool()>& done) { return pumpUntil(done); }
  void open(const std::string& peer) {
    page = std::make_unique<RemotePage>(*scope, pageParams(peer));
    page->resize(1200, 800);
    page->show();
    // An ASSERT leaves only the function it stands in, so a failure here is recorded but does not
    // end the calling test.
    ASSERT_TRUE(run([&] { return page->isImageReady(); }));
  }
  FfiModel& model() { return *page->ffi()->ffiModel; }
  // Looked up anew on each call, so tests do not hold on to a strip that the page may have
  // replaced. Returns null while the page has none, hence the ASSERT before its first use.
  ZantorRemoteClipboardStatus* strip() { return page->findChild<ZantorRemoteClipboardStatus*>("clipboardStatus"); }
  // Starts a simulated copy that moves on every stepMs milliseconds. failAt and holdAt are
  // percentages at which it breaks off or stands still; they are sent only when given.
  void copy(const char* direction, int stepMs, std::optional<int> failAt = std::nullopt,
            std::optional<int> holdAt = std::nullopt) {
    nlohmann::json args{{"sessionId", page->sessionId().toString()}, {"direction", direction}, {"stepMs", stepMs}};
    if (failAt) args["failAt"] = *failAt;
    if (holdAt) args["holdAt"] = *holdAt;
    coreControl(core, "sim_file_clipboard", args);
  }
};

TEST_F(PageStrip, ACopyFromThePeerRisesToReadyAndTheStripGoesFiveSecondsLater) {
  open(kWindowsPeer);
  std::vector<int> percents;
  // Listens before the copy starts, so the first percentages are not missed.
  auto sub = model().zantorRemoteFileClipboardPercent.listen([&](const int& p) { percents.push_back(p); });
  copy("receiving", 5);
  // Uses wait and not run, because the window's clock must stand still: otherwise the five seconds
  // could pass before the strip is examined.
  ASSERT_TRUE(wait([&] { return model().zantorRemoteFileClipboard() == "ready"; }));
  EXPECT_GE(percents.size(), 5u);
  // The percentage may repeat but never fall, and the last one has to be 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(percents);
  EXPECT_EQ(percents.back(), 100);
  ASSERT_TRUE(strip());
  EXPECT_TRUE(strip()->isVisible());
  EXPECT_EQ(strip()->text().toStdString(), "Ready to paste — switch to File Explorer or another app and paste.");
  clock->advance(kClipboardStatusDismissAfter);
  // The dismissal has to reach the model too. If only the strip were hidden, the next update from
  // the model would bring "ready" back.
  EXPECT_EQ(model().zantorRemoteFileClipboard(), "");
  EXPECT_FALSE(strip()->shown());
}

// The click only asks for the cancel. The strip waits in "cancelling", without a bar or a usable
// button, until the core reports "cancelled".
TEST_F(PageStrip, CancellingASendWaitsForTheCoresCancelled) {
  open(kWindowsPeer);
  // Held at 10 %: the cancel never comes after the copy's end, however slow the machine.
  copy("sending", 5, std::nullopt, 10);
  ASSERT_TRUE(wait([&] { return model().zantorRemoteFileClipboardPercent() == 10; }));
  ASSERT_TRUE(strip());
  QTest::mouseClick(strip()->button(), Qt::LeftButton);
  // Checked straight after the click with no events pumped, so the page sets this state itself and
  // does not wait for the core.
  EXPECT_EQ(model().zantorRemoteFileClipboard(), "cancelling");
  EXPECT_FALSE(strip()->button()->isEnabled());
  EXPECT_FALSE(strip()->hasProgressRow());
  ASSERT_TRUE(wait([&] { return model().zantorRemoteFileClipboard() == "cancelled"; }));
  EXPECT_EQ(strip()->text().toStdString(), "File transfer cancelled.");
  // Nothing of the cancelled copy follows.
  EXPECT_TRUE(coreControl(core, "sim_file_clipboard", {{"sessionId", page->sessionId().toString()}}).is_null());
}

TEST_F(PageStrip, AFailedCopyStaysUntilDismissed) {
  open(kWindowsPeer);
  // The simulated copy breaks off at 30 percent.
  copy("receiving", 5, 30);
  ASSERT_TRUE(wait([&] { return model().zantorRemoteFileClipboard() == "failed"; }));
  // A minute is far longer than both waiting times, so any timer started for "failed" would have
  // fired by now.
  clock->advance(60s);
  ASSERT_TRUE(strip());
  EXPECT_EQ(strip()->text().toStdString(), "File copy could not finish. Copy the files again and retry.");
  QTest::mouseClick(strip()->button(), Qt::LeftButton);
  // A click on the button takes the same way as the timer: it clears the state in the model, and
  // the strip follows.
  EXPECT_EQ(model().zantorRemoteFileClipboard(), "");
  EXPECT_FALSE(strip()->shown());
}

// Drives copies by key events sent to the session, so the simulated peer itself has to recognise
// Ctrl+C as a copy towards this side and Ctrl+V as a copy towards the peer.
TEST_F(PageStrip, CtrlCAndCtrlVOnTheSimulatedPeerCopyFilesBothWays) {
  struct Case {
    const char* peer;
    int key;  // HID usage of C or V
    const char* running;
    const char* last;
  };
  // 222222222's copies fail part way.
  for (const Case& c : {Case{kWindowsPeer, 0x06, "receiving", "ready"}, Case{kWindowsPeer, 0x19, "sending", "sent"},
                        Case{kLinuxPeer, 0x06, "receiving", "failed"}}) {
    // Each case starts with a fresh page and session. On the first pass there is no page yet, and
    // the reset does nothing.
    page.reset();
    flushDeletes();
    open(c.peer);
    // Names no direction and so starts no copy; it only sets the step time for the copies that the
    // keys will start.
    coreControl(core, "sim_file_clipboard", {{"sessionId", page->sessionId().toString()}, {"stepMs", 5}});
    std::vector<std::string> states;
    // Attached before the first key goes out, so the running state is recorded even if the copy
    // ends quickly.
    auto sub = model().zantorRemoteFileClipboard.listen([&](const std::string& st) { states.push_back(st); });
    Corvidex& bind = page->ffi()->bind();
    const Uuid sid = page->sessionId();
    // 0xE0 is the HID usage of the left Ctrl key. It goes down first and comes up last, so the
    // letter is pressed and released while Ctrl is held.
    await(bind.sessionHandleFrondKeyEvent(sid, "", 0xE0, 0, true));
    await(bind.sessionHandleFrondKeyEvent(sid, "", c.key, 0, true));
    await(bind.sessionHandleFrondKeyEvent(sid, "", c.key, 0, false));
    await(bind.sessionHandleFrondKeyEvent(sid, "", 0xE0, 0, false));
    ASSERT_TRUE(wait([&] { return model().zantorRemoteFileClipboard() == c.last; })) << c.peer << " " << c.running;
    // The wait above has seen the last state, so the list is not empty. Its first entry shows the
    // direction that the keys chose.
    EXPECT_EQ(states.front(), c.running) << c.peer;
    // A plain C types a letter and copies nothing.
    await(bind.sessionHandleFrondKeyEvent(sid, "c", 0x06, 0, true));
    // With Ctrl released, the same key must leave the session without a copy, which the core
    // reports as null.
    EXPECT_TRUE(coreControl(core, "sim_file_clipboard", {{"sessionId", sid.toString()}}).is_null());
  }
  coreControl(core, "sim_file_clipboard", {{"stepMs", 250}});
}

}  // namespace
}  // namespace zr::testing
