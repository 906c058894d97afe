// This computer's records of other computers: recent, favourite and discovered
// peers, and the address-book and group caches.
#include "crypto.h"
#include "sim_recent.h"
#include "state.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <unordered_map>
#include <unordered_set>

namespace cvx::core {

namespace {

// Keeps the lists of other computers in one peers document, with options and caches in stores of
// their own. Ids are stored without their route key, which goes to the peer's options, so lookups
// like this one first reduce an id to its stored form and give null when nothing matches. The
// recent list runs from newest to oldest. Changes rebuild a list inside one store update and write
// it back whole, and the load calls send their result to the app as an event rather than as a
// return value.
Json findRecent(const Json& doc, const std::string& rawId) {
  const std::string id = storedPeerId(rawId);
  auto list = doc.find("recent");
  if (list == doc.end() || !list->is_array()) return nullptr;
  for (const auto& p : *list)
    if (p.value("id", "") == id) return p;
  return nullptr;
}

// Returns a copy, so callers can change it freely and must write it back themselves. A missing or
// malformed list counts as empty.
Json idList(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? *it : Json::array();
}

// A peer as the peer lists read it; the alias and the relay and protocol
// settings come from the peer's options.
Json peerRecord(CoreState& s, const Json& stored) {
  const std::string id = stored.value("id", "");
  // "forceAlwaysRelay" is the text "true" or "false", not a boolean. "hash" is left blank here,
  // and main_load_recent_peers_for_ab fills it in afterwards.
  return Json{{"id", id},
              {"username", stored.value("username", "")},
              {"hostname", stored.value("hostname", "")},
              {"platform", stored.value("platform", "")},
              {"alias", s.peerOptions.get(id, "alias")},
              {"hash", ""},
              {"password", ""},
              {"tags", Json::array()},
              {"forceAlwaysRelay", s.peerOptions.get(id, "force-always-relay") == "Y" ? "true" : "false"},
              {"rdpPort", s.peerOptions.get(id, "rdp_port")},
              {"rdpUsername", s.peerOptions.get(id, "rdp_username")},
              {"loginName", ""},
              {"device_group_name", ""},
              {"note", ""}};
}

std::string recordsText(CoreState& s, const Json& stored) {
  // No peers gives an empty string, not "[]".
  if (stored.empty()) return {};
  Json out = Json::array();
  for (const auto& p : stored) out.push_back(peerRecord(s, p));
  // Invalid UTF-8, for instance in a host name, is replaced; with the default handler dump would
  // throw and the whole list would be lost.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json recentList(CoreState& s) {
  Json list = s.peers.read([](const Json& d) { return idList(d, "recent"); });
  // Simulated peers follow the stored ones and are added only to this copy, not to the store.
  for (auto& p : simulatedRecentPeers()) list.push_back(std::move(p));
  return list;
}

Json favouriteRecords(CoreState& s) {
  Json out = Json::array();
  s.peers.read([&](const Json& d) {
    for (const auto& id : idList(d, "favourites")) {
      if (!id.is_string()) continue;
      Json stored = findRecent(d, id.get<std::string>());
      // A favourite without a recent record still appears, with only its id; peerRecord fills the
      // other fields with blanks.
      out.push_back(stored.is_null() ? Json{{"id", id}} : stored);
    }
    return 0;
  });
  return out;
}

// A store that discovery never touched holds the simulated peers: they are on this network.
Json lanList(CoreState& s) {
  // What counts is that the key exists, not that it has entries: an empty "lan" list is a real
  // answer and keeps the simulated peers out.
  const bool touched = s.peers.read([](const Json& d) { return d.contains("lan"); });
  if (!touched && s.simulatedLanPeers) return s.simulatedLanPeers();
  return s.peers.read([](const Json& d) { return idList(d, "lan"); });
}

// Replaces a record with the same id and puts it last: adding A to [A, B] gives [B, A]. A record
// without an id is ignored, as nothing could find or remove it later.
void addLanPeer(CoreState& s, const Json& record) {
  const std::string id = record.value("id", "");
  if (id.empty()) return;
  s.peers.update([&](Json& d) {
    Json lan = idList(d, "lan");
    Json kept = Json::array();
    for (const auto& p : lan)
      if (p.value("id", "") != id) kept.push_back(p);
    kept.push_back(record);
    d["lan"] = kept;
  });
}

std::string cacheText(CoreState& s, const char* key) {
  return unseal(s.caches.read([&](const Json& d) { return d.value(key, ""); }));
}

void setCache(CoreState& s, const char* key, const std::string& text) {
  const std::string sealed = seal(text);  // the caches carry the user's access token
  s.caches.update([&](Json& d) {
    // Erasing the entry makes a cleared cache look the same as one that was never saved.
    if (sealed.empty())
      d.erase(key);
    else
      d[key] = sealed;
  });
}

}  // namespace

namespace {
// The id as the stores keep it; a route key it carried goes sealed among the peer's options.
std::string keepRouteKey(CoreState& s, const std::string& rawId) {
  const std::string id = storedPeerId(rawId);
  // The option is written only if a key came with the id and differs from the stored one, so an id
  // without a key leaves the known key alone.
  if (const std::string key = routeKeyOf(rawId); !key.empty() && s.peerOptions.get(id, kRouteKeyOption) != key)
    s.peerOptions.set(id, kRouteKeyOption, key);
  return id;
}

// Ids that an older version stored with their route key lose it; the key moves sealed
// among the peer's options.
void moveRouteKeysOutOfPeers(CoreState& s) {
  s.peerOptions.moveRouteKeysOutOfIds();
  // Ids are only collected during the read; the options and the peers document are written after
  // it has finished.
  std::vector<std::string> keyed;
  s.peers.read([&](const Json& d) {
    for (const char* list : {"recent", "favourites", "new_stored"})
      for (const auto& p : idList(d, list)) {
        // Recent entries are records, while the other two lists hold plain ids; both forms are
        // reduced to the id here.
        const Json id = p.is_object() ? p.value("id", Json()) : p;
        if (id.is_string() && !routeKeyOf(id.get<std::string>()).empty()) keyed.push_back(id.get<std::string>());
      }
    const Json last = d.value("last_remote_id", Json());
    if (last.is_string() && !routeKeyOf(last.get<std::string>()).empty()) keyed.push_back(last.get<std::string>());
    return 0;
  });
  // Once the ids are converted, later starts stop here and do not rewrite the document.
  if (keyed.empty()) return;
  // The keys must reach the options before the update below strips them from the ids. In the other
  // order, a failure in between would lose them.
  for (const auto& id : keyed) keepRouteKey(s, id);
  s.peers.update([](Json& d) {
    Json recent = Json::array();
    std::unordered_set<std::string> seen;
    for (auto p : idList(d, "recent")) {
      if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
      p["id"] = storedPeerId(p["id"].get<std::string>());
      // Two entries may differ only in their route key and so end up with the same id. The first
      // is kept, which is the more recent one. Entries without a text id are dropped.
      if (seen.insert(p["id"].get<std::string>()).second) recent.push_back(std::move(p));
    }
    if (d.contains("recent")) d["recent"] = recent;
    for (const char* list : {"favourites", "new_stored"}) {
      // A list that was absent stays absent.
      if (!d.contains(list)) continue;
      Json ids = Json::array();
      std::unordered_set<std::string> kept;
      for (const auto& id : idList(d, list))
        if (id.is_string() && kept.insert(storedPeerId(id.get<std::string>())).second)
          ids.push_back(storedPeerId(id.get<std::string>()));
      d[list] = ids;
    }
    if (d.contains("last_remote_id") && d["last_remote_id"].is_string())
      d["last_remote_id"] = storedPeerId(d["last_remote_id"].get<std::string>());
  });
}
}  // namespace

// Puts the peer at the front of the recent list and makes it the last remote id. Fields in info
// overwrite the stored ones, and the rest of an existing record is kept.
void storeRecentPeer(CoreState& s, const std::string& rawId, const Json& info) {
  if (rawId.empty()) return;
  const std::string id = keepRouteKey(s, rawId);
  s.peers.update([&](Json& d) {
    Json stored = findRecent(d, id);
    const bool isNew = stored.is_null();
    if (isNew)
      stored = Json{{"id", id}, {"username", ""}, {"hostname", ""}, {"platform", ""}, {"port_forwards", Json::array()}};
    // An "id" in info would overwrite the stored form of the id, so callers leave it out, as
    // add_peer does.
    for (auto& [k, v] : info.items()) stored[k] = v;
    Json list = Json::array({stored});
    for (const auto& p : idList(d, "recent"))
      if (p.value("id", "") != id) list.push_back(p);
    d["recent"] = list;
    d["last_remote_id"] = id;
    // Only a peer that was not in the recent list is announced as new; main_get_new_stored_peers
    // hands these ids out later.
    if (isNew) {
      Json fresh = idList(d, "new_stored");
      fresh.push_back(id);
      d["new_stored"] = fresh;
    }
  });
}

// Gives the same list as calling storeRecentPeer for each record in turn, but looks peers up in a
// map and writes the document once.
void storeRecentPeers(CoreState& s, const Json& records) {
  s.peers.update([&](Json& d) {
    // Each record goes to the front, as one store after another would put it.
    std::unordered_map<std::string, Json> byId;
    // emplace keeps the first record for an id, the same one that findRecent would return.
    for (const auto& p : idList(d, "recent")) byId.emplace(p.value("id", ""), p);
    std::vector<std::string> order;
    std::unordered_set<std::string> added;
    Json fresh = idList(d, "new_stored");
    std::string last;
    for (const auto& record : records) {
      const std::string id = record.is_object() ? keepRouteKey(s, record.value("id", "")) : "";
      // A record that is no object or has no id is skipped, and the others are still stored.
      if (id.empty()) continue;
      auto it = byId.find(id);
      if (it == byId.end()) {
        it = byId.emplace(id, Json{{"id", id}, {"username", ""}, {"hostname", ""}, {"platform", ""},
                                   {"port_forwards", Json::array()}})
                 .first;
        fresh.push_back(id);
      }
      // The record's own id may still carry a route key, so the id already in place is kept.
      for (auto& [k, v] : record.items())
        if (k != "id") it->second[k] = v;
      order.push_back(id);
      last = id;
    }
    // Without a usable record the document stays as it was, including the last remote id.
    if (order.empty()) return;
    Json list = Json::array();
    // Walks backwards so that the last record comes first, and takes each id once. Records A, B, A
    // give A, B, just as three separate stores would.
    for (auto r = order.rbegin(); r != order.rend(); ++r)
      if (added.insert(*r).second) list.push_back(byId[*r]);
    // Peers that were not in the batch follow in their old order.
    for (const auto& p : idList(d, "recent"))
      if (!added.count(p.value("id", ""))) list.push_back(p);
    d["recent"] = list;
    d["last_remote_id"] = last;
    d["new_stored"] = fresh;
  });
}

Json peerConfig(CoreState& s, const std::string& id) {
  Json stored = s.peers.read([&](const Json& d) { return findRecent(d, id); });
  // An unknown peer gets blank info and no port forwards instead of an error.
  if (stored.is_null()) stored = Json::object();
  return Json{{"info",
               {{"username", stored.value("username", "")},
                {"hostname", stored.value("hostname", "")},
                {"platform", stored.value("platform", "")}}},
              {"port_forwards", stored.contains("port_forwards") ? stored["port_forwards"] : Json::array()}};
}

// Adds or removes one port forward of a recent peer. The local port identifies it, since a port
// here can lead to only one target.
void changePortForward(CoreState& s, const std::string& rawId, int64_t localPort, const std::string& host,
                       int64_t remotePort, bool add) {
  if (rawId.empty()) return;
  // Makes sure that there is a record to hold the forward. This also moves the peer to the front
  // and makes it the last remote id; removing a forward does neither.
  if (add) storeRecentPeer(s, rawId, Json::object());
  const std::string id = storedPeerId(rawId);
  s.peers.update([&](Json& d) {
    Json list = idList(d, "recent");
    for (auto& p : list) {
      if (p.value("id", "") != id) continue;
      // Copies the forwards except the one on this local port, for adding as well as removing.
      // Adding [8080, "b", 81] therefore replaces [8080, "a", 80].
      Json forwards = Json::array();
      if (p.contains("port_forwards") && p["port_forwards"].is_array())
        for (const auto& f : p["port_forwards"])
          if (!(f.is_array() && !f.empty() && f[0] == localPort)) forwards.push_back(f);
      if (add) forwards.push_back(Json::array({localPort, host, remotePort}));
      p["port_forwards"] = forwards;
    }
    d["recent"] = list;
  });
}

void registerPeerHandlers(Core& core, CoreState& s) {
  core.on("main_get_peer_sync", [&s](const Call& c) { return Value(peerConfig(s, c.text("id")).dump()); });
  core.on("main_peer_exists", [&s](const Call& c) {
    // Looks only at the stored recent list, so a simulated or merely discovered peer does not
    // exist here.
    return Value(s.peers.read([&](const Json& d) { return !findRecent(d, c.text("id")).is_null(); }));
  });
  // The app starts the core here: stores of an older version are brought up to date first.
  core.on("main_init", [&s](const Call&) {
    moveRouteKeysOutOfPeers(s);
    return Value();
  });
  core.on("main_remove_peer", [&s](const Call& c) {
    // The lists hold ids without a route key, so the given id has to be reduced before it is
    // compared.
    const std::string id = storedPeerId(c.text("id"));
    s.peers.update([&](Json& d) {
      Json kept = Json::array();
      for (const auto& p : idList(d, "recent"))
        if (p.value("id", "") != id) kept.push_back(p);
      d["recent"] = kept;
      Json fresh = Json::array();
      for (const auto& f : idList(d, "new_stored"))
        if (f != id) fresh.push_back(f);
      d["new_stored"] = fresh;
    });
    // The peer's options are in separate stores and have to be cleared separately. The favourites
    // are not touched, so a favourite stays and shows with its id alone.
    s.peerOptions.removePeer(id);
    s.peerFrondOptions.removePeer(id);
    return Value();
  });
  core.on("main_set_peer_alias", [&s](const Call& c) {
    s.peerOptions.set(c.text("id"), "alias", c.text("alias"));
    return Value();
  });
  core.on("main_load_recent_peers", [&s](const Call&) {
    s.emit("main", {{"name", "load_recent_peers"}, {"peers", recordsText(s, recentList(s))}});
    return Value();
  });
  core.on("main_get_fav", [&s](const Call&) {
    ValueList out;
    s.peers.read([&](const Json& d) {
      for (const auto& id : idList(d, "favourites"))
        if (id.is_string()) out.push_back(Value(id.get<std::string>()));
      return 0;
    });
    return Value(std::move(out));
  });
  core.on("main_store_fav", [&s](const Call& c) {
    std::vector<std::string> favs;
    // The route keys are moved out before the update. The given list then replaces the old
    // favourites as a whole and in its own order.
    for (const auto& id : c.texts("favs")) favs.push_back(keepRouteKey(s, id));
    s.peers.update([&](Json& d) { d["favourites"] = favs; });
    return Value();
  });
  core.on("main_load_fav_peers", [&s](const Call&) {
    s.emit("main", {{"name", "load_fav_peers"}, {"peers", recordsText(s, favouriteRecords(s))}});
    return Value();
  });
  core.on("main_load_lan_peers", [&s](const Call&) {
    s.emit("main", {{"name", "load_lan_peers"}, {"peers", recordsText(s, lanList(s))}});
    return Value();
  });
  // Discovery finds the peers that the settings list as being on this network.
  core.on("main_discover", [&s](const Call&) {
    Json found = s.setting("lan-peers");
    if (found.is_array())
      for (const auto& p : found)
        if (p.is_object()) addLanPeer(s, p);
    // Sends the same event as main_load_lan_peers, with the complete list and not just the peers
    // found now.
    s.emit("main", {{"name", "load_lan_peers"}, {"peers", recordsText(s, lanList(s))}});
    return Value();
  });
  core.on("main_remove_discovered", [&s](const Call& c) {
    const std::string id = c.text("id");
    s.peers.update([&](Json& d) {
      Json kept = Json::array();
      for (const auto& p : idList(d, "lan"))
        if (p.value("id", "") != id) kept.push_back(p);
      // Creates "lan" even if it was absent; from then on lanList reads the store.
      d["lan"] = kept;
    });
    return Value();
  });
  core.on("main_wol", [&s](const Call& c) {
    s.recordAction("wake-on-lan", {{"id", c.text("id")}});
    return Value();
  });
  core.on("main_get_last_remote_id", [&s](const Call&) {
    return Value(s.peers.read([](const Json& d) { return d.value("last_remote_id", ""); }));
  });
  // An id typed with a trailing "\r" asks for a relayed connection.
  core.on("main_handle_relay_id", [](const Call& c) {
    std::string id = c.text("id");
    // The suffix is two characters, a backslash and the letter r, not a carriage return. "12345\r"
    // typed that way gives "12345", while text made of the suffix alone is left as it is.
    if (id.size() > 2 && id.compare(id.size() - 2, 2, "\\r") == 0) id.resize(id.size() - 2);
    return Value(id);
  });
  core.on("main_create_shortcut", [&s](const Call& c) {
    s.recordAction("create-shortcut", {{"id", c.text("id")}});
    return Value();
  });
  core.on("main_get_new_stored_peers", [&s](const Call&) {
    // Reads and erases in one update, so an id is handed out once and one added by another call
    // cannot be lost in between.
    return Value(s.peers.update([](Json& d) {
      Json fresh = idList(d, "new_stored");
      d.erase("new_stored");
      return fresh.dump();
    }));
  });
  core.on("main_load_recent_peers_for_ab", [&s](const Call& c) {
    Json filter = Json::parse(c.text("filter"), nullptr, false);
    if (!filter.is_array()) return Value(std::string());
    std::set<std::string> wanted;
    for (const auto& id : filter)
      if (id.is_string()) wanted.insert(id.get<std::string>());
    // An empty filter means all peers, but a filter whose entries are all of the wrong type
    // selects none. Without this line the second case would look like the first.
    if (wanted.empty() && !filter.empty()) return Value(std::string());
    // The address-book sync also takes the peer's password hash.
    Json out = Json::array();
    for (const auto& p : recentList(s)) {
      if (!wanted.empty() && !wanted.count(p.value("id", ""))) continue;
      Json record = peerRecord(s, p);
      // peerRecord leaves the hash blank, so it is taken from the stored record here.
      record["hash"] = p.value("hash", "");
      out.push_back(std::move(record));
    }
    if (out.empty()) return Value(std::string());
    return Value(out.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
  core.on("main_load_ab", [&s](const Call&) { return Value(cacheText(s, "ab")); });
  core.on("main_save_ab", [&s](const Call& c) {
    setCache(s, "ab", c.text("json"));
    return Value();
  });
  core.on("main_clear_ab", [&s](const Call&) {
    setCache(s, "ab", "");
    return Value();
  });
  core.on("main_load_group", [&s](const Call&) { return Value(cacheText(s, "group")); });
  core.on("main_save_group", [&s](const Call& c) {
    setCache(s, "group", c.text("json"));
    return Value();
  });
  core.on("main_clear_group", [&s](const Call&) {
    setCache(s, "group", "");
    return Value();
  });
  core.on("main_resolve_avatar_url", [&s](const Call& c) {
    const std::string avatar = c.text("avatar");
    // Complete addresses and inline images pass unchanged. "/a.png" gets the API server put in
    // front, and other text gives an empty string.
    if (avatar.rfind("data:image/", 0) == 0 || avatar.rfind("http://", 0) == 0 || avatar.rfind("https://", 0) == 0)
      return Value(avatar);
    if (avatar.rfind("/", 0) == 0) return Value(apiServer(s) + avatar);
    return Value(std::string());
  });
  // Online state: the peers that the settings list as online, and those a test
  // put online, are online.
  // The peers that tests name (set_online_peers) answer as told; until then the simulated
  // peers answer for themselves.
  core.on("query_onlines", [&s](const Call& c) {
    std::set<std::string> online;
    Json listed = s.setting("online-peers");
    if (!listed.is_array()) listed = Json::array();
    // As with "lan", the key's presence decides: a named list that is empty still silences the
    // simulated peers.
    const bool named = s.peers.read([](const Json& d) { return d.contains("online"); });
    for (const auto& id : s.peers.read([](const Json& d) { return idList(d, "online"); })) listed.push_back(id);
    for (const auto& id : listed)
      if (id.is_string()) online.insert(id.get<std::string>());
    std::string on, off;
    for (const auto& id : c.texts("ids")) {
      std::optional<bool> simulated;
      if (!named && s.simulatedOnline) simulated = s.simulatedOnline(id);
      // The second simulation is asked only when the first gave no answer; a plain "offline" from
      // the first stands.
      if (!named && !simulated) simulated = simulatedRecentOnline(id);
      // An id in the online set counts as online whatever the simulation says, and one that nobody
      // knows is offline.
      std::string& into = online.count(id) || simulated.value_or(false) ? on : off;
      // The comma goes in front of all but the first id, giving "a,b" with none at the end.
      into += (into.empty() ? "" : ",") + id;
    }
    s.emit("main", {{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}});
    return Value();
  });

  core.onControl("add_peer", [&s](const Json& record) {
    Json info = record;
    // The id is passed separately; left in info, it would overwrite the stored form.
    info.erase("id");
    storeRecentPeer(s, record.value("id", ""), info);
    return Json(true);
  });
  // {"peers": [record, ...]}: as add_peer for each in order, with the store written once.
  core.onControl("add_peers", [&s](const Json& args) {
    if (!args.contains("peers") || !args["peers"].is_array()) throw std::runtime_error("add_peers needs a peers list");
    storeRecentPeers(s, args["peers"]);
    return Json(true);
  });
  core.onControl("add_lan_peer", [&s](const Json& record) {
    addLanPeer(s, record);
    return Json(true);
  });
  // {"ids": [...]}: the peers that answer as online from now on.
  core.onControl("set_online_peers", [&s](const Json& args) {
    // Missing or malformed ids become an empty list, which still counts as naming the peers.
    Json ids = args.contains("ids") && args["ids"].is_array() ? args["ids"] : Json::array();
    s.peers.update([&](Json& d) { d["online"] = ids; });
    return Json(true);
  });
  // Forgets every recent, favourite, discovered and online peer and both caches.
  core.onControl("forget_peers", [&s](const Json&) {
    s.peers.update([](Json& d) {
      // Erases the keys rather than emptying the lists: with "lan" and "online" absent, the
      // simulated peers answer again. Options saved for each peer are not cleared here.
      for (const char* key : {"recent", "favourites", "lan", "new_stored", "online", "last_remote_id"}) d.erase(key);
    });
    setCache(s, "ab", "");
    setCache(s, "group", "");
    return Json(true);
  });
  // The stored cache texts as the core would hand them out, to check what was written.
  core.onControl("caches", [&s](const Json&) {
    return Json{{"ab", cacheText(s, "ab")}, {"group", cacheText(s, "group")}};
  });
}

}  // namespace cvx::core
