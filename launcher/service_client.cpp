/*
 * Sends JSON requests to the support service and turns each outcome into a Status. Requests go
 * through `post`, which adds the credential, maps HTTP failures to texts and checks the body size
 * before `decodeSupportState` reads it. `start` has to succeed first: it stores the host token
 * that later polls, decisions and the close request carry. `start` and `poll` decode into a fresh
 * record, so no field of an earlier reply survives into a later one.
 */
#include "service_client.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "support_text.h"

namespace zr::launcher {

namespace {

// Rebuilds objects at each depth, because ordered_json prints keys in insertion order. The sort is
// by byte, so "Z" would come before "a".
nlohmann::ordered_json sortedKeys(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& k : keys) out[k] = sortedKeys(value.at(k));
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& v : value) out.push_back(sortedKeys(v));
    return out;
  }
  return value;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for a negative char, which a non-ASCII key byte can be, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The prefix has 8 characters, so a length of 51 leaves 43 after it; those 43 are not checked
// further.
bool validStart(const SupportState& s) {
  return digits(s.Code, 8) && digits(s.Target, 16) && s.HostToken.size() == kHostTokenLength &&
         s.HostToken.compare(0, kHostTokenPrefix.size(), kHostTokenPrefix) == 0;
}

}  // namespace

std::string compactJson(const nlohmann::ordered_json& value) { return sortedKeys(value).dump(); }

// Unknown keys and nulls are skipped and leave the field as it was. A value of the wrong type
// throws and becomes a failure, but fields read before it stay in `out`.
Status decodeSupportState(std::string_view body, SupportState& out) {
  struct Field {
    const char* key;
    std::string SupportState::*text;
  };
  // Keys here must be lowercase, since each is compared with the lowercased reply key.
  static constexpr Field fields[] = {
      {"id", &SupportState::ID},
      {"code", &SupportState::Code},
      {"hosttoken", &SupportState::HostToken},
      {"target", &SupportState::Target},
      {"state", &SupportState::State},
      {"requestid", &SupportState::RequestID},
      {"technicianname", &SupportState::TechnicianName},
      {"deviceid", &SupportState::DeviceID},
      {"server", &SupportState::Server},
      {"rendezvousserver", &SupportState::RendezvousServer},
      {"serverkey", &SupportState::ServerKey},
  };
  try {
    auto doc = nlohmann::ordered_json::parse(body.begin(), body.end());
    if (!doc.is_object())
      return Status::failure("[json] reply must be an object, but is " + std::string(doc.type_name()));
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      const std::string key = lower(it.key());
      const auto& v = it.value();
      if (v.is_null()) continue;
      if (key == "connected") {
        out.Connected = v.get<bool>();
        continue;
      }
      for (const Field& f : fields) {
        if (key == f.key) {
          out.*(f.text) = v.get<std::string>();
          break;
        }
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Status::failure(e.what());
  }
  return {};
}

Client::Client(HttpTransport& http, std::string base, std::chrono::milliseconds limit,
               std::chrono::milliseconds closeLimit)
    : http_(http), base_(std::move(base)), limit_(limit), closeLimit_(closeLimit) {}

Status Client::post(CancelSignal* cancel, std::string_view path, const nlohmann::ordered_json& body, SupportState* out,
                    std::chrono::milliseconds limit) {
  HttpRequest req;
  req.url = base_ + std::string(path);
  req.body = compactJson(body);
  req.headers.emplace_back("Content-Type", "application/json");
  if (!credential_.empty()) req.headers.emplace_back("Authorization", "Bearer " + credential_);

  // The extra byte lets the size check below tell a body of exactly 8192 bytes from a longer one.
  HttpReply reply = http_.post(req, cancel, limit, kMaxReplyBody + 1);
  if (!reply.replied) return Status::failure(std::string(text::kNoReply));
  if (reply.status != 200) {
    if (reply.status == 403 || reply.status == 404) return Status::failure(std::string(text::kSessionEnded));
    if (reply.status == 429) return Status::failure(std::string(text::kBusy));
    return Status::failure(unavailableText(reply.status));
  }
  if (!reply.bodyRead || reply.body.size() > kMaxReplyBody) return Status::failure(std::string(text::kInvalidResponse));
  // Without `out` the body is not parsed, though its size has been checked.
  if (!out) return {};
  return decodeSupportState(reply.body, *out);
}

Status Client::start(CancelSignal* cancel, SupportState& out) {
  SupportState fresh;
  nlohmann::ordered_json body = {{"version", std::string(kVersion)}};
  Status st = post(cancel, "/api/ready-assist/start", body, &fresh, limit_);
  if (!st) {
    out = {};
    return st;
  }
  if (!validStart(fresh)) {
    out = {};
    return Status::failure(std::string(text::kInvalidSession));
  }
  // Copied before the record is moved from, and only after validation, so a refused reply stores
  // no credential.
  credential_ = fresh.HostToken;
  out = std::move(fresh);
  return {};
}

Status Client::poll(CancelSignal* cancel, SupportState& out) {
  SupportState fresh;
  Status st = post(cancel, "/api/ready-assist/poll", nlohmann::ordered_json::object(), &fresh, limit_);
  out = std::move(fresh);
  return st;
}

Status Client::decide(CancelSignal* cancel, const std::string& requestId, bool approve) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["approve"] = approve;
  body["requestId"] = requestId;
  return post(cancel, "/api/ready-assist/decision", body, nullptr, limit_);
}

// Sends nothing before a successful start. The credential is kept, so a second call sends a second
// request.
void Client::close() {
  if (credential_.empty()) return;
  // Its own deadline: the worker's cancel signal is usually already set here.
  (void)post(nullptr, "/api/ready-assist/close", nlohmann::ordered_json::object(), nullptr, closeLimit_);
}

}  // namespace zr::launcher
