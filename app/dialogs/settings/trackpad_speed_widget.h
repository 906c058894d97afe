#pragma once
// The trackpad speed control: a slider from 10 to 1000 per cent in steps of 10
// and a number field. The caller shares the speed's holder with it; slider
// moves and a submitted number reach `onDebouncer` once they have rested 1 s.

#include "dialogs/settings/setting_controls.h"
#include "dialogs/settings/value_debouncer.h"

#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace zr {

class WindowScope;

inline constexpr int kMinTrackpadSpeed = 10;
inline constexpr int kMaxTrackpadSpeed = 1000;
inline constexpr int kDefaultTrackpadSpeed = 100;

struct TrackpadSpeedWidgetOptions {
  std::shared_ptr<SimpleWrapper<int>> value;
  std::function<void(int)> onDebouncer{};
  std::function<void(const QString&)> onTextChanged{};
  std::function<void(const QString&)> onTextSubmitted{};
};

class TrackpadSpeedWidget : public QWidget {
  Q_OBJECT
public:
  TrackpadSpeedWidget(WindowScope& scope, TrackpadSpeedWidgetOptions options, QWidget* parent = nullptr);

  int value() const { return options_.value->value; }
  // The speed clamped into range, shown in both and debounced.
  void updateValue(int n);
  // A typed text: a number in range moves the slider; nothing is debounced.
  void updateTextValue(const QString& text);
  void submitTextValue(const QString& text);

  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }

protected:
  // Enter in the field submits it and goes no further: a dialog around it does not submit too.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void showValue();
  TrackpadSpeedWidgetOptions options_;
  QSlider* slider_;
  QLineEdit* field_;
  std::optional<ValueDebouncer<int>> debouncerSpeed_;
};

}  // namespace zr
