#pragma once
// The hook between a remote image widget and its session's input model: an
// event filter that turns the toolkit's key, mouse, wheel, touchpad, enter,
// leave, focus and window activation events of the widget into the model's
// calls. Every key that reaches the widget is taken (no focus traversal by Tab,
// no window shortcut), since the keys belong to the peer.
//
//   auto* hook = ImageInputHook::attach(imageWidget, *ffi->inputModel);
//
// The widget takes keyboard focus on click and when the pointer enters it.
// Every widget inside it tracks the mouse, so that moves without a button reach
// it from whatever layer of the picture lies under the pointer.
// A page may replace the enter, exit and focus callbacks; the defaults are
// those of a remote-desktop page.

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QWidget;

namespace zr {

class InputModel;

class ImageInputHook : public QObject {
  Q_OBJECT
public:
  // The hook is a child of `image` and goes with it.
  static ImageInputHook* attach(QWidget* image, InputModel& model);

  // Pointer entered / left the image (default: focus the image and `enterOrLeave(true)`;
  // `tryMoveEdgeOnExit` while control is granted, then `enterOrLeave(false)`).
  std::function<void()> onEnter;
  std::function<void(QPointF lastWindowPosition)> onExit;
  // Keyboard focus of the image changed (default: `enterOrLeave`).
  std::function<void(bool focused)> onFocusChange;

  InputModel* model() const { return model_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  ImageInputHook(QWidget* image, InputModel& model);
  QPointF windowPosition(QPointF local) const;
  // The widget and everything inside it, now and later, tracks the mouse.
  void track(QWidget* widget);

  QWidget* image_;
  // The session's: it may go before the image this hook lives on.
  QPointer<InputModel> model_;
  QPointF lastLocal_;
  double pinchScale_ = 1.0;
  bool panning_ = false;
};

}  // namespace zr
