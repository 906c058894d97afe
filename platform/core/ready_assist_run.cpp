/*
 * Reads the run a launcher left in host.json, derives the route key of its session and asks the
 * service for the approved technician's name. readyAssistRun validates the file and fills in the
 * key through readyAssistRouteKey; its result is what approvedTechnicianName needs for the
 * request. Failures come back as an empty optional, so callers handle one case whether the file,
 * the network or the answer was unusable.
 */
#include "ready_assist_run.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cvx::core {

namespace {

// Compares character by character, so neither the locale nor a sign or space can let other text
// through.
bool allDigits(const std::string& s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Three bytes become four characters, and a rest of one or two bytes becomes two or three without
// padding. A 32-byte MAC gives ten full groups and two bytes over: 40 + 3 = 43 characters.
std::string base64UrlNoPad(const unsigned char* data, std::size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < n; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  if (n - i == 1) {
    const unsigned v = data[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
  } else if (n - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
  }
  return out;
}

// The service's answer is a short object; anything longer is not its answer.
constexpr std::size_t kMaxAnswer = 16 << 10;
// As long as the name a controller may give itself.
constexpr std::size_t kMaxName = 256;

// libcurl takes any count other than the one it offered as a write error and ends the transfer, so
// an oversized answer makes curl_easy_perform fail instead of being cut short.
std::size_t keepAnswer(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxAnswer) return 0;
  body->append(data, size * n);
  return size * n;
}

bool loopbackHost(const std::string& origin) {
  CURLU* u = curl_url();
  bool loopback = false;
  char* host = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, origin.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string h = host;
    loopback = h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
  }
  // Both cleanup calls accept null, so a failed parse can come through here as well.
  curl_free(host);
  curl_url_cleanup(u);
  return loopback;
}

// The lead byte tells the length and each further byte must start with the bits 10. 0xC3 announces
// two bytes, for example; a sequence cut off by the end of the text fails.
bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Blocks the calling thread for up to `limit`.
std::optional<std::string> approvedTechnicianName(const ReadyAssistRun& run, std::chrono::milliseconds limit) {
  if (run.server.rfind("https://", 0) != 0 || run.hostToken.empty()) return std::nullopt;
  CURL* easy = curl_easy_init();
  if (!easy) return std::nullopt;
  const std::string url = run.server + "/api/ready-assist/technician";
  const std::string authorization = "Authorization: Bearer " + run.hostToken;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  // A header name without a value removes that header from the request, so libcurl does not wait
  // for an interim answer before sending the body.
  headers = curl_slist_append(headers, "Expect:");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The host token goes to the service itself, never through a proxy of the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepAnswer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const char* authority = std::getenv("ZANTORREMOTE_SERVICE_CA_FILE");
  if (authority && *authority && loopbackHost(run.server)) curl_easy_setopt(easy, CURLOPT_CAINFO, authority);
  // The URL, the header list and `body` must outlive this call; the status has to be read before
  // the handle is cleaned up.
  const CURLcode done = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  if (done != CURLE_OK || status != 200) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends in nullopt.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("technicianName") || !j["technicianName"].is_string()) return std::nullopt;
  std::string name = j["technicianName"].get<std::string>();
  // kMaxName counts bytes, not characters.
  if (name.empty() || name.size() > kMaxName || !validUtf8(name)) return std::nullopt;
  return name;
}

// An HMAC-SHA-256 keyed with the host token over a fixed prefix and the target. Both sides must
// use the same prefix and target text, or their keys differ.
std::string readyAssistRouteKey(const std::string& serverKey, const std::string& hostToken, const std::string& target) {
  const std::string message = "zantorremote-readyassist-route:" + target;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), hostToken.data(), static_cast<int>(hostToken.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  return serverKey + "~zrr1_" + base64UrlNoPad(mac, len);
}

std::optional<ReadyAssistRun> readyAssistRun() {
  const char* dir = std::getenv("ZANTORREMOTE_READYASSIST_DIR");
  if (!dir || !*dir) return std::nullopt;
  std::ifstream in(std::filesystem::path(dir) / "host.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // A missing field and one of another type both read as empty, which the checks below refuse for
  // the required ones.
  const auto field = [&j](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ReadyAssistRun run;
  run.target = field("target");
  run.serverKey = field("serverKey");
  run.server = field("server");
  run.hostToken = field("hostToken");
  // Padded Base64 gives 44 characters to 32 bytes. `server` is not required here;
  // approvedTechnicianName checks it when it is about to ask.
  if (!allDigits(run.target, 16) || run.serverKey.size() != 44 || run.hostToken.empty()) return std::nullopt;
  run.routeKey = readyAssistRouteKey(run.serverKey, run.hostToken, run.target);
  return run;
}

}  // namespace cvx::core
