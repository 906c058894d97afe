#pragma once
// What a simulated peer asks before it lets a connection in, and how it turns
// one away. Fields of the peer (all optional):
//   "password"    the one password it accepts; "input-password" until it is given
//   "two_factor"  the one code it accepts after the password; "input-2fa" until then
//   "refuse"      true: the remote user turns every connection down
//   "offline"     true: the peer cannot be reached
//   "fail_times"  the first n attempts of a session fail with a retryable error,
//                 "fail_text" saying why ("Connection reset by peer")
// The message boxes are those a real core raises for the same cases.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace cvx::core {

using GateJson = nlohmann::ordered_json;

class SimGate {
public:
  enum class Stage { start, password, twoFactor, in };
  // One session's way through the gate; a reconnect starts it again.
  struct Session {
    Stage stage = Stage::start;
    int attempts = 0;
  };

  // A connection attempt (the session's stream opens, or it reconnects). `known` is the
  // password the connection brought or the one remembered for the peer; `welcome` the
  // events of a connection that is let in.
  static std::vector<GateJson> attempt(const GateJson& peer, Session& session, const std::string& known,
                                       const std::vector<GateJson>& welcome);
  // The user's answer to "input-password" (compared as typed).
  static std::vector<GateJson> login(const GateJson& peer, Session& session, const std::string& password,
                                     const std::vector<GateJson>& welcome);
  // The user's answer to "input-2fa".
  static std::vector<GateJson> twoFactor(const GateJson& peer, Session& session, const std::string& code,
                                         const std::vector<GateJson>& welcome);

  static GateJson messageBox(const std::string& type, const std::string& title, const std::string& text,
                             bool retry = false);
  // What a peer that restarts or drops off raises in its running sessions.
  static GateJson restarting();
  static GateJson offline();
  // What the core answers for an id that no peer has.
  static GateJson idDoesNotExist();

private:
  static std::vector<GateJson> afterPassword(const GateJson& peer, Session& session,
                                             const std::vector<GateJson>& welcome);
};

}  // namespace cvx::core
