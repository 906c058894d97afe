#include "api_stand_in.h"

#include "testing/pump.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace zr::service {
namespace {

using Json = nlohmann::json;
using zr::testing::pumpUntil;

// Values copied out of a finished reply, so they outlive the QNetworkReply that the helpers delete
// on return. A body that isn't JSON ends up as nlohmann's discarded value, which makes a later
// comparison fail instead of throwing.
struct Reply {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  Json body;
};

class ApiService : public ::testing::Test {
protected:
  ApiStandIn api;
  QNetworkAccessManager nam;
  // Runs before every test body. With NoProxy set, a proxy configured on the machine can't take
  // the requests meant for the local server. The start is checked with EXPECT because ASSERT
  // returns from the function, which a constructor doesn't allow.
  ApiService() {
    nam.setProxy(QNetworkProxy::NoProxy);
    api.addUser({"alice", "wonder land", "Alice A.", "alice@example.com", true});
    EXPECT_NE(api.start(), 0);
  }
  // Sends and waits, so a caller can treat a request as a plain function call. An empty token
  // leaves the Authorization header out altogether, which is how the tests make a request without
  // signing in.
  Reply post(const QString& path, const Json& body, const std::string& token = {}) {
    QNetworkRequest request(QUrl(api.baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.empty()) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray::fromStdString(body.dump())));
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
    Reply r;
    // A reply that never got a valid HTTP status has no such attribute, and toInt() then gives 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    // The false argument turns parse exceptions off, so an empty or broken body doesn't abort the
    // test here.
    r.body = Json::parse(reply->readAll().toStdString(), nullptr, false);
    return r;
  }
};

TEST_F(ApiService, AnAccountSignsInReadsItselfAndSignsOut) {
  // A wrong password is answered with status 200 and an error in the body, so checking the status
  // alone would not notice the failed sign-in.
  auto wrong = post("/api/login", {{"username", "alice"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body, Json({{"error", "Wrong credentials"}}));

  auto login = post("/api/login", {{"username", "alice"}, {"password", "wonder land"}, {"id", "1"}, {"uuid", "u"}});
  ASSERT_EQ(login.status, 200);
  const std::string token = login.body.value("access_token", "");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(login.body["type"], "access_token");
  EXPECT_EQ(login.body["user"]["display_name"], "Alice A.");
  // One token after two login requests: the refused one must not have issued any.
  EXPECT_EQ(api.liveTokens(), 1u);

  auto me = post("/api/currentUser", {{"id", "1"}, {"uuid", "u"}}, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, Json({{"name", "alice"},
                           {"display_name", "Alice A."},
                           {"email", "alice@example.com"},
                           {"avatar", ""},
                           {"status", 1},
                           {"is_admin", true}}));

  EXPECT_EQ(post("/api/logout", {{"id", "1"}, {"uuid", "u"}}, token).status, 200);
  EXPECT_EQ(api.liveTokens(), 0u);
  // The token that worked above is refused after the sign-out, with the same 401 as a request that
  // carries no token at all.
  EXPECT_EQ(post("/api/currentUser", Json::object(), token).status, 401);
  EXPECT_EQ(post("/api/currentUser", Json::object()).status, 401);
  EXPECT_EQ(post("/api/nowhere", Json::object()).status, 404);
  // One answered and two refused requests make 3, so refused requests are counted too.
  EXPECT_EQ(api.count("/api/currentUser"), 3);
  // The front entry is the oldest request, here the login with the wrong password.
  EXPECT_EQ(api.requests().front().header("content-type"), "application/json");
}

TEST_F(ApiService, ScriptsChangeWhatAPathAnswers) {
  api.script("/api/currentUser", {.status = 500, .body = QByteArray(R"({"error":"down"})")});
  auto down = post("/api/currentUser", Json::object());
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.body, Json({{"error", "down"}}));

  // This replaces the 500 script on the same path. The status line isn't valid HTTP, so the check
  // is on the client's network error and not on a status code.
  api.script("/api/currentUser", {.statusLine = QByteArray("abc OK")});
  EXPECT_NE(post("/api/currentUser", Json::object()).error, QNetworkReply::NoError);

  // Only the delay is scripted, so the path still works out its own answer: an empty login body
  // gets the usual refusal, just later.
  api.script("/api/login", {.delay = std::chrono::milliseconds(200)});
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(post("/api/login", Json::object()).body, Json({{"error", "Wrong credentials"}}));
  // The limit is 10 ms under the scripted 200 ms, which leaves room for a timer that fires
  // slightly early.
  EXPECT_GE(t.elapsed(), 190);

  // Login serves as the probe further down, so its delay is taken away first.
  api.unscript("/api/login");
  api.script("/api/logout", {.neverAnswer = true});
  QNetworkRequest request(QUrl(api.baseUrl() + "/api/logout"));
  // Sent directly because post() waits for the reply to finish, and this one doesn't until it is
  // released.
  std::unique_ptr<QNetworkReply> held(nam.post(request, QByteArray("{}")));
  // The held request must have reached the server before the next one is sent, or the order of the
  // answers would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return api.heldReplies() == 1; }));
  // A later request is answered first: an answer to the held one would have come before it.
  EXPECT_EQ(post("/api/login", Json::object()).body, Json({{"error", "Wrong credentials"}}));
  EXPECT_FALSE(held->isFinished());
  // Released, it gets the path's own answer: no token, no sign-out.
  api.releaseHeld();
  ASSERT_TRUE(pumpUntil([&] { return held->isFinished(); }));
  EXPECT_EQ(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
  EXPECT_EQ(api.heldReplies(), 0u);
}

TEST_F(ApiService, ListsArePagedForASignedInAccountOnly) {
  // The ids run from "0" to "149", so an entry's id equals its position in the list.
  for (int i = 0; i < 150; ++i) api.addDevice({{"id", std::to_string(i)}});
  api.addDeviceGroup("lab");
  const std::string token = api.issueToken("alice");
  // The GET counterpart of post(). It leaves the error field at its default, so tests using it can
  // rely on status and body only.
  auto get = [&](const QString& path, const QString& query, const std::string& bearer) {
    QUrl url(api.baseUrl() + path);
    url.setQuery(query);
    QNetworkRequest request(url);
    if (!bearer.empty()) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + bearer));
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = Json::parse(reply->readAll().toStdString(), nullptr, false);
    return r;
  };
  // Page 2 of 100 skips (2 - 1) * 100 = 100 entries: the first one has id "100" and 150 - 100 = 50
  // remain, while "total" still gives the full 150.
  auto second = get("/api/peers", "current=2&pageSize=100&accessible=&status=1", token);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body["total"], 150);
  ASSERT_EQ(second.body["data"].size(), 50u);
  EXPECT_EQ(second.body["data"][0]["id"], "100");
  EXPECT_EQ(get("/api/users", "current=1&pageSize=100", token).body["data"][0]["name"], "alice");
  EXPECT_EQ(get("/api/device-group/accessible", "current=1&pageSize=100", token).body["data"],
            Json::parse(R"([{"name":"lab"}])"));
  EXPECT_EQ(get("/api/peers", "current=1&pageSize=100", "").status, 401);
  // Pages count from 1, so page 0 is refused as a bad request even with a valid token.
  EXPECT_EQ(get("/api/peers", "current=0&pageSize=100", token).status, 400);

  // The sign-in options are read without a token, since a client needs them before it has one.
  api.setLoginOptions({"oidc/github"});
  EXPECT_EQ(get("/api/login-options", "", "").body, Json::parse(R"(["oidc/github"])"));
}

TEST_F(ApiService, AConnectionsAuditRecordIsMadeOnceAndTakesANote) {
  // The method is passed as text, so one helper covers GET, PUT and POST, with or without a body.
  auto send = [&](const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {}) {
    // StrictMode makes Qt take the address as written; tolerant parsing would repair malformed
    // parts before they were sent.
    QNetworkRequest request(QUrl(api.baseUrl() + pathAndQuery, QUrl::StrictMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, body));
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = Json::parse(reply->readAll().toStdString(), nullptr, false);
    return r;
  };
  // The escapes %26 and %3D stand for & and =, so the id has to arrive as "12&x=1" and must not
  // split into a second parameter x.
  const QString query = "/api/audit/conn/active?id=12%26x%3D1&session_id=ab&conn_type=0";
  auto first = send("GET", query);
  ASSERT_EQ(first.status, 200);
  ASSERT_TRUE(first.body.is_string());
  EXPECT_EQ(send("GET", query).body, first.body) << "the same connection, the same record";
  ASSERT_EQ(api.auditRecords().size(), 1u);
  EXPECT_EQ(api.auditRecords()[0].peerId, "12&x=1");
  EXPECT_EQ(api.auditRecords()[0].connSessionId, "ab");
  // A query whose value leaked another name, or lacks one, is refused.
  EXPECT_EQ(send("GET", "/api/audit/conn/active?id=12&x=1&session_id=ab&conn_type=0").status, 400);
  EXPECT_EQ(send("GET", "/api/audit/conn/active?id=12&session_id=ab").status, 400);
  // A name given twice is refused as well, rather than one of the two values being picked.
  EXPECT_EQ(send("GET", "/api/audit/conn/active?id=12&id=13&session_id=ab&conn_type=0").status, 400);
  api.setAuditKnowsConnections(false);
  EXPECT_EQ(send("GET", "/api/audit/conn/active?id=9&session_id=cd&conn_type=3").body, Json(""));

  // The answer to the first GET is the record's guid itself, as a bare JSON string, and the PUT
  // uses it to find the record.
  const std::string guid = first.body.get<std::string>();
  EXPECT_EQ(send("PUT", "/api/audit", QByteArray::fromStdString(Json{{"guid", guid}, {"note", "ok"}}.dump())).status,
            200);
  EXPECT_EQ(api.auditRecords()[0].note, std::optional<std::string>("ok"));
  // Three different refusals: 404 for a guid with no record, 400 for a numeric guid without a
  // note, and 405 for a method the path doesn't take.
  EXPECT_EQ(send("PUT", "/api/audit", R"({"guid":"unknown","note":"x"})").status, 404);
  EXPECT_EQ(send("PUT", "/api/audit", R"({"guid":1})").status, 400);
  EXPECT_EQ(send("POST", "/api/audit", "{}").status, 405);
}

TEST_F(ApiService, AddressBooksKeepTheirAccessRulesAndTheLegacyBookItsDocument) {
  api.addUser({"bob", "pw", "", "", false});
  const std::string alice = api.issueToken("alice");
  const std::string bob = api.issueToken("bob");
  // Bob gets rule 1, which lets him read but not write. The guid "a/b" holds a slash on purpose
  // for the path checks below, where it has to be sent as a%2Fb.
  const std::string shared = api.addSharedAb("team", "alice", {{"bob", 1}}, nullptr, "a/b");
  auto call = [&](const QByteArray& method, const QString& path, const std::string& body, const std::string& bearer) {
    QNetworkRequest request(QUrl(api.baseUrl() + path, QUrl::StrictMode));
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + bearer));
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, QByteArray::fromStdString(body)));
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }));
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = Json::parse(reply->readAll().toStdString(), nullptr, false);
    return r;
  };
  const std::string mine = call("POST", "/api/ab/personal", "", alice).body.value("guid", "");
  EXPECT_EQ(mine, api.personalAb("alice"));
  // The first add succeeds, and the second with the same id is recognised as a duplicate even
  // though it has no alias.
  EXPECT_EQ(call("POST", "/api/ab/peer/add/" + QString::fromStdString(mine), R"({"id":"1","alias":"a"})", alice).status,
            200);
  EXPECT_EQ(call("POST", "/api/ab/peer/add/" + QString::fromStdString(mine), R"({"id":"1"})", alice).body,
            Json({{"error", "Peer already exists"}}));
  EXPECT_EQ(call("POST", "/api/ab/peers?current=1&pageSize=100&ab=" + QString::fromStdString(mine), "", alice)
                .body["data"][0]["alias"],
            "a");
  // Another account's personal book, and writing with a read rule, are refused.
  EXPECT_EQ(call("POST", "/api/ab/peers?current=1&pageSize=100&ab=" + QString::fromStdString(mine), "", bob).status,
            403);
  EXPECT_EQ(call("POST", "/api/ab/shared/profiles?current=1&pageSize=100", "", bob).body["data"][0]["rule"], 1);
  // Bob and Alice send the same request, and the single tag found afterwards shows that only
  // Alice's took effect.
  EXPECT_EQ(call("POST", "/api/ab/tag/add/a%2Fb", R"({"name":"t","color":1})", bob).status, 403);
  EXPECT_EQ(call("POST", "/api/ab/tag/add/a%2Fb", R"({"name":"t","color":1})", alice).status, 200);
  EXPECT_EQ(api.ab(shared).tags.size(), 1u);
  // The guid's slash, sent as it is, names no book.
  EXPECT_EQ(call("POST", "/api/ab/tags/a/b", "", alice).status, 404);
  EXPECT_EQ(call("DELETE", "/api/ab/tag/a%2Fb", R"(["t"])", alice).status, 200);
  EXPECT_TRUE(api.ab(shared).tags.empty());

  // Null means that no document has been stored yet. Once posted, "data" comes back as the same
  // string, not as parsed JSON.
  EXPECT_EQ(call("GET", "/api/ab", "", alice).body, Json(nullptr));
  EXPECT_EQ(call("POST", "/api/ab", R"({"data":"{\"tags\":[]}"})", alice).status, 200);
  EXPECT_EQ(call("GET", "/api/ab", "", alice).body, Json({{"data", R"({"tags":[]})"}}));
  // The same path answered Alice at the start of this test; in legacy mode it is gone.
  api.setLegacyAbServer(true);
  EXPECT_EQ(call("POST", "/api/ab/personal", "", alice).status, 404);
}

}  // namespace
}  // namespace zr::service
