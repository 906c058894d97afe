/*
 * Walks the widgets below a root and reports texts shaped like untranslated keys, each with its
 * widget's class name.
 */
#include "testing/screen_texts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWidget>

namespace zr::testing {

std::vector<std::string> keysOnScreen(QWidget* root) {
  // At least one joiner is required: "file_name" and "wait-{}-tip" match, while "close" and
  // "Wi-Fi" do not.
  const QRegularExpression key(QStringLiteral("^[a-z0-9]+([-_][a-z0-9{}]+)+$"));
  std::vector<std::string> found;
  const auto check = [&](const QString& text, QWidget* w) {
    const QString t = text.trimmed();
    if (key.match(t).hasMatch()) found.push_back(t.toStdString() + " (" + w->metaObject()->className() + ")");
  };
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // Visibility is judged relative to root, so root itself need not be shown.
    if (!w->isVisibleTo(root)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) check(l->text(), w);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) check(b->text(), w);
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) check(c->itemText(i), w);
    if (auto* f = qobject_cast<QLineEdit*>(w)) check(f->placeholderText(), w);
    check(w->toolTip(), w);
  }
  return found;
}

}  // namespace zr::testing
