#pragma once
// The scale recognizer: follows every pointer on the view and reports the
// focal point, its movement and the spread of the pointers as a scale.

#include "input/touch/gesture_recognizer.h"

#include <deque>
#include <vector>

namespace zr {

class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
public:
  explicit ScaleGestureRecognizer(GestureBinding& binding) : OneSequenceGestureRecognizer(binding) {}

  std::function<void(const ScaleStartDetails&)> onStart;
  std::function<void(const ScaleUpdateDetails&)> onUpdate;
  std::function<void(const ScaleEndDetails&)> onEnd;

  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  int pointerCount() const { return int(order_.size()); }

protected:
  void handleEvent(const GesturePointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;

private:
  enum class State { ready, possible, accepted, started };
  struct Location {
    QPointF global, local;
  };
  void update(bool silent);
  bool reconfigure();
  void advance(bool shouldStartIfAccepted);
  double scale() const { return initialSpan_ > 0 ? currentSpan_ / initialSpan_ : 1.0; }
  void dispatchStart();
  void dispatchUpdate();
  QPointF velocity() const;

  State state_ = State::ready;
  PointerDeviceKind kind_ = PointerDeviceKind::touch;
  std::map<int, Location> locations_;
  std::vector<int> order_;
  std::optional<QPointF> focal_;
  QPointF localFocal_, initialFocal_, delta_;
  double initialSpan_ = 0, currentSpan_ = 0;
  // An acceptance this recognizer asked for during an event reports that event once won.
  bool reportOnAccept_ = false;
  std::deque<std::pair<int64_t, QPointF>> samples_;
};

}  // namespace zr
