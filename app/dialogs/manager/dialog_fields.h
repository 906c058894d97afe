#pragma once
// The text inputs of every dialog: a labelled field with an error line, a
// password field with a show/hide eye, and the code fields that report every
// change of their text and check it.

#include "foundation/core/clock.h"

#include <QIcon>
#include <QLineEdit>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace zr {

class WindowScope;

struct DialogTextFieldOptions {
  // Callers pass it translated.
  QString title{};
  std::optional<QString> hintText{};
  bool obscureText = false;
  std::optional<QString> errorText{};
  std::optional<QString> helperText{};
  std::optional<QIcon> prefixIcon{};
  std::optional<QIcon> suffixIcon{};
  // Drops what may not be typed or pasted; the field owns it.
  QValidator* inputFilter = nullptr;
  std::optional<int> maxLength{};
  // Of several fields of a dialog, the first shown takes the focus unless another takes it later.
  bool autoFocus = true;
};

class DialogTextField : public QWidget {
  Q_OBJECT
public:
  explicit DialogTextField(DialogTextFieldOptions options, QWidget* parent = nullptr);

  // The field's text controller.
  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  void setErrorText(const std::optional<QString>& error);
  std::optional<QString> errorText() const;
  void setObscured(bool obscured);
  bool isObscured() const { return edit_->echoMode() != QLineEdit::Normal; }
  // A button at the end of the field.
  QAction* addTrailingAction(const QIcon& icon);

protected:
  void showEvent(QShowEvent* e) override;

private:
  void updateCounter();
  QLineEdit* edit_;
  QLabel* error_;
  QLabel* counter_ = nullptr;
  std::optional<int> maxLength_;
  bool autoFocus_;
  bool shownOnce_ = false;
};

// The two shared labels of the dialogs.
inline constexpr const char* kUsernameTitle = "Username";
inline constexpr const char* kPasswordTitle = "Password";
QIcon usernameIcon();
QIcon passwordIcon();

struct PasswordWidgetOptions {
  bool autoFocus = true;
  std::optional<std::string> hintText{};
  std::optional<QString> errorText{};
  std::optional<std::string> title{};
  std::optional<int> maxLength{};
};

class PasswordWidget : public QWidget {
  Q_OBJECT
public:
  PasswordWidget(WindowScope& scope, PasswordWidgetOptions options = {}, QWidget* parent = nullptr);
  ~PasswordWidget() override;

  QLineEdit* edit() const { return field_->edit(); }
  QString text() const { return field_->text(); }
  DialogTextField* field() const { return field_; }
  bool isTextVisible() const { return visible_; }
  void toggleVisible();
  void setErrorText(const std::optional<QString>& error) { field_->setErrorText(error); }

private:
  DialogTextField* field_;
  QAction* eye_;
  bool visible_ = false;
  TimerHandle focusTimer_;
};

// A field with a check and a readiness.
class ValidationField : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  virtual std::optional<QString> validate() const = 0;
  virtual bool isReady() const = 0;
};

// The field's own error line, kept apart from what a caller gives.
struct ErrorHolder {
  std::optional<QString> value{};
};

class DialogVerificationCodeField : public QWidget {
  Q_OBJECT
public:
  // Called on every change of the text without its outer whitespace, with this
  // field's rebuild trigger and its own error holder.
  using ChangeHandler = std::function<void(const std::function<void()>& rebuild, ErrorHolder& holder)>;

  DialogVerificationCodeField(WindowScope& scope, QString title, std::optional<QString> helperText,
                              std::optional<QString> errorText, ChangeHandler onChanged,
                              QValidator* inputFilter = nullptr, QWidget* parent = nullptr);
  ~DialogVerificationCodeField() override;

  QLineEdit* edit() const { return field_->edit(); }
  DialogTextField* field() const { return field_; }
  // The given error wins over the own one.
  void setErrorText(std::optional<QString> error);
  const ErrorHolder& ownError() const { return holder_; }

private:
  void onText();
  void refresh();

  DialogTextField* field_;
  std::optional<QString> given_;
  ErrorHolder holder_;
  QString previous_;
  ChangeHandler onChanged_;
  TimerHandle focusTimer_;
};

// A six-character code typed into a verification field: the error shown while it cannot become
// one, a call on every change and one once it is complete.
class CodeEntryField : public ValidationField {
  Q_OBJECT
public:
  QString text() const { return code_->edit()->text(); }
  QLineEdit* edit() const { return code_->edit(); }
  DialogVerificationCodeField* codeField() const { return code_; }
  std::optional<QString> validate() const override;

protected:
  CodeEntryField(QString error, std::function<void()> onChanged, std::function<void()> readyCallback,
                 QWidget* parent);
  // Lays out `code` as the field's content; its changes come to this field.
  void setCode(DialogVerificationCodeField* code);
  // The text can no longer become a code by typing on.
  virtual bool malformed() const = 0;
  void handleChange(const std::function<void()>& rebuild, ErrorHolder& holder);

private:
  DialogVerificationCodeField* code_ = nullptr;
  QString error_;
  std::function<void()> onChanged_;
  std::function<void()> readyCallback_;
};

class Dialog2FaField : public CodeEntryField {
  Q_OBJECT
public:
  Dialog2FaField(WindowScope& scope, std::function<void()> onChanged, std::optional<QString> title = std::nullopt,
                 std::optional<QString> errorText = std::nullopt, std::function<void()> readyCallback = {},
                 QWidget* parent = nullptr);

  bool isAllDigits() const;
  bool isReady() const override;

protected:
  bool malformed() const override { return text().size() > 6 || !isAllDigits(); }
};

class DialogEmailCodeField : public CodeEntryField {
  Q_OBJECT
public:
  DialogEmailCodeField(WindowScope& scope, std::optional<QString> errorText, std::function<void()> onChanged,
                       std::function<void()> readyCallback = {}, QWidget* parent = nullptr);

  bool isReady() const override { return text().size() == 6; }

protected:
  bool malformed() const override { return text().size() > 6; }
};

// Lets only the digits of what is typed or pasted through.
class DigitsOnlyFilter : public QValidator {
public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

}  // namespace zr
