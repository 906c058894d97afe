// The option stores, the generic channel, the environment, the proxy and the
// server settings.
#include "crypto.h"
#include "sim_updates.h"
#include "state.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace cvx::core {

namespace {

// Options that the build fixes: read as their fixed value, never changed.
std::optional<std::string> fixedOption(CoreState& s, const std::string& key) {
  // A setting that is not a JSON object means that no option is fixed. Presence of the key
  // decides, not its value, so an option fixed to empty text still wins over the store.
  Json fixed = s.setting("fixed-options");
  if (!fixed.is_object()) return std::nullopt;
  auto it = fixed.find(key);
  if (it == fixed.end()) return std::nullopt;
  // Strings are taken out directly because dump() would put quotes round them; other types become
  // their JSON text, so true reads as "true" and 5 as "5".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A fixed value hides whatever the store holds under the same key; the stored text is not touched.
std::string readOption(CoreState& s, TextStore& store, const std::string& key) {
  if (auto fixed = fixedOption(s, key)) return *fixed;
  return store.get(key);
}

void writeOption(CoreState& s, TextStore& store, const std::string& key, const std::string& value) {
  // A write to a fixed key is dropped without an error, so the setters built on this return
  // normally either way; a caller that must know asks main_is_option_fixed.
  if (fixedOption(s, key)) return;
  store.set(key, value);
}

std::string trim(const std::string& t) {
  const auto b = t.find_first_not_of(" \t\r\n");
  // Blank text has no character to keep, and substr would throw on npos. Past this point
  // find_last_not_of is sure to find something.
  if (b == std::string::npos) return {};
  return t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
}

// Host names and dotted IPv4 addresses both pass through here. 253 characters is the longest a DNS
// name can be in text form.
bool validHostName(const std::string& h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.back() == '.' || h.front() == '-') return false;
  // isalnum is undefined for negative values and plain char may be signed, hence the cast.
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// Tests the characters and the presence of a colon, not the grouping. Dots are allowed because an
// IPv6 address may end in IPv4 notation.
bool validIpv6(const std::string& h) {
  if (h.empty()) return false;
  for (char c : h)
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
  // Without this, hex-only text such as "abc" would pass as an address.
  return h.find(':') != std::string::npos;
}

// "" when `server` (host, IPv4, [IPv6], with an optional port) is usable, else a reason key.
std::string checkServer(const std::string& raw) {
  std::string server = trim(raw);
  // Blank input counts as usable, because an empty server option stands for "none set", as
  // apiServer also reads it.
  if (server.empty()) return {};
  // The scheme must go before the cut at the first slash, or the slashes of "://" would be taken
  // for the start of a path.
  if (auto scheme = server.find("://"); scheme != std::string::npos) server = server.substr(scheme + 3);
  server = server.substr(0, server.find('/'));  // only host and port count, not a path after them
  if (server.empty()) return "Invalid server address";
  std::string host = server, port;
  // For "[::1]:80" close is 4, host becomes "::1" and port "80". For "[::1]" nothing follows the
  // bracket, so port stays empty and the range check is skipped.
  if (server.front() == '[') {
    auto close = server.find(']');
    if (close == std::string::npos) return "Invalid server address";
    host = server.substr(1, close - 1);
    if (!validIpv6(host)) return "Invalid server address";
    if (close + 1 < server.size()) {
      if (server[close + 1] != ':') return "Invalid server address";
      port = server.substr(close + 2);
      if (port.empty()) return "Invalid port";
    }
  } else {
    auto colon = server.rfind(':');
    if (colon != std::string::npos) {
      // Several colons without brackets are read as a bare IPv6 address, so "::1:80" is one
      // address and not a host with a port. Giving a port needs the bracketed form.
      if (server.find(':') != colon) return validIpv6(server) ? "" : "Invalid server address";
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
      // Has to be caught here: the check further down skips an empty port, so "host:" would pass
      // as if no port had been given.
      if (port.empty()) return "Invalid port";
    }
    if (!validHostName(host)) return "Invalid server address";
  }
  if (!port.empty()) {
    // Digits only, and at most five of them, keep stoi from throwing or overflowing: the largest
    // value it can meet is 99999. Leading zeros pass, so "00080" is 80.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return "Invalid port";
    const int n = std::stoi(port);
    if (n < 1 || n > 65535) return "Invalid port";
  }
  return {};
}

// Reduces a server entry to its host: "host:8080" gives "host" and "[::1]:80" gives "[::1]".
std::string hostOf(const std::string& server) {
  std::string s = trim(server);
  if (auto scheme = s.find("://"); scheme != std::string::npos) s = s.substr(scheme + 3);
  // The + 1 keeps the closing bracket, which a URL needs to tell the colons of the address from
  // the one before a port.
  if (!s.empty() && s.front() == '[') return s.substr(0, s.find(']') + 1);
  return s.substr(0, s.find(':'));
}

}  // namespace

// An explicit api-server wins, then an address derived from the custom rendezvous server, then the
// public default from the settings. Empty text counts as not set in the first two steps.
std::string apiServer(CoreState& s) {
  std::string api = s.serverOptions.get("api-server");
  // Trailing slashes are stripped from the answer only, not from the stored option. The size test
  // leaves at least one character, so back() is never called on an empty string.
  if (!api.empty()) {
    while (api.size() > 1 && api.back() == '/') api.pop_back();
    return api;
  }
  std::string rendezvous = s.serverOptions.get("custom-rendezvous-server");
  // The port of the rendezvous entry is not carried over: "host:8080" yields a plain http address
  // for "host" alone.
  if (!rendezvous.empty()) return "http://" + hostOf(rendezvous);
  return s.settingText("public-api-server", "https://api.zantorremote.invalid");
}

// The handlers keep s by reference and run after this function has returned, so the state must
// outlive every call made through the core.
void registerStoreHandlers(Core& core, CoreState& s) {
  // Shared ownership keeps the counter alive inside the handlers, and the two copies of getCommon
  // registered below draw from the same sequence.
  auto jobIds = std::make_shared<std::atomic<int64_t>>(0);
  auto envMutex = std::make_shared<std::mutex>();

  // The local user-interface options.
  core.on("get_local_frond_option", [&s](const Call& c) { return Value(s.localFrondOptions.get(c.text("k"))); });
  core.on("set_local_frond_option", [&s](const Call& c) {
    s.localFrondOptions.set(c.text("k"), c.text("v"));
    return Value();
  });
  core.on("get_local_kb_layout_type", [&s](const Call&) { return Value(s.localOptions.get("kb_layout_type")); });
  core.on("set_local_kb_layout_type", [&s](const Call& c) {
    s.localOptions.set("kb_layout_type", c.text("kbLayoutType"));
    return Value();
  });
  core.on("get_voice_call_input_device", [&s](const Call& c) {
    // The isCm flag picks one of two separate keys; the setter below must pick them the same way
    // or a stored device would not be found again.
    return Value(s.localOptions.get(c.flag("isCm") ? "voice-call-input-cm" : "voice-call-input"));
  });
  core.on("set_voice_call_input_device", [&s](const Call& c) {
    s.localOptions.set(c.flag("isCm") ? "voice-call-input-cm" : "voice-call-input", c.text("device"));
    return Value();
  });

  // Server, local, user-default and built-in options.
  auto getServer = [&s](const Call& c) { return Value(readOption(s, s.serverOptions, c.text("key"))); };
  core.on("main_get_option", getServer);
  core.on("main_get_option_sync", getServer);
  core.on("main_set_option", [&s](const Call& c) {
    writeOption(s, s.serverOptions, c.text("key"), c.text("value"));
    return Value();
  });
  core.on("main_get_options", [&s](const Call&) {
    Json all = s.serverOptions.all();
    Json fixed = s.setting("fixed-options");
    // Fixed values overwrite stored ones and are turned into text as in fixedOption, so this
    // listing agrees with main_get_option key by key.
    if (fixed.is_object())
      for (auto& [k, v] : fixed.items()) all[k] = v.is_string() ? v : Json(v.dump());
    // The replace handler swaps invalid UTF-8 for the replacement character; the default would
    // throw and lose the whole listing over one bad value.
    return Value(all.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
  core.on("main_is_option_fixed", [&s](const Call& c) { return Value(fixedOption(s, c.text("key")).has_value()); });
  core.on("main_get_local_option", [&s](const Call& c) { return Value(readOption(s, s.localOptions, c.text("key"))); });
  core.on("main_set_local_option", [&s](const Call& c) {
    writeOption(s, s.localOptions, c.text("key"), c.text("value"));
    return Value();
  });
  core.on("main_get_user_default_option", [&s](const Call& c) {
    const std::string key = c.text("key");
    std::string v = readOption(s, s.userDefaultOptions, key);
    // A session default never stored answers what a new session starts with.
    static const std::map<std::string, std::string> kSessionDefaults{
        {"view_style", "original"}, {"scroll_style", "scrollauto"},        {"image_quality", "balanced"},
        {"codec-preference", "auto"}, {"edge-scroll-edge-thickness", "100"}, {"trackpad-speed", "100"}};
    // Applies to any empty answer, and only the reply is filled in: nothing is written to the
    // store. An unset "view_style" answers "original", while a key outside the table stays empty.
    if (v.empty())
      if (auto it = kSessionDefaults.find(key); it != kSessionDefaults.end()) v = it->second;
    return Value(v);
  });
  core.on("main_set_user_default_option", [&s](const Call& c) {
    writeOption(s, s.userDefaultOptions, c.text("key"), c.text("value"));
    return Value();
  });
  core.on("main_get_buildin_option", [&s](const Call& c) { return Value(s.buildinOption(c.text("key"))); });

  // The generic channel: named queries and commands; any other key is a plain text store.
  auto getCommon = [&s, jobIds](const Call& c) -> Value {
    const std::string key = c.text("key");
    if (key == "permanent-password-set" || key == "local-permanent-password-set") {
      // The password itself never leaves the read callback, only whether it is non-empty. The
      // "local-" key ignores a preset password, while the other key counts it too.
      bool set = s.identity.read([](const Json& d) { return d.value("permanent_password", "") != ""; });
      if (key == "permanent-password-set") set = set || s.settingFlag("preset-password");
      return Value(std::string(set ? "true" : "false"));
    }
    if (key == "is-printer-installed") return Value(std::string(s.common.get(key) == "true" ? "true" : "false"));
    if (key == "is-support-printer-driver")
      return Value(std::string(s.settingFlag("no-printer-driver") ? "false" : "true"));
    // The increment comes first, so the first id is "1"; being atomic, it gives concurrent callers
    // different ids.
    if (key == "transfer-job-id") return Value(std::to_string(++*jobIds));
    // The update code is asked before the store, so a key it answers hides any text stored under
    // that name.
    if (auto answer = updateGetCommon(s, key)) return Value(*answer);
    return Value(s.common.get(key));
  };
  core.on("main_get_common", getCommon);
  core.on("main_get_common_sync", getCommon);
  core.on("main_set_common", [&s](const Call& c) {
    const std::string key = c.text("key"), value = c.text("value");
    if (updateSetCommon(s, key, value)) {
      // the update pipeline's own keys
    } else if (key == "install-printer") {
      // The success event goes out after the flag is stored, so a listener that asks for
      // "is-printer-installed" in response already gets "true".
      s.recordAction("install-printer");
      s.common.set("is-printer-installed", "true");
      s.emit("main", {{"name", "install-printer-res"}, {"success", true}});
    } else {
      s.common.set(key, value);
    }
    return Value();
  });

  // The process environment.
  core.on("main_get_env", [envMutex](const Call& c) {
    // getenv returns a pointer into the environment that a later setenv may invalidate, so the
    // text is copied into a string while the lock is held.
    std::lock_guard lock(*envMutex);
    const char* v = std::getenv(c.text("key").c_str());
    return Value(std::string(v ? v : ""));
  });
  core.on("main_set_env", [envMutex](const Call& c) {
    const std::string key = c.text("key");
    // setenv rejects such names with an error code, which is not looked at below, so they are
    // refused here, before the lock is taken.
    if (key.empty() || key.find('=') != std::string::npos) throw Failure("invalid variable name");
    std::lock_guard lock(*envMutex);
    // No value removes the variable. Reading it back through main_get_env gives "" for a removed
    // variable and an empty one alike.
    if (auto v = c.optText("value"))
      ::setenv(key.c_str(), v->c_str(), 1);
    else
      ::unsetenv(key.c_str());
    return Value();
  });

  // Per-peer options and per-peer window frames.
  core.on("main_get_peer_option",
          [&s](const Call& c) { return Value(s.peerOptions.get(c.text("id"), c.text("key"))); });
  core.on("main_get_peer_option_sync",
          [&s](const Call& c) { return Value(s.peerOptions.get(c.text("id"), c.text("key"))); });
  core.on("main_set_peer_option", [&s](const Call& c) {
    if (c.text("id").empty()) throw Failure("no peer id");
    s.peerOptions.set(c.text("id"), c.text("key"), c.text("value"));
    return Value();
  });
  core.on("main_set_peer_option_sync", [&s](const Call& c) {
    // Reports an empty id as false, where main_set_peer_option throws.
    if (c.text("id").empty()) return Value(false);
    s.peerOptions.set(c.text("id"), c.text("key"), c.text("value"));
    return Value(true);
  });
  core.on("main_get_peer_frond_option_sync",
          [&s](const Call& c) { return Value(s.peerFrondOptions.get(c.text("id"), c.text("k"))); });
  core.on("main_set_peer_frond_option_sync", [&s](const Call& c) {
    s.peerFrondOptions.set(c.text("id"), c.text("k"), c.text("v"));
    return Value();
  });

  // The proxy; its password is kept sealed.
  core.on("main_get_socks", [&s](const Call&) {
    Json p = s.proxy.read([](const Json& d) { return d; });
    // An empty list means no proxy; otherwise the order is address, user name, password, which
    // callers rely on by position.
    if (p.value("proxy", "").empty()) return Value(ValueList{});
    return Value(
        ValueList{Value(p.value("proxy", "")), Value(p.value("username", "")), Value(unseal(p.value("password", "")))});
  });
  core.on("main_set_socks", [&s](const Call& c) {
    const std::string proxy = c.text("proxy");
    // Sealing is done before the update starts, so a failure in seal leaves the stored proxy as it
    // was.
    const std::string sealed = proxy.empty() ? std::string() : seal(c.text("password"));
    s.proxy.update([&](Json& d) {
      // Starting from an empty object drops the old credentials, so clearing the proxy address
      // also removes the user name and password.
      d = Json::object();
      if (proxy.empty()) return;
      d["proxy"] = proxy;
      d["username"] = c.text("username");
      d["password"] = sealed;
    });
    return Value();
  });
  core.on("main_get_proxy_status",
          [&s](const Call&) { return Value(s.proxy.read([](const Json& d) { return d.value("proxy", "") != ""; })); });

  // Servers.
  core.on("main_get_api_server", [&s](const Call&) { return Value(apiServer(s)); });
  core.on("main_test_if_valid_server", [](const Call& c) { return Value(checkServer(c.text("server"))); });
  core.on("main_is_using_public_server",
          [&s](const Call&) { return Value(s.serverOptions.get("custom-rendezvous-server").empty()); });
  core.on("main_uri_prefix_sync", [&s](const Call&) { return Value(s.settingText("uri-prefix", "corvidex://")); });
  // main_init needs nothing of the stand-in: its stores open on first use.
}

}  // namespace cvx::core
