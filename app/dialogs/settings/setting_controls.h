#pragma once
// The bricks of every settings page: a card, a check box bound to one option
// (it shows what the store holds after each write, never what was clicked), a
// radio choice, a button in its own row and an indented sub-option row.

#include "foundation/core/scope.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace zr {

class WindowScope;

// A mutable holder of one value that a control and its caller share.
template <class T>
struct SimpleWrapper {
  T value;
};

// A settings card: the translated title above the children.
QWidget* settingsCard(WindowScope& scope, const std::string& title, const std::vector<QWidget*>& children);

// The label colour of a control: the theme's greyed text while disabled; none keeps the normal colour.
void applyDisabledTextColor(WindowScope& scope, QLabel* label, bool enabled);

struct OptionCheckBoxOptions {
  // Hears the value read back after each change (as stored, not negated).
  std::function<void(bool)> update{};
  // Shows the negation of the stored value.
  bool reverse = false;
  bool enabled = true;
  // Shown instead of the store, and the box is disabled.
  std::optional<bool> fakeValue{};
  // Service options; false: the client's local options.
  bool isServer = true;
  // Replace the option's read and write.
  std::function<bool()> optGetter{};
  std::function<QCoro::Task<>(std::string key, bool value)> optSetter{};
  // Placed after the label.
  QWidget* trailing = nullptr;
};

class OptionCheckBox : public QWidget {
  Q_OBJECT
public:
  // A box standing alone: its write runs inside the window's scope.
  OptionCheckBox(WindowScope& scope, const std::string& label, std::string key, OptionCheckBoxOptions options = {},
                 QWidget* parent = nullptr);
  // A box on a card: its write runs inside `card`, the scope of the cards shown now, so closing
  // the cards (a rebuild, the page going) ends it before `update` is heard.
  OptionCheckBox(WindowScope& scope, Scope& card, const std::string& label, std::string key,
                 OptionCheckBoxOptions options = {}, QWidget* parent = nullptr);

  const std::string& key() const { return key_; }
  bool shownValue() const { return shown_; }
  bool isFixed() const { return fixed_; }
  bool isEnabledControl() const { return enabled_; }
  QCheckBox* box() const { return box_; }
  QLabel* label() const { return label_; }

  // What a click on the box or the row does: toggles from the shown value.
  void toggle();

protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  QCoro::Task<> writeAndReadBack(bool shownValue);
  bool readStored() const;
  void showStored(bool stored);

  WindowScope& scope_;
  std::string key_;
  OptionCheckBoxOptions options_;
  bool fixed_ = false;
  bool enabled_ = true;
  bool shown_ = false;
  QCheckBox* box_;
  QLabel* label_;
  OwnedScope flows_;  // last: a write's read back ends before the box goes, or when its card's scope closes
};

// One radio choice: radio then label; without `onChanged` it is disabled. A click on the label
// calls `onChanged` even when this choice is already chosen.
class SettingRadio : public QWidget {
  Q_OBJECT
public:
  SettingRadio(WindowScope& scope, bool selected, const std::string& label, std::function<void()> onChanged,
               QWidget* parent = nullptr);
  QRadioButton* radio() const { return radio_; }
  QLabel* label() const { return label_; }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  QRadioButton* radio_;
  QLabel* label_;
  std::function<void()> onChanged_;
};

template <class T>
SettingRadio* settingRadio(WindowScope& scope, T value, T groupValue, const std::string& label,
                           std::function<void(T)> onChanged) {
  std::function<void()> choose;
  if (onChanged) choose = [onChanged = std::move(onChanged), value] { onChanged(value); };
  return new SettingRadio(scope, value == groupValue, label, std::move(choose));
}

struct SettingButtonOptions {
  bool enabled = true;
  std::optional<std::string> tip{};
  QString style{};
};

// A raised button alone in a row indented 15; the button is the row's child named "settingButton".
QWidget* settingButton(WindowScope& scope, const std::string& label, std::function<void()> onPressed,
                       SettingButtonOptions options = {});

// An indented row of a label, ": " and a control, for a sub-option.
QWidget* subLabeledWidget(WindowScope& scope, const std::string& label, QWidget* child, bool enabled = true);

}  // namespace zr
