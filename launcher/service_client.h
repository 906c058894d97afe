#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_transport.h"
#include "status.h"

namespace zr::launcher {

// The service's reply record; fields stay empty when their key is missing.
struct SupportState {
  std::string ID;
  std::string Code;
  std::string HostToken;
  std::string Target;
  std::string State;
  std::string RequestID;
  std::string TechnicianName;
  std::string DeviceID;
  std::string Server;
  std::string RendezvousServer;
  std::string ServerKey;
  bool Connected = false;
};

inline constexpr std::size_t kMaxReplyBody = 8192;
inline constexpr std::chrono::milliseconds kRequestLimit{10000};
inline constexpr std::chrono::milliseconds kCloseLimit{3000};
// The service's format for host tokens: this prefix and 43 more characters.
inline constexpr std::string_view kHostTokenPrefix = "zrhost1_";
inline constexpr std::size_t kHostTokenLength = 51;

// Compact JSON with every object's keys in alphabetical order.
std::string compactJson(const nlohmann::ordered_json& value);

// Fills `out` from a JSON object; keys match without regard to case.
Status decodeSupportState(std::string_view body, SupportState& out);

// The customer half of a one-time support session.
class Client {
public:
  Client(HttpTransport& http, std::string base, std::chrono::milliseconds limit = kRequestLimit,
         std::chrono::milliseconds closeLimit = kCloseLimit);

  Status start(CancelSignal* cancel, SupportState& out);
  Status poll(CancelSignal* cancel, SupportState& out);
  Status decide(CancelSignal* cancel, const std::string& requestId, bool approve);
  void close();

  const std::string& base() const { return base_; }
  bool holdsCredential() const { return !credential_.empty(); }

private:
  Status post(CancelSignal* cancel, std::string_view path, const nlohmann::ordered_json& body, SupportState* out,
              std::chrono::milliseconds limit);

  HttpTransport& http_;
  std::string base_;
  std::string credential_;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds closeLimit_;
};

// newClient of the service client: empty credential, the build's origin.
inline Client newClient(HttpTransport& http, std::string base) { return Client(http, std::move(base)); }

}  // namespace zr::launcher
