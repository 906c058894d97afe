/*
 * Applies updates to a WindowModel and checks the view that results: title, body, close caption,
 * button flags and code text. The table-driven test keeps one model for its rows, so a row starts
 * from the state the previous one left. Other tests follow a request from pending to answered, and
 * check the support code's display form and the arithmetic that shrinks a window to its work area.
 */
#include <gtest/gtest.h>

#include "support_text.h"
#include "window_model.h"

namespace zr::launcher {
namespace {

TEST(SupportCode, DisplayForm) {
  EXPECT_EQ(displaySupportCode("16589894"), "1658-9894");
  EXPECT_EQ(displaySupportCode("00001234"), "0000-1234");
  // The last string is eight full-width digits, several bytes each in UTF-8, so a check that
  // accepted Unicode digits would fail here.
  for (const char* bad : {"", "1234567", "123456789", "1234-567", "1234567a", "１２３４５６７８"})
    EXPECT_EQ(displaySupportCode(bad), "") << bad;
}

TEST(WindowModel, StartsGettingReady) {
  WindowModel m;
  EXPECT_EQ(m.view().codeText, "Connecting\u2026");
  EXPECT_EQ(m.view().stateTitle, "Getting ready\u2026");
  EXPECT_EQ(m.view().status, "Preparing your secure support code.");
  EXPECT_FALSE(m.view().copyEnabled);
  EXPECT_FALSE(m.view().choiceVisible);
  EXPECT_FALSE(m.choice(true));
}

TEST(WindowModel, UpdatesSetTitlesBodiesAndButtons) {
  struct Case {
    Update update;
    std::string title, body, close;
    bool choice, copy;
  };
  // Order matters: the connected, reconnecting and failed rows carry no code, so they show that
  // the first row's code stays on display. Copying stays enabled until the failed row turns it
  // off.
  const std::vector<Case> cases = {
      {{.code = "16589894", .status = std::string(text::kWaiting)},
       "Waiting for your technician",
       std::string(text::kWaiting),
       "Close ReadyAssist",
       false,
       true},
      {{.code = "16589894", .requestID = "r1", .technician = "Ada", .pending = true},
       "Allow this support request?",
       "Ada from Zantor Vuzorudo would like to view and control your screen.",
       "Close ReadyAssist",
       true,
       true},
      {{.code = "16589894", .requestID = "r1", .pending = true},
       "Allow this support request?",
       " from Zantor Vuzorudo would like to view and control your screen.",
       "Close ReadyAssist",
       true,
       true},
      {{.status = "Ada is connected. Close this window to stop.", .connected = true},
       "Your technician is connected",
       "Ada is connected. Close this window to stop.",
       "Stop and close",
       false,
       true},
      {{.status = std::string(text::kReconnecting)},
       "Waiting for your technician",
       std::string(text::kReconnecting),
       "Close ReadyAssist",
       false,
       true},
      {{.status = std::string(text::kSupportEnded), .failed = true},
       "ReadyAssist is not connected",
       std::string(text::kSupportEnded),
       "Close ReadyAssist",
       false,
       false},
  };
  WindowModel m;
  for (const Case& k : cases) {
    m.applyUpdate(k.update);
    EXPECT_EQ(m.view().stateTitle, k.title) << k.body;
    EXPECT_EQ(m.view().status, k.body);
    EXPECT_EQ(m.view().closeCaption, k.close);
    EXPECT_EQ(m.view().choiceVisible, k.choice) << k.body;
    EXPECT_TRUE(m.view().choiceEnabled);
    EXPECT_EQ(m.view().copyEnabled, k.copy) << k.body;
    EXPECT_EQ(m.view().codeText, "1658-9894") << "a failure keeps the code visible";
  }
}

TEST(WindowModel, RepeatedCodeLeavesTheBoxAlone) {
  WindowModel m;
  EXPECT_TRUE(m.applyUpdate({.code = "16589894"}));
  EXPECT_FALSE(m.applyUpdate({.code = "16589894"}));
  // An update without a code counts as no change; it does not clear the box.
  EXPECT_FALSE(m.applyUpdate({.status = "x"}));
  EXPECT_EQ(m.view().codeText, "1658-9894");
}

TEST(WindowModel, ChoicesOnlyWhilePending) {
  WindowModel m;
  m.applyUpdate({.code = "16589894", .requestID = "r1", .pending = true});
  auto allow = m.choice(true);
  ASSERT_TRUE(allow);
  EXPECT_EQ(allow->id, "r1");
  EXPECT_TRUE(allow->allow);
  // Asking for a choice does not use up the request: the same pending id can still be declined
  // until choiceSent() or another update.
  EXPECT_FALSE(m.choice(false)->allow);
  m.choiceSent();
  EXPECT_FALSE(m.view().choiceEnabled);
  EXPECT_EQ(m.view().status, "Sending your choice\u2026");

  // Once a non-pending update arrived, a click already on its way does nothing.
  m.applyUpdate({.status = std::string(text::kApproved)});
  EXPECT_FALSE(m.choice(true));
  EXPECT_FALSE(m.choice(false));
  EXPECT_FALSE(m.view().choiceVisible);
}

TEST(WindowLayout, FittingRule) {
  const int frame = 31;  // caption and borders at 96 DPI
  EXPECT_DOUBLE_EQ(fitWindowScale(1.0, frame, 1366, 768), 1.0);
  EXPECT_DOUBLE_EQ(fitWindowScale(1.0, frame, 0, 0), 1.0);

  // Outer height 547: a work area of 560 (less than 547 + 16) shrinks the window.
  const double s = fitWindowScale(1.0, frame, 1024, 560);
  // The target outer height is 560 - 40 = 520, hence 520/547. The frame does not scale: 516 units
  // truncate to 490, and 490 + 31 = 521, which is within the limit of 544.
  EXPECT_LT(s, 1.0);
  EXPECT_NEAR(s, 520.0 / 547.0, 1e-9);
  EXPECT_LE(scaled(s, kClientHeight) + frame, 560 - 16);
  EXPECT_EQ(scaled(1.5, 516), 774);
  EXPECT_EQ(scaled(1.25, 33), 41);
}

}  // namespace
}  // namespace zr::launcher
