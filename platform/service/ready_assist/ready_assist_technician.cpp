// The technician's half of one-time support: ask for the customer's session by its code,
// follow the request, cancel it, and take the grant once the customer allowed it.
#include "ready_assist_stand_in.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

ScriptedReply reply(int status, const Json& body) {
  ScriptedReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

std::string connectionUuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// The one-time session's route key: the server key, a tilde and a route token derived from the
// host token, which the customer's engine derives the same way from its run folder; the host
// token itself never leaves for the technician.
std::string oneTimeRouteKey(const SessionScript& s) {
  const std::string message = "zantorremote-readyassist-route:" + s.target;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), s.hostToken.data(), static_cast<int>(s.hostToken.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  unsigned bits = 0;
  int have = 0;
  for (unsigned i = 0; i < len; ++i) {
    bits = (bits << 8) | mac[i];
    have += 8;
    while (have >= 6) {
      have -= 6;
      token += abc[(bits >> have) & 63];
    }
  }
  if (have > 0) token += abc[(bits << (6 - have)) & 63];
  return s.serverKey + "~zrr1_" + token;
}

}  // namespace

std::optional<ScriptedReply> ReadyAssistStandIn::technicianAnswer(const RecordedRequest& request) {
  const std::string& path = request.path;
  const std::string requests = "/api/ready-assist/requests/";
  const std::string connections = "/api/ready-assist/connections/";
  if (path != "/api/ready-assist/request" && path.rfind(requests, 0) != 0 && path.rfind(connections, 0) != 0)
    return std::nullopt;
  const std::string cookie = request.headers.count("cookie") ? request.headers.at("cookie") : "";
  const auto account = management_->accountFor(cookie);
  if (!account) return reply(401, {{"error", "Not signed in."}});
  const Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  std::lock_guard g(mu_);
  SessionScript& s = session_;
  if (path == "/api/ready-assist/request") {
    if (request.method != "POST") return reply(405, {{"error", "Use POST."}});
    if (!body.is_object() || body.value("code", "") != s.code || s.closed)
      return reply(404, {{"error", "No support session uses that code."}});
    s.state = "pending";
    s.technicianName = account->name;
    ++supportRequests_;
    s.requestId = connectionUuid();
    return reply(200, {{"id", s.requestId}, {"requestId", s.requestId}, {"state", "pending"}});
  }
  if (path.rfind(connections, 0) == 0) {
    const auto it = supportConnections_.find(path.substr(connections.size()));
    if (it == supportConnections_.end()) return reply(404, {{"error", "Not found."}});
    // The customer's engine going away ends the session as the launcher's close does: a real
    // service sees its host leave before the launcher's close request arrives.
    const bool closed = s.closed || (s.engineOnline && it->second == s.target && !s.engineOnline(s.target));
    Json connection = {{"id", it->first}, {"target", it->second}, {"state", closed ? "closed" : "open"}};
    // Why a one-time session ended, for the technician's reconnect recovery.
    if (closed) connection["reason"] = "readyassist_customer_closed";
    return reply(200, connection);
  }
  std::string rest = path.substr(requests.size());
  std::string action;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    action = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  if (rest != s.requestId || s.requestId.empty()) return reply(404, {{"error", "That request no longer exists."}});
  const std::string state = s.closed                ? "closed"
                            : s.state == "pending"  ? "pending"
                            : s.state == "approved" ? "approved"
                                                    : "declined";
  if (action.empty()) {
    const bool ready = state == "approved" && (!s.engineOnline || s.engineOnline(s.target));
    return reply(200, {{"id", rest}, {"state", state}, {"ready", ready}});
  }
  if (action == "cancel" && request.method == "POST") {
    if (s.state == "pending") s.state = "ready";
    s.requestId.clear();
    return reply(200, {{"ok", true}});
  }
  if (action == "connect" && request.method == "POST") {
    if (state != "approved") return reply(409, {{"error", "The customer has not allowed the session yet."}});
    const std::string id = connectionUuid();
    supportConnections_[id] = s.target;
    const std::string url = "zantorremotetechnician://" + s.target + "/r@" + management_->serviceHost() +
                            ":21216?password=" + management_->controlPassword() + "&key=" + ManagementService::escapeQueryValue(oneTimeRouteKey(s));
    return reply(200, {{"connectionId", id}, {"target", s.target}, {"launchUrl", url}});
  }
  return reply(404, {{"error", "Not found."}});
}

}  // namespace zr::service
