/*
 * Keeps one speed number in step between a slider, a text field and a holder shared with the
 * caller. A slider move goes through updateValue, which clamps, stores, redraws both controls and
 * feeds the debouncer. Typing goes through updateTextValue, which stores a number in range and
 * moves the slider but leaves the field as typed. The event filter turns Enter in the field into
 * submitTextValue.
 */
#include "dialogs/settings/trackpad_speed_widget.h"

#include "foundation/core/window_scope.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

constexpr int kSpeedStep = 10;

// Blanks around the number are accepted; an empty text, "12a" or a number too large for int gives
// none rather than 0.
std::optional<int> parseInt(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace

TrackpadSpeedWidget::TrackpadSpeedWidget(WindowScope& scope, TrackpadSpeedWidgetOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName("trackpadSpeedWidget");
  // value() dereferences the holder unchecked, so a caller that passes none gets a private one.
  if (!options_.value) options_.value = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{kDefaultTrackpadSpeed});
  // Starting from the current speed means that setting that same speed again fires nothing. The
  // callback holds its own copy of onDebouncer, so the flush in the debouncer's destructor needs
  // nothing from the widget.
  debouncerSpeed_.emplace(scope.clock(), std::chrono::milliseconds(1000), options_.value->value,
                          [cb = options_.onDebouncer](const int& v) {
                            if (cb) cb(v);
                          });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName("trackpadSpeedSlider");
  // Positions are tens of per cent: 99 steps from 10 to 1000.
  slider_->setRange(kMinTrackpadSpeed / kSpeedStep, kMaxTrackpadSpeed / kSpeedStep);
  slider_->setSingleStep(1);
  slider_->setPageStep(10);
  row->addWidget(slider_, 3);
  auto* right = new QWidget;
  auto* rl = new QHBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(8);
  field_ = new QLineEdit;
  field_->setObjectName("trackpadSpeedField");
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  field_->setTextMargins(0, 0, 0, 0);
  QFont f = field_->font();
  f.setPixelSize(13);
  field_->setFont(f);
  rl->addWidget(field_);
  auto* percent = new QLabel("%");
  QFont pf = percent->font();
  pf.setPixelSize(15);
  percent->setFont(pf);
  rl->addWidget(percent);
  rl->addStretch(1);
  row->addWidget(right, 1);
  showValue();
  if (field_->text().isEmpty()) field_->setText(QString::number(value()));
  // Connected only now because setRange has already moved the slider from 0 to 1, which would have
  // overwritten the shared speed with 10.
  connect(slider_, &QSlider::valueChanged, this, [this](int position) { updateValue(position * kSpeedStep); });
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { updateTextValue(text); });
  field_->installEventFilter(this);
}

bool TrackpadSpeedWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The release is swallowed as well but submits nothing, so one keystroke submits once.
      if (event->type() == QEvent::KeyPress) submitTextValue(field_->text());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TrackpadSpeedWidget::showValue() {
  // Without the blocker a typed 104 would move the slider to 10, and its signal would write 100
  // back over it.
  QSignalBlocker block(slider_);
  slider_->setValue(static_cast<int>(std::lround(value() / static_cast<double>(kSpeedStep))));
}

void TrackpadSpeedWidget::updateValue(int n) {
  const int v = std::clamp(n, kMinTrackpadSpeed, kMaxTrackpadSpeed);
  options_.value->value = v;
  field_->setText(QString::number(v));
  showValue();
  if (options_.onDebouncer) debouncerSpeed_->setValue(v);
  if (options_.onTextChanged) options_.onTextChanged(field_->text());
}

void TrackpadSpeedWidget::updateTextValue(const QString& text) {
  if (options_.onTextChanged) options_.onTextChanged(text);
  auto n = parseInt(text);
  // Half-typed numbers land here: the 5 on the way to 50 leaves the last good speed in place.
  if (!n || *n < kMinTrackpadSpeed || *n > kMaxTrackpadSpeed) return;
  options_.value->value = *n;
  showValue();
}

void TrackpadSpeedWidget::submitTextValue(const QString& text) {
  if (options_.onTextSubmitted) {
    options_.onTextSubmitted(text);
    return;
  }
  // A caller that follows the text itself but takes no submissions gets nothing further on Enter.
  if (options_.onTextChanged) return;
  if (auto n = parseInt(text)) updateValue(*n);
}

}  // namespace zr
