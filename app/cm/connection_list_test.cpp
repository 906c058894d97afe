/*
 * Drives the connection list, its cards, the click guard and the side-page layout against a
 * scriptable core and a hand-moved clock. Clients reach the list in two ways: as events passed
 * straight to it, or by adding them to the core and letting the list fetch them. The tests then
 * compare the list, its tabs and the core's own state. Window actions are replaced by counters, so
 * hiding, closing or minimizing shows up as a number. Nothing timed happens until the clock is
 * advanced, and the asynchronous work this starts must be pumped before a result is checked.
 */
#include "cm/click_guard.h"
#include "cm/connection_card.h"
#include "cm/connection_list.h"
#include "cm/server_page.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "session/ffi.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <set>
#include <QPushButton>

namespace zr::testing {
namespace {

// Builds a complete client record, as the list refuses one that lacks a field such as
// port_forward. Tests change single fields afterwards to get the connection kind they need.
OJson record(int64_t id, const std::string& peer, bool authorized = true) {
  OJson r = OJson::parse(R"({"id":0,"authorized":true,"is_file_transfer":false,"is_view_camera":false,
    "is_terminal":false,"port_forward":"","name":"Ann","avatar":"","peer_id":"","keyboard":true,
    "clipboard":true,"audio":true,"file":true,"restart":true,"recording":true,"block_input":false,
    "privacy_mode":false,"disconnected":false,"from_switch":false,"in_voice_call":false,
    "incoming_voice_call":false})");
  r["id"] = id;
  r["peer_id"] = peer;
  r["authorized"] = authorized;
  return r;
}
// The client travels as JSON text inside the event, not as a nested object, hence the dump().
OJson added(const OJson& r) { return {{"name", "add_connection"}, {"client", r.dump()}}; }
// Both values are taken as raw JSON so that a test can send a wrong type or spelling, such as the
// number 1 for the id "1".
OJson removed(const OJson& id, const OJson& close) {
  return {{"name", "on_client_remove"}, {"id", id}, {"close", close}};
}

// Holds one list on a fresh scope for each test. The core is shared between tests, so setup must
// empty it first, or leftover clients would upset the counts.
class ConnectionManagerTest : public ::testing::Test, public CoreScope {
protected:
  void SetUp() override {
    core.reset();
    // Connections that an earlier test left in the core.
    for (const auto& c : nlohmann::json::parse(await(bind().cmGetClientsState())))
      await(bind().cmCloseConnection(c.value("id", 0)));
    // The server model's tick checks the clients only when the desktop type is cm, so without this
    // line the tick tests would never count.
    scope->desktopType = DesktopType::cm;
    // Installed before the FFI is built, because the list is looked up on that FFI right
    // afterwards.
    installConnectionList(*scope);
    ffi = std::make_shared<FFI>(*scope);
    list = connectionListOf(*ffi);
    ASSERT_NE(list, nullptr);
    // The counters stand in place of real window actions, so each call can be counted without a
    // window.
    list->window.show = [this] { ++shown; };
    list->window.hide = [this] { ++hidden; };
    list->window.close = [this] { ++closes; };
    list->window.minimize = [this] { ++minimized; };
    list->window.toFront = [this] { ++fronted; };
  }
  void TearDown() override {
    // The scope closes while the FFI still exists, since tasks spawned on the session refer to the
    // server model that the FFI holds.
    scope->close();
    ffi.reset();
    closeScope();
  }
  // Lets the work of one tick finish before the next one starts, so n ticks mean n completed
  // updates. A failed assertion here leaves only this helper, not the calling test.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock->advance(ConnectionList::kTick);
      ASSERT_TRUE(idle());
    }
  }
  // Keeps the tab order, so a comparison also proves that a new connection is placed last.
  std::vector<std::string> tabKeys() {
    std::vector<std::string> keys;
    for (const auto& t : list->tabController().state().tabs) keys.push_back(t.key);
    return keys;
  }

  std::shared_ptr<FFI> ffi;
  // Borrowed from ffi and not deleted here; it must not be used after ffi is reset.
  ConnectionList* list = nullptr;
  int shown = 0, hidden = 0, closes = 0, minimized = 0, fronted = 0;
};

// Follows entries through waiting, accepted, ended and removed, comparing the tabs after the steps
// that may change them. Tab keys are the connection ids written as text.
TEST_F(ConnectionManagerTest, EventsKeepTheListAndTheTabsInStep) {
  list->addConnection(added(record(1, "111", false)));
  list->addConnection(added(record(2, "222")));
  EXPECT_EQ(tabKeys(), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(list->find(1)->authorized);
  // The waiting one is accepted by the core: same entry, no second tab.
  OJson again = record(1, "111");
  // A second changed field shows that the whole record is taken over, not just the authorized
  // flag.
  again["privacy_mode"] = true;
  list->addConnection(added(again));
  EXPECT_EQ(tabKeys(), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(list->find(1)->authorized);
  EXPECT_TRUE(list->find(1)->privacyMode);
  // "TRUE" is not "true": the entry stays as ended.
  list->onClientRemove(removed("2", "TRUE"));
  ASSERT_NE(list->find(2), nullptr);
  EXPECT_TRUE(list->find(2)->disconnected);
  // The same peer connects again: the ended entry goes, the new one is last.
  list->addConnection(added(record(3, "222")));
  EXPECT_EQ(tabKeys(), (std::vector<std::string>{"1", "3"}));
  // A number for the id is not the core's form: nothing changes.
  list->onClientRemove(removed(1, "true"));
  EXPECT_EQ(list->clients().size(), 2u);
  // With the id as text and close exactly "true", the entry and its tab go, leaving only 3.
  list->onClientRemove(removed("1", "true"));
  EXPECT_EQ(tabKeys(), (std::vector<std::string>{"3"}));
}

TEST_F(ConnectionManagerTest, BadRecordsAndUnknownIdsChangeNothing) {
  OJson bad = record(1, "111");
  // One missing field is enough for the record to be dropped without adding an entry.
  bad.erase("port_forward");
  list->addConnection(added(bad));
  EXPECT_TRUE(list->clients().empty());
  list->addConnection(added(record(1, "111")));
  OJson call = record(9, "999");
  call["incoming_voice_call"] = true;
  int changes = 0;
  // Connected after connection 1 was added, so only signals from the voice call updates are
  // counted.
  QObject::connect(list, &ConnectionList::changed, [&] { ++changes; });
  // Id 9 is not in the list, so the update neither adds an entry nor signals a change.
  list->updateVoiceCallState({{"name", "update_voice_call_state"}, {"client", call.dump()}});
  EXPECT_EQ(changes, 0);
  call["id"] = 1;
  // Earlier steps may already have raised the window, so only the difference counts: an incoming
  // call raises it once.
  const int before = fronted;
  list->updateVoiceCallState({{"name", "update_voice_call_state"}, {"client", call.dump()}});
  EXPECT_TRUE(list->find(1)->incomingVoiceCall);
  EXPECT_EQ(fronted, before + 1);
}

// Checks the delay to the millisecond: nothing at 2999 ms, one minimize at 3000 ms. For the second
// connection cancelMinimize() is called directly in place of a pointer movement, and five more
// seconds leave the count at 1.
TEST_F(ConnectionManagerTest, AnAuthorizedConnectionMinimizesAfterThreeSecondsUnlessThePointerMoves) {
  list->addConnection(added(record(1, "111")));
  clock->advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(minimized, 0);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(minimized, 1);
  list->addConnection(added(record(2, "222")));
  list->cancelMinimize();
  clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(minimized, 1);
}

// Counts empty ticks exactly: the update at 0 ms makes 1, eleven periodic ticks make 12, and the
// next one makes 13 and closes the window.
TEST_F(ConnectionManagerTest, TheThirteenthEmptyTickInARowClosesTheWindow) {
  list->startTicks();
  ASSERT_TRUE(idle());
  const int before = hidden;  // the first refresh finds no connection either
  // The first update runs at once, the options being synced: the first empty tick.
  clock->advance(std::chrono::milliseconds(0));
  ASSERT_TRUE(idle());
  EXPECT_EQ(list->zeroClientLengthCounter(), 1);
  ticks(11);
  EXPECT_EQ(closes, 0);
  // One hide comes from the update at 0 ms and eleven from the periodic ticks; the hide of the
  // initial refresh is already in before.
  EXPECT_EQ(hidden - before, 12);
  ticks(1);
  EXPECT_EQ(closes, 1);
  // Counting goes on past 12 without asking again.
  ticks(3);
  // The close is asked for only on reaching 13. Going on to 16 must not repeat it.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(list->zeroClientLengthCounter(), 16);
}

// Shows that a tick which finds differing counts does not touch the empty-tick counter, while a
// tick with a connection sets it back to 0.
TEST_F(ConnectionManagerTest, AMismatchRefreshesAndAConnectionRestartsTheCount) {
  list->startTicks();
  clock->advance(std::chrono::milliseconds(0));
  ticks(4);
  // One update at 0 ms and four periodic ticks give 5.
  EXPECT_EQ(list->zeroClientLengthCounter(), 5);
  // Added to the core alone, without an event, so the list can learn of it only by comparing
  // counts at a tick.
  coreControl(core, "cm_add_client", record(4, "444"));
  // The counts differ: the list is fetched, the counter stays.
  ticks(1);
  EXPECT_EQ(list->zeroClientLengthCounter(), 5);
  ASSERT_NE(list->find(4), nullptr);
  // Now both sides hold one client, so this tick resets the counter and shows the window.
  ticks(1);
  EXPECT_EQ(list->zeroClientLengthCounter(), 0);
  EXPECT_GT(shown, 0);
  // The client is taken from the core and from the list, so that the counts agree at zero and the
  // next tick counts as empty rather than as a mismatch.
  await(bind().cmCloseConnection(4));
  list->onClientRemove(removed("4", "true"));
  // Counting starts from 0 again and there is no extra update at 0 ms this time, so 12 periodic
  // ticks are still one short.
  ticks(12);
  EXPECT_EQ(closes, 0);
  ticks(1);
  EXPECT_EQ(closes, 1);
}

// A permission changes locally only after the core has accepted it; a refusal returns false and
// leaves the old value.
TEST_F(ConnectionManagerTest, PermissionChangesOnlyWhenTheCoreConfirms) {
  coreControl(core, "cm_add_client", record(5, "555"));
  runFlow(*scope, list->updateClientState());
  // The entry is kept across the switch, so the checks below show that this same object is
  // updated.
  auto client = list->find(5);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(runFlow(*scope, list->switchPermission(client, "keyboard", false)));
  EXPECT_FALSE(client->keyboard);
  // Asks the core itself. The default is true, so a missing field would fail the check instead of
  // passing it.
  EXPECT_FALSE(nlohmann::json::parse(await(bind().cmGetClientsState()))[0].value("keyboard", true));
  // A scripted reply that starts with 1 is an error; the click time scripts below start with 0 and
  // carry a value.
  core.script("cm_switch_permission",
              {{"replies", nlohmann::json::array({nlohmann::json::array({1, "CORE_ERROR", "gone", nullptr})})}});
  EXPECT_FALSE(runFlow(*scope, list->switchPermission(client, "clipboard", false)));
  EXPECT_TRUE(client->clipboard);
}

// One run of the guard: the age of the remote click and whether the local action is expected to go
// through.
struct GuardCase {
  int64_t clickAgoMs;  // how long before the local click the remote one came
  bool runs;
};
// Adds the parameter to the connection fixture, so each case gets its own scope, FFI and core
// state.
class ClickGuardTest : public ConnectionManagerTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ClickGuardTest, ALocalClickRunsOnlyWellAfterARemoteOne) {
  // The core answers with a point in time, not an age, so the age is subtracted from the clock:
  // 150 means a click 150 ms ago.
  const int64_t clickAt = clock->nowMs() - GetParam().clickAgoMs;
  core.script("cm_get_click_time", {{"replies", nlohmann::json::array({nlohmann::json::array({0, double(clickAt)})})}});
  bool ran = false;
  checkClickTime(*ffi, {1}, [&] { ran = true; });
  // Lets the check start without moving the clock, to prove that the action waits for the guard
  // time even when the remote click is old.
  ASSERT_TRUE(rest());
  EXPECT_FALSE(ran);  // nothing before the guard's 120 ms
  clock->advance(std::chrono::milliseconds(kClickGuardMs));
  ASSERT_TRUE(idle());
  EXPECT_EQ(ran, GetParam().runs);
}

// The middle cases enclose the limit: a remote click 120 ms ago still blocks the action, one 150
// ms ago no longer does.
INSTANTIATE_TEST_SUITE_P(Times, ClickGuardTest,
                         ::testing::Values(GuardCase{100, false}, GuardCase{120, false}, GuardCase{150, true},
                                           GuardCase{100000, true}));

TEST_F(ConnectionManagerTest, TheClickGuardChecksEveryConnection) {
  // The first connection's controller clicked long ago, the second's just now.
  const int64_t now = clock->nowMs();
  core.script("cm_get_click_time",
              {{"replies", nlohmann::json::array({nlohmann::json::array({0, double(now - 90)})})}});
  bool ran = false;
  // Two ids go into a single check. A remote click 90 ms old is inside the guard time, so the
  // action must not run.
  checkClickTime(*ffi, {1, 2}, [&] { ran = true; });
  clock->advance(std::chrono::milliseconds(kClickGuardMs));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(ran);
}

// Without an answer the click is dropped, not run on the chance that it was local.
TEST_F(ConnectionManagerTest, ALateClickCheckDropsTheClick) {
  core.script("cm_get_click_time", {{"silent", true}});
  bool ran = false;
  checkClickTime(*ffi, {1}, [&] { ran = true; });
  clock->advance(std::chrono::milliseconds(kClickGuardMs));
  ASSERT_TRUE(rest());
  // The guard time has already passed; this uses up the limit for the unanswered query, after
  // which the action still must not run.
  clock->advance(kClickCheckLimit);
  ASSERT_TRUE(rest());
  EXPECT_FALSE(ran);
}

// Adds a real card widget to the list fixture and finds its parts by object name, so renaming a
// widget breaks these tests.
class ConnectionCardTest : public ConnectionManagerTest {
protected:
  // Puts the record into the core, fetches the list and builds a card on the fetched entry. The
  // returned reference is valid only until the next call, which replaces the card.
  ConnectionCard& card(const OJson& r) {
    coreControl(core, "cm_add_client", r);
    runFlow(*scope, list->updateClientState());
    card_.reset(new ConnectionCard(*list, list->find(r["id"].get<int64_t>())));
    return *card_;
  }
  QPushButton* find(const char* name) { return card_->findChild<QPushButton*>(name); }
  // Looks only inside the control panel, so permission tiles are left out. The order is part of
  // what the tests compare.
  std::vector<std::string> buttons() {
    std::vector<std::string> names;
    for (auto* b : card_->findChild<QWidget*>("controlPanel")->findChildren<QPushButton*>())
      names.push_back(b->objectName().toStdString());
    return names;
  }
  // A click acts only after the guard time, so the clock is moved past it and the work is finished
  // before returning. Look a button up again after a click, as the card may have rebuilt its
  // buttons.
  void click(QPushButton* b) {
    ASSERT_NE(b, nullptr);
    b->click();
    clock->advance(std::chrono::milliseconds(kClickGuardMs));
    ASSERT_TRUE(idle());
  }
  void TearDown() override {
    // The card refers to the list, so it must go before the base class releases the FFI.
    card_.reset();
    ConnectionManagerTest::TearDown();
  }
  std::unique_ptr<ConnectionCard> card_;
};

TEST_F(ConnectionCardTest, UntickingATileWithdrawsThePermissionOnceTheCoreConfirms) {
  card(record(11, "111"));
  click(find("perm_keyboard"));
  EXPECT_FALSE(list->find(11)->keyboard);
  EXPECT_FALSE(nlohmann::json::parse(await(bind().cmGetClientsState()))[0].value("keyboard", true));
  // The tile is looked up afresh and its "on" property read, so the check covers the display as
  // well as the data.
  EXPECT_FALSE(find("perm_keyboard")->property("on").toBool());
  // The core refuses the next change: the tile stays and the card says so.
  core.script("cm_switch_permission",
              {{"replies", nlohmann::json::array({nlohmann::json::array({1, "CORE_ERROR", "gone", nullptr})})}});
  click(find("perm_clipboard"));
  EXPECT_TRUE(list->find(11)->clipboard);
  EXPECT_TRUE(find("perm_clipboard")->property("on").toBool());
  EXPECT_NE(card_->findChild<QLabel*>("permissionError"), nullptr);
}

TEST_F(ConnectionCardTest, AWaitingConnectionIsAcceptedOnlyThroughTheCard) {
  card(record(12, "222", false));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"btn_Accept", "btn_Cancel"}));
  // A changed option reaches the card in three steps: it is written to the core, read by the
  // server model and drawn by rebuild(). Leaving one out would show the old buttons.
  await(bind().mainSetOption("approve-mode", "password"));
  runFlow(*scope, ffi->serverModel->updatePasswordModel());
  card_->rebuild();
  EXPECT_EQ(buttons(), (std::vector<std::string>{"btn_Cancel"}));
  await(bind().mainSetOption("approve-mode", ""));
  runFlow(*scope, ffi->serverModel->updatePasswordModel());
  card_->rebuild();
  click(find("btn_Accept"));
  EXPECT_TRUE(list->find(12)->authorized);
  EXPECT_TRUE(nlohmann::json::parse(await(bind().cmGetClientsState()))[0].value("authorized", false));
  // The click helper moves the clock by the guard time only, far short of three seconds, so
  // accepting minimizes at once.
  EXPECT_EQ(minimized, 1);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"btn_Disconnect"}));
}

// A camera connection has two tiles, a file transfer has no permission board, and an empty name
// gives "?" as the initial.
TEST_F(ConnectionCardTest, TilesFollowTheConnectionKind) {
  OJson camera = record(13, "333");
  camera["is_view_camera"] = true;
  card(camera);
  EXPECT_EQ(card_->findChild<QWidget*>("privilegeBoard")->findChildren<QPushButton*>().size(), 2u);
  OJson files = record(14, "444");
  files["is_file_transfer"] = true;
  card(files);
  EXPECT_EQ(card_->findChild<QWidget*>("privilegeBoard"), nullptr);
  OJson nameless = record(15, "555");
  nameless["name"] = "";
  card(nameless);
  EXPECT_EQ(card_->findChild<QLabel*>("avatarInitial")->text(), "?");
}

TEST_F(ConnectionCardTest, TheClockCountsOnlyWhileConnected) {
  card(record(16, "666"));
  clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(card_->seconds(), 3);
  // Anything but "true" leaves the entry in the list as ended, so its card remains, with its clock
  // stopped at 3 and only a Close button.
  list->onClientRemove(removed("16", "false"));
  clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(card_->seconds(), 3);
  EXPECT_EQ(buttons(), (std::vector<std::string>{"btn_Close"}));
}

TEST_F(ConnectionCardTest, TilesShowTheirPermissionsIconAndNoLetter) {
  card(record(17, "777"));
  const auto tiles = card_->findChild<QWidget*>("privilegeBoard")->findChildren<QPushButton*>();
  ASSERT_GE(tiles.size(), 7u);
  // Collects the distinct icon paths; if two tiles shared an icon, the set would be smaller than
  // the number of tiles.
  std::set<QString> icons;
  for (auto* t : tiles) {
    SCOPED_TRACE(t->objectName().toStdString());
    EXPECT_TRUE(t->text().isEmpty());
    EXPECT_FALSE(t->icon().isNull());
    // An icon can be non-null and still draw nothing, for instance when its image cannot be
    // loaded, so it is rendered once.
    EXPECT_FALSE(t->icon().pixmap(26, 26).isNull()) << "the icon draws";
    icons.insert(t->property("iconPath").toString());
  }
  EXPECT_EQ(icons.size(), tiles.size()) << "restart and recording no longer look alike";
}

TEST_F(ConnectionCardTest, TheRunningTimeStaysWhenTheListIsFetchedAgain) {
  card(record(18, "888"));
  clock->advance(std::chrono::seconds(5));
  ASSERT_EQ(card_->seconds(), 5);
  runFlow(*scope, list->updateClientState());
  // A new card on the fetched entry goes on from 5, so the running time must not be kept in the
  // card widget alone.
  card_.reset(new ConnectionCard(*list, list->find(18)));
  EXPECT_EQ(card_->seconds(), 5);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(card_->seconds(), 6);
  EXPECT_NE(card_->findChild<QLabel*>("statusLine")->text().indexOf("00:00:06"), -1);
}

TEST_F(ConnectionCardTest, DuringACallTheAudioInputMenuListsTheMicrophonesAndSwitchesThem) {
  // The device choice is kept in the core, so it is reset before the test and again at its end.
  // The first argument picks the side; false is the controlling side.
  await(bind().setVoiceCallInputDevice(true, ""));
  OJson r = record(19, "999");
  card(r);
  EXPECT_EQ(find("btn_Audio input"), nullptr) << "no call, no menu";
  // The core tells of the call that started.
  r["in_voice_call"] = true;
  list->updateVoiceCallState({{"name", "update_voice_call_state"}, {"client", r.dump()}});
  ASSERT_TRUE(idle());
  EXPECT_EQ(buttons(), (std::vector<std::string>{"btn_Audio input", "btn_Stop voice call", "btn_Disconnect"}));
  // The menu opens on the press, past the click guard.
  QPushButton* input = find("btn_Audio input");
  ASSERT_NE(input, nullptr);
  // Only the press is sent, with no release or click, because the press is what opens the menu.
  emit input->pressed();
  clock->advance(std::chrono::milliseconds(kClickGuardMs));
  ASSERT_TRUE(pumpUntil([&] { return card_->audioInputMenu() != nullptr; }));
  auto* menu = qobject_cast<QMenu*>(card_->audioInputMenu());
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> names;
  QAction* headset = nullptr;
  for (QAction* a : menu->actions()) {
    // A star marks the checked entry, so one comparison covers names, order and selection.
    names.push_back(a->text().toStdString() + (a->isChecked() ? "*" : ""));
    if (a->text() == "Headset Microphone") headset = a;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"System Sound*", "Microphone", "Headset Microphone"}));
  ASSERT_NE(headset, nullptr);
  headset->trigger();
  // The choice is written asynchronously, so the core is asked until it reports the new device.
  ASSERT_TRUE(pumpUntil([&] { return await(bind().getVoiceCallInputDevice(true)) == "Headset Microphone"; }));
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "") << "the controlling side's choice stays";
  await(bind().setVoiceCallInputDevice(true, ""));
}

// The card is 300 wide less the border, and the side page takes the rest: 696 has border 4, so the
// card gets 296 and the side 400. At 200 there is no side page and the card still keeps 300.
TEST(CmAreaLayout, CardKeepsItsWidthLessTheBorder) {
  struct Case {
    int w, border, card, side;
  };
  for (const Case& c : {Case{300, 0, 300, 0}, Case{298, 2, 298, 0}, Case{696, 4, 296, 400}, Case{200, 0, 300, 0},
                        Case{700, 0, 300, 400}}) {
    const CmAreaLayout l = cmAreaLayout(c.w);
    EXPECT_EQ(l.border, c.border) << c.w;
    EXPECT_EQ(l.card, c.card) << c.w;
    EXPECT_EQ(l.side, c.side) << c.w;
  }
}

}  // namespace
}  // namespace zr::testing
