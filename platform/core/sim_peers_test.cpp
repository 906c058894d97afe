/*
 * Checks the peer table through its public methods: connection events, live commands, refused
 * input, routed ids and virtual displays. Each test builds its own SimPeers, so a change made in
 * one does not reach another. The expected ids, names and display counts rest on the built-in peer
 * data, so editing that data can fail these tests with the code unchanged. Display lists travel as
 * text inside events and are parsed back before they are counted.
 */
#include "sim_peers.h"

#include <gtest/gtest.h>

namespace cvx::core {
namespace {

// An event without a name still adds an empty entry, so position i here is always position i in
// `events`.
std::vector<std::string> names(const std::vector<SimJson>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value("name", ""));
  return out;
}

TEST(SimPeers, ReadyPeersCoverThePlatformsWithOneToThreeDisplays) {
  SimPeers peers;
  std::map<std::string, size_t> displays;
  for (const auto& p : peers.list()) {
    // The peers behind a gate (a password, a refusal, an outage) and those that act on
    // their own are not ready ones.
    const bool gated = p.contains("password") || p.contains("two_factor") || p.contains("refuse") ||
                       p.contains("offline") || p.contains("fail_times") || p.contains("timed_commands");
    // The map holds one count per platform; if several ready peers share a platform, the one with
    // the highest id in text order decides, since list() walks a sorted map.
    if (!gated) displays[p.at("platform").get<std::string>()] = p.at("displays").size();
  }
  // Compares the whole map, so a ready peer on a further platform fails the test just as a missing
  // one does.
  EXPECT_EQ(displays,
            (std::map<std::string, size_t>{{"Android", 1}, {"Linux", 1}, {"Mac OS", 3}, {"Windows", 2}}));
}

TEST(SimPeers, AConnectionComesUpInOrderWithTextValues) {
  SimPeers peers;
  auto events = peers.connectEvents("111111111", true);
  auto n = names(events);
  ASSERT_GE(n.size(), 4u);
  EXPECT_EQ(n.front(), "msgbox");
  EXPECT_EQ(n[1], "connection_ready");
  EXPECT_EQ(events[1].at("secure"), "true");
  EXPECT_EQ(events[1].at("stream_type"), "vp9");
  const auto info = std::find(n.begin(), n.end(), "peer_info") - n.begin();
  // Counts only what stands before peer_info, which pins the order: a session learns its
  // permissions before the peer's facts.
  EXPECT_GT(std::count(n.begin(), n.begin() + info, "permission"), 0);
  const SimJson& pi = events[info];
  EXPECT_EQ(pi.at("platform"), "Windows");
  EXPECT_EQ(pi.at("current_display"), "0");
  EXPECT_EQ(SimJson::parse(pi.at("displays").get<std::string>()).size(), 2u);
  EXPECT_EQ(events.back().at("text"), "Connected, waiting for image...");
  // Kinds without a screen hear no displays.
  auto files = peers.connectEvents("111111111", false);
  // Without displays the closing "success" message is left out, so peer_info is the last event.
  EXPECT_EQ(names(files).back(), "peer_info");
  EXPECT_EQ(files.back().at("displays"), "[]");
  EXPECT_TRUE(peers.connectEvents("999999999", true).empty());
}

// The steps build on one another: the peer starts with one display, the added one gets index 1,
// and the resize then addresses that index.
TEST(SimPeers, CommandsChangeTheLivePeerAndTellItsSessions) {
  SimPeers peers;
  auto added = peers.command({{"peer", "222222222"},
                              {"command", "add_display"},
                              {"display", {{"x", 2560}, {"y", 0}, {"width", 1024}, {"height", 768}}}});
  ASSERT_EQ(names(added.events), std::vector<std::string>{"sync_peer_info"});
  EXPECT_EQ(SimJson::parse(added.events[0].at("displays").get<std::string>()).size(), 2u);
  EXPECT_EQ(peers.peer("222222222")->at("displays").size(), 2u);

  auto resized = peers.command(
      {{"peer", "222222222"}, {"command", "change_resolution"}, {"index", 1}, {"width", 800}, {"height", 600}});
  EXPECT_EQ(resized.events[0].at("name"), "switch_display");
  EXPECT_EQ(resized.events[0].at("display"), "1");
  EXPECT_EQ(resized.events[0].at("width"), "800");

  auto revoked =
      peers.command({{"peer", "222222222"}, {"command", "set_permission"}, {"name", "keyboard"}, {"value", false}});
  // Full equality shows that the event carries nothing but its name and the one permission, with
  // the boolean turned into text.
  EXPECT_EQ(revoked.events[0], (SimJson{{"name", "permission"}, {"keyboard", "false"}}));
  EXPECT_FALSE(revoked.closed);

  auto closed = peers.command({{"peer", "222222222"}, {"command", "close"}});
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.events[0].at("title"), "Connection Error");

  // Restores the built-in record, which drops the added display and the revoked permission
  // together.
  peers.reset();
  EXPECT_EQ(peers.peer("222222222")->at("displays").size(), 1u);
}

TEST(SimPeers, BadCommandsAreRefusedAndChangeNothing) {
  SimPeers peers;
  // Each entry fails at a different check: an unknown peer, an unknown command, an index beyond
  // the two displays, and text where a boolean is needed.
  const SimJson bad[] = {
      {{"peer", "000"}, {"command", "close"}},
      {{"peer", "111111111"}, {"command", "explode"}},
      {{"peer", "111111111"}, {"command", "remove_display"}, {"index", 7}},
      {{"peer", "111111111"}, {"command", "set_permission"}, {"name", "keyboard"}, {"value", "false"}},
  };
  // The dumped arguments name the failing entry, since all of them share this line.
  for (const auto& args : bad) EXPECT_THROW(peers.command(args), std::invalid_argument) << args.dump();
  EXPECT_EQ(peers.peer("111111111")->at("displays").size(), 2u);
  EXPECT_THROW(peers.put(SimJson{{"hostname", "x"}}), std::invalid_argument);
}

// A technician's launch address names the engine id with its route and key; the route leads
// to the simulated peer of that id, and only a route does.
TEST(SimPeers, ATechnicianRouteReachesThePeerOfItsEngineId) {
  SimPeers peers;
  // The key after the route is cut off together with it, so it plays no part in the lookup.
  ASSERT_TRUE(peers.peer("111111111/r@127.0.0.1:21216?key=abc~zrr1_x"));
  EXPECT_EQ(peers.peer("111111111/r@127.0.0.1:21216")->at("hostname"), "WIN-OFFICE");
  // Ids are compared whole after the cut, so sharing the first nine digits is not enough.
  EXPECT_FALSE(peers.peer("1111111112/r@127.0.0.1:21216"));
  // "/x" is no route, so the full text is looked up and not found.
  EXPECT_FALSE(peers.peer("111111111/x"));
}

}  // namespace
}  // namespace cvx::core

namespace cvx::core {
namespace {

TEST(SimPeers, VirtualDisplaysFollowTheDriverAndItsLimits) {
  SimPeers peers;
  auto toggle = [&](const std::string& peer, int index, bool on) {
    return peers.command({{"peer", peer}, {"command", "toggle_virtual_display"}, {"index", index}, {"on", on}});
  };
  // The numbering driver: numbers 1 to 4, each a display to the right of the physical ones.
  auto plugged = toggle("111111111", 3, true);
  // The order matters here, because the checks below read the additions from the first event and
  // the displays from the second.
  ASSERT_EQ(names(plugged.events), (std::vector<std::string>{"sync_platform_additions", "sync_peer_info"}));
  EXPECT_EQ(SimJson::parse(plugged.events[0].at("platform_additions").get<std::string>()).at("corvidex_virtual_displays"),
            SimJson::array({3}));
  const SimJson displays = SimJson::parse(plugged.events[1].at("displays").get<std::string>());
  ASSERT_EQ(displays.size(), 3u);
  // The first virtual display starts where the physical ones end, at 3200.
  EXPECT_EQ(displays[2].at("x"), 1920 + 1280);
  toggle("111111111", 1, true);
  // Number 1 was plugged after 3, yet the list comes back sorted.
  EXPECT_EQ(peers.peer("111111111")->at("platform_additions").at("corvidex_virtual_displays"), SimJson::array({1, 3}));
  EXPECT_THROW(toggle("111111111", 5, true), std::invalid_argument);
  // Index -1 with off removes 1 and 3 in one call, leaving the two physical displays.
  toggle("111111111", -1, false);
  EXPECT_EQ(peers.peer("111111111")->at("displays").size(), 2u);
  // The counting driver stops at 4 and at none; a peer without a driver plugs nothing.
  SimJson counting = *peers.peer("111111111");
  // The copy was taken after all virtual displays were unplugged, so it brings only the two
  // physical ones under a new id.
  counting["id"] = "111111199";
  counting["platform_additions"] = {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 3}};
  peers.put(counting);
  // The first call goes from 3 to 4 and the second is held at 4. The displays are rebuilt from the
  // count, so 2 physical and 4 virtual ones make 6.
  toggle("111111199", 0, true);
  toggle("111111199", 0, true);
  EXPECT_EQ(peers.peer("111111199")->at("platform_additions").at("amyuni_virtual_displays"), 4);
  EXPECT_EQ(peers.peer("111111199")->at("displays").size(), 6u);
  toggle("111111199", -1, false);
  // The count is already 0, so one more step down must leave it there rather than reach -1.
  toggle("111111199", 0, false);
  EXPECT_EQ(peers.peer("111111199")->at("platform_additions").at("amyuni_virtual_displays"), 0);
  EXPECT_THROW(toggle("222222222", 1, true), std::invalid_argument);
}

}  // namespace
}  // namespace cvx::core
