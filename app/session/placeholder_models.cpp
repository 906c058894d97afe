#include "placeholder_models.h"

#include "async/async.h"
#include "core/window_scope.h"
#include "ffi.h"

namespace zr {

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
