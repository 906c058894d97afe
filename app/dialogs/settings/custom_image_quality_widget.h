#pragma once
// The custom image quality control: a bitrate slider (10 to 100 per cent, or
// to 2000 with "More") and, when offered, a frame-rate slider (5 to 120). Each
// reports its value once it has rested for 1 s.

#include "dialogs/settings/value_debouncer.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>

namespace zr {

class WindowScope;

inline constexpr double kDefaultCustomQuality = 50;
inline constexpr double kDefaultCustomFps = 30;
inline constexpr double kMinCustomQuality = 10;
inline constexpr double kMaxCustomQuality = 100;
inline constexpr double kMaxMoreCustomQuality = 2000;
inline constexpr double kMinCustomFps = 5;
inline constexpr double kMaxCustomFps = 120;

struct CustomImageQualityOptions {
  double initQuality = kDefaultCustomQuality;
  double initFps = kDefaultCustomFps;
  // Absent makes that slider inert.
  std::function<void(double)> setQuality{};
  std::function<void(double)> setFps{};
  bool showFps = true;
  bool showMoreQuality = true;
};

class CustomImageQualityWidget : public QWidget {
  Q_OBJECT
public:
  CustomImageQualityWidget(WindowScope& scope, CustomImageQualityOptions options, QWidget* parent = nullptr);

  double quality() const { return quality_; }
  double fps() const { return fps_; }
  bool more() const { return more_; }
  void setQualityValue(double q);
  void setFpsValue(double fps);
  void setMore(bool more);

  QSlider* qualitySlider() const { return qualitySlider_; }
  QSlider* fpsSlider() const { return fpsSlider_; }
  QCheckBox* moreBox() const { return moreBox_; }
  QLabel* qualityText() const { return qualityText_; }

private:
  void showQuality();
  CustomImageQualityOptions options_;
  double quality_;
  double fps_;
  bool more_;
  QSlider* qualitySlider_ = nullptr;
  QLabel* qualityText_ = nullptr;
  QCheckBox* moreBox_ = nullptr;
  QSlider* fpsSlider_ = nullptr;
  QLabel* fpsText_ = nullptr;
  std::optional<ValueDebouncer<double>> qualityDebouncer_;
  std::optional<ValueDebouncer<double>> fpsDebouncer_;
};

QWidget* customImageQualityWidget(WindowScope& scope, CustomImageQualityOptions options);

}  // namespace zr
