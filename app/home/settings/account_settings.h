#pragma once
// The Account tab of the settings: one card with the account button ("Login" while
// nobody is signed in, else "Logout (name)") and, signed in, the account's names.
// It follows the window's user model as it changes.

#include "foundation/core/observable.h"

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace zr {

class WindowScope;

class AccountSettings : public QWidget {
  Q_OBJECT
public:
  explicit AccountSettings(WindowScope& scope, QWidget* parent = nullptr);

private:
  void rebuild();

  WindowScope& scope_;
  QVBoxLayout* column_;
  QWidget* card_ = nullptr;
  std::vector<Subscription> subs_;
};

}  // namespace zr
