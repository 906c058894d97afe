#pragma once
// Visible texts of the shared views, in the window's language.

#include <QString>

#include <functional>
#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

namespace zr {

class WindowScope;

// The key itself while the window has no core yet.
QString translateUi(WindowScope& scope, const std::string& key);
// Through the scope of the widget's window; the key itself when it has none.
QString translateUi(const QWidget* widget, const std::string& key);

// Shows the key's text on `w` through `apply` now and again whenever the window rebuilds its views
// (a language or theme change), so the view keeps everything else it holds.
using UiTextSetter = std::function<void(QWidget* w, const QString& text)>;
void followUiText(WindowScope& scope, QWidget* w, std::string key, UiTextSetter apply);
void followUiText(WindowScope& scope, QLabel* label, std::string key);
void followUiText(WindowScope& scope, QAbstractButton* button, std::string key);
void followUiToolTip(WindowScope& scope, QWidget* w, std::string key);

}  // namespace zr
