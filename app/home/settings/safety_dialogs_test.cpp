// The Vuzorudo tab's password and second-factor dialogs over the real window host and
// core stand-in: the permanent password's rules, strength and storage, the two-factor
// sign-up with a code computed as an authenticator app does, the bot, and the trusted
// devices with their remaining days.
#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/validation_rules.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/services/window_services.h"
#include "foundation/startup/default_services.h"
#include "home/desktop_home_page.h"
#include "home/desktop_tab_page.h"
#include "home/settings/password_dialog.h"
#include "home/settings/safety_settings.h"
#include "home/settings/settings_fixture.h"
#include "home/settings/settings_page.h"
#include "home/settings/two_factor.h"
#include "peers/peer_models.h"
#include "session/ffi.h"
#include "session/remote_session.h"
#include "testing/authenticator.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/host_fixture.h"
#include "testing/log_capture.h"
#include "testing/pump.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using J = nlohmann::json;
using testing::authenticatorCode;
using testing::coreControl;
using testing::pumpUntil;

// Runs each text through every rule and compares the failing names as an ordered list, so a change
// in the order of setPasswordRules() fails here too. "password", for example, has lower-case
// letters and eight characters and so fails just digit and uppercase. Rules and strength are
// independent: "correct horse battery staple" breaks two rules and is still strong.
TEST(PasswordRules, EachPasswordFailsItsRulesInOrderAndGetsItsStrength) {
  struct Case {
    const char* password;
    std::vector<std::string> failing;
    StrengthLevel level;
  } cases[] = {
      {"", {"digit", "uppercase", "lowercase", "length>=8"}, StrengthLevel::none},
      {"a", {"digit", "uppercase", "length>=8"}, StrengthLevel::weak},
      {"password", {"digit", "uppercase"}, StrengthLevel::weak},
      {"abcdefgh1", {"uppercase"}, StrengthLevel::weak},
      {"12345678", {"uppercase", "lowercase"}, StrengthLevel::weak},
      {"Ab1", {"length>=8"}, StrengthLevel::weak},
      // Letters of any cased script count; a title-case letter counts for neither.
      {"ÄÖÜäöü12", {}, StrengthLevel::strong},
      {"ΣΑΣ12345", {"lowercase"}, StrengthLevel::medium},
      {"ǅabcdef1", {"uppercase"}, StrengthLevel::weak},
      // Length counts UTF-16 units: six code points, nine units.
      {"Ab1😀😀😀", {}, StrengthLevel::medium},
      {"Kp7#vQ2m", {}, StrengthLevel::medium},
      {"Wq8$zL1r!Tn5@xVb", {}, StrengthLevel::strong},
      {"correct horse battery staple", {"digit", "uppercase"}, StrengthLevel::strong},
  };
  // Returns the key unchanged, so the rules can be compared by their untranslated names.
  const Translator same = [](const std::string& k) { return k; };
  for (const auto& c : cases) {
    const QString p = QString::fromUtf8(c.password);
    SCOPED_TRACE(c.password);
    std::vector<std::string> failing;
    for (const auto& rule : setPasswordRules())
      if (!rule->validate(p)) failing.push_back(rule->name(same));
    EXPECT_EQ(failing, c.failing);
    // Prints the raw fraction on a mismatch, which shows how far the text lies from the 0.33 and
    // 0.67 limits.
    EXPECT_EQ(strengthLevel(p), c.level) << passwordStrength(p);
  }
}

// Each text must score at least as much as the one before it. The last must reach exactly 1.0,
// which needs 80 bits or more and so also covers the clamp.
TEST(PasswordRules, TheStrengthIsAFractionThatGrowsWithThePassword) {
  EXPECT_EQ(passwordStrength(""), 0.0);
  double last = 0.0;
  for (const char* p : {"a", "abc8", "Kp7#vQ2m", "Kp7#vQ2m-Wq8$zL1r!Tn5@xVb"}) {
    const double s = passwordStrength(QString::fromUtf8(p));
    EXPECT_GE(s, last) << p;
    EXPECT_LE(s, 1.0) << p;
    last = s;
  }
  EXPECT_EQ(last, 1.0);
}

// Days left are 90 minus the age in days, rounded with halves going up. After 30 hours 88.75 are
// left, shown as 89; after 36 hours 88.5, also 89; after 37 hours about 88.46, shown as 88. Twelve
// hours before the end 0.5 becomes 1, eleven hours before it becomes 0, and past the end the
// answer stays 0 and does not go negative.
TEST(TrustedDevices, DaysRemainingCountNinetyDaysFromTheTrustRoundingHalvesUp) {
  const int64_t now = 1'700'000'000'000;
  constexpr int64_t hour = 3'600'000;
  struct Case {
    int64_t ago;
    const char* days;
  } cases[] = {{0, "90"},          {12 * hour, "90"},        {30 * hour, "89"},       {36 * hour, "89"},
               {37 * hour, "88"},  {kTrustedDeviceMs, "0"},  {kTrustedDeviceMs + 1, "0"},
               {kTrustedDeviceMs - 12 * hour, "1"},          {kTrustedDeviceMs - 11 * hour, "0"}};
  for (const auto& c : cases) {
    TrustedDevice d;
    d.time = now - c.ago;
    EXPECT_EQ(d.daysRemaining(now), c.days) << c.ago / hour << " hours ago";
  }
}

// Covers the two ways an answer can be bad: text that is no JSON list at all gives an empty list,
// and a bad entry ends the reading at that point. What was read before it is still sorted newest
// first.
TEST(TrustedDevices, TheAnswerIsReadNewestFirstAndABadOneGivesWhatCameBefore) {
  // Both bytes of the hardware id equal b and the id is b as text, so the expected lists can name
  // devices by number.
  const auto device = [](int b, int64_t time) {
    return J{{"hwid", {b, b}}, {"time", time}, {"id", std::to_string(b)}, {"name", "n"}, {"platform", "Linux"}};
  };
  const auto ids = [](const std::vector<TrustedDevice>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(parseTrustedDevices("")), V{});
  EXPECT_EQ(ids(parseTrustedDevices("not json")), V{});
  // Valid JSON, but an object where a list is expected.
  EXPECT_EQ(ids(parseTrustedDevices(J{{"hwid", {1}}}.dump())), V{});
  EXPECT_EQ(ids(parseTrustedDevices(J::array({device(1, 10), device(2, 30), device(3, 20)}).dump())),
            (V{"2", "3", "1"}));
  // 300 does not fit into a byte. The bad entry stands third, so device 3 behind it is lost
  // although it is the newest, and devices 2 and 1 remain.
  J bad = device(4, 40);
  bad["hwid"] = {1, 300};
  EXPECT_EQ(ids(parseTrustedDevices(J::array({device(1, 10), device(2, 30), bad, device(3, 50)}).dump())),
            (V{"2", "1"}));
  // An entry without a time is as bad as one with a wrong hardware id.
  J noTime = device(5, 0);
  noTime.erase("time");
  EXPECT_EQ(ids(parseTrustedDevices(J::array({device(1, 10), noTime}).dump())), V{"1"});
  const auto d = TrustedDevice::fromJson(nlohmann::ordered_json(device(7, 99)));
  EXPECT_EQ(d.hwid, (std::vector<int>{7, 7}));
  EXPECT_EQ(d.time, 99);
}

// The secret is found wherever it stands in the address: before another parameter, at the very
// end, or missing, which gives the empty text. An empty value in front of the ampersand also gives
// the empty text.
TEST(TwoFactor, TheSecretIsWhatFollowsSecretUpToTheNextAmpersand) {
  EXPECT_EQ(provisioningSecret("otpauth://totp/a:1?secret=ABC234&issuer=a"), "ABC234");
  EXPECT_EQ(provisioningSecret("otpauth://totp/a:1?issuer=a&secret=XYZ"), "XYZ");
  EXPECT_EQ(provisioningSecret("otpauth://totp/a:1?issuer=a"), "");
  EXPECT_EQ(provisioningSecret("secret=&x"), "");
  const QImage qr = qrCodeImage("otpauth://totp/a:1?secret=ABC234&issuer=a", 160);
  ASSERT_FALSE(qr.isNull());
  EXPECT_EQ(qr.size(), QSize(160, 160));
  // White quiet zone, dark modules inside.
  EXPECT_EQ(qr.pixelColor(1, 1), QColor(Qt::white));
  // Looks for a single black pixel and stops there; it shows that a code was drawn, not that it
  // can be read.
  bool dark = false;
  for (int y = 0; y < 160 && !dark; ++y)
    for (int x = 0; x < 160 && !dark; ++x) dark = qr.pixelColor(x, y) == QColor(Qt::black);
  EXPECT_TRUE(dark);
}

// The Vuzorudo tab of a program that is not installed: open at once.
class SafetyDialogs : public testing::SettingsWindows {
protected:
  // A fatal failure in the base SetUp only returns from that function, so it has to be checked
  // here before the core is used.
  void SetUp() override {
    SettingsWindows::SetUp();
    if (HasFatalFailure()) return;
    clean();
  }
  // Cleans up before the base class takes down the windows and the core connection that clean()
  // needs.
  void TearDown() override {
    clean();
    SettingsWindows::TearDown();
  }
  // Runs before and after each test, so none starts with, or leaves behind, a password, a second
  // factor or trusted devices. Empty values unset the options, and the empty password removes the
  // stored one.
  void clean() {
    for (const char* key : {"verification-method", "approve-mode", "2fa", "bot", "enable-trusted-devices"})
      testing::await(bind().mainSetOption(key, ""));
    testing::await(bind().mainSetPermanentPasswordWithResult(""));
    testing::await(bind().mainClearTrustedDevices());
  }
  SafetySettings* safety() { return main->rootWidget()->findChild<SafetySettings*>(); }
  // Switches to the tab and waits until it exists. The tests operate its rows directly, so it must
  // not be locked.
  void openSafety() {
    DesktopSettingPage::switch2page(*main, SettingsTabKey::safety);
    ASSERT_TRUE(pumpUntil([&] { return safety() != nullptr; }));
    ASSERT_TRUE(testing::pumpPosted());
    ASSERT_FALSE(safety()->locked());
  }
  // Returns the first widget of that name that is not hidden below the root, or null. Tests use
  // the null to see that a dialog has closed. isVisibleTo() is asked relative to the root, so the
  // window itself need not be on screen.
  template <class W = QWidget>
  W* find(const char* name) {
    for (auto* w : main->rootWidget()->findChildren<W*>(name))
      if (w->isVisibleTo(main->rootWidget())) return w;
    return nullptr;
  }
  // Waits for find() to succeed. A timeout is recorded as a failure and gives null, so callers
  // that go on to use the widget assert on the result first.
  template <class W = QWidget>
  W* waitFor(const char* name) {
    W* w = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return (w = find<W>(name)) != nullptr; })) << name;
    return w;
  }
  // Presses near the left edge at half height, then lets the posted events run so that their
  // effects can be checked at once.
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() / 2));
    ASSERT_TRUE(testing::pumpPosted());
  }
  QString tr(const std::string& key) { return qtranslate(*main, key); }
  // Whether the permanent password stored by the core is this one.
  bool storedPasswordIs(const std::string& password) {
    // Reads the core's own file, not an answer of the bridge. A missing file, broken JSON or an
    // absent entry all end in false, because the hash then stays empty. The file holds a hash, so
    // the comparison is left to the core.
    QFile f(QDir(configDir()).filePath("identity.json"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const J identity = J::parse(f.readAll().toStdString(), nullptr, false);
    const std::string hash = identity.is_object() ? identity.value("permanent_password", "") : "";
    return !hash.empty() && coreControl(core, "password_matches", {{"password", password}, {"hash", hash}}) == true;
  }
  // Skips hidden radios, so one taken out of view is not picked, and returns the inner button that
  // can be clicked and read.
  QRadioButton* methodRadio(const char* value) {
    for (auto* r : safety()->findChildren<SettingRadio*>())
      if (!r->isHidden() && r->property("methodValue").toString() == value) return r->radio();
    return nullptr;
  }
};

// The set-password dialog as a user fills it.
class PasswordDialog : public SafetyDialogs {
protected:
  // These helpers search anew on each call. All but dialog(), ok() and strength() use the found
  // field directly and need the dialog to be open.
  QWidget* dialog() { return find("setPasswordDialog"); }
  QLineEdit* passwordEdit() { return find<DialogTextField>("permanentPasswordField")->edit(); }
  QLineEdit* confirmEdit() { return find<DialogTextField>("permanentPasswordConfirm")->edit(); }
  QPushButton* ok() { return find<QPushButton>("permanentPasswordOk"); }
  std::optional<QString> passwordError() { return find<DialogTextField>("permanentPasswordField")->errorText(); }
  std::optional<QString> confirmError() { return find<DialogTextField>("permanentPasswordConfirm")->errorText(); }
  PasswordStrengthIndicator* strength() { return find<PasswordStrengthIndicator>("passwordStrength"); }
  // Takes the user's way in through the settings row, so it needs a verification method that
  // leaves the button enabled.
  void openFromButton() {
    openSafety();
    auto* row = safety()->findChild<QWidget*>("setPermanentPasswordRow");
    ASSERT_TRUE(row);
    auto* button = row->findChild<QPushButton*>("settingButton");
    ASSERT_TRUE(button && button->isEnabled());
    click(button);
    ASSERT_TRUE(waitFor("setPasswordDialog"));
  }
  // Setting the text fires the same change signals as typing. The password goes first, so the
  // confirmation's handler is the last to run.
  void type(const QString& password, const QString& confirmation) {
    passwordEdit()->setText(password);
    confirmEdit()->setText(confirmation);
  }
};

// Goes through every input that must be stopped before the core is asked. The call count is
// compared with its value at the start, as clean() has already called the same operation.
TEST_F(PasswordDialog, BlankFieldsCannotSubmitAndABrokenRuleOrConfirmationStoresNothing) {
  const int64_t storedBefore = core.calls("main_set_permanent_password_with_result");
  openFromButton();
  EXPECT_EQ(passwordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(confirmEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(passwordEdit()->maxLength(), int(bind().mainMaxEncryptLen()));
  EXPECT_FALSE(find("permanentPasswordRemove"));
  EXPECT_FALSE(find("passwordStatusTip"));
  // Blank: OK off, Enter nothing, grey bars without a label.
  type("  ", " ");
  EXPECT_FALSE(ok()->isEnabled());
  // Enter takes the onSubmit path, which the disabled button does not cover; the dialog must stay
  // open and show no change.
  QTest::keyClick(passwordEdit(), Qt::Key_Return);
  ASSERT_TRUE(idle());
  EXPECT_TRUE(dialog());
  EXPECT_EQ(strength()->level(), StrengthLevel::none);
  EXPECT_EQ(strength()->labelText(), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strength()->barColor(i), QColor("#D9D9D9"));

  // Lower-case letters and a digit: only the upper-case rule is named.
  type("abcdefgh1", "abcdefgh1");
  auto chips = dialog()->findChildren<QLabel*>("ruleChip");
  // The four chips stand in rule order: digit, uppercase, lowercase, length. For "abcdefgh1" just
  // the second fails. The labels are collected once, because refresh restyles them and does not
  // replace them.
  ASSERT_EQ(chips.size(), 4);
  std::vector<bool> passes;
  for (auto* chip : chips) passes.push_back(chip->property("passes").toBool());
  EXPECT_EQ(passes, (std::vector<bool>{true, false, true, true}));
  EXPECT_TRUE(chips[1]->styleSheet().contains("#C6569D"));
  EXPECT_TRUE(chips[0]->styleSheet().contains("#0A9471"));
  EXPECT_EQ(strength()->labelText(), tr("Weak"));
  click(ok());
  // The message names the one broken rule, although the confirmation matches: the rules are
  // checked first.
  EXPECT_EQ(passwordError(), tr("Prompt") + ": " + tr("uppercase"));
  // An edit of the field clears its error.
  passwordEdit()->setText("Abcdefgh1");
  EXPECT_EQ(passwordError(), std::nullopt);
  EXPECT_TRUE(chips[1]->property("passes").toBool());

  // Only a confirmation: OK is on, the confirmation error shows.
  type("", "Abcdefgh1");
  // One filled field is enough to enable OK. The empty password skips the rules, so the mismatch
  // is the error that shows.
  EXPECT_TRUE(ok()->isEnabled());
  click(ok());
  EXPECT_EQ(confirmError(), tr("Prompt") + ": " + tr("The confirmation is not identical."));
  type("Abcdefgh1", "Abcdefgh2");
  // Enter in the second field submits as well.
  QTest::keyClick(confirmEdit(), Qt::Key_Return);
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_EQ(confirmError(), tr("Prompt") + ": " + tr("The confirmation is not identical."));
  ASSERT_TRUE(idle());
  // Waiting for idle first makes sure that a store still under way would have been counted.
  EXPECT_EQ(core.calls("main_set_permanent_password_with_result"), storedBefore);
  EXPECT_EQ(testing::await(bind().mainGetCommon("permanent-password-set")), "false");
}

// The password has blanks around it and the confirmation has none, yet they match because both are
// trimmed. The blank inside stays and is part of what is stored. The log capture starts before the
// dialog opens, so it covers the whole way of the text.
TEST_F(PasswordDialog, AValidPasswordIsStoredTrimmedWithItsInnerBlanksAndNeverLogged) {
  testing::LogCapture log;
  openFromButton();
  type("  Abc def12 ", "Abc def12");
  EXPECT_EQ(strength()->labelText(), tr("Medium"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strength()->barColor(i), QColor(i < 2 ? "#2196F3" : "#D9D9D9"));
  click(ok());
  ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
  // Checks the value twice: as the argument the core received and as the password its stored hash
  // matches.
  EXPECT_EQ(core.lastArgs("main_set_permanent_password_with_result")[0], "Abc def12");
  EXPECT_TRUE(storedPasswordIs("Abc def12"));
  EXPECT_FALSE(log.mentions("Abc def12"));

  // Set on this computer: the dialog says so and offers Remove, which clears it.
  click(safety()->findChild<QWidget*>("setPermanentPasswordRow")->findChild<QPushButton*>("settingButton"));
  ASSERT_TRUE(waitFor("setPasswordDialog"));
  EXPECT_EQ(find<QLabel>("passwordStatusTipText")->text(), tr("password-hidden-tip"));
  // The dialog says that a password is set but never fills it in.
  EXPECT_EQ(passwordEdit()->text(), "");
  click(find<QPushButton>("permanentPasswordRemove"));
  ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
  // Remove stores the empty text, after which the core no longer reports a local password.
  EXPECT_EQ(testing::await(bind().mainGetCommon("local-permanent-password-set")), "false");
}

// Follows the method radio through three outcomes: cancelled, refused by the core, and stored.
// Only the last may change the verification method, because the switch hangs on the dialog's
// not-empty callback.
TEST_F(PasswordDialog, ARefusalShowsFailedAndTheMethodRadioSwitchesOnlyAfterAStoredPassword) {
  testing::await(bind().mainSetOption("verification-method", "use-temporary-password"));
  openSafety();
  // The one-time method leaves the button disabled.
  auto* row = safety()->findChild<QWidget*>("setPermanentPasswordRow");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->findChild<QPushButton*>("settingButton")->isEnabled());
  click(methodRadio("use-permanent-password"));
  ASSERT_TRUE(waitFor("setPasswordDialog"));
  // Cancelled: the method stays.
  click(find<QPushButton>("permanentPasswordCancel"));
  ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
  ASSERT_TRUE(idle());
  // Checked after idle, so a late write of the option would be noticed.
  EXPECT_EQ(bind().mainGetOptionSync("verification-method"), "use-temporary-password");

  click(methodRadio("use-permanent-password"));
  ASSERT_TRUE(waitFor("setPasswordDialog"));
  // Makes the core answer false to the next store, which storePassword turns into "Failed" under
  // the password field.
  core.script("main_set_permanent_password_with_result", {{"replies", J::array({J::array({0, false})})}});
  type("Abcdefgh1", "Abcdefgh1");
  click(ok());
  ASSERT_TRUE(pumpUntil([&] { return passwordError().has_value(); }));
  EXPECT_EQ(passwordError(), tr("Prompt") + ": " + tr("Failed"));
  EXPECT_TRUE(dialog());
  ASSERT_TRUE(idle());
  EXPECT_EQ(bind().mainGetOptionSync("verification-method"), "use-temporary-password");
  // The typed text survives a refusal, so the second attempt below needs nothing but another press
  // of OK.
  EXPECT_EQ(passwordEdit()->text(), "Abcdefgh1");

  // An empty list of replies ends the scripted refusal, and the core answers for itself again.
  core.script("main_set_permanent_password_with_result", {{"replies", J::array()}});
  click(ok());
  ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
  // The callback runs after the dialog has closed, so the option needs a wait of its own.
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetOptionSync("verification-method") == "use-permanent-password"; }));
  EXPECT_TRUE(storedPasswordIs("Abcdefgh1"));
  // The radio is looked up on every turn, with a check for null, since it may be missing while the
  // tab shows the new method.
  ASSERT_TRUE(pumpUntil([&] { return methodRadio("use-permanent-password") && methodRadio("use-permanent-password")->isChecked(); }));
}

// Gives the core a preset password, one that was not set on this computer.
class PresetPassword : public PasswordDialog {
protected:
  J build() override { return J{{"preset-password", true}}; }
};

// The general key reads true and the local one does not, which selects the preset tip and leaves
// out Remove. A password is already in effect, so choosing the permanent method needs no dialog.
TEST_F(PresetPassword, OnlyAPresetPasswordShowsItsTipWithoutRemoveAndTheRadioSwitchesAtOnce) {
  openFromButton();
  EXPECT_EQ(find<QLabel>("passwordStatusTipText")->text(), tr("preset-password-in-use-tip"));
  EXPECT_FALSE(find("permanentPasswordRemove"));
  click(find<QPushButton>("permanentPasswordCancel"));
  ASSERT_TRUE(pumpUntil([&] { return dialog() == nullptr; }));
  click(methodRadio("use-permanent-password"));
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetOptionSync("verification-method") == "use-permanent-password"; }));
  EXPECT_FALSE(dialog());
}

// Configures a build whose permanent password the user may not change.
class FixedPermanentPassword : public PasswordDialog {
protected:
  J build() override { return J{{"buildin-options", {{"disable-change-permanent-password", "Y"}}}}; }
};

// Without the row there is no way to set a password, so the radio has to switch without asking for
// one.
TEST_F(FixedPermanentPassword, ABuildThatFixesThePasswordHasNoButtonAndTheRadioSwitchesAtOnce) {
  openSafety();
  EXPECT_FALSE(safety()->findChild<QWidget*>("setPermanentPasswordRow"));
  click(methodRadio("use-permanent-password"));
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetOptionSync("verification-method") == "use-permanent-password"; }));
  EXPECT_FALSE(dialog());
}

// The 2FA card and its dialogs.
class TwoFactorCard : public SafetyDialogs {
protected:
  QWidget* card() { return safety()->findChild<QWidget*>("twoFactorCard"); }
  // Returns the row that is not hidden, or null. Tests use the null to check that a row is missing
  // in the current state.
  QWidget* cardRow(const char* name) {
    for (auto* w : card()->findChildren<QWidget*>(name))
      if (!w->isHidden()) return w;
    return nullptr;
  }
  QWidget* enrolDialog() { return find("enable2faDialog"); }
  QLineEdit* codeEdit() { return find<Dialog2FaField>("dialog2FaField")->edit(); }
  std::optional<QString> codeError() { return find<Dialog2FaField>("dialog2FaField")->codeField()->field()->errorText(); }
  // The open confirmation, none when there is none.
  QWidget* confirmation() {
    // Starts at the text label and climbs to the alert dialog around it, so that answer() searches
    // the buttons of this dialog and not those of another one below. If the label never appears,
    // the loop does not run and null is returned.
    auto* content = waitFor<QLabel>("confirmContent");
    for (QWidget* p = content; p; p = p->parentWidget())
      if (qobject_cast<CustomAlertDialog*>(p)) return p;
    return nullptr;
  }
  void answer(const char* button) {
    QWidget* dialog = confirmation();
    ASSERT_TRUE(dialog);
    // Buttons are found by their translated text, so the argument is a translation key such as
    // "OK" or "Cancel".
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == literalLabel(tr(button))) return click(b);
    FAIL() << "no button " << button;
  }
  void confirm() { answer("OK"); }
  // Signs up with a code of the secret the dialog shows.
  void signUp() {
    click(cardRow("twoFactorRow"));
    ASSERT_TRUE(waitFor("enable2faDialog"));
    const QString secret = find<QLabel>("twoFactorSecret")->text();
    // Computed from the system time, not from the fixture's clock that the tests move by hand.
    const std::string code = authenticatorCode(secret.toStdString(), QDateTime::currentSecsSinceEpoch());
    // OK is not pressed: the sixth digit submits the code.
    codeEdit()->setText(QString::fromStdString(code));
    ASSERT_TRUE(pumpUntil([&] { return enrolDialog() == nullptr; }));
    // Waits for the core's state and for the rebuilt card, because callers go on with rows that
    // exist only while the second factor is on.
    ASSERT_TRUE(pumpUntil([&] { return bind().mainHasValid2FaSync() && cardRow("botRow"); }));
  }
};

// Walks through one sign-up: incomplete code, wrong code, corrected code. It then checks the rows
// that appear with the second factor, and that neither the secret nor the accepted code reached
// the log.
TEST_F(TwoFactorCard, SignUpVerifiesTheSixthDigitAtOnceAndTheSecretIsShownThereOnly) {
  testing::LogCapture log;
  openSafety();
  ASSERT_TRUE(card());
  // Off: one row.
  EXPECT_TRUE(cardRow("twoFactorRow"));
  EXPECT_FALSE(cardRow("botRow"));
  EXPECT_FALSE(safety()->optionRow("enable-trusted-devices"));
  click(cardRow("twoFactorRow"));
  ASSERT_TRUE(waitFor("enable2faDialog"));
  // Opening the dialog must not tick the switch; nothing has been verified yet.
  EXPECT_FALSE(cardRow("twoFactorRow")->findChild<QCheckBox*>("toggleBox")->isChecked());
  const QString secret = find<QLabel>("twoFactorSecret")->text();
  ASSERT_GE(secret.size(), 16);
  auto* qr = find<QLabel>("twoFactorQr");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->pixmap().size(), QSize(160, 160));
  auto* ok = find<QPushButton>("twoFactorOk");
  EXPECT_FALSE(ok->isEnabled());

  // Both codes are derived from the same moment. The wrong one lies an hour back, which is 120 of
  // the usual 30-second steps.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const std::string right = authenticatorCode(secret.toStdString(), now);
  // Far from every step the core accepts.
  const std::string wrong = authenticatorCode(secret.toStdString(), now - 3600);
  codeEdit()->setText(QString::fromStdString(wrong.substr(0, 5)));
  EXPECT_FALSE(ok->isEnabled());
  codeEdit()->setText(QString::fromStdString(wrong));
  // The sixth digit alone triggers the check, and a wrong code keeps the dialog open with its
  // error.
  ASSERT_TRUE(pumpUntil([&] { return codeError() == tr("wrong-2fa-code"); }));
  EXPECT_TRUE(enrolDialog());
  EXPECT_FALSE(bind().mainHasValid2FaSync());
  // The next edit clears the error; letters never reach the field.
  codeEdit()->setText(QString::fromStdString(wrong.substr(0, 5)) + "x");
  EXPECT_EQ(codeError(), std::nullopt);
  // Five digits and the "x" were set; the letter is dropped, so the field counts five and does not
  // submit.
  EXPECT_EQ(codeEdit()->text().size(), 5);
  // Remembered to show that the right code is verified exactly once, although it completes itself
  // without a press.
  const int verified = int(core.calls("main_verify2fa"));
  codeEdit()->setText(QString::fromStdString(right));
  ASSERT_TRUE(pumpUntil([&] { return enrolDialog() == nullptr; }));
  EXPECT_EQ(core.calls("main_verify2fa"), verified + 1);
  EXPECT_TRUE(bind().mainHasValid2FaSync());
  // On: the bot, the trusted-devices switch (unset reads on) and its button follow.
  ASSERT_TRUE(pumpUntil([&] { return cardRow("botRow") != nullptr; }));
  EXPECT_TRUE(cardRow("twoFactorRow")->findChild<QCheckBox*>("toggleBox")->isChecked());
  EXPECT_TRUE(safety()->optionRow("enable-trusted-devices"));
  EXPECT_TRUE(cardRow("manageTrustedDevicesRow"));
  // The bot row explains itself after 300 ms of hovering.
  QWidget* bot = cardRow("botRow");
  EXPECT_EQ(bot->property("hoverTip").toString(), tr("enable-bot-tip"));
  // The hover is sent as an event, so the test does not depend on where the real pointer is.
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(bot, &enter);
  // 299 ms must not show the tip and one more must, which pins the delay at 300 ms without any
  // real waiting.
  clock->advance(std::chrono::milliseconds(299));
  EXPECT_FALSE(bot->property("hoverTipShown").toBool());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(bot->property("hoverTipShown").toBool());
  EXPECT_FALSE(log.mentions(secret.toStdString()));
  EXPECT_FALSE(log.mentions(right));
  // Shown nowhere but in its dialog.
  testing::flushDeletes();
  // Pending deletions are carried out first; otherwise the closed dialog's own label would still
  // be found with the secret in it.
  for (auto* label : main->rootWidget()->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains(secret));
}

// Checks two switches of the card. Turning trusted devices off only hides their button, while
// turning off the second factor asks first and also clears the device list.
TEST_F(TwoFactorCard, SwitchingOffAsksFirstAndRemovesTheTrustedDevices) {
  openSafety();
  signUp();
  // Put straight into the core, so that the clearing at the end has something to remove.
  coreControl(core, "add_trusted_device",
              {{"hwid", {1, 2}}, {"time", clock->nowMs()}, {"id", "111"}, {"name", "n"}, {"platform", "Linux"}});
  // "N" hides the manage button.
  auto* trusted = static_cast<OptionCheckBox*>(safety()->optionRow("enable-trusted-devices"));
  EXPECT_TRUE(trusted->shownValue());
  click(trusted);
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetOptionSync("enable-trusted-devices") == "N"; }));
  // The row is searched again in each turn, and the wait ends once it is there and the manage
  // button is gone.
  ASSERT_TRUE(pumpUntil([&] { return safety()->optionRow("enable-trusted-devices") && !cardRow("manageTrustedDevicesRow"); }));

  // Cancelled: nothing changes.
  click(cardRow("twoFactorRow"));
  ASSERT_TRUE(waitFor<QLabel>("confirmContent"));
  EXPECT_EQ(find<QLabel>("confirmContent")->text(), tr("cancel-2fa-confirm-tip"));
  answer("Cancel");
  // Idle first, so that a removal started in spite of Cancel would show in the next check.
  ASSERT_TRUE(idle());
  EXPECT_TRUE(bind().mainHasValid2FaSync());
  const int64_t cleared = core.calls("main_clear_trusted_devices");
  click(cardRow("twoFactorRow"));
  confirm();
  ASSERT_TRUE(pumpUntil([&] { return !bind().mainHasValid2FaSync() && cardRow("botRow") == nullptr; }));
  EXPECT_EQ(J::parse(testing::await(bind().mainGetTrustedDevices())), J::array());
  // One confirmed switch-off clears the list once; the cancelled attempt came before the count was
  // taken.
  EXPECT_EQ(core.calls("main_clear_trusted_devices"), cleared + 1);
}

// Uses one open dialog for three attempts: blanks, which never reach the core, a text the core
// refuses, and a token it accepts. The dialog has to remain usable after each of the first two.
TEST_F(TwoFactorCard, TheBotDialogIgnoresBlanksShowsARefusalAndKeepsAnAcceptedToken) {
  openSafety();
  signUp();
  click(cardRow("botRow"));
  auto* field = waitFor<QLineEdit>("botTokenField");
  ASSERT_TRUE(field);
  const int64_t verifiedBefore = core.calls("main_verify_bot");
  field->setText("   ");
  click(find<QPushButton>("botOk"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("main_verify_bot"), verifiedBefore);
  field->setText(" not a token ");
  click(find<QPushButton>("botOk"));
  ASSERT_TRUE(pumpUntil([&] { return find<QLabel>("botError") != nullptr; }));
  EXPECT_EQ(find<QLabel>("botError")->text(), tr("Invalid bot token"));
  // The blanks around the text are gone by the time it reaches the core.
  EXPECT_EQ(core.lastArgs("main_verify_bot")[0], "not a token");
  EXPECT_TRUE(find("botDialog"));
  EXPECT_TRUE(find<QPushButton>("botOk"));
  field->setText("123456:ABCdefGhIJKlmNoPQRsTUVwxyZ_-12345");
  click(find<QPushButton>("botOk"));
  ASSERT_TRUE(pumpUntil([&] { return find("botDialog") == nullptr; }));
  // The row must exist before its box is read, so both are asked within the wait.
  ASSERT_TRUE(pumpUntil([&] { return cardRow("botRow") && cardRow("botRow")->findChild<QCheckBox*>("toggleBox")->isChecked(); }));
  EXPECT_TRUE(bind().mainHasValidBotSync());
  // Unticking asks, then removes it.
  click(cardRow("botRow"));
  confirm();
  ASSERT_TRUE(pumpUntil([&] { return !bind().mainHasValidBotSync(); }));
}

// Checks the table's order, its day counts, the select-all box and both ways of removing. The
// clock is the fixture's, so the ages are exact.
TEST_F(TwoFactorCard, TrustedDevicesShowTheirDaysNewestFirstAndAreRemovedBySelection) {
  openSafety();
  signUp();
  constexpr int64_t hour = 3'600'000;
  const int64_t now = clock->nowMs();
  struct Added {
    // Added out of order on purpose: sorted newest first they become 12h, 30h, 90d. Their days are
    // 89.5 rounded to 90, 88.75 rounded to 89, and 0; the expired device is still listed.
    int hwid;
    int64_t ago;
    const char* id;
  } added[] = {{1, 30 * hour, "30h"}, {2, 12 * hour, "12h"}, {3, kTrustedDeviceMs, "90d"}};
  for (const auto& a : added)
    coreControl(core, "add_trusted_device",
                {{"hwid", {a.hwid, a.hwid}}, {"time", now - a.ago}, {"id", a.id}, {"name", "user"}, {"platform", "Windows"}});
  click(cardRow("manageTrustedDevicesRow")->findChild<QPushButton*>("settingButton"));
  auto* table = waitFor<TrustedDevicesTable>("trustedDevicesTable");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->rowTexts(0), (QStringList{"Windows", "12h", "user", "90"}));
  EXPECT_EQ(table->rowTexts(1), (QStringList{"Windows", "30h", "user", "89"}));
  EXPECT_EQ(table->rowTexts(2), (QStringList{"Windows", "90d", "user", "0"}));
  auto* del = find<QPushButton>("deleteTrustedDevices");
  // Nothing is ticked yet, so there is nothing to delete.
  EXPECT_FALSE(del->isEnabled());
  EXPECT_FALSE(table->selectAllBox()->isChecked());

  // All ticked one by one: select-all follows; one off again: it follows back.
  for (int i = 0; i < 3; ++i) click(table->rowBox(i));
  EXPECT_TRUE(table->selectAllBox()->isChecked());
  // Row 1 is the 30h device with hardware id 1, so the ids 2 and 3 stay selected.
  click(table->rowBox(1));
  EXPECT_FALSE(table->selectAllBox()->isChecked());
  EXPECT_TRUE(del->isEnabled());
  // Two of three: the removal names them in the order they were picked.
  click(del);
  confirm();
  ASSERT_TRUE(pumpUntil([&] { return table->rowCount() == 1; }));
  // The argument is JSON text holding one byte list per device; parsing it keeps the check
  // independent of spacing.
  EXPECT_EQ(J::parse(core.lastArgs("main_remove_trusted_devices")[0].get<std::string>()), J::parse("[[2,2],[3,3]]"));
  EXPECT_EQ(table->rowTexts(0)[1], "30h");
  // The removed rows take their ticks with them, so the button is off again.
  EXPECT_FALSE(del->isEnabled());
  EXPECT_EQ(J::parse(testing::await(bind().mainGetTrustedDevices())).size(), 1u);

  // Every device: the clear operation.
  const int64_t cleared = core.calls("main_clear_trusted_devices");
  click(table->selectAllBox());
  EXPECT_TRUE(table->rowBox(0)->isChecked());
  click(del);
  confirm();
  ASSERT_TRUE(pumpUntil([&] { return table->rowCount() == 0; }));
  EXPECT_EQ(core.calls("main_clear_trusted_devices"), cleared + 1);
  // An empty table must not read as "all selected", or the delete button would have nothing to act
  // on.
  EXPECT_FALSE(table->selectAllBox()->isChecked());
  EXPECT_FALSE(del->isEnabled());
  EXPECT_EQ(J::parse(testing::await(bind().mainGetTrustedDevices())), J::array());
}

}  // namespace
}  // namespace zr
