// The port-forward window of the running product over the real window host and core
// stand-in: its port fields, the rules it adds and removes, real TCP through a
// simulated peer to a server of the test, the protocol tunnel, and its window calls.
#include "transfer/portforward/port_forward_page.h"
#include "transfer/portforward/port_forward_window.h"

#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/startup/default_services.h"
#include "foundation/window/desktop_multi_window.h"
#include "session/ffi.h"
#include "session/peer_info.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/session_windows_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using nlohmann::json;
using testing::freePort;

// Answers every byte it gets with the same byte.
class EchoServer {
public:
  // Port 0 lets the system pick a free port, which port() reports afterwards. The server lives on
  // the test's own thread, so it answers only while events are pumped.
  EchoServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal can stand for several waiting connections, so the queue is drained.
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        // The socket is still emitting its signal here, so it must not be deleted on the spot.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  int port() const { return server_.serverPort(); }

private:
  QTcpServer server_;
};

// What comes back through 127.0.0.1:port; empty when the connection fails or closes first.
QByteArray exchange(int port, const QByteArray& bytes) {
  QTcpSocket socket;
  QByteArray back;
  bool ended = false;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { back += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::stateChanged, [&](QAbstractSocket::SocketState s) {
    // Reached when the connection is refused and also when the other end closes it, so one flag
    // ends the wait in both cases.
    if (s == QAbstractSocket::UnconnectedState) ended = true;
  });
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  // An echo is as long as what was sent, so the size tells when it is complete.
  EXPECT_TRUE(testing::pumpUntil([&] { return ended || back.size() >= bytes.size(); }));
  return ended ? QByteArray() : back;
}

// The texts of a rule row: local port, host, remote port.
std::vector<QString> rowTexts(QWidget* row) {
  std::vector<QString> out;
  // The gap and action cells are plain widgets and are not labels, so the three text cells remain,
  // in the order they were created.
  for (auto* l : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) out.push_back(l->text());
  return out;
}

// keyClicks sends one key at a time, and the filter judges the text after each: "655355" stands at
// 65535 after five keys and is emptied by the sixth, "07" by its second.
TEST(PortFilter, AnEditThatIsNoPortEmptiesTheField) {
  struct Case {
    const char* typed;
    const char* left;
  };
  const Case cases[] = {{"65535", "65535"}, {"655355", ""},   {"65536", ""}, {"0", "0"},
                        {"07", ""},         {"8080", "8080"}, {"12a", ""},   {"1", "1"}};
  for (const auto& c : cases) {
    QLineEdit field;
    applyPortFilter(&field);
    QTest::keyClicks(&field, c.typed);
    EXPECT_EQ(field.text(), QString(c.left)) << c.typed;
  }
  // Only what the user types is checked; a text set by the program stays.
  QLineEdit field;
  applyPortFilter(&field);
  field.setText("abc");
  EXPECT_EQ(field.text(), "abc");
  // These include the top value of each alternative in the pattern, such as 59999 and 65529.
  for (const char* text : {"0", "9", "10", "999", "1000", "59999", "64999", "65499", "65529", "65535"})
    EXPECT_TRUE(isPortText(text)) << text;
  // Leading zeros, numbers above the range, a sign, a blank and a fraction are refused, and so is
  // the empty text.
  for (const char* text : {"", "00", "01", "65536", "70000", "-1", " 1", "1.0", "100000"})
    EXPECT_FALSE(isPortText(text)) << text;
}

// Registers the port-forward window in full and only the least calls for the other session
// windows. The helpers look pages up by window id and peer, because a page is destroyed after its
// tab closes and an old pointer must not be used again.
class PortForwardWindows : public testing::SessionWindowsTest {
protected:
  void registerWindows(WindowRegistry& registry) override {
    registerMainWindowCalls(registry);
    registerLeastSessionCalls(
        registry, {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera, WindowType::Terminal});
    registerPortForwardWindow(registry);
  }
  bool run(const std::function<bool()>& done, int limitMs = 8000) {
    // Removed tabs let their pages go with deleteLater, which a nested loop does not run by itself.
    return testing::pumpTicking(
        [this] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          advanceAll(std::chrono::milliseconds(10));
        },
        done, limitMs);
  }
  // Gives null while the window does not exist, which lets run() poll it from the start.
  PortForwardTabPage* tabsOf(int64_t id) {
    WindowScope* s = scopeOf(id);
    return s ? PortForwardTabPage::of(*s) : nullptr;
  }
  PortForwardPage* pageOf(int64_t id, const std::string& peer) {
    auto* tabs = tabsOf(id);
    return tabs ? tabs->pageOf(peer) : nullptr;
  }
  // Opens the peer's tab the way the connection page does, and waits until its peer let it in.
  PortForwardPage* open(const std::string& peer, bool rdp = false) {
    testing::runFlow(*main, main->get<CorvidexMultiWindowManager>().newPortForward(peer, rdp));
    PortForwardPage* page = nullptr;
    // The page appears some turns after the request, so each tick looks it up anew. This is an
    // EXPECT because ASSERT needs a function that returns void; callers therefore assert the
    // returned pointer.
    EXPECT_TRUE(run([&] {
      page = pageOf(1, peer);
      return page && page->ffi() && page->ffi()->pi().isSet();
    }));
    coreTurn();
    return page;
  }
  // Types onto whatever the fields already hold, so a caller with leftover text clears them first.
  // It does not wait for the core's answer to the click.
  void add(PortForwardPage* page, const QString& local, const QString& host, const QString& remote) {
    QTest::keyClicks(page->localPortField(), local);
    QTest::keyClicks(page->remoteHostField(), host);
    QTest::keyClicks(page->remotePortField(), remote);
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
  }
  void removeRow(PortForwardPage* page, size_t i) {
    auto* icon = page->ruleRows().at(i)->findChild<ActionIcon*>("removeRule");
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(icon);
    QTest::mouseClick(icon, Qt::LeftButton);
  }
  Json call(int64_t window, std::string method, std::optional<Json> arg) {
    return testing::runFlow(*main,
                            main->get<DesktopMultiWindow>().invokeMethod(window, std::move(method), std::move(arg)));
  }
};

TEST_F(PortForwardWindows, ARuleAddedInThePageCarriesBytesToALocalServerUntilItIsRemoved) {
  EchoServer echo;
  const int local = freePort();
  PortForwardPage* page = open("222222222");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->ruleRows().empty());
  EXPECT_TRUE(page->promptStrip()->isHidden()) << "no strip before the first rule";

  // An empty host field forwards to "localhost".
  add(page, QString::number(local), "", QString::number(echo.port()));
  // The click only spawns the core call. The row shows once the call has succeeded and the stored
  // rules have been read again.
  ASSERT_TRUE(run([&] { return page->ruleRows().size() == 1; }));
  EXPECT_EQ(rowTexts(page->ruleRows()[0]),
            (std::vector<QString>{QString::number(local), "localhost", QString::number(echo.port())}));
  // addRule clears the fields before it rebuilds the rows, so with the row in place they are
  // already empty.
  for (QLineEdit* f : {page->localPortField(), page->remoteHostField(), page->remotePortField()})
    EXPECT_TRUE(f->text().isEmpty()) << f->objectName().toStdString();
  EXPECT_FALSE(page->promptStrip()->isHidden());

  const QByteArray hello = "GET / HTTP/1.0\r\n\r\n";
  // Getting the same bytes back proves the tunnel in both directions.
  EXPECT_EQ(exchange(local, hello), hello);

  // A connection still open when its rule is removed is closed with it, as the icon says.
  QTcpSocket open;
  QByteArray back;
  QObject::connect(&open, &QTcpSocket::readyRead, [&] { back += open.readAll(); });
  open.connectToHost(QHostAddress::LocalHost, quint16(local));
  ASSERT_TRUE(run([&] { return open.state() == QAbstractSocket::ConnectedState; }));
  open.write("ping");
  // The echo shows that the connection reached the far server; a connected state alone proves only
  // that something accepted it on the local port.
  ASSERT_TRUE(run([&] { return back == "ping"; }));
  EXPECT_EQ(page->ruleRows()[0]->findChild<ActionIcon*>("removeRule")->toolTip(),
            "Remove the rule and close its open connections");
  removeRow(page, 0);
  ASSERT_TRUE(run([&] { return page->ruleRows().empty(); }));
  // The row and the open socket each get a wait of their own, so the test does not depend on which
  // goes first.
  ASSERT_TRUE(run([&] { return open.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(page->promptStrip()->isHidden());
  // With the rule gone the connection fails, and exchange returns nothing.
  EXPECT_EQ(exchange(local, hello), QByteArray());
}

// The rules are kept in the peer's stored configuration, so the second open() finds them without
// adding anything.
TEST_F(PortForwardWindows, StoredRulesShowShadedInTheNextSessionAndListenAgain) {
  EchoServer echo;
  const int first = freePort(), second = freePort();
  PortForwardPage* page = open("333333333");
  ASSERT_TRUE(page);
  add(page, QString::number(first), "  127.0.0.1 ", QString::number(echo.port()));
  // Typing has to wait for this row: the fields are cleared only when the first rule is accepted,
  // and earlier keys would be added to the old text.
  ASSERT_TRUE(run([&] { return page->ruleRows().size() == 1; }));
  add(page, QString::number(second), "localhost", QString::number(echo.port()));
  ASSERT_TRUE(run([&] { return page->ruleRows().size() == 2; }));
  EXPECT_EQ(rowTexts(page->ruleRows()[0])[1], "127.0.0.1") << "the host is trimmed";

  // Closing the last tab ends the session and closes the window.
  tabsOf(1)->tabController()->closeBy("333333333");
  // The close runs as a task of the window and need not be done when closeBy returns, so it is
  // awaited before the port is tried.
  ASSERT_TRUE(run([&] { return core.calls("session_close") == 1; }));
  coreTurn();
  EXPECT_EQ(exchange(first, "closed"), QByteArray());
  ASSERT_TRUE(run([&] { return testing::runFlow(*main, main->get<DesktopMultiWindow>().controller(1).isHidden()); }));

  // The first page went with its tab, so the pointer has to be taken anew.
  page = open("333333333");
  ASSERT_TRUE(page);
  // Needs no wait, because the page's constructor already reads the stored rules and builds their
  // rows.
  ASSERT_EQ(page->ruleRows().size(), 2u);
  EXPECT_FALSE(page->promptStrip()->isHidden());
  // Even rows are shaded, odd ones on the theme's background.
  EXPECT_NE(page->ruleRows()[0]->styleSheet().indexOf("#fff4f5f6"), -1)
      << page->ruleRows()[0]->styleSheet().toStdString();
  EXPECT_NE(page->ruleRows()[1]->styleSheet().indexOf("palette(base)"), -1);
  EXPECT_EQ(exchange(first, "one"), QByteArray("one"));
  EXPECT_EQ(exchange(second, "two"), QByteArray("two"));
  // The lower row goes first, so index 0 still means the same rule afterwards.
  removeRow(page, 1);
  ASSERT_TRUE(run([&] { return page->ruleRows().size() == 1; }));
  removeRow(page, 0);
  ASSERT_TRUE(run([&] { return page->ruleRows().empty(); }));
}

TEST_F(PortForwardWindows, AnEmptyPortOrABlankHostAddsNothingAndAPortInUseIsToldInTheTab) {
  PortForwardPage* page = open("111111111");
  ASSERT_TRUE(page);
  // Later counts are compared with this one, so calls made while the page opened do not matter.
  const int64_t before = core.calls("session_add_port_forward");
  struct Case {
    const char *local, *host, *remote;
  };
  for (const Case& c : {Case{"", "", "80"}, Case{"5000", "   ", "80"}, Case{"5000", "", ""}}) {
    // A refused add leaves its text in the fields and add() types onto it, so each case starts by
    // emptying them.
    for (QLineEdit* f : {page->localPortField(), page->remoteHostField(), page->remotePortField()}) f->clear();
    add(page, c.local, c.host, c.remote);
    // Checked without a wait: onAdd returns before it spawns anything when a port is missing or
    // the host is blank.
    EXPECT_EQ(core.calls("session_add_port_forward"), before) << c.local << "|" << c.host << "|" << c.remote;
  }
  EXPECT_EQ(page->localPortField()->text(), "5000") << "the fields keep their text";

  // A port that another program holds: the core says so over the tab, and the fields keep their text.
  QTcpServer taken;
  // This server stays open to the end of the test, so the port is still held when the core tries
  // it.
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  page->localPortField()->clear();
  page->remoteHostField()->clear();
  page->remotePortField()->clear();
  add(page, QString::number(taken.serverPort()), "", "80");
  // The failure reaches the user as a dialog of the session, so the first tag marks its arrival.
  ASSERT_TRUE(run([&] { return !page->ffi()->dialogManager().tags().empty(); }));
  QWidget* box = page->ffi()->dialogManager().layerOf(page->ffi()->dialogManager().tags().back());
  ASSERT_TRUE(box);
  EXPECT_TRUE(page->isAncestorOf(box)) << "the box shows over this tab";
  bool told = false;
  for (auto* l : box->findChildren<QLabel*>())
    told |= l->text().contains("Cannot listen on local port " + QString::number(taken.serverPort()));
  EXPECT_TRUE(told);
  EXPECT_EQ(page->localPortField()->text(), QString::number(taken.serverPort()));
  EXPECT_TRUE(page->ruleRows().empty());
  // This add did reach the core and failed there, unlike the three before it.
  EXPECT_EQ(core.calls("session_add_port_forward"), before + 1);
}

TEST_F(PortForwardWindows, TheRdpPageStartsTheClientThroughATunnelToThePeersProtocolPort) {
  EchoServer rdp;
  auto& bind = main->get<PlatformFFI>().bind();
  // Stored before the page opens, so the tunnel's far end is the echo server instead of a real
  // desktop service.
  testing::await(bind.mainSetPeerOption("111111111", "rdp_port", std::to_string(rdp.port())));
  PortForwardPage* page = open("111111111", true);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->promptStrip()->isHidden()) << "the protocol page always shows the strip";
  // The RDP view builds no edit fields, so the accessor returns null.
  EXPECT_EQ(page->localPortField(), nullptr);
  ASSERT_TRUE(page->newRdpButton());
  EXPECT_EQ(page->newRdpButton()->text(), "New RDP");
  QTest::mouseClick(page->newRdpButton(), Qt::LeftButton);
  json started;
  ASSERT_TRUE(run([&] {
    // Other actions may be listed too, so the one named "new-rdp" is picked out; `started` stays
    // null until it appears.
    for (const auto& a : testing::coreControl(core, "actions"))
      if (a.value("action", "") == "new-rdp") started = a["details"];
    return !started.is_null();
  }));
  EXPECT_EQ(started["remote_port"], rdp.port());
  // The local port is not known beforehand, so it is taken from the recorded action.
  EXPECT_EQ(exchange(started["local_port"].get<int>(), "rdp"), QByteArray("rdp"));
}

TEST_F(PortForwardWindows, TheWindowAddsATabPerPeerAndAnswersItsCalls) {
  ASSERT_TRUE(open("111111111"));
  EXPECT_EQ(core.calls("session_add_sync"), 1);
  EXPECT_TRUE(core.lastArgs("session_add_sync")[4].get<bool>()) << "a port-forward session";

  // The same peer again only brings the window to the front; a call without "isRDP" adds nothing.
  call(1, "new_port_forward", Json(json{{"id", "111111111"}, {"isRDP", true}}.dump()));
  call(1, "new_port_forward", Json(json{{"id", "222222222"}}.dump()));
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 1);
  // The repeated call asked for RDP, yet the open tab keeps the mode it was made with.
  EXPECT_FALSE(tabsOf(1)->pageOf("111111111")->isRDP());

  {
    // The call is logged, its password never.
    testing::LogCapture log;
    call(1, "new_port_forward",
         Json(json{{"id", "222222222"}, {"isRDP", true}, {"password", "never-logged-pw"}}.dump()));
    // Without this check, a capture that caught nothing would pass the next one as well.
    EXPECT_TRUE(log.mentions("[Port Forward] call new_port_forward with args"));
    EXPECT_FALSE(log.mentions("never-logged-pw"));
  }
  ASSERT_EQ(tabsOf(1)->tabController()->length(), 2);
  EXPECT_TRUE(tabsOf(1)->pageOf("222222222")->isRDP());
  // One session for each tab: the two calls that added no tab started no session either.
  EXPECT_EQ(core.calls("session_add_sync"), 2);
  EXPECT_TRUE(scopeOf(1)->locator().isRegistered<FFI>("pf_222222222"));

  // "onDestroy" removes every tab, and their sessions end.
  call(1, "onDestroy", Json());
  // The tabs are gone as soon as the call returns, while the sessions close in tasks of their own
  // and need the wait below.
  EXPECT_EQ(tabsOf(1)->tabController()->length(), 0);
  ASSERT_TRUE(run([&] { return core.calls("session_close") == 2; }));
  // endSession takes the entry out before it spawns the close, so it is gone once the close has
  // been counted.
  EXPECT_FALSE(scopeOf(1)->locator().isRegistered<FFI>("pf_222222222"));
}

}  // namespace
}  // namespace zr
