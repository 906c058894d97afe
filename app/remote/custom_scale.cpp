/*
 * Keeps a zoom percent and its place on the slider's track in step, shows each change at once and
 * has the session store it after a pause. Slider moves and step buttons both end in setShown,
 * which redraws through the rebuild callback, and in debounce, whose timer starts apply. The
 * stored percent is read once after the widgets stand and is shown without being reported as a
 * change. The control's own flows run in a scope inside the session's, which closes with the
 * control.
 */
#include "remote/custom_scale.h"

#include "remote/toolbar_buttons.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "remote/remote_log.h"
#include "session/ffi.h"
#include "render/canvas_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zr {

namespace {
// 995 slider steps, which are places on the track and not percents: below 100 % a step is about
// 0.29 percent, above it about 1.36, so a drag skips some percents that the buttons reach.
constexpr int kDivisions = CustomScaleControls::maxPercent - CustomScaleControls::minPercent;
int clampPercent(int v) { return std::clamp(v, CustomScaleControls::minPercent, CustomScaleControls::maxPercent); }
}  // namespace

// Each piece of the track is linear in itself: 2/3 lies halfway along the upper piece and gives
// 100 + 0.5 * 900 = 550.
int CustomScaleControls::mapPosToPercent(double p) {
  if (p <= 0) return minPercent;
  if (p >= 1) return maxPercent;
  const double v = p <= pivotPos ? minPercent + (p / pivotPos) * (pivotPercent - minPercent)
                                 : pivotPercent + ((p - pivotPos) / (1 - pivotPos)) * (maxPercent - pivotPercent);
  return clampPercent(static_cast<int>(std::round(v)));
}

// The inverse of mapPosToPercent. Clamping first keeps the result within 0 to 1; 550 gives 1/3 +
// 0.5 * 2/3 = 2/3.
double CustomScaleControls::mapPercentToPos(int percent) {
  const int v = clampPercent(percent);
  if (v <= pivotPercent) return (double(v - minPercent) / (pivotPercent - minPercent)) * pivotPos;
  return pivotPos + (double(v - pivotPercent) / (maxPercent - pivotPercent)) * (1 - pivotPos);
}

double CustomScaleControls::snapNormalizedPos(double p) {
  if (std::abs(p - pivotPos) <= detentEpsilon) return pivotPos;
  return std::clamp(p, 0.0, 1.0);
}

CustomScaleControls::CustomScaleControls(FFI& ffi, std::function<void(int)> onScaleChanged,
                                         std::function<void()> rebuild, QObject* parent)
    : QObject(parent),
      ffi_(ffi),
      scope_(std::make_unique<Scope>(ffi.sessionScope(), "custom scale")),
      onScaleChanged_(std::move(onScaleChanged)),
      rebuild_(std::move(rebuild)) {}

CustomScaleControls::~CustomScaleControls() {
  // The timer stops first, so it cannot spawn a new flow into the scope that closes next.
  dispose();
  // The read of the stored value ends while the controls still stand.
  scope_->close();
}

void CustomScaleControls::setShown(int value, double position) {
  scaleValue_ = value;
  scalePos_ = position;
  if (rebuild_) rebuild_();
}

void CustomScaleControls::onSliderChanged(double v) {
  const double snapped = snapNormalizedPos(v);
  const int next = mapPosToPercent(snapped);
  // Both must match: below 100 % several neighbouring steps share one percent, and the thumb still
  // has to follow the move between them.
  if (next == scaleValue_ && snapped == scalePos_) return;
  setShown(next, snapped);
  if (onScaleChanged_) onScaleChanged_(next);
  debounce(next);
}

// The position comes from the percent and skips the detent on purpose: 99 to 108 % all lie within
// 0.006 of the third, where a slider move would snap to 100.
void CustomScaleControls::nudgeScale(int delta) {
  const int next = clampPercent(scaleValue_ + delta);
  setShown(next, mapPercentToPos(next));
  if (onScaleChanged_) onScaleChanged_(next);
  debounce(next);
}

void CustomScaleControls::debounce(int value) {
  // A repeat of the held percent neither stores anything nor restarts the wait. From a stored 150,
  // moving to 160 and back holds 160, then 150, so 150 is stored once more.
  if (disposed_ || held_ == value) return;
  held_ = value;
  // The timer goes with the controls, and so does the flow it starts.
  timer_ = ffi_.scope().clock().singleShot(kDebounce, [this, value] { scope_->spawn(apply(value), "custom scale"); });
}

void CustomScaleControls::dispose() {
  disposed_ = true;
  timer_.cancel();
}

namespace {
// The session's part of a change: it runs on to its end though the controls go meanwhile.
QCoro::Task<> storeCustomScale(FFI* ffi, int v) {
  // The percent goes first, so a switch to "custom" finds it already stored; the canvas is updated
  // only after both writes.
  co_await ffi->bind().sessionSetFrondOption(ffi->sessionId, "custom_scale_percent", std::to_string(v));
  const std::string style = (co_await ffi->bind().sessionGetViewStyle(ffi->sessionId)).value_or("");
  if (style != "custom") co_await ffi->bind().sessionSetViewStyle(ffi->sessionId, "custom");
  co_await ffi->canvasModel->updateViewStyle();
}
}  // namespace

QCoro::Task<> CustomScaleControls::apply(int value) {
  const int v = clampPercent(value);
  // The position stays as it is: computing it anew from the rounded percent could shift the thumb
  // under the user's hand.
  setShown(v, scalePos_);
  try {
    auto stored = guardedBy(*scope_, storeCustomScale(&ffi_, v));
    co_await std::move(stored);
    if (onScaleChanged_) onScaleChanged_(v);
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "[CustomScale] Apply failed: " << QString::fromStdString(exceptionText(e));
  }
}

QCoro::Task<> CustomScaleControls::readStored() {
  try {
    auto stored = guardedBy(*scope_, ffi_.bind().sessionGetFrondOption(ffi_.sessionId, "custom_scale_percent"));
    const std::optional<std::string> text = co_await std::move(stored);
    // Text that is no usable percent is not a failure here: "many" reads as 100 and "2000" as
    // 1000. The catch below is for a read that throws.
    const int v = parseCustomScalePercent(text);
    held_ = v;
    setShown(v, mapPercentToPos(v));
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "[CustomScale] Failed to get initial value: "
                                << QString::fromStdString(exceptionText(e));
    // The thumb stands where the value it shows belongs.
    setShown(pivotPercent, pivotPos);
  }
}

void CustomScaleControls::start() { scope_->spawn(readStored(), "custom scale read"); }

CustomScaleMenuControls::CustomScaleMenuControls(FFI& ffi, std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent) {
  setObjectName("customScaleControls");
  WindowScope& scope = ffi.scope();
  // Made before the slider, whose thumb text reads state_. The callback needs slider_ in turn,
  // which holds because the state's constructor does not call it.
  state_ = new CustomScaleControls(ffi, std::move(onChanged), [this] { show_(); }, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 0, 12, 0);
  auto* minus = new QToolButton(this);
  minus->setObjectName("customScaleDecrease");
  minus->setText(QStringLiteral("\u2212"));
  minus->setToolTip(qtranslate(scope, "Decrease"));
  minus->setMinimumSize(28, 28);
  auto* plus = new QToolButton(this);
  plus->setObjectName("customScaleIncrease");
  plus->setText(QStringLiteral("+"));
  plus->setToolTip(qtranslate(scope, "Increase"));
  plus->setMinimumSize(28, 28);
  // The zoom stands on the slider's thumb.
  slider_ = new toolbar::ValueThumbSlider({.width = 52,
                                           .height = 24,
                                           .radius = 4,
                                           // The slider's steps round; the zoom itself is the state's.
                                           .displayValueForNormalized = [this](double) {
                                             // At 101 % the slider rests on step 332, whose own
                                             // position would read 100; the state's unrounded
                                             // position still gives 101.
                                             return double(CustomScaleControls::mapPosToPercent(state_->scalePos()));
                                           },
                                           .unit = "%"},
                                          this);
  slider_->setObjectName("customScaleSlider");
  slider_->setRange(0, kDivisions);
  slider_->setAccessibleName(qtranslate(scope, "Custom scale slider"));
  slider_->setMinimumWidth(160);
  row->addWidget(minus);
  row->addWidget(slider_, 1);
  row->addWidget(plus);
  column->addLayout(row);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  connect(minus, &QToolButton::clicked, this, [this] { state_->nudgeScale(-1); });
  connect(plus, &QToolButton::clicked, this, [this] { state_->nudgeScale(1); });
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (!updating_) state_->onSliderChanged(double(v) / kDivisions);
  });
  show_();
  state_->start();
}

// state_ is a child object, deleted only by the base destructor once this class's part is gone, so
// the waiting change is dropped here already.
CustomScaleMenuControls::~CustomScaleMenuControls() { state_->dispose(); }

QSlider* CustomScaleMenuControls::slider() const { return slider_; }

QString CustomScaleMenuControls::shownPercent() const { return slider_->thumbText(); }

void CustomScaleMenuControls::show_() {
  // setValue emits valueChanged, which would come back as a user's move with a rounded position.
  // At 102 % that is step 333, inside the detent, and the zoom would jump back to 100.
  updating_ = true;
  slider_->setValue(static_cast<int>(std::round(state_->scalePos() * kDivisions)));
  updating_ = false;
  slider_->update();
  slider_->setAccessibleDescription(QString::number(state_->scaleValue()) + "%");
}

}  // namespace zr
