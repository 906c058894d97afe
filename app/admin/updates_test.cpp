#include "admin/update_programs.h"
#include "admin/version_label.h"
#include "admin/zantorremote_updates.h"
#include "testing/dialog_fixture.h"
#include "testing/pump.h"
#include "testing/standin_programs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zr {
namespace {

using OJson = nlohmann::ordered_json;
using testing::DialogWindow;
using testing::StandinPrograms;

constexpr const char* kUpdater = "zantorremote-update";
constexpr const char* kAgent = "aidharbor-agent";

// Builds a script with a single answer. phase("available", {{"version", "2.1"}}) gives [{"json":
// {"phase": "available", "version": "2.1"}}]. Fields in extra are written last, so a "phase" there
// would replace p.
OJson phase(const char* p, OJson extra = OJson::object()) {
  OJson answer = {{"phase", p}};
  for (auto& [k, v] : extra.items()) answer[k] = v;
  return OJson::array({{{"json", answer}}});
}

// Gives an empty string both when no layer is open and when the top layer has no title label, so a
// wait for a title simply goes on in either case.
QString layerTitle(QWidget* root) {
  QWidget* top = testing::topLayer(root);
  if (!top) return {};
  auto* title = top->findChild<QLabel*>("updateDialogTitle");
  return title ? title->text() : QString();
}

class Updates : public ::testing::Test {
protected:
  DialogWindow window;
  // Declared after window because it is built from the window's scope; it is also destroyed first.
  StandinPrograms programs{window.scope()};

  std::unique_ptr<ZantorRemoteUpdates> driver(const char* product) {
    return std::make_unique<ZantorRemoteUpdates>(window.scope(), window.manager(), product);
  }
  // Starts a check as a flow of the window; `done` turns true when it has ended.
  std::shared_ptr<bool> start(ZantorRemoteUpdates& updates, UpdateCheckOptions options = {}) {
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would die with the temporary lambda. The
    // driver is passed by reference, so it must outlive the flow; the tests wait for done before
    // their driver goes out of scope.
    window.scope().spawn(
        [](ZantorRemoteUpdates& u, UpdateCheckOptions o, std::shared_ptr<bool> d) -> QCoro::Task<> {
          co_await u.check(o);
          *d = true;
        }(updates, options, done),
        "test check");
    return done;
  }
  // Runs the loop; a one-second poll of the driver is let through as it falls due.
  bool drive(const std::function<bool()>& until) {
    return testing::pumpTicking(
        [this] {
          // Time moves only when a timer is due exactly one second ahead. Longer limits are not
          // jumped to from here; a test that needs one advances the clock itself.
          if (window.clock().hasTimerDueAt(window.clock().nowMs() + 1000)) window.advance(1000);
        },
        until, 20000);
  }
  bool dialogTitled(const QString& title) {
    return drive([&] { return layerTitle(window.root()) == title; });
  }
  void press(const std::string& key) {
    auto* b = testing::button(testing::topLayer(window.root()), key);
    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // and usually fails at its next wait.
    ASSERT_NE(b, nullptr) << key;
    b->click();
  }
};

TEST_F(Updates, ManualHostCheckThatFindsNothingNewerSaysUpToDate) {
  programs.script(kAgent, "update check", phase("checking"));
  programs.script(kAgent, "update status", phase("current"));
  auto host = driver(kProductHost);
  auto done = start(*host);
  ASSERT_TRUE(dialogTitled("ZantorRemote Host is up to date"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_FALSE(host->working());
  EXPECT_EQ(programs.callNames(kAgent), (std::vector<std::string>{"update check", "update status"}));
}

struct AutomaticCase {
  const char* name;
  UpdateCheckOptions options;
  // Null scripts an answer with no phase field at all, which is a different case from an unknown
  // phase.
  const char* phase;
  bool reports;
};

class AutomaticChecks : public Updates, public ::testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticChecks, ReportOnlyWhatTheyMust) {
  const auto& c = GetParam();
  programs.script(kUpdater, "viewer-update check",
                  c.phase ? phase(c.phase) : OJson::array({{{"json", OJson::object()}}}));
  auto viewer = driver(kProductTechnician);
  auto done = start(*viewer, c.options);
  if (c.reports) {
    ASSERT_TRUE(dialogTitled("Update could not finish"));
    press("OK");
  }
  // The cases that report nothing go straight to this wait, with no button pressed on the way.
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_EQ(testing::topLayer(window.root()), nullptr);
  // A single call shows that none of these phases leads on to status polls or a retry.
  EXPECT_EQ(programs.callNames(kUpdater), (std::vector<std::string>{"viewer-update check"}));
}

// The same "failed" answer is reported at startup but not in the background. An answer without a
// phase at startup and an unknown phase in the background both end without a dialog.
INSTANTIATE_TEST_SUITE_P(Viewer, AutomaticChecks,
                         ::testing::Values(AutomaticCase{"StartupCurrent", {.startup = true}, "current", false},
                                           AutomaticCase{"BackgroundCurrent", {.background = true}, "current", false},
                                           AutomaticCase{"StartupFailed", {.startup = true}, "failed", true},
                                           AutomaticCase{"BackgroundFailed", {.background = true}, "failed", false},
                                           AutomaticCase{"StartupNoPhase", {.startup = true}, nullptr, false},
                                           AutomaticCase{"BackgroundUnknown", {.background = true}, "sleeping", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The unknown phase that a background check passes over in silence must be reported here, since
// the default options mean a check started by hand.
TEST_F(Updates, ManualCheckWithAnUnknownPhaseReportsTheFailure) {
  programs.script(kAgent, "update check", phase("sleeping"));
  auto host = driver(kProductHost);
  auto done = start(*host);
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *done; }));
}

TEST_F(Updates, HostInstallThatEndsInstallingEndsQuietly) {
  programs.script(kAgent, "update check", phase("available", {{"version", "2.1"}}));
  programs.script(kAgent, "update install", phase("downloading"));
  // The three answers are used in order, one per poll. "ready" in the middle must not end the loop
  // or open a dialog: the host goes on to "installing" by itself, and only that ends the flow.
  // Hence exactly three status calls are expected below.
  programs.script(kAgent, "update status",
                  OJson::array({{{"json", {{"phase", "downloading"}}}},
                                {{"json", {{"phase", "ready"}}}},
                                {{"json", {{"phase", "installing"}}}}}));
  auto host = driver(kProductHost);
  auto done = start(*host);
  ASSERT_TRUE(dialogTitled("ZantorRemote update available"));
  EXPECT_EQ(testing::topLayer(window.root())->findChild<QLabel*>("updateDialogMessage")->text(),
            "Install version 2.1 automatically? Host will briefly disconnect and restart. Your computer will stay on.");
  press("Update");
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_EQ(testing::topLayer(window.root()), nullptr);
  EXPECT_EQ(programs.callNames(kAgent), (std::vector<std::string>{"update check", "update install", "update status",
                                                                  "update status", "update status"}));
}

TEST_F(Updates, HostInstallThatFailsReportsIt) {
  programs.script(kAgent, "update check", phase("available", {{"version", "2.1"}}));
  programs.script(kAgent, "update install", phase("failed"));
  auto host = driver(kProductHost);
  // Even with the startup option the offer is shown, and a failure after the user has accepted it
  // is reported.
  auto done = start(*host, {.startup = true});
  ASSERT_TRUE(dialogTitled("ZantorRemote update available"));
  press("Update");
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *done; }));
}

TEST_F(Updates, AHostInstallStillReadyAfterItsPollsAsksToRestart) {
  programs.script(kAgent, "update check", phase("available", {{"version", "2.3"}}));
  programs.script(kAgent, "update install", phase("ready", {{"version", "2.3"}}));
  // One scripted answer serves all the polls, so the host never leaves "ready" and the driver has
  // to run out its poll limit.
  programs.script(kAgent, "update status", phase("ready", {{"version", "2.3"}}));
  programs.script(kAgent, "update restart", phase("completed"));
  auto host = driver(kProductHost);
  // Each poll starts the stand-in program: a short limit keeps the test quick under the sanitizers.
  host->longPolls = 40;
  auto done = start(*host);
  ASSERT_TRUE(dialogTitled("ZantorRemote update available"));
  press("Update");
  // Pumps with the same tick as drive() but a higher limit, 110000 in place of 20000, because
  // forty polls each start a program.
  ASSERT_TRUE(testing::pumpTicking(
      [this] {
        if (window.clock().hasTimerDueAt(window.clock().nowMs() + 1000)) window.advance(1000);
      },
      [&] { return layerTitle(window.root()) == "Host update ready"; }, 110000));
  // One check, one install and forty status polls make 42 calls. The restart is not among them, as
  // it waits for the button pressed next.
  EXPECT_EQ(programs.calls(kAgent).size(), 2u + 40u);
  press("Update");
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_EQ(programs.callNames(kAgent).back(), "update restart");
}

// A check that already answers "ready" skips the offer and the install: the first dialog asks for
// the restart, and the call list holds no "update install" or status poll.
TEST_F(Updates, HostReadyAsksThenRestarts) {
  programs.script(kAgent, "update check", phase("ready", {{"version", "2.2"}}));
  programs.script(kAgent, "update restart", phase("completed"));
  auto host = driver(kProductHost);
  auto done = start(*host);
  ASSERT_TRUE(dialogTitled("Host update ready"));
  press("Update");
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_EQ(programs.callNames(kAgent), (std::vector<std::string>{"update check", "update restart"}));
}

TEST_F(Updates, ViewerStartupWithAStagedUpdateRestartsWithoutAsking) {
  programs.script(kUpdater, "viewer-update check", phase("ready", {{"version", "3.0"}, {"build", 42}}));
  auto viewer = driver(kProductTechnician);
  auto done = start(*viewer, {.startup = true});
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_EQ(testing::topLayer(window.root()), nullptr);
  ASSERT_EQ(programs.detached.size(), 1u);
  const auto& [program, arguments] = programs.detached[0];
  const QFileInfo copy(program);
  EXPECT_TRUE(copy.dir().dirName().startsWith("zantorremote-viewer-update-"));
  EXPECT_EQ(copy.fileName(), QString("viewer-update-runner") + kProgramSuffix);
  // Masks out everything but the group and other write bits; the result must be empty, so no one
  // but the owner can replace the runner in its folder.
  EXPECT_EQ(QFile(copy.dir().path()).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
  EXPECT_EQ(fileSha256(program), fileSha256(viewer->_helper()));
  // The runner gets its command, the process id of this viewer and the build. The build was
  // scripted as the number 42 and must arrive as the text "42".
  EXPECT_EQ(arguments, (QStringList{"viewer-restart", QString::number(QCoreApplication::applicationPid()), "42"}));
  EXPECT_EQ(programs.exits, std::vector<int>{0});
  // prepareUpdateRunner leaves the folder in place on success, so the test has to delete it.
  copy.dir().removeRecursively();
}

TEST_F(Updates, ViewerOfferCancelledStaysQuietInTheBackgroundUntilTheNextStart) {
  programs.script(kUpdater, "viewer-update check", phase("available", {{"version", "3.0"}}));
  // One driver serves the three checks below, because the dismissal is remembered on the driver. A
  // new one for each check would not show that the background check honours it.
  auto viewer = driver(kProductTechnician);
  auto first = start(*viewer);
  ASSERT_TRUE(dialogTitled("ZantorRemote update available"));
  press("Cancel");
  ASSERT_TRUE(drive([&] { return *first; }));
  EXPECT_TRUE(viewer->dismissedAutomatically());

  auto background = start(*viewer, {.background = true});
  ASSERT_TRUE(drive([&] { return *background; }));
  EXPECT_EQ(testing::topLayer(window.root()), nullptr);

  auto startup = start(*viewer, {.startup = true});
  ASSERT_TRUE(dialogTitled("ZantorRemote update available"));
  // Read while the second offer is still open: the startup check itself clears the dismissal,
  // before the Cancel below can set it again.
  EXPECT_FALSE(viewer->dismissedAutomatically());
  press("Cancel");
  ASSERT_TRUE(drive([&] { return *startup; }));
}

TEST_F(Updates, ViewerStagesThenRestartsOnConfirmation) {
  programs.script(kUpdater, "viewer-update check", phase("available", {{"version", "3.0"}}));
  programs.script(kUpdater, "viewer-update stage", phase("downloading"));
  // This build is already text and must reach the runner unchanged, unlike the numeric one in the
  // startup test.
  programs.script(kUpdater, "viewer-update status", phase("ready", {{"version", "3.0"}, {"build", "b7"}}));
  auto viewer = driver(kProductTechnician);
  auto done = start(*viewer);
  ASSERT_TRUE(dialogTitled("ZantorRemote update available"));
  press("Update");
  ASSERT_TRUE(dialogTitled("Update ready"));
  press("Restart Viewer");
  ASSERT_TRUE(drive([&] { return *done; }));
  ASSERT_EQ(programs.detached.size(), 1u);
  // Index 2 is the build, after the command and the process id. value() gives an empty string when
  // the list is too short, so the test fails here rather than reading past the end.
  EXPECT_EQ(programs.detached[0].second.value(2), "b7");
  EXPECT_EQ(programs.callNames(kUpdater),
            (std::vector<std::string>{"viewer-update check", "viewer-update stage", "viewer-update status"}));
  QFileInfo(programs.detached[0].first).dir().removeRecursively();
}

TEST_F(Updates, ASecondCheckWhileOneRunsReturnsAtOnce) {
  programs.script(kAgent, "update check", OJson::array({{{"hang", true}, {"json", {{"phase", "current"}}}}}));
  auto host = driver(kProductHost);
  auto first = start(*host);
  // Waits until the program has really been called, so the second check is certain to meet one in
  // progress.
  ASSERT_TRUE(drive([&] { return programs.calls(kAgent).size() == 1; }));
  auto second = start(*host);
  // Read without pumping the loop in between: the second check must end within start() itself,
  // before it waits for anything.
  EXPECT_TRUE(*second);
  programs.release();
  ASSERT_TRUE(dialogTitled("ZantorRemote Host is up to date"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *first; }));
  EXPECT_EQ(programs.calls(kAgent).size(), 1u);
}

TEST_F(Updates, AnUpdaterThatOutlivedItsTimeOutIsNotStartedAgain) {
  programs.script(kAgent, "update check", OJson::array({{{"hang", true}, {"json", {{"phase", "current"}}}}}));
  auto host = driver(kProductHost);
  auto first = start(*host);
  ASSERT_TRUE(drive([&] { return programs.calls(kAgent).size() == 1; }));
  // Crosses the time limit by hand, as drive() moves the clock only for timers one second ahead.
  // The program is never released, so it is still running when the check gives up.
  window.advance(15000);
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *first; }));

  auto second = start(*host);
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *second; }));
  // The second check fails as well, but without a new call: while the old program is still
  // running, no other is started beside it.
  EXPECT_EQ(programs.calls(kAgent).size(), 1u);
}

TEST_F(Updates, TheStatusLoopEndsWithItsDialog) {
  // Both commands keep answering "checking", so no phase ever ends the loop and only its time
  // limit can.
  programs.script(kUpdater, "viewer-update check", phase("checking"));
  programs.script(kUpdater, "viewer-update status", phase("checking"));
  auto viewer = driver(kProductTechnician);
  auto done = start(*viewer);
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  // 45 s: the check and one status a second.
  EXPECT_LE(programs.calls(kUpdater).size(), 46u);
  // The failure dialog is still open here. No timer one second ahead means that polling has
  // stopped and does not go on behind the dialog.
  EXPECT_FALSE(window.clock().hasTimerDueAt(window.clock().nowMs() + 1000));
  press("OK");
  ASSERT_TRUE(drive([&] { return *done; }));
}

TEST_F(Updates, AMissingUpdaterIsAFailure) {
  auto empty = std::make_shared<AdminPrograms>(window.scope().get<AdminPrograms>());
  empty->folder = QDir(programs.dir()).filePath("none");
  window.scope().locator().put(empty);
  auto viewer = driver(kProductTechnician);
  auto done = start(*viewer);
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  press("OK");
  ASSERT_TRUE(drive([&] { return *done; }));
}

TEST_F(Updates, ARunnerCopyThatDiffersFromTheUpdaterIsNotStarted) {
  auto tampering = std::make_shared<AdminPrograms>(window.scope().get<AdminPrograms>());
  QString copied;
  tampering->copyFile = [&copied](const QString& from, const QString& to) {
    QFile out(to);
    copied = to;
    // Reports success after writing the wrong bytes, so only the digest comparison can reject the
    // copy. The file is closed when the function returns, before the copy is hashed.
    return out.open(QIODevice::WriteOnly) && out.write("not the updater") > 0;
  };
  window.scope().locator().put(tampering);
  programs.script(kUpdater, "viewer-update check", phase("ready", {{"version", "3.0"}, {"build", 42}}));
  auto viewer = driver(kProductTechnician);
  auto done = start(*viewer, {.startup = true});
  ASSERT_TRUE(dialogTitled("Update could not finish"));
  EXPECT_EQ(testing::topLayer(window.root())->findChild<QLabel*>("updateDialogMessage")->text(),
            "The copied update program does not match the installed one. The update was not started.");
  press("OK");
  ASSERT_TRUE(drive([&] { return *done; }));
  EXPECT_TRUE(programs.detached.empty());
  EXPECT_TRUE(programs.exits.empty());
  // Shows that the copy step was reached; without it the next check could pass on an empty path.
  // The whole private folder must be gone, not just the copy.
  ASSERT_FALSE(copied.isEmpty());
  EXPECT_FALSE(QFileInfo(copied).dir().exists());
}

TEST(UpdateRunner, AnUnreadableUpdaterIsRefused) {
  const PreparedRunner runner =
      prepareUpdateRunner("/nonexistent/zantorremote-update", [](const QString&, const QString&) { return true; });
  EXPECT_TRUE(runner.path.isEmpty());
  EXPECT_FALSE(runner.error.isEmpty());
}

// A number becomes its decimal text, text stays as it is and a missing field gives an empty
// string. A phase is stricter: the number 3 is not turned into "3" but read as no phase.
TEST(UpdateStatus, BuildIsPassedAsText) {
  EXPECT_EQ(updateFieldText(OJson{{"build", 42}}, "build"), "42");
  EXPECT_EQ(updateFieldText(OJson{{"build", "7a"}}, "build"), "7a");
  EXPECT_EQ(updateFieldText(OJson::object(), "build"), "");
  EXPECT_EQ(updatePhase(OJson{{"phase", 3}}), "");
}

TEST(VersionLabel, IsEmptyUntilTheVersionIsKnownThenAButtonWhenItChecks) {
  DialogWindow window;
  int checks = 0;
  ZantorRemoteVersionLabel plain(window.scope(), {});
  ZantorRemoteVersionLabel button(window.scope(), {.onCheck = [&] { ++checks; }, .compact = true});
  // Empty right after construction, because the version arrives later through the event loop. The
  // wait below needs both views filled before their texts are compared.
  EXPECT_EQ(plain.text(), "");
  ASSERT_TRUE(testing::pumpUntil([&] { return !plain.text().isEmpty() && !button.text().isEmpty(); }));
  EXPECT_TRUE(plain.text().startsWith("Version "));
  auto* b = button.findChild<QPushButton*>("versionButton");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->toolTip(), "Check for updates");
  b->click();
  EXPECT_EQ(checks, 1);
  // Without a callback there must be no button at all, not merely one that does nothing.
  EXPECT_EQ(plain.findChild<QPushButton*>(), nullptr);
}

}  // namespace
}  // namespace zr
