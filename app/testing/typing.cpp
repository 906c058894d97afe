/*
 * Sends key clicks to the native window around a widget and then pumps posted work, so the effects
 * are in place on return.
 */
#include "testing/typing.h"

#include "testing/pump.h"

#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace zr::testing {

namespace {
QWindow* windowOf(QWidget* w) {
  QWidget* top = w ? w->window() : nullptr;
  // Null until the top-level widget has a native window; the senders then do nothing.
  return top ? top->windowHandle() : nullptr;
}
}  // namespace

void typeText(QWidget* inWindow, const QString& text) {
  QWindow* window = windowOf(inWindow);
  if (!window) return;
  // Limits text to Latin-1, since other characters convert to 0.
  for (QChar c : text) QTest::keyClick(window, c.toLatin1());
  pumpPosted();
}

void pressWindowKey(QWidget* inWindow, int key) {
  QWindow* window = windowOf(inWindow);
  if (!window) return;
  QTest::keyClick(window, static_cast<Qt::Key>(key));
  pumpPosted();
}

QString focusedFieldText(QWidget* inWindow) {
  QWidget* top = inWindow ? inWindow->window() : nullptr;
  auto* field = top ? qobject_cast<QLineEdit*>(top->focusWidget()) : nullptr;
  return field ? field->text() : QString();
}

}  // namespace zr::testing
