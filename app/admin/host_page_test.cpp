/*
 * Tests the host page against scripted agent answers: what it shows for each status, when it
 * checks for updates, and when it refreshes. A test scripts the answers, opens the page, moves the
 * window's clock to fire timers and pumps the event loop until the child processes have reported.
 * The recorded call names then prove which agent commands ran and in which order. Timer ticks are
 * skipped during a refresh, so tests wait for the page to settle before they advance the clock.
 */
#include "admin/host_page.h"
#include "admin/phone_setup.h"
#include "admin/host_agent_fixture.h"
#include "testing/dialog_fixture.h"
#include "testing/pump.h"
#include "testing/standin_programs.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zr {
namespace {

using OJson = nlohmann::ordered_json;
using testing::StandinPrograms;

// The programs must exist before the page, because the page calls the agent from its constructor.
class HostPage : public testing::HostAgentTest {
protected:
  std::unique_ptr<StandinPrograms> programs;
  std::unique_ptr<ZantorRemoteHostPage> page;

  // Keeps programs that the test has already scripted; withAgent matters only when there are none
  // yet.
  void open(bool withAgent = true) {
    if (!programs) programs = std::make_unique<StandinPrograms>(window.scope(), withAgent);
    page = std::make_unique<ZantorRemoteHostPage>(window.scope(), window.manager());
  }
  // Removes the page while the window and the programs it uses still exist.
  void TearDown() override { page.reset(); }
  QString text(const char* name) { return page->findChild<QLabel*>(name)->text(); }
  // Asks for the widget's own hidden flag. The page itself is never shown here, so isVisible would
  // be false for every child.
  bool shown(const char* name) { return !page->findChild<QWidget*>(name)->isHidden(); }
  // Finds a button by its "key" property and gives null if none matches; the tests use the result
  // without checking it.
  QPushButton* button(const char* key) {
    for (auto* b : page->findChildren<QPushButton*>())
      if (b->property("key").toString() == key) return b;
    return nullptr;
  }
  bool refreshed() {
    return testing::pumpUntil([&] { return !page->refreshing(); });
  }
  // Waits for the dialog to exist and to have no call under way, so that the next clock step meets
  // an idle dialog.
  bool dialogSettled() {
    return testing::pumpUntil([&] {
      auto* dialog = shownPhoneSetup();
      return dialog && !dialog->busy();
    });
  }
  size_t statusCalls() {
    size_t n = 0;
    // Each comparison adds 1 for a status call and 0 for another command.
    for (const auto& name : programs->callNames(kAgent)) n += name == "host-status";
    return n;
  }
};

// The failed start leaves status_ as the empty object, so the page offers set-up and adds the
// message about the service.
TEST_F(HostPage, WithoutAnAgentOffersSetUpAndSaysTheServiceIsUnavailable) {
  open(false);
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->message().isEmpty(); }));
  EXPECT_EQ(text("hostPageStatus"), "Approve this computer with your phone to enable remote support.");
  EXPECT_EQ(text("hostPageMessage"), kHostServiceUnavailable);
  EXPECT_FALSE(button("Set up this computer")->isHidden());
  EXPECT_TRUE(button("Check for updates")->isHidden());
  // The product mark, square at 64.
  const QPixmap mark = page->findChild<QLabel*>("zantorRemoteBrand")->pixmap();
  EXPECT_EQ(mark.deviceIndependentSize().toSize(), QSize(64, 64));
}

struct StatusCase {
  const char* name;
  OJson status;
  const char* line;
  bool enrolled;
};

class HostStatuses : public HostPage, public ::testing::WithParamInterface<StatusCase> {};

// One status answer decides the line, both buttons and the names. Enrolled cases go on to an
// update check within the same refresh, so the test waits for that as well before it looks at the
// page.
TEST_P(HostStatuses, ShowTheComputersState) {
  programs = std::make_unique<StandinPrograms>(window.scope());
  programs->script(kAgent, "host-status", agentAnswer(GetParam().status));
  programs->script(kAgent, "update check", agentAnswer({{"phase", "current"}}));
  open();
  ASSERT_TRUE(refreshed());
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->updates().working() && !page->refreshing(); }));
  EXPECT_EQ(text("hostPageStatus"), GetParam().line);
  EXPECT_EQ(button("Check for updates")->isHidden(), !GetParam().enrolled);
  EXPECT_EQ(button("Set up this computer")->isHidden(), GetParam().enrolled);
  EXPECT_EQ(shown("hostPageNames"), GetParam().enrolled);
  EXPECT_FALSE(shown("hostPageMessage"));
}

// The two cases with "true" as text prove that only JSON booleans count: as text, enrolled leaves
// the computer unenrolled and paused leaves it ready.
INSTANTIATE_TEST_SUITE_P(
    Agent, HostStatuses,
    ::testing::Values(
        StatusCase{"Ready", {{"enrolled", true}, {"name", "Desk"}}, "Ready for authorized support", true},
        StatusCase{"Paused", {{"enrolled", true}, {"paused", true}}, "Remote access is paused", true},
        StatusCase{"EnrolledAsText",
                   {{"enrolled", "true"}},
                   "Approve this computer with your phone to enable remote support.",
                   false},
        StatusCase{"PausedAsText", {{"enrolled", true}, {"paused", "true"}}, "Ready for authorized support", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first answer says not enrolled and must not start a check; the second says enrolled and
// starts the only one. Two more refreshes follow to show that it is not repeated.
TEST_F(HostPage, TheFirstEnrolledRefreshChecksForUpdatesOnce) {
  programs = std::make_unique<StandinPrograms>(window.scope());
  programs->script(kAgent, "host-status",
                   OJson::array({{{"json", {{"enrolled", false}}}},
                                 {{"json", {{"enrolled", true}, {"name", "Desk"}, {"pcName", "PC-9"}}}}}));
  programs->script(kAgent, "update check", agentAnswer({{"phase", "current"}}));
  open();
  ASSERT_TRUE(refreshed());
  EXPECT_FALSE(page->updateChecked());
  // One refresh interval, so exactly one tick fires.
  window.advance(5000);
  ASSERT_TRUE(testing::pumpUntil([&] { return page->updateChecked() && !page->refreshing(); }));
  EXPECT_EQ(text("hostPageNames"), QString::fromUtf8("Desk \u00b7 PC-9"));
  window.advance(5000);
  ASSERT_TRUE(testing::pumpUntil([&] { return statusCalls() == 3 && !page->refreshing(); }));
  window.advance(5000);
  ASSERT_TRUE(testing::pumpUntil([&] { return statusCalls() == 4 && !page->refreshing(); }));
  // Four status calls and one update check, which comes straight after the second status call.
  EXPECT_EQ(programs->callNames(kAgent),
            (std::vector<std::string>{"host-status", "host-status", "update check", "host-status", "host-status"}));
}

// The second answer is exit code 1. The page then shows the message but still says paused from the
// first answer, and the third answer clears the message again.
TEST_F(HostPage, AFailedRefreshKeepsTheLastStatus) {
  programs = std::make_unique<StandinPrograms>(window.scope());
  programs->script(kAgent, "host-status",
                   OJson::array({{{"json", {{"enrolled", true}, {"paused", true}}}},
                                 {{"exit", 1}},
                                 {{"json", {{"enrolled", true}, {"paused", true}}}}}));
  programs->script(kAgent, "update check", agentAnswer({{"phase", "current"}}));
  open();
  ASSERT_TRUE(testing::pumpUntil([&] { return page->updateChecked() && !page->refreshing(); }));
  window.advance(5000);
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->message().isEmpty() && !page->refreshing(); }));
  EXPECT_EQ(text("hostPageStatus"), "Remote access is paused");
  window.advance(5000);
  ASSERT_TRUE(testing::pumpUntil([&] { return page->message().isEmpty() && !page->refreshing(); }));
}

// Counts agent calls to show that the timer's tick at five seconds is skipped. The total goes from
// 1 for the first status to 2 with the pairing start, then to 3 and 4 with the two polls, so there
// is no room for a second status call before Cancel.
TEST_F(HostPage, NoRefreshRunsWhileTheEnrolmentDialogIsOpen) {
  programs = std::make_unique<StandinPrograms>(window.scope());
  programs->script(kAgent, "host-status", agentAnswer({{"enrolled", false}}));
  programs->script(kAgent, "phone-setup host-pair-start", agentAnswer({{"phase", "pending"}}));
  programs->script(kAgent, "phone-setup host-pair-status", agentAnswer({{"phase", "pending"}}));
  programs->script(kAgent, "phone-setup host-pair-cancel", agentAnswer({{"phase", "idle"}}));
  open();
  ASSERT_TRUE(refreshed());
  button("Set up this computer")->click();
  // The button is disabled within the click itself, before the agent has answered.
  EXPECT_FALSE(button("Set up this computer")->isEnabled());
  ASSERT_TRUE(testing::pumpUntil([&] { return programs->callNames(kAgent).size() == 2; }));
  ASSERT_TRUE(dialogSettled());
  // Six seconds: one tick of the refresh timer, skipped, and two polls of the pending request.
  window.advance(3000);
  ASSERT_TRUE(testing::pumpUntil([&] { return programs->callNames(kAgent).size() == 3; }));
  ASSERT_TRUE(dialogSettled());
  window.advance(3000);
  ASSERT_TRUE(testing::pumpUntil([&] { return programs->callNames(kAgent).size() == 4; }));
  auto* cancel = testing::button(testing::topLayer(window.root()), "Cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  // The second status call comes from the end of the set-up flow, as the clock has not moved since
  // the last poll.
  ASSERT_TRUE(testing::pumpUntil([&] { return statusCalls() == 2; }));
  ASSERT_TRUE(testing::pumpUntil([&] { return programs->callNames(kAgent).size() == 6; }));
  auto names = programs->callNames(kAgent);
  // After Cancel the status call and the pairing cancel may be recorded in either order. Sorting
  // only from the fifth name on keeps the strict order of the first four.
  std::sort(names.begin() + 4, names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"host-status", "phone-setup:host-pair-start", "phone-setup:host-pair-status",
                                      "phone-setup:host-pair-status", "host-status", "phone-setup:host-pair-cancel"}));
  EXPECT_TRUE(button("Set up this computer")->isEnabled());
  // Waits until the cancel request's clean-up has ended, so that it does not run on into the
  // teardown.
  ASSERT_TRUE(testing::pumpUntil([&] { return !window.scope().get<PhoneSetupCleanup>().current; }));
}

}  // namespace
}  // namespace zr
