#include "placeholder_models.h"

#include "async/async.h"
#include "core/window_scope.h"
#include "ffi.h"

namespace zr {

ImageModel::ImageModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

QCoro::Task<> ImageModel::onRgba(int display, std::vector<uint8_t>) {
  note("onRgba " + std::to_string(display));
  // Until frames are drawn, each is taken as shown so that the core sends the next.
  if (parent_) parent_->platformFFI().nextRgba(parent_->sessionId, display);
  co_return;
}

QCoro::Task<> ImageModel::clearImage() {
  note("clearImage");
  co_return;
}

void ImageModel::updateUserTextureRender() {
  note("updateUserTextureRender");
  if (parent_) useTextureRender = parent_->bind().mainGetUseTextureRender();
}

void CursorModel::updateDisplayOrigin(double x, double y, bool) {
  note("updateDisplayOrigin " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
}

QCoro::Task<> CursorModel::handleCursorData(EventToUI_Cursor cursor) {
  note("handleCursorData " + cursor.id);
  co_return;
}

QCoro::Task<> CursorModel::updateCursorPosition(OJson, std::string peer) {
  note("updateCursorPosition " + peer);
  co_return;
}

QCoro::Task<> CanvasModel::updateViewStyle(bool) {
  note("updateViewStyle");
  co_return;
}
QCoro::Task<> CanvasModel::updateScrollStyle() {
  note("updateScrollStyle");
  co_return;
}
QCoro::Task<> CanvasModel::initializeEdgeScrollEdgeThickness() {
  note("initializeEdgeScrollEdgeThickness");
  co_return;
}

QCoro::Task<> InputModel::updateTrackpadSpeed() {
  note("updateTrackpadSpeed");
  co_return;
}
QCoro::Task<> InputModel::updateKeyboardMode() {
  note("updateKeyboardMode");
  co_return;
}
bool InputModel::setRelativeMouseMode(bool on) {
  note(std::string("setRelativeMouseMode ") + (on ? "on" : "off"));
  relativeMouseMode = on;
  return true;
}

void ChatModel::receive(int connId, const std::string& text) {
  if (text.empty()) return;
  note("receive " + std::to_string(connId));
}
void ChatModel::onVoiceCallWaiting() {
  note("onVoiceCallWaiting");
  voiceCallStatus = VoiceCallStatus::waitingForResponse;
}
void ChatModel::onVoiceCallStarted() {
  note("onVoiceCallStarted");
  voiceCallStatus = VoiceCallStatus::connected;
}
void ChatModel::onVoiceCallClosed() {
  note("onVoiceCallClosed");
  voiceCallStatus = VoiceCallStatus::notStarted;
}
void ChatModel::onVoiceCallIncoming() { note("onVoiceCallIncoming"); }

void ServerModel::setShowElevation(bool show) {
  note(std::string("setShowElevation ") + (show ? "true" : "false"));
  showElevation = show;
}

QCoro::Task<std::optional<bool>> JobController::jobDone(OJson) {
  note("jobDone");
  co_return std::optional<bool>(true);
}

int TerminalModel::getTerminalIdFromEvt(const OJson& evt) {
  auto it = evt.find("terminal_id");
  if (it == evt.end()) return 0;
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string s = it->get<std::string>();
      const int v = std::stoi(s, &used);
      return used == s.size() ? v : 0;
    } catch (const std::exception&) {}
  }
  return 0;
}

}  // namespace zr
