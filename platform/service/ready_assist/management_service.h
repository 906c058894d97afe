#pragma once
// The technician side of the management service: accounts, sessions by cookie, computers,
// groups, sharing, invitations, wake-up and the rest, with state. The HTTPS server of
// ReadyAssistStandIn hands it every path that is not the launcher's.

#include "management_admin.h"
#include "management_updates.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zr::service {

struct RecordedRequest;
struct ScriptedReply;

// The token forms the service issues: a prefix, then 43 URL-safe Base64 characters.
struct TokenPrefixes {
  std::string session = "zrs1_";
  std::string control = "zrc1_";
  std::string route = "zrr1_";
  std::string callback = "zrcb1_";
  std::string email = "zrem1_";
};

struct ManagementAccount {
  std::string id = "u-1";
  std::string email = "tech@example.test";
  std::string password = "correct horse";
  std::string name = "Ada Technician";
  std::string role = "admin";
  // Empty: no second factor; else the code the authenticator shows.
  std::string totpCode;
};

class ManagementService {
public:
  using Json = nlohmann::ordered_json;
  // `serviceHost` is what launch addresses name after "/r@"; `now` the service's clock (ms).
  ManagementService(std::string origin, std::string serviceHost, std::function<int64_t()> now = {});

  // Answers one request; none when the path is not the management service's.
  std::optional<ScriptedReply> answer(const RecordedRequest& request);

  // The service's clock from now on (tests hold it still).
  void setClock(std::function<int64_t()> now);
  // The service's clock, ms since 1970.
  int64_t now() const;

  // Seeding and inspection, for tests and the program.
  void addAccount(ManagementAccount account);
  void addDevice(Json device);
  void addGroup(Json group);
  void removeGroup(const std::string& groupId);
  // A computer's presence: online until `untilMs` on the service's clock (its check-ins stop).
  void setOnline(const std::string& deviceId, bool online, int64_t untilMs);
  // A computer that checks in every kCheckInEvery while it is up, from `sinceMs` on: up for
  // `upForMs`, then down for `downForMs` (0: never down), and so on. Each check-in moves its
  // deadline ("onlineUntil") to kCheckInLease after it, so it turns offline once that passes.
  void setCheckIns(const std::string& deviceId, int64_t sinceMs, int64_t upForMs, int64_t downForMs = 0);
  static constexpr int64_t kCheckInEvery = 15'000;
  static constexpr int64_t kCheckInLease = 25'000;
  Json device(const std::string& deviceId) const;
  std::vector<std::string> liveSessions() const;
  // The browser's part of a browser or e-mail sign-in: the receiver address the service
  // sends the browser to, with the attempt's state and a fresh one-time code.
  std::optional<std::string> callbackFor(const std::string& state);
  // The e-mail last "sent" for an attempt: the sign-in link's state, or none.
  std::optional<std::string> lastEmailState() const;
  // The "/api/me" record of an account (null when none has the address).
  Json recordOf(const std::string& email) const;
  // The account a cookie header signs in, or none.
  std::optional<ManagementAccount> accountFor(const std::string& cookieHeader) const;
  const TokenPrefixes& prefixes() const { return prefixes_; }
  std::string controlPassword();
  std::string routeKey();
  // `bytes` random bytes as URL-safe Base64 without padding.
  static std::string randomUrlSafe(std::size_t bytes);
  // A query value with "+", "/", "=" and "&" escaped.
  static std::string escapeQueryValue(const std::string& value);
  std::string serviceHost() const { return serviceHost_; }
  // The administration half: seed it before the service answers, or under `edit`.
  void editAdministration(const std::function<void(ManagementAdministration&)>& edit);
  // The Host update half: releases, failures to stage, roll-outs to inspect.
  void editUpdates(const std::function<void(ManagementUpdates&)>& edit);

private:
  struct Attempt {
    std::string state;
    std::string pollToken;
    int port = 0;
    bool email = false;
    bool remembered = false;
    std::string accountEmail;
    std::string code;  // issued to the browser; good once
    bool signedIn = false;
  };
  ScriptedReply signedInReply(const ManagementAccount& account, bool remembered);
  std::string token(const std::string& prefix);
  std::optional<ManagementAccount> accountLocked(const std::string& cookieHeader) const;
  Json* deviceLocked(const std::string& id);
  // Brings every checking-in computer's presence to the service's clock.
  void checkInsLocked(int64_t now);
  ScriptedReply routeLocked(const RecordedRequest& request, const std::string& path, const std::string& query,
                            const Json& body);
  // Rename, delete, groups, sharing and invitations (fleet_actions.cpp); none for other paths.
  std::optional<ScriptedReply> fleetActionsLocked(const ManagementAccount& account, bool post, const std::string& path,
                                                  const std::string& query, const Json& body);

  std::string origin_;
  std::string serviceHost_;
  std::function<int64_t()> now_;
  TokenPrefixes prefixes_;
  mutable std::mutex mu_;
  uint64_t counter_ = 0;
  std::vector<ManagementAccount> accounts_;
  std::map<std::string, std::string> sessions_;  // token -> account e-mail
  std::vector<Json> devices_;
  std::vector<Json> groups_;
  std::vector<Json> invites_;
  std::vector<Json> shares_;
  std::vector<Json> wakeAttempts_;
  std::map<std::string, Json> wakeState_;  // by computer id (fleet_actions.cpp)
  struct CheckIns {
    int64_t since = 0;
    int64_t upFor = 0;
    int64_t downFor = 0;
  };
  std::map<std::string, CheckIns> checkIns_;  // by computer id
  uint64_t groupCounter_ = 0;
  std::map<std::string, Attempt> attempts_;  // by state
  std::optional<std::string> lastEmailState_;
  ManagementAdministration admin_;
  ManagementUpdates updates_;
};

// A fleet to try the workspace with: a technician account and a few computers.
void seedDemoFleet(ManagementService& service, int64_t nowMs);
// Four more computers in a third group, on other platforms and in other states, for manual runs.
void seedMoreComputers(ManagementService& service, int64_t nowMs);
// The presence of a running service: the computers that are up check in on the service's clock,
// and one of them comes and goes.
void seedCheckIns(ManagementService& service, int64_t nowMs);

}  // namespace zr::service
