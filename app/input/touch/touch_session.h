#pragma once
// What the touch region needs of its session: the cursor model's touch
// mapping, the input model's sends, the pinch message to the core and the few
// facts it decides by.

#include "input/pointer_event.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace zr {

class CursorModel;

class TouchSession {
public:
  virtual ~TouchSession() = default;

  // None once the session object is gone.
  virtual CursorModel* cursorModel() = 0;
  virtual std::string peerPlatform() = 0;
  // The peer's keyboard-and-mouse permission.
  virtual bool keyboardPermission() = 0;
  virtual bool relativeMouseMode() = 0;

  // The input model.
  virtual QCoro::Task<> tap(MouseButtons button) = 0;
  virtual QCoro::Task<> tapDown(MouseButtons button) = 0;
  virtual QCoro::Task<> tapUp(MouseButtons button) = 0;
  virtual QCoro::Task<> sendMouse(std::string type, MouseButtons button) = 0;
  virtual QCoro::Task<> scroll(int y) = 0;
  virtual QCoro::Task<> sendMobileRelativeMouseMove(double dx, double dy) = 0;
  // The core's pointer message of the session.
  virtual QCoro::Task<> sendPointer(std::string msg) = 0;
  // The other remote windows of the peer, for a drag across them.
  virtual void trySetRemoteWindowCoords() = 0;
  virtual void clearRemoteWindowCoords() = 0;
};

}  // namespace zr
