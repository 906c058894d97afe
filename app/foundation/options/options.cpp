/*
 * Converts between booleans and the texts kept in the core's stores, by a rule that depends on the
 * key's name. Reading goes through option2bool and writing through bool2option, which must stay
 * inverse to each other; writing also depends on whether this is a custom client. ClientInfo
 * caches that switch and the application name, and translate handles composed error texts.
 */
#include "foundation/options/options.h"

#include "foundation/core/window_scope.h"

#include "foundation/async/async.h"

namespace zr {

namespace {
// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool isNamedKey(std::string_view key) {
  return key == "stop-service" || key == "direct-server" || key == "force-always-relay";
}
bool isAllowOrNamed(std::string_view key) { return startsWith(key, "allow-") || isNamedKey(key); }
// These keys are always written out as "Y" or "N", never as the empty default.
bool isPunchKey(std::string_view key) {
  return key == "enable-udp-punch" || key == "enable-ipv6-punch" || key == "enable-webrtc";
}
}  // namespace

// Asked once, then kept for the lifetime of this object.
bool ClientInfo::isCustomClient() {
  if (!isCustomClient_) isCustomClient_ = bind_.isCustomClient();
  return *isCustomClient_;
}

const std::string& ClientInfo::appName() {
  if (appName_.empty()) appName_ = bind_.mainGetAppNameSync();
  return appName_;
}

// "enable-" and unlisted keys are on unless the text is exactly "N"; "allow-" and named keys are
// off unless it is exactly "Y". An empty text therefore gives each key its default.
bool option2bool(std::string_view key, std::string_view value) {
  if (startsWith(key, "enable-")) return value != "N";
  if (isAllowOrNamed(key)) return value == "Y";
  return value != "N";
}

// A standard client stores the default as empty text, a custom client spells it out: "allow-x" off
// becomes "" or "N". Both read back as off.
std::string bool2option(std::string_view key, bool b, bool customClient) {
  if (startsWith(key, "enable-") && !isPunchKey(key)) return b ? (customClient ? "Y" : "") : "N";
  if (isAllowOrNamed(key)) return b ? "Y" : (customClient ? "N" : "");
  return b ? "Y" : "N";
}

QCoro::Task<bool> Options::mainGetBoolOption(std::string key) {
  const std::string value = co_await bind_.mainGetOption(key);
  co_return option2bool(key, value);
}

bool Options::mainGetBoolOptionSync(const std::string& key) { return option2bool(key, bind_.mainGetOptionSync(key)); }

QCoro::Task<> Options::mainSetBoolOption(std::string key, bool value) {
  co_await bind_.mainSetOption(key, bool2option(key, value));
}

bool Options::mainGetLocalBoolOptionSync(const std::string& key) {
  return option2bool(key, bind_.mainGetLocalOption(key));
}

QCoro::Task<> Options::mainSetLocalBoolOption(std::string key, bool value) {
  co_await bind_.mainSetLocalOption(key, bool2option(key, value));
}

bool Options::mainGetPeerBoolOptionSync(const std::string& id, const std::string& key) {
  return option2bool(key, bind_.mainGetPeerOptionSync(id, key));
}

bool Options::isChangePermanentPasswordDisabled() {
  return bind_.mainGetBuildinOption("disable-change-permanent-password") == "Y";
}
bool Options::isChangeIdDisabled() { return bind_.mainGetBuildinOption("disable-change-id") == "Y"; }
bool Options::isUnlockPinDisabled() { return bind_.mainGetBuildinOption("disable-unlock-pin") == "Y"; }

bool Options::whitelistNotEmpty() {
  auto v = bind_.mainGetOptionSync("whitelist");
  // A lone comma counts as empty, as it is the custom client's default whitelist.
  return !v.empty() && v != ",";
}
bool Options::idWhitelistNotEmpty() {
  auto v = bind_.mainGetOptionSync("id-whitelist");
  return !v.empty() && v != ",";
}

// The option is the negative one, so starting stores false.
void Options::start_service(bool start) { scope_.spawn(mainSetBoolOption("stop-service", !start), "start_service"); }

QCoro::Task<bool> Options::callMainCheckSuperUserPermission() {
  co_return co_await bind_.mainCheckSuperUserPermission();
}

QCoro::Task<> Options::sessionRefreshVideo(Uuid sessionId, int currentDisplay, int displays) {
  // Refreshes displays 0 to displays - 1 one after another; a count of 0 does nothing.
  if (currentDisplay == -1) {
    for (int i = 0; i < displays; ++i) co_await bind_.sessionRefresh(sessionId, i);
  } else {
    co_await bind_.sessionRefresh(sessionId, currentDisplay);
  }
}

std::string translate(Corvidex& bind, const std::string& name, const std::string& locale) {
  if (startsWith(name, "Failed to") && name.find(": ") != std::string::npos) {
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t at = name.find(": ", start);
      std::string piece = name.substr(start, at == std::string::npos ? std::string::npos : at - start);
      // A piece holds no ": " itself, so the recursion ends after one level.
      out += translate(bind, piece, locale);
      if (at == std::string::npos) break;
      out += ": ";
      start = at + 2;
    }
    return out;
  }
  return bind.translate(name, locale);
}

}  // namespace zr
