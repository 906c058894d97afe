// Two products on one machine against a hostile other side: a controller or a server of
// the test's own on a real loopback socket, saying what a product never would.
#include "core_probe_process.h"
#include "crypto.h"
#include "loopback_registry.h"
#include "loopback_wire.h"
#include "testing/pump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {
namespace {

using nlohmann::json;
using testing::pumpUntil;
namespace lw = cvx::core::loopback;
using Product = testing::CoreProbeProcess;

constexpr int kWaitMs = 30000;

// A peer of the test's own over a raw socket.
class RawPeer {
public:
  explicit RawPeer(int fd) : fd_(fd), conn_(std::make_unique<lw::Connection>(fd)) {}
  static std::unique_ptr<RawPeer> dial(int port) {
    const int fd = lw::connectLoopback(port, 5000);
    return fd < 0 ? nullptr : std::make_unique<RawPeer>(fd);
  }
  lw::Connection& conn() { return *conn_; }
  bool send(const lw::Json& header, const std::string& payload = {}) { return conn_->send(header, payload); }
  // Whether a message could go without waiting, within `ms`.
  bool writable(int ms) {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLOUT);
  }
  // A send buffer of this size, which the system then no longer grows to megabytes on its own.
  bool fixSendBuffer(int bytes) { return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0; }
  // Bytes as they are, whatever they claim.
  bool sendRaw(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // The next message of this type, answering keep-alives and acknowledging frames on the
  // way; none when the other side closes or stays silent.
  // The test's own event loop runs meanwhile, so that the products hear their commands.
  std::optional<lw::Message> next(const std::string& type) {
    std::optional<lw::Message> found;
    pumpUntil(
        [&] {
          lw::Message m;
          std::string error;
          const auto r = conn_->receive(m, 5, error);
          if (r == lw::Connection::Read::timeout) return false;
          if (r != lw::Connection::Read::ok) return closed_ = true;
          if (m.type() == type)
            found = std::move(m);
          else if (m.type() == "frame")
            send({{"t", "frame_ack"}, {"display", m.header["display"]}});
          return found.has_value();
        },
        kWaitMs);
    return found;
  }
  std::optional<lw::Message> lastRefusal() const { return refusal_; }
  // True once the other side has closed the connection (whatever it said before).
  bool closedByOtherSide() {
    next("never-sent");
    return closed_;
  }

  // Greets `id` and answers its challenge with `password`; true once let in.
  // `greeting` adds fields to the hello.
  bool login(const std::string& id, const std::string& password, int connType = 1, const std::string& routeKey = {},
             const lw::Json& greeting = lw::Json::object()) {
    const std::string clientNonce = lw::toHex(cvx::core::randomBytes(16));
    lw::Json hello{{"t", "hello"},         {"id", id},
                   {"nonce", clientNonce}, {"conn_type", connType},
                   {"my_id", "999888777"}, {"my_name", "hostile"}};
    hello.update(greeting);
    send(hello);
    auto challenge = next("challenge");
    if (!challenge) return false;
    const auto salt = cvx::core::base64Decode(challenge->header["salt"].get<std::string>());
    const int rounds = challenge->header["rounds"].get<int>();
    const std::string nonce = challenge->header["nonce"].get<std::string>();
    send({{"t", "auth"},
          {"proof", password.empty() ? "" : lw::proof(lw::deriveKey(password, *salt, rounds), nonce, clientNonce, id)},
          {"key_proof",
           routeKey.empty() ? "" : lw::proof(lw::deriveKey(routeKey, *salt, rounds), nonce, clientNonce, id)}});
    // A refusal comes before the next challenge; a welcome ends the login.
    for (;;) {
      lw::Message m;
      std::string error;
      auto r = lw::Connection::Read::timeout;
      pumpUntil(
          [&] {
            r = conn_->receive(m, 5, error);
            return r != lw::Connection::Read::timeout && !(r == lw::Connection::Read::ok && m.type() == "ping");
          },
          kWaitMs);
      if (r != lw::Connection::Read::ok) return false;
      if (m.type() == "refused") {
        refusal_ = m;
        return false;
      }
      if (m.type() == "welcome") break;
    }
    conn_->admit();
    return true;
  }

private:
  int fd_;
  std::unique_ptr<lw::Connection> conn_;
  bool closed_ = false;
  std::optional<lw::Message> refusal_;
};

class LoopbackHostile : public ::testing::Test {
protected:
  QTemporaryDir registry;

  struct Server {
    std::unique_ptr<Product> product;
    std::string id;
    int port = 0;
    int64_t cm = 0;
  };
  Server startServer(const std::string& password, const json& options = json::object(), const QString& silenceMs = {}) {
    Server s;
    s.product = std::make_unique<Product>(registry.path(), silenceMs);
    EXPECT_EQ(s.product->future("main_set_permanent_password_with_result", {{"password", password}}),
              json::array({0, true}));
    for (const auto& [key, value] : options.items())
      s.product->future("main_set_option", {{"key", key}, {"value", value}});
    s.id = s.product->future("main_get_my_id")[1].get<std::string>();
    s.cm = s.product->stream("start_global_event_stream", {{"appType", "cm"}});
    s.product->future("main_start_service");
    s.port = s.product->control("loopback")["port"].get<int>();
    EXPECT_GT(s.port, 0) << "listening";
    return s;
  }
  // Whether the server's log of ended connections holds `text`.
  static bool logged(Product& product, const std::string& text) {
    return pumpUntil(
        [&] {
          const json log = product.control("loopback")["log"];
          for (const auto& line : log)
            if (line.get<std::string>().find(text) != std::string::npos) return true;
          return false;
        },
        kWaitMs);
  }

  using Session = testing::ProbeSession;
  static Session connect(Product& controller, const std::string& peer, const std::string& password) {
    return testing::startSession(controller, peer, password);
  }
};

TEST_F(LoopbackHostile, AWronglyTypedFieldClosesOnlyItsOwnConnection) {
  Server server = startServer("pw-1234");
  Product controller(registry.path());
  Session session = connect(controller, server.id, "pw-1234");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info")) << server.product->errors();

  struct Case {
    int connType;
    lw::Json message;
    const char* reason;
  };
  const Case cases[] = {
      {0, {{"t", "input"}, {"op", "key"}, {"down", "yes"}, {"usage", 4}}, "\"down\""},
      {0, {{"t", "input"}, {"op", "mouse"}, {"msg", R"({"type":5})"}}, "\"type\""},
      {0, {{"t", "input"}, {"op", "mouse"}, {"msg", R"({"x":"left","y":"1"})"}}, "\"x\""},
      {0, {{"t", "frame_ack"}, {"display", "0"}}, "\"display\""},
      {1, {{"t", "file"}, {"op", "list"}, {"path", "/"}, {"hidden", "yes"}}, "\"hidden\""},
      {1, {{"t", "file"}, {"op", "write"}, {"id", 1}, {"path", "/x.txt"}, {"eof", "yes"}}, "\"eof\""},
      {1, {{"t", "chat"}, {"text", 42}}, "\"text\""},
      {0, {{"t", "terminal"}, {"op", "open"}, {"id", "1"}}, "\"id\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    auto hostile = RawPeer::dial(server.port);
    ASSERT_TRUE(hostile);
    ASSERT_TRUE(hostile->login(server.id, "pw-1234", c.connType));
    hostile->send(c.message);
    EXPECT_TRUE(hostile->closedByOtherSide());
    EXPECT_TRUE(logged(*server.product, c.reason));
  }

  // A greeting of the wrong shape ends before any challenge.
  auto greeting = RawPeer::dial(server.port);
  ASSERT_TRUE(greeting);
  greeting->send({{"t", "hello"}, {"id", server.id}, {"nonce", std::string(32, 'a')}, {"conn_type", "0"}});
  EXPECT_TRUE(greeting->closedByOtherSide());
  EXPECT_TRUE(logged(*server.product, "\"conn_type\""));

  // The product and its lawful controller went on throughout.
  controller.future("session_send_chat", {{"sessionId", session.id}, {"text", "still here"}});
  auto heard = server.product->eventNamed(server.cm, "chat_server_mode");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["text"], "still here");
}

// What a controller of each kind tries; true when the server let it through.
struct Attempt {
  const char* option;
  int connType;
  bool (*attempt)(RawPeer& peer, Product& server, int64_t cm);
};

// A chat message after the attempt: the server handles a connection's messages in order,
// so once the chat is heard the attempt has been dealt with.
bool markHeard(RawPeer& peer, Product& server, int64_t cm) {
  const std::string mark = lw::toHex(cvx::core::randomBytes(4));
  peer.send({{"t", "chat"}, {"text", mark}});
  return server.event(cm, [&](const json& e) { return e.value("text", "") == mark; }).has_value();
}

bool typeOnTheDesktop(RawPeer& peer, Product& server, int64_t cm) {
  peer.send({{"t", "input"}, {"op", "key"}, {"down", true}, {"character", "q"}, {"usage", 20}});
  if (!markHeard(peer, server, cm)) return false;
  const json connections = server.control("loopback")["connections"];
  for (const auto& c : connections)
    if (c["text"] == "q") return true;
  return false;
}

// The next event whose name is one of `names`, past the welcome's events.
std::optional<lw::Json> nextEvent(RawPeer& peer, std::initializer_list<const char*> names) {
  while (auto m = peer.next("event"))
    for (const char* name : names)
      if (m->header["event"]["name"] == name) return m->header["event"];
  return std::nullopt;
}

bool listFiles(RawPeer& peer, Product&, int64_t) {
  peer.send({{"t", "file"}, {"op", "list"}, {"path", "/"}});
  auto e = nextEvent(peer, {"file_dir", "job_error"});
  return e && (*e)["name"] == "file_dir";
}

bool openShell(RawPeer& peer, Product&, int64_t) {
  peer.send({{"t", "terminal"}, {"op", "open"}, {"id", 1}, {"rows", 24}, {"cols", 80}});
  auto e = nextEvent(peer, {"terminal_response"});
  return e && (*e)["type"] == "opened" && (*e)["success"] == true;
}

bool openTunnel(RawPeer& peer, Product& server, int64_t cm) {
  int port = 0;
  const int target = lw::listenLoopback(port);
  peer.send({{"t", "tunnel"}, {"op", "open"}, {"tid", 1}, {"host", "127.0.0.1"}, {"port", port}});
  const bool heard = markHeard(peer, server, cm);
  pollfd p{target, POLLIN, 0};
  const bool reached = heard && ::poll(&p, 1, 0) == 1;
  ::close(target);
  return reached;
}

bool nothingMore(RawPeer&, Product&, int64_t) { return true; }

const Attempt kAttempts[] = {
    {"enable-keyboard", 0, typeOnTheDesktop}, {"enable-file-transfer", 1, listFiles}, {"enable-terminal", 5, openShell},
    {"enable-tunnel", 2, openTunnel},         {"enable-camera", 4, nothingMore},
};

TEST_F(LoopbackHostile, EachSettingStopsItsDataWhereItLeavesTheControlledSide) {
  struct Setting {
    const char* name;
    std::function<json(const Attempt&)> options;
    bool allowed;
  };
  const Setting settings[] = {
      {"defaults", [](const Attempt&) { return json::object(); }, true},
      {"switched off",
       [](const Attempt& a) {
         return json{{a.option, "N"}};
       },
       false},
      {"screen share",
       [](const Attempt&) {
         return json{{"access-mode", "view"}};
       },
       false},
      {"full access",
       [](const Attempt& a) {
         return json{{"access-mode", "full"}, {a.option, "N"}};
       },
       true},
  };
  for (const auto& setting : settings)
    for (const auto& a : kAttempts) {
      SCOPED_TRACE(std::string(setting.name) + " " + a.option);
      Server server = startServer("pw-1234", setting.options(a));
      auto peer = RawPeer::dial(server.port);
      ASSERT_TRUE(peer);
      // A camera connection is refused at its welcome; the others are let in and refused their data.
      const bool in = peer->login(server.id, "pw-1234", a.connType);
      EXPECT_EQ(in, setting.allowed || a.connType != 4);
      if (in) {
        EXPECT_EQ(a.attempt(*peer, *server.product, server.cm), setting.allowed);
      }
    }
}

TEST_F(LoopbackHostile, AConnectionCarriesOnlyItsOwnKindOfData) {
  Server server = startServer("pw-1234");
  for (const auto& a : kAttempts)
    for (int other : {0, 1, 2, 5}) {
      if (other == a.connType || a.connType == 4) continue;
      SCOPED_TRACE(std::string(a.option) + " over a connection of type " + std::to_string(other));
      auto peer = RawPeer::dial(server.port);
      ASSERT_TRUE(peer);
      ASSERT_TRUE(peer->login(server.id, "pw-1234", other));
      // Files go over a desktop connection too.
      EXPECT_EQ(a.attempt(*peer, *server.product, server.cm), a.connType == 1 && other == 0);
    }
}

TEST_F(LoopbackHostile, ASettingSwitchedOffWhileConnectedStopsAtOnce) {
  // A port-forward connection counts as one that watches: its settings must stay writable.
  Server server = startServer("pw-1234", {{"allow-remote-config-modification", "Y"}});
  auto shell = RawPeer::dial(server.port);
  ASSERT_TRUE(shell && shell->login(server.id, "pw-1234", 5));
  ASSERT_TRUE(openShell(*shell, *server.product, server.cm));
  int port = 0;
  const int target = lw::listenLoopback(port);
  auto tunnel = RawPeer::dial(server.port);
  ASSERT_TRUE(tunnel && tunnel->login(server.id, "pw-1234", 2));
  tunnel->send({{"t", "tunnel"}, {"op", "open"}, {"tid", 1}, {"host", "127.0.0.1"}, {"port", port}});
  pollfd p{target, POLLIN, 0};
  ASSERT_TRUE(pumpUntil([&] { return ::poll(&p, 1, 5) == 1; }, kWaitMs));
  const int reached = ::accept(target, nullptr, nullptr);

  server.product->future("main_set_option", {{"key", "enable-terminal"}, {"value", "N"}});
  server.product->future("main_set_option", {{"key", "enable-tunnel"}, {"value", "N"}});
  // The shell ends and the tunnel closes on both of its sides.
  bool closedShell = false;
  while (auto e = nextEvent(*shell, {"terminal_response"}))
    if ((*e)["type"] == "closed") {
      closedShell = true;
      break;
    }
  EXPECT_TRUE(closedShell);
  auto closedTunnel = tunnel->next("tunnel");
  ASSERT_TRUE(closedTunnel);
  EXPECT_EQ(closedTunnel->header["op"], "close");
  char byte;
  EXPECT_TRUE(pumpUntil([&] { return ::recv(reached, &byte, 1, MSG_DONTWAIT) == 0; }, kWaitMs));
  ::close(reached);
  ::close(target);
}

TEST_F(LoopbackHostile, TheWhitelistRefusesASourceBeforeItsGreeting) {
  Server outside = startServer("pw-1234", {{"whitelist", "10.1.2.3,192.168.0.0/16"}});
  auto peer = RawPeer::dial(outside.port);
  ASSERT_TRUE(peer);
  auto refused = peer->next("refused");
  ASSERT_TRUE(refused) << "refused before any greeting or challenge";
  EXPECT_EQ(refused->header["final"], true);
  EXPECT_TRUE(peer->closedByOtherSide());
  EXPECT_TRUE(logged(*outside.product, "not in the IP whitelist"));

  // What the user of a product sees.
  Product controller(registry.path());
  Session session = connect(controller, outside.id, "pw-1234");
  auto box = controller.event(session.stream, [](const json& e) { return e.value("type", "") == "error"; });
  ASSERT_TRUE(box);
  EXPECT_EQ((*box)["text"], "Your IP address is not in the whitelist of the remote side");

  Server inside = startServer("pw-1234", {{"whitelist", "10.1.2.3, 127.0.0.0/8"}});
  auto let = RawPeer::dial(inside.port);
  ASSERT_TRUE(let);
  EXPECT_TRUE(let->login(inside.id, "pw-1234"));
}

// The resident memory of a process, in KiB.
int64_t residentKiB(int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// The 8-byte prefix of a message: header and payload sizes, big-endian.
std::string prefix(uint32_t header, uint32_t payload) {
  std::string p(8, '\0');
  for (int i = 0; i < 4; ++i) {
    p[size_t(i)] = char(header >> (24 - 8 * i));
    p[size_t(4 + i)] = char(payload >> (24 - 8 * i));
  }
  return p;
}

bool sendRaw(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Whether the other side has closed `fd`, waiting for it.
bool closedSoon(int fd) {
  return pumpUntil(
      [&] {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      kWaitMs);
}

TEST_F(LoopbackHostile, NothingButASmallGreetingIsReadBeforeTheLogin) {
  Server server = startServer("pw-1234");
  struct Case {
    uint32_t header, payload;
  };
  // A payload of any size, and a header above the small pre-login cap.
  for (const Case c : {Case{64, 1}, Case{64, 32u << 20}, Case{9000, 0}}) {
    SCOPED_TRACE(std::to_string(c.header) + "/" + std::to_string(c.payload));
    const int fd = lw::connectLoopback(server.port, 5000);
    ASSERT_GE(fd, 0);
    sendRaw(fd, prefix(c.header, c.payload));
    EXPECT_TRUE(closedSoon(fd));
    ::close(fd);
  }
  EXPECT_TRUE(logged(*server.product, "before the login"));
}

TEST_F(LoopbackHostile, APayloadThatNeverArrivesCostsOnlyWhatArrived) {
  Server server = startServer("pw-1234");
  const int64_t before = residentKiB(server.product->processId());
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 25; ++i) {
    auto peer = RawPeer::dial(server.port);
    ASSERT_TRUE(peer && peer->login(server.id, "pw-1234"));
    // A file write that claims 32 MiB and sends a kilobyte of it.
    const std::string header = lw::Json{{"t", "file"}, {"op", "write"}, {"id", i}, {"path", "/x"}}.dump();
    ASSERT_TRUE(peer->sendRaw(prefix(uint32_t(header.size()), 32u << 20) + header + std::string(1024, 'x')));
    peers.push_back(std::move(peer));
  }
  // One more login after them: the server's threads have read what came by then.
  auto after = RawPeer::dial(server.port);
  ASSERT_TRUE(after && after->login(server.id, "pw-1234"));
  const int64_t grown = residentKiB(server.product->processId()) - before;
  std::cout << "[ memory   ] 25 claimed payloads of 32 MiB: " << grown << " KiB more\n";
  EXPECT_LT(grown, 64 * 1024) << "KiB";
}

// A side that stops in the middle of a message (a process held still, a peer that stalls) has
// stopped answering; only an end of the stream is a close. The line ends either way: it cannot
// go on from the middle of a message.
TEST(LoopbackWire, AMessageThatStopsPartWayIsASilenceAndOnlyAnEndIsAClose) {
  ::setenv("ZANTORREMOTE_LOOPBACK_SILENCE_MS", "300", 1);
  const std::string header = lw::Json{{"t", "ping"}}.dump();
  const std::string whole = prefix(uint32_t(header.size()), 0) + header;
  struct Case {
    const char* name;
    size_t sent;  // bytes of the message that go out
    bool thenClose;
    lw::Connection::Read read;
    const char* error;
  } cases[] = {{"half the prefix", 4, false, lw::Connection::Read::malformed, "the other side stopped answering"},
               {"the prefix", 8, false, lw::Connection::Read::malformed, "the other side stopped answering"},
               {"part of the header", 10, false, lw::Connection::Read::malformed, "the other side stopped answering"},
               {"the prefix, then the end", 8, true, lw::Connection::Read::closed, ""},
               {"the whole message", whole.size(), false, lw::Connection::Read::ok, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    lw::Connection reader(fds[0]);
    ASSERT_EQ(::send(fds[1], whole.data(), c.sent, MSG_NOSIGNAL), ssize_t(c.sent));
    if (c.thenClose) ::shutdown(fds[1], SHUT_WR);
    lw::Message m;
    std::string error;
    EXPECT_EQ(reader.receive(m, kWaitMs, error), c.read);
    EXPECT_EQ(error, c.error);
    ::close(fds[1]);
  }
  ::unsetenv("ZANTORREMOTE_LOOPBACK_SILENCE_MS");
}

TEST_F(LoopbackHostile, ALoginHasADeadlineAndFewMayWait) {
  {
    // A short login on the usual silence limit: a loaded machine's stall of the keep-alives
    // must not end the login before its deadline does.
    ::setenv("ZANTORREMOTE_LOOPBACK_LOGIN_MS", "3000", 1);
    Server server = startServer("pw-1234");
    ::unsetenv("ZANTORREMOTE_LOOPBACK_LOGIN_MS");
    auto peer = RawPeer::dial(server.port);
    ASSERT_TRUE(peer);
    peer->send({{"t", "hello"}, {"id", server.id}, {"nonce", std::string(32, 'a')}, {"conn_type", 1}});
    // Keep-alives only, never an answer to the challenge.
    bool closed = false;
    pumpUntil(
        [&] {
          lw::Message m;
          std::string error;
          const auto r = peer->conn().receive(m, 20, error);
          if (r == lw::Connection::Read::closed) return closed = true;
          return !peer->send({{"t", "ping"}}) && (closed = true);
        },
        kWaitMs);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(logged(*server.product, "ended while it logged in: the login took too long"));
    // Silent from the start: the deadline ends the wait for the greeting too, and says so.
    const int silent = lw::connectLoopback(server.port, 5000);
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(closedSoon(silent));
    ::close(silent);
    EXPECT_TRUE(logged(*server.product, "closed before its greeting: the login took too long"));
  }

  Server server = startServer("pw-1234");
  const int64_t before = residentKiB(server.product->processId());
  std::vector<int> waiting;
  for (int i = 0; i < 100; ++i) waiting.push_back(lw::connectLoopback(server.port, 5000));
  EXPECT_TRUE(logged(*server.product, "connections wait to log in already"));
  // The first ones wait; those beyond the cap were closed unread.
  EXPECT_TRUE(closedSoon(waiting.back()));
  char byte;
  EXPECT_EQ(::recv(waiting.front(), &byte, 1, MSG_DONTWAIT), -1) << "still open";
  const int64_t grown = residentKiB(server.product->processId()) - before;
  std::cout << "[ memory   ] 100 connections waiting to log in: " << grown << " KiB more\n";
  EXPECT_LT(grown, 16 * 1024) << "KiB";
  for (int fd : waiting) ::close(fd);
  // Once they are gone a lawful controller logs in.
  EXPECT_TRUE(pumpUntil(
      [&] {
        auto peer = RawPeer::dial(server.port);
        return peer && peer->login(server.id, "pw-1234");
      },
      kWaitMs));
}

TEST_F(LoopbackHostile, WrongPasswordsSlowDownEveryLaterTryAcrossConnections) {
  Server server = startServer("pw-1234");
  std::vector<int64_t> waits;
  for (int i = 0; i < 3; ++i) {
    // A new connection for every guess gains nothing.
    auto guesser = RawPeer::dial(server.port);
    ASSERT_TRUE(guesser);
    EXPECT_FALSE(guesser->login(server.id, "guess-" + std::to_string(i)));
    auto refused = guesser->lastRefusal();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header["msgbox"]["text"], "Wrong Password");
    waits.push_back(refused->header["wait_ms"].get<int64_t>());
  }
  EXPECT_EQ(waits[0], 0);
  EXPECT_EQ(waits[1], 0);
  EXPECT_GT(waits[2], 0) << "the fourth try waits";
  EXPECT_LE(waits[2], 1000);
  // The right password still lets in, once its turn comes.
  auto user = RawPeer::dial(server.port);
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->login(server.id, "pw-1234"));
}

// A server of the test's own, published in the registry under an ID no product has.
class HostileServer {
public:
  explicit HostileServer(const QString& registry) {
    ::setenv("ZANTORREMOTE_RENDEZVOUS_DIR", registry.toLocal8Bit().constData(), 1);
    listenFd_ = lw::listenLoopback(port_);
    EXPECT_GE(listenFd_, 0);
    EXPECT_TRUE(lw::publish(id, port_));
  }
  ~HostileServer() {
    lw::unpublish(id);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  // The controller that dials in, once it has greeted.
  std::unique_ptr<RawPeer> accept() {
    pollfd p{listenFd_, POLLIN, 0};
    if (!pumpUntil([&] { return ::poll(&p, 1, 5) == 1; }, kWaitMs)) return nullptr;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    auto peer = std::make_unique<RawPeer>(fd);
    auto hello = peer->next("hello");
    if (!hello) return nullptr;
    clientNonce = hello->header["nonce"].get<std::string>();
    return peer;
  }
  const std::string id = "987654321";
  std::string clientNonce;

private:
  int listenFd_ = -1;
  int port_ = 0;
};

TEST_F(LoopbackHostile, AServersWronglyTypedFieldEndsOnlyThatSession) {
  HostileServer hostile(registry.path());
  Product controller(registry.path());
  const lw::Json messages[] = {
      {{"t", "refused"}, {"final", "yes"}},
      {{"t", "event"}, {"event", "peer_info"}},
      {{"t", "file"}, {"op", "data"}, {"id", "7"}},
      {{"t", "frame"}, {"display", 0}, {"w", 64}, {"h", 64}, {"key", "yes"}},
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.dump());
    Session session = connect(controller, hostile.id, "pw");
    auto peer = hostile.accept();
    ASSERT_TRUE(peer);
    peer->send(message);
    EXPECT_TRUE(peer->closedByOtherSide());
    auto box =
        controller.event(session.stream, [](const json& e) { return e.value("title", "") == "Connection Error"; });
    ASSERT_TRUE(box);
    EXPECT_EQ((*box)["text"], "Connection reset by peer");
    controller.future("session_close", {{"sessionId", session.id}});
  }
  // The controller's process answers as before.
  EXPECT_EQ(controller.future("main_get_my_id")[0], 0);
}

TEST_F(LoopbackHostile, AServerCannotMoveTheControllersBounds) {
  HostileServer hostile(registry.path());
  Product controller(registry.path());
  const std::string smallDesktop = R"([{"x":0,"y":0,"width":64,"height":64}])";
  auto peerInfo = [](const std::string& displays) {
    return lw::Json{{"t", "event"}, {"event", {{"name", "peer_info"}, {"displays", displays}}}};
  };
  std::string huge = "[";
  for (int i = 0; i < 5; ++i) huge += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":8192,"height":8192})";
  huge += "]";
  struct Case {
    const char* what;
    std::vector<lw::Json> messages;
  };
  const Case cases[] = {
      {"one round", {{{"t", "challenge"}, {"nonce", std::string(32, 'a')}, {"salt", "AAAA"}, {"rounds", 1}}}},
      {"ten million rounds",
       {{{"t", "challenge"}, {"nonce", std::string(32, 'a')}, {"salt", "AAAA"}, {"rounds", 10'000'000}}}},
      {"displays beyond the budget", {{{"t", "welcome"}}, peerInfo(huge)}},
      {"a display never announced",
       {{{"t", "welcome"}}, peerInfo(smallDesktop), {{"t", "frame"}, {"display", 5}, {"w", 64}, {"h", 64}}}},
      {"a key frame larger than its display",
       {{{"t", "welcome"}},
        peerInfo(smallDesktop),
        {{"t", "frame"}, {"display", 0}, {"w", 8192}, {"h", 8192}, {"key", true}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session = connect(controller, hostile.id, "pw");
    auto peer = hostile.accept();
    ASSERT_TRUE(peer);
    peer->conn().admit();
    for (const auto& m : c.messages) peer->send(m);
    EXPECT_TRUE(peer->closedByOtherSide());
    auto box =
        controller.event(session.stream, [](const json& e) { return e.value("title", "") == "Connection Error"; });
    EXPECT_TRUE(box);
    controller.future("session_close", {{"sessionId", session.id}});
  }
  const std::string log = controller.control("loopback")["log"].dump();
  EXPECT_NE(log.find("10000000 rounds"), std::string::npos) << log;
  EXPECT_NE(log.find("more pixels"), std::string::npos) << log;
  EXPECT_NE(log.find("did not announce"), std::string::npos) << log;
}

TEST_F(LoopbackHostile, TerminalOutputWaitsForTheControllerToTakeIt) {
  Server server = startServer("pw-1234");
  auto peer = RawPeer::dial(server.port);
  ASSERT_TRUE(peer && peer->login(server.id, "pw-1234", 5));
  ASSERT_TRUE(openShell(*peer, *server.product, server.cm));
  // A flood of output that the controller never acknowledges.
  peer->send({{"t", "terminal"}, {"op", "input"}, {"id", 1}, {"data", cvx::core::base64Encode("yes\n")}});
  auto unacked = [&] {
    const json conns = server.product->control("loopback")["connections"];
    return conns.size() == 1 ? conns[0]["terminal_unacked"].get<int64_t>() : int64_t{-1};
  };
  constexpr int64_t kWindow = 256 * 1024, kChunk = 22 * 1024;
  ASSERT_TRUE(pumpUntil([&] { return unacked() >= kWindow; }, kWaitMs));
  for (int i = 0; i < 5; ++i) EXPECT_LE(unacked(), kWindow + kChunk);
  // Taking it lets more come.
  peer->send({{"t", "terminal"}, {"op", "ack"}, {"id", 1}, {"bytes", kWindow}});
  EXPECT_TRUE(pumpUntil([&] { return unacked() >= kWindow; }, kWaitMs));
  EXPECT_LE(unacked(), kWindow + kChunk);
  peer->send({{"t", "terminal"}, {"op", "close"}, {"id", 1}});
}

// The most a TCP socket's receive buffer grows to by itself, in bytes.
int64_t receiveBufferLimit() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
  int64_t least = 0, initial = 0, most = 0;
  return in >> least >> initial >> most ? most : int64_t{32} * 1024 * 1024;
}

TEST_F(LoopbackHostile, AServersFloodOfEventsWaitsForTheControllerToTakeThem) {
  HostileServer hostile(registry.path());
  Product controller(registry.path());
  Session session = connect(controller, hostile.id, "pw");
  auto peer = hostile.accept();
  ASSERT_TRUE(peer);
  // Left to grow to its system limit (4 MiB here), this side's own send buffer would hold most of
  // a flood: it must stall at the controller instead.
  constexpr int kSendBuffer = 64 * 1024;
  ASSERT_TRUE(peer->fixSendBuffer(kSendBuffer));
  peer->conn().admit();
  peer->send({{"t", "welcome"}});
  auto eventsOut = [&] {
    const json sessions = controller.control("loopback")["sessions"];
    return sessions.size() == 1 ? sessions[0]["events_out"].get<int64_t>() : int64_t{-1};
  };
  // A module that falls behind: what the controller posts stays with it.
  controller.take(false);
  const lw::Json chat{{"t", "event"}, {"event", {{"name", "chat_client_mode"}, {"text", std::string(1024, 'x')}}}};
  // More than the sockets between the two can ever hold: the controller's receive buffer, which
  // the system grows while it reads, up to its limit, and this side's (the system doubles the size
  // asked); each message is over 1 KiB.
  const int64_t kFlood = 256 + (receiveBufferLimit() + 2 * kSendBuffer) / 1024 + 1;
  int64_t sent = 0;
  // Sent while the socket takes more; a pause ends the flood only once the controller holds its
  // whole window (on a slow machine it may still be reading).
  while (sent < kFlood) {
    if (pumpUntil([&] { return peer->writable(0); }, 500)) {
      if (!peer->send(chat)) break;
      ++sent;
    } else if (eventsOut() == 256) {
      break;
    }
  }
  // The controller stopped reading at its window; the rest of the flood waits in the sockets.
  EXPECT_LT(sent, kFlood) << "the controller read on while its module took nothing";
  ASSERT_TRUE(pumpUntil([&] { return eventsOut() == 256; }, kWaitMs)) << eventsOut() << " out after " << sent;
  // Once the module takes them the flood goes on, past all that waited, in order, to its last message.
  controller.take(true);
  const int64_t goesOn = sent + 3000;
  while (sent < goesOn && pumpUntil([&] { return peer->writable(0); }, kWaitMs) && peer->send(chat)) ++sent;
  EXPECT_EQ(sent, goesOn);
  peer->send({{"t", "event"}, {"event", {{"name", "chat_client_mode"}, {"text", "last"}}}});
  EXPECT_TRUE(controller.event(session.stream, [](const json& e) { return e.value("text", "") == "last"; }))
      << eventsOut() << controller.errors();
  EXPECT_TRUE(pumpUntil([&] { return eventsOut() == 0; }, kWaitMs));
}

TEST_F(LoopbackHostile, LongInputIsSentInPiecesOrRefusedToItsCaller) {
  Server server = startServer("pw-1234");
  Product controller(registry.path());
  Session session = connect(controller, server.id, "pw-1234");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  const json refused =
      controller.future("session_send_chat", {{"sessionId", session.id}, {"text", std::string(70 * 1024, 'c')}});
  ASSERT_EQ(refused[0], 1);
  EXPECT_EQ(refused[1], "TOO_LONG");
  EXPECT_EQ(controller.future("session_send_chat", {{"sessionId", session.id}, {"text", "short"}})[0], 0);
  auto heard = server.product->eventNamed(server.cm, "chat_server_mode");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["text"], "short") << "the session went on";

  // A paste of 300 KiB reaches the shell whole.
  const Session shell = testing::startSession(controller, server.id, "pw-1234", true);
  ASSERT_TRUE(controller.eventNamed(shell.stream, "peer_info"));
  controller.future("session_open_terminal", {{"sessionId", shell.id}, {"terminalId", 1}, {"rows", 24}, {"cols", 80}});
  ASSERT_TRUE(controller.event(shell.stream, [](const json& e) { return e.value("type", "") == "opened"; }));
  std::string paste;
  while (paste.size() < 300 * 1024) paste += std::string(99, 'p') + "\n";
  EXPECT_EQ(
      controller.future("session_send_terminal_input",
                        {{"sessionId", shell.id}, {"terminalId", 1}, {"data", "stty -echo; cat > pasted.txt\n"}})[0],
      0);
  EXPECT_EQ(controller.future("session_send_terminal_input",
                              {{"sessionId", shell.id}, {"terminalId", 1}, {"data", paste + "\x04"}})[0],
            0);
  const QString pasted = server.product->config() + "/sandbox/local/pasted.txt";
  EXPECT_TRUE(pumpUntil([&] { return QFileInfo(pasted).size() == qint64(paste.size()); }, kWaitMs))
      << QFileInfo(pasted).size() << " of " << paste.size();
}

TEST_F(LoopbackHostile, FilesStayInsideTheSandboxAndOnlyRegularOnesOpen) {
  Server server = startServer("pw-1234");
  const std::string sandbox = (server.product->config() + "/sandbox/local").toStdString();
  QTemporaryDir outside;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sandbox)));
  ASSERT_EQ(::symlink(outside.path().toLocal8Bit().constData(), (sandbox + "/out").c_str()), 0);
  ASSERT_EQ(::mkfifo((sandbox + "/pipe").c_str(), 0600), 0);
  auto peer = RawPeer::dial(server.port);
  ASSERT_TRUE(peer && peer->login(server.id, "pw-1234"));

  peer->send({{"t", "file"}, {"op", "list"}, {"path", "/out"}});
  auto listed = nextEvent(*peer, {"file_dir", "job_error"});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["name"], "job_error") << "a link out of the sandbox lists nothing";
  for (const char* op : {"read", "write"}) {
    SCOPED_TRACE(op);
    peer->send({{"t", "file"}, {"op", op}, {"id", 3}, {"path", "/pipe"}});
    auto failed = peer->next("file");
    ASSERT_TRUE(failed) << "a FIFO does not hold the connection";
    EXPECT_EQ(failed->header["op"], "error");
  }
  peer->send({{"t", "file"}, {"op", "list"}, {"path", "/"}});
  EXPECT_TRUE(nextEvent(*peer, {"file_dir"})) << "the connection goes on";
}

TEST_F(LoopbackHostile, TheRouteKeyIsStoredSealedAndStillLetsIn) {
  Server server = startServer("pw-1234", {{"route-key", "route-secret-5150"}});
  QFile options(server.product->config() + "/options.json");
  ASSERT_TRUE(options.open(QIODevice::ReadOnly));
  const QByteArray stored = options.readAll();
  EXPECT_TRUE(stored.contains("route-key")) << stored.toStdString();
  EXPECT_FALSE(stored.contains("route-secret-5150")) << "sealed at rest";
  auto peer = RawPeer::dial(server.port);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->login(server.id, "", 1, "route-secret-5150"));
  auto wrong = RawPeer::dial(server.port);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->login(server.id, "", 1, "route-secret-5151"));
}

bool fileHolds(const QString& path, const std::string& text) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray::fromStdString(text));
}

TEST_F(LoopbackHostile, APeerIdIsStoredWithoutItsRouteKeyWhichStaysSealedBesideIt) {
  Server server = startServer("pw-1234", {{"route-key", "route-secret-5150"}});
  Product controller(registry.path());
  const std::string routed = server.id + "/r@127.0.0.1:21116";
  Session first = connect(controller, routed + "?key=route-secret-5150", "");
  ASSERT_TRUE(controller.eventNamed(first.stream, "peer_info")) << server.product->errors();
  controller.future("session_close", {{"sessionId", first.id}});
  for (const char* name : {"/peers.json", "/peer_options.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fileHolds(controller.config() + name, routed));
    EXPECT_FALSE(fileHolds(controller.config() + name, "route-secret-5150"));
  }
  EXPECT_EQ(controller.future("main_get_last_remote_id")[1], routed);
  EXPECT_EQ(controller.future("main_get_peer_option", {{"id", routed}, {"key", "route-key"}})[1], "route-secret-5150");

  // The id from the peer lists, without the key, still gets in with the one kept.
  Session again = connect(controller, routed, "");
  ASSERT_TRUE(controller.eventNamed(again.stream, "peer_info")) << server.product->errors();
}

TEST_F(LoopbackHostile, StoresOfAnOlderVersionLoseTheRouteKeysInTheirIds) {
  QTemporaryDir config;
  const std::string routed = "123456789/r@127.0.0.1:21116";
  const std::string keyed = routed + "?key=route-secret-5150";
  {
    std::ofstream(config.filePath("peers.json").toStdString()) << json{
        {"recent", {{{"id", keyed}, {"username", "ann"}}, {{"id", "987654321"}}}},
        {"favourites", {keyed}},
        {"last_remote_id", keyed}}.dump();
    std::ofstream(config.filePath("peer_options.json").toStdString())
        << json{{keyed, {{"alias", "Ann's desk"}}}, {"987654321", {{"alias", "other"}}}}.dump();
  }
  Product controller(registry.path(), {}, config.path());
  controller.future("main_init", {{"appDir", ""}, {"customClientConfig", ""}});
  for (const char* name : {"/peers.json", "/peer_options.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fileHolds(config.path() + name, routed));
    EXPECT_FALSE(fileHolds(config.path() + name, "route-secret-5150"));
  }
  EXPECT_EQ(controller.future("main_get_last_remote_id")[1], routed);
  EXPECT_EQ(controller.future("main_get_fav")[1], json::array({routed}));
  EXPECT_EQ(controller.future("main_get_peer_option", {{"id", routed}, {"key", "alias"}})[1], "Ann's desk");
  EXPECT_EQ(controller.future("main_get_peer_option", {{"id", routed}, {"key", "route-key"}})[1], "route-secret-5150");
  EXPECT_EQ(controller.future("main_get_peer_option", {{"id", "987654321"}, {"key", "alias"}})[1], "other");
  EXPECT_EQ(
      json::parse(controller.sync("main_get_peer_sync", {{"id", routed}})[0].get<std::string>())["info"]["username"],
      "ann");
}

TEST_F(LoopbackHostile, AClaimedHardwareIdIsNoTrustButTheIssuedTokenIs) {
  // The secret of the published test vectors, as the settings' enrolment stores it.
  const std::string secret = "12345678901234567890";
  Server server = startServer("pw-1234", {{"2fa", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}});
  Product controller(registry.path());
  auto asksCode = [&](int64_t stream) {
    return controller.event(
        stream, [](const json& e) { return e.value("type", "") == "input-2fa" || e.value("name", "") == "peer_info"; });
  };
  Session first = connect(controller, server.id, "pw-1234");
  auto asked = asksCode(first.stream);
  ASSERT_TRUE(asked) << controller.errors();
  ASSERT_EQ(asked->value("type", ""), "input-2fa");
  controller.future(
      "session_send2fa",
      {{"sessionId", first.id}, {"code", cvx::core::totpCode(secret, std::time(nullptr))}, {"trustThisDevice", true}});
  ASSERT_TRUE(controller.eventNamed(first.stream, "peer_info")) << server.product->errors();
  controller.future("session_close", {{"sessionId", first.id}});

  // The page lists the device by its hardware id; the token stays with the controller, sealed.
  const json devices = json::parse(server.product->future("main_get_trusted_devices")[1].get<std::string>());
  ASSERT_EQ(devices.size(), 1u);
  const json hwid = devices[0]["hwid"];
  EXPECT_FALSE(devices[0].contains("token_hash")) << devices.dump();
  const std::string token =
      controller.future("main_get_peer_option", {{"id", server.id}, {"key", "trust-token"}})[1].get<std::string>();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_TRUE(fileHolds(controller.config() + "/peer_options.json", "trust-token"));
  EXPECT_FALSE(fileHolds(controller.config() + "/peer_options.json", token)) << "sealed at rest";
  EXPECT_FALSE(fileHolds(server.product->config() + "/identity.json", token)) << "only its hash is kept";

  // Whoever claims that hardware id, with no token or a made-up one, is asked for a code.
  for (const json& greeting : {json{{"hwid", hwid}}, json{{"hwid", hwid}, {"trust_token", std::string(64, 'a')}},
                               json{{"hwid", json::array({1, 2, 3})}, {"trust_token", token}}}) {
    SCOPED_TRACE(greeting.dump());
    auto forged = RawPeer::dial(server.port);
    ASSERT_TRUE(forged);
    EXPECT_FALSE(forged->login(server.id, "pw-1234", 1, {}, greeting));
    ASSERT_TRUE(forged->lastRefusal());
    EXPECT_EQ(forged->lastRefusal()->header["msgbox"]["type"], "input-2fa");
  }

  // The device with its token goes straight in.
  Session again = connect(controller, server.id, "pw-1234");
  auto second = asksCode(again.stream);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value("name", ""), "peer_info");

  // Removed on the page, it is asked again.
  controller.future("session_close", {{"sessionId", again.id}});
  ASSERT_TRUE(testing::untilNoneWatches(*server.product));
  server.product->future("main_remove_trusted_devices", {{"json", json::array({hwid}).dump()}});
  Session third = connect(controller, server.id, "pw-1234");
  auto thirdAsked = asksCode(third.stream);
  ASSERT_TRUE(thirdAsked);
  EXPECT_EQ(thirdAsked->value("type", ""), "input-2fa");
}

}  // namespace
}  // namespace zr
