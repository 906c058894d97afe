/*
 * Notes the calls that the session object routes to its chat and job models, then passes them to
 * the layer behind, if one is installed. The voice-call handlers set the observable status before
 * telling the chat layer, so whoever it prompts to read the status gets the new value. The
 * terminal id parser stands apart and keeps no state.
 */
#include "bridge/outside_json.h"
#include "session/placeholder_models.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "session/ffi.h"

namespace zr {

void ChatModel::receive(int connId, const std::string& text) {
  if (text.empty()) return;
  note("receive " + std::to_string(connId));
  if (chat_) chat_->receive(connId, text);
}
void ChatModel::onVoiceCallWaiting() {
  note("onVoiceCallWaiting");
  voiceCallStatus.set(VoiceCallStatus::waitingForResponse);
  if (chat_) chat_->voiceCallChanged();
}
void ChatModel::onVoiceCallStarted() {
  note("onVoiceCallStarted");
  voiceCallStatus.set(VoiceCallStatus::connected);
  if (chat_) chat_->voiceCallChanged();
}
void ChatModel::onVoiceCallClosed() {
  note("onVoiceCallClosed");
  voiceCallStatus.set(VoiceCallStatus::notStarted);
  if (chat_) chat_->voiceCallChanged();
}
void ChatModel::onVoiceCallIncoming() {
  note("onVoiceCallIncoming");
  // Only the connection manager is asked to take a call.
  if (!isConnManager) return;
  voiceCallStatus.set(VoiceCallStatus::incoming);
  if (chat_) chat_->voiceCallChanged();
}

QCoro::Task<std::optional<bool>> FileJobEvents::jobDone(OJson evt) {
  note("jobDone");
  if (events) co_return std::optional<bool>(co_await events->jobDone(std::move(evt)));
  // With no file layer installed the answer is still true, so both panes are refreshed.
  co_return std::optional<bool>(true);
}

int terminalIdFromEvt(const OJson& evt) {
  auto it = evt.find("terminal_id");
  if (it == evt.end()) return 0;
  if (it->is_number_integer()) {
    try {
      return integerArgument<int>(*it, "terminal_id");
    } catch (const BadArgument&) {
      return 0;
    }
  }
  if (it->is_string()) {
    try {
      size_t used = 0;
      const std::string s = it->get<std::string>();
      const int v = std::stoi(s, &used);
      // stoi stops at the first non-digit: "12ab" uses 2 of 4 characters and gives 0, while "12"
      // gives 12.
      return used == s.size() ? v : 0;
    } catch (const std::exception&) {}
  }
  return 0;
}

}  // namespace zr
