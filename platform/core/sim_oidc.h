#pragma once
// A provider sign-in as the stand-in core runs it: the sign-in address it hands out
// points at the standard API's stand-in, which finishes the sign-in once the address
// is opened; the core then reads the reply from the stand-in.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace cvx::core {

// The sign-in reply for the address `authUrl` once its sign-in is finished; none before,
// or when the server cannot be reached (2 s at most).
std::optional<nlohmann::ordered_json> fetchOidcReply(const std::string& authUrl);

}  // namespace cvx::core
