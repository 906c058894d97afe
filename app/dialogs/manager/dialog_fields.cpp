/*
 * Builds the input fields of dialogs: a titled line edit, and a password field and verification
 * code fields on top of it. A text change in a code field runs onText, which passes a refresh
 * callback and an error holder to the handler. For the 2FA and email fields that is handleChange,
 * which writes the holder and asks for a refresh, or reports that the code is ready. Focus is
 * asked for in showEvent and by short timers, which the destructors cancel. An error given by the
 * caller hides the one in the holder.
 */
#include "dialogs/manager/dialog_fields.h"

#include "foundation/core/window_scope.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_icons.h"
#include "dialogs/manager/dialog_text.h"

#include <QAction>
#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {
constexpr std::chrono::milliseconds kFocusDelay{50};

QLabel* smallLabel(const QString& objectName, int pixelSize) {
  auto* l = new QLabel;
  l->setObjectName(objectName);
  // Plain text shows the string as it stands, with no markup read from it.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  l->setFont(f);
  return l;
}

// The dialog a field belongs to, else its window.
QWidget* dialogOf(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<CustomAlertDialog*>(p)) return p;
  return w->window();
}
}  // namespace

DialogTextField::DialogTextField(DialogTextFieldOptions options, QWidget* parent)
    : QWidget(parent), maxLength_(options.maxLength), autoFocus_(options.autoFocus) {
  setObjectName("dialogTextField");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(2);
  auto* title = smallLabel("fieldTitle", 13);
  title->setText(options.title);
  // A field whose row is labelled already has no title of its own.
  title->setVisible(!options.title.isEmpty());
  column->addWidget(title);
  edit_ = new QLineEdit;
  edit_->setObjectName("fieldEdit");
  if (options.hintText) edit_->setPlaceholderText(*options.hintText);
  if (options.prefixIcon) edit_->addAction(*options.prefixIcon, QLineEdit::LeadingPosition);
  if (options.suffixIcon) edit_->addAction(*options.suffixIcon, QLineEdit::TrailingPosition);
  if (options.inputFilter) {
    // The line edit becomes the owner, since setValidator takes no ownership.
    options.inputFilter->setParent(edit_);
    edit_->setValidator(options.inputFilter);
  }
  if (options.maxLength) edit_->setMaxLength(*options.maxLength);
  setObscured(options.obscureText);
  column->addWidget(edit_);
  if (options.helperText) {
    auto* helper = smallLabel("fieldHelper", 12);
    helper->setText(*options.helperText);
    column->addWidget(helper);
  }
  if (maxLength_) {
    counter_ = smallLabel("fieldCounter", 11);
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
    connect(edit_, &QLineEdit::textChanged, this, &DialogTextField::updateCounter);
    updateCounter();
  }
  error_ = smallLabel("fieldError", 12);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setContentsMargins(12, 8, 0, 0);
  error_->setStyleSheet("color: #E04F5F;");
  column->addWidget(error_);
  setErrorText(options.errorText);
  setFocusProxy(edit_);
}

void DialogTextField::updateCounter() {
  // With a maximum of 16, five typed characters show 5/16.
  if (counter_) counter_->setText(QString("%1/%2").arg(edit_->text().size()).arg(*maxLength_));
}

void DialogTextField::setErrorText(const std::optional<QString>& error) {
  error_->setText(error.value_or(QString()));
  // An empty but present error still shows its line; nullopt hides it.
  error_->setVisible(error.has_value());
}

std::optional<QString> DialogTextField::errorText() const {
  // isHidden tells an explicit hide; isVisible would also be false while the dialog is not on
  // screen yet.
  if (error_->isHidden()) return std::nullopt;
  return error_->text();
}

void DialogTextField::setObscured(bool obscured) {
  edit_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

QAction* DialogTextField::addTrailingAction(const QIcon& icon) {
  return edit_->addAction(icon, QLineEdit::TrailingPosition);
}

// On the first show the field takes the focus unless a text field of the same dialog has it. With
// two autofocus fields, the first one shown takes it, and the second finds it on its walk up from
// the focus widget and leaves it there. The walk stops at the dialog, so a field outside does not
// count.
void DialogTextField::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (!autoFocus_) return;
  QWidget* dialog = dialogOf(this);
  QWidget* focused = window()->focusWidget();
  for (QWidget* p = focused; p && p != dialog; p = p->parentWidget())
    if (qobject_cast<DialogTextField*>(p)) return;  // an earlier field has it
  edit_->setFocus(Qt::OtherFocusReason);
}

QIcon usernameIcon() { return glyphIcon(Glyph::account); }
QIcon passwordIcon() { return glyphIcon(Glyph::lock); }

PasswordWidget::PasswordWidget(WindowScope& scope, PasswordWidgetOptions options, QWidget* parent) : QWidget(parent) {
  setObjectName("passwordWidget");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // A present but empty title gives no label and skips the translation; an absent one falls back
  // to kPasswordTitle.
  const std::string title = options.title.value_or(kPasswordTitle);
  field_ = new DialogTextField({.title = title.empty() ? QString() : qtranslate(scope, title),
                                .hintText = qtranslate(scope, options.hintText.value_or("Enter your password")),
                                .obscureText = true,
                                .errorText = options.errorText,
                                .prefixIcon = passwordIcon(),
                                .maxLength = options.maxLength,
                                .autoFocus = options.autoFocus});
  column->addWidget(field_);
  eye_ = field_->addTrailingAction(glyphIcon(Glyph::eyeOff));
  eye_->setObjectName("togglePasswordVisible");
  connect(eye_, &QAction::triggered, this, &PasswordWidget::toggleVisible);
  setFocusProxy(field_);
  if (options.autoFocus) {
    // The timer is a member: it goes with the field.
    QLineEdit* edit = field_->edit();
    // The delayed call sets the focus without checking who has it, so it wins over what was
    // focused meanwhile.
    focusTimer_ = scope.clock().singleShot(kFocusDelay, [edit] { edit->setFocus(Qt::OtherFocusReason); });
  }
}

PasswordWidget::~PasswordWidget() {
  // Cancelled first: the callback holds a bare pointer to the edit, which goes with this widget's
  // children.
  focusTimer_.cancel();
  if (field_->edit()->hasFocus()) field_->edit()->clearFocus();
}

void PasswordWidget::toggleVisible() {
  visible_ = !visible_;
  field_->setObscured(!visible_);
  eye_->setIcon(glyphIcon(visible_ ? Glyph::eye : Glyph::eyeOff));
}

DialogVerificationCodeField::DialogVerificationCodeField(WindowScope& scope, QString title,
                                                         std::optional<QString> helperText,
                                                         std::optional<QString> errorText, ChangeHandler onChanged,
                                                         QValidator* inputFilter, QWidget* parent)
    : QWidget(parent), given_(std::move(errorText)), onChanged_(std::move(onChanged)) {
  setObjectName("verificationCodeField");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  field_ =
      new DialogTextField({.title = std::move(title), .helperText = std::move(helperText), .inputFilter = inputFilter});
  column->addWidget(field_);
  setFocusProxy(field_);
  refresh();
  connect(field_->edit(), &QLineEdit::textChanged, this, &DialogVerificationCodeField::onText);
  QLineEdit* edit = field_->edit();  // the timer is a member: it goes with the field
  focusTimer_ = scope.clock().singleShot(kFocusDelay, [edit] { edit->setFocus(Qt::OtherFocusReason); });
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
  focusTimer_.cancel();
  // The child edit outlives this class's members, as the QWidget base deletes the children later;
  // after this it cannot call onText on them.
  disconnect(field_->edit(), nullptr, this, nullptr);
}

void DialogVerificationCodeField::setErrorText(std::optional<QString> error) {
  given_ = std::move(error);
  refresh();
}

// The caller's error wins; the handler's own shows again once the given one is set to nullopt.
void DialogVerificationCodeField::refresh() { field_->setErrorText(given_ ? given_ : holder_.value); }

void DialogVerificationCodeField::onText() {
  const QString trimmed = field_->edit()->text().trimmed();
  // Spaces at the ends do not count as a change: going from "12" to "12 " calls nothing.
  if (trimmed == previous_) return;
  previous_ = trimmed;
  // The handler fills the holder and calls the given function to show it; changing the holder
  // alone draws nothing.
  if (onChanged_) onChanged_([this] { refresh(); }, holder_);
}

// Strips non-digits in place of refusing them, so a pasted code with separators still goes in. The
// cursor moves back by one for each dropped character before it: "12-34" with the cursor at 4
// becomes "1234" at 3. The answer is Acceptable for any input, since what is left holds digits or
// nothing.
QValidator::State DigitsOnlyFilter::validate(QString& input, int& pos) const {
  QString digits;
  int newPos = pos;
  for (int i = 0; i < input.size(); ++i) {
    if (input[i] >= '0' && input[i] <= '9')
      digits += input[i];
    else if (i < pos)
      --newPos;
  }
  input = digits;
  pos = std::clamp(newPos, 0, static_cast<int>(digits.size()));
  return Acceptable;
}

CodeEntryField::CodeEntryField(QString error, std::function<void()> onChanged, std::function<void()> readyCallback,
                               QWidget* parent)
    : ValidationField(parent),
      error_(std::move(error)),
      onChanged_(std::move(onChanged)),
      readyCallback_(std::move(readyCallback)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

// Derived constructors call this once, after making the code field with a handler bound to
// themselves. The layout makes the field a child of this widget, so it is deleted with it.
void CodeEntryField::setCode(DialogVerificationCodeField* code) {
  code_ = code;
  layout()->addWidget(code_);
  setFocusProxy(code_);
}

std::optional<QString> CodeEntryField::validate() const {
  if (isReady()) return std::nullopt;
  return error_;
}

// Runs on each change of the trimmed text. The caller hears of it first, then the text falls in
// one of three cases: malformed shows the error while typing, ready runs the callback, and
// anything else takes an earlier error away.
void CodeEntryField::handleChange(const std::function<void()>& rebuild, ErrorHolder& holder) {
  if (onChanged_) onChanged_();
  if (malformed()) {
    holder.value = error_;
    rebuild();
    return;
  }
  if (isReady()) {
    if (readyCallback_) readyCallback_();
    return;
  }
  if (holder.value) {
    holder.value.reset();
    rebuild();
  }
}

Dialog2FaField::Dialog2FaField(WindowScope& scope, std::function<void()> onChanged, std::optional<QString> title,
                               std::optional<QString> errorText, std::function<void()> readyCallback, QWidget* parent)
    : CodeEntryField(qtranslate(scope, "2FA code must be 6 digits."), std::move(onChanged), std::move(readyCallback),
                     parent) {
  setObjectName("dialog2FaField");
  auto* code = new DialogVerificationCodeField(
      scope, title.value_or(qtranslate(scope, "2FA code")), std::nullopt, std::move(errorText),
      [this](const std::function<void()>& rebuild, ErrorHolder& holder) { handleChange(rebuild, holder); },
      new DigitsOnlyFilter);
  code->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  setCode(code);
}

bool Dialog2FaField::isAllDigits() const {
  // Codes 48 to 57 are the characters 0 to 9; digits of other scripts fail. An empty text passes,
  // so isReady checks the length too: "12345" is not ready, "123456" is.
  for (QChar c : text())
    if (c.unicode() < 48 || c.unicode() > 57) return false;
  return true;
}

bool Dialog2FaField::isReady() const { return text().size() == 6 && isAllDigits(); }

DialogEmailCodeField::DialogEmailCodeField(WindowScope& scope, std::optional<QString> errorText,
                                           std::function<void()> onChanged, std::function<void()> readyCallback,
                                           QWidget* parent)
    : CodeEntryField(qtranslate(scope, "Email verification code must be 6 characters."), std::move(onChanged),
                     std::move(readyCallback), parent) {
  setObjectName("dialogEmailCodeField");
  // No input filter is given here, so letters can be typed, unlike in the 2FA field.
  auto* code = new DialogVerificationCodeField(
      scope, qtranslate(scope, "Verification code"), qtranslate(scope, "verification_tip"), std::move(errorText),
      [this](const std::function<void()>& rebuild, ErrorHolder& holder) { handleChange(rebuild, holder); });
  // Asks the input method not to store the code or offer predictions for it.
  code->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  setCode(code);
}

}  // namespace zr
