// Port forwards through simulated peers carry real TCP: a rule listens on a port of
// 127.0.0.1 and the peer connects each connection to the rule's target, here an echo
// server of the test.
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/free_port.h"
#include "testing/pump.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zr {
namespace {

using nlohmann::json;
using testing::await;
using testing::coreControl;
using testing::coreTurn;
using testing::freePort;
using testing::pumpUntil;

// Answers every byte it gets with the same byte.
class EchoServer {
public:
  // Port 0 lets the system pick a free port, which port() then reports. One newConnection signal
  // may stand for several waiting clients, so the handler loops until nextPendingConnection gives
  // null.
  EchoServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++accepted;
        // Each arriving chunk is written back at once, so a long message returns in pieces and the
        // caller has to gather them.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        // The server would otherwise own the accepted sockets until it is destroyed. Deleting
        // through the event loop keeps the socket valid while its own signal is still being
        // handled.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  int port() const { return server_.serverPort(); }
  // Counts connections that reach the target, which lets a test tell one tunnelled connection from
  // two.
  int accepted = 0;

private:
  QTcpServer server_;
};

// What comes back through 127.0.0.1:port for `bytes`; empty when the connection fails or closes first.
QByteArray exchange(int port, const QByteArray& bytes) {
  // The handlers are connected before connectToHost, so no state change or byte can slip by before
  // the wait begins.
  QTcpSocket socket;
  QByteArray back;
  bool ended = false;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { back += socket.readAll(); });
  // A refused connect and a close by the far side both end in UnconnectedState, so this one flag
  // covers both.
  QObject::connect(&socket, &QTcpSocket::stateChanged, [&](QAbstractSocket::SocketState s) {
    if (s == QAbstractSocket::UnconnectedState) ended = true;
  });
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  // Either outcome stops the wait. Reaching neither within the pump's limit fails the test here.
  EXPECT_TRUE(pumpUntil([&] { return ended || back.size() >= bytes.size(); }));
  // A connection that ended gives up even the bytes that did arrive, so a partial echo is never
  // mistaken for a full one.
  return ended ? QByteArray() : back;
}

// A connection that the far side ends without a byte.
bool closedAtOnce(int port) {
  QTcpSocket socket;
  QByteArray back;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { back += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write("hello?"); });
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  // A connect that fails outright also ends here with nothing read, so true means "ended without a
  // byte", whether or not the connection was first accepted.
  EXPECT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  return back.isEmpty();
}

// The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256 is
// (7936 + 36) & 0xFF = 36. A lost or swapped block of 256 bytes therefore shows up in the
// comparison.
QByteArray payload(int size) {
  QByteArray b(size, '\0');
  for (int i = 0; i < size; ++i) b[i] = char((i * 31 + i / 7) & 0xFF);
  return b;
}

// Adds to the bridge fixture what the tests share: opening a session, searching the events it has
// raised, and reading or clearing the rules stored for a peer.
class SimForwards : public ::testing::Test, protected testing::BridgeFixture {
protected:
  struct Open {
    Uuid id;
    // Shared with the stream's callback, which holds its own reference, so the vector stays valid
    // for a late event even after this Open is gone.
    std::shared_ptr<std::vector<json>> events = std::make_shared<std::vector<json>>();
    StreamSubscription sub;
  };
  // A port-forward session to `peer` whose stream is heard.
  std::unique_ptr<Open> open(const std::string& peer, bool rdp = false) {
    auto o = std::make_unique<Open>();
    o->id = Uuid::v4();
    // The session has to be added under its id before sessionStart can open its stream. An empty
    // string means the add succeeded.
    EXPECT_EQ(bridge->sessionAddSync(o->id, peer, false, false, true, rdp, false, "", false, "", false, std::nullopt),
              "");
    auto events = o->events;
    o->sub = bridge->sessionStart(o->id, peer).listen([events](EventToUI e) {
      // Other kinds of stream message are skipped; field0 of this kind is the JSON text of one
      // event.
      if (auto event = e.as<EventToUI_Event>()) events->push_back(json::parse(event->field0));
    });
    return o;
  }
  // Searches everything heard since the session opened, so an event that came before the call
  // counts too. Waiting for a second peer_info needs a new Open.
  static bool heard(const Open& o, const std::string& name) {
    for (const auto& e : *o.events)
      if (e.value("name", "") == name) return true;
    return false;
  }
  // Leaves out the "connecting" box, which also appears on a successful start. For a peer that
  // lets the session straight in, an empty result means it raised no complaint.
  static std::vector<json> boxes(const Open& o) {
    std::vector<json> out;
    for (const auto& e : *o.events)
      if (e.value("name", "") == "msgbox" && e.value("type", "") != "connecting") out.push_back(e);
    return out;
  }
  // Each rule is an array of local port, target host and remote port, in that order.
  json storedRules(const std::string& peer) { return json::parse(bridge->mainGetPeerSync(peer))["port_forwards"]; }
  // Stored rules outlive the session that made them, so a leftover would upset the exact
  // comparisons below. Removal goes through a session, hence one is opened and closed for each
  // rule; r[0] is the local port that names it.
  void forget(const std::string& peer) {
    for (const auto& r : storedRules(peer))
      if (r.is_array() && !r.empty()) {
        auto o = open(peer);
        await(bridge->sessionRemovePortForward(o->id, r[0].get<int>()));
        await(bridge->sessionClose(o->id));
      }
  }
};

TEST_F(SimForwards, ARuleCarriesBytesBothWaysToItsTargetAndListensAgainInTheNextSession) {
  const std::string peer = "111111111";
  forget(peer);
  EchoServer echo;
  const int local = freePort();
  auto o = open(peer);
  ASSERT_TRUE(pumpUntil([&] { return heard(*o, "peer_info"); }));
  await(bridge->sessionAddPortForward(o->id, local, "localhost", echo.port()));
  // The rule is stored as soon as the add has completed, with the host name as it was given.
  EXPECT_EQ(storedRules(peer), json::array({json::array({local, "localhost", echo.port()})}));

  // More than the carrier holds per direction at once, and two connections one after the other.
  const QByteArray big = payload(700 * 1024);
  EXPECT_EQ(exchange(local, big), big);
  EXPECT_EQ(exchange(local, "second"), QByteArray("second"));
  // Two exchanges and two accepted connections: every client connection gets one of its own to the
  // target.
  EXPECT_EQ(echo.accepted, 2);

  // The session ends: its port closes with it. The next session's peer listens on the stored rule again.
  await(bridge->sessionClose(o->id));
  EXPECT_EQ(exchange(local, "after close"), QByteArray());
  auto again = open(peer);
  ASSERT_TRUE(pumpUntil([&] { return heard(*again, "peer_info"); }));
  // No add call was awaited in this session that would show the listener is up, so the core gets a
  // turn before the first connect.
  coreTurn(*bridge);
  EXPECT_EQ(exchange(local, "again"), QByteArray("again"));

  // Removing the rule closes its port and forgets it.
  await(bridge->sessionRemovePortForward(again->id, local));
  EXPECT_EQ(storedRules(peer), json::array());
  EXPECT_EQ(exchange(local, "removed"), QByteArray());
  await(bridge->sessionClose(again->id));
  // The streamed message is evaluated only on failure, when there is at least one box, so indexing
  // the first is valid.
  EXPECT_TRUE(boxes(*again).empty()) << boxes(*again)[0];
}

// A connection that is open when its rule is removed, or when its tab's session ends, is
// ended with it: the client sees its far side close.
TEST_F(SimForwards, RemovingARuleOrEndingTheSessionClosesTheConnectionsItCarries) {
  const std::string peer = "111111111";
  forget(peer);
  EchoServer echo;
  // The first pass removes the rule while its session stays open; the second ends the session and
  // leaves the rule stored.
  for (const bool removeRule : {true, false}) {
    const int local = freePort();
    auto o = open(peer);
    ASSERT_TRUE(pumpUntil([&] { return heard(*o, "peer_info"); }));
    await(bridge->sessionAddPortForward(o->id, local, "localhost", echo.port()));
    QTcpSocket socket;
    QByteArray back;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { back += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, quint16(local));
    ASSERT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("still there?");
    // The full round trip proves that the link to the target is up. A connected client socket
    // alone shows just that the near side was accepted.
    ASSERT_TRUE(pumpUntil([&] { return back == "still there?"; }));
    if (removeRule)
      await(bridge->sessionRemovePortForward(o->id, local));
    else
      await(bridge->sessionClose(o->id));
    EXPECT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; })) << removeRule;
    // On the other pass the session is already closed.
    if (removeRule) await(bridge->sessionClose(o->id));
    // Closing a session keeps its rule, so the second pass would otherwise leave one behind.
    forget(peer);
  }
}

TEST_F(SimForwards, APeerBehindAPasswordCarriesNothingBeforeItLetsTheSessionIn) {
  const std::string peer = "444444444";
  forget(peer);
  EchoServer echo;
  const int local = freePort();
  auto o = open(peer);
  // The password box marks the point where the session has started but is not yet let in.
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& b : boxes(*o))
      if (b.value("type", "") == "input-password") return true;
    return false;
  }));
  // The rule is kept, but nothing listens while the peer waits for its password.
  await(bridge->sessionAddPortForward(o->id, local, "127.0.0.1", echo.port()));
  EXPECT_EQ(storedRules(peer).size(), 1u);
  EXPECT_EQ(exchange(local, "too early"), QByteArray());
  await(bridge->sessionLogin(o->id, "", "", "open-sesame", false));
  ASSERT_TRUE(pumpUntil([&] { return heard(*o, "peer_info"); }));
  coreTurn(*bridge);
  EXPECT_EQ(exchange(local, "let in"), QByteArray("let in"));
  await(bridge->sessionRemovePortForward(o->id, local));
  await(bridge->sessionClose(o->id));
}

TEST_F(SimForwards, APortInUseOrOutOfRangeFailsWithABoxAndIsNotKept) {
  const std::string peer = "222222222";
  forget(peer);
  QTcpServer taken;
  // Holds its port until the test ends, so the first case meets a port that really is in use.
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  auto o = open(peer);
  ASSERT_TRUE(pumpUntil([&] { return heard(*o, "peer_info"); }));
  struct Case {
    int local, remote;
    std::string text;
  };
  // SimForwards::listen reads local port 0 as "pick one", but a rule added by the user may not use
  // it, as the second case shows.
  const Case cases[] = {{taken.serverPort(), 80, "Cannot listen on local port " + std::to_string(taken.serverPort())},
                        {0, 80, "Invalid local port 0"},
                        {freePort(), 0, "Invalid remote port 0"}};
  for (const auto& c : cases) {
    // Boxes pile up over the cases, so each case expects exactly one more than before and looks at
    // the last.
    const size_t before = boxes(*o).size();
    EXPECT_ANY_THROW(await(bridge->sessionAddPortForward(o->id, c.local, "localhost", c.remote))) << c.text;
    ASSERT_TRUE(pumpUntil([&] { return boxes(*o).size() == before + 1; })) << c.text;
    const json box = boxes(*o).back();
    EXPECT_EQ(box.value("type", ""), "custom-nocancel");
    // rfind from position 0 returns 0 only when the text starts with c.text; the box may go on
    // after it, for instance with a reason.
    EXPECT_EQ(box.value("text", "").rfind(c.text, 0), 0u) << box;
  }
  EXPECT_EQ(storedRules(peer), json::array());
  await(bridge->sessionClose(o->id));
}

TEST_F(SimForwards, ATargetOffThisMachineIsRefusedByThePeer) {
  const std::string peer = "333333333";
  forget(peer);
  const int local = freePort();
  auto o = open(peer);
  ASSERT_TRUE(pumpUntil([&] { return heard(*o, "peer_info"); }));
  // Adding the rule succeeds. The target is turned down later, when a connection arrives.
  await(bridge->sessionAddPortForward(o->id, local, "192.0.2.1", 80));
  EXPECT_TRUE(closedAtOnce(local));
  // A target on this machine where nothing listens ends the connection the same way.
  await(bridge->sessionAddPortForward(o->id, local, "localhost", freePort()));
  // The second add used the same local port, which gave the existing rule a new target, so the
  // single removal below is enough.
  EXPECT_TRUE(closedAtOnce(local));
  await(bridge->sessionRemovePortForward(o->id, local));
  await(bridge->sessionClose(o->id));
}

TEST_F(SimForwards, ANewRdpConnectionTunnelsToThePeersProtocolPortAndStartsTheClient) {
  const std::string peer = "111111111";
  EchoServer rdp;
  // Points the peer's protocol port at the echo server, so the tunnel can be tested without a real
  // desktop service.
  await(bridge->mainSetPeerOption(peer, "rdp_port", std::to_string(rdp.port())));
  await(bridge->mainSetPeerOption(peer, "rdp_username", "alice"));
  auto o = open(peer, true);
  ASSERT_TRUE(pumpUntil([&] { return heard(*o, "peer_info"); }));
  await(bridge->sessionNewRdp(o->id));
  // The loop runs to the end, so the latest new-rdp action wins; null means that none was
  // recorded.
  json started;
  for (const auto& a : coreControl(core, "actions"))
    if (a.value("action", "") == "new-rdp") started = a;
  ASSERT_FALSE(started.is_null());
  const json details = started.contains("details") ? started["details"] : started;
  EXPECT_EQ(details["peer"], peer);
  EXPECT_EQ(details["remote_port"], rdp.port());
  EXPECT_EQ(details["username"], "alice");
  const int local = details["local_port"].get<int>();
  // The test never chose this port; it learns from the recorded action where the tunnel listens.
  ASSERT_GT(local, 0);
  EXPECT_EQ(exchange(local, "rdp bytes"), QByteArray("rdp bytes"));
  await(bridge->sessionClose(o->id));
  // Options are stored per peer and other tests use the same one, so both are emptied again.
  await(bridge->mainSetPeerOption(peer, "rdp_port", ""));
  await(bridge->mainSetPeerOption(peer, "rdp_username", ""));
}

}  // namespace
}  // namespace zr
