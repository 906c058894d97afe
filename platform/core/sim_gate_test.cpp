/*
 * Checks the gate by feeding it small peer descriptions and comparing the kinds of events that
 * come back. A Session is carried through successive calls, since its stage and attempt count
 * decide each answer. The last test takes its peer from SimPeers instead, to show that commands
 * sent there change what the gate answers.
 */
#include "sim_gate.h"
#include "sim_peers.h"

#include <gtest/gtest.h>

namespace cvx::core {
namespace {

const std::vector<GateJson> kWelcome{{{"name", "msgbox"}, {"type", "connecting"}}, {{"name", "peer_info"}}};

// Reduces each event to one word: a message box to its type, anything else to its name.
std::vector<std::string> kinds(const std::vector<GateJson>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.value("name", "") == "msgbox" ? e.value("type", "") : e.value("name", ""));
  return out;
}

TEST(SimGate, APasswordPeerAsksAcceptsOnlyTheRightPasswordAsTypedAndThenTheCode) {
  // The leading space is deliberate: "secret" without it has to fail, which shows that the input
  // is not trimmed.
  const GateJson peer = {{"id", "1"}, {"password", " secret"}, {"two_factor", "123456"}};
  SimGate::Session s;
  EXPECT_EQ(kinds(SimGate::attempt(peer, s, "", kWelcome)), (std::vector<std::string>{"connecting", "input-password"}));
  auto wrong = SimGate::login(peer, s, "secret", kWelcome);
  EXPECT_EQ(kinds(wrong), std::vector<std::string>{"re-input-password"});
  EXPECT_EQ(wrong[0]["text"], "Wrong Password");
  EXPECT_EQ(kinds(SimGate::login(peer, s, " secret", kWelcome)), std::vector<std::string>{"input-2fa"});
  EXPECT_EQ(kinds(SimGate::twoFactor(peer, s, "654321", kWelcome)), (std::vector<std::string>{"toast", "input-2fa"}));
  EXPECT_EQ(kinds(SimGate::twoFactor(peer, s, "123456", kWelcome)), kinds(kWelcome));
  // Once in, further answers change nothing.
  EXPECT_TRUE(SimGate::login(peer, s, " secret", kWelcome).empty());
}

TEST(SimGate, AKnownPasswordGoesStraightInAndAWrongOneIsRejected) {
  const GateJson peer = {{"id", "1"}, {"password", "pw"}};
  SimGate::Session s;
  // Equal to the welcome alone, so the gate must not put a second "connecting" box in front.
  EXPECT_EQ(kinds(SimGate::attempt(peer, s, "pw", kWelcome)), kinds(kWelcome));
  SimGate::Session t;
  EXPECT_EQ(kinds(SimGate::attempt(peer, t, "old", kWelcome)),
            (std::vector<std::string>{"connecting", "re-input-password"}));
}

TEST(SimGate, RefusingOfflineAndFailingPeers) {
  SimGate::Session s;
  // Both attempts share one session; neither peer sets fail_times, so the running count has no
  // effect.
  auto refused = SimGate::attempt({{"refuse", true}}, s, "", kWelcome);
  EXPECT_EQ(refused.back()["type"], "error");
  EXPECT_EQ(refused.back()["hasRetry"], "false");
  auto offline = SimGate::attempt({{"offline", true}}, s, "", kWelcome);
  EXPECT_EQ(offline.back()["text"], "Remote desktop is offline");

  const GateJson failing = {{"fail_times", 2}, {"fail_text", "Connection reset by peer"}};
  SimGate::Session f;
  for (int i = 0; i < 2; ++i) {
    auto e = SimGate::attempt(failing, f, "", kWelcome);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["title"], "Connection Error");
    EXPECT_EQ(e[0]["hasRetry"], "true");
  }
  // The third attempt on the same session exceeds fail_times 2 and is let in.
  EXPECT_EQ(kinds(SimGate::attempt(failing, f, "", kWelcome)), kinds(kWelcome));
}

}  // namespace
}  // namespace cvx::core

namespace cvx::core {
namespace {

TEST(SimGate, ALivePeerRestartsGoesOfflineAndComesBack) {
  SimPeers peers;
  auto restart = peers.command({{"peer", "111111111"}, {"command", "restart"}});
  ASSERT_EQ(restart.events.size(), 1u);
  EXPECT_EQ(restart.events[0]["type"], "restarting");
  auto offline = peers.command({{"peer", "111111111"}, {"command", "go_offline"}});
  EXPECT_EQ(offline.events[0]["text"], "Remote desktop is offline");
  SimGate::Session s;
  // The peer is looked up again after each command, so the gate sees its present state and not an
  // earlier copy.
  EXPECT_EQ(SimGate::attempt(*peers.peer("111111111"), s, "", kWelcome).back()["text"], "Remote desktop is offline");
  peers.command({{"peer", "111111111"}, {"command", "come_online"}});
  EXPECT_EQ(kinds(SimGate::attempt(*peers.peer("111111111"), s, "", kWelcome)), kinds(kWelcome));
}

}  // namespace
}  // namespace cvx::core
