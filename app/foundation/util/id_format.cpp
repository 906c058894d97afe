/*
 * Groups the digits of an id by three from the right, takes the blanks out again, and keeps a line
 * edit in that form during typing. Each edit runs from textEdited through formatEditUpdate to
 * formatID; the controller writes back a differing result and remembers the shown text as the next
 * edit's old value.
 */
#include "foundation/util/id_format.h"

#include <QLineEdit>

namespace zr {

namespace {
bool isWholeNumber(const QString& s) {
  bool ok = false;
  s.toLongLong(&ok, 10);
  if (!ok) return false;
  // toLongLong accepts surrounding blanks; the text here has none, but reject a bare sign.
  return !s.isEmpty() && s != "+" && s != "-";
}
}  // namespace

QString formatID(const QString& input) {
  QString id = input;
  id.remove(' ');
  QString suffix;
  // The suffix is two characters, a backslash or slash and the letter r, set aside so that the
  // rest can pass as a number.
  if (id.endsWith("\\r") || id.endsWith("/r")) {
    suffix = id.right(2);
    id.chop(2);
  }
  if (!isWholeNumber(id)) return input;
  if (id.size() <= 3) return id + suffix;
  // The first group takes the remainder: 7 digits start with a group of 1, 6 digits with a full 3.
  const int first = id.size() % 3 == 0 ? 3 : id.size() % 3;
  QString out = id.left(first);
  for (int i = first; i < id.size(); i += 3) out += ' ' + id.mid(i, 3);
  return out + suffix;
}

QString trimID(const QString& id) {
  QString s = id;
  s.remove(' ');
  return s;
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue) {
  if (newValue.text.isEmpty()) {
    TextEditingValue v = newValue;
    v.text.clear();
    return v;
  }
  if (newValue.text == oldValue.text) return newValue;
  // New blanks shift positions counted from the start, so the caret is kept by its distance from
  // the end: 3 in "1293 456" is 5 from the end, which is 4 in "1 293 456".
  const int fromEnd = static_cast<int>(newValue.text.size()) - newValue.selectionExtent;
  const QString formatted = formatID(newValue.text);
  const int caret = std::clamp(static_cast<int>(formatted.size()) - fromEnd, 0, static_cast<int>(formatted.size()));
  return TextEditingValue{formatted, caret, caret, newValue.composingStart, newValue.composingEnd};
}

IDTextEditingController::IDTextEditingController(QLineEdit* edit, const QString& initial) : QObject(edit), edit_(edit) {
  if (!initial.isEmpty()) edit_->setText(formatID(initial));
  previous_ = edit_->text();
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    TextEditingValue oldValue{previous_};
    TextEditingValue newValue{text, edit_->cursorPosition(), edit_->cursorPosition()};
    auto v = IDTextInputFormatter::formatEditUpdate(oldValue, newValue);
    if (v.text != text) {
      // setText does not emit textEdited, so this handler is not entered again; it does move the
      // cursor to the end, hence the next line.
      edit_->setText(v.text);
      edit_->setCursorPosition(v.selectionExtent);
    }
    previous_ = edit_->text();
  });
}

QString IDTextEditingController::id() const { return trimID(edit_->text()); }

void IDTextEditingController::setId(const QString& id) {
  edit_->setText(formatID(id));
  previous_ = edit_->text();
}

void updateTextAndPreserveSelection(QLineEdit* edit, const QString& text) {
  const bool hadSelection =
      edit->hasSelectedText() && edit->selectionStart() >= 0 && edit->selectionEnd() > edit->selectionStart();
  edit->setText(text);
  if (hadSelection) edit->selectAll();
}

}  // namespace zr
