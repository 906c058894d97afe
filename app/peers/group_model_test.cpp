#include "peers/api_client.h"
#include "testing/models_fixture.h"

#include <QLineEdit>
#include <QSemaphore>
#include <QTest>
#include <QUrlQuery>

namespace zr {
namespace {

using namespace std::chrono_literals;
using testing::coreControl;
using testing::ModelsTest;
using testing::pumpUntil;
using testing::runFlow;

// The model's one thread beside the window's, held until the test lets it go.
struct HeldWorker {
  QSemaphore held;
  explicit HeldWorker(GroupModel& model) {
    // The pool has one thread, so a cache read or write started after this job queues behind it.
    // The job keeps a pointer to this object, which therefore has to stay in place until the job
    // has ended.
    model.worker().start([this] { held.acquire(); });
  }
  void release() { held.release(); }
  ~HeldWorker() { held.release(); }
};

// A model filled with a long list, whose save has begun and waits for the held worker.
struct HeldSave {
  std::unique_ptr<GroupModel> model;
  int64_t saves = 0;  // saves that had reached the core before it
  // Declared after the model so that it is destroyed first: the model's destructor waits for its
  // pool and would never return while the job was still held.
  std::unique_ptr<HeldWorker> worker;
};

class Groups : public ModelsTest {
protected:
  std::string token;
  void signedIn() {
    token = signIn("ops", R"({"name":"ops","display_name":"Night Shift","avatar":"","status":1})");
    user().userName.set("ops");
  }
  void pull() { runFlow(*scope, groups().pull()); }
  // Page numbers in the order they were asked, for one path only.
  std::vector<int> pagesAsked(const QString& path) {
    std::vector<int> out;
    for (const auto& r : api.requests())
      if (r.path == path) out.push_back(QUrlQuery(r.query).queryItemValue("current").toInt());
    return out;
  }
  // Ids in list order, with a plus sign after those marked online: A online and C not gives "A+",
  // "C".
  std::vector<std::string> deviceIds() {
    std::vector<std::string> out;
    for (const auto& p : *groups().peers()) out.push_back(p->id() + (p->online ? "+" : ""));
    return out;
  }
  std::string groupCache() { return coreControl(core, "caches")["group"].get<std::string>(); }
  // Longer than a list that is saved at once, and than one slice of its copy.
  static constexpr size_t kLong = AsideSave::kFrom + 50;
  // With `untilWritten` the copy is complete and its text is queued behind the held worker;
  // without it the copy is still waiting for a turn of the loop after its first 5,000 devices.
  HeldSave beginHeldSave(bool untilWritten);
  // A cache of this sign-in with one group, one user and `n` devices D0, D1, ...
  void storeCache(size_t n) {
    Json devices = Json::array();
    for (size_t i = 0; i < n; ++i)
      devices.push_back(Json{{"id", "D" + std::to_string(i)}, {"hostname", "box"}, {"login_name", "ops"}});
    // The fingerprint has to match the current token, or the read returns before it accepts any
    // list.
    const Json cache{{"access_token", tokenFingerprint(token)},
                     {"device_groups", Json::array({Json{{"name", "lab"}}})},
                     {"users", Json::array({Json{{"name", "ops"}, {"status", 1}}})},
                     {"peers", std::move(devices)}};
    testing::await(bind().mainSaveGroup(cache.dump()));
  }
};

// A model of its own filled from a cache of `n` devices, as a window's start fills it.
std::unique_ptr<GroupModel> loadedModel(WindowScope& scope, size_t n) {
  // A new model each time, because loadCache does nothing on a model that has already loaded or
  // pulled.
  auto model = std::make_unique<GroupModel>(scope);
  runFlow(scope, model->loadCache());
  EXPECT_TRUE(pumpUntil([&] { return model->peers()->size() == n; }));
  return model;
}

// The text that a save of storeCache's lists writes, with the groups named.
std::string savedText(const std::string& token, size_t n, const std::vector<std::string>& groupNames) {
  // Put together by hand rather than dumped from one object, so that the order of the keys is
  // checked too. Fields that storeCache leaves out appear as empty strings, and the user's status
  // is not written.
  Json groups = Json::array();
  for (const auto& g : groupNames) groups.push_back(Json{{"name", g}});
  std::string text = R"({"access_token":")" + tokenFingerprint(token) + R"(","device_groups":)" + groups.dump() +
                     R"(,"users":[{"name":"ops","display_name":""}],"peers":[)";
  for (size_t i = 0; i < n; ++i)
    text += (i ? "," : "") + std::string(R"({"id":"D)") + std::to_string(i) +
            R"(","username":"","hostname":"box","platform":"","login_name":"ops","device_group_name":""})";
  return text + "]}";
}

HeldSave Groups::beginHeldSave(bool untilWritten) {
  signedIn();
  storeCache(kLong);
  HeldSave save;
  save.model = loadedModel(*scope, kLong);
  // Counted after storeCache, whose own save would otherwise be taken for one of the model's.
  save.saves = core.calls("main_save_group");
  // Held only once the cache is loaded, since loading needs the same thread.
  save.worker = std::make_unique<HeldWorker>(*save.model);
  scope->spawn(save.model->saveCache(), "save groups");
  // The copy's last slice comes on a later turn; then its text waits for the worker.
  if (untilWritten) coreTurn();
  return save;
}

// The mark is set even when loadCache leaves without placing anything, which the lists alone could
// not show. `done` is held by reference and must outlive the flow.
QCoro::Task<> loadThenMark(GroupModel& model, bool& done) {
  co_await model.loadCache();
  done = true;
}

TEST_F(Groups, DevicesArePulledPageByPage) {
  struct Case {
    int devices;
    // With 100 records a page, 250 devices take pages of 100, 100 and 50. Exactly 100 end with the
    // first page, without an empty second one, and an empty list still costs one request.
    std::vector<int> pages;
  } cases[] = {{250, {1, 2, 3}}, {100, {1}}, {0, {1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices);
    // A server for each case, so that its request log holds this pull alone.
    service::ApiStandIn fresh;
    ASSERT_NE(fresh.start(), 0);
    fresh.addUser({"ops", "pw", "", "", false});
    for (int i = 0; i < c.devices; ++i) fresh.addDevice(device(std::to_string(1000 + i)));
    setApiServer(fresh.baseUrl().toStdString());
    setLocal("access_token", fresh.issueToken("ops"));
    user().userName.set("ops");
    pull();
    std::vector<int> pages;
    for (const auto& r : fresh.requests())
      if (r.path == "/api/peers") pages.push_back(QUrlQuery(r.query).queryItemValue("current").toInt());
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(groups().peers()->size(), static_cast<size_t>(c.devices));
    // Devices are fetched after groups and users, so the last request is a page of devices. The
    // whole query is compared, including the empty `accessible` value.
    const QUrlQuery q(fresh.requests().back().query);
    EXPECT_EQ(q.query(), "current=" + q.queryItemValue("current") + "&pageSize=100&accessible=&status=1");
  }
}

// The missing total is not a failure: the fetch succeeds with no records, so the list is empty and
// no error is shown.
TEST_F(Groups, AReplyWithoutTotalEndsAfterItsPageAndReadsNoData) {
  signedIn();
  api.script("/api/peers", {.body = QByteArray(R"({"data":[{"id":"1"}]})")});
  pull();
  EXPECT_EQ(pagesAsked("/api/peers"), std::vector<int>{1});
  EXPECT_TRUE(groups().peers()->empty());
  EXPECT_EQ(groups().groupLoadError(), "");
}

TEST_F(Groups, AnIdOnTwoPagesIsKeptOnceWithTheLaterRecordAtTheEarlierPlace) {
  signedIn();
  api.addDevice(device("A", "first"));
  // 122 records in all, so the second A arrives on page two, among the last 22. Merged by id they
  // leave 121.
  for (int i = 0; i < 120; ++i) api.addDevice(device("x" + std::to_string(i)));
  api.addDevice(device("A", "second"));
  pull();
  ASSERT_EQ(groups().peers()->size(), 121u);
  EXPECT_EQ((*groups().peers())[0]->id(), "A");
  EXPECT_EQ((*groups().peers())[0]->hostname, "second");
  EXPECT_EQ((*groups().peers())[0]->loginName, "ops");
  EXPECT_EQ((*groups().peers())[0]->platform, "Linux");
}

TEST_F(Groups, TheSignedInUserComesFirstAndGroupsAreSorted) {
  signedIn();
  api.addDeviceGroup("zeta");
  api.addDeviceGroup("alpha");
  pull();
  ASSERT_EQ(groups().users().size(), 2u);
  EXPECT_EQ(groups().users()[0].name, "ops");  // the server lists ann first
  ASSERT_EQ(groups().deviceGroups().size(), 2u);
  EXPECT_EQ(groups().deviceGroups()[0].name, "alpha");
  EXPECT_TRUE(groups().initialized());
  EXPECT_FALSE(groups().groupLoading());
}

// A failed users fetch ends the pull before devices are asked for and before any list is replaced.
// Hence B does not appear, and the only request for devices is the one from the first pull.
TEST_F(Groups, UserFailuresKeepTheListsAndSayWhy) {
  signedIn();
  api.addDevice(device("A"));
  pull();
  ASSERT_EQ(groups().peers()->size(), 1u);
  api.addDevice(device("B"));
  api.script("/api/users", {.body = QByteArray(R"({"error":"Admin required!"})")});
  pull();
  EXPECT_EQ(groups().groupLoadError(),
            "Failed to pull the accessible devices: Please upgrade the server to version 1.1.10 or later.");
  EXPECT_EQ(groups().peers()->size(), 1u);
  EXPECT_EQ(requestsTo("/api/peers"), 1);
  EXPECT_TRUE(log.mentions("get accessible users: Please upgrade"));
}

// The result of the groups fetch is ignored and its error goes to the log only. The body is not
// JSON, so the reply fails at parsing and the message is built from both the status and the text.
TEST_F(Groups, ADeviceGroupFailureLeavesGroupsEmptyAndStillPullsTheRest) {
  signedIn();
  api.addDeviceGroup("lab");
  api.addDevice(device("A"));
  api.script("/api/device-group/accessible", {.status = 404, .body = QByteArray("not here")});
  pull();
  EXPECT_TRUE(groups().deviceGroups().empty());
  EXPECT_EQ(groups().users().size(), 2u);
  EXPECT_EQ(groups().peers()->size(), 1u);
  EXPECT_EQ(groups().groupLoadError(), "");
  EXPECT_TRUE(log.mentions("get accessible device groups: HTTP 404, not here"));
}

TEST_F(Groups, ARefusedTokenSignsOutAndWritesNoCache) {
  signedIn();
  // The status is recorded before the body is judged, and the failed users fetch stops the pull
  // there, so 401 is still the last status when pull chooses between signing out and saving.
  api.script("/api/users", {.status = 401, .body = QByteArray(R"({"error":"Invalid token"})")});
  const int64_t saves = core.calls("main_save_group");
  pull();
  EXPECT_EQ(core.calls("main_save_group"), saves);
  // pull only starts the sign-out as a flow of its own, so its effects have to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return !user().isLogin() && local("access_token").empty(); }));
  EXPECT_EQ(groups().lastStatusCode(), 401);
  ASSERT_TRUE(pumpUntil([&] { return groupCache().empty(); }));
}

TEST_F(Groups, NothingIsPulledWhileTheUserRefreshFailedOrNobodyIsSignedIn) {
  pull();
  signedIn();
  user().networkError.set("offline");
  // The first pull stops for want of a sign-in, this one because of the network error. Both return
  // before anything is sent or marked as initialized.
  pull();
  EXPECT_TRUE(api.requests().empty());
  EXPECT_FALSE(groups().initialized());
}

TEST_F(Groups, OnlineMarksSurviveAPullForDevicesThatStay) {
  signedIn();
  api.addDevice(device("A"));
  api.addDevice(device("B"));
  pull();
  groups().peersModel().handleOnlines(Json{{"onlines", "A,B"}});
  api.addDevice(device("C"));
  api.script("/api/peers",
             {.body = QByteArray(Json{{"total", 2}, {"data", {device("A"), device("C")}}}.dump().c_str())});
  pull();
  // Marks are carried over by id from the list being replaced: A keeps its mark, B is gone, and C
  // was not there before, so it has none.
  EXPECT_EQ(deviceIds(), (std::vector<std::string>{"A+", "C"}));
  // The tab's list reloaded from the same list object.
  EXPECT_EQ(groups().peersModel().peersList(), groups().peers());
  EXPECT_EQ(groups().peersModel().event(), UpdateEvent::load);
}

TEST_F(Groups, AServerThatSaysDisabledEmptiesTheListsInAnyLanguage) {
  signedIn();
  api.addDeviceGroup("lab");
  api.addDevice(device("A"));
  pull();
  ASSERT_EQ(groups().peers()->size(), 1u);
  // The shown error is translated, so the word "disabled" is not in it. The lists are emptied
  // because the model looks for that word in the server's own text.
  setLocal("lang", "de");
  api.script("/api/peers", {.body = QByteArray(R"({"error":"Retrieving accessible devices is disabled"})")});
  pull();
  EXPECT_EQ(groups().groupLoadError(),
            "Zugängliche Geräte konnten nicht geladen werden: Das Abrufen zugänglicher Geräte ist abgeschaltet");
  EXPECT_TRUE(groups().peers()->empty());
  EXPECT_TRUE(groups().users().empty());
  EXPECT_TRUE(groups().deviceGroups().empty());
}

TEST_F(Groups, TheCacheKeepsAFingerprintOfTheTokenAndIgnoresAnotherAccounts) {
  signedIn();
  api.addDeviceGroup("lab");
  api.addDevice(device("A", "alpha"));
  pull();
  const std::string stored = groupCache();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(token), std::string::npos);
  const Json cache = Json::parse(stored);
  EXPECT_EQ(cache["access_token"], tokenFingerprint(token));
  // Fixes the cached fields and their order; the online mark is not among them, so restored
  // devices start offline.
  EXPECT_EQ(
      cache["peers"][0].dump(),
      R"({"id":"A","username":"uA","hostname":"alpha","platform":"Linux","login_name":"ops","device_group_name":"lab"})");

  struct Case {
    const char* name;
    std::string token;
    bool fills;
  } cases[] = {{"this account", token, true}, {"another account", "other-token", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GroupModel fresh(*scope);
    setLocal("access_token", c.token);
    int called = 0;
    fresh.addPeerUpdateListener("AllPeersLoader", [&] { ++called; });
    runFlow(*scope, fresh.loadCache());
    EXPECT_EQ(fresh.peers()->size(), c.fills ? 1u : 0u);
    EXPECT_EQ(fresh.users().size(), c.fills ? 2u : 0u);
    EXPECT_EQ(fresh.deviceGroups().size(), c.fills ? 1u : 0u);
    // Listeners are called only after an accepted cache whose device list was read to its end.
    EXPECT_EQ(called, c.fills ? 1 : 0);
    if (c.fills) {
      EXPECT_EQ((*fresh.peers())[0]->loginName, "ops");
      EXPECT_FALSE((*fresh.peers())[0]->online);
    }
    // Once per window, also after a reset.
    runFlow(*scope, fresh.reset());
    // The right token and a matching cache are put back, so only the rule of one load per model
    // can keep the list empty.
    setLocal("access_token", token);
    testing::await(bind().mainSaveGroup(stored));
    runFlow(*scope, fresh.loadCache());
    EXPECT_TRUE(fresh.peers()->empty());
  }
}

TEST_F(Groups, ACacheInTheOldFormWithTheTokenInClearIsIgnored) {
  signedIn();
  // The stored value is compared with the token's fingerprint, so the token itself does not match.
  testing::await(bind().mainSaveGroup(Json{{"access_token", token}, {"peers", {{{"id", "A"}}}}}.dump()));
  runFlow(*scope, groups().loadCache());
  EXPECT_TRUE(groups().peers()->empty());
}

TEST_F(Groups, ALongCacheIsReadBesideTheWindowWhichAnswersMeanwhile) {
  signedIn();
  // More than one slice between two looks at whether the model goes.
  const size_t n = 6'000;
  storeCache(n);
  GroupModel fresh(*scope);
  int called = 0;
  fresh.addPeerUpdateListener("AllPeersLoader", [&] { ++called; });
  HeldWorker worker(fresh);
  const int64_t asked = core.calls("main_load_group");
  // Spawned, not run to its end: the flow cannot finish while the worker is held.
  scope->spawn(fresh.loadCache(), "load group cache");
  coreTurn();
  EXPECT_EQ(core.calls("main_load_group"), asked + 1);
  // The core has answered: the text waits for the held thread, and the window types meanwhile.
  QLineEdit field;
  field.show();
  QTest::keyClicks(&field, "desk");
  EXPECT_EQ(field.text(), "desk");
  EXPECT_TRUE(fresh.peers()->empty());
  EXPECT_TRUE(fresh.users().empty());
  worker.release();
  ASSERT_TRUE(pumpUntil([&] { return !fresh.peers()->empty(); }));
  ASSERT_EQ(fresh.peers()->size(), n);
  EXPECT_EQ(fresh.peers()->front()->id(), "D0");
  EXPECT_EQ(fresh.peers()->back()->id(), "D" + std::to_string(n - 1));
  EXPECT_EQ((*fresh.peers())[7]->loginName, "ops");
  ASSERT_EQ(fresh.users().size(), 1u);
  EXPECT_EQ(fresh.users()[0].name, "ops");
  ASSERT_EQ(fresh.deviceGroups().size(), 1u);
  EXPECT_EQ(fresh.deviceGroups()[0].name, "lab");
  EXPECT_EQ(called, 1);
  ASSERT_TRUE(idle());
}

TEST_F(Groups, ACacheReadWhileAPullBeganGivesWayToThePull) {
  signedIn();
  storeCache(1);
  api.addDevice(device("A", "alpha"));
  HeldWorker worker(groups());
  bool loaded = false;
  scope->spawn(loadThenMark(groups(), loaded), "load group cache");
  coreTurn();
  // The pull begins while the cache is read, and is held at its devices.
  api.script("/api/peers", {.neverAnswer = true});
  scope->spawn(groups().pull(), "pull groups");
  // One held reply means that groups and users have been answered and the pull is waiting for its
  // devices.
  ASSERT_TRUE(pumpUntil([&] { return groups().groupLoading() && api.heldReplies() == 1; }));
  worker.release();
  // Once the load has ended, empty lists mean that it gave way, not that it is still to come.
  ASSERT_TRUE(pumpUntil([&] { return loaded; }));
  EXPECT_TRUE(groups().peers()->empty());
  EXPECT_TRUE(groups().deviceGroups().empty());
  api.unscript("/api/peers");
  api.releaseHeld();
  ASSERT_TRUE(pumpUntil([&] { return groups().initialized() && !groups().groupLoading(); }));
  EXPECT_EQ(deviceIds(), std::vector<std::string>{"A"});
}

TEST_F(Groups, ALongListIsSavedBesideTheWindowWhichAnswersMeanwhile) {
  HeldSave save = beginHeldSave(true);
  const std::string before = groupCache();
  // The lists were copied on the window's turns; their text waits for the held thread, and the
  // window types meanwhile.
  QLineEdit field;
  field.show();
  QTest::keyClicks(&field, "desk");
  EXPECT_EQ(field.text(), "desk");
  coreTurn();
  // The extra turn gives a text that had not waited for the worker the chance to reach the core,
  // which would show here.
  EXPECT_EQ(core.calls("main_save_group"), save.saves);
  EXPECT_EQ(groupCache(), before);
  save.worker->release();
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_save_group") == save.saves + 1; }));
  ASSERT_TRUE(idle());
  // Byte for byte what the window's thread wrote before, in the order that the read relies on.
  EXPECT_EQ(groupCache(), savedText(token, kLong, {"lab"}));
}

TEST_F(Groups, SavesAskedWhileOneRunsFollowItOnceAndTheLastStateIsStored) {
  HeldSave save = beginHeldSave(true);
  // Two changes, each saved, while the first save waits for its text.
  save.model->deviceGroups.set({{"lab"}, {"night"}});
  scope->spawn(save.model->saveCache(), "save groups");
  save.model->deviceGroups.set({{"lab"}, {"night"}, {"zulu"}});
  scope->spawn(save.model->saveCache(), "save groups");
  save.worker->release();
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_save_group") == save.saves + 2; }));
  ASSERT_TRUE(idle());
  // Checked again once all is idle: three saves were asked for, the last two folded into one, and
  // no third call may follow.
  EXPECT_EQ(core.calls("main_save_group"), save.saves + 2);
  EXPECT_EQ(groupCache(), savedText(token, kLong, {"lab", "night", "zulu"}));
}

TEST_F(Groups, TheModelGoingWhileASaveRunsEndsItAndStoresNothing) {
  struct Case {
    const char* name;
    bool whileWritten;  // else while the lists are copied, at a turn of the window's loop
  } cases[] = {{"while copied", false}, {"while written", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldSave save = beginHeldSave(c.whileWritten);
    const std::string before = groupCache();
    // Let go just before the model goes: its going stops the writing and joins the thread.
    save.worker->release();
    // The destructor sets the stop flag and waits for the pool, so the held job must have been let
    // go by now.
    save.model.reset();
    // Goes after the model, which has joined the thread that uses this semaphore.
    save.worker.reset();
    ASSERT_TRUE(idle());
    EXPECT_EQ(core.calls("main_save_group"), save.saves);
    EXPECT_EQ(groupCache(), before);
  }
}

TEST_F(Groups, ASignOutWhileALongSaveRunsLeavesTheCacheCleared) {
  HeldSave save = beginHeldSave(true);
  // The reset drops the running save before it clears the core's cache. The worker may still write
  // its text after the release, but that text is not handed over.
  runFlow(*scope, save.model->reset());
  EXPECT_TRUE(groupCache().empty());
  save.worker->release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("main_save_group"), save.saves);
  EXPECT_TRUE(groupCache().empty());
}

}  // namespace
}  // namespace zr
