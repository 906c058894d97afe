/*
 * Turns a sign-in address into the query address beside it, fetches that with one blocking libcurl
 * request and hands back the JSON reply. A missing marker, a failed transfer, a status other than
 * 200 and an unusable body all end as nullopt, so the caller cannot tell them apart.
 */
#include "sim_oidc.h"

#include <curl/curl.h>

namespace cvx::core {

namespace {
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  // Returning less than was delivered makes libcurl abort the transfer, so an oversized body ends
  // as nullopt.
  if (out->size() + size * n > 64 * 1024) return 0;  // a sign-in reply is small
  out->append(data, size * n);
  return size * n;
}
}  // namespace

std::optional<nlohmann::ordered_json> fetchOidcReply(const std::string& authUrl) {
  const std::string marker = "/api/oidc/auth?";
  const auto at = authUrl.find(marker);
  if (at == std::string::npos) return std::nullopt;
  // "X/api/oidc/auth?a=1" becomes "X/api/oidc/auth-query?a=1"; the parameters pass through
  // unchanged.
  const std::string query = authUrl.substr(0, at) + "/api/oidc/auth-query?" + authUrl.substr(at + marker.size());
  CURL* easy = curl_easy_init();
  if (!easy) return std::nullopt;
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, query.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is_object() then rejects.
  auto reply = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply.contains("type")) return std::nullopt;
  return reply;
}

}  // namespace cvx::core
