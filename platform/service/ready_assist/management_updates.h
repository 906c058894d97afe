#pragma once
// The Host update half of the management service: the update state of one computer with
// its approval, and fleet roll-outs that update the chosen Hosts one at a time on the
// service's clock and stop on a failure. ManagementService hands it the device list and
// every path, under its own lock.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zr::service {

struct ScriptedReply;

class ManagementUpdates {
public:
  using Json = nlohmann::ordered_json;
  // How long each step of one Host's update takes on the service's clock.
  static constexpr int64_t kStepMs = 3'000;
  // A roll-out takes at most this many Hosts.
  static constexpr std::size_t kRolloutLimit = 500;
  // An approval for an offline Host waits this long for it to come online.
  static constexpr int64_t kApprovalExpiryMs = 3'600'000;

  // `segments` are the path's percent-decoded segments ("api", ...); `devices` the service's
  // computer records, whose "version" and "hostUpdate" this half keeps current.
  std::optional<ScriptedReply> answer(bool post, const std::vector<std::string>& segments, const Json& body,
                                      int64_t now, const std::string& role, std::vector<Json>& devices);
  // Moves every job and the roll-out on to `now`.
  void advance(int64_t now, std::vector<Json>& devices);

  // The release offered to every Host older than it.
  void setRelease(std::string version, int64_t build);
  // The next update of this computer fails while installing.
  void failNext(const std::string& deviceId) { failing_.push_back(deviceId); }
  const std::optional<Json>& rollout() const { return rollout_; }
  std::vector<Json> rollouts() const { return history_; }

private:
  struct Job {
    std::string deviceId;
    std::string fromVersion;
    std::string version;
    int64_t build = 0;
    int64_t approvedAt = 0;
    std::optional<int64_t> startedAt;  // when the Host took it (it was online)
    std::string phase = "queued";
    bool failed = false;
  };
  Json state(const Json& device, int64_t now) const;
  Json hostList(const std::vector<Json>& devices, int64_t now) const;
  Job* jobFor(const std::string& deviceId);
  const Job* jobFor(const std::string& deviceId) const;
  bool eligible(const Json& device, int64_t now, std::string* reason) const;
  void advanceRollout(int64_t now, std::vector<Json>& devices);

  std::string releaseVersion_ = "1.4.2";
  int64_t releaseBuild_ = 1402;
  std::vector<Job> jobs_;
  std::vector<std::string> failing_;
  std::optional<Json> rollout_;
  std::vector<Json> history_;
  std::vector<Json> recoveries_;  // per device: the last job's outcome, for reconnect recovery
  std::map<std::string, int64_t> finishedAt_;  // per device: when its last job ended
  int64_t lastAdvance_ = 0;
  uint64_t counter_ = 0;
};

}  // namespace zr::service
