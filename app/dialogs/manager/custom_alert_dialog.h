#pragma once
// The frame of every dialog body, with one keyboard behaviour for all of them:
// Escape cancels, Enter submits, Tab moves the focus (and from then on Enter
// goes to what has the focus), and the dialog's buttons.

#include <QFrame>
#include <QIcon>
#include <QMargins>
#include <QPushButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

struct CustomAlertDialogOptions {
  QWidget* title = nullptr;
  std::optional<QMargins> titlePadding{};
  QWidget* content = nullptr;
  // Left to right.
  std::vector<QWidget*> actions{};
  // The content's maximum width; 500 when not given.
  std::optional<int> contentMaxWidth{};
  std::function<void()> onSubmit{};
  std::function<void()> onCancel{};
};

class CustomAlertDialog : public QFrame {
  Q_OBJECT
public:
  CustomAlertDialog(WindowScope& scope, CustomAlertDialogOptions options, QWidget* parent = nullptr);

  // The dialog's view was rebuilt: the record of a Tab goes.
  void rebuilt() { tabPressed_ = false; }
  bool tabPressed() const { return tabPressed_; }
  QWidget* content() const { return content_; }

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* e) override;

private:
  bool focusIsInside() const;
  void takeFocus();

  WindowScope& scope_;
  QWidget* content_;
  std::function<void()> onSubmit_;
  std::function<void()> onCancel_;
  bool tabPressed_ = false;
  bool focusedOnce_ = false;
};

struct DialogButtonStyle {
  // Extra style-sheet rules of the label's text.
  QString textStyle{};
  // Rules merged over the filled style (they win).
  QString buttonStyle{};
};

// A dialog button labelled with the translation of `text`; without onPressed it is disabled.
QPushButton* dialogButton(WindowScope& scope, const std::string& text, std::function<void()> onPressed,
                          bool isOutline = false, std::optional<QIcon> icon = std::nullopt,
                          DialogButtonStyle style = {});
// The same, its press connected in `context`'s lifetime: a button left on screen after
// `context` went does nothing.
QPushButton* dialogButton(WindowScope& scope, const std::string& text, QObject* context,
                          std::function<void()> onPressed, bool isOutline = false,
                          std::optional<QIcon> icon = std::nullopt, DialogButtonStyle style = {});

}  // namespace zr
