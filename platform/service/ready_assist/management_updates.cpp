/*
 * Simulates Host updates on a clock, without timers: a job stores when it was approved and
 * started, and its phase is worked out from the time elapsed whenever a request comes in. A
 * request goes through answer, which calls advance first, so that the jobs, the roll-out and the
 * callers' device records are settled up to now before state or hostList reads them. A roll-out
 * feeds the same job list one Host at a time, and advance and advanceRollout take turns until
 * neither has anything left to change. The device records belong to the caller, but are written
 * here: "hostUpdate" mirrors the job and "version" changes when an update succeeds.
 */
#include "management_updates.h"

#include "ready_assist_stand_in.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

// A missing key, a value of another type and a non-object all give an empty string, so callers
// treat "absent" and "empty" alike. The contains test must come first, because operator[] on a
// const Json needs the key to exist.
std::string text(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Splits at the dots into numbers: "1.10.2" gives {1, 10, 2}. A piece that does not start with a
// number, or is too large for int, counts as 0 instead of throwing, and an empty version gives an
// empty list.
std::vector<int> parts(const std::string& version) {
  std::vector<int> out;
  std::stringstream in(version);
  std::string piece;
  while (std::getline(in, piece, '.')) {
    try {
      out.push_back(std::stoi(piece));
    } catch (const std::exception&) {
      out.push_back(0);
    }
  }
  return out;
}

// Compares number by number from the left, so 1.9 is older than 1.10, which a text comparison
// would get wrong. When one list runs out first, the shorter is the older: 1.2 comes before 1.2.0.
bool older(const std::string& installed, const std::string& release) { return parts(installed) < parts(release); }

bool online(const Json& device, int64_t now) {
  // A check-in deadline outranks the plain "online" flag, and the deadline itself is already
  // offline: with onlineUntil 1000, now 999 is online and now 1000 is not.
  if (device.contains("onlineUntil") && device["onlineUntil"].is_number_integer())
    return device["onlineUntil"].get<int64_t>() > now;
  return device.value("online", false) == true;
}

std::string displayName(const Json& device) {
  const std::string site = text(device, "siteName");
  return site.empty() ? text(device, "pcName") : site;
}

// The pointer leads into the caller's vector, so it holds only while no computer is added or
// removed.
Json* find(std::vector<Json>& devices, const std::string& id) {
  for (auto& d : devices)
    if (text(d, "id") == id) return &d;
  return nullptr;
}

}  // namespace

// Jobs carry their own copy of version and build, so one already approved keeps its target when
// the release changes.
void ManagementUpdates::setRelease(std::string version, int64_t build) {
  releaseVersion_ = std::move(version);
  releaseBuild_ = build;
}

ManagementUpdates::Job* ManagementUpdates::jobFor(const std::string& deviceId) {
  for (auto& j : jobs_)
    if (j.deviceId == deviceId) return &j;
  return nullptr;
}

const ManagementUpdates::Job* ManagementUpdates::jobFor(const std::string& deviceId) const {
  for (const auto& j : jobs_)
    if (j.deviceId == deviceId) return &j;
  return nullptr;
}

// The first reason that applies wins, so a Host with a job says "Update in progress" even when it
// is offline too. `reason` may be null when only the verdict matters.
bool ManagementUpdates::eligible(const Json& device, int64_t now, std::string* reason) const {
  const std::string installed = text(device, "version");
  std::string why;
  if (jobFor(text(device, "id")))
    why = "Update in progress";
  else if (installed.empty())
    why = "Version unknown";
  else if (!older(installed, releaseVersion_))
    why = "Already up to date";
  else if (!online(device, now))
    why = "Offline";
  if (reason) *reason = why.empty() ? "Update available" : why;
  return why.empty();
}

void ManagementUpdates::advance(int64_t now, std::vector<Json>& devices) {
  // Steps are settled in the order they happened, so a roll-out's next Host starts when the
  // one before it finished, however long nobody asked.
  for (int round = 0; round < 1'000; ++round) {
    bool changed = false;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      Job& job = *it;
      Json* device = find(devices, job.deviceId);
      if (!device) {
        it = jobs_.erase(it);
        changed = true;
        continue;
      }
      // Only an approval for a single computer gets here without a start time; a roll-out sets one
      // when it creates the job.
      if (!job.startedAt) {
        if (online(*device, now)) {
          // The Host may have come online at any time since the last call, so the start is not put
          // before that call, nor sooner than one step after approval. With a step of 1000,
          // approval at 10000 and the last call at 50000, it starts at 50000.
          job.startedAt = std::max(job.approvedAt + kStepMs, lastAdvance_);
        } else if (now - job.approvedAt > kApprovalExpiryMs) {
          (*device)["hostUpdate"] = nullptr;
          // Expiry is tested only while the Host is offline; one that is online starts however old
          // its approval is.
          it = jobs_.erase(it);
          changed = true;
          continue;
        }
      }
      std::string phase = "queued";
      // Stays -1 while the job runs. When it is over, this holds the moment it ended by the
      // schedule, not the time of the call, so that a roll-out can continue from there.
      int64_t finished = -1;
      // A start still in the future leaves the job queued. Otherwise each phase lasts one step:
      // with a step of 1000 and a start at 5000, now 7500 means 2500 elapsed, which is
      // "installing". A failing job ends after three steps, a successful one after a fourth for
      // verifying.
      if (job.startedAt && now >= *job.startedAt) {
        const int64_t e = now - *job.startedAt;
        if (e < kStepMs)
          phase = "downloading";
        else if (e < 2 * kStepMs)
          phase = "ready";
        else if (e < 3 * kStepMs)
          phase = "installing";
        else if (job.failed)
          finished = *job.startedAt + 3 * kStepMs;
        else if (e < 4 * kStepMs)
          phase = "verifying";
        else
          finished = *job.startedAt + 4 * kStepMs;
      }
      if (finished >= 0) {
        Json recovery = {{"deviceId", job.deviceId},
                         {"phase", job.failed ? "failed" : "completed"},
                         {"changed", finished},
                         {"fromVersion", job.fromVersion},
                         {"version", job.version},
                         {"ready", !job.failed}};
        // The computer's earlier record goes first, so state finds one outcome for it and not a
        // trail.
        recoveries_.erase(std::remove_if(recoveries_.begin(), recoveries_.end(),
                                         [&](const Json& r) { return text(r, "deviceId") == job.deviceId; }),
                          recoveries_.end());
        recoveries_.push_back(std::move(recovery));
        // A failed job leaves the old version in place, and advanceRollout tells failure from
        // success by exactly that.
        if (!job.failed) (*device)["version"] = job.version;
        (*device)["hostUpdate"] = nullptr;
        // Must come before the erase, since `job` refers into jobs_.
        finishedAt_[job.deviceId] = finished;
        it = jobs_.erase(it);
        changed = true;
        continue;
      }
      // Compared with the stored phase so that the "installing" record is written once, on entry.
      // It does not set `changed`: the phase depends only on now, so another round would find the
      // same one.
      if (job.phase != phase) {
        job.phase = phase;
        if (phase == "installing") {
          recoveries_.erase(std::remove_if(recoveries_.begin(), recoveries_.end(),
                                           [&](const Json& r) { return text(r, "deviceId") == job.deviceId; }),
                            recoveries_.end());
          recoveries_.push_back({{"deviceId", job.deviceId},
                                 {"phase", "installing"},
                                 {"changed", *job.startedAt + 2 * kStepMs},
                                 {"fromVersion", job.fromVersion},
                                 {"version", job.version},
                                 {"ready", false}});
        }
      }
      (*device)["hostUpdate"] = {{"phase", job.phase}, {"version", job.version}};
      ++it;
    }
    // advanceRollout returns nothing, so its effect is found by comparing the roll-out's text
    // before and after.
    const std::string before = rollout_ ? rollout_->dump() : std::string();
    advanceRollout(now, devices);
    if (rollout_ && rollout_->dump() != before) changed = true;
    if (!changed) break;
  }
  // Never moves back, even if the clock is set to an earlier time.
  lastAdvance_ = std::max(lastAdvance_, now);
}

void ManagementUpdates::advanceRollout(int64_t now, std::vector<Json>& devices) {
  if (!rollout_) return;
  Json& r = *rollout_;
  const std::string status = text(r, "status");
  if (status != "running" && status != "stopping") return;
  Json& items = r["items"];
  // The moment from which the next Host is scheduled: the roll-out's start, or the end of the Host
  // that has just finished.
  int64_t at = r.value("startedAt", now);
  for (auto& item : items) {
    if (text(item, "status") != "updating") continue;
    const std::string id = text(item, "deviceId");
    if (jobFor(id)) return;  // still under way: one Host at a time
    const Json* device = find(devices, id);
    auto done = finishedAt_.find(id);
    // A job dropped because its computer was removed records no finish, so without an entry the
    // current time stands in.
    at = done != finishedAt_.end() ? done->second : now;
    if (device && text(*device, "version") == text(item, "version")) {
      item["status"] = "completed";
      item["message"] = "Updated and back online.";
    } else {
      item["status"] = "failed";
      item["message"] = "The Host did not return with the new version.";
      // One failure ends the whole roll-out; Hosts still waiting are cancelled, not tried.
      for (auto& rest : items)
        if (text(rest, "status") == "waiting") rest["status"] = "cancelled";
      r["status"] = "failed";
      r["message"] = "Stopped: " + text(item, "name") + " failed to update.";
      r["finishedAt"] = at;
      // `r` is the live roll-out and the last history entry its copy, so each change of state has
      // to be written back. This relies on answer adding the entry before it first calls advance.
      history_.back() = r;
      return;
    }
  }
  // Reached only when no Host is under way, so a stop lets the current update finish first.
  if (status == "stopping") {
    for (auto& rest : items)
      if (text(rest, "status") == "waiting") {
        rest["status"] = "cancelled";
        rest["message"] = "Not started: the rollout was stopped.";
      }
    r["status"] = "stopped";
    r["message"] = "Stopped by an administrator. Remaining updates were not started.";
    r["finishedAt"] = at;
    history_.back() = r;
    return;
  }
  // Hosts that cannot be updated are skipped until one can; starting it ends the call, which keeps
  // the roll-out to one Host at a time.
  for (auto& item : items) {
    if (text(item, "status") != "waiting") continue;
    const std::string id = text(item, "deviceId");
    Json* device = find(devices, id);
    if (!device) {
      item["status"] = "skipped";
      item["message"] = "The computer no longer exists.";
      continue;
    }
    // Presence is judged as of now, even if the Host's turn came earlier while nobody asked.
    if (!online(*device, std::max(at, now))) {
      item["status"] = "skipped";
      item["message"] = "Offline when its turn came.";
      continue;
    }
    if (!older(text(*device, "version"), releaseVersion_)) {
      item["status"] = "skipped";
      item["message"] = "Already up to date.";
      continue;
    }
    Job job;
    job.deviceId = id;
    job.fromVersion = text(*device, "version");
    job.version = releaseVersion_;
    job.build = releaseBuild_;
    job.approvedAt = at;
    // Set at once, since the Host was just found online; the job therefore neither waits for
    // presence nor expires.
    job.startedAt = at + kStepMs;
    auto failing = std::find(failing_.begin(), failing_.end(), id);
    if (failing != failing_.end()) {
      job.failed = true;
      // An entry makes one job fail and is then used up, so a later attempt can succeed.
      failing_.erase(failing);
    }
    jobs_.push_back(job);
    (*device)["hostUpdate"] = {{"phase", "queued"}, {"version", job.version}};
    item["status"] = "updating";
    item["message"] = "Updating…";
    history_.back() = r;
    return;
  }
  // No Host is waiting any more. Skipped ones count as handled, so a roll-out can complete without
  // updating any.
  r["status"] = "completed";
  r["message"] = "Every chosen Host was handled.";
  r["finishedAt"] = at;
  history_.back() = r;
}

// An unknown version is neither current nor offered an update: "isCurrent" is false and
// "available" is left out.
Json ManagementUpdates::state(const Json& device, int64_t now) const {
  const std::string installed = text(device, "version");
  const Json release = {{"version", releaseVersion_}, {"build", releaseBuild_}};
  Json out = Json::object();
  if (!installed.empty()) out["installedVersion"] = installed;
  out["online"] = online(device, now);
  out["latest"] = release;
  const bool current = !installed.empty() && !older(installed, releaseVersion_);
  out["isCurrent"] = current;
  if (!installed.empty() && !current) out["available"] = release;
  if (const Job* job = jobFor(text(device, "id")))
    out["activity"] = {{"phase", job->phase},
                       {"fromVersion", job->fromVersion},
                       {"version", job->version},
                       {"approvedAt", job->approvedAt}};
  for (const auto& r : recoveries_)
    if (text(r, "deviceId") == text(device, "id")) {
      // Works on a copy, because the stored record needs its deviceId to be found and replaced
      // later.
      Json recovery = r;
      recovery.erase("deviceId");
      out["recovery"] = recovery;
    }
  return out;
}

Json ManagementUpdates::hostList(const std::vector<Json>& devices, int64_t now) const {
  Json out = Json::array();
  for (const auto& d : devices) {
    if (d.contains("revoked") && d["revoked"].is_number() && d["revoked"].get<int64_t>() != 0) continue;
    std::string reason;
    const bool ok = eligible(d, now, &reason);
    const std::string installed = text(d, "version");
    Json groups = Json::array();
    if (d.contains("groups") && d["groups"].is_array())
      for (const auto& g : d["groups"]) {
        const std::string name = text(g, "name");
        groups.push_back({{"id", text(g, "id")}, {"name", name.empty() ? text(d, "groupName") : name}});
      }
    Json host = {{"id", text(d, "id")},
                 {"name", displayName(d)},
                 {"computerName", text(d, "pcName")},
                 {"installedVersion", installed.empty() ? Json(nullptr) : Json(installed)}};
    // Says only that a newer release exists; a Host that is offline or already updating has it
    // too, with "eligible" false.
    if (!installed.empty() && older(installed, releaseVersion_)) host["available"] = {{"version", releaseVersion_}};
    host["reason"] = reason;
    host["eligible"] = ok;
    host["groups"] = groups;
    out.push_back(std::move(host));
  }
  return out;
}

// Returns none for paths that belong to others. `seg` is the path split at its slashes, so
// "/api/devices/d-1/update" arrives as four parts.
std::optional<ScriptedReply> ManagementUpdates::answer(bool post, const std::vector<std::string>& seg,
                                                       const Json& body, int64_t now, const std::string& role,
                                                       std::vector<Json>& devices) {
  if (seg.size() == 4 && seg[0] == "api" && seg[1] == "devices" && seg[3] == "update") {
    advance(now, devices);
    Json* device = find(devices, seg[2]);
    if (!device) return errorReply(404, "That computer no longer exists.");
    if (!post) return jsonReply(200, state(*device, now));
    if (!body.is_object() || body.value("action", "") != "install" || !body.contains("build") ||
        !body["build"].is_number_integer())
      return errorReply(400, "The update request is not valid.");
    if (jobFor(seg[2])) return errorReply(409, "An update is already in progress for this computer.");
    const std::string installed = text(*device, "version");
    // The caller names the build it was shown, so an approval made against a release since
    // replaced is refused. Being offline is no obstacle here, unlike in a roll-out: the job waits
    // for the Host until the approval expires.
    if (body["build"].get<int64_t>() != releaseBuild_ || installed.empty() || !older(installed, releaseVersion_))
      return errorReply(409, "This update is no longer available. Refresh and try again.");
    Job job;
    job.deviceId = seg[2];
    job.fromVersion = installed;
    job.version = releaseVersion_;
    job.build = releaseBuild_;
    job.approvedAt = now;
    auto failing = std::find(failing_.begin(), failing_.end(), job.deviceId);
    if (failing != failing_.end()) {
      job.failed = true;
      failing_.erase(failing);
    }
    jobs_.push_back(job);
    (*device)["hostUpdate"] = {{"phase", "queued"}, {"version", job.version}};
    return jsonReply(200, {{"ok", true}, {"activity", {{"phase", "queued"}, {"version", job.version}}}});
  }
  if (seg.size() < 3 || seg[0] != "api" || seg[1] != "admin" || seg[2] != "host-updates") return std::nullopt;
  if (role != "admin") return errorReply(403, "Only administrators can update Hosts across the fleet.");
  advance(now, devices);
  // Takes the roll-out by value, so the ids vanish from the reply but remain in rollout_, where
  // advanceRollout needs them.
  auto publicRollout = [](Json r) {
    if (r.is_object() && r.contains("items"))
      for (auto& item : r["items"]) item.erase("deviceId");
    return r;
  };
  if (seg.size() == 3 && !post) {
    Json out = {{"devices", hostList(devices, now)}};
    if (rollout_) out["rollout"] = publicRollout(*rollout_);
    return jsonReply(200, out);
  }
  if (seg.size() == 3) {
    if (rollout_ && (text(*rollout_, "status") == "running" || text(*rollout_, "status") == "stopping"))
      return errorReply(409, "A rollout is already running.");
    if (!body.is_object() || !body.contains("deviceIds") || !body["deviceIds"].is_array())
      return errorReply(400, "Choose the Hosts to update.");
    const Json& ids = body["deviceIds"];
    if (ids.empty()) return errorReply(400, "Choose the Hosts to update.");
    if (ids.size() > kRolloutLimit) return errorReply(400, "A rollout takes at most 500 Hosts.");
    std::set<std::string> seen;
    Json items = Json::array();
    for (const auto& id : ids) {
      // insert reports false for an id already seen, so a duplicate refuses the whole list.
      if (!id.is_string() || !seen.insert(id.get<std::string>()).second)
        return errorReply(400, "The list of Hosts is not valid.");
      Json* device = find(devices, id.get<std::string>());
      if (!device || !eligible(*device, now, nullptr))
        return errorReply(409, (device ? displayName(*device) : std::string("A Host")) +
                               " is no longer eligible. Refresh and try again.");
      items.push_back({{"deviceId", id},
                       {"name", displayName(*device)},
                       {"status", "waiting"},
                       {"fromVersion", text(*device, "version")},
                       {"version", releaseVersion_},
                       {"message", ""}});
    }
    // Replaces the previous roll-out only after every Host has passed, so a refused request
    // changes nothing here.
    rollout_ = Json{{"id", "ro-" + std::to_string(++counter_)},
                    {"status", "running"},
                    {"message", "Updating one Host at a time."},
                    {"startedAt", now},
                    {"items", items}};
    history_.push_back(*rollout_);
    // Starts the first Host right away, so the reply already shows it as "updating".
    advance(now, devices);
    return jsonReply(200, {{"rollout", publicRollout(*rollout_)}});
  }
  if (seg.size() == 5 && seg[4] == "stop" && post) {
    if (!rollout_ || text(*rollout_, "id") != seg[3]) return errorReply(404, "That rollout no longer exists.");
    const std::string status = text(*rollout_, "status");
    // Asking again while it is "stopping" is accepted and has no further effect.
    if (status != "running" && status != "stopping") return errorReply(409, "This rollout is not running.");
    (*rollout_)["status"] = "stopping";
    (*rollout_)["message"] = "Stopping after the current Host.";
    history_.back() = *rollout_;
    // Ends the roll-out now if no update is under way; otherwise it stays "stopping" until a later
    // call finds the current Host finished.
    advance(now, devices);
    return jsonReply(200, {{"rollout", publicRollout(*rollout_)}});
  }
  return errorReply(404, "Not found.");
}

}  // namespace zr::service
