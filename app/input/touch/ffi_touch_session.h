#pragma once
// The touch region of a session page, over its session object: sends go
// through the session's input model and, for pinch steps, the core.

#include "input/touch/touch_session.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace zr {

class FFI;
class RawTouchGestureDetectorRegion;
class WindowScope;

class FfiTouchSession : public TouchSession {
public:
  explicit FfiTouchSession(const std::shared_ptr<FFI>& ffi);

  CursorModel* cursorModel() override;
  std::string peerPlatform() override;
  bool keyboardPermission() override;
  bool relativeMouseMode() override;
  QCoro::Task<> tap(MouseButtons button) override;
  QCoro::Task<> tapDown(MouseButtons button) override;
  QCoro::Task<> tapUp(MouseButtons button) override;
  QCoro::Task<> sendMouse(std::string type, MouseButtons button) override;
  QCoro::Task<> scroll(int y) override;
  QCoro::Task<> sendMobileRelativeMouseMove(double dx, double dy) override;
  QCoro::Task<> sendPointer(std::string msg) override;
  void trySetRemoteWindowCoords() override;
  void clearRemoteWindowCoords() override;

private:
  QPointer<FFI> ffi_;
};

// Wraps a session page's remote image in the touch region.
RawTouchGestureDetectorRegion* attachTouchRegion(QWidget& image, const std::shared_ptr<FFI>& ffi, bool isCamera);
// Lets the session pages of a window put the touch region around their image.
void installTouchInput(WindowScope& scope);

}  // namespace zr
