#pragma once
// Visible texts of the shared views, in the window's language.

#include <QString>

#include <string>

class QWidget;

namespace zr {

class WindowScope;

// The key itself while the window has no core yet.
QString translateUi(WindowScope& scope, const std::string& key);
// Through the scope of the widget's window; the key itself when it has none.
QString translateUi(const QWidget* widget, const std::string& key);

}  // namespace zr
