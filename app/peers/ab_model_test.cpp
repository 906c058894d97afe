/*
 * Drives the address-book model through whole flows against a scripted test server and a
 * controlled core, then compares the requests sent, the books in memory and the cache text.
 * AbModels signs in and leaves the first pull to the test; AbSync and Legacy extend it and pull
 * during setup, so their tests start with an initialized current book. A flow handed to run ends
 * before some of the work it starts: the current book's pull, the cache save and the sync pushes
 * go on by themselves, so tests wait for them with pumpUntil or idle. Replies must be scripted
 * before the call that triggers the request.
 */
#include "peers/ab_model.h"
#include "peers/api_client.h"
#include "peers/legacy_ab.h"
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

class AbModels : public ModelsTest {
protected:
  std::string token;
  std::string personal;
  // The remembered book name is written before any pull because a pull picks the current book by
  // it; tests that store "team" there start on that book. The guid of the personal book is kept
  // because request paths and the server's own records are keyed by it.
  void SetUp() override {
    ModelsTest::SetUp();
    for (const char* key : {"sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection"})
      setLocal(key, "");
    testing::await(bind().setLocalFrondOption("current-ab-name", ""));
    token = signIn("ops");
    user().userName.set("ops");
    personal = api.personalAb("ops");
  }
  // The first list pull chooses the current book and pulls it without waiting.
  void pull(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
    runFlow(*scope, books().pullAb(force));
    // The current book is looked up anew on each turn, since the pull may have replaced it. A
    // failed ASSERT in this helper returns only from the helper: the test is marked failed, but
    // its next line still runs.
    ASSERT_TRUE(pumpUntil([&] { return !books().current().abPulling; }));
  }
  template <class T>
  T run(QCoro::Task<T> task) {
    return runFlow(*scope, std::move(task));
  }
  static Json peer(const std::string& id, const std::string& alias = {}) {
    return Json{{"id", id}, {"alias", alias}, {"tags", Json::array()}};
  }
  std::vector<std::string> names() { return books().addressBookNames(); }
  std::string abCache() { return coreControl(core, "caches")["ab"].get<std::string>(); }
  // Walks the whole list and keeps the latest match, or null when nothing went to that path. The
  // pointer leads into the server's own request list, so read it before another request is sent.
  const service::ApiStandIn::Seen* last(const QString& path) {
    const service::ApiStandIn::Seen* found = nullptr;
    for (const auto& r : api.requests())
      if (r.path == path) found = &r;
    // Null here means that the path was not requested at all.
    return found;
  }
  // Ticks the main window's sync timer; each time the sync it started runs to its end.
  void tick(int ticks = 1) {
    // Ticks go one at a time with a wait between them, so that a sync started by one tick is over
    // before the next looks at the books. With kAbSyncEveryTicks at 6, tick(6) moves the clock 6 x
    // 500 ms = 3 s, one full round.
    for (int i = 0; i < ticks; ++i) {
      clock->advance(kAbSyncTick);
      ASSERT_TRUE(idle());
    }
  }
};

TEST_F(AbModels, AnOlderServerLeavesOnlyTheLegacyBookCurrent) {
  api.setLegacyAbServer(true);
  // The second tag is stored as the number 1 and must come out of the pull as the text "1",
  // because tags are compared and coloured as strings.
  api.setLegacyAb("ops", Json{{"tags", {"a", 1}}, {"peers", {peer("P1", "desk")}}}.dump());
  pull();
  EXPECT_TRUE(books().legacyMode());
  EXPECT_EQ(names(), std::vector<std::string>{AbName::legacy});
  EXPECT_EQ(books().currentName(), AbName::legacy);
  // Both counts are zero because an older server is recognised before the settings and the shared
  // profiles are asked for; the pull goes straight to the one legacy book.
  EXPECT_EQ(api.count("/api/ab/settings"), 0);
  EXPECT_EQ(api.count("/api/ab/shared/profiles"), 0);
  EXPECT_TRUE(books().current().initialized);
  EXPECT_EQ(books().current().tags(), (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(books().current().peers()->at(0)->alias, "desk");
  EXPECT_FALSE(books().isCurrentAbFull());
  // No stored colours: every tag gets the derived one, each counted as taken for the next.
  const TagColors& colors = books().current().tagColors();
  EXPECT_EQ(colors.at("a"), str2color2("a", {}));
  EXPECT_EQ(colors.at("1"), str2color2("1", {colors.at("a")}));
}

// A failure at the personal book stops the list pull before it touches the books, so the earlier
// list stays usable. Compare the next test, where a failure at the shared profiles does drop the
// shared books.
TEST_F(AbModels, APersonalBookFailureKeepsTheBooksAndCallsNoListener) {
  api.addSharedAb("team", "ann", {{"ops", ShareRule::readWrite}});
  pull();
  ASSERT_EQ(names(), (std::vector<std::string>{AbName::personal, "team"}));
  int called = 0;
  books().addPeerUpdateListener("AllPeersLoader", [&] { ++called; });
  // This body does not parse as JSON, so the message carries both the status and the parse error.
  // A body with an "error" member gives that text alone, as "busy" does in the next test.
  api.script("/api/ab/personal", {.status = 500, .body = QByteArray("")});
  pull();
  EXPECT_EQ(names(), (std::vector<std::string>{AbName::personal, "team"}));
  EXPECT_EQ(books().listPullError(), "Failed to pull the address book: HTTP 500, JSON parse error at byte 1");
  EXPECT_EQ(books().abPullError(), books().listPullError());
  EXPECT_EQ(called, 0);
  api.unscript("/api/ab/personal");
  // The same pull without the scripted failure calls the listener once and clears the error, which
  // shows that the listener was registered all along and was held back by the failure.
  pull();
  EXPECT_EQ(called, 1);
  EXPECT_EQ(books().abPullError(), "");
}

// Follows the current book through three states: taken from the remembered name, changed by hand,
// and lost when the shared list cannot be read.
TEST_F(AbModels, SharedBooksComeAndGoWithTheListAndTheLastChosenStaysCurrent) {
  const std::string team = api.addSharedAb("team", "ann", {{"ops", ShareRule::read}});
  // The last argument is the book's info; its "password" member is what getdefaultSharedPassword
  // returns while this book is current.
  api.addSharedAb("lab", "ann", {{"ops", ShareRule::fullControl}}, Json{{"password", "shared-pw"}});
  api.addAbPeer(team, peer("T1"));
  testing::await(bind().setLocalFrondOption("current-ab-name", "team"));
  pull();
  EXPECT_EQ(books().currentName(), "team");
  EXPECT_EQ(books().current().peers()->size(), 1u);
  // The personal book is pulled beside a shared current one.
  EXPECT_TRUE(books().book(AbName::personal)->initialized);
  // "team" is missing because its rule is read, while "lab" has full control.
  EXPECT_EQ(books().addressBooksCanWrite(), (std::vector<std::string>{AbName::personal, "lab"}));
  run(books().setCurrentName("lab"));
  EXPECT_EQ(books().getdefaultSharedPassword(), std::optional<std::string>("shared-pw"));
  run(books().setCurrentName("team"));

  // R3 failing on its first page leaves only the personal book.
  api.script("/api/ab/shared/profiles", {.status = 500, .body = QByteArray(R"({"error":"busy"})")});
  pull();
  EXPECT_EQ(names(), std::vector<std::string>{AbName::personal});
  // The current book was "team" and has left the list, so the choice falls back to the personal
  // book, which has no default shared password.
  EXPECT_EQ(books().currentName(), AbName::personal);
  EXPECT_EQ(books().listPullError(), "Failed to pull the address book: busy");
  EXPECT_EQ(books().getdefaultSharedPassword(), std::nullopt);
}

TEST_F(AbModels, SettingsThatTheServerLacksMeanNoMaximum) {
  // A 404 here is taken as a server without this feature, not as a failure: the maximum stays 0,
  // the list error stays empty and the pull goes on to the personal book. The reason is only
  // logged.
  api.script("/api/ab/settings", {.status = 404, .body = QByteArray("")});
  pull();
  EXPECT_EQ(books().maxPeerOneAb(), 0);
  EXPECT_EQ(books().listPullError(), "");
  EXPECT_EQ(names(), std::vector<std::string>{AbName::personal});
  EXPECT_TRUE(log.mentions("HTTP 404, api server doesn't support shared address book"));
}

TEST_F(AbModels, ASecondPullWithoutForceDoesNothing) {
  pull();
  const size_t sent = api.requests().size();
  // Without force, a pull of what is already loaded sends no request, so the count must match
  // exactly. The forced pull below must raise it, which shows that the first comparison was able
  // to fail.
  pull(std::nullopt);
  EXPECT_EQ(api.requests().size(), sent);
  pull();
  EXPECT_GT(api.requests().size(), sent);
}

// Runs the edits in sequence on one book; later steps rely on earlier ones, such as P1 being
// present for the duplicate check, the alias change and the deletion.
TEST_F(AbModels, EditsGoToTheCurrentBookAndPullItAgain) {
  api.addAbTag(personal, "t1", 7);
  pull();
  // The book knows the tag "t1" but not "gone", so the request holds ["t1"]. The password and the
  // note were given no value and are left out of the body altogether.
  EXPECT_EQ(run(books().addIdToCurrent("P1", "desk", "", Json::array({"t1", "gone"}), "")), std::nullopt);
  EXPECT_EQ(last("/api/ab/peer/add/" + QString::fromStdString(personal))->body.toStdString(),
            R"({"id":"P1","alias":"desk","tags":["t1"]})");
  ASSERT_EQ(books().current().peers()->size(), 1u);  // pulled again
  // A duplicate id is refused from the local list. The count taken here proves that the refusal
  // costs no request, and the returned text is the message for the user.
  const size_t sent = api.requests().size();
  EXPECT_EQ(run(books().addIdToCurrent("P1", "", "", Json::array(), "")),
            std::optional<std::string>("P1 already exists in address book My address book"));
  EXPECT_EQ(api.requests().size(), sent);
  EXPECT_EQ(run(books().addPeersTo({peer("Q")}, "nowhere")),
            std::optional<std::string>("no such addressbook: nowhere"));

  // "Untagged" is a reserved name for peers without tags, so it is dropped from the list while
  // "t2" is still added, and the call counts as a success. The loop searches the bodies of all
  // requests so far.
  EXPECT_TRUE(run(books().addTags({"Untagged", "t2"})));
  for (const auto& r : api.requests()) EXPECT_EQ(r.body.indexOf("Untagged"), -1);
  EXPECT_EQ(books().current().tags(), (std::vector<std::string>{"t1", "t2"}));
  // The selection is set to the tag about to be renamed: t2 becomes t3 in the selection too,
  // otherwise the filter would hold a tag that no longer exists.
  books().current().selectedTags.set({"t2"});
  EXPECT_TRUE(run(books().renameTag("t2", "t3")));
  EXPECT_EQ(books().current().selectedTags(), std::vector<std::string>{"t3"});
  EXPECT_TRUE(run(books().changeAlias("P1", "server")));
  EXPECT_EQ(books().find("P1")->alias, "server");
  EXPECT_EQ(books().getCurrentAbTagColor("t1"), 7u);
  // The untagged entry has a fixed colour, unlike "t1", whose 7 came from the server.
  EXPECT_EQ(books().getCurrentAbTagColor(AbName::untagged), 0xFF0071FFu);
  EXPECT_FALSE(run(books().changeSharedPassword("nowhere", "P1", "pw")));
  EXPECT_TRUE(run(books().deletePeers({"P1"})));
  EXPECT_TRUE(books().current().peers()->empty());
}

// Checks what may be written to the cache and who may read it back. Personal peers keep their hash
// but not their password, and shared peers keep neither.
TEST_F(AbModels, TheCacheKeepsThePersonalAndTheCurrentBookUnderATokenFingerprint) {
  api.addAbPeer(personal, Json{{"id", "P1"}, {"hash", "secret-hash"}, {"password", "pw"}, {"tags", {"x"}}});
  api.addAbTag(personal, "x", 9);
  const std::string team = api.addSharedAb("team", "ann", {{"ops", ShareRule::readWrite}});
  api.addAbPeer(team, Json{{"id", "T1"}, {"hash", "team-hash"}});
  // This book is neither personal nor current, so it must not reach the cache: two entries are
  // expected below although the list holds three books.
  api.addSharedAb("other", "ann", {{"ops", ShareRule::read}});
  testing::await(bind().setLocalFrondOption("current-ab-name", "team"));
  pull();
  // The pull starts the save without awaiting it, so the text appears some turns later.
  ASSERT_TRUE(pumpUntil([&] { return !abCache().empty(); }));
  const std::string stored = abCache();
  EXPECT_EQ(stored.find(token), std::string::npos);
  const Json doc = Json::parse(stored);
  EXPECT_EQ(doc["access_token"], tokenFingerprint(token));
  ASSERT_EQ(doc["ab_entries"].size(), 2u);
  // Compared as text to pin the order of the members as well. The colours are a JSON text inside
  // the JSON, hence the escaped quotes, and the loader expects them in that form.
  EXPECT_EQ(
      doc["ab_entries"][0].dump(),
      R"({"guid":")" + personal +
          R"(","name":"My address book","tags":["x"],"peers":[{"id":"P1","username":"","hostname":"","platform":"","alias":"","tags":["x"],"hash":"secret-hash"}],"tag_colors":"{\"x\":9}"})");
  EXPECT_EQ(doc["ab_entries"][1]["name"], "team");
  EXPECT_EQ(doc["ab_entries"][1]["peers"][0].dump(),
            R"({"id":"T1","username":"","hostname":"","platform":"","alias":"","tags":[]})");

  // Both cases read the same stored text; only the token differs. A fingerprint that does not
  // match the present token yields no books and no listener call.
  struct Case {
    const char* name;
    std::string token;
    size_t books;
  } cases[] = {{"this sign-in", token, 2}, {"another sign-in", "other-token", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setLocal("access_token", c.token);
    // A model reads the cache once in its life, so each case needs its own. The token is set first
    // because the load compares its fingerprint with the stored one.
    AbModel fresh(*scope);
    int called = 0;
    fresh.addPeerUpdateListener("AllPeersLoader", [&] { ++called; });
    runFlow(*scope, fresh.loadCache());
    EXPECT_EQ(fresh.addressbooks().size(), c.books);
    EXPECT_EQ(called, c.books ? 1 : 0);
    if (!c.books) continue;
    EXPECT_EQ(fresh.currentName(), "team");
    EXPECT_FALSE(fresh.current().canWrite());  // read-only until the list pull gives the real rule
    EXPECT_FALSE(fresh.current().initialized);
    EXPECT_EQ(fresh.book(AbName::personal)->find("P1")->hash, "secret-hash");
    EXPECT_EQ(fresh.book(AbName::personal)->tagColors().at("x"), 9u);
    EXPECT_FALSE(fresh.legacyMode());
    // Once per model.
    fresh.addressbooks.set({});
    runFlow(*scope, fresh.loadCache());
    EXPECT_TRUE(fresh.addressbooks().empty());
  }
}

TEST_F(AbModels, ALongBookIsCachedAsideInOrderAndASaveAskedMeanwhileFollows) {
  // The 50 peers above the threshold put the book on the path that copies it in slices and writes
  // the text on the worker thread.
  const size_t n = AbModel::kSaveAsideFrom + 50;
  for (size_t i = 0; i < n; ++i) api.addAbPeer(personal, peer("P" + std::to_string(i)));
  pull();
  ASSERT_EQ(books().current().peers()->size(), n);
  // The pull's own save, then a change and a save asked for while that one is written.
  PeerPtr first = books().current().peers()->front();
  first->alias = "changed";
  books().saveCache();
  // The first save may land complete but without the change, so a text being there is not enough;
  // wait for the one that holds "changed".
  ASSERT_TRUE(pumpUntil([&] {
    const std::string stored = abCache();
    return !stored.empty() && stored.find("changed") != std::string::npos;
  }));
  const Json doc = Json::parse(abCache());
  EXPECT_EQ(doc["access_token"], tokenFingerprint(token));
  ASSERT_EQ(doc["ab_entries"].size(), 1u);
  const Json& peers = doc["ab_entries"][0]["peers"];
  ASSERT_EQ(peers.size(), n);
  // A personal peer keeps its "hash" member even when it has no value; for a shared peer the
  // member is missing altogether.
  EXPECT_EQ(peers[0].dump(), R"({"id":"P0","username":"","hostname":"","platform":"","alias":"changed","tags":[],"hash":""})");
  EXPECT_EQ(peers[n - 1]["id"], "P" + std::to_string(n - 1));
  // Nothing older lands after it.
  ASSERT_TRUE(idle());
  EXPECT_EQ(Json::parse(abCache()), doc);
}

// Reading 20,000 peers must not block the window. Holding the worker thread makes the time in
// between last as long as the test needs, instead of depending on how fast the text is parsed.
TEST_F(AbModels, ALongCacheIsReadBesideTheWindowWhichAnswersMeanwhile) {
  const size_t n = 20'000;
  Json peers = Json::array();
  for (size_t i = 0; i < n; ++i) peers.push_back(Json{{"id", "P" + std::to_string(i)}, {"hash", "h"}, {"tags", Json::array()}});
  Json book{{"guid", personal}, {"name", AbName::personal}, {"tags", Json::array({"x"})}};
  book["peers"] = std::move(peers);
  book["tag_colors"] = R"({"x":5})";
  const Json doc{{"access_token", tokenFingerprint(token)}, {"ab_entries", Json::array({book})}};
  testing::await(bind().mainSaveAb(doc.dump()));
  AbModel fresh(*scope);
  // The model's one thread beside the window's is held until the test lets it go.
  QSemaphore held;
  // Frees the thread even when a failed ASSERT leaves the test early. A QThreadPool waits for its
  // jobs when destroyed, and this object goes before the model does, so the model's end cannot
  // hang. A second release after the explicit one merely raises the count.
  struct Release {
    QSemaphore& s;
    ~Release() { s.release(); }
  } release{held};
  // Must be queued before the load starts: the worker runs one job at a time, so the reading of
  // the cache text lines up behind this one.
  fresh.worker().start([&held] { held.acquire(); });
  scope->spawn(fresh.loadCache(), "load cache");
  coreTurn();
  EXPECT_EQ(core.calls("main_load_ab"), 1);
  // The core has answered: the text waits for the held thread, and the window types meanwhile.
  QLineEdit field;
  field.show();
  QTest::keyClicks(&field, "desk");
  EXPECT_EQ(field.text(), "desk");
  EXPECT_TRUE(fresh.addressbooks().empty());
  held.release();
  ASSERT_TRUE(pumpUntil([&] { return !fresh.addressbooks().empty(); }));
  ASSERT_EQ(fresh.book(AbName::personal)->peers()->size(), n);
  EXPECT_EQ(fresh.book(AbName::personal)->peers()->front()->id(), "P0");
  EXPECT_EQ(fresh.book(AbName::personal)->peers()->back()->id(), "P" + std::to_string(n - 1));
  EXPECT_EQ(fresh.book(AbName::personal)->find("P7")->hash, "h");
  EXPECT_EQ(fresh.book(AbName::personal)->tags(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(fresh.book(AbName::personal)->tagColors().at("x"), 5u);
  ASSERT_TRUE(idle());
}

// Sets the flag once the load has ended, also when it placed no book, which cannot be seen from
// the books themselves. Both arguments are references held across the wait, so they must outlive
// the flow.
QCoro::Task<> loadThenMark(AbModel& model, bool& done) {
  co_await model.loadCache();
  done = true;
}

// Books from a slow cache read must not overwrite a pull that has begun. The worker holds the
// cache and the server holds the peers, so that the test decides which one ends first.
TEST_F(AbModels, ACacheReadWhileAPullBeganGivesWayToThePull) {
  Json book{{"guid", "g"}, {"name", "cached"}};
  book["peers"] = Json::array({Json{{"id", "C"}}});
  const Json doc{{"access_token", tokenFingerprint(token)}, {"ab_entries", Json::array({book})}};
  testing::await(bind().mainSaveAb(doc.dump()));
  api.addAbPeer(personal, peer("P1"));
  QSemaphore held;
  struct Release {
    QSemaphore& s;
    ~Release() { s.release(); }
  } release{held};
  books().worker().start([&held] { held.acquire(); });
  bool loaded = false;
  scope->spawn(loadThenMark(books(), loaded), "load cache");
  coreTurn();
  // The current book's pull begins while the cache is read, and is held at its peers.
  api.script("/api/ab/peers", {.neverAnswer = true});
  scope->spawn(books().pullAb(ForcePullAb::listAndCurrent), "pull");
  // Both conditions are needed before the cache is let go: the current book must already be
  // loading, and its peers request must have reached the server. Otherwise the cache could win
  // rightfully.
  ASSERT_TRUE(pumpUntil([&] { return books().current().abLoading() && api.heldReplies() == 1; }));
  held.release();
  ASSERT_TRUE(pumpUntil([&] { return loaded; }));
  EXPECT_EQ(books().book("cached"), nullptr);
  // The script is removed before the held reply is released, so that later requests for peers are
  // answered from the server's own data.
  api.unscript("/api/ab/peers");
  api.releaseHeld();
  ASSERT_TRUE(pumpUntil([&] { return books().current().initialized && !books().current().abPulling; }));
  EXPECT_NE(books().current().find("P1"), nullptr);
  EXPECT_EQ(books().book("cached"), nullptr);
}

TEST_F(AbModels, ACacheIsReadOnlyWithATokenAndSkipsWhatItCannotPlace) {
  setLocal("access_token", "");
  // The load must return without even asking the core when there is no token, so its calls are
  // counted before and after.
  const int64_t asked = core.calls("main_load_ab");
  {
    AbModel fresh(*scope);
    runFlow(*scope, fresh.loadCache());
  }
  EXPECT_EQ(core.calls("main_load_ab"), asked);
  setLocal("access_token", token);
  // Three entries, two placed: the first has no guid and is skipped, the legacy book is accepted
  // without one, and the shared book has its guid. The legacy entry also switches the model to
  // legacy mode.
  Json doc{{"access_token", tokenFingerprint(token)},
           {"ab_entries",
            {{{"name", "no guid"}, {"tags", {"a"}}},
             {{"name", AbName::legacy}, {"tags", {"b"}}, {"tag_colors", Json{{"b", 1}}}},
             {{"guid", "g"}, {"name", "shared"}, {"peers", {{{"id", "S"}, {"hash", "h"}}}}}}}};
  testing::await(bind().mainSaveAb(doc.dump()));
  AbModel fresh(*scope);
  runFlow(*scope, fresh.loadCache());
  EXPECT_EQ(fresh.addressBookNames(), (std::vector<std::string>{AbName::legacy, "shared"}));
  EXPECT_TRUE(fresh.legacyMode());
  EXPECT_TRUE(fresh.book(AbName::legacy)->tagColors().empty());  // an object, not a text: ignored
  EXPECT_EQ(fresh.book("shared")->find("S")->hash, "");          // only personal books keep hashes
  // An old cache that kept the token itself is ignored.
  testing::await(bind().mainSaveAb(Json{{"access_token", token}, {"ab_entries", doc["ab_entries"]}}.dump()));
  AbModel old(*scope);
  runFlow(*scope, old.loadCache());
  EXPECT_TRUE(old.addressbooks().empty());
}

TEST_F(AbModels, ResetEmptiesTheBooksAndTheCoresCopy) {
  pull();
  // Waits for the pull's save to land first, so that the empty cache below is the work of the
  // reset and not of a save still on its way.
  ASSERT_TRUE(pumpUntil([&] { return !abCache().empty(); }));
  run(books().reset());
  EXPECT_TRUE(books().addressbooks().empty());
  EXPECT_FALSE(books().listInitialized());
  EXPECT_EQ(abCache(), "");
  // With no books left, current() returns the dummy book, so views can go on reading it after a
  // sign-out.
  EXPECT_EQ(books().current().name(), AbName::dummy);
}

// --- the sync with recent sessions ---

class AbSync : public AbModels {
protected:
  void SetUp() override {
    AbModels::SetUp();
    // P1 differs from later recent sessions member by member; P2 is marked as being on the same
    // server, which limits what a sync may send for it.
    api.addAbPeer(personal,
                  Json{{"id", "P1"}, {"username", "old"}, {"hostname", "h"}, {"platform", "Linux"}, {"hash", "h0"}});
    api.addAbPeer(personal, Json{{"id", "P2"}, {"username", "same"}, {"same_server", true}});
    pull();
    ASSERT_TRUE(books().current().initialized);
    // Turning the switch on sets the tick counter back to 0, so the very next tick starts a sync.
    // It comes after the pull because the sync works on the loaded book.
    run(books().setShouldAsync(true));
    // Nothing new yet: the core hands out each stored id once.
    testing::await(bind().mainGetNewStoredPeers());
  }
  void recent(const std::string& id, Json info) {
    info["id"] = id;
    coreControl(core, "add_peer", info);
  }
  // Collects the bodies in sending order and as raw text, so that a test can check the order of
  // members too.
  std::vector<std::string> pushes() {
    std::vector<std::string> out;
    for (const auto& r : api.requests())
      if (r.path == "/api/ab/peer/update/" + QString::fromStdString(personal)) out.push_back(r.body.toStdString());
    return out;
  }
};

TEST_F(AbSync, APushHoldsOnlyTheChangedMembersInOrder) {
  // Against the stored P1, the username goes from old to new, the platform from Linux to Windows
  // and the hash from h0 to h1; the hostname is "h" on both sides and is therefore left out of the
  // push.
  recent("P1", {{"username", "new"}, {"hostname", "h"}, {"platform", "Windows"}, {"hash", "h1"}});
  recent("P2", {{"username", "other"}, {"hostname", "x"}, {"hash", "h2"}});
  recent("P3", {{"username", "stranger"}});
  tick();
  ASSERT_TRUE(pumpUntil([&] { return pushes().size() == 2; }));
  EXPECT_EQ(pushes()[0], R"({"username":"new","platform":"Windows","hash":"h1","id":"P1"})");
  // On the same server only the hash.
  EXPECT_EQ(pushes()[1], R"({"hash":"h2","id":"P2"})");
  EXPECT_EQ(books().find("P1")->username, "new");
  EXPECT_EQ(api.ab(personal).peers.size(), 2u);  // recent peers are never added
  EXPECT_TRUE(log.mentions("sync from recent, len: "));
  // The hash changed, so the cache holds it.
  ASSERT_TRUE(pumpUntil([&] { return abCache().find("h2") != std::string::npos; }));
}

TEST_F(AbSync, AnEmptyRecentValueNeverClearsTheBook) {
  // All three values differ from the stored ones, so a plain comparison would push them; a recent
  // session that lacks a value must not erase what the book knows.
  recent("P1", {{"username", ""}, {"hostname", ""}, {"platform", ""}});
  tick();
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(books().find("P1")->username, "old");
}

TEST_F(AbSync, WithTheSwitchOffATickChangesNothingAndKeepsTheFullSyncForLater) {
  run(books().setShouldAsync(false));
  EXPECT_EQ(local("sync-ab-with-recent-sessions"), "");
  recent("P1", {{"username", "new"}});
  // Twelve ticks are two full rounds, enough for a sync to have run if the switch did not hold it
  // back. The request for a full sync survives them, so P1 is still found after the switch goes
  // on.
  tick(12);
  EXPECT_TRUE(pushes().empty());
  EXPECT_TRUE(books().syncAllFromRecent());
  run(books().setShouldAsync(true));
  EXPECT_EQ(books().timerCounter(), 0);
  tick();
  ASSERT_TRUE(pumpUntil([&] { return pushes().size() == 1; }));
}

// Shared books take no hashes. T1 is on the same server, where a personal book would still get the
// hash, so nothing at all is left to send for it.
TEST_F(AbSync, ASharedBookOnTheSameServerGetsNothingAndOnlyNewPeersAreLookedAt) {
  const std::string team = api.addSharedAb("team", "ann", {{"ops", ShareRule::readWrite}});
  api.addAbPeer(team, Json{{"id", "T1"}, {"username", "u"}, {"same_server", true}});
  api.addAbPeer(team, Json{{"id", "T2"}, {"username", "u"}});
  pull();
  run(books().setCurrentName("team"));
  ASSERT_TRUE(books().current().initialized);
  recent("T1", {{"username", "v"}, {"hash", "hh"}});
  tick();
  EXPECT_EQ(api.count("/api/ab/peer/update/" + QString::fromStdString(team)), 0);
  // Not the full list again: only what the core stored since.
  recent("T2", {{"username", "w"}});
  // The first sync has used up the full pass, so the next one comes a round later and asks the
  // core just for peers stored since then, here T2.
  tick(6);
  ASSERT_TRUE(pumpUntil([&] { return api.count("/api/ab/peer/update/" + QString::fromStdString(team)) == 1; }));
  EXPECT_EQ(last("/api/ab/peer/update/" + QString::fromStdString(team))->body.toStdString(),
            R"({"username":"w","id":"T2"})");
}

TEST_F(AbSync, ARefusedPushIsUndoneLocallyAndSentAgainLater) {
  const QString path = "/api/ab/peer/update/" + QString::fromStdString(personal);
  // Refuses one push and then lets the server answer normally, so the retry can succeed.
  api.script(path, {.status = 500, .body = QByteArray(R"({"error":"busy"})"), .times = 1});
  recent("P1", {{"username", "new"}});
  tick();
  ASSERT_TRUE(pumpUntil([&] { return pushes().size() == 1; }));
  ASSERT_TRUE(idle());  // the refusal has been handled
  // The new username was put into the local book with the push and is taken back on refusal.
  // Otherwise the retry would find both sides equal and send nothing.
  EXPECT_EQ(books().find("P1")->username, "old");
  EXPECT_TRUE(log.mentions("syncOnePeer errMsg: busy"));
  // The next ticks before the retry time find nothing new.
  tick(5);
  EXPECT_EQ(pushes().size(), 1u);
  tick(6);
  ASSERT_TRUE(pumpUntil([&] { return pushes().size() == 2; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(books().find("P1")->username, "new");
  EXPECT_EQ(api.ab(personal).peers[0]["username"], "new");
}

// --- the legacy book ---

class Legacy : public AbModels {
protected:
  // The server must be switched to legacy before the pull, which then builds the legacy book. The
  // cast keeps a typed pointer to it, so tests can call the book directly as well as through the
  // model.
  void SetUp() override {
    AbModels::SetUp();
    api.setLegacyAbServer(true);
    api.setLegacyAb("ops", Json{{"tags", {"a"}},
                                {"peers", {{{"id", "P1"}, {"alias", "desk"}, {"tags", {"a"}}}}},
                                {"tag_colors", R"({"a":5})"}}
                               .dump());
    pull();
    ASSERT_TRUE(books().current().initialized);
    legacy = std::dynamic_pointer_cast<LegacyAb>(books().currentPtr());
    ASSERT_TRUE(legacy);
  }
  std::shared_ptr<LegacyAb> legacy;
  // The legacy book is one text per user, so an edit is checked by parsing the whole stored text
  // again.
  Json stored() { return Json::parse(*api.legacyAb("ops")); }
};

TEST_F(Legacy, DownloadsAreReadAsTheServerMeantThem) {
  // The book holds one peer before each case. "NULL" means that the user has no book and empties
  // it; the other replies leave the peer in place. Just the "data" member marks the book as
  // initialized, even when it holds the text "null". None of these counts as a pull error.
  struct Case {
    const char* name;
    QByteArray body;
    bool initialized;
    size_t peers;
  } cases[] = {{"no book yet", "NULL", false, 0},
               {"empty", "", false, 1},
               {"data null", R"({"data":"null"})", true, 1},
               {"neither", R"({"x":1})", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runFlow(*scope, legacy->pullAb());  // the server's own book first
    api.script("/api/ab", {.body = c.body, .times = 1});
    runFlow(*scope, legacy->pullAb());
    EXPECT_EQ(legacy->initialized, c.initialized);
    EXPECT_EQ(legacy->peers()->size(), c.peers);
    EXPECT_EQ(legacy->pullError(), "");
  }
}

TEST_F(Legacy, UploadsSucceedOnA200WithoutErrorAndFailOtherwise) {
  // A push succeeds on status 200 without an "error" member, whatever else the body holds. On
  // failure, an error text is used alone, a JSON body without one gives the bare status, and a
  // body that is not JSON is appended to the status.
  struct Case {
    int status;
    QByteArray body;
    std::string pushError;
  } cases[] = {{200, "null", ""},
               {200, "{}", ""},
               {500, "{}", "Failed to push the address book: HTTP 500"},
               {500, "oops", "Failed to push the address book: HTTP 500, oops"},
               {200, R"({"error":"quota"})", "Failed to push the address book: quota"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Toasts pile up between cases, so they are cleared for the exact comparison below.
    ui->toasts.clear();
    api.script("/api/ab", {.status = c.status, .body = c.body, .times = 1});
    const bool ok = run(legacy->pushAb());
    EXPECT_EQ(ok, c.pushError.empty());
    EXPECT_EQ(legacy->pushError(), c.pushError);
    EXPECT_EQ(ui->toasts, c.pushError.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.pushError});
  }
  EXPECT_TRUE(log.mentions("pushAb: toastIfFail:true, toastIfSucc:true"));
}

TEST_F(Legacy, EditsChangeTheBookLocallyAndUploadItWhole) {
  EXPECT_FALSE(run(legacy->changeAlias("nobody", "x")));
  EXPECT_TRUE(run(legacy->changePersonalHashPassword("P1", "")));  // the stored hash: nothing sent
  EXPECT_FALSE(run(legacy->changeNote("P1", "n")));
  EXPECT_EQ(api.count("/api/ab"), 1);  // only the download
  // The new name is looked up among the existing tags, so renaming a tag to itself is refused as
  // well, with a toast.
  EXPECT_FALSE(run(legacy->renameTag("a", "a")));
  EXPECT_EQ(ui->toasts, std::vector<std::string>{"Tag a already exists"});

  groups().peers()->push_back(std::make_shared<Peer>(Peer::fromJson(Json{{"id", "P1"}, {"hostname", "from-groups"}})));
  // P1 is already in the book, so this is a merge: the alias "desk" and the tag "a" stay, the hash
  // becomes h1, the password is not uploaded, and the missing hostname is filled from the group's
  // peer of the same id.
  Json incoming{{"id", "P1"}, {"alias", "other"}, {"hash", "h1"}, {"password", "pw"}, {"tags", Json::array()}};
  EXPECT_EQ(run(legacy->addPeers({incoming})), std::nullopt);
  Json doc = stored();
  EXPECT_EQ(
      doc["peers"][0].dump(),
      R"({"id":"P1","username":"","hostname":"from-groups","platform":"","alias":"desk","tags":["a"],"hash":"h1"})");
  EXPECT_EQ(doc["tag_colors"], R"({"a":5})");

  // Colouring an unknown tag reports success but leaves the stored colours as they were.
  EXPECT_TRUE(run(legacy->setTagColor("missing", 3)));
  EXPECT_EQ(stored()["tag_colors"], R"({"a":5})");
  EXPECT_TRUE(run(legacy->addTags({"b"}, {})));
  EXPECT_TRUE(run(legacy->renameTag("b", "c")));
  EXPECT_EQ(stored()["tags"], Json({"a", "c"}));
  EXPECT_TRUE(run(legacy->deleteTag("a")));
  EXPECT_EQ(stored()["tags"], Json({"c"}));
  EXPECT_TRUE(run(legacy->deletePeers({"P1"})));
  EXPECT_TRUE(stored()["peers"].empty());
}

TEST_F(Legacy, UploadsRunOneAfterAnotherSoTheNewestBookLandsLast) {
  // Delays only the first upload. If the two overlapped, the late one could land last and leave
  // "first" on the server; queued, the second waits for it and wins.
  api.script("/api/ab", {.delay = 150ms, .times = 1});
  auto first = testing::startFlow(*scope, legacy->changeAlias("P1", "first"));
  auto second = testing::startFlow(*scope, legacy->changeAlias("P1", "second"));
  ASSERT_TRUE(pumpUntil([&] { return first->done() && second->done(); }));
  EXPECT_EQ(stored()["peers"][0]["alias"], "second");
}

TEST_F(Legacy, TheSyncAddsRecentPeersAndSendsNothingWhenAllMatch) {
  run(books().setShouldAsync(true));
  testing::await(bind().mainGetNewStoredPeers());
  const int uploads = api.count("/api/ab");
  // P1 matches the stored peer, so the whole-book upload is skipped. P9 below is unknown and gets
  // added, unlike in the other books, where recent peers are never added.
  run(legacy->syncFromRecent({std::make_shared<Peer>(Peer::fromJson(Json{{"id", "P1"}, {"alias", "desk"}}))}));
  EXPECT_EQ(api.count("/api/ab"), uploads);
  run(legacy->syncFromRecent({std::make_shared<Peer>(Peer::fromJson(Json{{"id", "P9"}, {"hostname", "new"}}))}));
  EXPECT_EQ(stored()["peers"].size(), 2u);
  EXPECT_EQ(stored()["peers"][1]["hostname"], "new");
}

TEST_F(Legacy, DeletedPeersThatAreStillRecentAreAnnouncedAfterTwoSeconds) {
  run(books().setShouldAsync(true));
  coreControl(core, "add_peer", {{"id", "P1"}, {"hostname", "desk"}});
  EXPECT_TRUE(run(books().deletePeers({"P1"})));
  // Done before the two seconds are over, so that the flag checked at the end shows a new full
  // sync being asked for by the delayed check and not this one still pending.
  run(books().syncFromRecent());  // the full sync the switch asked for
  clock->advance(kAbReaddCheckDelay);
  const std::string tip = "(blue) Devices of your recent sessions will be synchronised back to the address book.";
  ASSERT_TRUE(pumpUntil([&] { return !ui->plainToasts.empty() && ui->plainToasts.back() == tip; }));
  EXPECT_TRUE(books().syncAllFromRecent());
}

}  // namespace
}  // namespace zr
