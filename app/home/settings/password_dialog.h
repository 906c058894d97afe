#pragma once
// The "Set Password" dialog: sets, replaces or removes the permanent password. The
// rules show as chips under the fields and are enforced on submit; a strength estimate
// only informs. The core stores the password and may refuse it.

#include "foundation/core/observable.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;

namespace zr {

class WindowScope;

// 0.0 (weakest) to 1.0 (strongest), from the estimator's entropy.
double passwordStrength(const QString& password);

enum class StrengthLevel { none, weak, medium, strong };
// What the bars show for a watched text: none for the empty text.
StrengthLevel strengthLevel(const QString& password);

// Three bars and a label over an observable text; follows every change of it.
class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT
public:
  PasswordStrengthIndicator(WindowScope& scope, Observable<QString>& password, QWidget* parent = nullptr);
  StrengthLevel level() const { return level_; }
  QString labelText() const;
  // The colour of bar 0, 1 or 2 as shown.
  QColor barColor(int bar) const;

private:
  void show(const QString& password);
  WindowScope& scope_;
  QWidget* bars_[3];
  QLabel* label_;
  StrengthLevel level_ = StrengthLevel::none;
  Subscription sub_;
};

// Reads what is stored, then opens the dialog in the main window's dialog manager;
// returns once it is open. `notEmptyCallback` runs after a non-empty password was stored.
QCoro::Task<> setPasswordDialog(WindowScope& scope, std::function<void()> notEmptyCallback = {});

}  // namespace zr
