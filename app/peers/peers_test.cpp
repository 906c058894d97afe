/*
 * Checks the peer lists and the tab model against the fixture's core. A list test usually sets up
 * the core, asks it through bind() and pumps the loop until the event has reached the list. It
 * then compares ids, online marks, the kind of the last update and the number of changed signals;
 * where exact event contents matter, the event is handed to the list directly. The tab tests store
 * options before the models are made, or drive a finished model and read back what it stored. Time
 * moves by the fixture's clock, so posted updates and time limits are reached by advancing it.
 */
#include "testing/models_fixture.h"

namespace zr {
namespace {

using testing::coreControl;
using testing::ModelsTest;
using testing::pumpUntil;

class PeerLists : public ModelsTest {
protected:
  // Counts the changed signals since watch() and is never reset, so tests compare it with an
  // earlier value or a running total.
  int notes = 0;
  // Loads made before this call are not counted. A second call on the same list would count each
  // signal twice.
  void watch(Peers& p) {
    QObject::connect(&p, &Peers::changed, &p, [this] { ++notes; });
  }
  // Writes a list as text in its own order, with "+" behind the id of an online peer, so one
  // comparison covers order, ids and marks.
  std::vector<std::string> ids(const Peers& p) {
    std::vector<std::string> out;
    for (const auto& peer : p.peers()) out.push_back(peer->id() + (peer->online ? "+" : ""));
    return out;
  }
  // Loads a list without the core. The text stays below kDecodeAsideFrom in these tests, so the
  // new list is in place when handleLoad returns and the marks can be set on it right away.
  void loadDirect(Peers& p, const std::vector<std::pair<std::string, bool>>& peers, Json extra = Json::object()) {
    Json list = Json::array();
    for (const auto& [id, online] : peers) list.push_back(Json{{"id", id}});
    Json event = extra;
    event["name"] = p.loadEvent();
    // "peers" has to be a text that holds JSON, not a JSON array; an array would be ignored, as
    // BadLoadEvents shows.
    event["peers"] = list.dump();
    p.handleLoad(event);
    // The text carries ids only, so marks are set on the peer objects afterwards, without a
    // signal. A false here does not clear a mark that was carried over from the list before.
    for (const auto& [id, online] : peers)
      for (const auto& peer : p.peers())
        if (peer->id() == id && online) peer->online = true;
  }
};

TEST_F(PeerLists, FillFromTheCoresEventsAndNotifyOnlineChangesOnlyWhenSomethingChanged) {
  Peers& recent = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.event() == UpdateEvent::load; }));
  coreControl(core, "add_peer", {{"id", "111"}, {"hostname", "alpha"}, {"platform", "Linux"}});
  coreControl(core, "add_peer", {{"id", "222"}, {"hostname", "beta"}});
  watch(recent);
  testing::await(bind().mainLoadRecentPeers());
  // The answer to the call and the load event are separate, so awaiting the call is not enough:
  // the list is filled when the loop delivers the event.
  ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == 2; }));
  // The peer added last stands first.
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"222", "111"}));
  EXPECT_EQ(recent.peers()[1]->hostname, "alpha");
  EXPECT_EQ(notes, 1);

  // Sets what the core will answer; the list learns of it only through the query that follows.
  coreControl(core, "set_online_peers", {{"ids", {"111"}}});
  testing::await(bind().queryOnlines({"111", "222"}));
  ASSERT_TRUE(pumpUntil([&] { return notes == 2; }));
  EXPECT_EQ(recent.event(), UpdateEvent::online);
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"222", "111+"}));

  // The same answer again changes nothing: no notification, until one that does.
  testing::await(bind().queryOnlines({"111", "222"}));
  coreControl(core, "set_online_peers", {{"ids", {"222"}}});
  testing::await(bind().queryOnlines({"111", "222"}));
  // Waits for at least three, then runs until idle, so that a surplus signal from the unchanged
  // answer would show as a fourth. The last answer turns 111 off and 222 on in a single signal.
  ASSERT_TRUE(pumpUntil([&] { return notes >= 3; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(notes, 3);
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"222+", "111"}));

  // A reload keeps the marks of the ids that stay.
  testing::await(bind().mainLoadRecentPeers());
  ASSERT_TRUE(pumpUntil([&] { return notes == 4; }));
  EXPECT_EQ(recent.event(), UpdateEvent::load);
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"222+", "111"}));
}

TEST_F(PeerLists, FavouritesAndDiscoveredPeersComeFromTheirOwnEvents) {
  coreControl(core, "add_peer", {{"id", "111"}, {"hostname", "alpha"}});
  // 333 was never added as a peer, yet it gets an entry in the favourites beside 111.
  testing::await(bind().mainStoreFav({"111", "333"}));
  Peers& fav = list(PeersModelName::favorite);
  testing::await(bind().mainLoadFavPeers());
  ASSERT_TRUE(pumpUntil([&] { return fav.peers().size() == 2; }));
  EXPECT_EQ(ids(fav), (std::vector<std::string>{"111", "333"}));
  EXPECT_EQ(fav.peers()[0]->hostname, "alpha");

  Peers& lan = list(PeersModelName::lan);
  coreControl(core, "add_lan_peer", {{"id", "444"}, {"hostname", "gamma"}, {"platform", "Windows"}});
  testing::await(bind().mainLoadLanPeers());
  ASSERT_TRUE(pumpUntil([&] { return lan.peers().size() == 1; }));
  EXPECT_EQ(lan.peers()[0]->platform, "Windows");
  // The recent list may be still empty or hold the known peer 111; the favourite and discovered
  // loads must not have put their own entries at its front.
  EXPECT_TRUE(list(PeersModelName::recent).peers().empty() || list(PeersModelName::recent).peers()[0]->id() == "111");
}

TEST_F(PeerLists, ALoadKeepsTheMarksOfIdsThatStayAndReadsTheRestIds) {
  Peers& recent = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.event() == UpdateEvent::load; }));
  loadDirect(recent, {{"A", true}, {"B", false}});
  watch(recent);
  // A is gone, B stays and C is new. The "ids" text is split at the comma into the two rest ids.
  loadDirect(recent, {{"B", false}, {"C", false}}, Json{{"ids", "x,y"}});
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(recent.restPeerIds(), (std::vector<std::string>{"x", "y"}));
  // A load without "ids" empties the rest ids instead of keeping the earlier ones.
  loadDirect(recent, {{"B", false}});
  EXPECT_TRUE(recent.restPeerIds().empty());
  EXPECT_EQ(notes, 2);

  // Two peers of one id are both marked; an answer that changes nothing leaves the event as it was.
  loadDirect(recent, {{"D", false}, {"D", false}});
  recent.handleOnlines(Json{{"onlines", "D"}, {"offlines", ""}});
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"D+", "D+"}));
  const int before = notes;
  loadDirect(recent, {{"D", false}});
  // D kept its mark through the reload and Z is not in the list, so nothing changes: the one
  // signal counted is the load's, and the event stays at load.
  recent.handleOnlines(Json{{"onlines", "D"}, {"offlines", "Z"}});
  EXPECT_EQ(notes, before + 1);
  EXPECT_EQ(recent.event(), UpdateEvent::load);
}

// Two outcomes are told apart. An event without a "peers" text is ignored, and the list stays as
// it was without a signal. A text that cannot be decoded replaces the list with an empty one and
// signals; one peer of a wrong type is enough to lose the good ones beside it.
TEST_F(PeerLists, BadLoadEvents) {
  Peers& recent = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.event() == UpdateEvent::load; }));
  loadDirect(recent, {{"A", false}});
  watch(recent);
  struct Case {
    const char* name;
    Json event;
    bool notifies;
    size_t size;
  } cases[] = {
      {"no peers text", Json{{"name", "load_recent_peers"}}, false, 1},
      {"peers not a text", Json{{"name", "load_recent_peers"}, {"peers", Json::array()}}, false, 1},
      {"undecodable", Json{{"name", "load_recent_peers"}, {"peers", "[{"}}, true, 0},
      {"a peer of the wrong type", Json{{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"},{"alias":5}])"}}, true,
       0},
      {"the empty text", Json{{"name", "load_recent_peers"}, {"peers", ""}}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from one peer, so a size of 1 afterwards means the list was left alone and
    // 0 that it was replaced.
    loadDirect(recent, {{"A", false}});
    const int before = notes;
    recent.handleLoad(c.event);
    EXPECT_EQ(notes - before, c.notifies ? 1 : 0);
    EXPECT_EQ(recent.peers().size(), c.size);
  }
  EXPECT_TRUE(log.mentions("peers(): "));
}

TEST_F(PeerLists, TheFirstListOfANameIsTheOneThatHearsEvents) {
  // Made after the fixture's own list of that name, so the loader does not take its handlers.
  Peers second(*scope, PeersModelName::recent, LoadEvent::recent);
  coreControl(core, "add_peer", {{"id", "555"}});
  testing::await(bind().mainLoadRecentPeers());
  Peers& first = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return !first.peers().empty() && first.peers()[0]->id() == "555"; }));
  // Checked only after the first list has shown 555, when the event has surely been handed out.
  EXPECT_TRUE(second.peers().empty());
}

TEST_F(PeerLists, TheGroupListSharesTheGroupModelsPeers) {
  auto shared = groups().peers();
  *shared = {std::make_shared<Peer>("g1"), std::make_shared<Peer>("g2")};
  Peers& tab = groups().peersModel();
  // No "peers" text here: this list has a supplier, so the event only announces that the owner's
  // list is to be taken.
  Json load{{"name", LoadEvent::group}};
  ASSERT_TRUE(testing::runFlow(*scope, scope->get<PlatformFFI>().tryHandle(load)));
  ASSERT_EQ(tab.peers().size(), 2u);
  // The same list object and the same peers, not equal copies; that is why a mark set through the
  // tab shows up at the owner below.
  EXPECT_EQ(tab.peersList(), shared);
  EXPECT_EQ(tab.peers()[0].get(), (*groups().peers())[0].get());
  tab.handleOnlines(Json{{"onlines", "g2"}});
  EXPECT_TRUE((*groups().peers())[1]->online);
}

TEST_F(PeerLists, AnOwnersListThatGrewSinceItsLoadIsMarkedByIdToo) {
  auto shared = groups().peers();
  *shared = {std::make_shared<Peer>("g1")};
  Peers& tab = groups().peersModel();
  ASSERT_TRUE(testing::runFlow(*scope, scope->get<PlatformFFI>().tryHandle(Json{{"name", LoadEvent::group}})));
  watch(tab);
  // The owner adds a peer and removes none before it announces a load.
  shared->push_back(std::make_shared<Peer>("g2"));
  // The list object stays the same while its size goes from 1 to 3, so an index built at the load
  // would not know g2. The repeated id checks that both of its peers are found.
  shared->push_back(std::make_shared<Peer>("g2"));
  // The unknown id is passed over and g1 is offline already, so the two g2 peers account for the
  // single signal.
  tab.handleOnlines(Json{{"onlines", "g2,nobody"}, {"offlines", "g1"}});
  EXPECT_EQ(ids(tab), (std::vector<std::string>{"g1", "g2+", "g2+"}));
  EXPECT_EQ(notes, 1);
  shared->erase(shared->begin());
  tab.handleOnlines(Json{{"onlines", ""}, {"offlines", "g2"}});
  EXPECT_EQ(ids(tab), (std::vector<std::string>{"g2", "g2"}));
  // An id named on both sides ends offline, as the answer is applied side after side.
  tab.handleOnlines(Json{{"onlines", "g2"}, {"offlines", "g2"}});
  EXPECT_EQ(ids(tab), (std::vector<std::string>{"g2", "g2"}));
  // The last answer turned g2 on and off again. It leaves every mark as it was but still signals,
  // since marks changed on the way.
  EXPECT_EQ(notes, 3);
}

TEST_F(PeerLists, ALongListIsDecodedAsideAndALaterLoadWins) {
  Peers& recent = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.event() == UpdateEvent::load; }));
  loadDirect(recent, {{"A", true}});
  Json many = Json::array();
  // Adds 500 peers at a time until the text is long enough for the worker thread. The ids continue
  // from batch to batch, the second starting at 100500, so none repeats.
  for (int i = 0; many.dump().size() < Peers::kDecodeAsideFrom; ++i)
    for (int j = 0; j < 500; ++j) many.push_back(Json{{"id", std::to_string(100000 + i * 500 + j)}, {"hostname", "h"}});
  // Last in the list, so that back() finds the peer whose mark must carry over.
  many.push_back(Json{{"id", "A"}});
  watch(recent);
  recent.handleLoad(Json{{"name", recent.loadEvent()}, {"peers", many.dump()}});
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"A+"}));  // still the old list
  ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == many.size(); }));
  EXPECT_EQ(notes, 1);
  EXPECT_TRUE(recent.peers().back()->online);  // its mark carried over by id
  // 100001 is the second id generated, hence index 1 below.
  recent.handleOnlines(Json{{"onlines", "100001"}});
  EXPECT_TRUE(recent.peers()[1]->online);

  // A short load after a long one: the long one, decoded later, is dropped.
  recent.handleLoad(Json{{"name", recent.loadEvent()}, {"peers", many.dump()}});
  // Short enough to be decoded within the call, so it counts as the later load while the long text
  // is still with the worker.
  loadDirect(recent, {{"B", false}});
  ASSERT_TRUE(idle());
  // Gives the worker's result a chance to be delivered; without it the check could pass before the
  // outdated list had arrived.
  testing::pumpPosted(500);
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"B"}));
}

TEST_F(PeerLists, AStartLoadStandsForTheFirstBuildAndAnOpenRequestForAnyOther) {
  // The models asked once at start; the answer came (the fixture waited for it).
  Peers& recent = list(PeersModelName::recent);
  const int64_t atStart = core.calls("main_load_recent_peers");
  EXPECT_EQ(atStart, 1);
  auto reload = [&] { return bind().mainLoadRecentPeers(); };
  // The first build uses up the start's request, so the core is not asked again.
  requestLoad(*scope, recent, LoadRequest::onBuild, reload);
  EXPECT_EQ(core.calls("main_load_recent_peers"), atStart);
  // The start's request no longer stands, so this one reaches the core. The next finds it
  // unanswered and is dropped, which makes one more call for the two.
  requestLoad(*scope, recent, LoadRequest::onBuild, reload);
  requestLoad(*scope, recent, LoadRequest::onBuild, reload);  // while the first is open
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("main_load_recent_peers"), atStart + 1);
  // The earlier request has been answered by now, so a new one goes through.
  requestLoad(*scope, recent, LoadRequest::onBuild, reload);
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("main_load_recent_peers"), atStart + 2);

  // A view first built long after the start asks for itself.
  Peers later(*scope, "later list", "load_later_peers");
  int asked = 0;
  // Stands in for the core call and completes at once. No load event follows, so the call's own
  // answer has to end the wait, or the second request would be held back.
  auto answered = [&] {
    ++asked;
    SharedCompleter<void> done(*scope);
    done.complete();
    return done.future();
  };
  requestLoad(*scope, later, LoadRequest::atStart, answered);
  ASSERT_TRUE(idle());
  // Exactly the limit: the start's request covers a build only while less than 10000 ms have
  // passed, so at 10000 the build asks for itself.
  clock->advance(std::chrono::milliseconds(Peers::kStartLoadCovers));
  requestLoad(*scope, later, LoadRequest::onBuild, answered);
  EXPECT_EQ(asked, 2);
}

// The stored tab options as the models find them when they are made.
struct TabOptions {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string name;
  std::string visible, order, index, discovery;
  // The state the model must have after reading the texts above.
  std::array<bool, 5> shown;
  std::array<int, 5> orders;
  int current;
};

class PeerTabs : public ModelsTest, public ::testing::WithParamInterface<TabOptions> {
protected:
  // The options have to be stored before the models are made, because the tab model reads them
  // then.
  void beforeModels() override {
    const auto& p = GetParam();
    testing::await(bind().setLocalFrondOption("peer-tab-visible", p.visible));
    testing::await(bind().setLocalFrondOption("peer-tab-order", p.order));
    testing::await(bind().setLocalFrondOption("peer-tab-index", p.index));
    setLocal("disable-discovery-panel", p.discovery);
  }
};

TEST_P(PeerTabs, StoredOptionsAreTakenOnlyWhenWellFormed) {
  const auto& p = GetParam();
  EXPECT_EQ(tabs().tabVisible(), p.shown);
  EXPECT_EQ(tabs().orders(), p.orders);
  EXPECT_EQ(tabs().currentTab(), p.current);
  // Index 2 is the tab of discovered peers, the only one this option turns off.
  EXPECT_EQ(tabs().isEnabled()[2], p.discovery != "Y");
}

constexpr std::array<bool, 5> kAll{true, true, true, true, true};
constexpr std::array<int, 5> kOrder{0, 1, 2, 3, 4};

// Visibility needs five entries; in "mixed_visible" the text entry counts as shown. An order must
// name each of 0 to 4 once as a number, or the default order is used whole. A stored index that is
// hidden, disabled or out of range gives way to the first usable tab in order: index 0 hidden with
// order 2,0,1,3,4 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Options, PeerTabs,
    ::testing::Values(
        TabOptions{"none", "", "", "", "", kAll, kOrder, 0},
        TabOptions{
            "mixed_visible", "[true,false,\"x\",true,true]", "", "1", "", {true, false, true, true, true}, kOrder, 0},
        TabOptions{"four_visible_ignored", "[false,false,false,false]", "", "", "", kAll, kOrder, 0},
        TabOptions{"visible_not_json", "nope", "", "2", "", kAll, kOrder, 2},
        TabOptions{"reversed_order", "", "[4,3,2,1,0]", "3", "", kAll, {4, 3, 2, 1, 0}, 3},
        TabOptions{"repeated_order", "", "[0,1,2,3,3]", "", "", kAll, kOrder, 0},
        TabOptions{"short_order", "", "[0,1,2,3]", "", "", kAll, kOrder, 0},
        TabOptions{"text_in_order", "", "[0,1,\"2\",3,4]", "", "", kAll, kOrder, 0},
        TabOptions{"index_too_large", "", "", "7", "", kAll, kOrder, 0},
        TabOptions{"index_not_a_number", "", "", "abc", "", kAll, kOrder, 0},
        TabOptions{"first_hidden_takes_first_in_order",
                   "[false,true,true,true,true]",
                   "[2,0,1,3,4]",
                   "0",
                   "",
                   {false, true, true, true, true},
                   {2, 0, 1, 3, 4},
                   2},
        TabOptions{"discovery_disabled", "", "", "2", "Y", kAll, kOrder, 0}),
    [](const ::testing::TestParamInfo<TabOptions>& info) { return info.param.name; });

class TabModel : public ModelsTest {
protected:
  int notes = 0;
  // The base must run first, as it makes the tab model connected here. Signals from the start are
  // therefore not counted.
  void SetUp() override {
    ModelsTest::SetUp();
    QObject::connect(&tabs(), &PeerTabModel::changed, &tabs(), [this] { ++notes; });
  }
  PeerList shown(int n) {
    PeerList out;
    for (int i = 1; i <= n; ++i) out.push_back(std::make_shared<Peer>("p" + std::to_string(i)));
    return out;
  }
  // Sorted, so the tests do not depend on the order in which peers were selected.
  std::vector<std::string> selected() {
    std::vector<std::string> out;
    for (const auto& p : tabs().selectedPeers()) out.push_back(p->id());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TabModel, ReorderMovesAmongTheVisibleTabsAndStoresTheOrder) {
  PeerTabModel a(*scope);
  // Both models are made before an order is stored, so b starts from 0,1,2,3,4 and not from what a
  // is about to store.
  PeerTabModel b(*scope);
  // The new index is a gap in the list before the move: taking tab 0 to gap 3 puts it behind 1 and
  // 2, at position 2.
  a.reorder(0, 3);
  EXPECT_EQ(a.orders(), (std::array<int, 5>{1, 2, 0, 3, 4}));
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("peer-tab-order") == "[1,2,0,3,4]"; }));
  // Moving towards the front needs no such shift: tab 3 lands at position 1.
  b.reorder(3, 1);
  EXPECT_EQ(b.orders(), (std::array<int, 5>{0, 3, 1, 2, 4}));
  // Positions outside the list are ignored and leave the order as it was.
  b.reorder(0, 9);
  b.reorder(-1, 0);
  EXPECT_EQ(b.orders(), (std::array<int, 5>{0, 3, 1, 2, 4}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(bind().getLocalFrondOption("peer-tab-order"), "[0,3,1,2,4]");
  // A new model reads the order stored last, which is b's.
  EXPECT_EQ(PeerTabModel(*scope).orders(), (std::array<int, 5>{0, 3, 1, 2, 4}));
}

TEST_F(TabModel, HidingAndShowingTabsMovesTheCurrentTab) {
  tabs().setCurrentTab(1);
  // Hiding the current tab hands over to the first one still shown.
  tabs().setTabVisible(1, false);
  EXPECT_EQ(tabs().currentTab(), 0);
  for (int i : {0, 2, 3, 4}) tabs().setTabVisible(i, false);
  EXPECT_TRUE(tabs().visibleEnabledOrderedIndexs().empty());
  // With every tab hidden, the first one shown again becomes current.
  tabs().setTabVisible(3, true);
  EXPECT_EQ(tabs().currentTab(), 3);
  const int before = notes;
  // Neither a tab that is already shown nor an index outside the five tabs may signal.
  tabs().setTabVisible(3, true);
  tabs().setTabVisible(9, false);
  EXPECT_EQ(notes, before);
  ASSERT_TRUE(
      pumpUntil([&] { return bind().getLocalFrondOption("peer-tab-visible") == "[false,false,false,true,false]"; }));
  EXPECT_EQ(tabs().tabTooltip(0), "Recent sessions");
  // An index without a tab gives its number as text.
  EXPECT_EQ(tabs().tabTooltip(7), "7");
}

TEST_F(TabModel, ShiftClicksSelectAndDeselectRanges) {
  auto peers = shown(5);
  tabs().setCurrentTabCachedPeers(peers);
  EXPECT_TRUE(tabs().currentTabCachedPeers().empty());  // on the next turn
  // Advancing by zero is enough to run the posted update.
  clock->advance(std::chrono::milliseconds(0));
  ASSERT_EQ(tabs().currentTabCachedPeers().size(), 5u);

  tabs().select(peers[1]);
  EXPECT_TRUE(tabs().selectedPeers().empty());  // not in multi-selection mode
  tabs().setMultiSelectionMode(true);
  tabs().select(peers[1]);
  tabs().setShiftDown(true);
  // Selects from the last clicked peer, p2, through p4, both included.
  tabs().select(peers[3]);
  EXPECT_EQ(selected(), (std::vector<std::string>{"p2", "p3", "p4"}));
  // The last click was on p4, so p3 and p4 go and p2 stays.
  tabs().select(peers[2]);  // selected: the range from the last click deselects
  EXPECT_EQ(selected(), (std::vector<std::string>{"p2"}));
  tabs().setShiftDown(false);
  // Without shift only the clicked peer changes; the rest of the selection stays.
  tabs().select(peers[0]);
  EXPECT_EQ(selected(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(tabs().isPeerSelected("p1"));
  // Takes the five cached peers set at the top of the test.
  tabs().selectAll();
  EXPECT_EQ(selected().size(), 5u);
  // Leaving the mode clears the selection and the last clicked id, so a later range cannot start
  // from an old click.
  tabs().setMultiSelectionMode(false);
  EXPECT_TRUE(tabs().selectedPeers().empty());
  EXPECT_EQ(tabs().lastId(), "");
}

TEST_F(TabModel, CachedPeersNotifyOnlyBetweenEmptyAndNot) {
  tabs().setCurrentTabCachedPeers(shown(2));
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(notes, 1);
  // From two peers to three the list stays non-empty, so no signal follows, although the content
  // is new.
  tabs().setCurrentTabCachedPeers(shown(3));
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(notes, 1);
  tabs().setCurrentTabCachedPeers({});
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(notes, 2);
  tabs().setShiftDown(true);  // outside multi-selection mode: silent
  EXPECT_EQ(notes, 2);
}

}  // namespace
}  // namespace zr
