// The peer views: the wrapping grid's geometry, the sort, search and filter rules,
// the cap, the online polling on a manual clock, and the peer tab page's tabs,
// actions and selection toolbar over the real core stand-in.
#include "dialogs/controls/ui_text.h"
#include "dialogs/menu/popup_menu.h"
#include "foundation/async/async.h"
#include "peer_views/online_poller.h"
#include "peer_views/peer_card.h"
#include "peer_views/peer_filters.h"
#include "peer_views/peer_tab_page.h"
#include "peer_views/peer_view_values.h"
#include "peer_views/peers_view.h"
#include "peer_views/wrapping_grid.h"
#include "session/ffi.h"
#include "testing/models_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::coreControl;
using testing::ModelsTest;
using testing::pumpUntil;
using testing::await;

// ---- the wrapping grid

struct GridCase {
  const char* name;
  // sm counts on both sides of an item within a run, sc once between two runs. With 6 and 12, an
  // item 220 wide takes 220 + 2 * 6 = 232, so three need 696: they fit in 700 but not in 695.
  double width, sm, sc;
  std::vector<QSizeF> items;
  std::vector<QPointF> expected;  // (left, top)
};

class WrappingGrid : public ::testing::TestWithParam<GridCase> {};

// One layout object takes the items in order, because each position depends on the items placed
// before it.
TEST_P(WrappingGrid, PlacesItemsInRuns) {
  const GridCase& c = GetParam();
  WrappingTileLayout layout(c.width, c.sm, c.sc);
  for (size_t i = 0; i < c.items.size(); ++i)
    EXPECT_EQ(layout.updateGeometryForChildIndex(c.items[i]), c.expected[i]) << "item " << i;
}

const QSizeF kBig{220, 140};

// In the fourth case the item 140 high sets the height of its run, so the next run starts at 140 +
// 12 = 152 although its neighbours are just 42 high. In the last case 50 + 50 fills the width of
// 100 exactly and still fits; the item 1 wide then opens a new run at 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrappingGrid,
    ::testing::Values(
        GridCase{"three_per_run_at_700", 700, 6, 12, {kBig, kBig, kBig, kBig, kBig, kBig, kBig},
                 {{0, 0}, {232, 0}, {464, 0}, {0, 152}, {232, 152}, {464, 152}, {0, 304}}},
        GridCase{"two_per_run_at_695", 695, 6, 12, {kBig, kBig, kBig}, {{0, 0}, {232, 0}, {0, 152}}},
        GridCase{"wider_than_the_grid_goes_alone", 300, 6, 12, {{400, 40}, {100, 40}, {500, 40}},
                 {{0, 0}, {0, 52}, {0, 104}}},
        GridCase{"run_as_high_as_its_tallest", 700, 6, 12, {{220, 42}, {220, 140}, {220, 42}, {220, 42}},
                 {{0, 0}, {232, 0}, {464, 0}, {0, 152}}},
        GridCase{"zero_spacings_pack_edge_to_edge", 100, 0, 0, {{50, 20}, {50, 20}, {1, 20}, {30, 10}},
                 {{0, 0}, {50, 0}, {0, 20}, {1, 20}}}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return info.param.name; });

// The widget has no parent yet; the grid that asked for it takes it in.
QWidget* fixedItem(QSize size) {
  auto* w = new QWidget;
  w->setFixedSize(size);
  return w;
}

TEST(DynamicGrid, BuildsOnlyUpToTheCacheRegionAndReportsTheExtent) {
  DynamicGridView grid;
  // The scroll bar's width is added so that the viewport keeps 700 pixels beside the bar, enough
  // for the 696 that three cards need.
  grid.resize(700 + grid.verticalScrollBar()->sizeHint().width(), 300);
  grid.show();
  grid.setWrap(6, 12);
  int built = 0;
  grid.setItems(1000, [&](int) {
    ++built;
    return fixedItem(kBig.toSize());
  });
  // 300 visible + 250 cache: the runs at 0, 152, 304, 456, and the first item of the
  // run that starts below 550.
  EXPECT_EQ(grid.builtItems().size(), 13u);
  EXPECT_EQ(built, 13);
  // With 13 cards built the extent can only be an estimate. 1000 cards at three to a run make 334
  // runs, about 50768 pixels, and the check leaves a wide margin below that.
  EXPECT_GT(grid.contentExtent(), 152 * 300);

  grid.setItems(5, [](int) { return fixedItem(kBig.toSize()); });
  // All laid out: the lowest item's bottom, with no spacing after the last run.
  EXPECT_EQ(grid.contentExtent(), 152 + 140);
  grid.setItems(0, {});
  EXPECT_EQ(grid.contentExtent(), 0);
}

TEST(DynamicGrid, ScrollingBuildsMoreAndKeepsTheItemsAbove) {
  DynamicGridView grid;
  grid.resize(700, 300);
  grid.show();
  grid.setWrap(6, 12);
  grid.setItems(300, [](int) { return fixedItem(kBig.toSize()); });
  // This pointer turns null if scrolling deletes the first card, so it shows that items above the
  // viewport stay alive.
  QPointer<QWidget> first = grid.builtItems().front().data();
  grid.verticalScrollBar()->setValue(2000);
  EXPECT_TRUE(first);
  EXPECT_GT(grid.builtItems().size(), 15u);
  // Positions never depend on where a pass starts.
  EXPECT_EQ(grid.builtItems()[3]->geometry().topLeft(), QPoint(0, 152));
}

// A row is as wide as the viewport less 6 for each side, yet starts at x 0. Rows step by 45 + 12 =
// 57, which puts the third at 114.
TEST(DynamicGrid, RowsAreListRows) {
  DynamicGridView grid;
  grid.resize(500, 200);
  grid.show();
  grid.setRows(45, 6, 12);
  grid.setItems(3, [](int) { return new QWidget; });
  ASSERT_EQ(grid.builtItems().size(), 3u);
  EXPECT_EQ(grid.builtItems()[0]->geometry(), QRect(0, 0, grid.viewport()->width() - 12, 45));
  EXPECT_EQ(grid.builtItems()[1]->geometry().top(), 57);
  EXPECT_EQ(grid.builtItems()[2]->geometry().top(), 114);
}

// ---- sorting, search and filters

PeerPtr peer(const std::string& id, const std::string& host = {}, const std::string& user = {},
             const std::string& alias = {}, bool online = false, Json tags = Json::array(), const std::string& note = {}) {
  auto p = std::make_shared<Peer>(id);
  p->hostname = host;
  p->username = user;
  p->alias = alias;
  p->online = online;
  p->tags = std::move(tags);
  p->note = note;
  return p;
}

std::vector<std::string> idsOf(const PeerList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p->id());
  return out;
}

struct SortCase {
  const char* name;
  const char* key;
  PeerList peers;
  std::vector<std::string> expected;
};

class Sorting : public ::testing::TestWithParam<SortCase> {};

TEST_P(Sorting, OrdersByTheKey) {
  // sortPeers works in place, so it gets a copy of the case's list.
  PeerList list = GetParam().peers;
  sortPeers(list, GetParam().key);
  EXPECT_EQ(idsOf(list), GetParam().expected);
}

// Ids compare by character code, so B (66) comes before a (97). With an alias the alias is
// compared instead of the id: the keys zed, 2 and abc give the order 2, 3, 1. The status case also
// shows that ties keep their order, with 2 and 4 in front and 1 and 3 behind.
INSTANTIATE_TEST_SUITE_P(
    Keys, Sorting,
    ::testing::Values(
        SortCase{"id_by_character_code", "Remote ID", {peer("b"), peer("a"), peer("B")}, {"B", "a", "b"}},
        SortCase{"alias_before_id", "Remote ID", {peer("1", "", "", "zed"), peer("2"), peer("3", "", "", "abc")},
                 {"2", "3", "1"}},
        SortCase{"host_ignores_case", "Remote Host", {peer("1", "beta"), peer("2", "Alpha"), peer("3", "GAMMA")},
                 {"2", "1", "3"}},
        SortCase{"user_ignores_case", "Username", {peer("1", "", "bob"), peer("2", "", "Al")}, {"2", "1"}},
        SortCase{"online_first", "Status",
                 {peer("1"), peer("2", "", "", "", true), peer("3"), peer("4", "", "", "", true)},
                 {"2", "4", "1", "3"}},
        SortCase{"unknown_key_is_remote_id", "Colour", {peer("b"), peer("a")}, {"a", "b"}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return info.param.name; });

// Peer 300 has the text in its note alone, so it is found on the address book and group tabs but
// not with the default input. The query 20 finds 200 by part of its id, and a query of blanks
// counts as no search and passes all three.
TEST(Search, TrimsLowersAndLooksAtIdHostUserAliasAndOnSomeTabsTheNote) {
  PeerList list{peer("100", "my-abc-pc"), peer("200", "other"), peer("300", "x", "", "", false, Json::array(), "abc note")};
  MatchInput recent;
  EXPECT_EQ(idsOf(matchPeers("  AbC ", "Remote ID", list, recent)), (std::vector<std::string>{"100"}));
  for (PeerTabIndex tab : {PeerTabIndex::ab, PeerTabIndex::group}) {
    MatchInput in;
    in.tab = tab;
    EXPECT_EQ(idsOf(matchPeers("abc", "Remote ID", list, in)), (std::vector<std::string>{"100", "300"}));
  }
  EXPECT_EQ(idsOf(matchPeers("20", "Remote ID", list, recent)), (std::vector<std::string>{"200"}));
  EXPECT_EQ(matchPeers("   ", "Remote ID", list, recent).size(), 3u);
}

// Under Remote ID a sort would give a, b, c, and under Status the online a would come first;
// keepOrder must prevent both.
TEST(Search, TheRecentListKeepsTheCoresOrderUnderEveryKey) {
  PeerList list{peer("c", "", "", "", false), peer("a", "", "", "", true), peer("b")};
  MatchInput in;
  in.keepOrder = true;
  for (const char* key : PeerSortType::values)
    EXPECT_EQ(idsOf(matchPeers("", key, list, in)), (std::vector<std::string>{"c", "a", "b"})) << key;
}

struct TagCase {
  const char* name;
  std::vector<std::string> selected;
  bool intersection;
  std::vector<std::string> expected;
};

class TagFilter : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagFilter, PassesThePeersTheTagsSelect) {
  PeerList list{peer("none"), peer("x", "", "", "", false, Json{"x"}), peer("y", "", "", "", false, Json{"y"}),
                peer("xy", "", "", "", false, Json{"x", "y"})};
  std::vector<std::string> out;
  for (const auto& p : list)
    if (abTagFilter(GetParam().selected, GetParam().intersection, *p)) out.push_back(p->id());
  EXPECT_EQ(out, GetParam().expected);
}

// Untagged is not a tag a peer carries: it selects peers with no tags at all. In a union one match
// is enough, so Untagged with x passes none, x and xy. In an intersection a peer needs every
// selected tag, which leaves xy.
INSTANTIATE_TEST_SUITE_P(
    Rules, TagFilter,
    ::testing::Values(TagCase{"nothing_selected", {}, false, {"none", "x", "y", "xy"}},
                      TagCase{"only_untagged", {"Untagged"}, false, {"none"}},
                      TagCase{"untagged_and_x_union", {"Untagged", "x"}, false, {"none", "x", "xy"}},
                      TagCase{"x_and_y_union", {"x", "y"}, false, {"x", "y", "xy"}},
                      TagCase{"x_and_y_intersection", {"x", "y"}, true, {"xy"}}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// The search goes through the users and groups, not the peer's own text. SMITH matches the display
// name of user ann, and peer a belongs to her by login name. The text lab matches the group Lab,
// to which b belongs; c names Lab2, which is not among the groups.
TEST(GroupFilterRules, MatchesByUserOrGroupThenBySelection) {
  std::vector<UserPayload> users(1);
  users[0].name = "ann";
  users[0].displayName = "Ann Smith";
  std::vector<DeviceGroupPayload> groups{DeviceGroupPayload{"Lab"}};
  auto a = peer("1");
  a->loginName = "ann";
  auto b = peer("2");
  b->device_group_name = "Lab";
  auto c = peer("3");
  c->device_group_name = "Lab2";
  GroupFilterInput in;
  in.users = &users;
  in.deviceGroups = &groups;
  in.searchText = "SMITH";
  EXPECT_TRUE(groupFilter(in, *a));
  EXPECT_FALSE(groupFilter(in, *b));
  in.searchText = "lab";
  EXPECT_FALSE(groupFilter(in, *a));
  EXPECT_TRUE(groupFilter(in, *b));
  EXPECT_FALSE(groupFilter(in, *c));  // no group of exactly that name
  // With the search cleared, the selection alone decides, and the flag makes Lab a device group
  // and not a user.
  in.searchText.clear();
  in.selectedName = "Lab";
  in.isSelectedDeviceGroup = true;
  EXPECT_FALSE(groupFilter(in, *a));
  EXPECT_TRUE(groupFilter(in, *b));
}

// ---- the online polling

class Polling : public ::testing::Test {
protected:
  // The scope owns the clock; this plain pointer is kept to move time by hand. It must be declared
  // before scope, whose initializer uses it.
  ManualClock* clock = new ManualClock;
  WindowScope scope{0, std::unique_ptr<Clock>(clock)};
  std::vector<std::vector<std::string>> sent;
  bool isPublic = true;
  std::unique_ptr<OnlinePoller> poller;

  // The future is complete before it is handed out, so the poller has no real wait for the server
  // question.
  static CoreFuture<bool> answer(bool v) {
    SharedCompleter<bool> c;
    c.complete(v);
    return c.future();
  }

  // Returns once the poller's interval matches the answered kind of server, so the times in a test
  // count from a settled loop.
  void start() {
    poller = std::make_unique<OnlinePoller>(
        scope, [this](const std::vector<std::string>& ids) { sent.push_back(ids); },
        [this] { return answer(isPublic); });
    poller->start();
    // The first pass runs at once; the loop then waits 300 ms between passes.
    pumpUntil([&] { return poller->queryInterval() == (isPublic ? OnlinePoller::kPublicInterval : OnlinePoller::kOtherInterval); });
  }
  // Time moves in steps of 100 ms with the event loop run after each, so that the poller's loop
  // can resume and set its next 300 ms wait. A single large step would not give it those turns.
  void advance(int ms) {
    for (int t = 0; t < ms; t += 100) {
      clock->advance(std::chrono::milliseconds(100));
      QCoreApplication::processEvents();
    }
  }
  // Closing the scope ends the polling loop while the poller and the recorded queries still exist.
  void TearDown() override { scope.close(); }
};

// The query sent by setShownPeers does not count towards the limit: with three periodic ones it
// makes 4, and another 60 s add none. The steps of 20400 ms are an interval of 20 s plus room for
// one pass of the 300 ms loop. Focus starts the asking again, which gives the fifth.
TEST_F(Polling, OnThePublicServerAStableSetIsAskedThreeTimesThenNotUntilFocus) {
  start();
  poller->setShownPeers({"1", "2"});  // the load's own query
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"1", "2"}));
  advance(19000);
  EXPECT_EQ(sent.size(), 1u);
  advance(1400);
  EXPECT_EQ(sent.size(), 2u);
  advance(20400);
  EXPECT_EQ(sent.size(), 3u);
  advance(20400);
  EXPECT_EQ(sent.size(), 4u);
  advance(60000);
  EXPECT_EQ(sent.size(), 4u);
  poller->onWindowFocus();
  advance(400);
  EXPECT_EQ(sent.size(), 5u);
}

// The first query comes from setShownPeers, the second is there after 6.4 s and the third after
// 12.4 s. The blur makes the poller inactive, and 30 s then pass without a query.
TEST_F(Polling, AnotherServerIsAskedEverySixSecondsWhileTheWindowIsActive) {
  isPublic = false;
  start();
  poller->setShownPeers({"1"});
  advance(6400);
  EXPECT_EQ(sent.size(), 2u);
  advance(6000);
  EXPECT_EQ(sent.size(), 3u);
  advance(600);  // past a restore's 300 ms
  poller->onWindowBlur();
  EXPECT_FALSE(poller->isActive());
  advance(30000);
  EXPECT_EQ(sent.size(), 3u);
}

// The first blur comes 200 ms after the restore and is ignored; the second comes 600 ms after it
// and counts. A blur that counts also leaves the query count at its maximum, so no periodic query
// remains.
TEST_F(Polling, ABlurRightAfterARestoreLeavesTheViewActive) {
  start();
  advance(1000);
  poller->onWindowRestore();
  advance(200);
  poller->onWindowBlur();
  EXPECT_TRUE(poller->isActive());
  advance(400);
  poller->onWindowBlur();
  EXPECT_FALSE(poller->isActive());
  EXPECT_EQ(poller->queryCount(), OnlinePoller::kMaxQueryCount);
}

// A visible set has to stay unchanged for a while before it is asked for: nothing has gone out
// after 900 ms. By 1500 ms it has been sent twice, once for the change and once more by the loop's
// next pass.
TEST_F(Polling, ANewVisibleSetIsAskedOnceSettledAndAgainOnTheNextPass) {
  start();
  poller->onVisibilityChanged("7", 0.5);
  advance(900);
  EXPECT_TRUE(sent.empty());
  advance(600);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"7"}));
  EXPECT_EQ(sent[1], sent[0]);
  // Inactive: the change still sends its query, but no periodic one follows.
  advance(600);
  poller->onWindowBlur();
  poller->onVisibilityChanged("8", 1.0);
  advance(1600);
  EXPECT_EQ(sent.size(), 3u);
  advance(30000);
  EXPECT_EQ(sent.size(), 3u);
}

// The 450 ids go out as 200, 200 and 50. An id asked for within the current interval is left out
// of the next shown list's query, so narrowing and widening the list sends nothing, and the list
// of new and many[0] asks for new alone.
TEST_F(Polling, AShownListIsAskedInBatchesAndShownAgainAsksOnlyForIdsNotAskedLately) {
  start();
  std::vector<std::string> many;
  for (int i = 0; i < 450; ++i) many.push_back(std::to_string(100000 + i));
  poller->setShownPeers(many);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), OnlinePoller::kBatch);
  EXPECT_EQ(sent[2].size(), 50u);
  // A search narrows the list and widens it again: nothing new to ask.
  poller->setShownPeers({many.begin(), many.begin() + 10});
  poller->setShownPeers(many);
  EXPECT_EQ(sent.size(), 3u);
  poller->setShownPeers({"new", many[0]});
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], (std::vector<std::string>{"new"}));
  // Once an interval has passed, the periodic query asks for the whole shown set again.
  advance(20400);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].size(), 2u);
}

// The server question is still open when the scope closes and the poller is freed. Completing it
// afterwards must neither resume the loop on the freed poller nor send a query.
TEST_F(Polling, AScopeThatClosesWhileTheServerQuestionIsOpenEndsTheLoop) {
  SharedCompleter<bool> later;
  auto own = std::make_unique<Scope>(scope, "view");
  auto p = std::make_unique<OnlinePoller>(*own, [this](const std::vector<std::string>& ids) { sent.push_back(ids); },
                                          [later] { return later.future(); });
  p->start();
  own->close();
  p.reset();
  later.complete(false);  // the answer comes after the view went
  advance(1000);
  EXPECT_TRUE(sent.empty());
}

// Here stop() is not called: closing the window's scope is enough to end the loop, and just the
// query from setShownPeers remains.
TEST_F(Polling, TheLoopEndsWithItsScope) {
  start();
  poller->setShownPeers({"1"});
  scope.close();
  advance(60000);
  EXPECT_EQ(sent.size(), 1u);
}

// ---- the card

class Views : public ModelsTest {
protected:
  QWidget* root = nullptr;
  void SetUp() override {
    ModelsTest::SetUp();
    root = testing::showRoot(*scope, "root", 900, 700);
  }
  void TearDown() override {
    // The window's flows end first; then its root goes with everything laid in it.
    scope->close();
    delete root;
    root = nullptr;
    ModelsTest::TearDown();
  }
  // The records travel as JSON text inside the message, hence the dump, and the message is named
  // after the list's own load event.
  void load(Peers& p, const Json& records) {
    p.handleLoad(Json{{"name", p.loadEvent()}, {"peers", records.dump()}});
  }
  // The tab model takes a shown list on the next turn of the window's clock.
  void turn() { clock->advance(std::chrono::milliseconds(0)); }
  // Ids start at 100000 so that they have the same length, which makes their text order equal to
  // their number order, and record i has the id 100000 + i.
  static Json records(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(Json{{"id", std::to_string(100000 + i)}, {"hostname", "h" + std::to_string(i)}});
    return list;
  }
};

// An id of digits is grouped by threes, while abc stays as it is. The name line joins user and
// host with an at sign and drops the missing part. Of 30 tags 25 get a colour mark, but the
// tooltip still names them up to t29. Two peers with the same id get the same colour.
TEST_F(Views, CardTextsFollowTheRules) {
  Peer p("123456789");
  EXPECT_EQ(peerCardTitle(p), "123 456 789");
  Peer named("abc");
  EXPECT_EQ(peerCardTitle(named), "abc");
  p.username = "ann";
  EXPECT_EQ(peerCardNameLine(p, false), "ann");
  p.hostname = "box";
  EXPECT_EQ(peerCardNameLine(p, false), "ann@box");
  EXPECT_EQ(peerCardNameLine(p, true), "box");
  p.username.clear();
  p.hostname.clear();
  EXPECT_EQ(peerCardNameLine(p, false), "");
  Json tags = Json::array();
  for (int i = 0; i < 30; ++i) tags.push_back("t" + std::to_string(i));
  p.tags = tags;
  EXPECT_EQ(peerCardTagColors(*scope, p).size(), 25u);
  EXPECT_TRUE(peerCardTagsTooltip(*scope, p).endsWith("t28, t29"));
  p.tags = Json::array();
  EXPECT_TRUE(peerCardTagsTooltip(*scope, p).isEmpty());
  EXPECT_EQ(peerCardColor(p), peerCardColor(Peer("123456789")));
}

// Host and name contain markup on purpose. A QLabel left on its default format would detect and
// render it, so each label of the card is checked for the plain format.
TEST_F(Views, PeerTextIsShownPlainAndNotesOnlyOnBookTabs) {
  auto p = peer("1", "<b>host</b>", "", "<i>name</i>", false, Json::array(), "a note");
  for (auto [tab, noteShown] : {std::pair{PeerTabIndex::recent, false}, std::pair{PeerTabIndex::ab, true}}) {
    PeerCard card(*scope, p, tab, {}, {});
    for (auto* l : card.findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_EQ(card.findChild<QLabel*>("peerCardNote") != nullptr, noteShown);
  }
}

// The callback adds one when the id is 42, so the count also checks which id the card passes on.
// In multi-selection mode the same double click leaves the count at 1, and the card shows a
// selection mark.
TEST_F(Views, ADoubleClickConnectsOnlyOutsideMultiSelection) {
  int connects = 0;
  auto* card = new PeerCard(*scope, peer("42"), PeerTabIndex::recent,
                            [&](QWidget*, const std::string& id) { connects += id == "42"; }, {}, root);
  card->resize(kGridCardSize);
  card->show();
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(100, 50));
  EXPECT_EQ(connects, 1);
  tabs().setMultiSelectionMode(true);
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(100, 50));
  EXPECT_EQ(connects, 1);
  ASSERT_NE(card->selectionMark(), nullptr);
}

// The card's menu is the card's flow: the card going ends it, whether the menu still waits
// on the core for its entries or stands open over the card.
TEST_F(Views, ACardThatGoesEndsItsMenusFlowWhileTheMenuIsBuiltOrShown) {
  auto makeCard = [&] {
    auto* card = static_cast<PeerCard*>(buildPeerCard(*scope, peer("42"), PeerTabIndex::recent));
    card->setParent(root);
    card->resize(kGridCardSize);
    card->show();
    return card;
  };
  ASSERT_TRUE(idle());
  // The baseline for the checks below: a flow still alive after its card went would leave the
  // count above it.
  const size_t before = scope->guard()->liveFlows();

  PeerCard* card = makeCard();
  const int64_t asked = core.calls("main_get_fav");
  // Scripted as silent, the core takes the call but sends no answer, which holds the menu's flow
  // at its wait until the card is deleted.
  core.script("main_get_fav", {{"silent", true}});
  QTest::mouseClick(card->moreButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_get_fav") > asked; }));
  ASSERT_GT(scope->guard()->liveFlows(), before) << "the menu's flow waits on the core";
  delete card;
  EXPECT_EQ(scope->guard()->liveFlows(), before) << "the menu's flow ended with its card";
  // An empty script brings the normal answers back for the second half, where the menu does open.
  core.script("main_get_fav", nlohmann::json::object());
  // The call went with the flow that awaited it: a late answer finds nobody listening.
  EXPECT_FALSE(core.postFromCoreThread(core.lastPort("main_get_fav"), nlohmann::json::array({0, nlohmann::json::array()})));
  ASSERT_TRUE(idle());
  EXPECT_EQ(openMenuRoute(root), nullptr);

  card = makeCard();
  QTest::mouseClick(card->moreButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return openMenuRoute(root) != nullptr; }));
  // This time the menu stands open. Deleting the card must take the menu route away at once and
  // leave no flow waiting for a choice.
  delete card;
  EXPECT_EQ(openMenuRoute(root), nullptr);
  ASSERT_TRUE(idle()) << "nothing waits on the menu that went with its card";
  EXPECT_EQ(scope->guard()->liveFlows(), before);
}

// A connect is the window's flow and runs on when its card goes while it waits on the core.
TEST_F(Views, AConnectGoesOnWhenItsCardGoesWhileItWaitsOnTheCore) {
  auto p = peer("42");
  p->alias = "desk";
  auto* card = buildPeerCard(*scope, p, PeerTabIndex::ab);
  card->setParent(root);
  card->resize(kGridCardSize);
  card->show();
  ASSERT_TRUE(idle());
  // The connect reaches this call after the peer option has been answered, so a higher count
  // proves that the flow went on without its card.
  const int64_t relays = core.calls("main_handle_relay_id");
  core.script("main_get_peer_option", {{"silent", true}});
  const int64_t asked = core.calls("main_get_peer_option");
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(100, 50));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_get_peer_option") > asked; }));
  delete card;
  core.script("main_get_peer_option", nlohmann::json::object());
  // Unlike in the menu test, the late answer still finds a listener, because the connect belongs
  // to the window and not to the card.
  ASSERT_TRUE(core.postFromCoreThread(core.lastPort("main_get_peer_option"), nlohmann::json::array({0, "desk"})));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_handle_relay_id") > relays; }));
  ASSERT_TRUE(idle());
}

TEST_F(Views, AClickOrALongPressSelectsInMultiSelection) {
  auto p = peer("42");
  auto* card = new PeerCard(*scope, p, PeerTabIndex::recent, {}, {}, root);
  card->resize(kGridCardSize);
  card->show();
  tabs().setMultiSelectionMode(true);
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(100, 50));
  EXPECT_TRUE(tabs().isPeerSelected("42"));
  // Holding the press for 500 ms toggles the selection by itself, here from on to off. The release
  // that follows must not count as a click, which would select the peer again.
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(100, 50));
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(tabs().isPeerSelected("42"));
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(100, 50));
  EXPECT_FALSE(tabs().isPeerSelected("42"));
}

// The card listens to the shared layout value and changes without being rebuilt. For the list
// layout just the height is checked, since a row gets its width from the grid.
TEST_F(Views, TheCardFollowsTheLayout) {
  PeerCard card(*scope, peer("1"), PeerTabIndex::recent, {}, {});
  EXPECT_EQ(card.sizeHint(), kGridCardSize);
  peerViewValues(*scope).peerCardUiType.set(PeerUiType::tile);
  EXPECT_EQ(card.sizeHint(), kTileCardSize);
  peerViewValues(*scope).peerCardUiType.set(PeerUiType::list);
  EXPECT_EQ(card.sizeHint().height(), kListRowHeight);
}

// ---- the peers view

TEST_F(Views, ShowsAtMostAThousandAndHandsThemToTheTabModel) {
  Peers& recent = list(PeersModelName::recent);
  load(recent, records(1500));
  auto* view = new PeersView(*scope, PeerTabIndex::recent, recent, {}, {}, root);
  view->resize(800, 500);
  view->show();
  EXPECT_EQ(view->shown().size(), 1000u);
  EXPECT_EQ(view->shown().front()->id(), "100000");
  EXPECT_LT(view->grid()->builtItems().size(), 100u);
  // The comma runs turn() before each check. The manual clock does not move by itself, so without
  // it the tab model would not take the list.
  ASSERT_TRUE(pumpUntil([&] { return turn(), tabs().currentTabCachedPeers().size() == 1000; }));
  tabs().setMultiSelectionMode(true);
  tabs().selectAll();
  EXPECT_EQ(tabs().selectedPeers().size(), 1000u);
  delete view;
}

TEST_F(Views, AnOnlineAnswerUpdatesTheCardsWhereTheyAre) {
  Peers& recent = list(PeersModelName::recent);
  load(recent, records(60));
  auto* view = new PeersView(*scope, PeerTabIndex::recent, recent, {}, {}, root);
  view->resize(800, 400);
  view->show();
  view->grid()->verticalScrollBar()->setValue(600);
  const int scrolled = view->grid()->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  // Item 12 is the peer 100012 that the answer below marks as online. The guarded pointer and the
  // comparison afterwards show that this very card was updated, not replaced by a new one.
  QPointer<QWidget> card = view->grid()->builtItems()[12].data();
  recent.handleOnlines(Json{{"onlines", "100012"}, {"offlines", ""}});
  EXPECT_EQ(view->grid()->verticalScrollBar()->value(), scrolled);
  ASSERT_TRUE(card);
  EXPECT_EQ(card, view->grid()->builtItems()[12].data());
  EXPECT_NE(card->findChild<QWidget*>("online"), nullptr);
  delete view;
}

// The lan list is used because it does get sorted. Loaded as 3, 1, 2, it comes out as 1, 2, 3
// under the fallback key. By host, ignoring case, Alpha, my-abc-pc and zeta give 2, 1, 3. The
// search text is trimmed and lowered and finds peer 1 by its host.
TEST_F(Views, SearchAndSortRecomputeAndAnUnknownKeyIsStoredAsRemoteId) {
  Peers& lan = list(PeersModelName::lan);
  load(lan, Json::array({Json{{"id", "3"}, {"hostname", "zeta"}}, Json{{"id", "1"}, {"hostname", "my-abc-pc"}},
                         Json{{"id", "2"}, {"hostname", "Alpha"}}}));
  peerViewValues(*scope).peerSort.set("Nonsense");
  auto* view = new PeersView(*scope, PeerTabIndex::lan, lan, {}, {}, root);
  EXPECT_EQ(idsOf(view->shown()), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("peer-sorting") == "Remote ID"; }));
  peerViewValues(*scope).peerSort.set("Remote Host");
  EXPECT_EQ(idsOf(view->shown()), (std::vector<std::string>{"2", "1", "3"}));
  peerViewValues(*scope).peerSearchText.set(" ABC ");
  EXPECT_EQ(idsOf(view->shown()), (std::vector<std::string>{"1"}));
  peerViewValues(*scope).peerSearchText.set("");
  delete view;
}

// The group list's load event has no tip of its own, so its view falls back to the plain text
// Empty.
TEST_F(Views, EmptyListsShowTheirTip) {
  auto* view = new PeersView(*scope, PeerTabIndex::lan, list(PeersModelName::lan), {}, {}, root);
  EXPECT_TRUE(view->showsEmpty());
  EXPECT_EQ(emptyTipKey(LoadEvent::lan), "empty_lan_tip");
  EXPECT_EQ(view->emptyTip()->text(), translateUi(*scope, "empty_lan_tip"));
  delete view;
  auto* group = new PeersView(*scope, PeerTabIndex::group, groups().peersModel(), {}, {}, root);
  EXPECT_EQ(group->emptyTip()->text().toStdString(), "Empty");
  delete group;
}

// ---- the peer tab page

class TabPage : public Views {
protected:
  PeerTabPage* page = nullptr;
  void showPage() {
    // The window's global session object, whose dialog manager asks before a delete.
    if (!scope->locator().isRegistered<FFI>()) scope->locator().put(std::make_shared<FFI>(*scope));
    page = new PeerTabPage(*scope, root);
    page->resize(880, 600);
    page->show();
    // The tests click at the centres of the tab icons, so the page has to be laid out first.
    ASSERT_TRUE(pumpUntil([&] { return page->switchBar()->width() > 0; }));
  }
  // The page goes while the scope is still open. Deleting it also takes it out of root's children,
  // so the base class does not delete it a second time with root.
  void TearDown() override {
    delete page;
    Views::TearDown();
  }
  // The click is sent to the bar at the icon's centre, not to the icon, because the bar handles
  // presses and drags itself.
  void clickItem(int tab) {
    for (auto& [t, w] : page->switchBar()->items())
      if (t == tab) {
        const QPoint at = w->geometry().center();
        QTest::mouseClick(page->switchBar(), Qt::LeftButton, {}, at);
        return;
      }
    ADD_FAILURE() << "no item for tab " << tab;
  }
  std::vector<int> shownTabs() {
    std::vector<int> out;
    for (auto& [t, w] : page->switchBar()->items()) out.push_back(t);
    return out;
  }
};

TEST_F(TabPage, TabsFollowTheModelsOrderAndVisibility) {
  showPage();
  EXPECT_EQ(shownTabs(), (std::vector<int>{0, 1, 2, 3, 4}));
  // The second number is a slot between items, counted before the item is taken out: 0 goes into
  // the gap in front of 3 and so ends up at index 2.
  tabs().reorder(0, 3);
  EXPECT_EQ(shownTabs(), (std::vector<int>{1, 2, 0, 3, 4}));
  tabs().setTabVisible(2, false);
  EXPECT_EQ(shownTabs(), (std::vector<int>{1, 0, 3, 4}));
  // A drag of the first icon past the third moves it there.
  QWidget* bar = page->switchBar();
  const QPoint from = page->switchBar()->items()[0].second->geometry().center();
  // Ten pixels past the centre of the third icon means the gap behind it. From 1, 0, 3, 4 the drop
  // therefore gives 0, 3, 1, 4, and the hidden tab 2 stays hidden.
  const QPoint to = page->switchBar()->items()[2].second->geometry().center() + QPoint(10, 0);
  QTest::mousePress(bar, Qt::LeftButton, {}, from);
  // The event is built by hand so that it carries the left button as held down, as in a real drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(to), bar->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
  EXPECT_EQ(shownTabs(), (std::vector<int>{0, 3, 1, 4}));
}

// A contentTab of -1 stands for the empty area. The menu must open from there as well, or no
// hidden tab could be brought back from the page, and it lists the five tabs although none is
// shown.
TEST_F(TabPage, WithEveryTabHiddenTheEmptyAreaStillOpensTheVisibilityMenu) {
  showPage();
  for (int i = 0; i < 5; ++i) tabs().setTabVisible(i, false);
  EXPECT_EQ(page->contentTab(), -1);
  QTest::mousePress(page->content(), Qt::RightButton, {}, QPoint(10, 10));
  ASSERT_TRUE(pumpUntil([&] { return openMenuRoute(page) != nullptr; }));
  EXPECT_EQ(openMenuRoute(page)->menu()->items().size(), 5u);
}

TEST_F(TabPage, ClickingATabSwitchesTheViewAndStoresTheIndex) {
  showPage();
  EXPECT_EQ(page->contentTab(), 0);
  // The recent tab keeps the core's order, so it offers no sort button; the tab with index 2 does.
  EXPECT_FALSE(page->action("sort")->isVisibleTo(page));
  clickItem(2);
  EXPECT_EQ(tabs().currentTab(), 2);
  EXPECT_EQ(page->contentTab(), 2);
  EXPECT_TRUE(page->action("sort")->isVisibleTo(page));
  // The index is stored through a call that is not awaited, so the test waits until it can be read
  // back.
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("peer-tab-index") == "2"; }));
}

TEST_F(TabPage, ChoosingALayoutStoresItAndClosesTheMenu) {
  showPage();
  page->openViewMenu(page->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(pumpUntil([&] { return openMenuRoute(page) != nullptr; }));
  // The number in the object name is the PeerUiType value, and 2 is the list layout.
  auto* list = openMenuRoute(page)->menu()->findChild<QWidget*>("viewChoice2");
  ASSERT_NE(list, nullptr);
  QTest::mouseClick(list, Qt::LeftButton);
  EXPECT_EQ(peerViewValues(*scope).peerCardUiType.value(), PeerUiType::list);
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("peer-card-ui-type") == "2"; }));
  // A menu that is closing may still have its route for a moment; one that can no longer be popped
  // counts as closed.
  ASSERT_TRUE(pumpUntil([&] { return openMenuRoute(page) == nullptr || !openMenuRoute(page)->canPop(); }));
}

TEST_F(TabPage, ChoosingASortKeyKeepsTheMenuOpen) {
  showPage();
  page->openSortMenu(page->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(pumpUntil([&] { return openMenuRoute(page) != nullptr; }));
  auto* status = openMenuRoute(page)->menu()->findChild<QWidget*>("sortChoice Status");
  ASSERT_NE(status, nullptr);
  QTest::mouseClick(status, Qt::LeftButton);
  EXPECT_EQ(peerViewValues(*scope).peerSort.value(), "Status");
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("peer-sorting") == "Status"; }));
  // Unlike the layout menu, this one must still be open after the choice, so its route can still
  // be popped.
  EXPECT_TRUE(openMenuRoute(page)->canPop());
}

// Loading starts the first turn at once. After 210 ms that turn of 200 ms is over and, as the
// groups still load, a second has begun. When loading ends, the second turn is finished and no
// third follows, so the angle stops at 2 * 360 = 720.
TEST_F(TabPage, TheRefreshButtonTurnsForAsLongAsTheGroupsLoad) {
  showPage();
  PeerActionButton* refresh = page->action("refreshGroup");
  groups().groupLoading.set(true);
  EXPECT_EQ(refresh->turns(), 1);
  clock->advance(std::chrono::milliseconds(210));
  EXPECT_EQ(refresh->turns(), 2);
  groups().groupLoading.set(false);
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(refresh->turns(), 2);
  EXPECT_DOUBLE_EQ(refresh->angle(), 720);
}

// A stored number above the highest layout value, such as 7, is read as the last layout, the list.
TEST_F(TabPage, AStoredLayoutIsReadWhenThePageIsMade) {
  for (auto [stored, type] : {std::pair{"1", PeerUiType::tile}, std::pair{"7", PeerUiType::list},
                              std::pair{"0", PeerUiType::grid}}) {
    await(bind().setLocalFrondOption("peer-card-ui-type", stored));
    PeerTabPage p(*scope);
    EXPECT_EQ(peerViewValues(*scope).peerCardUiType.value(), type) << stored;
  }
}

TEST_F(TabPage, DeletingRecentPeersCallsTheCoreForEachThenReloadsOnce) {
  coreControl(core, "add_peers", {{"peers", Json::array({Json{{"id", "111"}}, Json{{"id", "222"}}, Json{{"id", "333"}}})}});
  // The start's load stands for the page's first build: the core announces the new peers.
  await(bind().mainLoadRecentPeers());
  showPage();
  Peers& recent = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == 3; }));
  ASSERT_TRUE(pumpUntil([&] { return turn(), tabs().currentTabCachedPeers().size() == 3; }));
  EXPECT_TRUE(page->action("select")->isVisibleTo(page));
  page->action("select")->click();
  // In selection mode the toolbar takes the place of the header, so one is visible and the other
  // is not.
  EXPECT_TRUE(page->selectionBar()->isVisibleTo(page));
  EXPECT_FALSE(page->header()->isVisibleTo(page));
  // Choosing the first and the third peer, 111 and 333, leaves 222 in the middle, which shows that
  // the right records went and not just the right number.
  tabs().select(recent.peers()[0]);
  tabs().select(recent.peers()[2]);
  EXPECT_EQ(page->selectedCount()->text().toStdString(), "2 Selected");
  EXPECT_TRUE(page->action("addFav")->isVisibleTo(page));
  page->action("delete")->click();
  QWidget* ok = nullptr;
  // The confirm dialog is looked up under root and waited for, because it opens some turns after
  // the click.
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* b : root->findChildren<QPushButton*>())
      if (b->text() == "OK" && b->isVisible()) ok = b;
    return ok != nullptr;
  }));
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == 1; }));
  EXPECT_EQ(recent.peers()[0]->id(), "222");
  EXPECT_FALSE(tabs().multiSelectionMode());
  // Two peers were deleted but there is a single toast: the success is reported for the whole
  // action, not per peer.
  EXPECT_EQ(ui->plainToasts, (std::vector<std::string>{"Successful"}));
}

// Peer 222 is a favourite already and is also selected. It must not be stored twice and keeps its
// place in front, so the result has two entries, with the new id behind it.
TEST_F(TabPage, AddToFavouritesAppendsNewIdsInSelectionOrder) {
  coreControl(core, "add_peers", {{"peers", Json::array({Json{{"id", "111"}}, Json{{"id", "222"}}})}});
  await(bind().mainStoreFav({"222"}));
  await(bind().mainLoadRecentPeers());
  showPage();
  Peers& recent = list(PeersModelName::recent);
  ASSERT_TRUE(pumpUntil([&] { return recent.peers().size() == 2; }));
  tabs().setMultiSelectionMode(true);
  tabs().select(recent.peers()[1]);
  tabs().select(recent.peers()[0]);
  page->action("addFav")->click();
  // Leaving multi-selection mode is the sign that the action is finished, so the stored favourites
  // are read after it.
  ASSERT_TRUE(pumpUntil([&] { return !tabs().multiSelectionMode(); }));
  const auto favs = await(bind().mainGetFav()).toVector();
  ASSERT_EQ(favs.size(), 2u);
  EXPECT_EQ(favs[0], "222");
}

}  // namespace
}  // namespace zr
