#pragma once

#include <optional>
#include <string>

namespace cvx::core {

// What a one-time support run hands the engine: the launcher's run folder with its host.json.
struct ReadyAssistRun {
  std::string target;     // the ID this engine answers to
  std::string serverKey;  // the rendezvous server's key (standard Base64)
  std::string routeKey;   // the key a technician's launch address must carry
};

// The run of ZANTORREMOTE_READYASSIST_DIR, when it holds a usable host.json.
std::optional<ReadyAssistRun> readyAssistRun();

// The route key of a one-time session: the server key, a tilde and a token that the service and
// the engine both derive from the host token, so the token itself never reaches the technician.
std::string readyAssistRouteKey(const std::string& serverKey, const std::string& hostToken, const std::string& target);

}  // namespace cvx::core
