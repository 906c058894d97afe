#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace cvx::core {

// What a one-time support run hands the engine: the launcher's run folder with its host.json.
struct ReadyAssistRun {
  std::string target;     // the ID this engine answers to
  std::string serverKey;  // the rendezvous server's key (standard Base64)
  std::string routeKey;   // the key a technician's launch address must carry
  std::string server;     // the service's origin, which the engine asks with the host token
  std::string hostToken;
};

// The run of ZANTORREMOTE_READYASSIST_DIR, when it holds a usable host.json.
std::optional<ReadyAssistRun> readyAssistRun();

// The route key of a one-time session: the server key, a tilde and a token that the service and
// the engine both derive from the host token, so the token itself never reaches the technician.
std::string readyAssistRouteKey(const std::string& serverKey, const std::string& hostToken, const std::string& target);

// The name of the technician whom the customer allowed in this run, as the service says it to the
// holder of the host token; none when it names nobody, cannot be reached or does not answer within
// `limit`. Only a loopback service may be trusted by the authority of ZANTORREMOTE_SERVICE_CA_FILE.
std::optional<std::string> approvedTechnicianName(const ReadyAssistRun& run, std::chrono::milliseconds limit);

}  // namespace cvx::core
