#include "loopback_second_factor.h"

#include "crypto.h"
#include "sim_gate.h"
#include "state.h"

#include <openssl/evp.h>

#include <chrono>

namespace cvx::core::loopback {

namespace {

constexpr int kMaxCodeAttempts = 5;
constexpr int64_t kTrustMs = 7'776'000'000;  // 90 days
constexpr size_t kTokenBytes = 32;

int64_t steadyNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A list of at most 64 numbers 0 to 255, else null.
Json validHwid(const Json& hello) {
  auto it = hello.find("hwid");
  if (it == hello.end() || !it->is_array() || it->empty() || it->size() > 64) return Json();
  for (const auto& b : *it)
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) return Json();
  return *it;
}

// What the device list keeps of a trust token: its SHA-256, in hex.
std::string tokenHash(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr);
  return toHex(std::string(reinterpret_cast<char*>(digest), len));
}

// The token the controller greeted with, when it reads as one this side could have issued.
std::string claimedToken(const Json& hello) {
  auto it = hello.find("trust_token");
  if (it == hello.end() || !it->is_string() || it->get<std::string>().size() != 2 * kTokenBytes) return {};
  return it->get<std::string>();
}

// The hardware id only names the entry; the token issued to it is what lets it skip the code.
// An entry without a token hash (kept from before tokens) is shown but trusts no one.
bool trusted(CoreState& s, const Json& hwid, const std::string& token) {
  if (hwid.is_null() || token.empty()) return false;
  const std::string hash = tokenHash(token);
  const int64_t now = nowMs();
  return s.identity.read([&](const Json& d) {
    auto list = d.find("trusted_devices");
    if (list == d.end() || !list->is_array()) return false;
    for (const auto& device : *list) {
      if (!device.is_object()) continue;
      auto time = device.find("time");
      auto stored = device.find("token_hash");
      if (device.value("hwid", Json()) == hwid && time != device.end() && time->is_number_integer() &&
          time->get<int64_t>() + kTrustMs > now && stored != device.end() && stored->is_string() &&
          sameProof(stored->get<std::string>(), hash))
        return true;
    }
    return false;
  });
}

// Trusts the device and returns the token issued to it; only the token's hash is kept here.
std::string trust(CoreState& s, const Json& hwid, const Json& hello) {
  auto text = [&](const char* key) {
    auto it = hello.find(key);
    return it != hello.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string token = toHex(randomBytes(kTokenBytes));
  Json device{{"hwid", hwid},
              {"time", nowMs()},
              {"id", text("my_id")},
              {"name", text("my_name")},
              {"platform", text("my_platform").empty() ? "Linux" : text("my_platform")},
              {"token_hash", tokenHash(token)}};
  s.identity.update([&](Json& d) {
    Json kept = Json::array();
    if (d.contains("trusted_devices") && d["trusted_devices"].is_array())
      for (const auto& old : d["trusted_devices"])
        if (!old.is_object() || old.value("hwid", Json()) != hwid) kept.push_back(old);
    kept.push_back(device);
    d["trusted_devices"] = kept;
  });
  return token;
}

// The controller's next message other than a keep-alive; false when it goes quiet or away.
bool awaitReply(Connection& conn, Message& reply, std::string& why) {
  std::string error;
  int64_t heard = steadyNow();
  for (;;) {
    const auto r = conn.receive(reply, keepAliveMs(), error);
    if (r == Connection::Read::timeout) {
      if (steadyNow() - heard > silenceMs() || !conn.send({{"t", "ping"}})) break;
      continue;
    }
    if (r != Connection::Read::ok) break;
    if (reply.type() != "ping") return true;
    heard = steadyNow();
  }
  why = "a connection ended while it gave its code" + (error.empty() ? "" : ": " + error);
  return false;
}

}  // namespace

Json hardwareId(CoreState& s) {
  const std::string uuid = s.identity.read([](const Json& d) { return d.value("uuid", d.value("id", "")); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(uuid.data(), uuid.size(), digest, &len, EVP_sha256(), nullptr);
  Json out = Json::array();
  for (unsigned i = 0; i < 16 && i < len; ++i) out.push_back(int(digest[i]));
  return out;
}

bool passSecondFactor(CoreState& s, Connection& conn, const Json& hello, std::string& why,
                      const std::function<bool()>& awaitTurn) {
  const auto secret = base32Decode(s.serverOptions.get("2fa"));
  if (!secret || secret->empty()) return true;
  const bool trustAllowed = s.serverOptions.get("enable-trusted-devices") != "N";
  const Json hwid = validHwid(hello);
  if (trustAllowed && trusted(s, hwid, claimedToken(hello))) return true;
  for (int attempt = 0; attempt < kMaxCodeAttempts; ++attempt) {
    if (attempt > 0)
      conn.send({{"t", "event"}, {"event", {{"name", "toast"}, {"type", "error"}, {"text", "wrong-2fa-code"}}}});
    conn.send({{"t", "refused"}, {"msgbox", SimGate::messageBox("input-2fa", "2FA", "")}});
    Message reply;
    if (!awaitReply(conn, reply, why)) return false;
    if (reply.type() != "2fa") {
      why = "a controller answered the code request with something else";
      return false;
    }
    auto code = reply.header.find("code");
    if (code == reply.header.end() || !code->is_string()) continue;
    if (!awaitTurn()) {
      why = "a connection ended while its code waited";
      return false;
    }
    if (!verifyTotp(*secret, code->get<std::string>(), nowMs() / 1000)) continue;
    auto asked = reply.header.find("trust");
    if (trustAllowed && !hwid.is_null() && asked != reply.header.end() && asked->is_boolean() && asked->get<bool>())
      conn.send({{"t", "trusted"}, {"token", trust(s, hwid, hello)}});
    return true;
  }
  why = "too many wrong codes";
  return false;
}

}  // namespace cvx::core::loopback
