/*
 * Keeps a stored value, a slider position and a text in step for image quality and frame rate.
 * Sliders count in steps: position times step gives the value. A user's move reaches a setter,
 * which stores the value, refreshes the display with signals blocked and passes it to a debouncer
 * that later runs the callback. The debouncers must exist before the signals are connected,
 * because the setters use them.
 */
#include "dialogs/settings/custom_image_quality_widget.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include <cmath>

namespace zr {

namespace {

// Quality 10 to 100 becomes positions 2 to 20; with the larger step, 10 to 2000 becomes 1 to 200.
constexpr double kQualityStep = 5;
constexpr double kMoreQualityStep = 10;
constexpr double kFpsStep = 5;

}  // namespace

CustomImageQualityWidget::CustomImageQualityWidget(WindowScope& scope, CustomImageQualityOptions options,
                                                   QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName("customImageQualityWidget");
  const double top = options_.showMoreQuality ? kMaxMoreCustomQuality : kMaxCustomQuality;
  quality_ = options_.initQuality;
  // An out-of-range start falls back to the default instead of the nearest limit: 150 stays when
  // More is offered and becomes 50 otherwise.
  if (quality_ < kMinCustomQuality || quality_ > top) quality_ = kDefaultCustomQuality;
  fps_ = options_.initFps;
  if (fps_ < kMinCustomFps || fps_ > kMaxCustomFps) fps_ = kDefaultCustomFps;
  more_ = quality_ > kMaxCustomQuality;
  // Starts from the current quality, so that value does not count as a change.
  qualityDebouncer_.emplace(scope.clock(), std::chrono::milliseconds(1000), quality_,
                            [cb = options_.setQuality](const double& v) {
                              if (cb) cb(v);
                            });
  fpsDebouncer_.emplace(scope.clock(), std::chrono::milliseconds(1000), fps_, [cb = options_.setFps](const double& v) {
    if (cb) cb(v);
  });

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  qualitySlider_ = new QSlider(Qt::Horizontal);
  qualitySlider_->setObjectName("customQualitySlider");
  qualitySlider_->setMinimumWidth(200);
  qualitySlider_->setEnabled(static_cast<bool>(options_.setQuality));
  grid->addWidget(qualitySlider_, 0, 0);
  qualityText_ = new QLabel;
  qualityText_->setObjectName("customQualityText");
  grid->addWidget(qualityText_, 0, 1);
  auto* bitrate = new QLabel(qtranslate(scope, "Bitrate"));
  bitrate->setTextFormat(Qt::PlainText);
  grid->addWidget(bitrate, 0, 2);
  if (options_.showMoreQuality) {
    moreBox_ = new QCheckBox(literalLabel(qtranslate(scope, "More")));
    moreBox_->setObjectName("customQualityMore");
    // Ticked before the signal is connected, so building does not run setMore.
    moreBox_->setChecked(more_);
    connect(moreBox_, &QCheckBox::toggled, this, [this](bool on) { setMore(on); });
    grid->addWidget(moreBox_, 0, 3);
  }
  showQuality();
  // The step is read at each move: position 20 means 100 normally and 200 with More.
  connect(qualitySlider_, &QSlider::valueChanged, this,
          [this](int position) { setQualityValue(position * (more_ ? kMoreQualityStep : kQualityStep)); });
  if (options_.showFps) {
    fpsSlider_ = new QSlider(Qt::Horizontal);
    fpsSlider_->setObjectName("customFpsSlider");
    fpsSlider_->setRange(static_cast<int>(kMinCustomFps / kFpsStep), static_cast<int>(kMaxCustomFps / kFpsStep));
    fpsSlider_->setValue(static_cast<int>(std::lround(fps_ / kFpsStep)));
    fpsSlider_->setEnabled(static_cast<bool>(options_.setFps));
    grid->addWidget(fpsSlider_, 1, 0);
    fpsText_ = new QLabel(QString::number(std::lround(fps_)));
    fpsText_->setObjectName("customFpsText");
    grid->addWidget(fpsText_, 1, 1);
    auto* label = new QLabel(qtranslate(scope, "FPS"));
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, 1, 2);
    connect(fpsSlider_, &QSlider::valueChanged, this, [this](int position) { setFpsValue(position * kFpsStep); });
  }
}

void CustomImageQualityWidget::showQuality() {
  // Without the block, setting the slider would call setQualityValue and round the quality: 52
  // sits at position 10, which would come back as 50.
  QSignalBlocker block(qualitySlider_);
  const double step = more_ ? kMoreQualityStep : kQualityStep;
  const double top = more_ ? kMaxMoreCustomQuality : kMaxCustomQuality;
  qualitySlider_->setRange(static_cast<int>(kMinCustomQuality / step), static_cast<int>(top / step));
  qualitySlider_->setValue(static_cast<int>(std::lround(quality_ / step)));
  qualityText_->setText(QString::number(std::lround(quality_)) + "%");
}

void CustomImageQualityWidget::setQualityValue(double q) {
  if (!options_.setQuality) return;
  quality_ = q;
  showQuality();
  qualityDebouncer_->setValue(q);
}

void CustomImageQualityWidget::setFpsValue(double fps) {
  // The frame-rate label exists only together with its slider, so this test covers both.
  if (!options_.setFps || !fpsSlider_) return;
  fps_ = fps;
  {
    QSignalBlocker block(fpsSlider_);
    fpsSlider_->setValue(static_cast<int>(std::lround(fps / kFpsStep)));
  }
  fpsText_->setText(QString::number(std::lround(fps_)));
  fpsDebouncer_->setValue(fps);
}

void CustomImageQualityWidget::setMore(bool more) {
  more_ = more;
  // Turning More off lowers 150 to 100, whereas turning it on keeps the quality.
  if (!more && quality_ > kMaxCustomQuality) quality_ = kMaxCustomQuality;
  // Brings the box along when code calls this; after a click it already agrees.
  if (moreBox_ && moreBox_->isChecked() != more) {
    QSignalBlocker block(moreBox_);
    moreBox_->setChecked(more);
  }
  showQuality();
  // A lowered quality is stored a second later; an unchanged one is not stored again.
  qualityDebouncer_->setValue(quality_);
}

// The widget has no parent yet, so the caller must place or own it.
QWidget* customImageQualityWidget(WindowScope& scope, CustomImageQualityOptions options) {
  return new CustomImageQualityWidget(scope, std::move(options));
}

}  // namespace zr
