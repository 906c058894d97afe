#include "ready_assist_run.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cvx::core {

namespace {

bool allDigits(const std::string& s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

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

}  // namespace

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
  ReadyAssistRun run;
  run.target = j.value("target", "");
  run.serverKey = j.value("serverKey", "");
  const std::string hostToken = j.value("hostToken", "");
  if (!allDigits(run.target, 16) || run.serverKey.size() != 44 || hostToken.empty()) return std::nullopt;
  run.routeKey = readyAssistRouteKey(run.serverKey, hostToken, run.target);
  return run;
}

}  // namespace cvx::core
