/*
 * Drives the set-up dialog against a scripted agent and a clock moved by hand, then checks single
 * agent calls and the painted QR pixels. Each dialog test scripts the replies, opens the dialog,
 * pumps events until it is no longer busy and compares the recorded calls with the widgets.
 * Scripted hangs hold a reply back until release(), which makes the order of requests and
 * cancellations visible.
 */
#include "admin/phone_setup.h"
#include "admin/host_agent_fixture.h"
#include "testing/dialog_fixture.h"
#include "testing/pump.h"
#include "testing/standin_programs.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zr {
namespace {

using OJson = nlohmann::ordered_json;
using testing::StandinPrograms;

// Looks up the dialog and its widgets afresh on each use, since a test may close one dialog and
// open another.
class PhoneSetup : public testing::HostAgentTest {
protected:
  StandinPrograms programs{window.scope()};
  std::optional<CoreFuture<std::optional<bool>>> shown;

  void open() { shown = showPhoneSetup(window.scope(), window.manager()); }
  ZantorRemotePhoneSetup* dialog() { return shownPhoneSetup(); }
  bool closed() { return shown && shown->isReady(); }
  // Keeps the part after the first colon of each recorded name. A name without one stays whole,
  // because npos + 1 wraps to 0.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& name : programs.callNames(kAgent)) out.push_back(name.substr(name.find(':') + 1));
    return out;
  }
  // Waits for a dialog with no request running. A click that starts a request sets busy at once,
  // so calling this straight after the click does wait for the reply.
  bool settled() {
    return testing::pumpUntil([&] { return dialog() && !dialog()->busy(); });
  }
  template <class W>
  W* child(const char* name) {
    // Searches the top layer only, so a reopened dialog is found. A missing widget or one of
    // another type comes back as null.
    QWidget* found = testing::topLayer(window.root())->findChild<QWidget*>(name);
    EXPECT_NE(found, nullptr) << name;
    return dynamic_cast<W*>(found);
  }
  QAbstractButton* button(const std::string& key) { return testing::button(testing::topLayer(window.root()), key); }
};

TEST_F(PhoneSetup, ApprovalNamingAndFinishingCloseTheDialog) {
  // A 21 by 21 matrix, the smallest size that is accepted.
  const QStringList rows(21, QString(21, '1'));
  OJson qr = OJson::array();
  for (const auto& r : rows) qr.push_back(r.toStdString());
  qr.push_back(7);  // not a row: dropped
  programs.script(kAgent, "phone-setup host-pair-start",
                  agentAnswer({{"phase", "pending"}, {"pairCode", "483 920"}, {"qr", qr}, {"pcName", "DESK-7"}}));
  // One entry per status call, in order: no change, approval, completion.
  programs.script(
      kAgent, "phone-setup host-pair-status",
      OJson::array({{{"json", {{"phase", "pending"}}}},
                    {{"json", {{"phase", "approved"}, {"groupName", "Front desk"}, {"friendlyName", "Reception"}}}},
                    {{"json", {{"phase", "complete"}}}}}));
  programs.script(kAgent, "phone-setup host-pair-finish", agentAnswer({{"phase", "finishing"}}));
  open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(dialog()->phase(), "pending");
  EXPECT_EQ(child<QLabel>("phoneSetupCode")->text(), "Matching code: 483 920");
  EXPECT_EQ(child<PhoneQRCode>("phoneQrCode")->rows(), rows);
  EXPECT_EQ(child<QLabel>("phoneSetupFallback")->text(),
            "Cannot scan? Open manage.zantorremote.com/approve on your phone and enter the code.");
  // The name field is the prefill's only while it is empty and not yet approved.
  EXPECT_EQ(child<QLineEdit>("phoneSetupName")->text(), "DESK-7");
  // The prefilled name is not enough: Finish also needs the phase "approved" or "retry".
  EXPECT_FALSE(button("Finish")->isEnabled());

  // Exactly one poll interval, so one status call.
  window.advance(3000);
  ASSERT_TRUE(settled());
  EXPECT_EQ(dialog()->phase(), "pending");
  window.advance(3000);
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() && dialog()->phase() == "approved" && !dialog()->busy(); }));
  EXPECT_EQ(child<QLabel>("phoneSetupTitle")->text(), QString::fromUtf8("Approved \u2014 name this computer"));
  EXPECT_EQ(child<QLabel>("phoneSetupApprovedFor")->text(), "Approved for Front desk");
  auto* name = child<QLineEdit>("phoneSetupName");
  // The approval reply offers "Reception", but the field already held the computer name from the
  // first reply and keeps it.
  EXPECT_EQ(name->text(), "DESK-7");
  EXPECT_TRUE(name->isEnabled());
  name->setText("  Reception PC  ");
  ASSERT_TRUE(button("Finish")->isEnabled());
  button("Finish")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() && dialog()->phase() == "finishing" && !dialog()->busy(); }));
  EXPECT_TRUE(button("Close")->isVisible());
  EXPECT_FALSE(button("Cancel")->isVisible());
  // "finishing" is polled as well, and this third status reply completes the enrolment.
  window.advance(3000);
  ASSERT_TRUE(testing::pumpUntil([&] { return closed(); }));
  // No "host-pair-cancel" at the end: a dialog closed by completion does not cancel.
  EXPECT_EQ(actions(), (std::vector<std::string>{"host-pair-start", "host-pair-status", "host-pair-status",
                                                 "host-pair-finish", "host-pair-status"}));
  const auto calls = programs.calls(kAgent);
  EXPECT_EQ(calls[3]["args"], OJson::array({"phone-setup"}));
  // The spaces typed around the name are gone, and the action comes first in the text.
  EXPECT_EQ(calls[3]["stdin"], R"({"action":"host-pair-finish","name":"Reception PC"})");
}

TEST_F(PhoneSetup, ClosingWhileARequestRunsCancelsAfterIt) {
  // The start call hangs, so the dialog is closed while its first request still runs.
  programs.script(kAgent, "phone-setup host-pair-start",
                  OJson::array({{{"hang", true}, {"json", {{"phase", "pending"}}}}}));
  programs.script(kAgent, "phone-setup host-pair-cancel", agentAnswer({{"phase", "idle"}}));
  open();
  ASSERT_TRUE(testing::pumpUntil([&] { return programs.calls(kAgent).size() == 1; }));
  ASSERT_NE(dialog(), nullptr);
  button("Cancel")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return closed(); }));
  // The dialog is gone at once, but the cancel is held back until the start call has ended.
  EXPECT_EQ(actions(), std::vector<std::string>{"host-pair-start"});
  programs.release();
  ASSERT_TRUE(testing::pumpUntil([&] { return programs.calls(kAgent).size() == 2; }));
  EXPECT_EQ(actions(), (std::vector<std::string>{"host-pair-start", "host-pair-cancel"}));
  // The record empties after the cancel, so a later dialog would start without waiting.
  ASSERT_TRUE(testing::pumpUntil([&] { return !window.scope().get<PhoneSetupCleanup>().current; }));
}

TEST_F(PhoneSetup, AReopenedDialogStartsOnlyAfterTheEarlierCancel) {
  programs.script(kAgent, "phone-setup host-pair-start", agentAnswer({{"phase", "pending"}}));
  // Here the cancel hangs, which keeps the second dialog's start waiting.
  programs.script(kAgent, "phone-setup host-pair-cancel",
                  OJson::array({{{"hang", true}, {"json", {{"phase", "idle"}}}}}));
  open();
  ASSERT_TRUE(settled());
  // Checks only that the close icon exists; the lookup itself reports a missing one.
  child<QAbstractButton>("phoneSetupCloseIcon");
  button("Cancel")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return closed() && programs.calls(kAgent).size() == 2; }));
  open();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() != nullptr; }));
  // Busy although no call of its own has been made: the request is accepted and waits behind the
  // cancel.
  EXPECT_TRUE(dialog()->busy());
  // Gives a start that came too early the chance to show up before the calls are compared.
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_EQ(actions(), (std::vector<std::string>{"host-pair-start", "host-pair-cancel"}));
  programs.release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(actions(), (std::vector<std::string>{"host-pair-start", "host-pair-cancel", "host-pair-start"}));
  EXPECT_EQ(dialog()->phase(), "pending");
}

TEST_F(PhoneSetup, AnInvitationIsCheckedThenApprovedAndAnEditChecksAgain) {
  programs.script(kAgent, "phone-setup host-pair-start", agentAnswer({{"phase", "pending"}}));
  // The same answer serves the checks and the approval, so only the recorded input tells them
  // apart.
  programs.script(kAgent, "phone-setup host-pair-invitation", agentAnswer({{"phase", "invitation"}, {"groupName", "Lab"}}));
  open();
  ASSERT_TRUE(settled());
  child<QPushButton>("phoneSetupInvitationToggle")->click();
  auto* field = child<QLineEdit>("phoneSetupInvitation");
  auto* use = child<QPushButton>("phoneSetupInvitationButton");
  // The field is still empty.
  EXPECT_FALSE(use->isEnabled());
  field->setText(" INV-1 ");
  use->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog()->phase() == "invitation" && !dialog()->busy(); }));
  EXPECT_EQ(use->text(), "Use this invitation");
  EXPECT_EQ(child<QLabel>("phoneSetupInvitationGroup")->text(),
            "This invitation adds the computer to Lab. Confirm below to continue.");
  // Only the leading space goes, and both texts trim to INV-1. The edit still voids the check,
  // which is why the next press sends approve as false again.
  field->setText("INV-1 ");
  EXPECT_EQ(dialog()->phase(), "pending");
  use->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog()->phase() == "invitation" && !dialog()->busy(); }));
  use->click();
  ASSERT_TRUE(settled());
  const auto calls = programs.calls(kAgent);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1]["stdin"], R"({"action":"host-pair-invitation","invitation":"INV-1","approve":false})");
  EXPECT_EQ(calls[2]["stdin"], R"({"action":"host-pair-invitation","invitation":"INV-1","approve":false})");
  EXPECT_EQ(calls[3]["stdin"], R"({"action":"host-pair-invitation","invitation":"INV-1","approve":true})");
  // No polls in "invitation": the next call is the one the marker starts.
  window.advance(6000);
  button("Cancel")->click();
  // One start, three invitation calls and the cancel make five; a poll during the wait would have
  // taken the fifth place.
  ASSERT_TRUE(testing::pumpUntil([&] { return programs.calls(kAgent).size() == 5; }));
  EXPECT_EQ(actions().back(), "host-pair-cancel");
}

TEST_F(PhoneSetup, RetryKeepsFinishButNotTheFieldAndPrefillsAgain) {
  programs.script(kAgent, "phone-setup host-pair-start", agentAnswer({{"phase", "approved"}, {"friendlyName", "Front"}}));
  // The first answer carries only the computer name and the second only the friendly name, so both
  // sources of the prefill are covered.
  programs.script(kAgent, "phone-setup host-pair-finish",
                  OJson::array({{{"json", {{"phase", "retry"}, {"pcName", "PC-1"}}}},
                                {{"json", {{"phase", "retry"}, {"friendlyName", "Again"}}}}}));
  open();
  ASSERT_TRUE(settled());
  auto* name = child<QLineEdit>("phoneSetupName");
  EXPECT_EQ(name->text(), "Front");
  button("Finish")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog()->phase() == "retry" && !dialog()->busy(); }));
  // "retry" replaces even a filled field, here "Front".
  EXPECT_EQ(name->text(), "PC-1");
  EXPECT_FALSE(name->isEnabled());
  EXPECT_TRUE(button("Finish")->isEnabled());
  EXPECT_TRUE(child<QLabel>("phoneSetupRetry")->isVisible());
  // No polls in "retry": after six seconds the next call is the Finish pressed now.
  window.advance(6000);
  button("Finish")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return name->text() == "Again" && !dialog()->busy(); }));
  EXPECT_EQ(actions(), (std::vector<std::string>{"host-pair-start", "host-pair-finish", "host-pair-finish"}));
}

TEST_F(PhoneSetup, AFailedCallKeepsThePhaseAndShowsTheErrorLine) {
  programs.script(kAgent, "phone-setup host-pair-start", agentAnswer({{"phase", "pending"}, {"pairCode", "1"}}));
  // An exit code other than 0 makes the status call fail.
  programs.script(kAgent, "phone-setup host-pair-status", OJson::array({{{"exit", 1}}}));
  open();
  ASSERT_TRUE(settled());
  window.advance(3000);
  ASSERT_TRUE(testing::pumpUntil([&] { return !dialog()->error().isEmpty() && !dialog()->busy(); }));
  EXPECT_EQ(dialog()->phase(), "pending");
  EXPECT_EQ(child<QLabel>("phoneSetupError")->text(), kPhoneSetupRequestError);
  // The failed poll left the data of the start reply in place.
  EXPECT_EQ(dialog()->data()["pairCode"], "1");
}

TEST_F(PhoneSetup, NoPollsWhileIdle) {
  // The first start leaves the dialog idle; the second, made by the button, gets "pending".
  programs.script(kAgent, "phone-setup host-pair-start",
                  OJson::array({{{"json", {{"phase", "idle"}}}}, {{"json", {{"phase", "pending"}}}}}));
  open();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(child<QWidget>("phoneSetupStart")->isVisible());
  // Three poll intervals pass. The final comparison shows that none of them led to a call.
  window.advance(9000);
  child<QPushButton>("phoneSetupStart")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog()->phase() == "pending"; }));
  EXPECT_EQ(actions(), (std::vector<std::string>{"host-pair-start", "host-pair-start"}));
}

// One raw agent answer and whether runPhoneSetup() should return it or throw. The name becomes
// part of the test's name.
struct AgentOutput {
  const char* name;
  OJson answer;
  bool ok;
};

// One "host-pair-status" call: whether it answered a reply.
QCoro::Task<> statusCall(WindowScope& scope, std::optional<bool>& result) {
  OJson request = OJson::object();
  request["action"] = "host-pair-status";
  try {
    co_await runPhoneSetup(scope, std::move(request));
    result = true;
  } catch (const PhoneSetupFailure&) {
    result = false;
  }
}

class AgentReplies : public PhoneSetup, public ::testing::WithParamInterface<AgentOutput> {};

// Pads a valid object to an exact length. The opening text takes 23 characters and the closing
// quote and brace 2, so 16384 needs 16359 fillers. A length under 25 would wrap the unsigned
// subtraction.
std::string objectOfLength(size_t length) {
  std::string text = R"({"phase":"idle","pad":")";
  text += std::string(length - text.size() - 2, 'x');
  return text + "\"}";
}

TEST_P(AgentReplies, AreAcceptedOnlyWhenSound) {
  programs.script(kAgent, "phone-setup host-pair-status", OJson::array({GetParam().answer}));
  std::optional<bool> ok;
  window.scope().spawn(statusCall(window.scope(), ok), "agent call");
  ASSERT_TRUE(testing::pumpUntil([&] { return ok.has_value(); }));
  EXPECT_EQ(*ok, GetParam().ok);
}

// The first two lengths stand on either side of the character limit, while 200000 also passes the
// limit of 65536 bytes. The failing exit comes with a valid object, which must not rescue it. The
// malformed text goes in as hex because C3 opens a two-byte sequence and a quote follows it.
INSTANTIATE_TEST_SUITE_P(
    Outputs, AgentReplies,
    ::testing::Values(AgentOutput{"Exactly16384", {{"stdout", objectOfLength(16384)}}, true},
                      AgentOutput{"Over16384", {{"stdout", objectOfLength(16385)}}, false},
                      AgentOutput{"FarOver", {{"stdout", objectOfLength(200000)}}, false},
                      AgentOutput{"NonZeroExit", {{"json", {{"phase", "idle"}}}, {"exit", 3}}, false},
                      AgentOutput{"NotAnObject", {{"stdout", "[1,2]"}}, false},
                      AgentOutput{"NotJson", {{"stdout", "phase: idle"}}, false},
                      AgentOutput{
                          "MalformedUtf8",
                          {{"stdoutHex", QByteArray("{\"phase\":\"idle\",\"x\":\"\xC3\"}").toHex().toStdString()}},
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneSetup, AnAgentThatHangsIsKilledAfter25Seconds) {
  programs.script(kAgent, "phone-setup host-pair-status",
                  OJson::array({{{"hang", true}, {"json", {{"phase", "idle"}}}}}));
  std::optional<bool> ok;
  window.scope().spawn(statusCall(window.scope(), ok), "agent call");
  ASSERT_TRUE(testing::pumpUntil([&] { return programs.calls(kAgent).size() == 1; }));
  // One millisecond short of the limit the call must still be open; the next step reaches 25000
  // exactly.
  window.advance(24999);
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_FALSE(ok.has_value());
  window.advance(1);
  ASSERT_TRUE(testing::pumpUntil([&] { return ok.has_value(); }));
  EXPECT_FALSE(*ok);
}

// What the painter leaves on a red ground.
QImage painted(const QStringList& rows) {
  PhoneQRCode code;
  code.setRows(rows);
  QImage image(264, 264, QImage::Format_RGB32);
  image.fill(Qt::red);
  // Empty flags leave out the widget's own background, so red remains wherever paintEvent() draws
  // nothing.
  code.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// Dark modules in two opposite corners are enough to check where the matrix begins and ends.
QStringList corners(int n) {
  QStringList rows(n, QString(n, '0'));
  rows[0][0] = '1';
  rows[n - 1][n - 1] = '1';
  return rows;
}

TEST(PhoneQr, DrawsNothingForRowsThatAreNoQrCode) {
  QStringList badChar = corners(25);
  badChar[3][3] = '2';
  QStringList badLength = corners(25);
  badLength[4].chop(1);
  // In turn: below the smallest side, not 21 plus a multiple of 4, above 81, a character other
  // than 0 and 1, and one row too short.
  for (const QStringList& rows : {corners(20), corners(23), corners(85), badChar, badLength}) {
    const QImage image = painted(rows);
    // The white ground would cover the centre if anything were painted, so red here means nothing
    // was.
    EXPECT_EQ(image.pixelColor(132, 132), QColor(Qt::red)) << rows.size();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red)) << rows.size();
  }
}

struct QrSize {
  int modules;
  int scale;
  int side;
};

class PhoneQrSizes : public ::testing::TestWithParam<QrSize> {};

TEST_P(PhoneQrSizes, ModulesFillWholeUnitsInsideTheQuietZone) {
  const auto [n, scale, side] = GetParam();
  const PhoneQrGeometry g = phoneQrGeometry(n, 264, 264);
  EXPECT_EQ(g.scale, scale);
  EXPECT_EQ(g.side, side);
  const QImage image = painted(corners(n));
  const int left = (264 - side) / 2;
  // With 25 modules the code fills the whole image and leaves no pixel outside to test.
  if (left > 0) {
    EXPECT_EQ(image.pixelColor(left - 1, left - 1), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(left + side, left + side), QColor(Qt::red));
  }
  EXPECT_EQ(image.pixelColor(left, left), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(left + side - 1, left + side - 1), QColor(Qt::white));
  // The first module, whole, sharp-edged, after four modules of quiet zone.
  const int first = left + 4 * scale;
  EXPECT_EQ(image.pixelColor(first - 1, first), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(first, first), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(first + scale - 1, first + scale - 1), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(first + scale, first), QColor(Qt::white));
  // The last module has index n - 1 and four quiet modules before it, hence n + 3.
  const int last = left + (n + 3) * scale;
  EXPECT_EQ(image.pixelColor(last, last), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(last + scale, last + scale), QColor(Qt::white));
}

// The margins left over are 1, 0 and 43 pixels: an uneven remainder, an exact fit and the largest
// accepted matrix.
INSTANTIATE_TEST_SUITE_P(Versions, PhoneQrSizes,
                         ::testing::Values(QrSize{21, 9, 261}, QrSize{25, 8, 264}, QrSize{81, 2, 178}));

TEST(PhoneQr, RepaintsOnlyWhenTheRowsChange) {
  PhoneQRCode code;
  EXPECT_TRUE(code.setRows(corners(21)));
  // An equal matrix built anew counts as unchanged: the content decides, not the list object.
  EXPECT_FALSE(code.setRows(corners(21)));
  EXPECT_TRUE(code.setRows(corners(25)));
}

}  // namespace
}  // namespace zr
