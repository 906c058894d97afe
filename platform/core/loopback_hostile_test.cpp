// Two products on one machine against a hostile other side: a controller or a server of
// the test's own on a real loopback socket, saying what a product never would.
#include "core_probe_process.h"
#include "crypto.h"
#include "loopback_registry.h"
#include "loopback_wire.h"
#include "testing/pump.h"

#include <QTemporaryDir>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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
  explicit RawPeer(int fd) : conn_(std::make_unique<lw::Connection>(fd)) {}
  static std::unique_ptr<RawPeer> dial(int port) {
    const int fd = lw::connectLoopback(port, 5000);
    return fd < 0 ? nullptr : std::make_unique<RawPeer>(fd);
  }
  lw::Connection& conn() { return *conn_; }
  bool send(const lw::Json& header, const std::string& payload = {}) { return conn_->send(header, payload); }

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
          if (m.type() == type) found = std::move(m);
          else if (m.type() == "frame") send({{"t", "frame_ack"}, {"display", m.header["display"]}});
          return found.has_value();
        },
        kWaitMs);
    return found;
  }
  // True once the other side has closed the connection (whatever it said before).
  bool closedByOtherSide() {
    next("never-sent");
    return closed_;
  }

  // Greets `id` and answers its challenge with `password`; true once let in.
  bool login(const std::string& id, const std::string& password, int connType = 1) {
    const std::string clientNonce = lw::toHex(cvx::core::randomBytes(16));
    send({{"t", "hello"},
          {"id", id},
          {"nonce", clientNonce},
          {"conn_type", connType},
          {"my_id", "999888777"},
          {"my_name", "hostile"}});
    auto challenge = next("challenge");
    if (!challenge) return false;
    const auto salt = cvx::core::base64Decode(challenge->header["salt"].get<std::string>());
    const std::string key = lw::deriveKey(password, *salt, challenge->header["rounds"].get<int>());
    send({{"t", "auth"},
          {"proof", lw::proof(key, challenge->header["nonce"].get<std::string>(), clientNonce, id)},
          {"key_proof", ""}});
    return next("welcome").has_value();
  }

private:
  std::unique_ptr<lw::Connection> conn_;
  bool closed_ = false;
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
  Server startServer(const std::string& password, const json& options = json::object()) {
    Server s;
    s.product = std::make_unique<Product>(registry.path());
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

  struct Session {
    std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    int64_t stream = 0;
  };
  static Session connect(Product& controller, const std::string& peer, const std::string& password) {
    Session s;
    EXPECT_EQ(controller.sync("session_add_sync", {{"sessionId", s.id}, {"id", peer}, {"password", password}}),
              json::array({"", true}));
    s.stream = controller.stream("session_start", {{"sessionId", s.id}, {"id", peer}});
    return s;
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
    auto box = controller.event(session.stream, [](const json& e) { return e.value("title", "") == "Connection Error"; });
    ASSERT_TRUE(box);
    EXPECT_EQ((*box)["text"], "Connection reset by peer");
    controller.future("session_close", {{"sessionId", session.id}});
  }
  // The controller's process answers as before.
  EXPECT_EQ(controller.future("main_get_my_id")[0], 0);
}

}  // namespace
}  // namespace zr
