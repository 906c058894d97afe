#include "loopback.h"

#include "crypto.h"
#include "json_file.h"
#include "loopback_backoff.h"
#include "loopback_files.h"
#include "loopback_permissions.h"
#include "loopback_registry.h"
#include "loopback_second_factor.h"
#include "loopback_wire.h"
#include "ready_assist_run.h"
#include "rdp_client.h"
#include "sim_display.h"
#include "sim_gate.h"
#include "sim_peers.h"
#include "state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace cvx::core {

namespace {

using loopback::Connection;
using loopback::Data;
using loopback::Message;

constexpr int kMaxSide = 8192;

// The name a controller gives the side it connects to: the signed-in account's display name or name,
// else the computer's user.
std::string controllerName(CoreState& s) {
  const Json info = Json::parse(s.localOptions.get("user_info"), nullptr, false);
  if (info.is_object()) {
    for (const char* key : {"display_name", "name"}) {
      auto it = info.find(key);
      if (it != info.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
  }
  const char* user = std::getenv("USER");
  return user && *user ? user : "user";
}
constexpr int kFrameIntervalMs = 33;
constexpr int kMaxLoginAttempts = 6;
constexpr int kMaxWaiting = 32;
// What a server may ask of a controller's key derivation: enough rounds to make offline
// guessing dear, and not so many that a login stalls the controller.
constexpr int64_t kMinRounds = 10'000;
constexpr int64_t kMaxRounds = 1'000'000;
// All displays of a session together, in pixels: four 8K screens.
constexpr int64_t kPixelBudget = int64_t(4) * 7680 * 4320;
// Terminal output sent and not yet taken by the controller, per connection.
constexpr int64_t kTerminalWindow = 256 * 1024;
constexpr size_t kMaxChat = 64 * 1024;
// Events of one session that the module may hold before the connection stops reading.
constexpr int64_t kMaxEventsOut = 256;
constexpr int64_t kMaxEventBytesOut = 8 * 1024 * 1024;
constexpr size_t kMaxTerminalInput = 64 * 1024;
constexpr int kMaxTerminals = 16;
constexpr size_t kFileChunk = 512 * 1024;
constexpr const char* kNotWhitelisted = "Your IP address is not in the whitelist of the remote side";
constexpr const char* kNoCamera = "The remote side has not enabled its camera";
// The peer option that keeps, sealed, the token a trusting peer issued to this device.
constexpr const char* kTrustTokenKey = "trust-token";

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Why connections ended, for the log and for tests; never a secret.
struct ReasonLog {
  std::mutex mutex;
  std::deque<std::string> lines;
  void add(const std::string& line) {
    std::fprintf(stderr, "corvidex loopback: %s\n", line.c_str());
    std::lock_guard lock(mutex);
    lines.push_back(line);
    if (lines.size() > 64) lines.pop_front();
  }
  Json all() {
    std::lock_guard lock(mutex);
    return Json(std::vector<std::string>(lines.begin(), lines.end()));
  }
};

// Threads of this file count themselves, so that the process can wait for them at exit.
struct ThreadCount {
  std::mutex mutex;
  std::condition_variable cv;
  int live = 0;
  void enter() {
    std::lock_guard lock(mutex);
    ++live;
  }
  void leave() {
    std::lock_guard lock(mutex);
    --live;
    cv.notify_all();
  }
  void waitAll(int ms) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return live == 0; });
  }
};

template <class F>
void startThread(ThreadCount& count, F&& f) {
  count.enter();
  std::thread([&count, f = std::forward<F>(f)]() mutable {
    {
      // What the work holds (connections, jobs) goes before the count says this thread is
      // done: at exit the process ends once the count is zero, and a connection let go
      // after that would be freed into objects already gone.
      auto work = std::move(f);
      // A fault of one connection's thread ends that thread, never the process.
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "corvidex loopback: a thread ended on a fault: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "corvidex loopback: a thread ended on a fault\n");
      }
    }
    count.leave();
  }).detach();
}

// Every field of the other side is read with its type checked: a wrong one throws
// loopback::Malformed, which closes that one connection.
std::string text(const Json& j, const char* key) { return loopback::textField(j, key); }
int64_t integer(const Json& j, const char* key, int64_t fallback = 0) { return loopback::intField(j, key, fallback); }
bool flag(const Json& j, const char* key) { return loopback::flagField(j, key); }
// A coordinate of the module's mouse messages, which carry numbers as texts.
int number(const Json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end()) return 0;
  double v = 0;
  if (it->is_string()) {
    try {
      v = std::stod(it->get<std::string>());
    } catch (const std::exception&) {
      throw loopback::Malformed(std::string("the coordinate \"") + key + "\" is not a number");
    }
  } else if (it->is_number()) {
    v = it->get<double>();
  } else {
    throw loopback::Malformed(std::string("the coordinate \"") + key + "\" is not a number");
  }
  // Far outside any desktop, and no value an int cannot hold.
  if (!std::isfinite(v)) return 0;
  return int(std::clamp(v, -1e6, 1e6));
}

// Port-forward traffic: sockets on each side joined through the connection, by tunnel id.
struct Tunnels {
  std::mutex mutex;
  std::map<int64_t, int> fds;
  bool add(int64_t id, int fd) {
    std::lock_guard lock(mutex);
    if (fds.size() >= 64 || fds.count(id)) return false;
    fds[id] = fd;
    return true;
  }
  int find(int64_t id) {
    std::lock_guard lock(mutex);
    auto it = fds.find(id);
    return it == fds.end() ? -1 : it->second;
  }
  // The socket is shut down here; its reader closes it.
  void end(int64_t id) {
    std::lock_guard lock(mutex);
    auto it = fds.find(id);
    if (it == fds.end()) return;
    ::shutdown(it->second, SHUT_RDWR);
    fds.erase(it);
  }
  // The ids of the tunnels it ended.
  std::vector<int64_t> endAll() {
    std::lock_guard lock(mutex);
    std::vector<int64_t> ended;
    for (auto& [id, fd] : fds) {
      ::shutdown(fd, SHUT_RDWR);
      ended.push_back(id);
    }
    fds.clear();
    return ended;
  }
};

// What a tunnel's socket reads goes to the other side until either end closes.
void pumpTunnel(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Tunnels>& tunnels, int64_t id, int fd) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!conn->send({{"t", "tunnel"}, {"op", "data"}, {"tid", id}}, buffer.substr(0, size_t(n)))) break;
  }
  const bool wasOpen = tunnels->find(id) == fd;
  tunnels->end(id);
  if (wasOpen) conn->send({{"t", "tunnel"}, {"op", "close"}, {"tid", id}});
  ::close(fd);
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Port forwards reach targets on this machine only.
bool loopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

// ---------------------------------------------------------------------------
// The controlled side.

struct ServerTerminal {
  int fd = -1;
  pid_t pid = -1;
};

struct ServerConn {
  std::shared_ptr<Connection> conn;
  int connId = 0;
  std::mutex mutex;
  Json record;
  SimControl control;
  std::vector<DisplayRect> displays;
  std::set<int> shown{0};
  std::map<int, std::vector<uint8_t>> previous;
  std::map<int, bool> awaitingAck;
  std::map<int, std::vector<uint8_t>> backgrounds;
  std::map<int, ServerTerminal> terminals;
  std::map<int64_t, int> uploads;  // job id -> file being written
  // job id -> the file's own name; it is written under a temporary name until it is whole
  std::map<int64_t, std::string> uploadTargets;
  std::shared_ptr<Tunnels> tunnels = std::make_shared<Tunnels>();
  std::atomic<bool> closedByUser{false};
  uint64_t frames = 0;
  // When the controller last pressed a button here, in ms since the epoch (0: never).
  std::atomic<double> lastClickMs{0};
  // Terminal output the controller has not taken yet; its shells wait while it is full.
  int64_t terminalUnacked = 0;
  std::condition_variable credit;
  // The local user's answer to a connection that waits to be accepted.
  std::condition_variable answered;
  std::optional<bool> accepted;

  int connType = 0;
  loopback::OptionReader option;

  // Whether this data may go to (or come from) the controller now: the settings, the
  // connection manager's switch and the connection's type, read each time.
  bool may(Data data) {
    Json copy;
    {
      std::lock_guard lock(mutex);
      copy = record;
    }
    return loopback::permitted(data, connType, option, copy);
  }
};

class Server {
public:
  explicit Server(CoreState& s, ReasonLog& log, ThreadCount& threads) : s_(s), log_(log), threads_(threads) {}

  // Starts listening once the service runs and this product has an ID.
  void ensureListening() {
    if (s_.serverOptions.get("stop-service") == "Y") {
      stop();
      return;
    }
    std::lock_guard lock(mutex_);
    if (listenFd_ >= 0) {
      // Another process of this product may have taken the entry over since: take it back.
      if (loopback::lookup(id_) != port_) loopback::publish(id_, port_);
      return;
    }
    id_ = s_.identity.read([](const Json& d) { return d.value("id", std::string()); });
    if (id_.empty()) return;
    int port = 0;
    const int fd = loopback::listenLoopback(port);
    if (fd < 0) {
      log_.add("cannot listen on loopback");
      return;
    }
    if (!loopback::publish(id_, port)) {
      log_.add("cannot publish in the rendezvous registry " + loopback::registryDir());
      ::close(fd);
      return;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      ::close(fd);
      loopback::unpublish(id_);
      return;
    }
    listenFd_ = fd;
    port_ = port;
    startThread(threads_, [this, fd, wake = wake_[0], wakeWrite = wake_[1]] { acceptLoop(fd, wake, wakeWrite); });
  }

  void stop() {
    std::map<int, std::shared_ptr<ServerConn>> conns;
    {
      std::lock_guard lock(mutex_);
      if (listenFd_ < 0) return;
      loopback::unpublish(id_);
      const char byte = 0;
      [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
      listenFd_ = -1;
      conns = conns_;
    }
    for (auto& [id, c] : conns) c->conn->shutdown();
  }

  std::shared_ptr<ServerConn> find(int64_t connId) {
    std::lock_guard lock(mutex_);
    auto it = conns_.find(int(connId));
    return it == conns_.end() ? nullptr : it->second;
  }
  int port() {
    std::lock_guard lock(mutex_);
    return listenFd_ >= 0 ? port_ : 0;
  }
  // What each controller did to this desktop: {"id", "pointer", "pressed", "text"}, and the
  // terminal output it has not taken yet.
  Json connections() {
    std::map<int, std::shared_ptr<ServerConn>> conns;
    {
      std::lock_guard lock(mutex_);
      conns = conns_;
    }
    Json out = Json::array();
    for (auto& [id, c] : conns) {
      std::lock_guard lock(c->mutex);
      Json pointer = nullptr;
      if (c->control.pointer) pointer = Json::array({c->control.pointer->first, c->control.pointer->second});
      out.push_back({{"id", id},
                     {"pointer", pointer},
                     {"pressed", c->control.pressed},
                     {"text", c->control.text},
                     {"terminal_unacked", c->terminalUnacked}});
    }
    return out;
  }

  // What the local user did in the connection manager.
  // False when this server carries no such connection. The record changes first: a withdrawn
  // permission holds here even when the controller never hears of it.
  bool switchPermission(int64_t connId, const std::string& name, bool enabled) {
    auto c = find(connId);
    if (!c) return false;
    {
      std::lock_guard lock(c->mutex);
      c->record[name] = enabled;
    }
    c->conn->send({{"t", "event"}, {"event", {{"name", "permission"}, {name, enabled ? "true" : "false"}}}});
    return true;
  }
  // The local user accepted (or refused) a connection that waits; false when none waits.
  bool answer(int64_t connId, bool res) {
    auto c = find(connId);
    if (!c) return false;
    {
      std::lock_guard lock(c->mutex);
      if (c->accepted) return false;
      c->accepted = res;
    }
    c->answered.notify_all();
    return true;
  }
  double clickTime(int64_t connId) {
    auto c = find(connId);
    return c ? c->lastClickMs.load() : 0.0;
  }
  void chat(int64_t connId, const std::string& msg) {
    if (auto c = find(connId))
      c->conn->send({{"t", "event"}, {"event", {{"name", "chat_client_mode"}, {"text", msg}}}});
  }
  void voiceAnswer(int64_t connId, bool accept) {
    auto c = find(connId);
    if (!c) return;
    {
      std::lock_guard lock(c->mutex);
      c->record["incoming_voice_call"] = false;
      c->record["in_voice_call"] = accept;
    }
    c->conn->send({{"t", "event"},
                   {"event", accept ? Json{{"name", "on_voice_call_started"}}
                                    : Json{{"name", "on_voice_call_closed"}, {"reason", ""}}}});
  }
  void closeByUser(int64_t connId) {
    auto c = find(connId);
    if (!c) return;
    c->closedByUser = true;
    c->conn->send({{"t", "close"},
                   {"msgbox", SimGate::messageBox("error", "Connection Error", "The remote user ended the session")}});
    c->conn->shutdown();
  }

private:
  void acceptLoop(int fd, int wake, int wakeWrite) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents) break;
      if (!(p[0].revents & POLLIN)) continue;
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Connections that have not logged in yet are few: one more is closed unread.
      if (waiting_.load() >= kMaxWaiting) {
        ::close(client);
        if (steadyMs() - lastCapLog_ > 1000) {
          log_.add("a connection refused: " + std::to_string(kMaxWaiting) + " connections wait to log in already");
          lastCapLog_ = steadyMs();
        }
        continue;
      }
      ++waiting_;
      auto conn = std::make_shared<Connection>(client);
      startThread(threads_, [this, conn] {
        try {
          serve(conn);
        } catch (const std::exception& e) {
          log_.add(std::string("a connection closed while it logged in: ") + e.what());
        }
      });
    }
    ::close(fd);
    ::close(wake);
    ::close(wakeWrite);
  }

  loopback::OptionReader optionReader() {
    return [this](const std::string& key) { return s_.serverOptions.get(key); };
  }

  std::string temporaryPassword() { return s_.temporaryPassword ? s_.temporaryPassword() : std::string(); }

  // The key of each secret the controller may prove, with the salt and rounds it is told.
  struct Keys {
    std::string salt;
    int rounds = 100000;
    std::vector<std::string> passwords;
    std::string routeKey;
    std::string route;  // the route key's own text, which routeKey was derived from
  };
  Keys keys() {
    Keys k;
    const std::string method = s_.serverOptions.get("verification-method");
    const std::string stored =
        s_.identity.read([](const Json& d) { return d.value("permanent_password", std::string()); });
    // "pbkdf2-sha256$rounds$salt$hash": the stored hash is itself the key of the permanent password.
    const auto a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    std::optional<std::string> salt, hash;
    if (a != std::string::npos && b != std::string::npos && c != std::string::npos) {
      k.rounds = std::atoi(stored.substr(a + 1, b - a - 1).c_str());
      salt = base64Decode(stored.substr(b + 1, c - b - 1));
      hash = base64Decode(stored.substr(c + 1));
    }
    if (salt && hash && k.rounds > 0) {
      k.salt = *salt;
      if (method != "use-temporary-password") k.passwords.push_back(*hash);
    } else {
      k.rounds = 100000;
      std::lock_guard lock(mutex_);
      if (salt_.empty()) salt_ = randomBytes(16);
      k.salt = salt_;
    }
    const std::string temporary = temporaryPassword();
    if (!temporary.empty() && method != "use-permanent-password")
      k.passwords.push_back(derivedOnce(temporaryKey_, temporary, k.salt, k.rounds));
    const std::string route = s_.serverOptions.get("route-key");
    if (!route.empty()) k.routeKey = derivedOnce(routeKey_, route, k.salt, k.rounds);
    k.route = route;
    return k;
  }

  // A secret's key is derived once per change of the secret, not once per try: a try costs
  // the server no more than a hash. Only a hash of what was derived from is kept.
  struct DerivedKey {
    std::string fingerprint;
    std::string key;
  };
  std::string derivedOnce(DerivedKey& cache, const std::string& secret, const std::string& salt, int rounds) {
    const std::string material = std::to_string(rounds) + "|" + loopback::toHex(salt) + "|" + secret;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(material.data(), material.size(), digest, &len, EVP_sha256(), nullptr);
    const std::string fingerprint(reinterpret_cast<char*>(digest), len);
    {
      std::lock_guard lock(mutex_);
      if (cache.fingerprint == fingerprint) return cache.key;
    }
    std::string key = loopback::deriveKey(secret, salt, rounds);
    std::lock_guard lock(mutex_);
    cache = {fingerprint, key};
    return key;
  }

  // Waits, keeping the connection alive, until a try may be checked; false when the
  // controller went away or said something else meanwhile.
  static bool awaitTurn(Connection& conn, int64_t at) {
    std::string error;
    while (steadyMs() < at) {
      Message m;
      const auto r = conn.receive(m, int(std::min<int64_t>(loopback::keepAliveMs(), at - steadyMs())), error);
      if (r == Connection::Read::timeout) {
        if (!conn.send({{"t", "ping"}})) return false;
        continue;
      }
      if (r != Connection::Read::ok || m.type() != "ping") return false;
    }
    return true;
  }

  Json newRecord(int connId, const Json& hello) {
    const int type = int(integer(hello, "conn_type"));
    const auto option = optionReader();
    Json r;
    r["id"] = connId;
    r["authorized"] = true;
    r["is_file_transfer"] = type == 1;
    r["is_view_camera"] = type == 4;
    r["is_terminal"] = type == 5;
    r["port_forward"] = "";
    r["name"] = text(hello, "my_name");
    r["avatar"] = "";
    r["peer_id"] = text(hello, "my_id");
    for (const auto& row : loopback::kPermissionRows)
      if (row.record) r[row.record] = loopback::allowedBySettings(row.data, type, option);
    r["privacy_mode"] = false;
    r["disconnected"] = false;
    r["from_switch"] = false;
    r["in_voice_call"] = false;
    r["incoming_voice_call"] = false;
    return r;
  }

  // A controller let in by the one-time route is the technician whom the customer allowed: it
  // goes by the name the service approved, not by the one it gives itself. The run must be the
  // one whose route key let it in; without an answer it keeps its own name.
  std::optional<std::string> routedTechnician(const std::string& routeKey) {
    const auto run = readyAssistRun();
    if (!run || run->routeKey != routeKey) return std::nullopt;
    return approvedTechnicianName(*run, std::chrono::milliseconds(loopback::silenceMs() / 2));
  }

  // This computer as the controller sees it: the simulated peers' form, so that the
  // events are those of any connection.
  Json describe(const Json& record, int type) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const char* user = std::getenv("USER");
    Json displays = s_.setting("displays");
    if (!displays.is_array() || displays.empty())
      displays = Json::array({{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}});
    for (auto& d : displays) {
      d["cursor_embedded"] = 0;
      d["original_width"] = d.value("width", 0);
      d["original_height"] = d.value("height", 0);
      d["scaled_width"] = d.value("width", 0);
    }
    Json permissions = Json::object();
    for (const auto& row : loopback::kPermissionRows)
      if (row.record) permissions[row.record] = loopback::permitted(row.data, type, optionReader(), record);
    return {{"id", id_},
            {"hostname", host},
            {"username", user ? user : "user"},
            {"platform", "Linux"},
            {"version", CVX_VERSION},
            {"sas_enabled", false},
            {"current_display", 0},
            {"connection", {{"secure", true}, {"direct", true}, {"stream_type", "vp9"}}},
            {"features", {{"privacy_mode", false}}},
            {"platform_additions", Json::object()},
            {"permissions", permissions},
            {"displays", displays},
            {"resolutions", Json::array({{{"width", 1920}, {"height", 1080}}})}};
  }

  void emitCm(const Json& event) { s_.emit("cm", event); }

  // Counts a connection as waiting to log in until it is let in or ends.
  struct Waiting {
    std::atomic<int>& count;
    bool counted = true;
    void end() {
      if (counted) --count;
      counted = false;
    }
    ~Waiting() { end(); }
  };

  void serve(std::shared_ptr<Connection> conn) {
    Waiting waiting{waiting_};
    conn->setLoginDeadline(steadyMs() + loopback::loginMs());
    Message m;
    std::string error;
    // The whitelist is checked before a word is read: a source outside it learns nothing.
    const std::string address = conn->peerAddress();
    if (!loopback::whitelisted(s_.serverOptions.get("whitelist"), address)) {
      log_.add("a connection from " + address + " refused: it is not in the IP whitelist");
      conn->send({{"t", "refused"},
                  {"final", true},
                  {"msgbox", SimGate::messageBox("error", "Connection Error", kNotWhitelisted)}});
      return;
    }
    if (conn->receive(m, loopback::silenceMs(), error) != Connection::Read::ok || m.type() != "hello") {
      log_.add("a connection closed before its greeting" + (error.empty() ? "" : ": " + error));
      return;
    }
    const Json hello = m.header;
    const std::string clientNonce = text(hello, "nonce");
    const int64_t type = integer(hello, "conn_type", -1);
    if (clientNonce.size() != 32 || type < 0 || type > 5 || text(hello, "my_id").size() > 64 ||
        text(hello, "my_name").size() > 256) {
      log_.add("a malformed greeting");
      return;
    }
    if (text(hello, "id") != id_) {
      conn->send({{"t", "refused"},
                  {"final", true},
                  {"msgbox", SimGate::messageBox("error", "Connection Error", "ID does not exist")}});
      return;
    }
    // With approve mode "click" only the local user's accept lets a controller in.
    const bool byClick = s_.serverOptions.get("approve-mode") == "click";
    // Challenge and proof; a fresh challenge for every try.
    bool in = byClick;
    // The route key that let the controller in; none when a password (or the click) did.
    std::string routedBy;
    for (int attempt = 0; !byClick && attempt < kMaxLoginAttempts && !in; ++attempt) {
      const Keys k = keys();
      const std::string nonce = loopback::toHex(randomBytes(16));
      conn->send({{"t", "challenge"}, {"nonce", nonce}, {"salt", base64Encode(k.salt)}, {"rounds", k.rounds}});
      // The user may take a while to type: both sides keep the connection alive meanwhile.
      Message auth;
      Connection::Read r;
      int64_t heard = steadyMs();
      for (;;) {
        r = conn->receive(auth, loopback::keepAliveMs(), error);
        if (r == Connection::Read::timeout) {
          if (steadyMs() - heard > loopback::silenceMs() || !conn->send({{"t", "ping"}})) break;
          continue;
        }
        if (r != Connection::Read::ok || auth.type() != "ping") break;
        heard = steadyMs();
      }
      if (r != Connection::Read::ok || auth.type() != "auth") {
        log_.add("a connection ended while it logged in" + (error.empty() ? "" : ": " + error));
        return;
      }
      const std::string target = text(hello, "id");
      const std::string given = text(auth.header, "proof");
      const std::string givenKey = text(auth.header, "key_proof");
      if (!awaitTurn(*conn, backoff_.reserve(address))) {
        log_.add("a connection ended while its try waited");
        return;
      }
      if (!k.routeKey.empty() && sameProof(givenKey, loopback::proof(k.routeKey, nonce, clientNonce, target))) {
        in = true;
        routedBy = k.route;
      }
      for (const auto& key : k.passwords)
        if (sameProof(given, loopback::proof(key, nonce, clientNonce, target))) in = true;
      if (in) break;
      const bool none = given.empty() && givenKey.empty();
      conn->send({{"t", "refused"},
                  {"wait_ms", backoff_.waitMs(address)},
                  {"msgbox", none ? SimGate::messageBox("input-password", "Password Required", "")
                                  : SimGate::messageBox("re-input-password", "Password Error", "Wrong Password")}});
    }
    if (!in) {
      log_.add("too many wrong passwords");
      conn->send({{"t", "close"}});
      return;
    }
    if (std::string why;
        !byClick && !loopback::passSecondFactor(s_, *conn, hello, why,
                                                [&] { return awaitTurn(*conn, backoff_.reserve(address)); })) {
      log_.add(why);
      conn->send({{"t", "close"}});
      return;
    }
    if (!byClick) backoff_.passed(address);
    const std::optional<std::string> technician = routedBy.empty() ? std::nullopt : routedTechnician(routedBy);
    // A connection that waits for the local user's accept stays in the connection manager,
    // where its user sees it, for as long as that takes; it is let in only by the accept.
    if (byClick) conn->setLoginDeadline(0);
    if (type == loopback::kViewCamera && !loopback::allowedBySettings(Data::camera, int(type), optionReader())) {
      log_.add("a camera connection refused: the camera is not enabled");
      conn->send({{"t", "close"}, {"msgbox", SimGate::messageBox("error", "Connection Error", kNoCamera)}});
      return;
    }
    auto c = std::make_shared<ServerConn>();
    c->conn = conn;
    c->connType = int(type);
    c->option = optionReader();
    {
      std::lock_guard lock(mutex_);
      c->connId = nextConnId_++;
      conns_[c->connId] = c;
    }
    c->record = newRecord(c->connId, hello);
    if (technician) c->record["name"] = *technician;
    if (byClick && !awaitAccept(c)) return;
    conn->admit();
    waiting.end();
    if (!byClick) Core::instance().control("cm_add_client", c->record);
    const Json description = describe(c->record, int(type));
    c->displays = displayRects(description["displays"]);
    SimPeers peers;
    peers.put(description);
    auto events = peers.connectEvents(id_, type == 0 || type == 4);
    conn->send({{"t", "welcome"}});
    for (size_t i = 1; i < events.size(); ++i) conn->send({{"t", "event"}, {"event", events[i]}});
    run(c, type == 0 || type == 4);
    c->conn->shutdown();
    closeTerminals(*c);
    {
      std::lock_guard lock(mutex_);
      conns_.erase(c->connId);
    }
    // The connection manager already dropped a connection its user closed.
    if (c->closedByUser) return;
    Json gone;
    {
      std::lock_guard lock(c->mutex);
      c->record["disconnected"] = true;
      c->record["in_voice_call"] = false;
      c->record["incoming_voice_call"] = false;
      gone = c->record;
    }
    try {
      Core::instance().control(
          "cm_client_event",
          {{"client", gone},
           {"event", {{"name", "on_client_remove"}, {"id", std::to_string(c->connId)}, {"close", "false"}}}});
    } catch (const std::exception&) {}
  }

  // The connection waits in the connection manager until its user accepts or refuses it;
  // false when it ended meanwhile (it is gone from the list then).
  bool awaitAccept(const std::shared_ptr<ServerConn>& c) {
    Json record;
    {
      std::lock_guard lock(c->mutex);
      c->record["authorized"] = false;
      record = c->record;
    }
    Core::instance().control("cm_add_client", record);
    c->conn->send({{"t", "event"},
                   {"event", SimGate::messageBox("connecting", "Connecting...", "Waiting for the remote side to accept")}});
    int64_t heard = steadyMs(), sent = steadyMs();
    std::string error;
    std::optional<bool> answer;
    while (!c->conn->down()) {
      {
        std::unique_lock lock(c->mutex);
        c->answered.wait_for(lock, std::chrono::milliseconds(50), [&] { return c->accepted.has_value(); });
        answer = c->accepted;
      }
      if (answer) break;
      Message m;
      const auto r = c->conn->receive(m, 1, error);
      if (r == Connection::Read::closed || r == Connection::Read::malformed) break;
      if (r == Connection::Read::ok) heard = steadyMs();
      if (steadyMs() - heard > loopback::silenceMs()) break;
      if (steadyMs() - sent >= loopback::keepAliveMs()) {
        c->conn->send({{"t", "ping"}});
        sent = steadyMs();
      }
    }
    if (answer && *answer && !c->conn->down()) {
      {
        std::lock_guard lock(c->mutex);
        c->record["authorized"] = true;
        record = c->record;
      }
      Core::instance().control("cm_client_event",
                               {{"client", record}, {"event", {{"name", "add_connection"}, {"client", record.dump()}}}});
      return true;
    }
    {
      std::lock_guard lock(mutex_);
      conns_.erase(c->connId);
    }
    if (!c->closedByUser) {
      c->conn->send({{"t", "close"},
                     {"msgbox", SimGate::messageBox("error", "Connection Error", "The remote user refused the connection")}});
      c->conn->shutdown();
      try {
        Core::instance().control("cm_drop_client", {{"id", c->connId}});
      } catch (const std::exception&) {}
    }
    log_.add("connection " + std::to_string(c->connId) + " was not accepted");
    return false;
  }

  void run(const std::shared_ptr<ServerConn>& c, bool screen) {
    int64_t lastHeard = steadyMs(), lastSent = steadyMs(), nextFrame = steadyMs();
    std::string error;
    while (!c->conn->down()) {
      const int64_t now = steadyMs();
      if (now - lastHeard > loopback::silenceMs()) {
        log_.add("connection " + std::to_string(c->connId) + ": the controller stopped answering");
        return;
      }
      if (now - lastSent >= loopback::keepAliveMs()) {
        if (!c->conn->send({{"t", "ping"}})) break;
        lastSent = now;
      }
      if (!enforce(*c)) return;
      if (screen && now >= nextFrame) {
        sendFrames(*c);
        lastSent = steadyMs();
        nextFrame = now + kFrameIntervalMs;
      }
      Message m;
      const int wait = int(std::max<int64_t>(
          1, std::min<int64_t>(screen ? nextFrame - steadyMs() : loopback::keepAliveMs(), loopback::keepAliveMs())));
      const auto r = c->conn->receive(m, wait, error);
      if (r == Connection::Read::timeout) continue;
      if (r == Connection::Read::closed) break;
      if (r == Connection::Read::malformed) {
        log_.add("connection " + std::to_string(c->connId) + " closed: " + error);
        return;
      }
      lastHeard = steadyMs();
      bool goOn = false;
      try {
        goOn = handle(c, m);
      } catch (const std::exception& e) {
        log_.add("connection " + std::to_string(c->connId) + " closed: " + e.what());
      }
      if (!goOn) return;
    }
    if (!c->conn->down()) log_.add("connection " + std::to_string(c->connId) + " ended");
  }

  // What a permission withdrawn while connected stops: its shells, its tunnels, a camera's
  // whole connection. False ends the connection.
  bool enforce(ServerConn& c) {
    if (c.connType == loopback::kViewCamera && !c.may(Data::camera)) {
      log_.add("connection " + std::to_string(c.connId) + " closed: the camera is no longer enabled");
      c.conn->send({{"t", "close"}, {"msgbox", SimGate::messageBox("error", "Connection Error", kNoCamera)}});
      return false;
    }
    bool shells;
    {
      std::lock_guard lock(c.mutex);
      shells = !c.terminals.empty();
    }
    if (shells && !c.may(Data::terminal)) {
      std::lock_guard lock(c.mutex);
      for (auto& [id, t] : c.terminals) {
        ::kill(-t.pid, SIGHUP);
        ::kill(t.pid, SIGHUP);
      }
    }
    if (!c.may(Data::tunnel))
      for (int64_t tid : c.tunnels->endAll()) c.conn->send({{"t", "tunnel"}, {"op", "close"}, {"tid", tid}});
    return true;
  }

  void sendFrames(ServerConn& c) {
    std::vector<std::tuple<int, DisplayRect, SimControl, uint64_t>> work;
    {
      std::lock_guard lock(c.mutex);
      for (int index : c.shown) {
        if (index < 0 || size_t(index) >= c.displays.size() || c.awaitingAck[index]) continue;
        SimControl control = index == 0 ? c.control : SimControl{};
        if (index != 0) control.text.clear();
        work.emplace_back(index, c.displays[size_t(index)], control, c.frames);
      }
      ++c.frames;
    }
    for (auto& [index, rect, control, frame] : work) {
      const int w = rect.width, h = rect.height;
      if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) continue;
      std::vector<uint8_t> picture(size_t(w) * h * 4);
      auto& background = c.backgrounds[index];
      if (background.size() != picture.size()) background = renderBackground(w, h, index, false);
      renderDesktop(picture.data(), w, h, index, frame, nowMs(), background.data(), false, &control);
      auto& previous = c.previous[index];
      const bool key = previous.size() != picture.size();
      const std::string payload = loopback::encodeFrame(picture, previous);
      if (payload.empty()) continue;
      {
        std::lock_guard lock(c.mutex);
        c.awaitingAck[index] = true;
      }
      c.conn->send({{"t", "frame"}, {"display", index}, {"w", w}, {"h", h}, {"key", key}}, payload);
    }
  }

  void applyInput(ServerConn& c, const Json& m) {
    const std::string op = text(m, "op");
    std::lock_guard lock(c.mutex);
    SimControl& control = c.control;
    const DisplayRect first = c.displays.empty() ? DisplayRect{} : c.displays[0];
    if (op == "mouse") {
      const Json msg = Json::parse(text(m, "msg"), nullptr, false);
      if (!msg.is_object()) return;
      const std::string type = text(msg, "type");
      auto clamp = [&](int x, int y) {
        return std::make_pair(std::clamp(x, 0, std::max(0, first.width - 1)),
                              std::clamp(y, 0, std::max(0, first.height - 1)));
      };
      if (type == "move_relative") {
        if (!msg.contains("relative_mouse_mode")) {
          auto p = control.pointer.value_or(std::make_pair(first.width / 2, first.height / 2));
          control.pointer = clamp(p.first + number(msg, "x"), p.second + number(msg, "y"));
        }
      } else if (type == "down" || type == "up") {
        control.pressed = type == "down";
        if (type == "down")
          c.lastClickMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
      } else if (type.empty() && msg.contains("x") && msg.contains("y")) {
        control.pointer = clamp(number(msg, "x") - first.x, number(msg, "y") - first.y);
      }
    } else if (op == "key" && flag(m, "down")) {
      const int usage = int(integer(m, "usage"));
      const std::string character = text(m, "character");
      std::string& typed = control.text;
      if (usage == 0x2A) {
        while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80) typed.pop_back();
        if (!typed.empty()) typed.pop_back();
      } else if (usage == 0x28 || usage == 0x58) {
        typed += '\n';
      } else if (usage == 0x2B) {
        typed += ' ';
      } else if (!character.empty() && character != "frond_key" && character.size() <= 8) {
        typed += character;
      }
      if (typed.size() > 512) typed.erase(0, typed.size() - 512);
    }
  }

  // False closes the connection.
  bool handle(const std::shared_ptr<ServerConn>& c, const Message& m) {
    const std::string t = m.type();
    const Json& h = m.header;
    if (t == "ping") return true;
    if (t == "frame_ack") {
      const int64_t index = integer(h, "display", -1);
      std::lock_guard lock(c->mutex);
      // Only displays of this connection have frames to acknowledge.
      if (index >= 0 && index < int64_t(c->displays.size())) c->awaitingAck[int(index)] = false;
      return true;
    }
    if (t == "input") {
      // Input of a controller without the keyboard permission never reaches this desktop.
      if (c->may(Data::input)) applyInput(*c, h);
      return true;
    }
    if (t == "show") {
      std::lock_guard lock(c->mutex);
      c->shown.clear();
      if (h.contains("displays") && h["displays"].is_array())
        for (const auto& d : h["displays"])
          if (d.is_number_integer() && d.get<int64_t>() >= 0 && d.get<int64_t>() < int64_t(c->displays.size()))
            c->shown.insert(int(d.get<int64_t>()));
      if (c->shown.empty()) c->shown.insert(0);
      return true;
    }
    if (t == "chat") {
      const std::string msg = text(h, "text");
      if (msg.size() > kMaxChat) {
        log_.add("connection " + std::to_string(c->connId) + " closed: a chat message too long");
        return false;
      }
      emitCm({{"name", "chat_server_mode"}, {"id", std::to_string(c->connId)}, {"text", msg}});
      return true;
    }
    if (t == "voice") {
      const bool request = text(h, "op") == "request";
      Json record;
      {
        std::lock_guard lock(c->mutex);
        c->record["incoming_voice_call"] = request;
        if (!request) c->record["in_voice_call"] = false;
        record = c->record;
      }
      Core::instance().control(
          "cm_client_event",
          {{"client", record}, {"event", {{"name", "update_voice_call_state"}, {"client", record.dump()}}}});
      return true;
    }
    if (t == "terminal") return terminal(c, h);
    if (t == "file") return file(c, m);
    if (t == "tunnel") return tunnel(c, m);
    if (t == "close") return false;
    log_.add("connection " + std::to_string(c->connId) + " closed: unknown message \"" + t.substr(0, 32) + "\"");
    return false;
  }

  void sendEvent(ServerConn& c, const Json& event) { c.conn->send({{"t", "event"}, {"event", event}}); }

  // The connection manager's file log: one finished transfer of the controller.
  void fileLog(const ServerConn& c, int64_t id, const std::string& path, bool toController, int64_t size) {
    const Json record{{"connId", c.connId}, {"id", id},           {"dataSource", path}, {"isRemote", toController},
                      {"totalSize", size},  {"finishedSize", size}, {"transferred", size}, {"done", true}};
    emitCm({{"name", "cm_file_transfer_log"}, {"transfer", record.dump()}});
  }

  // The controller's file requests on this side's sandbox.
  bool file(const std::shared_ptr<ServerConn>& c, const Message& m) {
    const Json& h = m.header;
    const std::string op = text(h, "op");
    const int64_t id = integer(h, "id");
    const std::string path = text(h, "path");
    auto fail = [&](const std::string& err) {
      c->conn->send({{"t", "file"}, {"op", "error"}, {"id", id}, {"err", err}});
      return true;
    };
    if (!c->may(Data::files)) {
      if (op == "list")
        sendEvent(*c,
                  {{"name", "job_error"}, {"id", "0"}, {"err", "No permission of file transfer"}, {"file_num", "0"}});
      return op == "list" ? true : fail("No permission of file transfer");
    }
    if (op == "list") {
      std::string folder = path.empty() ? "/" : path;
      int64_t listingId = 0;
      if (path == "__zantorremote_desktop_v1__") {
        folder = "/Desktop";
        listingId = -58;
        if (auto real = loopback::sandboxPath(folder)) ::mkdir(real->c_str(), 0700);
      }
      // A folder that is a link out of the sandbox lists nothing.
      auto real = loopback::sandboxPath(folder);
      auto listing = real && loopback::contained(*real) ? loopback::listFolder(folder, flag(h, "hidden"), listingId)
                                                         : std::nullopt;
      if (!listing) {
        sendEvent(*c, {{"name", "job_error"}, {"id", "0"}, {"err", "Failed to read " + folder}, {"file_num", "0"}});
        return true;
      }
      sendEvent(*c, {{"name", "file_dir"}, {"is_local", "false"}, {"value", listing->dump()}});
      return true;
    }
    auto real = loopback::sandboxPath(path);
    if (!real || !loopback::contained(*real)) return fail("The path is outside the shared files");
    if (op == "tree") {
      auto tree = loopback::walkTree(*real, flag(h, "hidden"));
      const std::string body = tree ? loopback::treeJson(*tree).dump() : std::string();
      if (!tree || body.size() > loopback::kMaxPayload) return fail("Failed to read " + path);
      c->conn->send({{"t", "file"}, {"op", "tree"}, {"id", id}}, body);
      return true;
    }
    if (op == "mkdir") {
      if (!loopback::makeParents(*real + "/") || !loopback::contained(*real)) return fail("Failed to create " + path);
      return true;
    }
    if (op == "read") {
      // Opened without blocking, so that a FIFO cannot hold the connection; only a regular file is read.
      const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return fail("Failed to open " + path);
      }
      // A download taken up again asks from the length it already has; one longer than the
      // file cannot be a part of it, and starts again from the beginning. "from" says which.
      int64_t from = integer(h, "offset");
      if (from <= 0 || from > int64_t(st.st_size) || ::lseek(fd, off_t(from), SEEK_SET) != off_t(from)) {
        from = 0;
        ::lseek(fd, 0, SEEK_SET);
      }
      std::string chunk(kFileChunk, '\0');
      for (;;) {
        if (!c->may(Data::files)) {
          ::close(fd);
          return fail("No permission of file transfer");
        }
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ::close(fd);
          return fail("Failed to read " + path);
        }
        const bool eof = n == 0;
        if (!c->conn->send(
                {{"t", "file"}, {"op", "data"}, {"id", id}, {"size", int64_t(st.st_size)}, {"from", from}, {"eof", eof}},
                chunk.substr(0, size_t(n))))
          break;
        if (eof) {
          fileLog(*c, id, path, true, int64_t(st.st_size));
          break;
        }
      }
      ::close(fd);
      return true;
    }
    if (op == "write") {
      std::lock_guard lock(c->mutex);
      auto it = c->uploads.find(id);
      if (it == c->uploads.end()) {
        if (c->uploads.size() >= 64 || !loopback::makeParents(*real) || !loopback::contained(*real))
          return fail("Failed to create " + path);
        // Only a regular file is replaced: a FIFO, a device or a link at the target is refused.
        struct stat target {};
        if (::lstat(real->c_str(), &target) == 0 && !S_ISREG(target.st_mode)) return fail("Failed to create " + path);
        const int fd =
            ::open((*real + ".zrpart").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
          if (fd >= 0) ::close(fd);
          return fail("Failed to create " + path);
        }
        it = c->uploads.emplace(id, fd).first;
        c->uploadTargets[id] = *real;
      }
      size_t done = 0;
      while (done < m.payload.size()) {
        const ssize_t n = ::write(it->second, m.payload.data() + done, m.payload.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(it->second);
          c->uploads.erase(it);
          ::unlink((c->uploadTargets[id] + ".zrpart").c_str());
          c->uploadTargets.erase(id);
          return fail("Failed to write " + path);
        }
        done += size_t(n);
      }
      if (flag(h, "eof")) {
        ::close(it->second);
        c->uploads.erase(it);
        const std::string target = c->uploadTargets[id];
        c->uploadTargets.erase(id);
        if (::rename((target + ".zrpart").c_str(), target.c_str()) != 0) {
          ::unlink((target + ".zrpart").c_str());
          return fail("Failed to write " + path);
        }
        c->conn->send({{"t", "file"}, {"op", "written"}, {"id", id}});
        struct stat st {};
        fileLog(*c, id, path, false, ::stat(real->c_str(), &st) == 0 ? int64_t(st.st_size) : 0);
      }
      return true;
    }
    log_.add("connection " + std::to_string(c->connId) + " closed: unknown file request");
    return false;
  }

  bool tunnel(const std::shared_ptr<ServerConn>& c, const Message& m) {
    const Json& h = m.header;
    const std::string op = text(h, "op");
    const int64_t tid = integer(h, "tid", -1);
    if (op != "open" && op != "data" && op != "close") {
      log_.add("connection " + std::to_string(c->connId) + " closed: unknown tunnel message");
      return false;
    }
    if (op != "close" && !c->may(Data::tunnel)) {
      if (op == "open") log_.add("connection " + std::to_string(c->connId) + ": a tunnel refused without permission");
      c->tunnels->end(tid);
      c->conn->send({{"t", "tunnel"}, {"op", "close"}, {"tid", tid}});
      return true;
    }
    if (op == "open") {
      const std::string host = text(h, "host");
      const int64_t port = integer(h, "port");
      int fd = -1;
      if (loopbackHost(host) && port > 0 && port < 65536) fd = loopback::connectLoopback(int(port), 5000);
      if (fd < 0 || !c->tunnels->add(tid, fd)) {
        if (fd >= 0) ::close(fd);
        if (!loopbackHost(host))
          log_.add("connection " + std::to_string(c->connId) + ": a forward to another host refused");
        c->conn->send({{"t", "tunnel"}, {"op", "close"}, {"tid", tid}});
        return true;
      }
      startThread(threads_, [conn = c->conn, tunnels = c->tunnels, tid, fd] { pumpTunnel(conn, tunnels, tid, fd); });
      return true;
    }
    if (op == "data") {
      const int fd = c->tunnels->find(tid);
      if (fd >= 0 && !writeAll(fd, m.payload)) c->tunnels->end(tid);
      return true;
    }
    if (op == "close") {
      c->tunnels->end(tid);
      return true;
    }
    log_.add("connection " + std::to_string(c->connId) + " closed: unknown tunnel message");
    return false;
  }

  std::string sandbox() { return loopback::sandboxRoot(); }

  void sendTerminalEvent(ServerConn& c, Json event) {
    event["name"] = "terminal_response";
    c.conn->send({{"t", "event"}, {"event", std::move(event)}});
  }

  bool terminal(const std::shared_ptr<ServerConn>& c, const Json& h) {
    const std::string op = text(h, "op");
    const int64_t id = integer(h, "id", -1);
    if (id < 0 || id > 1'000'000) {
      log_.add("connection " + std::to_string(c->connId) + " closed: a terminal message without an id");
      return false;
    }
    if (op == "ack") {
      const int64_t bytes = integer(h, "bytes");
      {
        std::lock_guard lock(c->mutex);
        c->terminalUnacked = std::max<int64_t>(0, c->terminalUnacked - std::max<int64_t>(0, bytes));
      }
      c->credit.notify_all();
      return true;
    }
    if (!c->may(Data::terminal)) {
      if (op == "open")
        sendTerminalEvent(*c, {{"type", "opened"},
                               {"terminal_id", id},
                               {"success", false},
                               {"message", "No permission to open a terminal"}});
      return true;
    }
    std::unique_lock lock(c->mutex);
    auto it = c->terminals.find(int(id));
    if (op == "open") {
      if (it == c->terminals.end()) {
        if (c->terminals.size() >= size_t(kMaxTerminals)) {
          lock.unlock();
          sendTerminalEvent(
              *c, {{"type", "opened"}, {"terminal_id", id}, {"success", false}, {"message", "Too many terminals"}});
          return true;
        }
        winsize size{};
        size.ws_row = uint16_t(std::clamp<int64_t>(integer(h, "rows", 24), 1, 500));
        size.ws_col = uint16_t(std::clamp<int64_t>(integer(h, "cols", 80), 1, 1000));
        const std::string cwd = sandbox();
        int fd = -1;
        const pid_t pid = ::forkpty(&fd, nullptr, nullptr, &size);
        if (pid == 0) {
          if (::chdir(cwd.c_str()) != 0) _exit(127);
          ::setenv("TERM", "xterm-256color", 1);
          ::setenv("HOME", cwd.c_str(), 1);
          ::execl("/bin/sh", "sh", "-i", static_cast<char*>(nullptr));
          _exit(127);
        }
        if (pid < 0) {
          lock.unlock();
          sendTerminalEvent(
              *c, {{"type", "opened"}, {"terminal_id", id}, {"success", false}, {"message", "Cannot start a shell"}});
          return true;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        c->terminals[int(id)] = {fd, pid};
        std::weak_ptr<ServerConn> weak = c;
        startThread(threads_, [weak, fd, pid, id] { pumpTerminal(weak, fd, pid, id); });
      }
      lock.unlock();
      sendTerminalEvent(*c, {{"type", "opened"},
                             {"terminal_id", id},
                             {"success", true},
                             {"message", ""},
                             {"persistent_sessions", Json::array()}});
      return true;
    }
    if (it == c->terminals.end()) return true;  // a terminal that ended already
    if (op == "input") {
      const auto data = base64Decode(text(h, "data"));
      if (!data || data->size() > kMaxTerminalInput) {
        lock.unlock();
        log_.add("connection " + std::to_string(c->connId) + " closed: terminal input that is not base64 or too long");
        return false;
      }
      size_t done = 0;
      while (done < data->size()) {
        const ssize_t n = ::write(it->second.fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
      }
    } else if (op == "resize") {
      winsize size{};
      size.ws_row = uint16_t(std::clamp<int64_t>(integer(h, "rows", 24), 1, 500));
      size.ws_col = uint16_t(std::clamp<int64_t>(integer(h, "cols", 80), 1, 1000));
      ::ioctl(it->second.fd, TIOCSWINSZ, &size);
    } else if (op == "close") {
      ::kill(-it->second.pid, SIGHUP);
      ::kill(it->second.pid, SIGHUP);
    }
    return true;
  }

  // Output of one shell, until it ends.
  static void pumpTerminal(std::weak_ptr<ServerConn> weak, int fd, pid_t pid, int64_t id) {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      auto c = weak.lock();
      if (!c) break;
      // Output of a shell whose permission went is not sent; the connection's loop ends it.
      if (!c->may(Data::terminal)) continue;
      std::string data = base64Encode(std::string(buffer, size_t(n)));
      {
        // The shell waits (and with it whatever it runs) until the controller takes what came.
        std::unique_lock lock(c->mutex);
        while (c->terminalUnacked >= kTerminalWindow && !c->conn->down())
          c->credit.wait_for(lock, std::chrono::milliseconds(100));
        c->terminalUnacked += int64_t(data.size());
      }
      c->conn->send({{"t", "event"},
                     {"event",
                      {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", id}, {"data", std::move(data)}}}});
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    if (auto c = weak.lock()) {
      {
        std::lock_guard lock(c->mutex);
        c->terminals.erase(int(id));
      }
      c->conn->send({{"t", "event"},
                     {"event",
                      {{"name", "terminal_response"},
                       {"type", "closed"},
                       {"terminal_id", id},
                       {"exit_code", WIFEXITED(status) ? WEXITSTATUS(status) : 1}}}});
    }
  }

  void closeTerminals(ServerConn& c) {
    std::lock_guard lock(c.mutex);
    // A file the controller had not finished is not left as if it were whole.
    for (auto& [id, fd] : c.uploads) {
      ::close(fd);
      ::unlink((c.uploadTargets[id] + ".zrpart").c_str());
    }
    c.uploads.clear();
    c.uploadTargets.clear();
    c.tunnels->endAll();
    for (auto& [id, t] : c.terminals) {
      ::kill(-t.pid, SIGHUP);
      ::kill(t.pid, SIGHUP);
    }
  }

  static bool sameProof(const std::string& a, const std::string& b) { return loopback::sameProof(a, b); }

  CoreState& s_;
  ReasonLog& log_;
  ThreadCount& threads_;
  std::mutex mutex_;
  int listenFd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::string id_;
  std::string salt_;
  int nextConnId_ = 1;
  std::map<int, std::shared_ptr<ServerConn>> conns_;
  std::atomic<int> waiting_{0};
  loopback::Backoff backoff_{steadyMs};
  DerivedKey temporaryKey_, routeKey_;
  int64_t lastCapLog_ = 0;  // the accept thread's own
};

// ---------------------------------------------------------------------------
// The controlling side: one connection per session.

struct ClientConn {
  std::string sessionId;
  std::string peerId;  // as the session names it: its stored port forwards are kept under it
  std::string target;
  std::string routeKey;
  int connType = 0;
  int port = 0;
  std::shared_ptr<Connection> conn;
  std::mutex mutex;
  std::string password;  // memory only
  std::string serverNonce, clientNonce, salt;
  int rounds = 0;
  bool in = false;
  bool routeTried = false;
  bool answeredOnce = false;
  std::atomic<bool> closing{false};
  std::atomic<int64_t> pings{0};  // keep-alives heard from the other side
  std::vector<DisplayRect> announced;  // the displays of the peer's information
  std::map<int, std::vector<uint8_t>> pictures;
  std::map<int, std::pair<int, int>> sizes;
  std::set<int> fresh;
  std::map<std::string, bool> permissions;
  struct Job {
    int fd = -1;  // the local file a download writes, under a temporary name until it is whole
    std::string part;
    std::string target;
    int64_t fileNum = 0;
    int64_t done = 0;
    int64_t started = 0;
    int64_t reported = 0;  // when progress last went to the module
    // What the job was asked, so that one cut off can be offered again on the next connection.
    std::string from, to;
    bool isRemote = false, hidden = false;
    // A folder: the files still to come (a download) or the count still to be written (an upload).
    bool isDir = false;
    std::deque<std::pair<std::string, int64_t>> queue;
    std::string localRoot;
    int64_t files = 0, written = 0;
    // Where a single-file download asked the other side to start: what its first piece must say.
    int64_t expectFrom = 0;
    // Added to be taken up again (the module's "load_last_job"), not started yet.
    bool pending = false;
  };
  std::map<int64_t, Job> jobs;
  // What this connection offered again of the jobs a lost one cut off ("load_last_job").
  std::vector<Json> offered;
  std::shared_ptr<Tunnels> tunnels = std::make_shared<Tunnels>();
  std::map<int64_t, int> forwards;  // local port -> listening socket
  int64_t nextTunnel = 1;

  // Events handed to the module and not yet taken by it. The reader waits while too many are
  // out, so that a flood of the other side stops in its socket, not in the module's queue.
  struct Outbox {
    std::mutex mutex;
    std::condition_variable taken;
    int64_t events = 0, bytes = 0;
  };
  struct OutboxCredit {
    OutboxCredit(std::shared_ptr<Outbox> b, int64_t n) : box(std::move(b)), bytes(n) {}
    OutboxCredit(const OutboxCredit&) = delete;
    OutboxCredit& operator=(const OutboxCredit&) = delete;
    std::shared_ptr<Outbox> box;
    int64_t bytes;
    ~OutboxCredit() {
      std::lock_guard lock(box->mutex);
      --box->events;
      box->bytes -= bytes;
      box->taken.notify_all();
    }
  };
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  void post(const Json& event) {
    const auto bytes = int64_t(event.dump(-1, ' ', false, Json::error_handler_t::replace).size());
    {
      std::lock_guard lock(outbox->mutex);
      ++outbox->events;
      outbox->bytes += bytes;
    }
    postSessionEventFromCore(sessionId, event, std::make_shared<OutboxCredit>(outbox, bytes));
  }
  // Until the module has taken enough of what was posted, or the session closes.
  void awaitRoom() {
    std::unique_lock lock(outbox->mutex);
    while (!closing && (outbox->events >= kMaxEventsOut || outbox->bytes >= kMaxEventBytesOut))
      outbox->taken.wait_for(lock, std::chrono::milliseconds(100));
  }
  int64_t eventsOut() {
    std::lock_guard lock(outbox->mutex);
    return outbox->events;
  }
  // The connection once it is made (set by the session's own thread).
  std::shared_ptr<Connection> connection() {
    std::lock_guard lock(mutex);
    return conn;
  }
  // Progress goes to the module by time, whatever the size of the pieces.
  static constexpr int64_t kProgressEveryMs = 100;
  void jobProgress(int64_t id, const Job& job) {
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end()) return;
      const int64_t now = steadyMs();
      if (now - it->second.reported < kProgressEveryMs) return;
      it->second.reported = now;
    }
    const double seconds = std::max<int64_t>(1, steadyMs() - job.started) / 1000.0;
    post({{"name", "job_progress"},
          {"id", std::to_string(id)},
          {"file_num", std::to_string(job.fileNum)},
          {"speed", std::to_string(double(job.done) / seconds)},
          {"finished_size", std::to_string(job.done)}});
  }
  // `keepPart`: a failed download keeps what arrived under its temporary name, to go on from.
  void jobEnd(int64_t id, const std::string& err = {}, bool keepPart = false) {
    Job job;
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end()) return;
      job = it->second;
      jobs.erase(it);
    }
    if (job.fd >= 0) ::close(job.fd);
    // A download replaces the local file only once it has all arrived.
    if (!job.part.empty() && !(keepPart && !err.empty())) {
      if (!err.empty() || ::rename(job.part.c_str(), job.target.c_str()) != 0) ::unlink(job.part.c_str());
    }
    if (err.empty())
      post({{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(job.fileNum)}});
    else
      post(
          {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err}, {"file_num", std::to_string(job.fileNum)}});
  }

  // A folder download: the other side's list has come. Its folders are made here, the module
  // learns the count and size, and the files are asked for one after the other.
  void treeArrived(int64_t id, const loopback::Tree& tree) {
    Json entries = Json::array();
    std::string from, localRoot;
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end() || !it->second.isDir) return;
      for (const auto& f : tree.files) it->second.queue.push_back(f);
      it->second.files = int64_t(tree.files.size());
      from = it->second.from;
      localRoot = it->second.localRoot;
    }
    for (const auto& d : tree.dirs) {
      const std::string dir = localRoot + "/" + d;
      if (!loopback::makeParents(dir + "/") || !loopback::contained(dir)) return jobEnd(id, "Failed to create " + d);
    }
    for (const auto& [name, size] : tree.files)
      entries.push_back({{"entry_type", 4}, {"modified_time", 0}, {"name", name}, {"size", size}});
    post({{"name", "file_dir"},
          {"is_local", "false"},
          {"value", Json{{"id", id}, {"path", from}, {"entries", entries}}.dump()}});
    nextFile(id);
  }
  // A file of a folder download is whole: it takes its name and the next one is asked for.
  void fileArrived(int64_t id) {
    std::string failed;
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end()) return;
      Job& job = it->second;
      if (job.fd >= 0) ::close(job.fd);
      job.fd = -1;
      if (::rename(job.part.c_str(), job.target.c_str()) != 0) {
        ::unlink(job.part.c_str());
        failed = "Failed to write " + job.target.substr(job.localRoot.size() + 1);
      }
      job.part.clear();
      ++job.fileNum;
    }
    if (!failed.empty()) return jobEnd(id, failed);
    nextFile(id);
  }
  void nextFile(int64_t id) {
    std::string remote, name;
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end()) return;
      Job& job = it->second;
      if (!job.queue.empty()) {
        name = job.queue.front().first;
        job.queue.pop_front();
        const std::string target = job.localRoot + "/" + name;
        const std::string part = target + ".zrpart";
        if (loopback::makeParents(target) && loopback::contained(target))
          job.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (job.fd >= 0) {
          job.part = part;
          job.target = target;
          remote = job.from + "/" + name;
        }
      }
    }
    if (name.empty()) return jobEnd(id);
    if (remote.empty()) return jobEnd(id, "Failed to create " + name);
    if (auto conn = connection()) conn->send({{"t", "file"}, {"op", "read"}, {"id", id}, {"path", remote}});
  }
  // The other side wrote one file of a folder upload; the job ends with its last.
  void written(int64_t id) {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end()) return;
      if (it->second.isDir) {
        it->second.fileNum = ++it->second.written;
        last = it->second.written >= it->second.files;
        if (!last) return;
      }
    }
    jobEnd(id);
  }
  // The user's cancel: the job ends here without a word (the row is already gone) and its
  // partial file goes; what the other side still sends for it is dropped.
  bool cancelJob(int64_t id) {
    Job job;
    {
      std::lock_guard lock(mutex);
      auto it = jobs.find(id);
      if (it == jobs.end()) return false;
      job = it->second;
      jobs.erase(it);
    }
    if (job.fd >= 0) ::close(job.fd);
    if (!job.part.empty()) ::unlink(job.part.c_str());
    return true;
  }

  // Every job still open ends with the reason; a download's partial file goes. Returns what
  // the core offers again for them on the next connection (the module's "load_last_job").
  // A single file's download keeps the part that arrived, when something did: taken up again,
  // it goes on from there (see receiveFile).
  std::vector<Json> failJobs(const std::string& err) {
    std::vector<std::pair<int64_t, std::string>> ended;  // id, a part to keep
    std::vector<Json> offers;
    {
      std::lock_guard lock(mutex);
      for (const auto& [id, job] : jobs) {
        ended.emplace_back(id, job.isRemote && !job.isDir && job.fd >= 0 ? job.part : std::string());
        if (job.from.empty()) continue;
        offers.push_back(Json{{"id", id},
                              {"remote", job.isRemote ? job.from : job.to},
                              {"to", job.isRemote ? job.to : job.from},
                              {"show_hidden", job.hidden},
                              {"file_num", job.fileNum},
                              {"is_remote", job.isRemote},
                              {"is_dir", job.isDir}});
      }
    }
    for (const auto& [id, part] : ended) {
      struct stat st {};
      jobEnd(id, err, !part.empty() && ::stat(part.c_str(), &st) == 0 && st.st_size > 0);
    }
    return offers;
  }

  // Answers the challenge held, if any. The keys are derived outside the mutex, which the
  // display path takes for every frame.
  void answerChallenge() {
    std::string secret, route, saltCopy, nonce, ownNonce;
    int roundsCopy = 0;
    std::shared_ptr<Connection> to;
    {
      std::lock_guard lock(mutex);
      if (serverNonce.empty() || !conn) return;
      secret = password;
      route = routeKey;
      saltCopy = salt;
      nonce = serverNonce;
      ownNonce = clientNonce;
      roundsCopy = rounds;
      to = conn;
      serverNonce.clear();  // one proof per challenge
      password.clear();     // a rejected password is asked for again
      routeTried = true;
      answeredOnce = true;
    }
    Json auth{{"t", "auth"}, {"proof", ""}, {"key_proof", ""}};
    if (!secret.empty())
      auth["proof"] = loopback::proof(loopback::deriveKey(secret, saltCopy, roundsCopy), nonce, ownNonce, target);
    if (!route.empty())
      auth["key_proof"] = loopback::proof(loopback::deriveKey(route, saltCopy, roundsCopy), nonce, ownNonce, target);
    to->send(auth);
  }

  void login(const std::string& typed) {
    {
      std::lock_guard lock(mutex);
      password = typed;
    }
    answerChallenge();
  }

  bool keyboardAllowed() {
    std::lock_guard lock(mutex);
    // Nothing is sent before the other side has let this controller in: input sent while it
    // waits for a local accept could otherwise arrive just after the accept and take effect.
    if (!in) return false;
    auto it = permissions.find("keyboard");
    return it == permissions.end() || it->second;
  }
};

class Clients {
public:
  Clients(CoreState& s, ReasonLog& log, ThreadCount& threads) : s_(s), log_(log), threads_(threads) {}

  bool attempt(const std::string& sessionId, const std::string& peerId, int connType, const std::string& password) {
    const auto target = loopback::parseTarget(peerId);
    const auto port = loopback::lookup(target.id);
    close(sessionId);
    if (!port) return false;
    auto c = std::make_shared<ClientConn>();
    c->sessionId = sessionId;
    c->peerId = peerId;
    c->target = target.id;
    c->routeKey = target.routeKey;
    c->connType = connType;
    c->port = *port;
    c->password = password;
    {
      std::lock_guard lock(mutex_);
      byId_[sessionId] = c;
    }
    // The session's displays draw what the other side sends.
    std::weak_ptr<ClientConn> weak = c;
    SimDisplays::instance().setSource(sessionId,
                                      [weak](int display, int w, int h, bool bgra, std::vector<uint8_t>& out) {
                                        auto conn = weak.lock();
                                        if (!conn) return false;
                                        std::lock_guard lock(conn->mutex);
                                        if (!conn->fresh.count(display)) return false;
                                        auto it = conn->pictures.find(display);
                                        if (it == conn->pictures.end() || conn->sizes[display] != std::make_pair(w, h))
                                          return false;
                                        conn->fresh.erase(display);
                                        out = it->second;
                                        if (bgra)
                                          for (size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
                                        return true;
                                      });
    c->post(SimGate::messageBox("connecting", "Connecting...", "Connection in progress. Please wait."));
    startThread(threads_, [this, c] { run(c); });
    return true;
  }

  // {"sessionId", "pings"} of each session connected to another product.
  Json sessions() {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& [id, c] : byId_) out.push_back({{"sessionId", id}, {"pings", c->pings.load()}, {"events_out", c->eventsOut()}});
    return out;
  }

  std::shared_ptr<ClientConn> find(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    auto it = byId_.find(sessionId);
    return it == byId_.end() ? nullptr : it->second;
  }

  void close(const std::string& sessionId) {
    std::shared_ptr<ClientConn> c;
    {
      std::lock_guard lock(mutex_);
      auto it = byId_.find(sessionId);
      if (it == byId_.end()) return;
      c = it->second;
      byId_.erase(it);
    }
    c->closing = true;
    stopForwards(*c);
    if (auto conn = c->connection()) {
      conn->send({{"t", "close"}});
      conn->shutdown();
    }
  }

  static void stopForwards(ClientConn& c) {
    std::map<int64_t, int> forwards;
    {
      std::lock_guard lock(c.mutex);
      forwards.swap(c.forwards);
    }
    for (auto& [port, fd] : forwards) ::shutdown(fd, SHUT_RDWR);
    c.tunnels->endAll();
  }

  // Connections to the local port go through the other product to its loopback target.
  // Answers the port that listens, 0 when none does; `anyPort` lets a local port of 0 mean one the system picks.
  int addForward(const std::shared_ptr<ClientConn>& c, int64_t localPort, const std::string& host,
                 int64_t remotePort, bool anyPort = false) {
    int port = int(localPort);
    if ((port <= 0 && !(anyPort && port == 0)) || port > 65535) return 0;
    const int fd = loopback::listenLoopback(port);
    if (fd < 0) {
      log_.add("cannot listen on local port " + std::to_string(localPort));
      return 0;
    }
    {
      std::lock_guard lock(c->mutex);
      if (c->forwards.count(port)) {
        ::close(fd);
        return 0;
      }
      c->forwards[port] = fd;
    }
    startThread(threads_, [this, c, fd, host, remotePort] {
      for (;;) {
        const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;
        }
        int64_t tid;
        std::shared_ptr<Connection> conn;
        {
          std::lock_guard lock(c->mutex);
          tid = c->nextTunnel++;
          if (c->in) conn = c->conn;
        }
        if (!conn || !c->tunnels->add(tid, peer)) {
          ::close(peer);
          continue;
        }
        conn->send({{"t", "tunnel"}, {"op", "open"}, {"tid", tid}, {"host", host}, {"port", remotePort}});
        startThread(threads_, [conn, tunnels = c->tunnels, tid, peer] { pumpTunnel(conn, tunnels, tid, peer); });
      }
      ::close(fd);
    });
    return port;
  }

  // A new protocol connection: a tunnel of its own through the other product to its protocol port.
  void newRdp(const std::shared_ptr<ClientConn>& c) {
    RdpStart start = rdpStartFor(s_, c->peerId);
    start.localPort = addForward(c, 0, "localhost", start.remotePort, true);
    const std::string error = start.localPort ? startRdpClient(s_, start) : "Cannot open a tunnel for the remote desktop";
    if (!error.empty()) c->post(SimGate::messageBox("custom-nocancel", "Error", error));
  }

  // A port-forward session that is let in listens on the rules stored from earlier sessions.
  void startStoredForwards(const std::shared_ptr<ClientConn>& c) {
    const Json stored = peerConfig(s_, c->peerId)["port_forwards"];
    if (!stored.is_array()) return;
    for (const auto& r : stored)
      if (r.is_array() && r.size() == 3 && r[0].is_number_integer() && r[1].is_string() && r[2].is_number_integer())
        addForward(c, r[0].get<int64_t>(), r[1].get<std::string>(), r[2].get<int64_t>());
  }

  void removeForward(ClientConn& c, int64_t localPort) {
    std::lock_guard lock(c.mutex);
    auto it = c.forwards.find(localPort);
    if (it == c.forwards.end()) return;
    ::shutdown(it->second, SHUT_RDWR);
    c.forwards.erase(it);
  }

  void closeAll() {
    std::map<std::string, std::shared_ptr<ClientConn>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(byId_);
    }
    for (auto& [id, c] : all) {
      c->closing = true;
      stopForwards(*c);
      if (auto conn = c->connection()) conn->shutdown();
    }
  }

private:
  void run(const std::shared_ptr<ClientConn>& c) {
    const int fd = loopback::connectLoopback(c->port, 5000);
    if (fd < 0) {
      if (!c->closing) c->post(SimGate::offline());
      return;
    }
    {
      std::lock_guard lock(c->mutex);
      c->conn = std::make_shared<Connection>(fd);
      c->clientNonce = loopback::toHex(randomBytes(16));
    }
    if (c->closing) {
      c->conn->shutdown();
      return;
    }
    c->conn->send({{"t", "hello"},
                   {"id", c->target},
                   {"nonce", c->clientNonce},
                   {"conn_type", c->connType},
                   {"my_id", s_.identity.read([](const Json& d) { return d.value("id", std::string()); })},
                   {"my_name", controllerName(s_)},
                   {"hwid", loopback::hardwareId(s_)},
                   {"trust_token", s_.peerOptions.get(c->target, kTrustTokenKey)}});
    int64_t lastHeard = steadyMs(), lastSent = steadyMs();
    std::string error;
    std::string end;  // why the connection ended, when it was not closed here
    for (;;) {
      Message m;
      c->awaitRoom();
      const auto r = c->conn->receive(m, loopback::keepAliveMs(), error);
      if (c->closing) return;
      const int64_t now = steadyMs();
      if (r == Connection::Read::closed) {
        end = "the other side closed the connection";
        break;
      }
      if (r == Connection::Read::malformed) {
        end = error;
        break;
      }
      if (r == Connection::Read::timeout) {
        if (now - lastHeard > loopback::silenceMs()) {
          end = "the other side stopped answering";
          break;
        }
      } else {
        lastHeard = now;
        std::string why;
        bool goOn = false;
        try {
          goOn = handle(*c, m, why);
        } catch (const std::exception& e) {
          why = e.what();
        }
        if (!goOn) {
          if (!why.empty()) {
            end = why;
          } else {
            rememberUnfinished(*c, c->failJobs("The remote side ended the session"));
            return;
          }
          break;
        }
        if (m.type() == "welcome" && c->connType == 2) startStoredForwards(c);
        if (m.type() == "welcome" && c->connType == 1) offerUnfinished(*c);
      }
      if (steadyMs() - lastSent >= loopback::keepAliveMs()) {
        c->conn->send({{"t", "ping"}});
        lastSent = steadyMs();
      }
    }
    log_.add("session connection closed: " + end);
    rememberUnfinished(*c, c->failJobs("Connection lost: " + end));
    stopForwards(*c);
    c->conn->shutdown();
    if (!c->closing) c->post(SimGate::messageBox("error", "Connection Error", "Connection reset by peer", true));
  }

  // False ends the connection: `why` says what was wrong, empty for an orderly end.
  bool handle(ClientConn& c, const Message& m, std::string& why) {
    const std::string t = m.type();
    const Json& h = m.header;
    if (t == "ping") ++c.pings;
    if (t == "ping" || t == "welcome") {
      if (t == "welcome") {
        c.conn->admit();
        std::lock_guard lock(c.mutex);
        c.in = true;
      }
      return true;
    }
    if (t == "trusted") {
      // The token the other side issued when this device was trusted: kept sealed, for this ID only.
      const std::string token = text(h, "token");
      bool in = false;
      {
        std::lock_guard lock(c.mutex);
        in = c.in;
      }
      if (in || token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos) {
        why = "a trust token out of place";
        return false;
      }
      s_.peerOptions.set(c.target, kTrustTokenKey, token);
      return true;
    }
    if (t == "challenge") {
      const auto salt = base64Decode(text(h, "salt"));
      const int64_t rounds = integer(h, "rounds");
      const std::string nonce = text(h, "nonce");
      bool answer = false;
      {
        std::lock_guard lock(c.mutex);
        if (c.in || !salt || salt->size() > 64 || nonce.size() != 32) {
          why = "a malformed challenge";
          return false;
        }
        if (rounds < kMinRounds || rounds > kMaxRounds) {
          why = "a challenge with " + std::to_string(rounds) + " rounds, outside " + std::to_string(kMinRounds) +
                " to " + std::to_string(kMaxRounds);
          return false;
        }
        c.serverNonce = nonce;
        c.salt = *salt;
        c.rounds = int(rounds);
        // The first challenge is always answered, so that a refusal asks for the password;
        // a later one waits for what the user types.
        answer = !c.password.empty() || (!c.routeKey.empty() && !c.routeTried) || !c.answeredOnce;
      }
      if (answer) c.answerChallenge();
      return true;
    }
    if (t == "refused") {
      if (h.contains("msgbox") && h["msgbox"].is_object()) c.post(h["msgbox"]);
      if (flag(h, "final")) return false;
      return true;
    }
    if (t == "event") {
      if (!h.contains("event") || !h["event"].is_object() || !h["event"].contains("name") ||
          !h["event"]["name"].is_string()) {
        why = "an event without a name";
        return false;
      }
      const Json& e = h["event"];
      const std::string name = e["name"].get<std::string>();
      if (name == "permission") {
        std::lock_guard lock(c.mutex);
        for (const auto& [k, v] : e.items())
          if (k != "name" && v.is_string()) c.permissions[k] = v.get<std::string>() == "true";
      }
      if (name == "peer_info") {
        const Json displays = Json::parse(text(e, "displays"), nullptr, false);
        if (!displays.is_array() || displays.size() > 64) {
          why = "a peer whose displays do not read";
          return false;
        }
        const auto rects = displayRects(displays);
        int64_t pixels = 0;
        for (const auto& r : rects) {
          if (r.width <= 0 || r.height <= 0 || r.width > kMaxSide || r.height > kMaxSide) {
            why = "a peer with a display of an impossible size";
            return false;
          }
          pixels += int64_t(r.width) * r.height;
        }
        if (pixels > kPixelBudget) {
          why = "a peer whose displays hold more pixels than a session takes";
          return false;
        }
        {
          std::lock_guard lock(c.mutex);
          c.announced = rects;
        }
        SimDisplays::instance().setPeerDisplays(c.target, rects);
        SimDisplays::instance().setDisplays(c.sessionId, rects);
      }
      if (name == "terminal_response" && text(e, "type") == "data")
        c.conn->send({{"t", "terminal"},
                      {"op", "ack"},
                      {"id", integer(e, "terminal_id")},
                      {"bytes", int64_t(text(e, "data").size())}});
      c.post(e);
      return true;
    }
    if (t == "frame") {
      const int display = int(integer(h, "display", -1));
      const int64_t w = integer(h, "w"), hh = integer(h, "h");
      if (display < 0 || display > 64 || w <= 0 || hh <= 0 || w > kMaxSide || hh > kMaxSide) {
        why = "a frame of an impossible size";
        return false;
      }
      {
        // Frames only for the displays the peer announced, at their size: the pictures kept
        // stay within the announcement's pixel budget.
        std::lock_guard lock(c.mutex);
        if (size_t(display) >= c.announced.size() || c.announced[size_t(display)].width != w ||
            c.announced[size_t(display)].height != hh) {
          why = "a frame for display " + std::to_string(display) + " that the peer did not announce at that size";
          return false;
        }
      }
      std::vector<uint8_t> picture;
      {
        std::lock_guard lock(c.mutex);
        picture = c.pictures[display];
      }
      if (!loopback::decodeFrame(m.payload, picture, size_t(w) * size_t(hh) * 4, flag(h, "key"))) {
        why = "a frame that does not decode";
        return false;
      }
      {
        std::lock_guard lock(c.mutex);
        c.pictures[display] = std::move(picture);
        c.sizes[display] = {int(w), int(hh)};
        c.fresh.insert(display);
      }
      c.conn->send({{"t", "frame_ack"}, {"display", display}});
      return true;
    }
    if (t == "tunnel") {
      const int64_t tid = integer(h, "tid", -1);
      const std::string op = text(h, "op");
      if (op == "data") {
        const int fd = c.tunnels->find(tid);
        if (fd >= 0 && !writeAll(fd, m.payload)) c.tunnels->end(tid);
      } else if (op == "close") {
        c.tunnels->end(tid);
      } else {
        why = "an unknown tunnel message";
        return false;
      }
      return true;
    }
    if (t == "file") {
      const int64_t id = integer(h, "id");
      const std::string op = text(h, "op");
      if (op == "error") {
        c.jobEnd(id, text(h, "err"));
        return true;
      }
      if (op == "written") {
        c.written(id);
        return true;
      }
      if (op == "tree") {
        const Json tree = Json::parse(m.payload, nullptr, false);
        auto parsed = loopback::treeOf(tree);
        if (!parsed) {
          c.jobEnd(id, "The other side sent a folder list that does not read");
          return true;
        }
        c.treeArrived(id, *parsed);
        return true;
      }
      if (op != "data") {
        why = "an unknown file message";
        return false;
      }
      ClientConn::Job job;
      {
        std::lock_guard lock(c.mutex);
        auto it = c.jobs.find(id);
        if (it == c.jobs.end() || it->second.fd < 0) return true;  // a job cancelled here
        job = it->second;
      }
      if (job.expectFrom >= 0 && !job.isDir) {
        // The first piece says where the other side started (a side that cannot start later
        // says nothing: the beginning). Only the asked place or the beginning fit the part.
        const int64_t from = integer(h, "from");
        if (from != job.expectFrom) {
          if (from != 0 || ::ftruncate(job.fd, 0) != 0 || ::lseek(job.fd, 0, SEEK_SET) != 0) {
            c.jobEnd(id, "The other side sent the file from a place that was not asked");
            return true;
          }
        }
        std::lock_guard lock(c.mutex);
        auto it = c.jobs.find(id);
        if (it == c.jobs.end()) return true;
        it->second.expectFrom = -1;
        it->second.done = from;
      }
      size_t done = 0;
      while (done < m.payload.size()) {
        const ssize_t n = ::write(job.fd, m.payload.data() + done, m.payload.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          c.jobEnd(id, "Failed to write the file");
          return true;
        }
        done += size_t(n);
      }
      {
        std::lock_guard lock(c.mutex);
        auto it = c.jobs.find(id);
        if (it == c.jobs.end()) return true;
        it->second.done += int64_t(m.payload.size());
        job = it->second;
      }
      if (!m.payload.empty()) c.jobProgress(id, job);
      if (flag(h, "eof")) {
        if (job.isDir)
          c.fileArrived(id);
        else
          c.jobEnd(id);
      }
      return true;
    }
    if (t == "close") {
      if (h.contains("msgbox") && h["msgbox"].is_object()) c.post(h["msgbox"]);
      postSessionText(c.sessionId, "close");
      return false;
    }
    why = "unknown message \"" + t.substr(0, 32) + "\"";
    return false;
  }

  static void postSessionText(const std::string& sessionId, const std::string& text) {
    Value item(ValueList{Value(int64_t{0}), Value(text)});
    for (const char* op : {"session_start", "session_start_with_displays"})
      Core::instance().postToStreams(
          op, [&](const Call& call) { return call.text("sessionId") == sessionId; }, item);
  }

  // Jobs a lost connection cut off, by the other product's ID, offered once on the next file
  // connection to it; a few per product, the newest kept.
  static constexpr size_t kUnfinishedKept = 16;
  void rememberUnfinished(const ClientConn& c, std::vector<Json> offers) {
    if (offers.empty()) return;
    std::lock_guard lock(mutex_);
    auto& kept = unfinished_[c.target];
    for (auto& o : offers) kept.push_back(std::move(o));
    while (kept.size() > kUnfinishedKept) kept.erase(kept.begin());
  }
  void offerUnfinished(ClientConn& c) {
    std::vector<Json> offers;
    {
      std::lock_guard lock(mutex_);
      auto it = unfinished_.find(c.target);
      if (it == unfinished_.end()) return;
      offers.swap(it->second);
      unfinished_.erase(it);
    }
    {
      std::lock_guard lock(c.mutex);
      c.offered = offers;
    }
    for (const auto& o : offers) c.post({{"name", "load_last_job"}, {"value", o.dump()}});
  }

  CoreState& s_;
  ReasonLog& log_;
  ThreadCount& threads_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ClientConn>> byId_;
  std::map<std::string, std::vector<Json>> unfinished_;
};

// Everything of this file, made once and kept to the end of the process; its
// threads are stopped before the core goes.
struct Hub {
  explicit Hub(CoreState& state) : s(state), server(state, log, threads), clients(state, log, threads) {}
  CoreState& s;
  // The click time the last `cm_check_click_time` looked up.
  std::atomic<double> clickLookedUp{0};
  ReasonLog log;
  ThreadCount threads;
  Server server;
  Clients clients;
};
Hub* theHub = nullptr;

void stopAtExit() {
  if (!theHub) return;
  theHub->server.stop();
  theHub->clients.closeAll();
  theHub->threads.waitAll(2000);
}

// A folder sent whole between two products. A download asks the other side for its list and
// then for each file (ClientConn::treeArrived); an upload lists the folder here and writes
// its folders and files there one after the other on a thread of its own.
Value sendFolder(Hub& hub, const std::shared_ptr<ClientConn>& client, int64_t actId, const std::string& from,
                 const std::string& to, bool isRemote, bool hidden) {
  auto local = loopback::sandboxPath(isRemote ? to : from);
  if (!local || !loopback::contained(*local)) {
    client->jobEnd(actId, "The path is outside the shared files");
    return Value();
  }
  {
    std::lock_guard lock(client->mutex);
    auto& job = client->jobs[actId];
    job.isDir = true;
    job.localRoot = *local;
  }
  auto conn = client->connection();
  if (isRemote) {
    if (!loopback::makeParents(*local + "/")) {
      client->jobEnd(actId, "Failed to create " + to);
      return Value();
    }
    if (conn) conn->send({{"t", "file"}, {"op", "tree"}, {"id", actId}, {"path", from}, {"hidden", hidden}});
    return Value();
  }
  auto tree = loopback::walkTree(*local, hidden);
  if (!tree) {
    client->jobEnd(actId, "Failed to read " + from);
    return Value();
  }
  int64_t total = 0;
  for (const auto& f : tree->files) total += f.second;
  {
    std::lock_guard lock(client->mutex);
    client->jobs[actId].files = int64_t(tree->files.size());
  }
  client->post(
      {{"name", "update_folder_files"},
       {"info",
        Json{{"id", actId}, {"num_entries", int64_t(tree->files.size())}, {"total_size", double(total)}}.dump()}});
  startThread(hub.threads, [client, actId, to, root = *local, tree = std::move(*tree)] {
    auto conn = client->connection();
    if (!conn) return client->jobEnd(actId, "The connection has gone");
    conn->send({{"t", "file"}, {"op", "mkdir"}, {"id", actId}, {"path", to}});
    for (const auto& d : tree.dirs)
      conn->send({{"t", "file"}, {"op", "mkdir"}, {"id", actId}, {"path", loopback::below(to, d)}});
    if (tree.files.empty()) return client->jobEnd(actId);
    std::string chunk(kFileChunk, '\0');
    for (const auto& [name, size] : tree.files) {
      const int fd = ::open((root + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return client->jobEnd(actId, "Failed to open " + name);
      const std::string remote = loopback::below(to, name);
      for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ::close(fd);
          return client->jobEnd(actId, "Failed to read " + name);
        }
        ClientConn::Job now;
        {
          std::lock_guard lock(client->mutex);
          auto it = client->jobs.find(actId);
          if (it == client->jobs.end()) {
            ::close(fd);
            return;  // cancelled or ended
          }
          it->second.done += n;
          now = it->second;
        }
        if (!conn->send({{"t", "file"}, {"op", "write"}, {"id", actId}, {"path", remote}, {"eof", n == 0}},
                        chunk.substr(0, size_t(n)))) {
          ::close(fd);
          return;  // the connection's end fails the job
        }
        if (n == 0) break;
        client->jobProgress(actId, now);
      }
      ::close(fd);
    }
  });
  return Value();
}

// A single file to the other side, read here on a thread of its own.
Value sendFile(Hub& hub, const std::shared_ptr<ClientConn>& client, int64_t actId, const std::string& from,
               const std::string& to) {
  auto local = loopback::sandboxPath(from);
  int fd = local && loopback::contained(*local)
               ? ::open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
               : -1;
  // Only a regular file is sent: a FIFO would hold the upload for ever.
  if (struct stat st {}; fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    client->jobEnd(actId, "Failed to open " + from);
    return Value();
  }
  // The upload runs on its own thread; the server's word that it wrote the file ends the job.
  startThread(hub.threads, [client, fd, actId, to] {
    std::string chunk(kFileChunk, '\0');
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      auto conn = client->connection();
      if (n < 0 || !conn) {
        client->jobEnd(actId, "Failed to read the file");
        break;
      }
      if (!conn->send({{"t", "file"}, {"op", "write"}, {"id", actId}, {"path", to}, {"eof", n == 0}},
                      chunk.substr(0, size_t(n))))
        break;
      if (n == 0) break;
      ClientConn::Job now;
      {
        std::lock_guard lock(client->mutex);
        auto it = client->jobs.find(actId);
        if (it == client->jobs.end()) break;
        it->second.done += n;
        now = it->second;
      }
      client->jobProgress(actId, now);
    }
    ::close(fd);
  });
  return Value();
}

// A single file from the other side, written here under a temporary name until it is whole.
// Taken up again (`resume`), it keeps what a cut connection left of it and asks for the rest:
// the part is kept only while it is no longer than the file there (a longer one is no part of
// it), which the other side checks by the size before it starts.
Value receiveFile(const std::shared_ptr<ClientConn>& client, int64_t actId, const std::string& from,
                  const std::string& to, bool resume) {
  auto local = loopback::sandboxPath(to);
  int fd = -1;
  const std::string part = local ? *local + ".zrpart" : std::string();
  if (local && loopback::makeParents(*local) && loopback::contained(*local))
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | (resume ? 0 : O_TRUNC) | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    client->jobEnd(actId, "Failed to create " + to);
    return Value();
  }
  int64_t have = resume ? int64_t(st.st_size) : 0;
  if (::lseek(fd, off_t(have), SEEK_SET) != off_t(have)) {
    have = 0;
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      client->jobEnd(actId, "Failed to create " + to);
      return Value();
    }
  }
  {
    std::lock_guard lock(client->mutex);
    auto& job = client->jobs[actId];
    job.fd = fd;
    job.part = part;
    job.target = *local;
    job.expectFrom = have;
    job.done = have;
  }
  Json read{{"t", "file"}, {"op", "read"}, {"id", actId}, {"path", from}};
  if (have > 0) read["offset"] = have;
  if (auto conn = client->connection()) conn->send(read);
  return Value();
}

std::optional<Value> intercept(Hub& hub, const Call& c) {
  const std::string_view op = c.op->name;
  if (op == "main_start_service" || op == "main_get_connect_status") {
    // The connection-manager process serves no connections: its service's process does.
    if (!hub.s.cmProcess) hub.server.ensureListening();
    return std::nullopt;
  }
  if (op == "main_set_option" && c.text("key") == "stop-service") {
    if (c.text("value") == "Y") hub.server.stop();
    return std::nullopt;
  }
  if (op.rfind("cm_", 0) == 0) {
    // A connection-manager process carries no connection: its calls go to the service's process.
    if (hub.s.cmProcess) return std::nullopt;
    if (op == "cm_switch_permission")
      hub.server.switchPermission(c.integer("connId"), c.text("name"), c.flag("enabled"));
    else if (op == "cm_login_res")
      hub.server.answer(c.integer("connId"), c.flag("res"));
    else if (op == "cm_check_click_time")
      hub.clickLookedUp = hub.server.clickTime(c.integer("connId"));
    else if (op == "cm_get_click_time")
      return Value(hub.clickLookedUp.load());
    else if (op == "cm_send_chat")
      hub.server.chat(c.integer("connId"), c.text("msg"));
    else if (op == "cm_handle_incoming_voice_call")
      hub.server.voiceAnswer(c.integer("id"), c.flag("accept"));
    else if (op == "cm_close_voice_call")
      hub.server.voiceAnswer(c.integer("id"), false);
    else if (op == "cm_close_connection" || op == "cm_close_connection_window")
      hub.server.closeByUser(c.integer("connId"));
    return std::nullopt;
  }
  if (op.rfind("session_", 0) != 0) return std::nullopt;
  bool hasSession = false;
  for (auto name : c.op->argNames) hasSession |= name == "sessionId";
  if (!hasSession) return std::nullopt;
  const std::string id = c.text("sessionId");
  auto client = hub.clients.find(id);
  if (!client) return std::nullopt;
  auto send = [&](const Json& m) {
    auto conn = client->connection();
    return conn && conn->send(m);
  };
  auto admit = [&] {
    if (!client->keyboardAllowed())
      throw Failure("The remote side has not granted keyboard and mouse control", "NO_PERMISSION");
  };
  if (op == "session_close") {
    hub.clients.close(id);
    return std::nullopt;
  }
  if (op == "session_login") {
    client->login(c.text("password"));
    return Value();
  }
  if (op == "session_send2fa") {
    send({{"t", "2fa"}, {"code", c.text("code")}, {"trust", c.flag("trustThisDevice")}});
    return Value();
  }
  if (op == "session_send_mouse") {
    admit();
    send({{"t", "input"}, {"op", "mouse"}, {"msg", c.text("msg")}});
    return std::nullopt;
  }
  if (op == "session_handle_frond_key_event") {
    admit();
    send({{"t", "input"},
          {"op", "key"},
          {"character", c.text("character")},
          {"usage", c.integer("usbHid")},
          {"down", c.flag("downOrUp")}});
    return std::nullopt;
  }
  if (op == "session_input_string") {
    admit();
    const std::string value = c.text("value");
    for (size_t i = 0; i < value.size(); ++i)
      send({{"t", "input"}, {"op", "key"}, {"character", value.substr(i, 1)}, {"usage", 0}, {"down", true}});
    return std::nullopt;
  }
  if (op == "session_switch_display") {
    send({{"t", "show"}, {"displays", c.integers("value")}});
    return std::nullopt;
  }
  if (op == "session_send_chat") {
    // Nothing is dropped unsaid: a message the other side would not take, or one the
    // connection did not carry, fails its call.
    const std::string message = c.text("text");
    if (message.size() > kMaxChat)
      throw Failure("The message is longer than 64 KiB: not sent", "TOO_LONG");
    if (!send({{"t", "chat"}, {"text", message}})) throw Failure("The connection is down: not sent", "NOT_SENT");
    return Value();
  }
  if (op == "session_request_voice_call" || op == "session_close_voice_call") {
    send({{"t", "voice"}, {"op", op == "session_request_voice_call" ? "request" : "close"}});
    return std::nullopt;
  }
  if (op == "session_open_terminal" || op == "session_resize_terminal") {
    send({{"t", "terminal"},
          {"op", op == "session_open_terminal" ? "open" : "resize"},
          {"id", c.integer("terminalId")},
          {"rows", c.integer("rows")},
          {"cols", c.integer("cols")}});
    return Value();
  }
  if (op == "session_send_terminal_input") {
    // A long paste goes in pieces the other side takes, in order.
    const std::string data = c.text("data");
    constexpr size_t kPiece = kMaxTerminalInput / 2;
    for (size_t at = 0; at < data.size() || at == 0; at += kPiece)
      if (!send({{"t", "terminal"},
                 {"op", "input"},
                 {"id", c.integer("terminalId")},
                 {"data", base64Encode(data.substr(at, kPiece))}}))
        throw Failure("The connection is down: not sent", "NOT_SENT");
    return Value();
  }
  if (op == "session_close_terminal") {
    send({{"t", "terminal"}, {"op", "close"}, {"id", c.integer("terminalId")}});
    return Value();
  }
  if (op == "session_add_port_forward") {
    hub.clients.addForward(client, c.integer("localPort"), c.text("remoteHost"), c.integer("remotePort"));
    return std::nullopt;
  }
  if (op == "session_remove_port_forward") {
    hub.clients.removeForward(*client, c.integer("localPort"));
    return std::nullopt;
  }
  if (op == "session_new_rdp") {
    hub.clients.newRdp(client);
    return Value();
  }
  if (op == "session_read_remote_dir") {
    send({{"t", "file"}, {"op", "list"}, {"path", c.text("path")}, {"hidden", c.flag("includeHidden")}});
    return Value();
  }
  if (op == "session_cancel_job") {
    if (client->cancelJob(c.integer("actId"))) return Value();
    return std::nullopt;
  }
  if (op == "session_create_dir" && c.flag("isRemote")) {
    send({{"t", "file"}, {"op", "mkdir"}, {"id", c.integer("actId")}, {"path", c.text("path")}});
    return Value();
  }
  if (op == "session_send_files") {
    const int64_t actId = c.integer("actId"), fileNum = c.integer("fileNum");
    ClientConn::Job job;
    job.fileNum = fileNum;
    job.started = steadyMs();
    job.from = c.text("path");
    job.to = c.text("to");
    job.isRemote = c.flag("isRemote");
    job.hidden = c.flag("includeHidden");
    {
      std::lock_guard lock(client->mutex);
      client->jobs[actId] = job;
    }
    const std::string from = c.text("path"), to = c.text("to");
    if (c.flag("isDir")) return sendFolder(hub, client, actId, from, to, c.flag("isRemote"), c.flag("includeHidden"));
    if (c.flag("isRemote")) return receiveFile(client, actId, from, to, false);
    return sendFile(hub, client, actId, from, to);
  }
  if (op == "session_add_job") {
    // A job offered again: kept here until the user resumes it. Whether it was a folder is
    // what this connection offered; an upload's source says so itself.
    ClientConn::Job job;
    job.fileNum = c.integer("fileNum");
    job.from = c.text("path");
    job.to = c.text("to");
    job.isRemote = c.flag("isRemote");
    job.hidden = c.flag("includeHidden");
    job.pending = true;
    if (job.isRemote) {
      if (auto local = loopback::sandboxPath(job.to); local && loopback::contained(*local)) job.part = *local + ".zrpart";
    }
    std::lock_guard lock(client->mutex);
    for (const auto& o : client->offered)
      if (o.value("remote", "") == (job.isRemote ? job.from : job.to) &&
          o.value("to", "") == (job.isRemote ? job.to : job.from) && o.value("is_remote", false) == job.isRemote)
        job.isDir = o.value("is_dir", false);
    if (!job.isRemote) {
      std::error_code ec;
      auto local = loopback::sandboxPath(job.from);
      job.isDir = local && std::filesystem::is_directory(*local, ec);
    }
    client->jobs[c.integer("actId")] = job;
    return Value();
  }
  if (op == "session_resume_job") {
    const int64_t actId = c.integer("actId");
    ClientConn::Job job;
    {
      std::lock_guard lock(client->mutex);
      auto it = client->jobs.find(actId);
      if (it == client->jobs.end() || !it->second.pending) return std::nullopt;
      it->second.pending = false;
      it->second.started = steadyMs();
      job = it->second;
    }
    if (job.isDir) return sendFolder(hub, client, actId, job.from, job.to, job.isRemote, job.hidden);
    if (job.isRemote) return receiveFile(client, actId, job.from, job.to, true);
    return sendFile(hub, client, actId, job.from, job.to);
  }
  return std::nullopt;
}

}  // namespace

bool loopbackPublished(const std::string& peerId) {
  return loopback::lookup(loopback::parseTarget(peerId).id).has_value();
}

bool loopbackAttempt(const std::string& sessionId, const std::string& peerId, int connType,
                     const std::string& password) {
  return theHub && theHub->clients.attempt(sessionId, peerId, connType, password);
}

void registerLoopback(Core& core, CoreState& s) {
  if (!theHub) {
    theHub = new Hub(s);  // kept to the end of the process; its threads end at exit
    // The crypto library is never torn down at exit: a detached loopback thread's own end
    // (the library's per-thread state, freed as the thread ends) can come after the count
    // says it is done, and would then free into a library already cleaned up.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::atexit(stopAtExit);
  }
  Hub* hub = theHub;
  core.intercept([hub](const Call& c) { return intercept(*hub, c); });
  core.onControl("loopback", [hub](const Json&) {
    return Json{{"registry", loopback::registryDir()},
                {"port", hub->server.port()},
                {"connections", hub->server.connections()},
                {"sessions", hub->clients.sessions()},
                {"log", hub->log.all()}};
  });
}

}  // namespace cvx::core
