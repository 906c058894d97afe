// Who this computer is and how it lets others in: ID, passwords, PIN, service
// state, two-factor authentication, bot, trusted devices and provider sign-in.
#include "crypto.h"
#include "ready_assist_run.h"
#include "bridge/hex.h"
#include "sim_oidc.h"
#include "state.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace cvx::core {

namespace {

// Answers the app's calls about this computer's own identity and about who may get in. Lasting
// values such as the ID, UUID, password hash, sealed PIN and trusted devices go through the
// identity store, while switches and the confirmed 2FA secret go into the server options. What
// lives only as long as the process sits in one Identity object that the handlers share under its
// mutex. Registration first applies a one-time run, so that its ID and route key are in place
// before a handler can answer. Longer work is split into a call that starts it and another that
// the app polls for the outcome.
constexpr int64_t kMaxEncryptLen = 128;

// Shared by the handlers through a shared_ptr, so it lives as long as they do. Fields are read and
// written only with the mutex held. The mutex is not recursive: code that holds it must not call
// anything that locks it again.
struct Identity {
  std::mutex mutex;
  std::string asyncStatus;  // " " while an ID change runs, then "" or a reason
  std::string temporaryPassword;
  std::string pending2faSecret;  // raw bytes of the last enrolment
  std::string deviceId = "unknown", deviceName = "unknown";
  Json accountAuth;  // null when no sign-in runs
};

// Accepts 6 to 16 characters that start with a letter and go on with letters, digits, '_' or '-'.
// So "abc-12" passes and "1abcde" fails. The nine-digit IDs from myId would fail too, because only
// an ID chosen by the user is checked here. The casts matter because isalpha and isalnum are
// undefined for negative char values.
bool validId(const std::string& id) {
  if (id.size() < 6 || id.size() > 16 || !std::isalpha(static_cast<unsigned char>(id[0]))) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Made once and kept: another process of the product may make it first.
std::string persistentText(CoreState& s, const char* key, const std::function<std::string()>& make) {
  // The plain read comes first so that the usual case, a value that already exists, needs no write
  // to the store.
  std::string v = s.identity.read([&](const Json& d) { return d.value(key, ""); });
  if (!v.empty()) return v;
  return s.identity.update([&](Json& d) {
    // Tests again inside the update, because the value may have appeared since the read above.
    // Whatever is stored by then wins, and make runs only if the entry is still empty.
    if (d.value(key, "").empty()) d[key] = make();
    return d[key].get<std::string>();
  });
}

// Nine digits, the first drawn from 1 to 9, so the ID has no leading zero and keeps its length if
// it is treated as a number.
std::string myId(CoreState& s) {
  return persistentText(s, "id", [] { return randomText(1, "123456789") + randomText(8, "0123456789"); });
}

// Builds a random version 4 UUID in its usual lower-level layout: 16 random bytes with six bits
// overwritten.
std::string uuidText() {
  std::string b = randomBytes(16);
  // The high half of byte 6 holds the version, 4: a random 0xAB becomes 0x4B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 hold the variant, binary 10: a random 0xFF becomes 0xBF.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    zr::appendHex(out, static_cast<unsigned char>(b[i]));
  }
  return out;
}

std::string newTemporaryPassword(CoreState& s) {
  int length = 6;
  try {
    // stoi throws on an empty or non-numeric option; the catch then leaves the length at 6.
    length = std::stoi(s.serverOptions.get("temporary-password-length"));
  } catch (...) {}
  // Only 6, 8 and 10 are accepted, so a setting of "7" or "500" also ends up as 6.
  if (length != 6 && length != 8 && length != 10) length = 6;
  const bool numeric = s.serverOptions.get("allow-numeric-one-time-password") == "Y";
  // The mixed alphabet leaves out l, o, 0 and 1, which are easily misread when a password is
  // passed on by voice or from a screen.
  return randomText(static_cast<size_t>(length), numeric ? "0123456789" : "abcdefghijkmnpqrstuvwxyz23456789");
}

// The option stores the exception: an unset "stop-service" means that the service runs, and only
// an exact "Y" stops it.
bool serviceRunning(CoreState& s) { return s.serverOptions.get("stop-service") != "Y"; }

// Checks the form only: digits, a colon, then at least 19 letters, digits, '_' or '-'. With
// "12345:" the colon is at index 5, so the whole token must have 25 characters or more.
bool validBotToken(const std::string& token) {
  auto colon = token.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 20 > token.size()) return false;
  if (token.substr(0, colon).find_first_not_of("0123456789") != std::string::npos) return false;
  for (char c : token.substr(colon + 1))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// A one-time run answers to the session's ID with its route key, and its service runs.
void applyReadyAssistRun(CoreState& s) {
  const auto run = readyAssistRun();
  if (!run) {
    // Without a run nothing is changed. The message appears only if the folder was named in the
    // environment, so an ordinary start stays quiet.
    if (const char* dir = std::getenv("ZANTORREMOTE_READYASSIST_DIR"); dir && *dir)
      std::fprintf(stderr, "corvidex: the run folder has no usable host.json; this run keeps its own ID\n");
    return;
  }
  // Overwrites the stored ID, without validId, since the session decides it. The previous ID is
  // not kept here.
  s.identity.update([&](Json& d) { d["id"] = run->target; });
  // Written only when it differs, so a repeated start with the same run does not touch the
  // options.
  if (s.serverOptions.get("route-key") != run->routeKey) s.serverOptions.set("route-key", run->routeKey);
  if (s.serverOptions.get("stop-service") == "Y") s.serverOptions.set("stop-service", "");
}

}  // namespace

void registerIdentityHandlers(Core& core, CoreState& s) {
  // The handlers hold this object by shared_ptr but capture s by reference, so s must outlive the
  // handlers registered on the core.
  auto id = std::make_shared<Identity>();
  // An engine started for one-time support answers to the session's ID.
  applyReadyAssistRun(s);

  core.on("main_get_my_id", [&s](const Call&) { return Value(myId(s)); });
  core.on("main_change_id", [&s, id](const Call& c) {
    const std::string newId = c.text("newId");
    {
      std::lock_guard lock(id->mutex);
      // Set before the work is queued, so a poll right after this call sees " " and not the
      // outcome of an earlier change.
      id->asyncStatus = " ";
    }
    // The change runs after the call has returned, as the real one does.
    Core::instance().runOnCoreThread([&s, id, newId] {
      std::string result;
      if (s.buildinOption("disable-change-id") == "Y")
        result = "Not available";
      else if (!validId(newId))
        result = "Invalid ID";
      else
        s.identity.update([&](Json& d) { d["id"] = newId; });
      // Locked only after the store has been written, so polls are not held up by the write. An
      // empty result means success, and the app sees it only once the new ID is stored.
      std::lock_guard lock(id->mutex);
      id->asyncStatus = result;
    });
    return Value();
  });
  core.on("main_get_async_status", [id](const Call&) {
    std::lock_guard lock(id->mutex);
    return Value(id->asyncStatus);
  });
  core.on("main_get_uuid", [&s](const Call&) { return Value(persistentText(s, "uuid", uuidText)); });
  core.on("main_device_id", [id](const Call& c) {
    std::lock_guard lock(id->mutex);
    id->deviceId = c.text("id");
    return Value();
  });
  core.on("main_device_name", [id](const Call& c) {
    std::lock_guard lock(id->mutex);
    id->deviceName = c.text("name");
    return Value();
  });
  core.on("main_get_login_device_info", [id](const Call&) {
    std::lock_guard lock(id->mutex);
    return Value(Json{{"os", "linux"}, {"type", "client"}, {"name", id->deviceName}}.dump());
  });
  // Derived from the stored UUID, so it stays the same as long as the UUID does. It is the first
  // 16 of the 32 SHA-256 bytes in hex.
  core.on("main_get_fingerprint", [&s](const Call&) {
    const std::string uuid = persistentText(s, "uuid", uuidText);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(uuid.data(), uuid.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < 16; ++i) {
      // A space before bytes 2, 4, 6 and so on gives eight groups of four hex digits.
      if (i && i % 2 == 0) out += ' ';
      zr::appendHex(out, digest[i]);
    }
    return Value(out);
  });

  // Passwords of this computer; the permanent one is kept only as a hash. The one-time
  // password counts for incoming connections once it has been made (and shown).
  s.temporaryPassword = [id] {
    std::lock_guard lock(id->mutex);
    return id->temporaryPassword;
  };
  core.on("main_get_temporary_password", [&s, id](const Call&) {
    // Held through the check and the creation, so two calls at once get the same password.
    // newTemporaryPassword does not take this mutex, so calling it here cannot deadlock.
    std::lock_guard lock(id->mutex);
    const std::string length = s.serverOptions.get("temporary-password-length");
    // Makes the password on first use, and again when its size no longer fits the option: after a
    // change from 6 to 8, the next call returns a new one of eight characters.
    if (id->temporaryPassword.empty() || (!length.empty() && std::to_string(id->temporaryPassword.size()) != length))
      id->temporaryPassword = newTemporaryPassword(s);
    return Value(id->temporaryPassword);
  });
  core.on("main_update_temporary_password", [&s, id](const Call&) {
    std::lock_guard lock(id->mutex);
    id->temporaryPassword = newTemporaryPassword(s);
    return Value();
  });
  core.on("main_set_permanent_password_with_result", [&s](const Call& c) {
    const std::string password = c.text("password");
    // The limit counts bytes, not characters, so a password with multi-byte UTF-8 letters reaches
    // it sooner.
    if (static_cast<int64_t>(password.size()) > kMaxEncryptLen) return Value(false);
    if (s.buildinOption("disable-change-permanent-password") == "Y") return Value(false);
    // An empty password means "remove it". It must not be hashed, because the empty hash is what
    // makes the update below erase the entry.
    const std::string hash = password.empty() ? std::string() : hashPassword(password);
    s.identity.update([&](Json& d) {
      if (hash.empty())
        d.erase("permanent_password");
      else
        d["permanent_password"] = hash;
    });
    return Value(true);
  });
  core.on("main_max_encrypt_len", [](const Call&) { return Value(kMaxEncryptLen); });
  // The PIN is sealed rather than hashed, because this call has to give the text back.
  core.on("main_get_unlock_pin", [&s](const Call&) {
    return Value(unseal(s.identity.read([](const Json& d) { return d.value("unlock_pin", ""); })));
  });
  core.on("main_set_unlock_pin", [&s](const Call& c) {
    const std::string pin = c.text("pin");
    // The answer is an error text, and an empty string means success; main_verify_bot answers in
    // the same way.
    if (static_cast<int64_t>(pin.size()) > kMaxEncryptLen) return Value("Too long");
    const std::string sealed = seal(pin);
    s.identity.update([&](Json& d) {
      if (sealed.empty())
        d.erase("unlock_pin");
      else
        d["unlock_pin"] = sealed;
    });
    return Value(std::string());
  });
  core.on("main_check_super_user_permission", [&s](const Call&) { return Value(!s.settingFlag("deny-super-user")); });
  core.on("main_is_process_trusted", [](const Call&) { return Value(true); });

  // The service and its connection to the rendezvous server.
  core.on("main_start_service", [&s](const Call&) {
    s.recordAction("start-service");
    s.serverOptions.set("stop-service", "");
    return Value();
  });
  core.on("main_get_connect_status", [&s](const Call&) {
    // The status follows the stop option alone: 1 while the service is meant to run, -1 when it is
    // stopped.
    return Value(
        Json{{"status_num", serviceRunning(s) ? 1 : -1}, {"video_conn_count", s.videoConnections.load()}}.dump());
  });
  core.on("main_get_error", [&s](const Call&) { return Value(s.settingText("system-error")); });

  // Two-factor authentication: a real time-based code over the last enrolment's secret.
  core.on("main_generate2fa", [&s, id](const Call&) {
    // 20 bytes are 160 bits, which is exactly 32 base32 characters, so the address needs no
    // padding.
    std::string secret = randomBytes(20);
    {
      std::lock_guard lock(id->mutex);
      id->pending2faSecret = secret;
    }
    const std::string app = s.appName();
    return Value("otpauth://totp/" + app + ":" + myId(s) + "?secret=" + base32Encode(secret) + "&issuer=" + app);
  });
  core.on("main_verify2fa", [&s, id](const Call& c) {
    std::string secret;
    {
      std::lock_guard lock(id->mutex);
      secret = id->pending2faSecret;
    }
    if (!verifyTotp(secret, c.text("code"), nowMs() / 1000)) return Value(false);
    // Storing the secret is what turns 2FA on: main_has_valid_2fa_sync only looks for a non-empty
    // value here.
    s.serverOptions.set("2fa", base32Encode(secret));
    std::lock_guard lock(id->mutex);
    id->pending2faSecret.clear();
    return Value(true);
  });
  core.on("main_has_valid_2fa_sync", [&s](const Call&) { return Value(!s.serverOptions.get("2fa").empty()); });
  core.on("main_verify_bot", [&s](const Call& c) {
    const std::string token = c.text("token");
    if (!validBotToken(token)) return Value("Invalid bot token");
    s.serverOptions.set("bot", token);
    return Value(std::string());
  });
  core.on("main_has_valid_bot_sync", [&s](const Call&) { return Value(!s.serverOptions.get("bot").empty()); });

  // Trusted devices.
  core.on("main_get_trusted_devices", [&s](const Call&) {
    // The hash of a device's token stays in the file: the page names devices by hardware id.
    return Value(s.identity.read([](const Json& d) {
      auto it = d.find("trusted_devices");
      // A missing or malformed list reads as an empty one, so the page can parse the answer in
      // either case.
      if (it == d.end() || !it->is_array()) return std::string("[]");
      Json shown = Json::array();
      // Copies each device on purpose: the erase must change what is shown and leave the stored
      // record whole.
      for (Json device : *it) {
        if (device.is_object()) device.erase("token_hash");
        shown.push_back(std::move(device));
      }
      return shown.dump();
    }));
  });
  core.on("main_remove_trusted_devices", [&s](const Call& c) {
    // Anything but a list of hardware ids names no device.
    Json hwids = Json::parse(c.text("json"), nullptr, false);
    if (!hwids.is_array()) return Value();
    s.identity.update([&](Json& d) {
      if (!d.contains("trusted_devices") || !d["trusted_devices"].is_array()) return;
      Json kept = Json::array();
      for (const auto& device : d["trusted_devices"]) {
        bool listed = false;
        // Compares JSON values, so the type counts too: the number 12 does not match "12". A
        // device without a "hwid" is not listed and therefore stays.
        for (const auto& h : hwids) listed = listed || (device.contains("hwid") && device["hwid"] == h);
        if (!listed) kept.push_back(device);
      }
      d["trusted_devices"] = kept;
    });
    return Value();
  });
  core.on("main_clear_trusted_devices", [&s](const Call&) {
    s.identity.update([](Json& d) { d.erase("trusted_devices"); });
    return Value();
  });

  // Sign-in through an identity provider: the sign-in address is offered at once;
  // a test (or a later simulation) finishes the flow with its answer.
  core.on("main_account_auth", [&s, id](const Call& c) {
    const std::string op = c.text("op");
    Json auth{{"state_msg", "Waiting account auth"},
              {"failed_msg", ""},
              {"url", apiServer(s) + "/api/oidc/auth?op=" + op +
                          "&code=" + randomText(16, "abcdefghijklmnopqrstuvwxyz0123456789")},
              {"url_launched", false}};
    std::lock_guard lock(id->mutex);
    id->accountAuth = std::move(auth);
    return Value();
  });
  core.on("main_account_auth_cancel", [id](const Call&) {
    std::lock_guard lock(id->mutex);
    id->accountAuth = nullptr;
    return Value();
  });
  core.on("main_account_auth_result", [&s, id](const Call&) {
    std::string url;
    {
      std::lock_guard lock(id->mutex);
      // An address is picked up only while there is no "auth_body"; once the answer is in, later
      // polls return it without fetching again.
      if (!id->accountAuth.is_null() && !id->accountAuth.contains("auth_body"))
        url = id->accountAuth.value("url", "");
    }
    // A sign-in that the API's stand-in finished: the core keeps its token, as the real one does.
    if (auto reply = url.empty() ? std::nullopt : fetchOidcReply(url)) {
      if (reply->value("type", "") == "access_token" && reply->contains("access_token"))
        s.localOptions.set("access_token", reply->value("access_token", ""));
      std::lock_guard lock(id->mutex);
      // The lock was released during the fetch, so the sign-in may have been cancelled or replaced
      // meanwhile. Comparing addresses keeps an old reply from landing in a newer sign-in.
      if (!id->accountAuth.is_null() && id->accountAuth.value("url", "") == url) id->accountAuth["auth_body"] = *reply;
    }
    std::lock_guard lock(id->mutex);
    return Value(id->accountAuth.is_null() ? std::string() : id->accountAuth.dump());
  });
  core.onControl("finish_account_auth", [id](const Json& args) {
    std::lock_guard lock(id->mutex);
    if (id->accountAuth.is_null()) return Json(false);
    // Merges the given fields over the running state. Supplying "auth_body" this way also ends the
    // fetching in main_account_auth_result.
    for (auto& [k, v] : args.items()) id->accountAuth[k] = v;
    return Json(true);
  });
  core.onControl("add_trusted_device", [&s](const Json& device) {
    s.identity.update([&](Json& d) {
      // The list is created on first use. Devices are appended as given, with no check for one
      // that has the same hardware id.
      if (!d.contains("trusted_devices") || !d["trusted_devices"].is_array()) d["trusted_devices"] = Json::array();
      d["trusted_devices"].push_back(device);
    });
    return Json(true);
  });

  // Passwords saved for peers live sealed among the peer's options.
  core.on("main_peer_has_password",
          [&s](const Call& c) { return Value(!s.peerOptions.get(c.text("id"), "password").empty()); });
  core.on("main_forget_password", [&s](const Call& c) {
    // An empty password and no password are the same thing to main_peer_has_password, so clearing
    // the text is enough.
    s.peerOptions.set(c.text("id"), "password", "");
    return Value();
  });
}

}  // namespace cvx::core
