#pragma once
// The connection between two products on one machine: length-prefixed messages
// (a JSON header and an optional binary payload) over loopback TCP, with caps on
// both parts, and the challenge-response proof that carries no secret.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cvx::core::loopback {

using Json = nlohmann::ordered_json;

// A header above this, or a payload above that, closes the connection.
constexpr uint32_t kMaxHeader = 256 * 1024;
constexpr uint32_t kMaxPayload = 32 * 1024 * 1024;
// Before the login has passed: small headers and no payload at all.
constexpr uint32_t kPreLoginHeader = 8 * 1024;
// The whole login, from the greeting to the welcome, within twelve silence limits
// (2 minutes by default): time for a user to type a password and a code, no more.
int loginMs();
// A peer that sends nothing (not even its keep-alive) for this long is gone: 10 s,
// or $ZANTORREMOTE_LOOPBACK_SILENCE_MS (100 ms to 10 min). Keep-alives go ten
// times as often, at most every 2 s.
int silenceMs();
int keepAliveMs();

// A message with a field of the wrong type: its connection closes with this reason,
// and nothing else does.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The checked readers of a message's fields: an absent field gives the fallback, one of
// another type throws Malformed.
std::string textField(const Json& j, const char* key, const std::string& fallback = {});
int64_t intField(const Json& j, const char* key, int64_t fallback = 0);
bool flagField(const Json& j, const char* key, bool fallback = false);
// An object field, or null when absent; Malformed when it is something else.
const Json& objectField(const Json& j, const char* key);

struct Message {
  Json header;
  std::string payload;
  std::string type() const { return header.is_object() ? header.value("t", std::string()) : std::string(); }
};

class Connection {
public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Safe from any thread; false once the connection is down.
  bool send(const Json& header, const std::string& payload = {});
  enum class Read { ok, timeout, closed, malformed };
  // Waits at most `timeoutMs` for the start of a message; `error` says what was wrong.
  Read receive(Message& out, int timeoutMs, std::string& error);
  // Wakes a reader and makes every later call fail; the socket is closed with the object.
  void shutdown();
  bool down() const;
  // Until admitted, a connection takes the small pre-login messages only, and none after
  // the login's deadline (steady ms; 0 for none).
  void setLoginDeadline(int64_t steadyMs);
  void admit();
  // The other end's IP address as text ("127.0.0.1"), empty when unknown.
  std::string peerAddress() const;

private:
  // ok, closed, or timeout when the bytes stopped coming.
  Read readExactly(char* data, size_t n, int timeoutMs);
  // Reads `n` bytes into `into`, which grows only as they arrive.
  Read readGrowing(std::string& into, size_t n);
  int fd_;
  // Read by the one thread that receives.
  uint32_t maxHeader_ = kPreLoginHeader;
  uint32_t maxPayload_ = 0;
  int64_t loginDeadline_ = 0;
  mutable std::mutex sendMutex_;
  bool down_ = false;
};

// Listens on 127.0.0.1 only, on `port` or (0) one the system picks and writes back; -1 on failure.
int listenLoopback(int& port);
// Connects to 127.0.0.1:port within `timeoutMs`; -1 on failure.
int connectLoopback(int port, int timeoutMs);

// The key a secret gives with this salt and round count (PBKDF2-HMAC-SHA256), the
// same that the stored hash of a permanent password holds.
std::string deriveKey(const std::string& secret, const std::string& salt, int rounds);
// HMAC-SHA256 of both nonces and the target id under `key`, in hexadecimal.
std::string proof(const std::string& key, const std::string& serverNonce, const std::string& clientNonce,
                  const std::string& targetId);
bool sameProof(const std::string& a, const std::string& b);

// Frames travel as the difference to the display's previous frame, deflated. The encoder
// keeps `now` as the next frame's previous; "" when it cannot compress.
std::string encodeFrame(const std::vector<uint8_t>& now, std::vector<uint8_t>& previous);
// Applies a frame to `picture` (a key frame replaces it); false, with `picture` as it was,
// when the payload does not inflate to exactly `expected` bytes.
bool decodeFrame(const std::string& payload, std::vector<uint8_t>& picture, size_t expected, bool key);

std::string toHex(const std::string& bytes);
std::optional<std::string> fromHex(const std::string& hex);

}  // namespace cvx::core::loopback
