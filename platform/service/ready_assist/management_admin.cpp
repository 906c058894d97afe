/*
 * Keeps the administration data of the management service in memory and answers the requests that
 * read or change it. Requests come in through answer, which picks a route from the decoded path
 * segments and returns nothing for a path it does not know, so that the caller can try elsewhere.
 * Audit events and connections are numbered as they are added, and those numbers serve as paging
 * cursors. Access is a set of user and computer pairs; it is merged into the group records when
 * they are read and changed over HTTP against a revision. The seeding function fills all of this
 * through the same add methods, groups first.
 */
#include "management_admin.h"

#include "ready_assist_stand_in.h"

#include <algorithm>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

// Ids may be texts or numbers; they are compared by their written form.
std::string idText(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// Reads the paging cursor. The key is compared at the start of each parameter, so a name that
// merely ends in "before" does not match. In "x=1&before=6" the second parameter starts at 4, its
// value at 11, and the result is 6.
std::optional<int64_t> cursorOf(const std::string& query) {
  const std::string key = "before=";
  for (std::size_t at = 0; at < query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    if (query.compare(at, key.size(), key) == 0) {
      try {
        return std::stoll(query.substr(at + key.size(), end - at - key.size()));
      } catch (const std::exception&) {
        // Text that is no number, or one too large for the type, counts as no cursor, and the
        // caller gets the newest page.
        return std::nullopt;
      }
    }
    at = end + 1;
  }
  return std::nullopt;
}

// One page, newest first, of records carrying a "seq": those below the cursor when one is given.
std::pair<Json, Json> page(const std::vector<Json>& newestLast, std::optional<int64_t> before,
                           std::size_t size) {
  Json out = Json::array();
  Json next = nullptr;
  for (auto it = newestLast.rbegin(); it != newestLast.rend(); ++it) {
    // A record without a number counts as 0 and so sorts below any real cursor.
    const int64_t seq = it->value("seq", int64_t{0});
    if (before && seq >= *before) continue;
    // The cursor is set only once a further matching record turns up behind a full page, so a last
    // page that is exactly full still reports null. With 12 events and a size of 5 the pages are
    // 12 to 8 (next 8), 7 to 3 (next 3), then 2 and 1 (next null).
    if (out.size() == size) {
      next = out.back()["seq"];
      break;
    }
    out.push_back(*it);
  }
  return {out, next};
}

// Works on its own copy, so the stored records keep the numbers that later pages depend on.
Json withoutSeq(Json list) {
  for (auto& item : list) item.erase("seq");
  return list;
}

}  // namespace

void ManagementAdministration::addEvent(Json event) {
  // Numbers start at 1 and have no gaps, because events are only ever appended. Removing one would
  // make a later number repeat and upset the cursors.
  event["seq"] = static_cast<int64_t>(events_.size() + 1);
  events_.push_back(std::move(event));
}
void ManagementAdministration::addSession(Json session) { sessions_.push_back(std::move(session)); }
void ManagementAdministration::addTechnician(Json technician) { technicians_.push_back(std::move(technician)); }
// A group has to exist before its computers and users are added: both lookups pass over an unknown
// group id without an error.
void ManagementAdministration::addGroup(std::string id, std::string name) {
  groups_.push_back({std::move(id), std::move(name), {}, {}});
}
// Group ids need to be unique, since the record is moved into the group that matches.
void ManagementAdministration::addComputer(const std::string& groupId, Json computer) {
  for (auto& g : groups_)
    if (g.id == groupId) g.computers.push_back(std::move(computer));
}
void ManagementAdministration::addUser(const std::string& groupId, Json user) {
  for (auto& g : groups_)
    if (g.id == groupId) g.users.push_back(std::move(user));
}
// Granting twice or withdrawing what was not granted changes nothing. The pair carries no group,
// so a user and a computer that share two groups have one common grant. The revision is left alone
// here; save raises it.
void ManagementAdministration::allow(const std::string& userId, const std::string& computerId, bool allowed) {
  if (allowed)
    access_.insert({userId, computerId});
  else
    access_.erase({userId, computerId});
}
bool ManagementAdministration::allowed(const std::string& userId, const std::string& computerId) const {
  return access_.count({userId, computerId}) > 0;
}
void ManagementAdministration::addConnection(Json connection) {
  connection["seq"] = static_cast<int64_t>(connections_.size() + 1);
  connections_.push_back(std::move(connection));
}

// Builds the access page from the groups and the access set. Each user's list is limited to the
// computers of the group being written: a user allowed dev-1, dev-2 and dev-3 shows dev-1 and
// dev-3 under g-1, and dev-2 under g-2.
Json ManagementAdministration::snapshot() const {
  Json groups = Json::array();
  for (const auto& g : groups_) {
    Json users = Json::array();
    // Taken by value on purpose, as the list of ids is added to the copy and the stored user stays
    // without it.
    for (Json u : g.users) {
      Json ids = Json::array();
      for (const auto& c : g.computers)
        if (allowed(idText(u["id"]), idText(c["id"]))) ids.push_back(c["id"]);
      u["computerIds"] = ids;
      users.push_back(std::move(u));
    }
    groups.push_back({{"id", g.id}, {"name", g.name}, {"users", users}, {"computers", g.computers}});
  }
  return {{"revision", "r" + std::to_string(revision_)}, {"groups", groups}};
}

// A reduced view of the snapshot for the activity page, without group ids, user ids or lock
// reasons. The records are read as const, where a missing key is not created, so computers need an
// id and a name, and users a name and an email.
Json ManagementAdministration::activityGroups() const {
  Json groups = Json::array();
  const Json snap = snapshot();
  for (const auto& g : snap["groups"]) {
    Json computers = Json::array();
    for (const auto& c : g["computers"]) computers.push_back({{"id", c["id"]}, {"name", c["name"]}});
    Json users = Json::array();
    for (const auto& u : g["users"])
      users.push_back({{"name", u["name"]},
                       {"email", u["email"]},
                       {"disabled", u.value("disabled", false)},
                       {"computerIds", u["computerIds"]}});
    groups.push_back({{"name", g["name"]}, {"computers", computers}, {"users", users}});
  }
  return groups;
}

// Applies a batch of access changes in a fixed order: check the form, compare the revision, check
// every change, apply, raise the revision, write the audit event. An empty list passes too and
// still raises the revision.
std::optional<ScriptedReply> ManagementAdministration::save(const Json& body, int64_t now, const std::string& actor) {
  if (!body.contains("revision") || !body["revision"].is_string() || !body.contains("changes") ||
      !body["changes"].is_array())
    return errorReply(400, "The access changes are not valid.");
  // Stops a stale page from overwriting newer changes. If two pages were opened at "r1" and the
  // first one saves, the revision becomes "r2" and the second, still sending "r1", gets the 409.
  if (body["revision"] != "r" + std::to_string(revision_))
    return errorReply(409, "Access changed since Manage Users was opened. Close and reopen it to see the latest.");
  // Every change is checked before any applies: a save is all or nothing.
  std::vector<std::pair<std::pair<std::string, std::string>, bool>> apply;
  for (const auto& c : body["changes"]) {
    if (!c.is_object() || !c.contains("userId") || !c.contains("computerId") || !c.contains("groupId") ||
        !c.contains("allowed") || !c["allowed"].is_boolean())
      return errorReply(400, "The access changes are not valid.");
    const std::string group = idText(c["groupId"]), user = idText(c["userId"]), computer = idText(c["computerId"]);
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.id == group; });
    if (g == groups_.end()) return errorReply(404, "That group is no longer available.");
    // The user and the computer must both belong to the group named in the change; existing in
    // some other group is not enough.
    auto u = std::find_if(g->users.begin(), g->users.end(), [&](const Json& x) { return idText(x["id"]) == user; });
    const bool hasComputer = std::any_of(g->computers.begin(), g->computers.end(),
                                         [&](const Json& x) { return idText(x["id"]) == computer; });
    if (u == g->users.end() || !hasComputer) return errorReply(404, "That user or computer is no longer in the group.");
    // These flags must be booleans in user records, because reading a number as a bool throws. The
    // technicians' records use 0 and 1 instead, so the two kinds are not interchangeable.
    if (u->value("locked", false) || u->value("disabled", false))
      return errorReply(403, "That user's access cannot be changed here.");
    // The order of the request is kept, so when a pair occurs twice the later change wins.
    apply.push_back({{user, computer}, c["allowed"].get<bool>()});
  }
  for (const auto& [pair, allowedNow] : apply) allow(pair.first, pair.second, allowedNow);
  ++revision_;
  addEvent({{"time", now},
            {"actor", actor},
            {"event", "access.changed"},
            {"details", {{"reason", std::to_string(apply.size()) + " change(s)"}}}});
  return jsonReply(200, {{"ok", true}, {"revision", "r" + std::to_string(revision_)}});
}

// Routes by segment count and kind. An empty result means the path is not known here, while a
// known path with bad input gets an error reply. The segments arrive decoded, so an id such as
// "s/13" is compared whole.
std::optional<ScriptedReply> ManagementAdministration::answer(bool post, const std::vector<std::string>& seg,
                                                              const std::string& query, const Json& body, int64_t now,
                                                              const std::string& actor) {
  if (seg.size() < 2 || seg[0] != "api") return std::nullopt;
  const std::string& kind = seg[1];
  if (seg.size() == 2 && kind == "audit") {
    auto [events, next] = page(events_, cursorOf(query), kPageSize);
    return jsonReply(200, {{"events", withoutSeq(events)}, {"nextBefore", next}});
  }
  if (seg.size() == 2 && kind == "sessions") return jsonReply(200, {{"sessions", sessions_}});
  if (seg.size() == 2 && kind == "technicians") return jsonReply(200, {{"technicians", technicians_}});
  if (seg.size() == 4 && kind == "sessions" && seg[3] == "revoke") {
    if (!post) return errorReply(405, "Use POST.");
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Json& s) { return idText(s["id"]) == seg[2]; });
    if (it == sessions_.end()) return errorReply(404, "That sign-in has already ended.");
    // The event is written before the erase, since the iterator it reads from is invalid
    // afterwards.
    addEvent({{"time", now}, {"actor", actor}, {"event", "session.revoked"},
              {"details", {{"name", it->value("name", "")}, {"email", it->value("email", "")}}}});
    sessions_.erase(it);
    return jsonReply(200, {{"ok", true}});
  }
  if (seg.size() == 4 && kind == "technicians" && seg[3] == "revoke") {
    if (!post) return errorReply(405, "Use POST.");
    auto it = std::find_if(technicians_.begin(), technicians_.end(),
                           [&](const Json& t) { return idText(t["id"]) == seg[2]; });
    if (it == technicians_.end()) return errorReply(404, "That technician no longer exists.");
    // The choice has to be stated: leaving it out is an error and not taken as a plain sign-out.
    if (!body.contains("disable") || !body["disable"].is_boolean()) return errorReply(400, "Say whether to disable.");
    const bool disable = body["disable"].get<bool>();
    const std::string email = it->value("email", "");
    // Sign-in records hold no technician id, so they are matched by email. These are the records
    // of the sign-in list, held apart from the cookie tokens of ManagementService.
    std::erase_if(sessions_, [&](const Json& s) { return s.value("email", "") == email; });
    // Written as the number 1 to match the 0 and 1 of the seeded records.
    if (disable) (*it)["disabled"] = 1;
    addEvent({{"time", now}, {"actor", actor}, {"event", disable ? "technician.disabled" : "technician.signed_out"},
              {"details", {{"name", it->value("name", "")}, {"email", email}}}});
    return jsonReply(200, {{"ok", true}});
  }
  if (seg.size() == 2 && kind == "group-activity") {
    const auto before = cursorOf(query);
    auto [connections, next] = page(connections_, before, kPageSize);
    return jsonReply(200, {{"groups", activityGroups()},
                       {"connections", withoutSeq(connections)},
                       {"scopeRevision", "s" + std::to_string(scopeRevision_)},
                       {"nextBefore", next}});
  }
  // One path for both directions: any method but POST returns the snapshot, whose revision a later
  // POST must send back.
  if (seg.size() == 2 && kind == "group-user-access") {
    if (!post) return jsonReply(200, snapshot());
    return save(body, now, actor);
  }
  return std::nullopt;
}

// Times are set back from nowMs, so the lists look recent whatever clock the service runs on.
void seedDemoAdministration(ManagementAdministration& admin, int64_t nowMs) {
  const int64_t minute = 60 * 1000;
  admin.addTechnician({{"id", "u-1"}, {"name", "Ada Technician"}, {"email", "tech@example.test"}, {"disabled", 0},
                       {"emergencyAdministrator", 0}, {"quellmarkId", nullptr}});
  admin.addTechnician({{"id", "u-2"}, {"name", "Grace Second-Factor"}, {"email", "mfa@example.test"}, {"disabled", 0},
                       {"emergencyAdministrator", 0}, {"quellmarkId", "qm-2044"}});
  admin.addTechnician({{"id", "u-3"}, {"name", "Lin Support"}, {"email", "lin@example.test"}, {"disabled", 0},
                       {"emergencyAdministrator", 0}, {"quellmarkId", nullptr}});
  // An id with a slash: it must reach the service as one segment.
  admin.addTechnician({{"id", "ops/break-glass"}, {"name", "Break Glass"}, {"email", "glass@example.test"},
                       {"disabled", 0}, {"emergencyAdministrator", 1}, {"quellmarkId", nullptr}});
  admin.addSession({{"id", "s-11"}, {"name", "Lin Support"}, {"email", "lin@example.test"}, {"method", "password"},
                    {"created", nowMs - 90 * minute}});
  admin.addSession({{"id", "s-12"}, {"name", "Grace Second-Factor"}, {"email", "mfa@example.test"},
                    {"method", "quellmark"}, {"created", nowMs - 30 * minute}});
  admin.addSession({{"id", "s/13"}, {"name", "Break Glass"}, {"email", "glass@example.test"},
                    {"method", "emergency_mfa"}, {"created", nullptr}});
  const char* kinds[] = {"session.started", "session.ended", "login", "computer.renamed"};
  // Twelve events, seven minutes apart, from 84 minutes ago to 7 minutes ago. They fill pages of
  // 5, 5 and 2, which exercises both a full and a last page.
  for (int i = 0; i < 12; ++i)
    admin.addEvent({{"time", nowMs - (12 - i) * 7 * minute},
                    {"actor", i % 2 ? "lin@example.test" : "tech@example.test"},
                    {"event", kinds[i % 4]},
                    {"details", {{"name", i % 2 ? "Lin Support" : "Ada Technician"},
                                 {"site_name", i % 3 ? "Reception desk" : "Old laptop"},
                                 {"pc_name", i % 3 ? "WIN-OFFICE" : "LAPTOP-7"}}}});

  admin.addGroup("g-1", "Front office");
  admin.addGroup("g-2", "Warehouse");
  admin.addComputer("g-1", {{"id", "dev-1"}, {"name", "Reception desk"}, {"computerName", "WIN-OFFICE"}});
  admin.addComputer("g-1", {{"id", "dev-3"}, {"name", "Old laptop"}, {"computerName", "LAPTOP-7"}});
  admin.addComputer("g-2", {{"id", "dev-2"}, {"name", "Build box"}, {"computerName", "BUILD-BOX"}});
  // The locked user and the disabled one below let the 403 of save be tried; the other two can be
  // edited.
  const Json ada = {{"id", "u-1"}, {"name", "Ada Technician"}, {"email", "tech@example.test"}, {"locked", true},
                    {"disabled", false}, {"lockedReason", "Admins always have full access."}};
  const Json lin = {{"id", "u-3"}, {"name", "Lin Support"}, {"email", "lin@example.test"}, {"locked", false},
                    {"disabled", false}};
  const Json sam = {{"id", "u-4"}, {"name", "Sam Helper"}, {"email", "sam@example.test"}, {"locked", false},
                    {"disabled", false}};
  const Json old = {{"id", "u-5"}, {"name", "Old Account"}, {"email", "old@example.test"}, {"locked", false},
                    {"disabled", true}};
  admin.addUser("g-1", ada);
  admin.addUser("g-1", lin);
  admin.addUser("g-1", sam);
  admin.addUser("g-2", ada);
  admin.addUser("g-2", lin);
  admin.addUser("g-2", old);
  // Full access is stored as ordinary pairs too, because the snapshot looks at nothing but the
  // access set.
  for (const char* d : {"dev-1", "dev-2", "dev-3"}) admin.allow("u-1", d, true);
  admin.allow("u-3", "dev-1", true);
  admin.allow("u-4", "dev-3", true);
  // Eight connections make pages of 5 and 3. The last one is still active and has no end; numbers
  // 2 and 7 have no start time, and 0, 3 and 6 have an empty user name, so that a page meets
  // missing values.
  for (int i = 0; i < 8; ++i)
    admin.addConnection({{"computerName", i % 2 ? "Build box" : "Reception desk"},
                         {"userName", i % 3 ? "Lin Support" : ""},
                         {"mode", i % 4 == 1 ? "files" : "desktop"},
                         {"startedAt", i % 5 == 2 ? Json(nullptr) : Json(nowMs - (8 - i) * 11 * minute)},
                         {"requestedAt", nowMs - (8 - i) * 11 * minute - minute},
                         {"endedAt", i == 7 ? Json(nullptr) : Json(nowMs - (8 - i) * 11 * minute + 5 * minute)},
                         {"status", i == 7 ? "active" : "ended"}});
}

}  // namespace zr::service
