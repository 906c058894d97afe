/*
 * Computes each generated peer from its index alone, so the records and the online answers agree
 * without any stored state. The count is read from the environment on every call, and both other
 * functions take their range from it.
 */
#include "sim_recent.h"

#include <cstdlib>
#include <optional>

namespace cvx::core {

namespace {
// Even at kMaxCount the last id is 700099999, so ids keep the nine digits that
// simulatedRecentOnline checks for.
constexpr long long kFirstId = 700000000;
constexpr int kMaxCount = 100000;
const char* const kPlatforms[] = {"Windows", "Linux", "Mac OS"};
const char* const kUsers[] = {"ann", "bob", "chen", "dana", ""};
}  // namespace

int simulatedRecentCount() {
  const char* v = std::getenv("ZANTORREMOTE_SIM_RECENT_PEERS");
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (!end || *end || n <= 0) return 0;
  // strtol saturates on overflow, so a huge number is capped here too, before the cast to int.
  return n > kMaxCount ? kMaxCount : static_cast<int>(n);
}

nlohmann::ordered_json simulatedRecentPeers() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const int n = simulatedRecentCount();
  for (int i = 0; i < n; ++i) {
    out.push_back({{"id", std::to_string(kFirstId + i)},
                   {"username", kUsers[i % 5]},
                   {"hostname", "desk-" + std::to_string(i)},
                   {"platform", kPlatforms[i % 3]}});
  }
  return out;
}

std::optional<bool> simulatedRecentOnline(const std::string& id) {
  const int n = simulatedRecentCount();
  if (n == 0 || id.size() != 9) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(id.c_str(), &end, 10);
  if (!end || *end || v < kFirstId || v >= kFirstId + n) return std::nullopt;
  // 700000000 and 700000003 are online, 700000001 and 700000002 are not.
  return (v - kFirstId) % 3 == 0;
}

}  // namespace cvx::core
