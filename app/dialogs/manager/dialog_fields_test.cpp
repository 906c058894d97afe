/*
 * Drives the dialog inputs as a user would, by keys, pasted text and the eye action, and checks
 * what they show and report. The field tests share a fixture that puts each widget into a visible
 * host inside a test window, because focus on show depends on being shown there. Callback counters
 * record how often a code field reports a change or a complete code, and timed focus is reached by
 * advancing the window's clock. The last two tests need no window: they run the validation rules
 * on sample values and check how their names are translated.
 */
#include "dialogs/manager/dialog_fields.h"
#include "testing/dialog_fixture.h"
#include "dialogs/manager/validation_rules.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace zr {
namespace {

using testing::DialogWindow;

class Fields : public ::testing::Test {
protected:
  // Must stay declared before `host`, whose initializer already calls `w.root()`.
  DialogWindow w{false};
  QWidget* host = new QWidget(w.root());
  Fields() {
    new QVBoxLayout(host);
    host->setGeometry(0, 0, 400, 400);
    host->show();
  }
  template <class F>
  F* add(F* field) {
    // The layout reparents the field to `host`, which then owns it, so tests create fields with
    // `new` and never delete them.
    host->layout()->addWidget(field);
    field->show();
    return field;
  }
  // Searches only below `field`, so it suits the code fields that wrap a DialogTextField. Passing
  // a DialogTextField itself would find nothing and dereference null.
  std::optional<QString> shownError(QWidget* field) { return field->findChild<DialogTextField*>()->errorText(); }
};

TEST_F(Fields, TwoFaFieldFiltersDigitsReportsReadinessAndKeepsItsErrorUntilAFurtherChange) {
  int changes = 0, ready = 0;
  auto* f = add(new Dialog2FaField(
      w.scope(), [&] { ++changes; }, std::nullopt, std::nullopt, [&] { ++ready; }));
  // An empty text counts as all digits, so readiness has to depend on the length as well.
  EXPECT_TRUE(f->isAllDigits());
  EXPECT_FALSE(f->isReady());
  // A letter is dropped as it is typed: nothing changes, nothing is reported.
  QTest::keyClicks(f->edit(), "a");
  EXPECT_EQ(f->text(), "");
  EXPECT_EQ(changes, 0);
  // Seven digits pasted (with letters among them) keep only the digits.
  f->edit()->insert("12a34567");
  EXPECT_EQ(f->text(), "1234567");
  EXPECT_EQ(changes, 1);
  // Seven digits are one more than a code can have, so typing on cannot mend the text and the
  // error appears at once.
  EXPECT_EQ(shownError(f), QString("2FA code must be 6 digits."));
  EXPECT_EQ(f->validate(), QString("2FA code must be 6 digits."));
  QTest::keyClick(f->edit(), Qt::Key_Backspace);
  // Removing the 7 leaves "123456": the code is complete and reported once, yet the shown error
  // stays until the next change.
  EXPECT_TRUE(f->isReady());
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(f->validate(), std::nullopt);
  EXPECT_EQ(shownError(f), QString("2FA code must be 6 digits."));  // left as it was
  QTest::keyClick(f->edit(), Qt::Key_Backspace);
  // Five digits are incomplete but can still become a code, so this change clears the error.
  EXPECT_EQ(shownError(f), std::nullopt);
  // One paste and two backspaces make three; the paste counts once however many characters it
  // brings, and the dropped letter not at all.
  EXPECT_EQ(changes, 3);
}

TEST_F(Fields, ACallersErrorTextWinsOverTheFieldsOwn) {
  auto* f = add(new Dialog2FaField(
      w.scope(), [] {}, QString("Code"), QString("wrong code")));
  // Seven digits would raise the field's own error, so the caller's text is tested against a real
  // rival.
  f->edit()->insert("1234567");
  EXPECT_EQ(shownError(f), QString("wrong code"));
  EXPECT_EQ(f->findChild<QLabel*>("fieldTitle")->text(), "Code");
}

TEST_F(Fields, EmailCodeTakesAnySixCharactersAndWhitespaceAtTheEndsIsNoChange) {
  int changes = 0, ready = 0;
  auto* f = add(new DialogEmailCodeField(
      w.scope(), std::nullopt, [&] { ++changes; }, [&] { ++ready; }));
  f->edit()->setText("abcdef");
  EXPECT_TRUE(f->isReady());
  EXPECT_EQ(ready, 1);
  // Trimmed, this equals the previous "abcdef", so the change count stays at 1.
  f->edit()->setText(" abcdef ");
  EXPECT_EQ(changes, 1);
  f->edit()->setText("abcdefg");
  EXPECT_EQ(shownError(f), QString("Email verification code must be 6 characters."));
  EXPECT_FALSE(f->isReady());
  // Three characters are too few but not malformed, so no error is shown.
  f->edit()->setText("abc");
  EXPECT_EQ(shownError(f), std::nullopt);
}

TEST_F(Fields, CodeFieldsTakeTheFocusAfterFiftyMilliseconds) {
  auto* other = add(new QLineEdit);
  other->setFocus();
  auto* f = add(new DialogEmailCodeField(w.scope(), std::nullopt, [] {}));
  // Takes the focus back in case showing the code field moved it, so that only the timer can
  // explain the later switch.
  other->setFocus();
  w.advance(49);
  // Asks the window for its focus child rather than the application, which would need the window
  // to be active.
  EXPECT_EQ(w.root()->focusWidget(), other);
  w.advance(1);
  EXPECT_EQ(w.root()->focusWidget(), f->edit());
}

TEST_F(Fields, PasswordWidgetIsObscuredUntilTheEyeIsPressedAndKeepsTheTextAsTyped) {
  auto* p = add(new PasswordWidget(w.scope()));
  EXPECT_TRUE(p->field()->isObscured());
  EXPECT_EQ(p->findChild<QLabel*>("fieldTitle")->text(), "Password");
  EXPECT_EQ(p->edit()->placeholderText(), "Enter your password");
  p->findChild<QAction*>("togglePasswordVisible")->trigger();
  EXPECT_FALSE(p->field()->isObscured());
  EXPECT_TRUE(p->isTextVisible());
  // Outer spaces are part of a password, unlike in the code fields, where they are ignored when
  // looking for a change.
  QTest::keyClicks(p->edit(), "  pass word  ");
  EXPECT_EQ(p->text(), "  pass word  ");
}

TEST_F(Fields, OfSeveralFieldsTheFirstShownTakesTheFocus) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  auto* first = new DialogTextField({.title = "Username"});
  auto* second = new DialogTextField({.title = "Other"});
  auto* quiet = new DialogTextField({.title = "Quiet", .autoFocus = false});
  // The field with autoFocus off comes first, so the test also shows that it is passed over rather
  // than ending the search.
  l->addWidget(quiet);
  l->addWidget(first);
  l->addWidget(second);
  add(box);
  EXPECT_EQ(w.root()->focusWidget(), first->edit());
}

TEST_F(Fields, ErrorTextShowsUnderTheFieldAsPlainText) {
  auto* f = add(new DialogTextField({.title = "T", .errorText = QString("<b>bad</b>")}));
  auto* error = f->findChild<QLabel*>("fieldError");
  EXPECT_EQ(error->textFormat(), Qt::PlainText);
  EXPECT_EQ(f->errorText(), QString("<b>bad</b>"));
  // Clearing must read back as no error at all, not as an empty string.
  f->setErrorText(std::nullopt);
  EXPECT_EQ(f->errorText(), std::nullopt);
}

// `rule` is a key of the map in the test below; an unknown key makes `at` throw and fails the
// test.
struct RuleCase {
  const char* rule;
  const char* value;
  bool valid;
};

TEST(ValidationRules, TestsOfEachRule) {
  std::map<std::string, std::shared_ptr<ValidationRule>> rules = {
      {"length", std::make_shared<LengthRangeValidationRule>(6, 16)},
      {"allowed", std::make_shared<RegexValidationRule>("allowed characters", R"(^[\w-]*$)")},
      {"letter", std::make_shared<RegexValidationRule>("starts with a letter", "^[a-zA-Z]")},
      {"upper", std::make_shared<UppercaseValidationRule>()},
      {"lower", std::make_shared<LowercaseValidationRule>()},
      {"digit", std::make_shared<DigitValidationRule>()},
      {"min8", std::make_shared<MinCharactersValidationRule>(8)}};
  // Length limits are tried on both sides: 5 and 17 characters fail, 6 and 16 pass. The "allowed"
  // pattern would match an empty string, yet the expected result is false, so the rule itself has
  // to refuse empty text.
  for (const RuleCase c :
       {RuleCase{"length", "abcde", false}, RuleCase{"length", "abcdef", true},
        RuleCase{"length", "abcdefghijklmnop", true}, RuleCase{"length", "abcdefghijklmnopq", false},
        RuleCase{"allowed", "", false}, RuleCase{"allowed", "a_b-c9", true}, RuleCase{"allowed", "a b", false},
        RuleCase{"letter", "9abc", false}, RuleCase{"letter", "abc", true}, RuleCase{"upper", "123!?", false},
        RuleCase{"upper", "abC", true}, RuleCase{"upper", "ÄBC", true}, RuleCase{"lower", "ABC1", false},
        RuleCase{"lower", "ABc", true}, RuleCase{"digit", "abc", false}, RuleCase{"digit", "ab3", true},
        RuleCase{"min8", "1234567", false}, RuleCase{"min8", "12345678", true}}) {
    EXPECT_EQ(rules.at(c.rule)->validate(QString::fromUtf8(c.value)), c.valid) << c.rule << " " << c.value;
  }
}

TEST(ValidationRules, NamesAreTranslatedWithTheirNumbers) {
  Translator tr = [](const std::string& key) { return "[" + key + "]"; };
  EXPECT_EQ(LengthRangeValidationRule(6, 16).name(tr), "[length 6 to 16]");
  EXPECT_EQ(MinCharactersValidationRule(8).name(tr), "[length>=8]");
  EXPECT_EQ(RegexValidationRule("allowed characters", "x").name(tr), "[allowed characters]");
  // Ignores the key and returns only placeholders, which shows that numbers are filled in after
  // translation and that a repeated %min% is replaced each time.
  Translator placeholders = [](const std::string&) { return std::string("%min%-%max% (%min%)"); };
  EXPECT_EQ(LengthRangeValidationRule(6, 16).name(placeholders), "6-16 (6)");
  std::vector<std::string> names;
  for (const auto& r : setPasswordRules()) names.push_back(r->name(tr));
  // Compares the order too, so reordering the password rules breaks this test.
  EXPECT_EQ(names, (std::vector<std::string>{"[digit]", "[uppercase]", "[lowercase]", "[length>=8]"}));
}

}  // namespace
}  // namespace zr
