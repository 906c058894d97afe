#pragma once
// Where a dialog's typing goes: to its first text field when it shows, after a click on
// one of its buttons (a wrong PIN keeps the field focused for the next try), and after
// the focused field went away (a view that rebuilds its field).

class QWidget;

namespace zr {

// An editable line, text, or number field.
bool isDialogTextField(const QWidget* w);
// The first shown and enabled text field of `view` in its focus order, none without one.
QWidget* firstDialogTextField(QWidget* view);
// Gives the first text field the focus unless one of the view's text fields has it;
// false when the view has none.
bool focusDialogField(QWidget* view);
// Keeps the rule above for `view` for as long as it lives; also when the view shows later
// (a panel of a page) or its field is disabled under the focus and enabled again.
void keepDialogFocus(QWidget* view);

}  // namespace zr
