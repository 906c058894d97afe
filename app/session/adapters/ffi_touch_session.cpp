/*
 * Passes what a touch region needs on to one session: queries read its cursor model, peer info and
 * input model, and gestures are awaited on the input model. The session pointer is tested before
 * each use, so without a session the queries answer null, an empty string or false, and the
 * senders finish without doing anything. attachTouchRegion wraps a session in such an adapter for
 * one image widget, and installTouchInput puts that step into the window's locator, where it can
 * be found as RemoteImageInput.
 */
#include "session/adapters/ffi_touch_session.h"

#include "foundation/core/window_scope.h"
#include "render/cursor_model.h"
#include "session/ffi.h"
#include "input/input_model.h"
#include "session/peer_info.h"
#include "session/remote_session.h"
#include "input/touch/touch_region.h"

namespace zr {

FfiTouchSession::FfiTouchSession(const std::shared_ptr<FFI>& ffi) : ffi_(ffi.get()) {}

CursorModel* FfiTouchSession::cursorModel() { return ffi_ ? ffi_->cursorModel.get() : nullptr; }

std::string FfiTouchSession::peerPlatform() { return ffi_ ? ffi_->pi().platform : std::string(); }

bool FfiTouchSession::keyboardPermission() { return ffi_ && ffi_->inputModel->keyboardPerm(); }

bool FfiTouchSession::relativeMouseMode() { return ffi_ && ffi_->inputModel->relativeMouseMode(); }

QCoro::Task<> FfiTouchSession::tap(MouseButtons button) {
  if (ffi_) co_await ffi_->inputModel->tap(button);
}

QCoro::Task<> FfiTouchSession::tapDown(MouseButtons button) {
  if (ffi_) co_await ffi_->inputModel->tapDown(button);
}

QCoro::Task<> FfiTouchSession::tapUp(MouseButtons button) {
  if (ffi_) co_await ffi_->inputModel->tapUp(button);
}

QCoro::Task<> FfiTouchSession::sendMouse(std::string type, MouseButtons button) {
  if (ffi_) co_await ffi_->inputModel->sendMouse(std::move(type), button);
}

QCoro::Task<> FfiTouchSession::scroll(int y) {
  if (ffi_) co_await ffi_->inputModel->scroll(y);
}

QCoro::Task<> FfiTouchSession::sendMobileRelativeMouseMove(double dx, double dy) {
  if (ffi_) co_await ffi_->inputModel->sendMobileRelativeMouseMove(dx, dy);
}

// Goes straight to the core with the session's id, not through the input model like the other
// senders.
QCoro::Task<> FfiTouchSession::sendPointer(std::string msg) {
  if (!ffi_) co_return;
  co_await ffi_->bind().sessionSendPointer(ffi_->sessionId, msg);
}

void FfiTouchSession::trySetRemoteWindowCoords() {
  if (ffi_ && ffi_->cursorModel) ffi_->cursorModel->trySetRemoteWindowCoords();
}

void FfiTouchSession::clearRemoteWindowCoords() {
  if (ffi_ && ffi_->cursorModel) ffi_->cursorModel->clearRemoteWindowCoords();
}

RawTouchGestureDetectorRegion* attachTouchRegion(QWidget& image, const std::shared_ptr<FFI>& ffi, bool isCamera) {
  // Must come first, as the scope is read from the session on the next line.
  if (!ffi) return nullptr;
  return new RawTouchGestureDetectorRegion(ffi->scope(), image, std::make_shared<FfiTouchSession>(ffi), isCamera);
}

void installTouchInput(WindowScope& scope) {
  // A second call for the same window keeps the input already registered.
  if (scope.locator().isRegistered<RemoteImageInput>()) return;
  auto input = std::make_shared<RemoteImageInput>();
  input->attach = [](QWidget& image, const std::shared_ptr<FFI>& ffi, bool isCamera) {
    attachTouchRegion(image, ffi, isCamera);
  };
  scope.locator().put(input);
}

}  // namespace zr
