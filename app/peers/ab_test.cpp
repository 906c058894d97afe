#include "peers/ab.h"
#include "testing/models_fixture.h"

#include <QUrlQuery>

namespace zr {
namespace {

using testing::ModelsTest;
using testing::pumpUntil;
using testing::runFlow;

// Fills both forms of the body, because jsonDecodeActionResp takes a 200 for a success only when
// both are empty.
HttpResponse reply(int status, const std::string& body) {
  HttpResponse r;
  r.statusCode = status;
  r.body = body;
  r.bodyBytes = QByteArray::fromStdString(body);
  return r;
}

// Catches AbRequestError alone; an exception of another type leaves this helper and fails the
// test.
template <class F>
std::string errorOf(F&& decode) {
  try {
    decode();
    return "ok";
  } catch (const AbRequestError& e) {
    return e.what();
  }
}

// The table fixes the order of precedence: the server's "error" first, then the status, with the
// body or the decoder's message where there is one to add.
TEST(AbReplies, TheThreeDecodersGiveTheServersOrTheirOwnTexts) {
  // replyErrorText quotes bodies shorter than 128 bytes, so this is the shortest one that it
  // replaces by the decoder's message.
  const std::string longBody(128, 'x');
  struct Case {
    const char* kind;
    int status;
    std::string body;
    std::string expected;  // "ok", the error text, or a prefix ending in "..."
  } cases[] = {
      {"map", 200, R"({"guid":"g"})", "ok"},
      {"map", 200, R"({"error":"no such book"})", "no such book"},
      {"map", 500, R"({"error":"broken"})", "broken"},
      {"map", 404, R"({})", "HTTP 404"},
      {"map", 502, "Bad Gateway", "HTTP 502, Bad Gateway"},
      {"map", 502, longBody, "HTTP 502, JSON parse error..."},
      {"map", 200, "[1]", "[1]"},
      {"map", 200, "", "JSON parse error..."},
      {"list", 200, R"([{"name":"a"}])", "ok"},
      {"list", 500, "[]", "HTTP 500"},
      {"list", 200, "{}", "{}"},
      {"action", 200, "", "ok"},
      {"action", 200, "{}", "{}"},
      {"action", 200, "NULL", "NULL"},
      {"action", 200, R"({"error":"no"})", "no"},
      {"action", 200, "x", "x"},
      {"action", 500, "", "HTTP 500"},
      {"action", 500, "x", "HTTP 500, x"},
      {"action", 500, "{}", "HTTP 500, {}"},
      {"action", 403, R"({"error":"denied"})", "denied"},
      {"action", 403, R"({"error":null})", R"(HTTP 403, {"error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.status) + " " + c.body.substr(0, 20));
    const HttpResponse r = reply(c.status, c.body);
    std::string got;
    if (std::string(c.kind) == "map") got = errorOf([&] { jsonDecodeRespMap(r); });
    if (std::string(c.kind) == "list") got = errorOf([&] { jsonDecodeRespList(r); });
    // A success is nullopt here; mapping it to "ok" lets one column of expected texts serve all
    // three decoders.
    if (std::string(c.kind) == "action") got = jsonDecodeActionResp(r).value_or("ok");
    const std::string& want = c.expected;
    // Only the start is compared for such a case, as the rest of the parser's message is not fixed
    // here. rfind with position 0 can match only at the beginning, so 0 means the prefix is there.
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << got;
      EXPECT_EQ(got.find(longBody), std::string::npos);
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// Separators are escaped while letters, digits and "-_.~" stay as they are, so ordinary ids and
// guids remain readable in the path.
TEST(AbReplies, IdsAndGuidsStayInsideTheirPathSegment) {
  EXPECT_EQ(encodePathSegment("../x"), "..%2Fx");
  EXPECT_EQ(encodePathSegment("a?b#c&d"), "a%3Fb%23c%26d");
  EXPECT_EQ(encodePathSegment("g-1_2.3~"), "g-1_2.3~");
  for (const char* bad : {"", ".", ".."}) EXPECT_THROW(encodePathSegment(bad), std::invalid_argument) << bad;
}

class Books : public ModelsTest {
protected:
  std::string token;
  std::string personal;
  // Nothing is pulled here, so that each test can still add peers, tags and limits to the server
  // before its first pull().
  void SetUp() override {
    ModelsTest::SetUp();
    token = signIn("ops");
    user().userName.set("ops");
    personal = api.personalAb("ops");
  }
  // The first list pull chooses the current book and pulls it without waiting.
  void pull() {
    runFlow(*scope, books().pullAb(ForcePullAb::listAndCurrent));
    // The current book may still be loading when the list flow is done; without this wait a test
    // could read its peers and tags too early.
    ASSERT_TRUE(pumpUntil([&] { return !books().current().abPulling; }));
  }
  std::vector<int> pagesAsked(const QString& path) {
    std::vector<int> out;
    for (const auto& r : api.requests())
      if (r.path == path) out.push_back(QUrlQuery(r.query).queryItemValue("current").toInt());
    return out;
  }
  static Json peer(const std::string& id, const std::string& alias = {}) {
    return Json{{"id", id}, {"alias", alias}, {"tags", Json::array()}};
  }
  // Gives null when the entry is missing or is not an Ab, so callers assert the result before they
  // use it.
  std::shared_ptr<Ab> abNamed(const std::string& name) { return std::dynamic_pointer_cast<Ab>(books().book(name)); }
  template <class T>
  T run(QCoro::Task<T> task) {
    return runFlow(*scope, std::move(task));
  }
  // Later matches overwrite earlier ones, so the newest request to the path wins. The pointer
  // leads into the server's log: read it before sending another request.
  const service::ApiStandIn::Seen* last(const QString& path) {
    const service::ApiStandIn::Seen* found = nullptr;
    for (const auto& r : api.requests())
      if (r.path == path) found = &r;
    return found;
  }
};

// With 100 peers a page, 250 need three pages. 200 need exactly two, since 2 * 100 is no longer
// below the total, and an empty book still costs one request. The scripted reply has no "total",
// which ends the list before its record is handed over, so that case expects no peers either.
TEST_F(Books, PeersArePagedAsTheTotalNeeds) {
  struct Case {
    int peers;
    std::optional<QByteArray> scripted;
    std::vector<int> pages;
  } cases[] = {{250, {}, {1, 2, 3}}, {200, {}, {1, 2}}, {0, {}, {1}}, {0, QByteArray(R"({"data":[{"id":"1"}]})"), {1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peers);
    // Each case gets its own server, so that its log holds the requests of that case alone. The
    // base address and the token must then be set again before pulling.
    service::ApiStandIn fresh;
    ASSERT_NE(fresh.start(), 0);
    fresh.addUser({"ops", "pw", "", "", false});
    const std::string guid = fresh.personalAb("ops");
    // The ids differ, so merging by id leaves the count equal to the number added.
    for (int i = 0; i < c.peers; ++i) fresh.addAbPeer(guid, peer(std::to_string(1000 + i)));
    if (c.scripted) fresh.script("/api/ab/peers", {.body = *c.scripted});
    setApiServer(fresh.baseUrl().toStdString());
    setLocal("access_token", fresh.issueToken("ops"));
    pull();
    std::vector<int> pages;
    for (const auto& r : fresh.requests())
      if (r.path == "/api/ab/peers") {
        pages.push_back(QUrlQuery(r.query).queryItemValue("current").toInt());
        EXPECT_EQ(QUrlQuery(r.query).queryItemValue("ab").toStdString(), guid);
        EXPECT_EQ(QUrlQuery(r.query).queryItemValue("pageSize"), "100");
        EXPECT_EQ(r.method, "POST");
      }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(books().current().peers()->size(), static_cast<size_t>(c.peers));
    EXPECT_EQ(books().current().initialized, true);
  }
}

// The server holds 122 records: "A", x0 to x119, and "A" again. With 100 on a page the second "A"
// arrives on page two, where KeyedRecords writes it over index 0, leaving 121.
TEST_F(Books, AnIdOnTwoPagesKeepsTheLaterRecordAtTheEarlierPlace) {
  api.addAbPeer(personal, peer("A", "first"));
  for (int i = 0; i < 120; ++i) api.addAbPeer(personal, peer("x" + std::to_string(i)));
  api.addAbPeer(personal, peer("A", "second"));
  api.addAbTag(personal, "work", 0xFF112233);
  api.addAbTag(personal, "home");
  pull();
  const PeerList& list = *books().current().peers();
  ASSERT_EQ(list.size(), 121u);
  EXPECT_EQ(list[0]->id(), "A");
  EXPECT_EQ(list[0]->alias, "second");
  EXPECT_EQ(books().current().tags(), (std::vector<std::string>{"work", "home"}));
  EXPECT_EQ(books().current().tagColors().at("work"), 0xFF112233u);
  // A tag without a colour gets the one the views derive, stored so that it stays.
  EXPECT_EQ(books().current().tagColors().at("home"), str2color2("home", {0xFF112233u}));
}

// The same book is pulled three times: quietly with a 404, openly with a 404, then with a 401. The
// first two leave the user signed in.
TEST_F(Books, AFailedFetchSaysWhyUnlessQuietAndARefusedTokenSignsOut) {
  api.addAbPeer(personal, peer("A"));
  pull();
  AbPtr book = books().currentPtr();
  ASSERT_TRUE(book->initialized);
  // "gone" is no JSON and is short, so the error text quotes it after the status.
  api.script("/api/ab/tags/" + QString::fromStdString(personal), {.status = 404, .body = QByteArray("gone")});
  // A quiet failure still clears `initialized`; it just leaves no error to show.
  runFlow(*scope, book->pullAb(true));
  EXPECT_FALSE(book->initialized);
  EXPECT_EQ(book->pullError(), "");
  runFlow(*scope, book->pullAb(false));
  EXPECT_EQ(book->pullError(), "Failed to pull the address book: HTTP 404, gone");
  EXPECT_FALSE(book->abLoading());
  EXPECT_TRUE(user().isLogin());

  api.unscript("/api/ab/tags/" + QString::fromStdString(personal));
  api.script("/api/ab/peers", {.status = 401, .body = QByteArray(R"({"error":"Invalid token"})")});
  runFlow(*scope, book->pullAb(false));
  // The tags were asked after the sign-out had begun, so the refused token has the last word.
  EXPECT_EQ(book->pullError(), R"(Failed to pull the address book: HTTP 401, {"error":"Invalid token"})");
  // A failed pull keeps what the book held; only the sign-out that follows drops the books.
  EXPECT_EQ(book->peers()->size(), 1u);
  // The sign-out goes on after the pull has returned, so the test waits until both the login state
  // and the stored token are gone.
  ASSERT_TRUE(pumpUntil([&] { return !user().isLogin() && local("access_token").empty(); }));
}

// Unescaped, "?" or "#" would end the path and "&ab=e" would add a second "ab" to a query. Each
// guid therefore goes through a pull, which uses it in queries and paths, and through a change.
TEST_F(Books, GuidsThatLookLikePathsOrQueriesStayInTheirSegment) {
  const std::string guids[] = {"../x", "a?b", "c#d&ab=e"};
  for (const auto& guid : guids) {
    SCOPED_TRACE(guid);
    api.addSharedAb("shared " + guid, "ann", {{"ops", ShareRule::readWrite}}, nullptr, guid);
    api.addAbPeer(guid, peer("P1", "old"));
    api.addAbTag(guid, "t", 1);
  }
  pull();
  for (const auto& guid : guids) {
    SCOPED_TRACE(guid);
    const std::string name = "shared " + guid;
    auto ab = abNamed(name);
    ASSERT_TRUE(ab);
    runFlow(*scope, ab->pullAb());
    ASSERT_TRUE(ab->initialized) << ab->pullError();
    EXPECT_EQ(ab->peers()->size(), 1u);
    EXPECT_EQ(ab->tags(), std::vector<std::string>{"t"});
    EXPECT_TRUE(run(ab->changeAlias("P1", "new")));
    EXPECT_EQ(api.ab(guid).peers[0]["alias"], "new");
    // The request is looked up by its decoded path; rawPath then shows the escaped form that was
    // really sent.
    const auto* update = last("/api/ab/peer/update/" + QString::fromStdString(guid));
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->rawPath.toStdString(),
              "/api/ab/peer/update/" + QUrl::toPercentEncoding(QString::fromStdString(guid)).toStdString());
  }
  EXPECT_TRUE(ui->toasts.empty());
}

// The steps build on each other and must keep their order: t2 is added, renamed to t3, recoloured
// and deleted, and peer A goes last because the earlier steps change it.
TEST_F(Books, EveryChangeRequestSendsItsBody) {
  api.addAbPeer(personal, peer("A"));
  api.addAbTag(personal, "t1", 1);
  pull();
  auto ab = abNamed(AbName::personal);
  ASSERT_TRUE(ab);
  const QString g = QString::fromStdString(personal);
  struct Step {
    // Held as a function so that each change starts in the loop, after the one before it has
    // finished.
    std::function<QCoro::Task<bool>()> call;
    QByteArray method;
    QString path;
    std::string body;
  } steps[] = {
      {[&] { return ab->changeTagForPeers({"A"}, Json::array({"t1"})); }, "PUT", "/api/ab/peer/update/" + g,
       R"({"id":"A","tags":["t1"]})"},
      {[&] { return ab->changeNote("A", "n"); }, "PUT", "/api/ab/peer/update/" + g, R"({"id":"A","note":"n"})"},
      {[&] { return ab->changePersonalHashPassword("A", "h"); }, "PUT", "/api/ab/peer/update/" + g,
       R"({"id":"A","hash":"h"})"},
      {[&] {
         return ab->addTags({"t2"}, TagColors{{"t2", 5}});
       },
       "POST", "/api/ab/tag/add/" + g, R"({"name":"t2","color":5})"},
      {[&] { return ab->renameTag("t2", "t3"); }, "PUT", "/api/ab/tag/rename/" + g, R"({"old":"t2","new":"t3"})"},
      {[&] { return ab->setTagColor("t3", 0xFF000001); }, "PUT", "/api/ab/tag/update/" + g,
       R"({"name":"t3","color":4278190081})"},
      {[&] { return ab->deleteTag("t3"); }, "DELETE", "/api/ab/tag/" + g, R"(["t3"])"},
      {[&] { return ab->deletePeers({"A"}); }, "DELETE", "/api/ab/peer/" + g, R"(["A"])"},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.path.toStdString() + " " + s.body);
    EXPECT_TRUE(run(s.call()));
    // The newest request has to be the change itself, so this also fails when a change sends
    // something else after it.
    const auto& r = api.requests().back();
    EXPECT_EQ(r.method, s.method);
    EXPECT_EQ(r.path, s.path);
    EXPECT_EQ(r.body.toStdString(), s.body);
    EXPECT_EQ(r.header("Authorization").toStdString(), "Bearer " + token);
  }
  // Only t1 is left, as t2 was deleted under its new name t3.
  EXPECT_TRUE(api.ab(personal).peers.empty());
  EXPECT_EQ(api.ab(personal).tags.size(), 1u);
  // The personal book keeps no shared password, a shared one no hash.
  EXPECT_FALSE(run(ab->changeSharedPassword("A", "pw")));
}

// Comparing the number of requests before and after shows that a refused or needless change is
// settled without asking the server.
TEST_F(Books, GuardsSendNothing) {
  // The limit has to be set before pull(), after which the books report it.
  api.setMaxPeerOneAb(2);
  api.addAbPeer(personal, peer("A"));
  api.addAbTag(personal, "t1", 1);
  api.addAbTag(personal, "t2", 2);
  pull();
  auto ab = abNamed(AbName::personal);
  ASSERT_TRUE(ab);
  ASSERT_EQ(books().maxPeerOneAb(), 2);
  const size_t before = api.requests().size();

  EXPECT_FALSE(run(ab->renameTag("t1", "t2")));
  EXPECT_EQ(ui->toasts, std::vector<std::string>{"Tag t2 already exists"});
  // An id that the book does not hold counts as done: the call gives true and sends nothing.
  EXPECT_TRUE(run(ab->changePersonalHashPassword("not-in-book", "h")));
  // An id already in the book is skipped and the call succeeds.
  EXPECT_EQ(run(ab->addPeers({peer("A")})), std::nullopt);
  EXPECT_EQ(api.requests().size(), before);

  // One more fits; the book counts as last pulled, so the third is refused only after a pull.
  EXPECT_EQ(run(ab->addPeers({peer("B")})), std::nullopt);
  runFlow(*scope, ab->pullAb());
  // Counted again, because adding B and pulling both sent requests. The book now holds A and B,
  // which is the limit of 2.
  const size_t pulled = api.requests().size();
  EXPECT_EQ(run(ab->addPeers({peer("C")})),
            std::optional<std::string>("You have reached the maximum number of devices in this address book."));
  EXPECT_EQ(api.requests().size(), pulled);
  EXPECT_TRUE(books().isCurrentAbFull());
}

// Both books are given the same record with a password and a hash, and each must drop the one it
// does not keep. Comparing the dumps fixes the order of the members as well.
TEST_F(Books, APersonalBookSendsNoPasswordAndASharedOneNoHash) {
  const std::string shared = api.addSharedAb("team", "ann", {{"ops", ShareRule::fullControl}});
  pull();
  auto mine = abNamed(AbName::personal);
  auto team = abNamed("team");
  ASSERT_TRUE(mine && team);
  // pull() loads only the current book, so the shared one is loaded here before peers are added to
  // it.
  runFlow(*scope, team->pullAb());
  Json full{{"id", "Z"}, {"alias", ""}, {"tags", Json::array()}, {"password", "pw"}, {"hash", "h"}};
  EXPECT_EQ(run(mine->addPeers({full})), std::nullopt);
  EXPECT_EQ(run(team->addPeers({full})), std::nullopt);
  EXPECT_EQ(api.ab(personal).peers[0].dump(), R"({"id":"Z","alias":"","tags":[],"hash":"h"})");
  EXPECT_EQ(api.ab(shared).peers[0].dump(), R"({"id":"Z","alias":"","tags":[],"password":"pw"})");
}

TEST_F(Books, ChangeFailuresShowTheServersWordsAndTransportFailuresNothing) {
  api.addAbPeer(personal, peer("A"));
  pull();
  auto ab = abNamed(AbName::personal);
  const QString path = "/api/ab/peer/update/" + QString::fromStdString(personal);
  api.script(path, {.status = 403, .body = QByteArray(R"({"error":"denied"})")});
  EXPECT_FALSE(run(ab->changeAlias("A", "x")));
  EXPECT_EQ(ui->toasts, std::vector<std::string>{"denied"});
  api.unscript(path);
  // A port of this machine on which no server is expected, so the request fails without any reply.
  // The toast count must stay at 1 and the reason goes to the log only.
  setApiServer("http://127.0.0.1:1");
  EXPECT_FALSE(run(ab->changeAlias("A", "x")));
  EXPECT_EQ(ui->toasts.size(), 1u);
  EXPECT_TRUE(log.mentions("changeAlias err: "));
}

// The rule of a shared book decides whether it can be written: `read` refuses and `readWrite` is
// enough.
TEST_F(Books, ReadOnlySharedBooksAndThePlaceholderCannotBeWritten) {
  api.addSharedAb("r", "ann", {{"ops", ShareRule::read}});
  api.addSharedAb("rw", "ann", {{"ops", ShareRule::readWrite}});
  api.addSharedAb("My address book", "ann", {{"ops", ShareRule::read}}, Json{{"password", "p"}});
  pull();
  EXPECT_FALSE(abNamed("r")->canWrite());
  EXPECT_TRUE(abNamed("rw")->canWrite());
  // A shared book of that name replaces the personal entry and counts as personal.
  auto same = abNamed(AbName::personal);
  // `personal` and isPersonal() differ here: the first is false for this shared book, while the
  // second is true.
  EXPECT_FALSE(same->personal);
  EXPECT_TRUE(same->isPersonal());
  DummyAb dummy(books());
  EXPECT_EQ(dummy.name(), "dummpy");
  EXPECT_FALSE(dummy.canWrite());
  EXPECT_EQ(toString(ForcePullAb::listAndCurrent), "ForcePullAb.listAndCurrent");
}

}  // namespace
}  // namespace zr
