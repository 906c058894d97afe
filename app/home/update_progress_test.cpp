// The update from the home page's card over the real core stand-in, which downloads
// from a release on a loopback server: verification, download dialog, progress,
// failures, cancel and the confirmation that submits itself.
#include "home/update_progress.h"

#include "dialogs/controls/small_controls.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/startup/default_services.h"
#include "foundation/state/state_global.h"
#include "home/desktop_home_page.h"
#include "home/desktop_tab_page.h"
#include "home/home_pages.h"
#include "peers/peer_models.h"
#include "session/ffi.h"
#include "session/remote_session.h"
#include "testing/core_control.h"
#include "testing/host_fixture.h"
#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/release_server.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using nlohmann::json;
using testing::coreControl;
// The downloads run on the core's own thread against a real server: on a busy machine they
// take longer than the usual waits allow.
constexpr int kDownloadWaitMs = 60000;
// Every unqualified wait in these tests resolves to this overload, so each gets the long limit
// without naming it.
bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(done, kDownloadWaitMs); }
bool pumpTicking(const std::function<void()>& tick, const std::function<bool()>& done) {
  return testing::pumpTicking(tick, done, kDownloadWaitMs);
}
using testing::recordedActions;

// A failed download is looked up by this tag, whose title and text are both "Error". A failed
// verification carries the core's own text and the release page instead, so its test builds its
// tag separately.
constexpr const char* kErrorTag = "custom-nocancel-nook-hasclose-Error-Error";

// Shares the flag with the test because the spawned coroutine may still hold it after the test
// body returns. The flag stays false if the awaited task throws, so a true value means a normal
// end.
QCoro::Task<> markEnd(QCoro::Task<> task, std::shared_ptr<bool> ended) {
  co_await task;
  *ended = true;
}

// Two kinds of time meet in this fixture: the window's timers move only when a test advances the
// manual clock, while the core works in real time on its own thread. Waits that depend on the core
// alone pump the loop; waits that also need the poll or a countdown must move the clock as well.
class HomeUpdate : public testing::HostWindows {
protected:
  // Borrowed from the host's list of clocks and null until SetUp has run.
  ManualClock* clock = nullptr;
  testing::ReleaseServer server;

  WindowServices services() override {
    WindowServices s = HostWindows::services();
    installSessionServices(s);
    s.registerWindows = [](WindowRegistry& registry) { registerMainWindowCalls(registry); };
    s.makeAccountModels = makePeerModels;
    s.mainPage = [](WindowScope& scope) { return buildMainPage(scope); };
    return s;
  }
  // Scripted ahead of the start so that the answer is in place by the time the home page is built.
  void beforeStart() override { core.script("main_is_installed", {{"sync", true}}); }

  void SetUp() override {
    HostWindows::SetUp();
    // A fatal assertion in the base only returns from the base's own SetUp, so without this check
    // the next line could take the front of an empty clock list.
    if (HasFatalFailure()) return;
    clock = clocks->front();
    ASSERT_TRUE(pumpUntil([&] { return page() != nullptr; }));
  }

  DesktopHomePage* page() { return main->rootWidget()->findChild<DesktopHomePage*>(); }
  OverlayDialogManager& dm() { return main->get<FFI>().dialogManager(); }
  template <class W = QWidget>
  W* shown(const char* name) {
    // A widget that is in the tree but hidden counts as absent; progress() is therefore null
    // whenever no progress bar is on screen.
    for (W* w : main->rootWidget()->findChildren<W*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  UpdateProgress* progress() { return shown<UpdateProgress>("updateProgress"); }
  // Matches a part of the tag, since a tag also carries the dialog's text and link, which the
  // caller may not want to spell out.
  bool hasTagWith(const std::string& part) {
    for (const auto& t : dm().tags())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> actionsNamed(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& a : recordedActions(core))
      if (a == name) out.push_back(a);
    return out;
  }
  // Waits while the window's clock runs on in polls. The core answers what was asked before
  // each step, so that no time-out runs out faster than the core can answer.
  bool polling(const std::function<bool()>& done) {
    // Each step advances by exactly one poll interval of the progress bar, 300 ms, so the
    // downloader record is not skipped over between two turns of the core.
    return pumpTicking(
        [&] {
          coreTurn();
          clock->advance(std::chrono::milliseconds(300));
        },
        done);
  }
  void clickUpdateOnTheCard(const std::string& releasePage) {
    main->get<StateGlobal>().updateUrl.set(releasePage);
    FixedWidthButton* update = nullptr;
    // The search repeats because the button shows up only after the new URL has reached the card.
    // If several are visible, the last one found is clicked.
    ASSERT_TRUE(pumpUntil([&] {
      for (auto* b : page()->cardArea()->findChildren<FixedWidthButton*>())
        if (b->isVisible()) update = b;
      return update != nullptr;
    }));
    QTest::mouseClick(update, Qt::LeftButton);
  }
  // The download dialog of a verified release, its downloader named by the core.
  void downloadStarts(const std::string& releasePage) {
    // Recorded actions pile up over a test, so the wait compares with the count from before: after
    // one earlier download the count is 1 and only a second entry ends the wait.
    const size_t before = actionsNamed("download-new-version").size();
    main->spawn(handleUpdate(*main, releasePage), "update");
    ASSERT_TRUE(pumpUntil([&] {
      return progress() && progress()->isPolling() && actionsNamed("download-new-version").size() > before;
    }));
  }
};

TEST_F(HomeUpdate, TheCardsUpdateDownloadsShowsProgressAndStartsTheUpdateWhenTheCountdownEnds) {
  clickUpdateOnTheCard(server.releasePage());
  ASSERT_TRUE(pumpUntil([&] { return progress() != nullptr; }));
  EXPECT_FALSE(dm().existing("verifying-update")) << "one dialog at a time";
  // The confirmation replaces the download dialog once the whole checked file is there.
  ASSERT_TRUE(polling([&] { return hasTagWith("custom-nocancel-{ZantorRemote} Update"); }));
  EXPECT_FALSE(progress());
  EXPECT_TRUE(actionsNamed("update-me").empty()) << "not before the countdown";
  ASSERT_TRUE(pumpTicking([&] { clock->advance(std::chrono::seconds(1)); },
                          [&] { return !actionsNamed("update-me").empty(); }));
  EXPECT_FALSE(dm().existing(kErrorTag));
  // The update must be the last recorded action, and its URL must be that of the file the server
  // published.
  const json actions = coreControl(core, "actions");
  EXPECT_EQ(actions.back()["details"]["url"], server.file());
}

TEST_F(HomeUpdate, AFileThatFailsItsCheckShowsTheFailureStartsNothingAndRetryBeginsAgain) {
  server.publishWrongChecksum();
  downloadStarts(server.releasePage());
  ASSERT_TRUE(polling([&] { return dm().existing(kErrorTag); }));
  EXPECT_FALSE(progress());
  EXPECT_FALSE(hasTagWith("Update"));
  EXPECT_TRUE(actionsNamed("update-me").empty());
  auto* retry = shown<QPushButton>("updateErrorRetry");
  ASSERT_TRUE(retry);
  retry->click();
  // One entry comes from the first attempt and one from the retry; the two requests for the
  // release page below show that the retry repeats the verification too.
  ASSERT_TRUE(pumpUntil([&] { return actionsNamed("download-new-version").size() == 2; }))
      << "verified again, with a new downloader";
  EXPECT_EQ(server.requests("/release"), 2);
}

TEST_F(HomeUpdate, AFailedVerificationShowsTheCoresTextWithTheReleasePageAsLink) {
  const std::string page = server.url("/notes");
  main->spawn(handleUpdate(*main, page), "update");
  ASSERT_TRUE(pumpUntil([&] { return hasTagWith("custom-nocancel-nook-hasclose-Error-the release page names no download-" + page); }));
  EXPECT_TRUE(actionsNamed("download-new-version").empty());
}

TEST_F(HomeUpdate, ClosingTheWaitingDialogBeforeTheCoreAnswersEndsTheUpdate) {
  // The question is taken but never answered, so only the dialog's closing can complete the wait,
  // which then yields no value.
  core.script("main_get_common", {{"silent", true}});
  auto ended = std::make_shared<bool>(false);
  main->spawn(markEnd(handleUpdate(*main, server.releasePage()), ended), "update");
  ASSERT_TRUE(pumpUntil([&] { return dm().existing("verifying-update"); }));
  auto* close = shown<QPushButton>("verifyingClose");
  ASSERT_TRUE(close);
  close->click();
  ASSERT_TRUE(pumpUntil([&] { return *ended; }));
  // Gives the core a turn first, so that a download asked for by mistake would be recorded before
  // the checks for absence.
  coreTurn();
  EXPECT_TRUE(dm().tags().empty());
  EXPECT_TRUE(actionsNamed("download-new-version").empty());
}

TEST_F(HomeUpdate, EscapeLeavesTheDownloadDialogAndCancelEndsTheDownloadAndTheDialog) {
  downloadStarts(server.stalledReleasePage());
  ASSERT_TRUE(polling([&] { return progress()->value() > 0.4; }));
  EXPECT_DOUBLE_EQ(progress()->value(), 0.5);
  QTest::keyClick(shown("downloadUpdateDialog"), Qt::Key_Escape);
  // Lets a close triggered by Escape take effect before the dialog is expected to be there still.
  ASSERT_TRUE(idle());
  ASSERT_TRUE(progress());
  auto* cancel = shown<QPushButton>("downloadCancel");
  ASSERT_TRUE(cancel);
  cancel->click();
  EXPECT_FALSE(progress()->isPolling()) << "the poll stops before the core confirms";
  ASSERT_TRUE(polling([&] { return progress() == nullptr; }));
  EXPECT_EQ(core.lastArgs("main_set_common")[0], "cancel-downloader");
  EXPECT_EQ(bindOf(*main).mainGetCommonSync("download-data-1"), "error:Downloader not found");
  EXPECT_FALSE(dm().existing(kErrorTag));
}

TEST_F(HomeUpdate, ACancelBeforeTheDownloaderIsNamedCancelsItWhenItsIdArrives) {
  core.script("main_set_common", {{"silent", true}});
  main->spawn(handleUpdate(*main, server.releasePage()), "update");
  ASSERT_TRUE(pumpUntil([&] { return progress() != nullptr; }));
  shown<QPushButton>("downloadCancel")->click();
  // A core that never accepts the cancel: the dialog still closes, after 3 s and ten polls.
  ASSERT_TRUE(polling([&] { return progress() == nullptr; }));
  // The id is still empty at this point, because the core never named a downloader.
  EXPECT_EQ(core.lastArgs("main_set_common"), (json{"cancel-downloader", ""}));
  coreControl(core, "emit_global", {{"appType", "main"}, {"event", {{"name", "download-new-version"}, {"id", "42"}}}});
  // The previous call's second argument was empty, so this wait cannot be met by the earlier
  // cancel.
  ASSERT_TRUE(pumpUntil([&] { return core.lastArgs("main_set_common")[1] == "42"; }));
  EXPECT_EQ(core.lastArgs("main_set_common")[0], "cancel-downloader");
  EXPECT_FALSE(dm().existing(kErrorTag));
}

TEST_F(HomeUpdate, RecordsThatCannotCompleteEndInTheFailureAndOnesThatCanKeepPolling) {
  struct Case {
    const char* record;
    bool fails;
  } cases[] = {
      {R"({"total_size":null,"downloaded_size":0,"finished":false,"error":null})", false},
      {R"({"total_size":10,"downloaded_size":5,"finished":true,"error":null})", false},
      {R"({"total_size":0,"downloaded_size":0,"finished":true,"error":null})", true},
      {R"({"total_size":null,"downloaded_size":9,"finished":true,"error":null})", true},
      {R"({"total_size":10,"downloaded_size":2,"finished":false,"error":"disk full"})", true},
  };
  // A finished record fails when its total is 0 or unknown, and an error fails at once even at 2
  // of 10. Finished with 5 of 10 neither fails nor asks for confirmation: the poll goes on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    downloadStarts(server.stalledReleasePage());
    // Replaces the record only once the real downloader is named and polled, so the start itself
    // runs unscripted.
    core.script("main_get_common_sync", {{"sync", c.record}});
    // Twenty polls: a record that fails does so at its first read.
    for (int i = 0; i < 20 && !dm().existing(kErrorTag); ++i) {
      coreTurn();
      clock->advance(std::chrono::milliseconds(300));
      ASSERT_TRUE(idle());
    }
    EXPECT_EQ(dm().existing(kErrorTag), c.fails);
    EXPECT_EQ(progress() != nullptr, !c.fails);
    EXPECT_FALSE(hasTagWith("Update"));
    // An empty script gives the reads back to the core, and the dialogs are dismissed so that the
    // next case does not find this one's failure box or progress bar.
    core.script("main_get_common_sync", json::object());
    dm().dismissAll();
    ASSERT_TRUE(idle());
  }
}

TEST_F(HomeUpdate, ThreeMalformedRecordsAreOnlyLoggedAndTheFourthEndsTheDownloadAfterGoodOnes) {
  testing::LogCapture log;
  downloadStarts(server.stalledReleasePage());
  core.script("main_get_common_sync", {{"sync", "not a record"}});
  for (int i = 0; i < 3; ++i) {
    coreTurn();
    clock->advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(idle());
  }
  ASSERT_TRUE(progress());
  EXPECT_EQ(progress()->failedReads(), 3);
  core.script("main_get_common_sync", json::object());
  // These good reads do not reset the count of failures: it stands at 3 before and after them, so
  // the single bad read that follows is the fourth and ends the download. With a reset it would be
  // the first and only be logged.
  for (int i = 0; i < 5; ++i) {
    coreTurn();
    clock->advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(idle());
  }
  ASSERT_TRUE(progress()) << "good records go on";
  core.script("main_get_common_sync", {{"sync", "still not a record"}});
  coreTurn();
  clock->advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(dm().existing(kErrorTag));
  EXPECT_TRUE(log.mentions("Failed to get download data " + server.stalledFile()));
}

}  // namespace
}  // namespace zr
