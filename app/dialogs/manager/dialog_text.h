#pragma once
// The window's translations and the few text helpers every dialog shares.

#include <QString>

#include <string>

namespace zr {

class WindowScope;

// The text of a translation key in the window's language; the key itself while no core is open.
std::string translate(WindowScope& scope, const std::string& key);
QString qtranslate(WindowScope& scope, const std::string& key);

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

// A text shown as a button or check-box label, where "&" would mark a shortcut key.
QString literalLabel(const QString& text);

}  // namespace zr
