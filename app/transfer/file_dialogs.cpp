/*
 * Builds the dialogs that ask about overwriting, deleting, renaming and creating a folder, and
 * shows them through the overlay dialog manager. A builder lays its texts and fields out in one
 * column and wires the buttons, Enter and Escape to handlers that end the dialog by calling
 * `close` with the answer. The caller gets that answer as a future. The name dialogs can also
 * refuse an input: the reason then appears in red under the field and the dialog stays open.
 */
#include "transfer/file_dialogs.h"

#include "transfer/path_util.h"

#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_icons.h"
#include "dialogs/manager/dialog_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

namespace zr {

namespace {

QWidget* warningTitle(const QString& text) { return glyphTitle(Glyph::warning, QColor(0xFF, 0xA5, 0x00), 24, text); }

// Plain text format is set because paths and names come from outside the dialog: by default a
// QLabel would render a name that looks like markup as rich text.
QLabel* plain(const QString& text, const char* name) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// A dialog's content: a new widget with a column of no margins.
QVBoxLayout* contentColumn(QWidget*& content) {
  // The widget goes back through the reference and the column is its layout, so whoever takes over
  // the widget owns both.
  content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  return column;
}

// A red line under a name field, hidden until a refusal; typing clears it.
QLabel* addFieldError(QVBoxLayout* column, QLineEdit* field, const char* name) {
  auto* error = plain("", name);
  error->setStyleSheet("color: red;");
  error->setVisible(false);
  column->addWidget(error);
  // The label is the connection's context object, so Qt drops the connection with it and the
  // handler never touches a deleted label.
  QObject::connect(field, &QLineEdit::textChanged, error, [error] {
    error->clear();
    error->setVisible(false);
  });
  return error;
}

// A dialog that asks for a name in `content`: Cancel and `okText`; Enter is `ok`, Escape `cancel`.
CustomAlertDialog* nameDialog(WindowScope& s, const char* title, QWidget* content, const char* okText,
                              const std::function<void()>& ok, const std::function<void()>& cancel) {
  // The same two handlers serve the buttons and the keys, so a check inside `ok` also holds for
  // Enter.
  return new CustomAlertDialog(s, {.title = plain(qtranslate(s, title), "title"),
                                   .content = content,
                                   .actions = {dialogButton(s, "Cancel", cancel, true), dialogButton(s, okText, ok)},
                                   .onSubmit = ok,
                                   .onCancel = cancel});
}

// `remember` must stay valid for as long as the box can be toggled, since the handler keeps the
// bare pointer. With null the box starts unticked and its state is recorded nowhere.
void addRemember(WindowScope& scope, QVBoxLayout* column, bool* remember) {
  auto* box = new QCheckBox(qtranslate(scope, "Do this for all conflicts"));
  box->setObjectName("rememberCheck");
  box->setChecked(remember && *remember);
  // The choice is written at the toggle and not at the answer, so a tick stays set even if the
  // user then presses Cancel.
  QObject::connect(box, &QCheckBox::toggled, box, [remember](bool on) {
    if (remember) *remember = on;
  });
  column->addWidget(box);
}

}  // namespace

CoreFuture<std::optional<bool>> showOverwriteDialog(OverlayDialogManager& manager, FileQuestion q) {
  WindowScope* s = &manager.scope();
  return manager.show<bool>([s, q](DialogContext<bool>& ctx) -> QWidget* {
    // `close` is copied out of the context because the handlers run after this builder has
    // returned.
    auto close = ctx.close;
    QWidget* content = nullptr;
    QVBoxLayout* column = contentColumn(content);
    auto* lead = plain(qtranslate(*s, "This file exists, skip or overwrite this file?"), "overwriteQuestion");
    lead->setStyleSheet("font-weight: bold;");
    column->addWidget(lead);
    column->addWidget(plain(QString::fromStdString(q.content), "overwritePath"));
    if (q.isIdentical) column->addWidget(plain(qtranslate(*s, "identical_file_tip"), "identicalTip"));
    if (q.showCheckbox) addRemember(*s, column, q.remember);
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    auto skip = [close] { close(std::nullopt); };
    // Skip has only its button. Enter answers OK and Escape answers Cancel, so neither key can
    // give the empty result by accident.
    return new CustomAlertDialog(*s, {.title = warningTitle(QString::fromStdString(q.title)),
                                      .content = content,
                                      .actions = {dialogButton(*s, "Cancel", cancel, true),
                                                  dialogButton(*s, "Skip", skip, true), dialogButton(*s, "OK", ok)},
                                      .onSubmit = ok,
                                      .onCancel = cancel});
  });
}

CoreFuture<std::optional<bool>> showDeleteDialog(OverlayDialogManager& manager, FileQuestion q) {
  WindowScope* s = &manager.scope();
  return manager.show<bool>([s, q](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    QWidget* content = nullptr;
    QVBoxLayout* column = contentColumn(content);
    column->addWidget(plain(QString::fromStdString(q.content), "deleteContent"));
    auto* warn = plain(qtranslate(*s, "This is irreversible!"), "irreversible");
    warn->setStyleSheet("font-weight: bold; color: red;");
    column->addWidget(warn);
    if (q.showCheckbox) addRemember(*s, column, q.remember);
    // There is no Skip here, so the buttons and keys give only true or false.
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    return new CustomAlertDialog(*s, {.title = warningTitle(QString::fromStdString(q.title)),
                                      .content = content,
                                      .actions = {dialogButton(*s, "Cancel", cancel, true), dialogButton(*s, "OK", ok)},
                                      .onSubmit = ok,
                                      .onCancel = cancel});
  });
}

namespace {

// One submit at a time; its answer either shows under the field or closes the dialog.
QCoro::Task<> submitRename(RenameSubmit submit, std::string name, std::function<void(std::optional<bool>)> close,
                           QPointer<QLabel> error, std::shared_ptr<bool> busy) {
  *busy = true;
  // None means that the rename went through; a text is the reason it did not.
  std::optional<std::string> text;
  try {
    text = co_await submit(std::move(name));
  } catch (const std::exception& e) {
    // A throw is turned into a text like a refusal, so the flow goes on to clear `busy` and the
    // user can try again from the open dialog.
    text = e.what();
  }
  *busy = false;
  if (!text) {
    close(true);
  } else if (error) {
    // The QPointer turns null once the label is destroyed, so a refusal that arrives after the
    // dialog went is dropped.
    error->setText(QString::fromStdString(*text));
    error->setVisible(true);
  }
}

}  // namespace

// The result is true only after a submit that returned no error, and false on Cancel. `flows` is
// kept as a pointer and runs the submits, so it must outlive the dialog.
CoreFuture<std::optional<bool>> showRenameDialog(OverlayDialogManager& manager, Scope& flows, const std::string& name,
                                                 RenameSubmit submit) {
  WindowScope* s = &manager.scope();
  Scope* f = &flows;
  return manager.show<bool>([s, f, name, submit](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    QWidget* content = nullptr;
    QVBoxLayout* column = contentColumn(content);
    column->addWidget(plain(qtranslate(*s, "Rename") + " " + QString::fromStdString(name), "renameLabel"));
    auto* field = new QLineEdit(QString::fromStdString(name));
    field->setObjectName("renameField");
    column->addWidget(field);
    auto* error = addFieldError(column, field, "renameError");
    // Shared between the handler and the running submit, because either of them may be gone before
    // the other.
    auto busy = std::make_shared<bool>(false);
    // The dialog's own handler: it runs only while the dialog and its field stand. The submit is a
    // flow of `flows` and may end after the dialog went, so it holds the error line weakly.
    auto ok = [f, submit, close, field, error, busy] {
      // A second Enter or OK during a submit does nothing. The flag is already up when the first
      // press returns, since the submit task sets it before its first await.
      if (*busy) return;
      // The text is read now, so typing on during the submit does not change the name that was
      // sent. It goes out as typed, even when empty or unchanged; judging it is left to `submit`.
      f->spawn(submitRename(submit, field->text().toStdString(), close, error, busy), "rename submit");
    };
    auto cancel = [close] { close(false); };
    return nameDialog(*s, "Rename", content, "OK", ok, cancel);
  });
}

// `isWindows` selects the naming rules of the side where the folder will be made, so the same name
// can pass for one side and be refused for the other.
CoreFuture<std::optional<std::string>> showCreateFolderDialog(OverlayDialogManager& manager, bool isWindows) {
  WindowScope* s = &manager.scope();
  return manager.show<std::string>([s, isWindows](DialogContext<std::string>& ctx) -> QWidget* {
    auto close = ctx.close;
    QWidget* content = nullptr;
    QVBoxLayout* column = contentColumn(content);
    column->addWidget(plain(qtranslate(*s, "Please enter the folder name"), "folderNameLabel"));
    auto* field = new QLineEdit;
    field->setObjectName("folderNameField");
    column->addWidget(field);
    auto* error = addFieldError(column, field, "folderNameError");
    // The dialog's own handler: it runs only while the dialog, its field and its error line stand.
    auto ok = [s, isWindows, close, field, error] {
      const std::string name = field->text().toStdString();
      // An empty name keeps the dialog as it is.
      if (name.empty()) return;
      // A refused name leaves the dialog open with the text still in the field; the next keystroke
      // hides the message again through addFieldError.
      if (!PathUtil::validName(name, isWindows)) {
        error->setText(qtranslate(*s, "Invalid folder name"));
        error->setVisible(true);
        return;
      }
      // The name is returned exactly as typed, with no trimming.
      close(name);
    };
    auto cancel = [close] { close(std::nullopt); };
    // Queued to the field itself: it does not run once the field went.
    QMetaObject::invokeMethod(field, [field] { field->setFocus(); }, Qt::QueuedConnection);
    return nameDialog(*s, "Create Folder", content, "Ok", ok, cancel);
  });
}

}  // namespace zr
