/*
 * Connects the touch region to a session's FFI object. Queries read the session's models and fall
 * back to null, empty or false when the session is gone. Most sends are recorded as text on the
 * input model, while sendPointer hands its message to the core. installTouchInput registers the
 * callback through which a page gets a region around its image, each with its own FfiTouchSession.
 */
#include "ffi_touch_session.h"

#include "core/window_scope.h"
#include "ffi.h"
#include "ffi_model.h"
#include "peer_info.h"
#include "remote_session.h"
#include "touch_region.h"

namespace zr {

namespace {
const char* wireName(TouchSession::Button b) { return b == TouchSession::Button::left ? "left" : "right"; }
}  // namespace

// Only a QPointer is kept, so this object does not keep the session alive; the pointer turns null
// when the FFI object is destroyed, which is why the methods test it first.
FfiTouchSession::FfiTouchSession(const std::shared_ptr<FFI>& ffi) : ffi_(ffi.get()) {}

CursorModel* FfiTouchSession::cursorModel() { return ffi_ ? ffi_->cursorModel.get() : nullptr; }

std::string FfiTouchSession::peerPlatform() { return ffi_ ? ffi_->pi().platform : std::string(); }

bool FfiTouchSession::keyboardPermission() { return ffi_ && ffi_->ffiModel && ffi_->ffiModel->keyboard(); }

bool FfiTouchSession::relativeMouseMode() { return ffi_ && ffi_->inputModel && ffi_->inputModel->relativeMouseMode; }

// Until the session's input model sends pointer input, it records what the touch region asked of it.
QCoro::Task<> FfiTouchSession::tap(Button button) {
  if (ffi_) ffi_->inputModel->note(std::string("tap ") + wireName(button));
  co_return;
}

QCoro::Task<> FfiTouchSession::tapDown(Button button) {
  if (ffi_) ffi_->inputModel->note(std::string("tapDown ") + wireName(button));
  co_return;
}

QCoro::Task<> FfiTouchSession::tapUp(Button button) {
  if (ffi_) ffi_->inputModel->note(std::string("tapUp ") + wireName(button));
  co_return;
}

QCoro::Task<> FfiTouchSession::sendMouse(std::string type, Button button) {
  if (ffi_) ffi_->inputModel->note("sendMouse " + type + " " + wireName(button));
  co_return;
}

QCoro::Task<> FfiTouchSession::scroll(int y) {
  if (ffi_) ffi_->inputModel->note("scroll " + std::to_string(y));
  co_return;
}

QCoro::Task<> FfiTouchSession::sendMobileRelativeMouseMove(double dx, double dy) {
  if (ffi_) ffi_->inputModel->note("sendMobileRelativeMouseMove");
  co_return;
}

QCoro::Task<> FfiTouchSession::sendPointer(std::string msg) {
  // A message that arrives after the session object is gone is dropped without an error.
  if (!ffi_) co_return;
  co_await ffi_->bind().sessionSendPointer(ffi_->sessionId, msg);
}

void FfiTouchSession::trySetRemoteWindowCoords() {
  if (ffi_) ffi_->inputModel->note("trySetRemoteWindowCoords");
}

void FfiTouchSession::clearRemoteWindowCoords() {
  if (ffi_) ffi_->inputModel->note("clearRemoteWindowCoords");
}

RawTouchGestureDetectorRegion* attachTouchRegion(QWidget& image, const std::shared_ptr<FFI>& ffi, bool isCamera) {
  if (!ffi) return nullptr;
  return new RawTouchGestureDetectorRegion(ffi->scope(), image, std::make_shared<FfiTouchSession>(ffi), isCamera);
}

void installTouchInput(WindowScope& scope) {
  // The first installation stays: a second call for the same window leaves the registered input as
  // it is.
  if (scope.locator().isRegistered<RemoteImageInput>()) return;
  auto input = std::make_shared<RemoteImageInput>();
  // Nothing is captured. The session comes with each call, so one registered input serves several
  // pages.
  input->attach = [](QWidget& image, const std::shared_ptr<FFI>& ffi, bool isCamera) {
    attachTouchRegion(image, ffi, isCamera);
  };
  scope.locator().put(input);
}

}  // namespace zr
