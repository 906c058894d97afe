/*
 * Keeps an estimate of the service's clock and judges each computer's deadline against it. A
 * reply's time is stored together with the steady time of its arrival, and later readings add the
 * steady time passed since. The online check itself is static and uses just the device's fields
 * and the time given.
 */
#include "workspace/presence.h"

#include "foundation/core/clock.h"

#include <stdexcept>

namespace zr {

ZantorRemotePresence::ZantorRemotePresence(Clock& clock) : clock_(clock), startedAt_(clock.steadyMs()) {}

int64_t ZantorRemotePresence::elapsed() const { return clock_.steadyMs() - startedAt_; }

void ZantorRemotePresence::received(const Json& response) {
  const Json* time = response.is_object() && response.contains("serverTime") ? &response["serverTime"] : nullptr;
  if (time && !time->is_null()) {
    if (!time->is_number()) throw std::invalid_argument("the device list's serverTime is not a number");
    serverTime_ = time->is_number_float() ? static_cast<int64_t>(time->get<double>()) : time->get<int64_t>();
  } else {
    serverTime_ = clock_.nowMs();
  }
  receivedAt_ = elapsed();
}

// A serverTime of 1000 received at elapsed 200 reads as 1500 at elapsed 700.
int64_t ZantorRemotePresence::serverNow() const { return serverTime_ + elapsed() - receivedAt_; }

bool ZantorRemotePresence::onlineAt(const Json& device, int64_t serverNow) {
  if (!device.is_object()) return false;
  auto flag = [&](const char* key) { return device.contains(key) && device[key].is_boolean() && device[key].get<bool>(); };
  if (flag("paused")) return false;
  // A missing or non-numeric "revoked" counts as offline too; a numeric zero is required.
  if (!device.contains("revoked") || !device["revoked"].is_number() || device["revoked"].get<double>() != 0)
    return false;
  if (device.contains("online") && device["online"] == false) return false;
  double deadline;
  if (device.contains("onlineUntil") && !device["onlineUntil"].is_null()) {
    if (!device["onlineUntil"].is_number()) return false;
    deadline = device["onlineUntil"].get<double>();
  } else if (device.contains("lastSeen") && device["lastSeen"].is_number()) {
    // Used when "onlineUntil" is absent or null: lastSeen 100000 gives deadline 175000, and at
    // 175000 exactly the computer is already offline.
    deadline = device["lastSeen"].get<double>() + kLastSeenGraceMs;
  } else {
    return false;
  }
  return static_cast<double>(serverNow) < deadline;
}

}  // namespace zr
