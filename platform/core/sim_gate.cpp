/*
 * Decides which events a simulated peer answers with when a session tries to connect or the user
 * replies to a prompt. An attempt either ends in an error box, stops at the password or code
 * stage, or returns the caller's welcome events. The caller keeps the Session between calls: its
 * stage says which answer is awaited, and its attempt count drives the planned failures. The
 * functions hold no state of their own.
 */
#include "sim_gate.h"

namespace cvx::core {

namespace {
// A missing field and one of another type both read as empty, which the callers take as "not set".
std::string text(const GateJson& peer, const char* key) {
  auto it = peer.find(key);
  return it != peer.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool flag(const GateJson& peer, const char* key) {
  auto it = peer.find(key);
  return it != peer.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

// hasRetry is sent as the string "true" or "false", not as a JSON boolean.
GateJson SimGate::messageBox(const std::string& type, const std::string& title, const std::string& text, bool retry) {
  return {{"name", "msgbox"}, {"type", type}, {"title", title},
          {"text", text},     {"link", ""},   {"hasRetry", retry ? "true" : "false"}};
}

GateJson SimGate::restarting() { return messageBox("restarting", "Restarting remote device", "remote_restarting_tip"); }

GateJson SimGate::idDoesNotExist() { return messageBox("error", "Connection Error", "ID does not exist"); }

GateJson SimGate::offline() { return messageBox("error", "Connection Error", "Remote desktop is offline"); }

std::vector<GateJson> SimGate::attempt(const GateJson& peer, Session& session, const std::string& known,
                                       const std::vector<GateJson>& welcome) {
  // Counted before any check, so offline and refused attempts use up fail_times as well. The stage
  // reset makes a reconnect pass every prompt again.
  ++session.attempts;
  session.stage = Stage::start;
  if (flag(peer, "offline")) return {offline()};
  const int failTimes = peer.value("fail_times", 0);
  // With fail_times 2, attempts 1 and 2 fail and attempt 3 goes on to the checks below.
  if (session.attempts <= failTimes) {
    std::string why = text(peer, "fail_text");
    return {messageBox("error", "Connection Error", why.empty() ? "Connection reset by peer" : why, true)};
  }
  std::vector<GateJson> out{messageBox("connecting", "Connecting...", "Connection in progress. Please wait.")};
  if (flag(peer, "refuse")) {
    out.push_back(messageBox("error", "Connection Error", "The remote user refused the connection"));
    return out;
  }
  const std::string password = text(peer, "password");
  // No remembered password brings the first prompt, a wrong one the "Wrong Password" prompt. Both
  // wait in the password stage.
  if (!password.empty() && known != password) {
    session.stage = Stage::password;
    out.push_back(known.empty() ? messageBox("input-password", "Password Required", "")
                                : messageBox("re-input-password", "Password Error", "Wrong Password"));
    return out;
  }
  auto rest = afterPassword(peer, session, welcome);
  // The welcome begins with its own "connecting" box.
  if (session.stage == Stage::in) return rest;
  // Reached when a code is still needed: the result is "connecting" followed by "input-2fa".
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<GateJson> SimGate::afterPassword(const GateJson& peer, Session& session,
                                             const std::vector<GateJson>& welcome) {
  if (!text(peer, "two_factor").empty()) {
    session.stage = Stage::twoFactor;
    return {messageBox("input-2fa", "2FA", "")};
  }
  session.stage = Stage::in;
  return welcome;
}

std::vector<GateJson> SimGate::login(const GateJson& peer, Session& session, const std::string& password,
                                     const std::vector<GateJson>& welcome) {
  // An answer nobody asked for, such as a second click after being let in, yields no events and
  // changes nothing.
  if (session.stage != Stage::password) return {};
  // The stage stays at password, so the user can try again without limit.
  if (password != text(peer, "password")) return {messageBox("re-input-password", "Password Error", "Wrong Password")};
  return afterPassword(peer, session, welcome);
}

std::vector<GateJson> SimGate::twoFactor(const GateJson& peer, Session& session, const std::string& code,
                                         const std::vector<GateJson>& welcome) {
  if (session.stage != Stage::twoFactor) return {};
  if (code != text(peer, "two_factor"))
    return {{{"name", "toast"}, {"type", "error"}, {"text", "wrong-2fa-code"}}, messageBox("input-2fa", "2FA", "")};
  session.stage = Stage::in;
  return welcome;
}

}  // namespace cvx::core
