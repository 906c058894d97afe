#pragma once
// Types as a user does: key events into the window system, which hands them to whatever
// has the keyboard focus of the window that holds `inWindow` (nothing is sent to a field).

#include <QString>

class QWidget;

namespace zr::testing {

void typeText(QWidget* inWindow, const QString& text);
void pressWindowKey(QWidget* inWindow, int key);
// The text of what has the keyboard focus in that window, if it is a line field.
QString focusedFieldText(QWidget* inWindow);

}  // namespace zr::testing
