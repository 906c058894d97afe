// More computers for manual runs of the technician edition: other platforms, a third group and
// the states the computer table shows (paused, updating, never connected).
#include "management_service.h"

namespace zr::service {

void seedMoreComputers(ManagementService& service, int64_t nowMs) {
  using Json = nlohmann::ordered_json;
  const int64_t day = 24 * 3600 * 1000LL;
  service.addGroup({{"id", "g-3"}, {"name", "Lab"}});
  auto device = [&](const char* id, const char* engine, const char* site, const char* pc, const char* platform,
                    Json windowsVersion, bool online, bool paused, Json hostUpdate, Json enrolledAt) {
    Json d = {{"id", id},
              {"corvidexId", engine},
              {"siteName", site},
              {"pcName", pc},
              {"platform", platform},
              {"windowsVersion", std::move(windowsVersion)},
              {"paused", paused},
              {"revoked", 0},
              {"online", online},
              {"onlineUntil", online ? nowMs + 365 * day : nowMs - day},
              {"lastSeen", online ? nowMs : nowMs - 3 * day},
              {"groupName", "Lab"},
              {"groups", Json::array({{{"id", "g-3"}}})},
              {"canManageGroups", true},
              {"fileTransferAvailable", true},
              {"hostUpdate", std::move(hostUpdate)},
              {"enrolledAt", std::move(enrolledAt)},
              {"lastConnectedAt", nullptr}};
    d["remoteEnabled"] = true;
    service.addDevice(d);
  };
  device("dev-4", "444444444", "Design Mac", "MAC-STUDIO", "darwin", nullptr, false, false, nullptr, nowMs - day);
  device("dev-5", "555555555", "Build runner", "ci-runner-01", "ubuntu", nullptr, true, true, nullptr,
         nowMs - 3 * day);
  device("dev-6", "666666666", "Accounts PC", "ACCT-01", "windows", "8.1", true, false, Json{{"phase", "queued"}},
         nowMs - 10 * day);
  device("dev-7", "777777777", "Kiosk", "KIOSK-2", "windows", "11", false, false, nullptr, nullptr);
  // Its connection drops 40 s after it comes up, so reconnect recovery can be watched.
  device("dev-8", "161616161", "Shaky link", "SHAKY-LINK", "windows", "10.0.19045", true, false, nullptr,
         nowMs - 5 * day);
}

void seedCheckIns(ManagementService& service, int64_t nowMs) {
  // The computers that are up check in for as long as the service runs.
  for (const char* id : {"dev-1", "dev-5", "dev-6", "dev-8"}) service.setCheckIns(id, nowMs, 1);
  // The build box sleeps a minute in every three: it turns offline on the page once its last
  // check-in's deadline passes, and comes back with its next check-in.
  service.setCheckIns("dev-2", nowMs, 2 * 60'000, 60'000);
}

}  // namespace zr::service
