/*
 * Tests the argument rules, the in-process delivery and the hand-over of links between processes.
 * Deliveries are queued, so the tests turn the event loop with pumpUntil before they look at what
 * arrived. The subscriber list and the waiting links are shared by the whole process, so what one
 * test leaves there is seen by the next. The fixture tests add a claim on the channel, and two of
 * them start the real runner from the test's own folder.
 */
#include <corvidex/links.h>

#include "testing/pump.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvx::links {
namespace {

using zr::testing::pumpUntil;

TEST(StartArguments, OnlyALeadingLinkOfAMainWindowStartCounts) {
  struct Case {
    QStringList args;
    std::optional<std::string> link;
    bool mainStart;
  } cases[] = {
      {{}, std::nullopt, true},
      {{"corvidex://connect/123"}, "corvidex://connect/123", true},
      {{"zantorremote://123456789/r@relay.example:21216?key=k"},
       "zantorremote://123456789/r@relay.example:21216?key=k",
       true},
      {{"a+b.c-d://x", "--relay"}, "a+b.c-d://x", true},
      {{"--connect", "123"}, std::nullopt, true},
      {{"--connect", "corvidex://connect/1"}, std::nullopt, true},
      {{"1corvidex://x"}, std::nullopt, true},
      {{"corvidex:/x"}, std::nullopt, true},
      {{"multi_window", "1", "{}"}, std::nullopt, false},
      {{"--cm"}, std::nullopt, false},
      {{"corvidex://x", "--install"}, "corvidex://x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linkFromArguments(c.args), c.link) << c.args.join(' ').toStdString();
    EXPECT_EQ(isMainWindowStart(c.args), c.mainStart) << c.args.join(' ').toStdString();
  }
}

// The callbacks capture this object's address, so it has to stay in place for as long as its
// subscription can deliver.
struct Received {
  std::vector<std::string> links;
  std::vector<std::string> errors;
  Subscription listen(QObject* context) {
    return subscribe(
        context, [this](const std::string& l) { links.push_back(l); },
        [this](const std::string& e) { errors.push_back(e); });
  }
};

TEST(LaterLinks, ArriveOnALaterTurnForEverySubscriberUntilCancelled) {
  QObject context;
  Received a, b;
  auto subA = a.listen(&context);
  auto subB = b.listen(&context);
  publish("one");
  // The publishing call only posts; nothing may arrive before the loop turns.
  EXPECT_TRUE(a.links.empty()) << "delivered inside publish";
  ASSERT_TRUE(pumpUntil([&] { return b.links.size() == 1; }));
  // Both subscribers share one context and a was registered first, so its call was queued ahead of
  // b's and has run by now.
  EXPECT_EQ(a.links, std::vector<std::string>{"one"});
  subA.cancel();
  publish("two");
  // The arrival at b is the sign that the loop has handled this publish; only then does a's
  // unchanged count prove anything.
  ASSERT_TRUE(pumpUntil([&] { return b.links.size() == 2; }));
  EXPECT_EQ(a.links.size(), 1u);
  EXPECT_EQ(b.links[1], "two");
}

TEST(LaterLinks, ThoseWithoutListenerWaitForTheFirstOneAndTheOldestGiveWay) {
  // Four more than the queue's 16 places, so links 0 to 3 are pushed out. This relies on no live
  // subscriber being left from an earlier test.
  for (int i = 0; i < 20; ++i) publish("link " + std::to_string(i));
  QObject context;
  Received first, second;
  auto s1 = first.listen(&context);
  auto s2 = second.listen(&context);
  ASSERT_TRUE(pumpUntil([&] { return first.links.size() == 16; }));
  // A link published now reaches both after everything queued before it.
  publish("marker");
  // The marker is queued for first before second, so once second has it, first holds 16 + 1 = 17
  // links.
  ASSERT_TRUE(pumpUntil([&] { return !second.links.empty(); }));
  ASSERT_EQ(first.links.size(), 17u);
  EXPECT_EQ(first.links.front(), "link 4");
  EXPECT_EQ(first.links[15], "link 19");
  EXPECT_EQ(second.links, std::vector<std::string>{"marker"});
}

TEST(LaterLinks, AGoneContextGetsNothingAndTheLinkWaitsForTheNextListener) {
  Received r;
  // Declared outside the block so that the subscription outlives its context: the link must be
  // held back because the context is gone, not because of a cancel.
  Subscription sub;
  {
    QObject context;
    sub = r.listen(&context);
  }
  // Finds no live subscriber, so the link goes to the waiting queue, which the next listen call
  // empties.
  publish("x");
  QObject context;
  Received next;
  auto again = next.listen(&context);
  ASSERT_TRUE(pumpUntil([&] { return !next.links.empty(); }));
  EXPECT_EQ(next.links, std::vector<std::string>{"x"});
  EXPECT_TRUE(r.links.empty());
}

TEST(InitialLink, IsWhatTheStartSet) {
  setInitialLink("corvidex://connect/1");
  EXPECT_EQ(initialLink(), "corvidex://connect/1");
  // Also clears the process-wide value for whatever runs next.
  setInitialLink(std::nullopt);
  EXPECT_EQ(initialLink(), std::nullopt);
}

// The member order matters: the subscription's initializer uses the context and the receiver, so
// both must be built before it, and they are destroyed after it. The release at the end keeps one
// test's claim from reaching the next, which the test without a holder depends on.
struct Channel : ::testing::Test {
  QObject context;
  Received received;
  Subscription sub = received.listen(&context);
  void TearDown() override { release(); }

  // Empty means no answer came within the limit, which differs from false, a refusal. Comparing
  // with true or false therefore also fails on a missing answer.
  std::optional<bool> handOffAndWait(const std::string& link) {
    std::optional<bool> taken;
    handOff(link, &context, [&](bool t) { taken = t; });
    pumpUntil([&] { return taken.has_value(); }, 8000);
    return taken;
  }
};

TEST_F(Channel, AHandedLinkReachesTheHolderByteForByte) {
  ASSERT_TRUE(claim());
  EXPECT_TRUE(claim()) << "a second claim of the holder";
  // An escaped plus, a bare plus and two raw non-ASCII bytes: any decoding or re-encoding on the
  // way would change the string.
  const std::string link = "corvidex://connect/123?password=p%2B1+2&relay\xc3\xa9";
  EXPECT_EQ(handOffAndWait(link), true);
  ASSERT_TRUE(pumpUntil([&] { return !received.links.empty(); }));
  EXPECT_EQ(received.links, std::vector<std::string>{link});
}

TEST_F(Channel, WithoutAHolderNothingIsTaken) {
  // The fixture's subscriber is listening, but without a claim that does not make this process a
  // holder.
  EXPECT_EQ(handOffAndWait("corvidex://connect/1"), false);
  EXPECT_TRUE(received.links.empty());
}

TEST_F(Channel, AnOversizedLinkIsRefusedOnBothSides) {
  ASSERT_TRUE(claim());
  // The prefix adds 11 bytes to a body that is already at the limit.
  EXPECT_EQ(handOffAndWait("corvidex://" + std::string(kMaxLinkBytes, 'a')), false);

  // A sender that announces more than the limit.
  QLocalSocket raw;
  raw.connectToServer(serverName());
  ASSERT_TRUE(pumpUntil([&] { return raw.state() == QLocalSocket::ConnectedState; }));
  // A message starts with its length as four big-endian bytes. Only that header is sent, so the
  // refusal has to come from the announced size, without waiting for a body.
  QByteArray header(4, '\0');
  qToBigEndian<quint32>(kMaxLinkBytes + 1, header.data());
  raw.write(header);
  ASSERT_TRUE(pumpUntil([&] { return !received.errors.empty(); }));
  // Either sign will do, because the answer byte can still be read after the other side has
  // closed.
  ASSERT_TRUE(pumpUntil([&] { return raw.bytesAvailable() > 0 || raw.state() != QLocalSocket::ConnectedState; }));
  // A single zero byte is the refusal.
  EXPECT_EQ(raw.read(1), QByteArray(1, '\0'));
  EXPECT_TRUE(received.links.empty());
}

TEST_F(Channel, ASecondRunnerStartHandsItsLinkOverAndEnds) {
  ASSERT_TRUE(claim());
  const QString link = "corvidex://connect/987654321?password=secret";
  QProcess runner;
  runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  runner.start(QCoreApplication::applicationDirPath() + "/corvidex", {link});
  // The holder is this very process, so its loop is kept turning while the runner works, instead
  // of blocking on the runner's end.
  ASSERT_TRUE(pumpUntil([&] { return runner.state() == QProcess::NotRunning; }));
  EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(runner.exitCode(), 0);
  ASSERT_TRUE(pumpUntil([&] { return !received.links.empty(); }));
  EXPECT_EQ(received.links, std::vector<std::string>{link.toStdString()});
}

// A main window killed outright leaves no lock behind: the next start takes the channel and
// receives the links of later ones.
TEST_F(Channel, AKilledHolderLeavesTheChannelToTheNextStart) {
  QProcess holder;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Turns on the debug lines this test waits for as its sign that the channel is taken.
  env.insert("QT_LOGGING_RULES", "zr.startup.debug=true");
  holder.setProcessEnvironment(env);
  // Log lines normally go to standard error; merging lets the one read handler see them.
  holder.setProcessChannelMode(QProcess::MergedChannels);
  QByteArray output;
  QObject::connect(&holder, &QProcess::readyRead, [&] { output += holder.readAll(); });
  holder.start(QCoreApplication::applicationDirPath() + "/corvidex", {});
  // The holder takes the channel before it starts the module, whose first line says so.
  ASSERT_TRUE(pumpUntil([&] { return output.contains("zr.startup"); }, 60000)) << output.toStdString();
  // Unlike the repeated claim within one process, a claim against another live process must fail.
  EXPECT_FALSE(claim()) << "the holder's channel was taken from it";
  holder.kill();
  ASSERT_TRUE(pumpUntil([&] { return holder.state() == QProcess::NotRunning; }));
  // Each turn tries the claim again, so the channel need not be free at the instant the process is
  // seen to end.
  ASSERT_TRUE(pumpUntil([] { return claim(); }, 15000)) << "the killed holder still holds the channel";
  const std::string link = "corvidex://connect/123456789";
  // Taking the channel is not enough: the new holder must also receive links through it.
  EXPECT_EQ(handOffAndWait(link), true);
  ASSERT_TRUE(pumpUntil([&] { return !received.links.empty(); }));
  EXPECT_EQ(received.links, std::vector<std::string>{link});
}

}  // namespace
}  // namespace cvx::links
