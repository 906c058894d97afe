/*
 * Drives the connection prompts as a user would: a test opens one, types, clicks or presses keys,
 * then reads the tags left in the dialog manager, the tabs closed and the calls that reached the
 * core. Dialog changes are mostly checked at once, while calls to the core are awaited by pumping
 * the event loop. Call counts and closed tabs add up within a test, so later expectations depend
 * on the steps before them, and the order of steps matters.
 */
#include "dialogs/manager/combo_box.h"
#include "dialogs/prompts/conn_end_note.h"
#include "dialogs/prompts/connection_prompts.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "testing/dialog_fixture.h"
#include "testing/pump.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

namespace zr {
namespace {

using testing::DialogWindow;

// One id serves the prompts, their tags and the session added to the core, so what one step stores
// under it a later step can read.
const Uuid kSession = Uuid::parse("11111111-2222-4333-8444-555555555555");

// gtest builds a new fixture object for each test, so the window is made anew as well.
class Prompts : public ::testing::Test {
protected:
  DialogWindow w;
  // Refers into `w`, which must stay declared above it because members are initialised in order of
  // declaration.
  OverlayDialogManager& m = w.manager();
  // Looks the layer up afresh on each call; a pointer kept from an earlier call may name a prompt
  // that has since given way to another.
  QWidget* layer() { return testing::topLayer(w.root()); }
  // The prompts that read the core first show on a later turn of the loop.
  QWidget* waitForLayer() {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a pointer.
    EXPECT_TRUE(testing::pumpUntil([&] { return !m.tags().empty(); }));
    return layer();
  }
  QLineEdit* edit(const char* name) {
    // The name belongs to the field's outer widget, and the line edit is sought inside it. A
    // missing name gives null. This local `w` hides the fixture's window.
    auto* w = layer()->findChild<QWidget*>(name);
    return w ? w->findChild<QLineEdit*>() : nullptr;
  }
  void addSession(const std::string& peer) {
    w.bind().sessionAddSync(kSession, peer, false, false, false, false, false, "", false, "", false, std::nullopt);
  }
  std::string loadingText() { return testing::labelText(layer(), "loadingText").toStdString(); }
};

TEST_F(Prompts, APasswordReachesTheCoreWithoutTheSpacesAtItsEnds) {
  enterPasswordDialog(kSession, m);
  QWidget* l = waitForLayer();
  EXPECT_EQ(testing::labelText(l, "promptTitle"), "Password Required");
  EXPECT_EQ(testing::buttonKeys(l), (std::vector<std::string>{"Cancel", "OK"}));
  // Focus is read after this advance, not straight after the prompt appears.
  w.advance(50);
  EXPECT_EQ(w.root()->focusWidget(), edit("connectionPassword"));
  // Two spaces lead and one trails; the space inside must survive, so "  pass word " arrives as
  // "pass word".
  QTest::keyClicks(edit("connectionPassword"), "  pass word ");
  QTest::keyClick(edit("connectionPassword"), Qt::Key_Return);
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_login") == 1; }));
  // Positions in session_login: 1 and 2 are the operating-system user and password, 3 the
  // connection password, 4 the remember flag.
  const auto args = w.core().lastArgs("session_login");
  EXPECT_EQ(args[3], "pass word");
  EXPECT_EQ(args[1], "");
  EXPECT_EQ(args[4], false);
  EXPECT_EQ(loadingText(), "Logging in...");
  // One tag means that the loading box replaced the prompt instead of being stacked on it.
  EXPECT_EQ(m.tags().size(), 1u);
}

TEST_F(Prompts, AnEmptyPasswordDoesNothing) {
  enterPasswordDialog(kSession, m);
  waitForLayer();
  testing::button(layer(), "OK")->click();
  // The password field still being there shows that OK neither closed the prompt nor moved on to
  // the loading box.
  EXPECT_TRUE(layer()->findChild<PasswordWidget*>("connectionPassword"));
  // Nothing but spaces is empty too.
  QTest::keyClicks(edit("connectionPassword"), "   ");
  testing::button(layer(), "OK")->click();
  EXPECT_TRUE(layer()->findChild<PasswordWidget*>("connectionPassword"));
  edit("connectionPassword")->clear();
  // A password typed afterwards is the one and only login.
  QTest::keyClicks(edit("connectionPassword"), "typed");
  testing::button(layer(), "OK")->click();
  // Waits for more than zero calls and then for idleness, so that a late login from the two
  // earlier clicks would be counted by the exact check below.
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_login") > 0; }));
  ASSERT_TRUE(w.idle());
  EXPECT_EQ(w.core().calls("session_login"), 1);
  EXPECT_EQ(w.core().lastArgs("session_login")[3], "typed");
}

TEST_F(Prompts, TheRememberBoxStartsFromWhatTheCoreRemembers) {
  addSession("123456789");
  // Makes the core hold a remembered password. This is itself a session_login call, which is why
  // the prompt's own login is counted as the second.
  testing::await(w.bind().sessionLogin(kSession, "", "", "secret", true));
  enterPasswordDialog(kSession, m);
  waitForLayer();
  auto* box = layer()->findChild<QCheckBox*>("rememberPassword");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isChecked());
  // The box started ticked, so one click clears it and the login carries false.
  box->click();
  QTest::keyClicks(edit("connectionPassword"), "other");
  testing::button(layer(), "OK")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_login") == 2; }));
  EXPECT_EQ(w.core().lastArgs("session_login")[4], false);
}

TEST_F(Prompts, TheLoginWithEveryFieldWantsAUserNameAndTrimsEveryField) {
  enterUserLoginAndPasswordDialog(kSession, m);
  waitForLayer();
  w.advance(60);
  EXPECT_EQ(w.root()->focusWidget(), edit("osUsername"));
  EXPECT_EQ(testing::labelText(layer(), "osAccountTip"),
            "Enter the user name and password of an administrator of the remote computer.");
  QTest::keyClicks(edit("connectionPassword"), " pw ");
  // Three spaces trim to nothing, so the user name counts as empty and OK stops at the error
  // without a login, although a connection password was typed.
  edit("osUsername")->setText("   ");
  testing::button(layer(), "OK")->click();
  auto* user = layer()->findChild<DialogTextField*>("osUsername");
  EXPECT_EQ(user->errorText(), QString("Empty Username"));
  EXPECT_EQ(w.core().calls("session_login"), 0);
  // Typing empties the error; the view shows it at the next rebuild.
  edit("osUsername")->setText(" admin ");
  // The inner space stays: " os pw " arrives as "os pw".
  edit("osPassword")->setText(" os pw ");
  testing::button(layer(), "OK")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_login") == 1; }));
  const auto args = w.core().lastArgs("session_login");
  EXPECT_EQ(args[1], "admin");
  EXPECT_EQ(args[2], "os pw");
  EXPECT_EQ(args[3], "pw");
}

TEST_F(Prompts, CancellingALoginClosesTheConnection) {
  enterUserLoginDialog(kSession, m);
  waitForLayer();
  EXPECT_FALSE(layer()->findChild<PasswordWidget*>("connectionPassword"));
  // Escape takes the path of Cancel: the prompt goes at once and the tab closes.
  testing::pressKey(layer(), Qt::Key_Escape);
  EXPECT_TRUE(m.tags().empty());
  EXPECT_EQ(w.closedTabs.size(), 1u);
}

TEST_F(Prompts, TheLoadingBoxAfterALoginClosesTheConnectionWhenCancelled) {
  enterPasswordDialog(kSession, m);
  waitForLayer();
  edit("connectionPassword")->setText("x");
  testing::button(layer(), "OK")->click();
  // This Cancel belongs to the loading box. No pumping is needed between the two clicks, because
  // the box is already up when the click on OK returns.
  testing::button(layer(), "Cancel")->click();
  EXPECT_TRUE(m.tags().empty());
  EXPECT_EQ(w.closedTabs.size(), 1u);
}

TEST_F(Prompts, AWrongPasswordOffersRetryOnEnterAndCancelOnEscape) {
  wrongPasswordDialog(kSession, m, "re-input-password", "Password Error", "Wrong Password");
  EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"Cancel", "Retry"}));
  EXPECT_TRUE(layer()->findChild<QWidget*>("msgboxIcon"));
  // Enter means Retry here, which leads back to the password prompt.
  testing::pressKey(layer(), Qt::Key_Return);
  waitForLayer();
  // A tag alone does not tell which box is up, so the password field itself is awaited.
  ASSERT_TRUE(testing::pumpUntil([&] { return layer()->findChild<PasswordWidget*>("connectionPassword"); }));
  EXPECT_EQ(m.tags().size(), 1u);

  // The password prompt from the retry is still open when this box is shown, yet a single Escape
  // must leave no tag behind.
  wrongPasswordDialog(kSession, m, "re-input-password", "Password Error", "Wrong Password");
  testing::pressKey(layer(), Qt::Key_Escape);
  EXPECT_TRUE(m.tags().empty());
  EXPECT_EQ(w.closedTabs.size(), 1u);
}

TEST_F(Prompts, TwoFactorOkWaitsForSixDigitsWhileEnterSendsWhatWasTyped) {
  enter2FaDialog(kSession, m);
  // The button is kept across the typing below, since the same dialog stays open and merely
  // enables or disables it.
  auto* ok = testing::button(layer(), "OK");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_TRUE(layer()->findChild<QCheckBox*>("trustThisDevice"));
  auto* code = layer()->findChild<Dialog2FaField*>()->edit();
  QTest::keyClicks(code, "12345");
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClicks(code, "6");
  EXPECT_TRUE(ok->isEnabled());
  // Going back from six digits to five disables OK again, and leaves "12345" for the Enter below.
  QTest::keyClick(code, Qt::Key_Backspace);
  EXPECT_FALSE(ok->isEnabled());
  layer()->findChild<QCheckBox*>("trustThisDevice")->click();
  // Enter does not go through the disabled OK button, so the five digits are sent as they stand.
  QTest::keyClick(code, Qt::Key_Return);
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_send2fa") == 1; }));
  EXPECT_EQ(w.core().lastArgs("session_send2fa")[1], "12345");
  // The third argument carries the state of the trust box, ticked just above.
  EXPECT_EQ(w.core().lastArgs("session_send2fa")[2], true);
  EXPECT_EQ(loadingText(), "Logging in...");
}

TEST_F(Prompts, WaitingForAcceptanceOnlyCancels) {
  showWaitAcceptDialog("wait-remote-accept-nook", "Prompt", "Waiting", m);
  EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"Cancel"});
  // Enter must have no effect: there is nothing to confirm, and the connection must not close by
  // it.
  testing::pressKey(layer(), Qt::Key_Return);
  EXPECT_TRUE(w.closedTabs.empty());
  testing::pressKey(layer(), Qt::Key_Escape);
  EXPECT_EQ(w.closedTabs.size(), 1u);
}

TEST_F(Prompts, OnBlockBoxesBreakTheLineByTypeAndGiveWayToTheElevationBoxes) {
  showOnBlockDialog(kSession, "on-uac", "Prompt", "uac shown", m);
  // The tag is the session id, a dash and the type, so boxes of different types for one session
  // can be open together.
  QString text = testing::labelText(m.layerOf(kSession.toString() + "-on-uac"), "dialogContent");
  EXPECT_EQ(text, "uac shown\nYou can also ask the remote user to grant administrator rights.");
  showOnBlockDialog(kSession, "on-foreground-elevated", "Prompt", "elevated", m);
  text = testing::labelText(m.layerOf(kSession.toString() + "-on-foreground-elevated"), "dialogContent");
  // This type puts a blank line between the two texts, where "on-uac" has a single line break.
  EXPECT_EQ(text, "elevated\n\nYou can also ask the remote user to grant administrator rights.");
  EXPECT_EQ(m.tags().size(), 2u);

  showWaitUacDialog(kSession, m, "wait-uac");
  // Both on-block boxes are gone and the waiting box alone remains.
  EXPECT_EQ(m.tags(), std::vector<std::string>{waitUacTag(kSession)});
  // Neither key may dismiss the waiting box.
  testing::pressKey(layer(), Qt::Key_Escape);
  testing::pressKey(layer(), Qt::Key_Return);
  EXPECT_TRUE(m.existing(waitUacTag(kSession)));
  // While the waiting box is up, a further on-block report shows nothing and leaves the tags as
  // they were.
  showOnBlockDialog(kSession, "on-uac", "Prompt", "uac shown", m);
  EXPECT_EQ(m.tags(), std::vector<std::string>{waitUacTag(kSession)});
}

TEST_F(Prompts, OnBlockEnterRequestsElevationAndEscapeWaits) {
  showOnBlockDialog(kSession, "on-uac", "Prompt", "uac", m);
  EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"Wait", "Request Elevation"}));
  testing::pressKey(layer(), Qt::Key_Escape);
  EXPECT_TRUE(m.tags().empty());
  // Escape took the first box away, so it is opened again to try the other key.
  showOnBlockDialog(kSession, "on-uac", "Prompt", "uac", m);
  testing::pressKey(layer(), Qt::Key_Return);
  EXPECT_EQ(m.tags(), std::vector<std::string>{requestElevationTag(kSession)});
}

TEST_F(Prompts, AnElevationErrorWithoutPermissionHasNoRetryButEnterStillRetries) {
  // The type and title are the same as in the second call below; the text "No permission" is what
  // removes the Retry button.
  showElevationError(kSession, "elevation-error", "Elevation Error", "No permission", m);
  EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"Cancel"});
  testing::pressKey(layer(), Qt::Key_Return);
  EXPECT_EQ(m.tags(), std::vector<std::string>{requestElevationTag(kSession)});
  showElevationError(kSession, "elevation-error", "Elevation Error", "Failed", m);
  EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"Cancel", "Retry"}));
}

TEST_F(Prompts, RequestingElevationWithAnAccountChecksItAsTypedAndKeepsErrorsShown) {
  showRequestElevationDialog(kSession, m);
  auto* account = layer()->findChild<QWidget*>("elevationAccount");
  // The account fields appear once the logon choice is picked.
  EXPECT_FALSE(account->isVisible());
  layer()->findChild<QRadioButton*>("elevateLogon")->click();
  EXPECT_TRUE(account->isVisible());
  auto* user = layer()->findChild<DialogTextField*>("elevationUsername");
  auto* password = layer()->findChild<PasswordWidget*>("elevationPassword");
  testing::button(layer(), "OK")->click();
  EXPECT_EQ(user->errorText(), QString("Empty Username"));
  // The user name is checked first, and the password gets no error until a name is present.
  EXPECT_EQ(password->field()->errorText(), std::nullopt);
  // The leading space is kept on purpose: these fields are checked and sent as typed, unlike those
  // of the login prompts.
  user->edit()->setText(" admin");
  testing::button(layer(), "OK")->click();
  EXPECT_EQ(password->field()->errorText(), QString("Empty Password"));
  // Filling in the name does not take its error away; it stays beside the new one for the
  // password.
  EXPECT_EQ(user->errorText(), QString("Empty Username"));
  password->edit()->setText(" pw ");
  testing::button(layer(), "OK")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_elevate_with_logon") == 1; }));
  EXPECT_EQ(w.core().lastArgs("session_elevate_with_logon")[1], " admin");
  EXPECT_EQ(w.core().lastArgs("session_elevate_with_logon")[2], " pw ");
  EXPECT_EQ(m.tags(), std::vector<std::string>{waitUacTag(kSession)});
}

TEST_F(Prompts, RequestingElevationFromTheRemoteUserAsksTheCoreDirectly) {
  showRequestElevationDialog(kSession, m);
  // No choice is touched, so Enter submits the one selected at the start, which is asking the
  // remote user.
  testing::pressKey(layer(), Qt::Key_Return);
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_elevate_direct") == 1; }));
  EXPECT_EQ(m.tags(), std::vector<std::string>{waitUacTag(kSession)});
}

TEST_F(Prompts, TheWindowsSessionChoiceSendsTheChosenSid) {
  // The third entry has a number as its sid and no name; it is skipped, so three entries give two
  // rows.
  showWindowsSessionsDialog("Multiple Windows sessions found", "Please select", m, kSession,
                            R"([{"sid":"1","name":"Console"},{"sid":"7","name":"RDP <alice>"},{"sid":3}])");
  auto* combo = layer()->findChild<QComboBox*>("dialogComboBox");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), "RDP <alice>");
  EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"Connect"});
  // Neither key closes this dialog or picks a session for the user.
  testing::pressKey(layer(), Qt::Key_Escape);
  testing::pressKey(layer(), Qt::Key_Return);
  EXPECT_FALSE(m.tags().empty());
  // Rows count from 0, so row 1 is the second entry and the sid sent is "7".
  static_cast<ComboBox*>(combo)->choose(1);
  testing::button(layer(), "Connect")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("session_send_selected_session_id") == 1; }));
  EXPECT_EQ(w.core().lastArgs("session_send_selected_session_id")[1], "7");
  EXPECT_TRUE(m.tags().empty());
}

TEST_F(Prompts, AnEmptyOrBrokenWindowsSessionListStillLetsTheUserLeave) {
  // An empty list, text that is not JSON, and an object where a list is expected all end in the
  // same box with Cancel alone.
  for (const char* sessions : {"[]", "not json", R"({"sid":"1"})"}) {
    showWindowsSessionsDialog("T", "t", m, kSession, sessions);
    EXPECT_FALSE(layer()->findChild<QComboBox*>()) << sessions;
    EXPECT_EQ(testing::buttonKeys(layer()), std::vector<std::string>{"Cancel"});
    testing::pressKey(layer(), Qt::Key_Escape);
    EXPECT_TRUE(m.tags().empty());
  }
  // One closed tab for each of the three inputs.
  EXPECT_EQ(w.closedTabs.size(), 3u);
  EXPECT_EQ(w.core().calls("session_send_selected_session_id"), 0);
}

TEST_F(Prompts, ClosingAsksForConfirmationUnlessANoteIsDue) {
  // No ConnEndNote is in the locator yet, so the plain confirmation is shown.
  clientClose(kSession, m);
  EXPECT_EQ(testing::labelText(layer(), "dialogContent"), "Are you sure to close the connection?");
  testing::pressKey(layer(), Qt::Key_Escape);
  EXPECT_TRUE(w.closedTabs.empty());
  clientClose(kSession, m);
  testing::button(layer(), "OK")->click();
  EXPECT_EQ(w.closedTabs.size(), 1u);

  int asked = 0;
  auto note = std::make_shared<ConnEndNote>();
  // Allows the note when the controlling side closes, which is the case for clientClose.
  note->allowAsk = [](const Uuid&, bool byControlling) { return byControlling; };
  note->showCloseCanceled = [&](OverlayDialogManager&, Uuid, std::optional<std::string> type,
                                std::optional<std::string>, std::optional<std::string>) -> QCoro::Task<bool> {
    ++asked;
    EXPECT_FALSE(type.has_value());
    // False lets the closing go ahead; the tab closes without the plain confirmation.
    co_return false;
  };
  w.scope().locator().put(note);
  clientClose(kSession, m);
  // The count is two because the confirmed close above already added one.
  ASSERT_TRUE(testing::pumpUntil([&] { return w.closedTabs.size() == 2; }));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(m.tags().empty());
}

TEST_F(Prompts, AConfirmationShowsItsTextAsGiven) {
  int confirmed = 0;
  // The angle brackets must appear as typed and not be taken for markup.
  CommonConfirmDialog(m, "Close <all> tabs?", [&] { ++confirmed; });
  EXPECT_EQ(testing::labelText(layer(), "confirmContent"), "Close <all> tabs?");
  EXPECT_EQ(testing::buttonKeys(layer()), (std::vector<std::string>{"Cancel", "OK"}));
  testing::pressKey(layer(), Qt::Key_Return);
  EXPECT_EQ(confirmed, 1);
  EXPECT_TRUE(m.tags().empty());
}

}  // namespace
}  // namespace zr
