#pragma once
// Feeds a view's touch, stylus and mouse input to a set of recognizers as
// pointer events, through one arena and router of its own.
//
// Touch and stylus events are taken (so the toolkit makes no mouse events of
// them); mouse events are only watched and go on to the view.

#include "input/touch/gesture_recognizer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QTouchEvent;
class QTabletEvent;
class QMouseEvent;

namespace zr {

class RawGestureDetector : public QObject {
  Q_OBJECT
public:
  RawGestureDetector(QWidget& view, Clock& clock);
  ~RawGestureDetector() override;

  GestureBinding& binding() { return binding_; }
  // Replaces the recognizers; the old ones are reset first.
  void setGestures(std::vector<std::unique_ptr<GestureRecognizer>> recognizers);
  const std::vector<std::unique_ptr<GestureRecognizer>>& gestures() const { return recognizers_; }
  // One pointer event, as the view's input becomes it.
  void handlePointerEvent(const GesturePointerEvent& event);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool onTouch(QTouchEvent* event);
  void onTablet(QTabletEvent* event);
  void onMouse(QMouseEvent* event);
  void cancelAll();
  int newPointer() { return nextPointer_++; }

  struct Contact {
    int pointer;
    PointerDeviceKind kind;
    QPointF global, local;
  };
  // Weak: empty while the view, the detector's parent, is being destroyed and deletes it.
  QPointer<QWidget> view_;
  GestureBinding binding_;
  std::vector<std::unique_ptr<GestureRecognizer>> recognizers_;
  std::map<int, Contact> touches_;  // by the toolkit's point id
  std::optional<Contact> tablet_, mouse_;
  int nextPointer_ = 1;
};

}  // namespace zr
