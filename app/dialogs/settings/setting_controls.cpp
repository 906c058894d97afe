/*
 * Builds the widgets a settings page is made of and ties the check box to one stored option. The
 * free functions that return a row give it no parent, so the caller must place or delete it. A
 * click on an OptionCheckBox starts a flow that writes the negated shown value, reads the store
 * again and only then updates the box, so a refused write leaves the old state in view.
 * SettingRadio keeps the selection it was built with and hands each click to its caller.
 */
#include "dialogs/settings/setting_controls.h"

#include "dialogs/manager/dialog_text.h"
#include "dialogs/settings/settings_log.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/options/options.h"
#include "foundation/theme/my_theme.h"
#include "foundation/theme/theme_controller.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

Q_LOGGING_CATEGORY(lcSettings, "zr.dialogs.settings")

void applyDisabledTextColor(WindowScope& scope, QLabel* label, bool enabled) {
  label->setProperty("greyed", !enabled);
  std::optional<QColor> color;
  // Without a ThemeController the disabled colour is a mid grey at alpha 153, which is 153/255 =
  // 60% opaque; an enabled label then gets no colour.
  if (auto theme = scope.locator().tryFind<ThemeController>())
    color = disabledTextColor(theme->currentTheme(), enabled);
  else if (!enabled)
    color = QColor(0x80, 0x80, 0x80, 153);
  QPalette p = label->palette();
  // No colour means a default palette, so the label inherits its parent's colours again. Without
  // this reset a label that was once greyed would stay grey after being enabled.
  if (color)
    p.setColor(QPalette::WindowText, *color);
  else
    p = QPalette();
  label->setPalette(p);
}

// Each child that is not null is reparented into its own holder, so the card deletes it when it
// goes. The order of the vector is the order on the card.
QWidget* settingsCard(WindowScope& scope, const std::string& title, const std::vector<QWidget*>& children) {
  auto* row = new QWidget;
  row->setObjectName("settingsCard");
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(15, 15, 0, 0);
  auto* card = new QFrame;
  card->setObjectName("settingsCardFrame");
  card->setFrameShape(QFrame::StyledPanel);
  card->setMaximumWidth(540);
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 10);
  column->setSpacing(0);
  auto* heading = new QLabel(qtranslate(scope, title));
  heading->setObjectName("settingsCardTitle");
  heading->setTextFormat(Qt::PlainText);
  QFont f = heading->font();
  f.setPixelSize(20);
  heading->setFont(f);
  heading->setContentsMargins(15, 10, 0, 10);
  column->addWidget(heading);
  for (QWidget* child : children) {
    if (!child) continue;
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 4, 15, 0);
    l->addWidget(child);
    column->addWidget(holder);
  }
  rowLayout->addWidget(card, 1);
  rowLayout->addStretch(0);
  return row;
}

// The write, then the read back: the box shows what the store holds now.
QCoro::Task<> OptionCheckBox::writeAndReadBack(bool shownValue) {
  const std::string key = key_;
  // `shownValue` is what the box should show next, so a reversed option writes the negation:
  // unticking a reversed box passes false and stores true.
  const bool value = options_.reverse ? !shownValue : shownValue;
  if (options_.optSetter) {
    // A write that throws leaves the coroutine at its co_await, so the read back and `update` are
    // skipped and `shown_` keeps its old value.
    auto written = guardedBy(*flows_, options_.optSetter(key, value));
    co_await std::move(written);
  } else {
    Options& options = scope_.get<Options>();
    auto write = options_.isServer ? options.mainSetBoolOption(key, value) : options.mainSetLocalBoolOption(key, value);
    auto written = guardedBy(*flows_, std::move(write));
    co_await std::move(written);
  }
  // Read again instead of reusing `value`, because a setter may finish without storing anything.
  // `update` comes last, so its listener finds the box already current.
  const bool stored = readStored();
  showStored(stored);
  if (options_.update) options_.update(stored);
}

OptionCheckBox::OptionCheckBox(WindowScope& scope, const std::string& label, std::string key,
                               OptionCheckBoxOptions options, QWidget* parent)
    : OptionCheckBox(scope, scope, label, std::move(key), std::move(options), parent) {}

// `key_` is declared before `flows_`, so the scope's name can be built from it; the parameter
// `key` has been moved from by then.
OptionCheckBox::OptionCheckBox(WindowScope& scope, Scope& card, const std::string& label, std::string key,
                               OptionCheckBoxOptions options, QWidget* parent)
    : QWidget(parent), scope_(scope), key_(std::move(key)), options_(std::move(options)),
      flows_(card, "option " + key_) {
  setObjectName("optionCheckBox");
  setProperty("optionKey", QString::fromStdString(key_));
  fixed_ = scope_.get<Options>().isOptionFixed(key_);
  enabled_ = options_.enabled;
  bool value = false;
  if (options_.fakeValue) {
    value = *options_.fakeValue;
    enabled_ = false;
  } else {
    value = readStored();
    if (options_.reverse) value = !value;
  }
  shown_ = value;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(5);
  box_ = new QCheckBox;
  box_->setObjectName("optionBox");
  box_->setChecked(shown_);
  // A fixed option disables the box only. The label's colour depends on `enabled_` alone, so it is
  // not greyed.
  box_->setEnabled(enabled_ && !fixed_);
  row->addWidget(box_);
  label_ = new QLabel(qtranslate(scope_, label));
  label_->setObjectName("optionLabel");
  label_->setTextFormat(Qt::PlainText);
  applyDisabledTextColor(scope_, label_, enabled_);
  if (options_.trailing) {
    row->addWidget(label_);
    row->addWidget(options_.trailing);
    row->addStretch(1);
  } else {
    row->addWidget(label_, 1);
  }
  // The box never flips by itself: it shows the store once the write came back.
  connect(box_, &QCheckBox::clicked, this, [this](bool) {
    // Qt has already flipped the box when clicked arrives, so it is put back first. setChecked
    // does not emit clicked, so this cannot call itself.
    box_->setChecked(shown_);
    toggle();
  });
}

// Answers the value as stored; the callers apply `reverse` themselves.
bool OptionCheckBox::readStored() const {
  if (options_.optGetter) return options_.optGetter();
  Options& options = scope_.get<Options>();
  return options_.isServer ? options.mainGetBoolOptionSync(key_) : options.mainGetLocalBoolOptionSync(key_);
}

void OptionCheckBox::showStored(bool stored) {
  if (options_.fakeValue) return;
  shown_ = options_.reverse ? !stored : stored;
  box_->setChecked(shown_);
}

void OptionCheckBox::toggle() {
  if (!enabled_ || fixed_) return;
  // Two clicks before the first write returns both start from the same `shown_`, so they ask for
  // the same value and do not cancel out.
  flows_->spawn(writeAndReadBack(!shown_), "option check box " + key_);
}

// Catches clicks on the label, which a plain QLabel passes up to the row. A release outside the
// row is ignored, so dragging away cancels the click.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) toggle();
  QWidget::mouseReleaseEvent(e);
}

SettingRadio::SettingRadio(WindowScope& scope, bool selected, const std::string& label, std::function<void()> onChanged,
                           QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
  setObjectName("settingRadio");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(5);
  radio_ = new QRadioButton;
  radio_->setObjectName("settingRadioButton");
  // Not grouped: which one is chosen comes from the caller's value at each build.
  radio_->setAutoExclusive(false);
  radio_->setChecked(selected);
  radio_->setEnabled(static_cast<bool>(onChanged_));
  row->addWidget(radio_);
  label_ = new QLabel(qtranslate(scope, label));
  label_->setObjectName("settingRadioLabel");
  label_->setTextFormat(Qt::PlainText);
  QFont f = label_->font();
  f.setPixelSize(15);
  label_->setFont(f);
  applyDisabledTextColor(scope, label_, static_cast<bool>(onChanged_));
  row->addWidget(label_, 1);
  // A click toggles a radio that is not exclusive, so `selected`, captured at construction, is
  // restored before the caller hears of it.
  connect(radio_, &QRadioButton::clicked, this, [this, selected](bool) {
    radio_->setChecked(selected);
    if (onChanged_) onChanged_();
  });
}

void SettingRadio::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onChanged_ && rect().contains(e->position().toPoint())) onChanged_();
  QWidget::mouseReleaseEvent(e);
}

QWidget* settingButton(WindowScope& scope, const std::string& label, std::function<void()> onPressed,
                       SettingButtonOptions options) {
  auto* row = new QWidget;
  row->setObjectName("settingButtonRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(15, 0, 0, 0);
  auto* button = new QPushButton(literalLabel(qtranslate(scope, label)));
  button->setObjectName("settingButton");
  button->setStyleSheet(options.style.isEmpty() ? QString("QPushButton { padding: 4px 15px; }") : options.style);
  button->setEnabled(options.enabled);
  if (options.tip) button->setToolTip(qtranslate(scope, *options.tip));
  if (options.enabled && onPressed) QObject::connect(button, &QPushButton::clicked, row, std::move(onPressed));
  layout->addWidget(button);
  layout->addStretch(1);
  return row;
}

// `enabled` greys the label only; the state of `child` stays with the caller. A null child leaves
// the label alone in the row.
QWidget* subLabeledWidget(WindowScope& scope, const std::string& label, QWidget* child, bool enabled) {
  auto* row = new QWidget;
  row->setObjectName("subLabeledWidget");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(48, 0, 0, 0);
  layout->setSpacing(10);
  auto* text = new QLabel(qtranslate(scope, label) + ": ");
  text->setObjectName("subLabel");
  text->setTextFormat(Qt::PlainText);
  applyDisabledTextColor(scope, text, enabled);
  layout->addWidget(text);
  if (child) layout->addWidget(child);
  layout->addStretch(1);
  return row;
}

}  // namespace zr
