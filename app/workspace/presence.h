#pragma once
// Whether a managed computer counts as online: the service gives a deadline per computer and
// its own clock reading; that reading moves on by the window's steady clock, so neither a wrong
// local clock nor a refresh that keeps failing keeps a computer online.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace zr {

class Clock;

inline constexpr int64_t kLastSeenGraceMs = 75'000;

class ZantorRemotePresence {
public:
  using Json = nlohmann::ordered_json;
  explicit ZantorRemotePresence(Clock& clock);

  // The clock of a device-list reply; a "serverTime" that is not a number throws.
  void received(const Json& response);
  // The service's clock now, in ms since the epoch.
  int64_t serverNow() const;
  bool online(const Json& device) const { return onlineAt(device, serverNow()); }
  static bool onlineAt(const Json& device, int64_t serverNow);

private:
  int64_t elapsed() const;
  Clock& clock_;
  int64_t startedAt_;
  int64_t receivedAt_ = 0;
  int64_t serverTime_ = 0;
};

}  // namespace zr
