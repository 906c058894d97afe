// The technician's half of one-time support: ask for the customer's session by its code,
// follow the request, cancel it, and take the grant once the customer allowed it.
#include "ready_assist_stand_in.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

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
  if (!account) return jsonReply(401, {{"error", "Not signed in."}});
  const int64_t now = management_->now();
  const Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  std::lock_guard g(mu_);
  if (path == "/api/ready-assist/request") {
    if (request.method != "POST") return jsonReply(405, {{"error", "Use POST."}});
    // The newest open session that shows this code.
    const std::string code = body.is_object() ? body.value("code", "") : "";
    std::size_t index = sessions_.size();
    for (std::size_t i = sessions_.size(); i-- > 0;)
      if (sessions_[i].code == code && !sessions_[i].closed) {
        index = i;
        break;
      }
    if (index == sessions_.size()) return jsonReply(404, {{"error", "No support session uses that code."}});
    SessionScript& s = sessions_[index];
    if (s.state == "approved") return jsonReply(409, {{"error", "This customer is already being helped."}});
    // A newer request replaces one the customer has not answered yet.
    if (auto older = supportRequests_.find(s.requestId);
        older != supportRequests_.end() && older->second.ending.empty())
      older->second.ending = "replaced";
    s.state = "pending";
    s.technicianName = account->name;
    s.requestId = connectionUuid();
    supportRequests_[s.requestId] = SupportRequest{index, now, 0, {}};
    return jsonReply(200, {{"id", s.requestId}, {"requestId", s.requestId}, {"state", "pending"}});
  }
  if (path.rfind(connections, 0) == 0) {
    const auto it = supportConnections_.find(path.substr(connections.size()));
    if (it == supportConnections_.end()) return jsonReply(404, {{"error", "Not found."}});
    const SessionScript& s = sessions_[it->second.session];
    // The customer's engine going away ends the session as the launcher's close does: a real
    // service sees its host leave before the launcher's close request arrives.
    const bool closed = s.closed || (s.engineOnline && !s.engineOnline(s.target));
    Json connection = {{"id", it->first}, {"target", it->second.target}, {"state", closed ? "closed" : "open"}};
    // Why a one-time session ended, for the technician's reconnect recovery.
    if (closed) connection["reason"] = "readyassist_customer_closed";
    return jsonReply(200, connection);
  }
  std::string rest = path.substr(requests.size());
  std::string action;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    action = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  auto found = supportRequests_.find(rest);
  if (found == supportRequests_.end()) return jsonReply(404, {{"error", "That request no longer exists."}});
  SupportRequest& asked = found->second;
  SessionScript& s = sessions_[asked.session];
  if (action.empty()) return requestStateLocked(rest, asked, now);
  if (action == "cancel" && request.method == "POST") {
    if (asked.ending.empty()) asked.ending = "cancelled";
    if (s.requestId == rest) {
      if (s.state == "pending") s.state = "ready";
      s.requestId.clear();
    }
    return jsonReply(200, {{"ok", true}});
  }
  if (action == "connect" && request.method == "POST") {
    const ScriptedReply state = requestStateLocked(rest, asked, now);
    if (state.status != 200) return state;
    if (s.state != "approved") return jsonReply(409, {{"error", "The customer has not allowed the session yet."}});
    const std::string id = connectionUuid();
    supportConnections_[id] = SupportConnection{asked.session, s.target};
    const std::string url = "zantorremotetechnician://" + s.target + "/r@" + management_->serviceHost() +
                            ":21216?password=" + management_->controlPassword() + "&key=" + ManagementService::escapeQueryValue(oneTimeRouteKey(s));
    return jsonReply(200, {{"connectionId", id}, {"target", s.target}, {"launchUrl", url}});
  }
  return jsonReply(404, {{"error", "Not found."}});
}

ScriptedReply ReadyAssistStandIn::requestStateLocked(const std::string& id, SupportRequest& asked, int64_t now) {
  SessionScript& s = sessions_[asked.session];
  const bool current = s.requestId == id;
  if (asked.ending.empty()) {
    if (s.closed) {
      // The launcher closed: before the customer answered, or after an Allow whose engine never came up.
      asked.ending = asked.approvedAt != 0 ? "failed" : "closed";
    } else if (!current) {
      asked.ending = "replaced";
    } else if (s.state == "pending" && now - asked.askedAt >= kSupportRequestExpiry.count()) {
      asked.ending = "expired";
      s.state = "ready";  // the launcher stops asking its customer
      s.requestId.clear();
    } else if (s.state == "approved") {
      if (asked.approvedAt == 0) asked.approvedAt = now;
      const bool engineUp = !s.engineOnline || s.engineOnline(s.target);
      if (!engineUp && now - asked.approvedAt >= kSupportEngineWait.count())
        asked.ending = "failed";
      else
        return jsonReply(200, {{"id", id}, {"state", "approved"}, {"ready", engineUp}});
    } else if (s.state == "pending") {
      return jsonReply(200, {{"id", id}, {"state", "pending"}, {"ready", false}});
    } else {
      asked.ending = "declined";  // the session went back to waiting without an Allow
    }
  }
  if (asked.ending == "declined") return jsonReply(409, {{"error", "The customer declined the support request."}});
  if (asked.ending == "failed")
    return jsonReply(409, {{"error",
                        "ReadyAssist could not start the connection on the customer\u2019s computer. Ask them to "
                        "close and reopen ReadyAssist, then try again."}});
  if (asked.ending == "expired")
    return jsonReply(410, {{"error",
                        "The customer did not answer in time. Ask them for their ReadyAssist number and try "
                        "again."}});
  if (asked.ending == "closed")
    return jsonReply(410, {{"error",
                        "The customer closed ReadyAssist. Ask them to run it again and read you the new "
                        "number."}});
  if (asked.ending == "replaced")
    return jsonReply(410, {{"error", "Another request for this customer replaced this one."}});
  return jsonReply(404, {{"error", "That request no longer exists."}});
}

}  // namespace zr::service
