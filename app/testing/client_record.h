#pragma once
// A client record of the connection manager as the core sends it: an authorized controller named
// "Ann" with every permission but input blocking, not ended, no voice call.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace zr::testing {

nlohmann::ordered_json clientRecord(int64_t id, const std::string& peer, bool fileTransfer = false);

}  // namespace zr::testing
