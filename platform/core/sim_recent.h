#pragma once
// Many recent peers on demand: ZANTORREMOTE_SIM_RECENT_PEERS=N gives the recent list N
// generated computers (after the stored ones), so that a user or a benchmark can load
// thousands. Every third of them answers as online.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace cvx::core {

// The count asked for by the environment; 0 when unset or not a number. Capped at 100000.
int simulatedRecentCount();
// The stored records of the generated peers.
nlohmann::ordered_json simulatedRecentPeers();
// Whether `id` is a generated peer that answers as online; none for any other id.
std::optional<bool> simulatedRecentOnline(const std::string& id);

}  // namespace cvx::core
