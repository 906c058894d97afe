#pragma once
// The administration half of the management service: the audit trail, the technicians'
// sign-ins, the technicians, the group-scoped activity and the user-by-computer access
// with its revision. ManagementService hands it every path it does not know itself, under
// its own lock.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zr::service {

struct ScriptedReply;

class ManagementAdministration {
public:
  using Json = nlohmann::ordered_json;
  // Events and connections per page: small, so that paging shows with a handful of rows.
  static constexpr std::size_t kPageSize = 5;

  // `segments` are the path's percent-decoded segments ("api", ...); `actor` the signed-in name.
  std::optional<ScriptedReply> answer(bool post, const std::vector<std::string>& segments, const std::string& query,
                                      const Json& body, int64_t now, const std::string& actor);

  // Seeding and inspection.
  void addEvent(Json event);  // newest last
  void addSession(Json session);
  void addTechnician(Json technician);
  void addGroup(std::string id, std::string name);
  void addComputer(const std::string& groupId, Json computer);
  void addUser(const std::string& groupId, Json user);
  void allow(const std::string& userId, const std::string& computerId, bool allowed);
  bool allowed(const std::string& userId, const std::string& computerId) const;
  void addConnection(Json connection);  // newest last
  // The set of administered groups changed (a group was assigned or withdrawn).
  void bumpScope() { ++scopeRevision_; }
  int revision() const { return revision_; }
  const std::vector<Json>& sessions() const { return sessions_; }
  const std::vector<Json>& technicians() const { return technicians_; }

private:
  struct Group {
    std::string id;
    std::string name;
    std::vector<Json> computers;
    std::vector<Json> users;  // without "computerIds": access lives in `access_`
  };
  Json snapshot() const;
  Json activityGroups() const;
  std::optional<ScriptedReply> save(const Json& body, int64_t now, const std::string& actor);

  std::vector<Json> events_;
  std::vector<Json> sessions_;
  std::vector<Json> technicians_;
  std::vector<Group> groups_;
  std::set<std::pair<std::string, std::string>> access_;  // (user id, computer id)
  std::vector<Json> connections_;
  int revision_ = 1;
  int scopeRevision_ = 1;
};

// A few technicians, sign-ins, events and groups to try the administration pages with.
void seedDemoAdministration(ManagementAdministration& admin, int64_t nowMs);

}  // namespace zr::service
