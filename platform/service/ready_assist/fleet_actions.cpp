// The management service's answers to the technician's per-computer work: rename, delete,
// group membership and group creation, sharing with a new or an existing user, and host
// invitations with their history. Each keeps the state a later request reads back.
#include "management_service.h"

#include "ready_assist_stand_in.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

// Cuts a path at its slashes after dropping the leading one: "/api/devices/dev-1/wake" gives
// "api", "devices", "dev-1", "wake". The path must not be empty, because substr(1) would throw.
// Escapes are left as they are.
std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream in(path.substr(1));
  std::string part;
  while (std::getline(in, part, '/')) out.push_back(part);
  return out;
}

// Decodes one form value: "a%20b+c" becomes "a b c". A percent sign without two hex digits after
// it is kept literally, and checking the digits first means stoi can't throw. The casts are needed
// because isxdigit is undefined for negative char values.
std::string decodeForm(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      // For "%41" the digits "41" read as 65, the letter A. Adding 2 here and 1 in the loop moves
      // past all three characters.
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Returns the decoded value of the first pair with this name. A missing name, a name without "="
// and an empty value all give an empty string, so callers can't tell them apart. Names are
// compared without decoding.
std::string formValue(const std::string& query, const std::string& key) {
  std::stringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? std::string() : decodeForm(pair.substr(eq + 1));
  }
  return {};
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Text of nothing but white space ends here, as substr would throw on npos. Callers then need
  // just one check for empty input.
  if (first == std::string::npos) return {};
  // For " Lab " the first kept position is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Turns 12 random bytes into 24 hex digits, the high half of a byte first: 0xA7 adds "a" and then
// "7". The result needs no escaping in an address.
std::string randomLink() {
  unsigned char b[12];
  RAND_bytes(b, sizeof b);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Membership is decided by the ids in "groups"; the separate "groupName" text plays no part. A
// device without a proper "groups" array belongs to no group.
bool inGroup(const Json& device, const std::string& groupId) {
  if (!device.contains("groups") || !device["groups"].is_array()) return false;
  for (const auto& g : device["groups"])
    if (g.is_object() && g.value("id", "") == groupId) return true;
  return false;
}

}  // namespace

// Matches the request against its paths in turn and answers the first that fits; nullopt tells the
// caller that none did. It takes no lock itself while it reads and changes the shared devices,
// groups, shares and invitations. A POST body must be a JSON object, because value() throws on
// other types.
std::optional<ScriptedReply> ManagementService::fleetActionsLocked(const ManagementAccount& account, bool post,
                                                                   const std::string& path, const std::string& query,
                                                                   const Json& body) {
  const bool admin = account.role == "admin";
  const std::vector<std::string> seg = parts(path);  // "api", kind, ...
  // Returns an empty string for an unknown id, so the branches below also use it to test whether a
  // group exists.
  auto groupName = [&](const std::string& id) {
    for (const auto& g : groups_)
      if (g.value("id", "") == id) return g.value("name", "");
    return std::string();
  };
  // Deleting a computer writes a time into "revoked" and keeps the record. An absent or zero value
  // therefore means the computer still exists.
  auto live = [](const Json& d) { return !d.contains("revoked") || d["revoked"] == 0; };
  // Deleted computers keep their group ids, so they have to be left out of the count here.
  auto groupCount = [&](const std::string& id) {
    int n = 0;
    for (const auto& d : devices_)
      if (live(d) && inGroup(d, id)) ++n;
    return n;
  };

  // A deleted computer leaves the list.
  if (path == "/api/devices" && !post) {
    Json list = Json::array();
    for (const auto& d : devices_)
      if (live(d)) list.push_back(d);
    return jsonReply(200, {{"devices", list}, {"serverTime", now_()}});
  }
  // Wake-up: the report of one computer and the attempts that send its wake packets.
  if (seg.size() == 5 && seg[1] == "devices" && seg[3] == "wake" && (seg[4] == "options" || seg[4] == "attempts")) {
    Json* d = deviceLocked(seg[2]);
    // An unknown id and a deleted computer get the same 404. The null test must come first, since
    // live() reads through the pointer.
    if (!d || !live(*d)) return errorReply(404, "That computer no longer exists.");
    const std::string id = seg[2];
    // A reference into the stored map, created on first use, so what an attempt writes is there
    // for later requests.
    Json& state = wakeState_[id];
    // "requests" keeps the latest result for a method, and "until" the time in milliseconds from
    // which that method may be used again.
    if (!state.is_object()) state = {{"requests", Json::object()}, {"until", Json::object()}};
    // An attempt updates the state and then runs on into the report below, so both paths answer in
    // the same form.
    if (seg[4] == "attempts") {
      if (!post) return errorReply(405, "Use POST.");
      const std::string method = body.value("method", "");
      if (method != "helper" && method != "router") return errorReply(400, "Choose a wake method.");
      // The wait applies to one method at a time: a helper attempt doesn't block a router attempt.
      // At exactly the stored time a new attempt is accepted.
      if (state["until"].contains(method) && state["until"][method].get<int64_t>() > now_())
        return errorReply(429, "Wait one minute between attempts with this method.");
      Json deliveries = Json::array();
      // Nothing is sent on the network from here. The deliveries are made-up results: one for each
      // other computer that is live, online and on Windows, with fixed addresses.
      if (method == "helper") {
        for (const auto& h : devices_)
          if (h.value("id", "") != id && live(h) && h.value("online", false) && h.value("platform", "") == "windows")
            deliveries.push_back({{"name", h.value("siteName", "").empty() ? h.value("pcName", "") : h.value("siteName", "")},
                                  {"status", "sent"},
                                  {"subnetMatch", true},
                                  {"subnetIndependent", true},
                                  {"adapters", Json::array({{{"address", "192.168.1.20"}, {"prefix", 24}, {"mac", "00-15-5D-01-02-03"}}})},
                                  {"results", Json::array({{{"sourceAddress", "192.168.1.20"}, {"prefix", 24}, {"mac", "00-15-5D-0A-0B-0C"}, {"sent", true}}})}});
      } else {
        deliveries.push_back({{"name", "Site router"},
                              {"status", "sent"},
                              {"results", Json::array({{{"mac", "00-15-5D-0A-0B-0C"}, {"sent", true}}})}});
      }
      state["requests"][method] = {{"status", "sent"},
                                   {"message", method == "helper" ? "Wake packets sent by a PC on the same network."
                                                                  : "Wake packet sent to port " +
                                                                        std::to_string(body.value("port", 9)) + "."},
                                   {"deliveries", deliveries},
                                   {"targetAdapters", Json::array({{{"address", "192.168.1.30"}, {"prefix", 24}, {"mac", "00-15-5D-0A-0B-0C"}}})}};
      // 60'000 ms is the one minute named in the 429 message.
      state["until"][method] = now_() + 60'000;
    }
    // An attempt waits for the computer; after the cool-down it reads as delivered.
    Json requests = state["requests"];
    Json cooldown = Json::object();
    for (const char* m : {"helper", "router"}) {
      // With "until" at 160000 and the clock at 100000, 60000 ms are left and the request still
      // reads "sent". From 160000 on, the remaining time is reported as 0 and the status as
      // "delivered". Only the copy in requests changes; the stored status stays "sent".
      const int64_t left = state["until"].contains(m) ? state["until"][m].get<int64_t>() - now_() : 0;
      cooldown[m] = left > 0 ? left : 0;
      if (requests.contains(m) && left <= 0) requests[m]["status"] = "delivered";
    }
    // The manual list takes every other live Windows computer, whether eligible or not; helpers
    // takes the eligible ones with the same group name. With the demo computers and dev-4 as the
    // target, dev-8 is in both lists, while dev-6 (update queued) and dev-7 (offline) are only in
    // the manual one.
    Json helpers = Json::array();
    Json manual = Json::array();
    for (const auto& h : devices_) {
      if (h.value("id", "") == id || !live(h) || h.value("platform", "") != "windows") continue;
      // A missing "hostUpdate" reads as null, the same as no update under way.
      const bool eligible = h.value("online", false) && h.value("hostUpdate", Json()).is_null();
      Json groups = Json::array();
      // Devices store just the ids of their groups, so the names are looked up for the answer.
      for (const auto& g : h.value("groups", Json::array())) groups.push_back({{"name", groupName(g.value("id", ""))}});
      Json entry = {{"id", h["id"]},
                    {"name", h.value("siteName", "").empty() ? h.value("pcName", "") : h.value("siteName", "")},
                    {"version", "0.2.90"},
                    {"eligible", eligible},
                    {"subnetIndependent", true},
                    {"previousWanMatch", false},
                    {"groups", groups}};
      manual.push_back(entry);
      if (eligible && h.value("groupName", "") == d->value("groupName", "")) helpers.push_back(entry);
    }
    Json sameLan = {{"helpers", helpers}, {"manualHelpers", manual}, {"manualAllowed", true}, {"ready", !helpers.empty()}};
    // The reason is added only when there is no helper to offer, which is also when "ready" is
    // false.
    if (helpers.empty()) sameLan["reason"] = "No managed PC shares this computer's WAN IP right now.";
    return jsonReply(200, {{"online", d->value("online", false)},
                       {"sameLan", sameLan},
                       {"remote", {{"port", 9}}},
                       {"requests", requests},
                       {"cooldownMs", cooldown}});
  }
  // The public address last recorded: none for a computer that never checked in.
  if (seg.size() == 4 && seg[1] == "devices" && seg[3] == "wan-ip" && !post) {
    Json* d = deviceLocked(seg[2]);
    if (!d || !live(*d)) return errorReply(404, "That computer no longer exists.");
    // Both times have to be numbers. The demo computer dev-7 has a null "enrolledAt", so it gets
    // no address and no "observedAt", even though it has a "lastSeen".
    const bool seen = d->contains("enrolledAt") && (*d)["enrolledAt"].is_number() && d->contains("lastSeen") &&
                      (*d)["lastSeen"].is_number();
    Json out = {{"ip", seen ? d->value("wanIp", "203.0.113.7") : ""}, {"online", d->value("online", false)}};
    if (seen) out["observedAt"] = (*d)["lastSeen"];
    return jsonReply(200, out);
  }
  if (seg.size() == 4 && seg[1] == "devices" && (seg[3] == "rename" || seg[3] == "revoke" || seg[3] == "groups")) {
    // Rename, revoke and groups share this lookup, so none of them can act on a deleted computer.
    Json* d = deviceLocked(seg[2]);
    if (!d || !live(*d)) return errorReply(404, "That computer no longer exists.");
    if (seg[3] == "rename") {
      if (!post) return errorReply(405, "Use POST.");
      const std::string name = trimmed(body.value("name", ""));
      if (name.empty()) return errorReply(400, "Enter a name.");
      // The limit is checked after trimming and counts bytes, so a letter that takes two bytes in
      // UTF-8 counts twice.
      if (name.size() > 100) return errorReply(400, "The name is too long.");
      (*d)["siteName"] = name;
      return jsonReply(200, {{"device", *d}});
    }
    if (seg[3] == "revoke") {
      if (!post) return errorReply(405, "Use POST.");
      if (!admin) return errorReply(403, "Only administrators can delete computers.");
      (*d)["revoked"] = now_();
      // The record stays in devices_; later requests for it get a 404 through live(), and the
      // device list skips it.
      return jsonReply(200, {{"ok", true}});
    }
    if (post) {
      if (!body.contains("groupIds") || !body["groupIds"].is_array() || body["groupIds"].empty())
        return errorReply(400, "Select at least one group.");
      // The new list is built aside and stored only after every id has passed, so one unknown id
      // leaves the computer's groups untouched. The first id also sets "groupName": choosing g-3
      // and then g-1 shows the name of g-3.
      Json chosen = Json::array();
      for (const auto& id : body["groupIds"]) {
        if (!id.is_string() || groupName(id.get<std::string>()).empty()) return errorReply(400, "Unknown group.");
        chosen.push_back({{"id", id}});
      }
      (*d)["groups"] = chosen;
      (*d)["groupName"] = groupName(chosen[0]["id"].get<std::string>());
      return jsonReply(200, {{"ok", true}});
    }
    // Lists all groups, not just the computer's own, with "selected" marking the ones it is in.
    Json list = Json::array();
    for (const auto& g : groups_)
      list.push_back({{"id", g["id"]}, {"name", g["name"]}, {"selected", inGroup(*d, g.value("id", ""))}});
    return jsonReply(200, {{"groups", list}});
  }

  if (path == "/api/admin/sharing/users" && !post) {
    Json users = Json::array();
    // The account that asks is included here, unlike in the recipient list under
    // /api/sharing/users.
    for (const auto& a : accounts_) users.push_back({{"id", a.id}, {"name", a.name}, {"email", a.email}});
    return jsonReply(200, {{"users", users}});
  }
  if (path == "/api/admin/groups" && post) {
    if (!admin) return errorReply(403, "Only administrators can create groups.");
    const std::string name = trimmed(body.value("name", ""));
    if (name.empty()) return errorReply(400, "Enter a group name.");
    // Names are compared exactly after trimming, so "Lab" and "lab" count as different.
    for (const auto& g : groups_)
      if (g.value("name", "") == name) return errorReply(409, "A group with that name already exists.");
    // A new group's id is one no group has had: seeded groups name their own.
    std::string id;
    // taken starts as true so that the body runs at least once. If the counter moves to 3 while a
    // seeded group is called "g-3", the id is taken and the next round tries "g-4".
    for (bool taken = true; taken;) {
      id = "g-" + std::to_string(++groupCounter_);
      taken = false;
      for (const auto& g : groups_) taken = taken || g.value("id", "") == id;
    }
    groups_.push_back({{"id", id}, {"name", name}});
    // The device list is optional, and entries that aren't strings or match no computer are
    // skipped. The new group is added to those a computer already has, and its "groupName" stays
    // as it was.
    if (body.contains("deviceIds") && body["deviceIds"].is_array())
      for (const auto& did : body["deviceIds"])
        if (did.is_string())
          if (Json* d = deviceLocked(did.get<std::string>())) (*d)["groups"].push_back({{"id", id}});
    return jsonReply(200, {{"id", id}});
  }

  // Sharing: the options of one computer, the recipients of a target, the share itself.
  if (seg.size() == 4 && seg[1] == "sharing" && seg[2] == "computers" && !post) {
    Json* d = deviceLocked(seg[3]);
    if (!d || !live(*d)) return errorReply(404, "That computer no longer exists.");
    Json groups = Json::array();
    for (const auto& g : groups_) {
      const std::string id = g.value("id", "");
      // Only groups that hold this computer are offered. The revision is built from the id alone,
      // such as "rg-3", so it stays the same when the members change.
      if (inGroup(*d, id))
        groups.push_back({{"id", id}, {"name", g["name"]}, {"count", groupCount(id)}, {"revision", "r" + id}});
    }
    // The computer is shown by its site name, or by its PC name when that is empty.
    const std::string site = d->value("siteName", "");
    return jsonReply(200, {{"computer", {{"name", site.empty() ? d->value("pcName", "") : site}, {"pcName", d->value("pcName", "")}}},
                       {"groups", groups}});
  }
  if (path == "/api/sharing/users" && !post) {
    const std::string kind = formValue(query, "kind");
    const std::string target = formValue(query, "targetId");
    // Any kind other than "group" is treated as a computer, so targetId is then looked up among
    // the devices.
    if (kind == "group" ? groupName(target).empty() : (deviceLocked(target) == nullptr))
      return errorReply(404, "That share target no longer exists.");
    Json users = Json::array();
    // The asking account is left out, as nobody needs to share with themselves.
    for (const auto& a : accounts_)
      if (a.id != account.id) users.push_back({{"id", a.id}, {"name", a.name}, {"email", a.email}});
    return jsonReply(200, {{"canSelectExisting", admin}, {"users", users}});
  }
  if (path == "/api/shares" && post) {
    Json share = body;
    // The body is stored as it came, with the time added.
    share["createdAt"] = now_();
    shares_.push_back(share);
    if (body.contains("newUser") && body["newUser"].is_object()) {
      const std::string email = body["newUser"].value("email", "");
      // An address at the reserved "invalid" domain stands for a mailbox that refuses the mail.
      const bool sent = email.size() < 8 || email.substr(email.size() - 8) != ".invalid";
      return jsonReply(200, {{"setupUrl", origin_ + "/set-password/" + randomLink()},
                         {"invitationEmail", {{"status", sent ? "sent" : "failed"}}}});
    }
    return jsonReply(200, {{"ok", true}});
  }

  // Invitations: create, list (the newest first), revoke.
  if (path == "/api/host-invites") {
    if (!post) {
      Json list = Json::array();
      // Invitations are appended as they are made, so walking backwards gives the newest first.
      for (auto it = invites_.rbegin(); it != invites_.rend(); ++it) {
        Json invite = *it;
        // Expiry is worked out while listing and written to the copy, so the stored invitation
        // remains "pending".
        if (invite.value("status", "") == "pending" && invite.value("expiresAt", Json(0)).get<int64_t>() <= now_())
          invite["status"] = "expired";
        list.push_back(invite);
      }
      return jsonReply(200, {{"invites", list}});
    }
    const std::string groupId = body.value("groupId", "");
    if (groupName(groupId).empty()) return errorReply(400, "Choose a group for the new computer.");
    // The checks run from left to right, so the range is compared only for a whole number that is
    // present. Text such as "7" and a fraction such as 1.5 are refused.
    if (!body.contains("validDays") || !body["validDays"].is_number_integer() || body["validDays"] < 1 ||
        body["validDays"] > 30)
      return errorReply(400, "Choose from 1 to 30 days.");
    // One day is 86,400,000 ms, so a link valid for 7 days expires 604,800,000 ms after it is
    // made. The LL suffix puts the last multiplication in 64 bits.
    const int64_t day = 24 * 3600 * 1000LL;
    Json invite = {{"id", "inv-" + std::to_string(++counter_)},
                   {"url", origin_ + "/invite/" + randomLink()},
                   {"groupName", groupName(groupId)},
                   {"status", "pending"},
                   {"createdAt", now_()},
                   {"expiresAt", now_() + body["validDays"].get<int64_t>() * day}};
    invites_.push_back(invite);
    return jsonReply(200, invite);
  }
  if (seg.size() == 4 && seg[1] == "host-invites" && seg[3] == "revoke" && post) {
    for (auto& invite : invites_)
      if (invite.value("id", "") == seg[2]) {
        // Revoking the same link a second time finds "revoked" here and gets the 409.
        if (invite.value("status", "") != "pending") return errorReply(409, "That link can no longer be revoked.");
        invite["status"] = "revoked";
        return jsonReply(200, {{"ok", true}});
      }
    return errorReply(404, "That invitation no longer exists.");
  }
  // Also reached when a path above is known but the method doesn't fit, such as /api/shares
  // without POST.
  return std::nullopt;
}

}  // namespace zr::service
