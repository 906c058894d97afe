#include "dialogs/manager/combo_box.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>

namespace zr {

ComboBox::ComboBox(std::vector<std::string> keys, std::vector<std::string> values, const std::string& initialKey,
                   std::function<void(const std::string&)> onChanged, bool enabled, QWidget* parent)
    : QComboBox(parent),
      keys_(std::move(keys)),
      values_(std::move(values)),
      onChanged_(std::move(onChanged)),
      enabled_(enabled) {
  setObjectName("dialogComboBox");
  for (const auto& v : values_) addItem(QString::fromStdString(v));
  auto it = std::find(keys_.begin(), keys_.end(), initialKey);
  const int i = it == keys_.end() ? 0 : static_cast<int>(it - keys_.begin());
  if (i < static_cast<int>(values_.size())) {
    shown_ = values_[static_cast<size_t>(i)];
    setCurrentIndex(i);
  }
  setFixedHeight(42);
  // The wheel scrolls the page under the box; it changes the box only once a click or Tab focused it.
  setFocusPolicy(enabled_ ? Qt::StrongFocus : Qt::NoFocus);
  setStyleSheet(QString("QComboBox { border: 1px solid %1; border-radius: 8px; padding-left: 15px; "
                        "padding-right: 35px; margin-bottom: 5px; font-size: 15px; %2 }")
                    .arg(enabled_ ? "palette(mid)" : "#CCCCCC", enabled_ ? "" : "color: palette(mid);"));
  if (view()) view()->setTextElideMode(Qt::ElideRight);
  connect(this, qOverload<int>(&QComboBox::activated), this, &ComboBox::choose);
}

// A disabled box changes by no means at all; an unfocused one hands the wheel to the page.
void ComboBox::wheelEvent(QWheelEvent* e) {
  if (enabled_ && hasFocus())
    QComboBox::wheelEvent(e);
  else
    e->ignore();
}

void ComboBox::keyPressEvent(QKeyEvent* e) {
  if (enabled_)
    QComboBox::keyPressEvent(e);
  else
    e->ignore();
}

void ComboBox::showPopup() {
  if (!enabled_) return;
  QComboBox::showPopup();
}

void ComboBox::choose(int index) {
  if (!enabled_ || index < 0 || index >= static_cast<int>(values_.size())) return;
  const std::string& value = values_[static_cast<size_t>(index)];
  // The shown entry stays what is shown, also under a duplicate display text.
  auto first = std::find(values_.begin(), values_.end(), value);
  setCurrentIndex(static_cast<int>(first - values_.begin()));
  if (value == shown_) return;
  shown_ = value;
  const size_t j = static_cast<size_t>(first - values_.begin());
  if (onChanged_ && j < keys_.size()) onChanged_(keys_[j]);
}

}  // namespace zr
