#include "bridge/outside_json.h"
#include "session/placeholder_models.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "session/ffi.h"
#include "foundation/util/id_format.h"

namespace zr {

void ChatModel::receive(int connId, const std::string& text) {
  if (text.empty()) return;
  note("receive " + std::to_string(connId));
  if (chat_) chat_->receive(connId, text);
}
void ChatModel::onVoiceCallWaiting() {
  note("onVoiceCallWaiting");
  voiceCallStatus = VoiceCallStatus::waitingForResponse;
  if (chat_) chat_->voiceCallChanged();
  voiceCallChanges.set(voiceCallChanges() + 1);
}
void ChatModel::onVoiceCallStarted() {
  note("onVoiceCallStarted");
  voiceCallStatus = VoiceCallStatus::connected;
  if (chat_) chat_->voiceCallChanged();
  voiceCallChanges.set(voiceCallChanges() + 1);
}
void ChatModel::onVoiceCallClosed() {
  note("onVoiceCallClosed");
  voiceCallStatus = VoiceCallStatus::notStarted;
  if (chat_) chat_->voiceCallChanged();
  voiceCallChanges.set(voiceCallChanges() + 1);
}
void ChatModel::onVoiceCallIncoming() {
  note("onVoiceCallIncoming");
  // Only the connection manager is asked to take a call.
  if (!isConnManager) return;
  voiceCallStatus = VoiceCallStatus::incoming;
  if (chat_) chat_->voiceCallChanged();
  voiceCallChanges.set(voiceCallChanges() + 1);
}

void ServerModel::setShowElevation(bool show) {
  note(std::string("setShowElevation ") + (show ? "true" : "false"));
  if (showElevation == show) return;
  showElevation = show;
  if (connections_) connections_->showElevationChanged();
}

namespace {
// The model lives in its session object and its reads are the session's: a session that
// closes ends them.
QCoro::Task<> readId(FFI& ffi) {
  const std::string id = co_await ffi.bind().mainGetMyId();
  ffi.serverModel->serverId.set(formatID(QString::fromStdString(id)).toStdString());
}

QCoro::Task<> readPasswords(FFI& ffi) {
  Corvidex& bind = ffi.bind();
  auto password = bind.mainGetTemporaryPassword();
  auto approve = bind.mainGetOption("approve-mode");
  auto method = bind.mainGetOption("verification-method");
  const std::string temporary = co_await password;
  std::string approveMode = co_await approve;
  std::string verification = co_await method;
  if (approveMode != "password" && approveMode != "click") approveMode.clear();
  if (verification != "use-temporary-password" && verification != "use-permanent-password")
    verification = "use-both-passwords";
  ServerModel& m = *ffi.serverModel;
  m.approveMode.set(approveMode);
  m.verificationMethod.set(verification);
  const bool oneTime = approveMode != "click" && verification != "use-permanent-password";
  m.serverPasswd.set(oneTime && !temporary.empty() ? temporary : std::string("-"));
}
}  // namespace

QCoro::Task<> ServerModel::fetchID() { return readId(parent_); }
QCoro::Task<> ServerModel::updatePasswordModel() { return readPasswords(parent_); }

void ServerModel::startTimer() {
  SessionScope& session = parent_.sessionScope();
  session.spawn(readId(parent_), "fetchID");
  session.spawn(readPasswords(parent_), "updatePasswordModel");
  timer_ = session.clock().periodic(std::chrono::milliseconds(500),
                                    [this, &session] { session.spawn(readPasswords(parent_), "updatePasswordModel"); });
}

QCoro::Task<std::optional<bool>> FileJobEvents::jobDone(OJson evt) {
  note("jobDone");
  if (events) co_return std::optional<bool>(co_await events->jobDone(std::move(evt)));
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
      return used == s.size() ? v : 0;
    } catch (const std::exception&) {}
  }
  return 0;
}

}  // namespace zr
