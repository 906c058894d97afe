/*
 * Carries JSON messages with an optional binary payload between two processes over loopback TCP,
 * and supplies the login proof and the frame coding used on that line. A socket from
 * listenLoopback or connectLoopback is meant to end up in a Connection, where send writes an
 * 8-byte size prefix, the header and the payload, and receive reads them back in that order. A
 * Connection starts with the small login limits, and admit must run before larger messages or a
 * payload can come in. Sending may happen on several threads, as sendMutex_ guards it together
 * with down_; receiving belongs to one thread.
 */
#include "loopback_wire.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace cvx::core::loopback {

namespace {

// Sizes travel with the high byte first, whatever the machine's own order: 258 becomes 0, 0, 1, 2.
void putU32(char* p, uint32_t v) {
  p[0] = char(v >> 24);
  p[1] = char(v >> 16);
  p[2] = char(v >> 8);
  p[3] = char(v);
}
uint32_t getU32(const char* p) {
  // Read as unsigned, since a plain char of 0x80 or more could widen to a negative number and
  // spoil the upper bits.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// A monotonic clock, so setting the system time moves no deadline. The value given to
// setLoginDeadline must come from this same clock.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {
[[noreturn]] void wrongType(const char* key, const char* wanted) {
  throw Malformed(std::string("the field \"") + key + "\" is not " + wanted);
}
// Points into `j`, so the result lives only as long as `j` stays unchanged. A field holding JSON
// null counts as present, and the typed readers then reject it instead of using their fallback.
const Json* present(const Json& j, const char* key) {
  if (!j.is_object()) throw Malformed("a message that is not an object");
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
}  // namespace

std::string textField(const Json& j, const char* key, const std::string& fallback) {
  const Json* v = present(j, key);
  if (!v) return fallback;
  if (!v->is_string()) wrongType(key, "a text");
  return v->get<std::string>();
}

int64_t intField(const Json& j, const char* key, int64_t fallback) {
  const Json* v = present(j, key);
  if (!v) return fallback;
  // The JSON type decides, not the value: 3.0 is a floating-point number and is refused.
  if (!v->is_number_integer()) wrongType(key, "an integer");
  // An unsigned value above the signed range is no count or id of ours.
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) wrongType(key, "an integer in range");
  return v->get<int64_t>();
}

bool flagField(const Json& j, const char* key, bool fallback) {
  const Json* v = present(j, key);
  if (!v) return fallback;
  if (!v->is_boolean()) wrongType(key, "true or false");
  return v->get<bool>();
}

const Json& objectField(const Json& j, const char* key) {
  // Shared by every call that finds no field, so a reference can be returned. When the field
  // exists, the reference points into `j` instead and must not outlive it.
  static const Json none;
  const Json* v = present(j, key);
  if (!v) return none;
  if (!v->is_object()) wrongType(key, "an object");
  return *v;
}

int silenceMs() {
  // Text that is not a number reads as 0 and is raised to 100.
  if (const char* v = std::getenv("ZANTORREMOTE_LOOPBACK_SILENCE_MS"); v && *v)
    return std::clamp(std::atoi(v), 100, 600000);
  return 10000;
}
int loginMs() {
  // Tests shorten the login alone, so that only the deadline, never a stall of the line, ends it.
  if (const char* v = std::getenv("ZANTORREMOTE_LOOPBACK_LOGIN_MS"); v && *v) return std::clamp(std::atoi(v), 100, 7200000);
  // Twelve times the default 10000 ms gives 120000 ms; the longest silence limit, 600000, gives
  // 7200000, the upper bound used above.
  return 12 * silenceMs();
}

// Ten keep-alives within a silence limit: only a stall of most of the limit loses the line.
int keepAliveMs() { return std::min(2000, silenceMs() / 10); }

// The descriptor is closed here and not in shutdown, so its number cannot be reused for another
// socket while a reader is still returning from its call. No thread may be using the object by
// now.
Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::shutdown() {
  std::lock_guard lock(sendMutex_);
  down_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::down() const {
  std::lock_guard lock(sendMutex_);
  return down_;
}

std::string Connection::peerAddress() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
  // Still an empty string when the address family is neither of the two above.
  return text;
}

bool Connection::send(const Json& header, const std::string& payload) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw instead.
  const std::string h = header.dump(-1, ' ', false, Json::error_handler_t::replace);
  // An oversized message is refused before a byte is written, so the connection stays usable:
  // false here does not mean it is down.
  if (h.size() > kMaxHeader || payload.size() > kMaxPayload) return false;
  char prefix[8];
  putU32(prefix, uint32_t(h.size()));
  putU32(prefix + 4, uint32_t(payload.size()));
  // Held across all three parts, so that messages from two threads cannot interleave on the
  // stream.
  std::lock_guard lock(sendMutex_);
  if (down_) return false;
  for (const std::string_view part : {std::string_view(prefix, 8), std::string_view(h), std::string_view(payload)}) {
    size_t sent = 0;
    while (sent < part.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
      // the process. A call may take only some of the bytes, hence the loop.
      const ssize_t n = ::send(fd_, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Part of a message may already be out, and the peer could not find where the next one
        // starts, so the line ends here. The socket is shut down directly because shutdown() would
        // lock sendMutex_ a second time.
        down_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return false;
      }
      sent += size_t(n);
    }
  }
  return true;
}

Connection::Read Connection::readExactly(char* data, size_t n, int timeoutMs) {
  // One deadline covers all `n` bytes; a trickle of single bytes does not renew it.
  const int64_t deadline = steadyMs() + timeoutMs;
  size_t got = 0;
  while (got < n) {
    const int64_t left = deadline - steadyMs();
    if (left <= 0) return Read::timeout;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Read::timeout;
    if (r < 0) return Read::closed;
    const ssize_t k = ::recv(fd_, data + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    // Zero means that the peer closed its side in an orderly way.
    if (k <= 0) return Read::closed;
    got += size_t(k);
  }
  return Read::ok;
}

void Connection::setLoginDeadline(int64_t steadyMs) { loginDeadline_ = steadyMs; }

// Changes fields that receive reads without a lock, so it belongs on the receiving thread. The
// zero deadline switches off the login checks there.
void Connection::admit() {
  maxHeader_ = kMaxHeader;
  maxPayload_ = kMaxPayload;
  loginDeadline_ = 0;
}

Connection::Read Connection::readGrowing(std::string& into, size_t n) {
  into.clear();
  // A claimed size costs memory only once its bytes are here: the buffer at most doubles.
  constexpr size_t kFirst = 64 * 1024;
  while (into.size() < n) {
    const size_t start = into.size();
    // For 200 KB the steps are 64, 64 and 72 KB. Each step gets a silence limit of its own, so a
    // large payload may take longer than one limit as long as it keeps moving.
    const size_t step = std::min(n - start, std::max(kFirst, start));
    into.resize(start + step);
    if (const Read r = readExactly(into.data() + start, step, silenceMs()); r != Read::ok) return r;
  }
  return Read::ok;
}

Connection::Read Connection::receive(Message& out, int timeoutMs, std::string& error) {
  // Checked at every call, so a peer that keeps sending messages cannot stretch the login past its
  // deadline.
  if (loginDeadline_) {
    const int64_t left = loginDeadline_ - steadyMs();
    if (left <= 0) {
      error = "the login took too long";
      return Read::malformed;
    }
    timeoutMs = int(std::min<int64_t>(timeoutMs, left));
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  // A wait that the login's deadline cut short ends the login, whatever the caller waited for.
  if (r == 0 && loginDeadline_ && steadyMs() >= loginDeadline_) {
    error = "the login took too long";
    return Read::malformed;
  }
  // No byte of a message has been taken yet, so the caller may simply call again.
  if (r == 0) return Read::timeout;
  if (r < 0) return Read::closed;
  // Once a message has begun, the rest of it must follow within the silence limit. A sender
  // that stops part way (a process held, a peer that stalls) stopped answering: it did not close,
  // yet the line cannot go on from the middle of a message.
  const auto ended = [&error](Read r) {
    if (r == Read::timeout) error = "the other side stopped answering";
    return r == Read::timeout ? Read::malformed : Read::closed;
  };
  char prefix[8];
  if (const Read r = readExactly(prefix, 8, silenceMs()); r != Read::ok) return ended(r);
  const uint32_t headerSize = getU32(prefix), payloadSize = getU32(prefix + 4);
  // Checked before any buffer is sized from these numbers. Until admit, maxPayload_ is 0 and a
  // payload of even one byte is refused.
  if (headerSize == 0 || headerSize > maxHeader_ || payloadSize > maxPayload_) {
    error = "message too large (header " + std::to_string(headerSize) + ", payload " + std::to_string(payloadSize) +
            " bytes" + (maxPayload_ ? ")" : ", before the login)");
    return Read::malformed;
  }
  std::string header;
  if (const Read r = readGrowing(header, headerSize); r != Read::ok) return ended(r);
  if (const Read r = readGrowing(out.payload, payloadSize); r != Read::ok) return ended(r);
  // With exceptions off, bad JSON comes back as a discarded value. The tests below run in order,
  // so "t" is looked up only in an object that has it.
  out.header = Json::parse(header, nullptr, false);
  if (out.header.is_discarded() || !out.header.is_object() || !out.header.contains("t") ||
      !out.header["t"].is_string()) {
    error = "a header that is not a JSON object with a type";
    return Read::malformed;
  }
  return Read::ok;
}

int listenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port outside 1 to 65535 becomes 0, which lets the system choose.
  a.sin_port = htons(uint16_t(port > 0 && port < 65536 ? port : 0));
  // A port whose earlier connections linger in TIME_WAIT can be listened on again at once (on
  // Linux this never lets two sockets listen on one port).
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  // getsockname has filled in the port really bound, which matters when 0 was asked for.
  port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(int port, int timeoutMs) {
  if (port <= 0 || port > 65535) return -1;
  // Non-blocking only while connecting, so that poll can bound the wait. Blocking mode returns
  // afterwards, because Connection::send takes any error but EINTR, EAGAIN included, as the end of
  // the line.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A failed attempt also makes the socket ready, so SO_ERROR has to tell success from refusal.
    r = (::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
  }
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // send writes a message in up to three calls; without this option a small later part could wait
  // for the acknowledgement of the earlier one.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Gives 32 raw bytes, or an empty string when `rounds` is not positive or the derivation fails;
// callers must check for empty.
std::string deriveKey(const std::string& secret, const std::string& salt, int rounds) {
  std::string key(32, '\0');
  if (rounds <= 0 ||
      PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        int(salt.size()), rounds, EVP_sha256(), int(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    return {};
  return key;
}

std::string proof(const std::string& key, const std::string& serverNonce, const std::string& clientNonce,
                  const std::string& targetId) {
  // Both sides must join the parts in this same order, or their proofs differ.
  const std::string data = serverNonce + "|" + clientNonce + "|" + targetId;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            mac, &len))
    return {};
  return toHex(std::string(reinterpret_cast<char*>(mac), len));
}

bool sameProof(const std::string& a, const std::string& b) {
  // Empty never matches, because proof returns empty on failure and two failures must not count as
  // agreement. CRYPTO_memcmp takes the same time wherever the first difference lies.
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high half comes first: 0xAF gives 10 and 15, written "af".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Accepts only the lower-case digits that toHex writes. Empty input gives an empty string, while
// an odd length or another character gives no value. "7f" becomes 7 * 16 + 15 = 127.
std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  return out;
}

// Frames travel as the difference to the display's previous frame, deflated: a
// desktop changes little between frames, so most of a frame is zeros.
std::string encodeFrame(const std::vector<uint8_t>& now, std::vector<uint8_t>& previous) {
  // XOR undoes itself: a byte going from 0x0F to 0x3F is sent as 0x30, and 0x0F ^ 0x30 is 0x3F
  // again in decodeFrame. Without a previous frame of equal size, the whole picture is sent.
  std::vector<uint8_t> diff(now.size());
  if (previous.size() == now.size())
    for (size_t i = 0; i < now.size(); ++i) diff[i] = now[i] ^ previous[i];
  else
    diff = now;
  previous = now;
  // The worst-case size, so the output buffer is large enough even for data that does not shrink;
  // it is cut to the real size afterwards.
  uLongf size = compressBound(uLong(diff.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, diff.data(), uLong(diff.size()), 1) != Z_OK) return {};
  out.resize(size);
  return out;
}

bool decodeFrame(const std::string& payload, std::vector<uint8_t>& picture, size_t expected, bool key) {
  // Inflated into a buffer of its own, so a bad payload leaves `picture` untouched. The buffer's
  // size also caps the output: data that would inflate beyond `expected` fails.
  std::vector<uint8_t> diff(expected);
  uLongf size = uLongf(expected);
  if (uncompress(diff.data(), &size, reinterpret_cast<const Bytef*>(payload.data()), uLong(payload.size())) != Z_OK ||
      size != expected)
    return false;
  if (key || picture.size() != expected) {
    picture = std::move(diff);
    return true;
  }
  // Right only if `picture` is the very frame the encoder had as previous, so frames must be
  // applied in order with none left out until the next key frame.
  for (size_t i = 0; i < expected; ++i) picture[i] ^= diff[i];
  return true;
}

}  // namespace cvx::core::loopback
