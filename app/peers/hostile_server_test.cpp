// A hostile API server against the main window's account and address book models: replies too
// deep, too wide, too large, too slow, redirected elsewhere or of the wrong kinds. Whatever it
// sends, the window keeps answering, says what failed, and keeps the stored token, the stored
// account and the cached books.
#include "peers/ab.h"
#include "peers/api_client.h"
#include "testing/models_fixture.h"

namespace zr {
namespace {

using testing::coreControl;
using testing::ModelsTest;
using testing::pumpUntil;
using testing::runFlow;

constexpr const char* kStoredOps = R"({"name":"ops","display_name":"Ops","avatar":"","status":1,"is_admin":false})";

class HostileServer : public ModelsTest {
protected:
  std::string token, personal, cachedBook;

  void SetUp() override {
    ModelsTest::SetUp();
    for (const char* key : {"sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection"})
      setLocal(key, "");
    testing::await(bind().setLocalFrondOption("current-ab-name", ""));
    token = signIn("ops", kStoredOps);
    user().userName.set("ops");
    personal = api.personalAb("ops");
    api.addAbPeer(personal, Json{{"id", "P1"}, {"alias", "desk"}, {"tags", Json::array({"work"})}});
    api.addAbTag(personal, "work", 1);
    pull();
    ASSERT_EQ(peerIds(), std::vector<std::string>{"P1"});
    cachedBook = abCache();
    ASSERT_NE(cachedBook.find("P1"), std::string::npos);
  }

  void pull() {
    runFlow(*scope, books().pullAb(ForcePullAb::listAndCurrent));
    ASSERT_TRUE(pumpUntil([&] { return !books().current().abPulling; }));
    // The cache is written by a flow of its own after the pull.
    ASSERT_TRUE(idle());
  }
  std::string abCache() { return coreControl(core, "caches")["ab"].get<std::string>(); }
  std::vector<std::string> peerIds() {
    std::vector<std::string> ids;
    for (const auto& p : *books().current().peers()) ids.push_back(p->id());
    return ids;
  }
  // What a broken server must never take.
  void expectNothingLost() {
    EXPECT_EQ(local("access_token"), token);
    EXPECT_EQ(local("user_info"), kStoredOps);
    EXPECT_TRUE(user().isLogin());
    EXPECT_EQ(peerIds(), std::vector<std::string>{"P1"});
    EXPECT_EQ(books().current().tags(), std::vector<std::string>{"work"});
    EXPECT_EQ(abCache(), cachedBook);
  }
};

std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner) {
  std::string out;
  out.reserve((open.size() + close.size()) * depth + inner.size());
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST_F(HostileServer, ABookPullThatFailsKeepsTheBookAndItsCache) {
  struct Case {
    const char* name;
    QByteArray body;
  } cases[] = {
      // A million levels of tags crashed the window: the parse had no depth limit.
      {"tags nested a million deep",
       QByteArray::fromStdString(R"({"total":1,"data":[{"id":"P1","tags":)" + nested("[", "]", 1000000, "") + "}]}")},
      // 32 MiB of '[' held the window 45 s.
      {"32 MiB of brackets", QByteArray(32 << 20, '[')},
      {"not JSON", QByteArray("<html>busy</html>")},
      {"data of the wrong kind", QByteArray(R"({"total":1,"data":[{"id":7,"tags":"work"}]})")},
      {"total of the wrong kind", QByteArray(R"({"total":"many","data":[]})")},
      // A total no list has made page requests without end.
      {"a total without end", QByteArray(R"({"total":9223372036854775807,"data":[{"id":"P1"}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.script("/api/ab/peers", {.status = 200, .body = c.body});
    const int asked = requestsTo("/api/ab/peers");
    pull();
    EXPECT_LE(requestsTo("/api/ab/peers") - asked, 1);
    EXPECT_FALSE(books().current().pullError().empty());
    expectNothingLost();
  }
  api.unscript("/api/ab/peers");
  pull();
  EXPECT_EQ(books().current().pullError(), "");
  EXPECT_EQ(peerIds(), std::vector<std::string>{"P1"});
}

TEST_F(HostileServer, AnAccountReplyWithAQuarterMillionKeysIsReadInOnePass) {
  // 200,000 keys froze the window for minutes in the ordered parse; the reply is within the size
  // limit, so it is read, and the account it names is taken.
  std::string wide = R"({"name":"ops","display_name":"Wide")";
  for (int i = 0; i < 200000; ++i) wide += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  wide += "}";
  api.script("/api/currentUser", {.status = 200, .body = QByteArray::fromStdString(wide), .times = 1});
  runFlow(*scope, user().refresh());
  EXPECT_EQ(user().networkError(), "");
  EXPECT_EQ(user().displayName(), "Wide");
  EXPECT_EQ(local("access_token"), token);

  // One too deep or too large is an error that signs nobody out.
  for (const QByteArray& body :
       {QByteArray::fromStdString(nested("{\"a\":", "}", 100000, "1")), QByteArray(33 << 20, ' ')}) {
    api.script("/api/currentUser", {.status = 200, .body = body, .times = 1});
    runFlow(*scope, user().refresh());
    EXPECT_NE(user().networkError(), "");
    EXPECT_EQ(local("access_token"), token);
    EXPECT_TRUE(user().isLogin());
  }
}

TEST_F(HostileServer, ARedirectToAnotherOriginIsAnErrorAndItsRefusalSignsNobodyOut) {
  // The other origin refuses every token: had the redirect been followed, its 401 would sign out.
  service::ApiStandIn other;
  ASSERT_NE(other.start(), 0);
  api.script("/api/users", {.status = 302, .headers = {{"Location", (other.baseUrl() + "/api/users").toUtf8()}}});
  runFlow(*scope, groups().pull(true));
  EXPECT_EQ(other.count("/api/users"), 0);
  EXPECT_FALSE(groups().groupLoadError().empty());
  expectNothingLost();
}

TEST_F(HostileServer, ASlowServerLeavesTheWindowAnsweringUntilItsDeadline) {
  api.script("/api/ab/peers", {.neverAnswer = true, .times = 1});
  auto pulling = testing::startFlow(*scope, books().pullAb(ForcePullAb::current));
  ASSERT_TRUE(pumpUntil([&] { return api.heldReplies() == 1; }));
  // The window goes on: other requests are made and answered while the first one waits.
  const int asked = requestsTo("/api/users");
  runFlow(*scope, groups().pull(true));
  EXPECT_EQ(requestsTo("/api/users"), asked + 1);
  EXPECT_EQ(groups().groupLoadError(), "");
  EXPECT_TRUE(books().current().abPulling);
  clock->advance(kHttpTimeout);
  ASSERT_TRUE(pumpUntil([&] { return pulling->done() && !books().current().abPulling; }));
  EXPECT_FALSE(books().current().pullError().empty());
  expectNothingLost();
  api.releaseHeld();
}

}  // namespace
}  // namespace zr
