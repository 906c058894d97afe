#pragma once
// The zoom of the "custom" view style, from 5 % to 1000 %: a slider on a two-piece
// scale with 100 % at one third of the track (and a detent there), and a step
// button each way. A change shows at once; it is stored for the session, turns the
// view style to "custom" and rescales the canvas only after 300 ms of quiet.

#include "foundation/core/clock.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;

namespace zr {

class FFI;
class Scope;
namespace toolbar {
class ValueThumbSlider;
}

class CustomScaleControls : public QObject {
  Q_OBJECT
public:
  static constexpr int minPercent = 5;
  static constexpr int pivotPercent = 100;
  static constexpr int maxPercent = 1000;
  static constexpr double pivotPos = 1.0 / 3.0;
  static constexpr double detentEpsilon = 0.006;
  static constexpr std::chrono::milliseconds kDebounce{300};

  // `rebuild` shows the current value and position; `onScaleChanged` hears every new percent.
  CustomScaleControls(FFI& ffi, std::function<void(int)> onScaleChanged, std::function<void()> rebuild,
                      QObject* parent = nullptr);
  ~CustomScaleControls() override;

  static int mapPosToPercent(double position);
  static double mapPercentToPos(int percent);
  static double snapNormalizedPos(double position);

  int scaleValue() const { return scaleValue_; }
  double scalePos() const { return scalePos_; }
  void onSliderChanged(double position);
  void nudgeScale(int delta);
  // Reads the stored percent (once the view is shown); a failed read keeps 100 % at its position.
  void start();
  // A change still waiting is dropped.
  void dispose();

private:
  // Shows the new percent and has the session store it; heard once it is stored.
  QCoro::Task<> apply(int value);
  QCoro::Task<> readStored();
  void debounce(int value);
  void setShown(int value, double position);
  FFI& ffi_;
  // The controls' own flows, inside the session's.
  std::unique_ptr<Scope> scope_;
  std::function<void(int)> onScaleChanged_;
  std::function<void()> rebuild_;
  int scaleValue_ = pivotPercent;
  double scalePos_ = 0;
  // What the debounce holds: the stored percent once read, so that a move back to it applies nothing.
  std::optional<int> held_;
  TimerHandle timer_;
  bool disposed_ = false;
};

// The menu's row: decrease, the slider with the percent, increase; then a divider.
class CustomScaleMenuControls : public QWidget {
  Q_OBJECT
public:
  CustomScaleMenuControls(FFI& ffi, std::function<void(int)> onChanged = {}, QWidget* parent = nullptr);
  ~CustomScaleMenuControls() override;
  CustomScaleControls& state() { return *state_; }
  QSlider* slider() const;
  QString shownPercent() const;

private:
  void show_();
  CustomScaleControls* state_ = nullptr;
  toolbar::ValueThumbSlider* slider_ = nullptr;
  bool updating_ = false;
};

}  // namespace zr
