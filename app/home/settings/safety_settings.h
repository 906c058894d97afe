#pragma once
// The Vuzorudo (security) tab of the settings: on an installed program it opens locked
// behind a bar that asks for the unlock PIN or administrator rights; below it the
// permissions and the service's connection options. The tab keeps its lock flag for as
// long as the settings page keeps it, and reads every option again on each build.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zr {

class Scope;
class WindowScope;

// Wrong unlock PINs in a row before the dialog makes the user wait, and how long.
inline constexpr int kUnlockPinAttempts = 3;
inline constexpr std::chrono::seconds kUnlockPinLockout{30};

// What the window remembers of wrong PINs, across the dialog's openings.
struct UnlockPinAttempts {
  int wrong = 0;
  int64_t blockedUntilMs = 0;
};

// A number row of the tab: a field that holds only 0 to 65535 and "Apply", which stores
// the text as it is; 0 is refused (it is no port and no time-out).
class NumberOptionRow : public QWidget {
  Q_OBJECT
public:
  NumberOptionRow(WindowScope& scope, std::string label, std::string key, std::string hint, bool enabled,
                  QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QPushButton* applyButton() const { return apply_; }
  bool applyFlag() const { return applyFlag_; }

private:
  friend QCoro::Task<> applyNumberOption(WindowScope* scope, NumberOptionRow* self);
  void refresh();
  WindowScope& scope_;
  std::string key_;
  bool enabled_;
  bool applyFlag_ = false;
  QLineEdit* field_ = nullptr;
  QPushButton* apply_ = nullptr;
};

class SafetySettings : public QWidget {
  Q_OBJECT
public:
  explicit SafetySettings(WindowScope& scope, QWidget* parent = nullptr);
  // The tab's flows end before its widgets go.
  ~SafetySettings() override;

  bool locked() const { return locked_; }
  void unlock();
  // Reads the stores again; the old cards go on the next turn, their flows end at once.
  void rebuild();
  // The lock bar's button, none while unlocked.
  QPushButton* lockButton() const { return lockButton_; }
  QWidget* content() const { return content_; }
  QWidget* optionRow(const std::string& key) const;

private:
  friend QCoro::Task<> pressLock(WindowScope* scope, SafetySettings* self);
  QWidget* lockBar();
  QWidget* permissions();
  QWidget* more();
  QWidget* password();
  QWidget* changeId();

  WindowScope& scope_;
  // The tab's own flows (a choice stored, then the tab rebuilt): they end when the tab goes.
  std::unique_ptr<Scope> flows_;
  // What the cards shown now hold (the ID button's status subscription): let go on a rebuild.
  std::unique_ptr<Scope> cards_;
  bool locked_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  QPushButton* lockButton_ = nullptr;
};

// The PIN dialog: asks for the unlock PIN (never shown or prefilled) and answers whether
// the right one was entered; after `kUnlockPinAttempts` wrong ones it refuses every try
// for `kUnlockPinLockout`.
QCoro::Task<bool> checkUnlockPinDialog(WindowScope& scope);

}  // namespace zr
