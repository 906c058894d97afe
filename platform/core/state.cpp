/*
 * Keeps the core's process-wide data and connects the handlers to it. Loading the library
 * constructs a registrar, which creates the single CoreState, lets the handler families register
 * on the core and aborts the process when the catalogue check reports faults. The text stores read
 * and write JSON documents, seal the values of secret keys and file peer options under ids
 * stripped of their route key. The name override and the action log share one mutex. Global events
 * leave as JSON text for the streams whose app type matches.
 */
#include "state.h"
#include "sim_updates.h"

#include <cstdio>
#include <cstdlib>

#include "crypto.h"
#include "sim_display.h"

#include <chrono>
#include <utility>
#include <vector>

namespace cvx::core {

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool isSecretKey(const std::string& key) {
  return key == "access_token" || key == "os-password" || key == "rdp_password" || key == "password" ||
         key.find("token") != std::string::npos;
}

namespace {
// Where the key starts in a routed id, or npos.
size_t routeKeyAt(const std::string& id) {
  const auto slash = id.find('/');
  // The search starts at the slash, so "?key=" counts only inside a route. For
  // "42/r@host:21?key=abc" it gives 12: the stored id is "42/r@host:21", route included, and the
  // key starts 5 characters later. "42?key=abc" has no slash and stays whole.
  return slash == std::string::npos ? std::string::npos : id.find("?key=", slash);
}
}  // namespace

std::string storedPeerId(const std::string& id) {
  const auto at = routeKeyAt(id);
  return at == std::string::npos ? id : id.substr(0, at);
}

std::string routeKeyOf(const std::string& id) {
  const auto at = routeKeyAt(id);
  return at == std::string::npos ? std::string() : id.substr(at + 5);
}

std::string TextStore::get(const std::string& key) {
  std::string raw = file_.read([&](const Json& doc) {
    auto it = doc.find(key);
    // A value that is not text reads like a missing one, so a damaged entry gives "" instead of an
    // exception.
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  });
  return isSecret(key) ? unseal(raw) : raw;
}

void TextStore::set(const std::string& key, const std::string& value) {
  const std::string stored = isSecret(key) ? seal(value) : value;
  file_.update([&](Json& doc) {
    if (stored.empty())
      doc.erase(key);
    else
      doc[key] = stored;
  });
}

Json TextStore::all() {
  return file_.read([&](const Json& doc) {
    Json out = Json::object();
    for (const auto& [k, v] : doc.items())
      if (!isSecret(k)) out[k] = v;
    return out;
  });
}

std::string PeerTextStore::get(const std::string& rawId, const std::string& key) {
  const std::string id = storedPeerId(rawId);
  std::string raw = file_.read([&](const Json& doc) {
    auto peer = doc.find(id);
    if (peer == doc.end() || !peer->is_object()) return std::string();
    auto it = peer->find(key);
    return it != peer->end() && it->is_string() ? it->get<std::string>() : std::string();
  });
  return isSecret(key) ? unseal(raw) : raw;
}

void PeerTextStore::set(const std::string& rawId, const std::string& key, const std::string& value) {
  const std::string id = storedPeerId(rawId);
  const std::string stored = isSecret(key) ? seal(value) : value;
  file_.update([&](Json& doc) {
    // An entry that is not an object is replaced, as the lines below index into it. Clearing an
    // option of an unknown peer therefore creates an empty entry for a moment, which the erase
    // below takes away again.
    if (!doc.contains(id) || !doc[id].is_object()) doc[id] = Json::object();
    if (stored.empty()) {
      doc[id].erase(key);
      if (doc[id].empty()) doc.erase(id);
    } else {
      doc[id][key] = stored;
    }
  });
}

void PeerTextStore::removePeer(const std::string& id) {
  file_.update([&](Json& doc) { doc.erase(storedPeerId(id)); });
}

void PeerTextStore::moveRouteKeysOutOfIds() {
  const bool any = file_.read([](const Json& doc) {
    for (const auto& [id, options] : doc.items())
      if (!routeKeyOf(id).empty()) return true;
    return false;
  });
  // With no keyed id left, the store is not updated at all, so calling this again changes nothing.
  if (!any) return;
  file_.update([&](Json& doc) {
    // Ids without a key are copied first, so their options win wherever they stand in the
    // document. With "42/r@h" holding a=1 and "42/r@h?key=K" holding a=2 and b=3, the result is
    // one entry "42/r@h" with a=1, b=3 and the key. Building a second object also avoids changing
    // the document while it is iterated.
    Json moved = Json::object();
    for (const auto& [id, options] : doc.items())
      if (routeKeyOf(id).empty()) moved[id] = options;
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [id, options] : doc.items()) {
      const std::string key = routeKeyOf(id);
      if (key.empty()) continue;
      const std::string bare = storedPeerId(id);
      if (!moved.contains(bare) || !moved[bare].is_object()) moved[bare] = Json::object();
      if (options.is_object())
        for (const auto& [k, v] : options.items())
          if (!moved[bare].contains(k)) moved[bare][k] = v;
      keys.emplace_back(bare, key);
    }
    for (const auto& [bare, key] : keys) {
      const std::string stored = isSecret(kRouteKeyOption) ? seal(key) : key;
      if (!stored.empty()) moved[bare][kRouteKeyOption] = stored;
    }
    doc = std::move(moved);
  });
}

CoreState::CoreState() = default;

Json CoreState::setting(const std::string& key) {
  return settings.read([&](const Json& doc) {
    auto it = doc.find(key);
    return it == doc.end() ? Json() : *it;
  });
}

bool CoreState::settingFlag(const std::string& key) {
  Json v = setting(key);
  // A flag is on for the boolean true or exactly the text "Y"; "true", "y" or the number 1 leave
  // it off.
  return v.is_boolean() ? v.get<bool>() : (v.is_string() && v.get<std::string>() == "Y");
}

std::string CoreState::settingText(const std::string& key, const std::string& fallback) {
  Json v = setting(key);
  return v.is_string() ? v.get<std::string>() : fallback;
}

std::string CoreState::buildinOption(const std::string& key) {
  Json all = setting("buildin-options");
  if (!all.is_object()) return {};
  auto it = all.find(key);
  return it != all.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string CoreState::appName() {
  {
    // The lock covers just the override, so the settings are read without it. An override of "" is
    // returned as it is, whereas an empty environment variable or setting falls through to the
    // next source.
    std::lock_guard lock(mutex_);
    if (appNameOverride_) return *appNameOverride_;
  }
  if (const char* env = std::getenv("ZANTORREMOTE_APP_NAME"); env && *env) return env;
  std::string fromSettings = settingText("app-name");
  return fromSettings.empty() ? "ZantorRemote" : fromSettings;
}

void CoreState::overrideAppName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  appNameOverride_ = std::move(name);
}

void CoreState::recordAction(const std::string& action, Json details) {
  std::lock_guard lock(mutex_);
  actions_.push_back(Json{{"action", action}, {"details", std::move(details)}, {"time", nowMs()}});
}

Json CoreState::actions() {
  std::lock_guard lock(mutex_);
  return actions_;
}

int CoreState::emitWhere(const std::function<bool(const std::string&)>& match, const Json& event) {
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw and the event would be lost.
  return Core::instance().postToStreams(
      "start_global_event_stream", [&](const Call& c) { return match(c.text("appType")); },
      Value(event.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

int CoreState::emit(const std::string& appType, const Json& event) {
  // The tap runs before the streams get the event, on the caller's thread.
  if (appType == "cm" && cmEventTap) cmEventTap(event);
  return emitWhere([&](const std::string& t) { return t == appType; }, event);
}

int CoreState::emitToAll(const Json& event) {
  return emitWhere([](const std::string&) { return true; }, event);
}

int CoreState::emitToAllBut(const std::string& appType, const Json& event) {
  return emitWhere([&](const std::string& t) { return t != appType; }, event);
}

void CoreState::resetForTests() {
  std::lock_guard lock(mutex_);
  appNameOverride_.reset();
  actions_ = Json::array();
}

CoreState& state() {
  static CoreState s;
  return s;
}

namespace {
struct Registrar {
  Registrar() {
    startLibraries();
    // The state outlives the core's thread, which may still use it while the process ends.
    CoreState& s = state();
    Core& core = Core::instance();
    // First, so that every handler below takes the place of an empty answer.
    registerEmptyAnswers(core);
    registerStoreHandlers(core, s);
    registerIdentityHandlers(core, s);
    registerPeerHandlers(core, s);
    registerSystemHandlers(core, s);
    registerSessionHandlers(core, s);
    registerFileHandlers(core, s);
    registerCmHandlers(core, s);
    registerHttpHandlers(core, s);
    registerKeyHandlers(core, s);
    registerDisplayHandlers(core, s);
    registerLoopback(core, s);
    registerConfigGuard(core, s);
    registerCmBridge(core, s);
    registerInstallHandlers(core, s);
    core.onReset([&s] { s.resetForTests(); });

    core.onControl("set_app_name", [&s](const Json& args) {
      auto name = args.find("name");
      // A missing name, or one that is not text, lifts the override; the answer is the name then
      // in effect.
      s.overrideAppName(name != args.end() && name->is_string() ? std::optional(name->get<std::string>())
                                                                : std::nullopt);
      return Json(s.appName());
    });
    core.onControl("actions", [&s](const Json&) { return s.actions(); });
    core.onControl("emit_global", [&s](const Json& args) {
      const Json event = args.value("event", Json::object());
      auto type = args.find("appType");
      // Without a text "appType" the event goes to every window, and a missing "event" is sent as
      // an empty object.
      return Json(type != args.end() && type->is_string() ? s.emit(type->get<std::string>(), event)
                                                          : s.emitToAll(event));
    });
    core.onControl("config_dir", [](const Json&) { return Json(configDir()); });
    // A test changed a file of the configuration folder by hand and reads it at once.
    core.onControl("config_changed", [](const Json&) {
      JsonFile::outsideChange();
      return Json();
    });
    core.onControl("catalogue_faults", [&core](const Json&) { return Json(core.catalogueFaults()); });

    // A stand-in that no longer serves the catalogue refuses to start.
    const auto faults = core.catalogueFaults();
    // Every fault is printed before the abort, so one run shows the full list.
    for (const auto& fault : faults) std::fprintf(stderr, "corvidex stand-in: %s\n", fault.c_str());
    if (!faults.empty()) std::abort();
    // What the handlers use was made above, after the core, and so goes before it when the
    // process ends; the stand-in's threads must be done with it first.
    std::atexit([] {
      // Functions given to atexit run before the destructors of statics completed earlier, so both
      // stops happen while state() still exists.
      SimDisplays::instance().stopThread();
      Core::instance().stopWorker();
    });
  }
};
const Registrar registrar;
}  // namespace

}  // namespace cvx::core
