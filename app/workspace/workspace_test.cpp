// The workspace's service client, saved session, sign-in receiver, presence and local identity,
// over the management-service stand-in on loopback (HTTPS with a test authority).
#include "workspace/credentials.h"
#include "workspace/service_stand_in_fixture.h"
#include "workspace/local_host.h"
#include "workspace/presence.h"
#include "workspace/sign_in_callback.h"
#include "workspace/zantorremote_api.h"

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "testing/pump.h"

#include "ready_assist_stand_in.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include <memory>
#include <optional>
#include <string>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using service::RecordedRequest;
using service::ScriptedReply;
using testing::pumpUntil;
using testing::startFlow;

// Builds a token as the prefix followed by n copies of c. The default of 43 is the length the
// tests below expect to be accepted; 42 and 44 are passed where a refusal is expected, one
// character to either side.
std::string tokenOf(const std::string& prefix, char c, int n = 43) { return prefix + std::string(n, c); }

// A window's scope on a manual clock, and the stand-in service it talks to.
class Workspace : public testing::ServiceClientTest {
protected:
  Workspace() : ServiceClientTest(ServiceTime::Real) {}

  // Starts the task on the window's scope and pumps until it ends, then hands back the flow, which
  // holds either value or error. Nothing advances the manual clock here, so a test about a
  // deadline calls startFlow itself and moves the clock between its checks. The flow's value is an
  // optional around the task's own result: a task that yields a bool is read as *out->value once
  // out->value is known to be set.
  template <class T>
  auto run(QCoro::Task<T> task) {
    auto out = startFlow(*scope, std::move(task));
    EXPECT_TRUE(pumpUntil([&] { return out->done(); }, 20000));
    return out;
  }
  // The flow's ZantorRemoteError, or none when it succeeded or failed otherwise.
  template <class T>
  std::optional<ZantorRemoteError> errorOf(QCoro::Task<T> task) {
    // A test that must notice failures of other types too looks at run()'s value or error directly
    // instead of using this helper.
    auto out = run(std::move(task));
    if (!out->error) return std::nullopt;
    try {
      // An exception_ptr can't be inspected in place, so it is thrown again to pick out the type.
      // The return copies the error into the optional, which therefore outlives the flow.
      std::rethrow_exception(out->error);
    } catch (const ZantorRemoteError& e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  }
  // This one-argument form hides the fixture's signIn of the same name, so the call must be
  // qualified; an unqualified call would find this method again.
  Json signIn(bool remembered = false) { return ServiceStandInTest::signIn(*api, remembered); }
  // Returns copies of the requests whose path matches exactly. Callers index with at(0), which
  // throws when nothing was sent, so a missing request fails the test instead of reading past the
  // end.
  std::vector<RecordedRequest> seen(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : service->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // The token of the one live session on the service.
  std::string liveToken() {
    // Gives an empty string when no session or more than one is live, so a comparison with a real
    // cookie or stored token fails rather than matching an arbitrary session.
    auto live = service->management().liveSessions();
    return live.size() == 1 ? live[0] : std::string();
  }
};

// ---- the error table ----

struct ErrorRow {
  const char* name;
  std::string path;
  // Without a body the client sends a GET; with one it sends a POST, as the fixed-headers test
  // below checks. The login rows therefore need a body even though their replies are scripted.
  std::optional<Json> body;
  ScriptedReply reply;
  std::string message;
  // Both flags are compared for each row, so leaving them out of a row asserts that they are
  // false.
  bool signedOut = false;
  bool mfa = false;
};

// Leaves the reply's other settings, such as delay and hangUp, at their defaults; a test that
// needs them sets them on the returned value before queueing it.
ScriptedReply scripted(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST_F(Workspace, EveryRowOfTheErrorTable) {
  const Json login = {{"email", "tech@example.test"}, {"password", "nope"}};
  const Json loginWithCode = {{"email", "tech@example.test"}, {"password", "x"}, {"code", "123456"}};
  // Valid JSON with the same mfaRequired flag as the row before it, but padded by 4100 characters.
  // That row expects the plain wrong-password text and no mfa flag, so an oversized 401 body must
  // not be read for the flag.
  const std::string bigMfa = R"({"mfaRequired": true, "pad": ")" + std::string(4100, 'x') + R"("})";
  // The same status means different things by path and body: a 401 ends the session on /api/me,
  // means a wrong password at login, and means a rejected code when the login carried one. The
  // service's own error text is shown for the 409 and the 302, while the 429 and the 500 replace
  // it with fixed texts.
  std::vector<ErrorRow> rows = {
      {"401 elsewhere", "/api/me", {}, scripted(401, "{}"), service_text::kSessionEnded, true},
      {"401 login mfa", "/api/login", login, scripted(401, R"({"mfaRequired":true})"), service_text::kMfaRequired,
       false, true},
      {"401 login big body", "/api/login", login, scripted(401, bigMfa), service_text::kBadPassword},
      {"401 login with code", "/api/login", loginWithCode, scripted(401, "{}"), service_text::kCodeRejected},
      {"401 emergency login", "/api/emergency/login", login, scripted(401, "{}"), service_text::kBadPassword},
      {"429", "/api/me", {}, scripted(429, R"({"error":"slow down"})"), service_text::kTooMany},
      {"503", "/api/me", {}, scripted(503, "{}"), service_text::kPaused},
      {"409 with error", "/api/me", {}, scripted(409, R"({"error":"That name is taken."})"), "That name is taken."},
      {"500 with error", "/api/me", {}, scripted(500, R"({"error":"boom"})"), service_text::kNotCompleted},
      {"400 without error", "/api/me", {}, scripted(400, R"({"detail":"x"})"), service_text::kNotCompleted},
      {"404 html", "/api/me", {}, scripted(404, "<html>gone</html>", {{"Content-Type", "text/html"}}),
       service_text::kCannotReach},
      {"2xx array", "/api/me", {}, scripted(200, "[1,2]"), service_text::kCannotReach},
      {"2xx not json", "/api/me", {}, scripted(200, "hello"), service_text::kCannotReach},
      {"302 not followed", "/api/me", {},
       scripted(302, R"({"error":"Moved."})", {{"Location", "/api/elsewhere"}}), "Moved."},
      {"login without cookie", "/api/login", login, scripted(200, R"({"remembered":false})"), service_text::kNoCookie},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The scripted reply is used up by the one request that follows, so a row leaves nothing
    // queued for the next row on the same path.
    service->queue(row.path, row.reply);
    auto error = errorOf(api->request(row.path, row.body));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), row.message);
    EXPECT_EQ(error->signedOut(), row.signedOut);
    EXPECT_EQ(error->mfaRequired(), row.mfa);
  }
  EXPECT_TRUE(seen("/api/elsewhere").empty()) << "a redirect was followed";
  // A service that hangs up; the client may try a read twice more on fresh connections.
  ScriptedReply hangUp;
  hangUp.hangUp = true;
  // Three hang-ups cover the first try and both further ones. With two, the last try would reach
  // the service's ordinary answer for /api/me and the message would differ.
  for (int i = 0; i < 3; ++i) service->queue("/api/me", hangUp);
  auto error = errorOf(api->request("/api/me"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), service_text::kCannotReach);
}

TEST_F(Workspace, TheServiceOwnAnswersReachTheTechnicianAsTheyStand) {
  auto wrong = errorOf(api->request("/api/login", Json{{"email", "tech@example.test"}, {"password", "nope"}}));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->message(), service_text::kBadPassword);
  // The password is right but the account needs a code, so the reply asks for one. The same login
  // with a code added succeeds below and leaves a session.
  auto mfa = errorOf(api->request("/api/login", Json{{"email", "mfa@example.test"}, {"password", "correct horse"}}));
  ASSERT_TRUE(mfa);
  EXPECT_TRUE(mfa->mfaRequired());
  auto out = run(api->request("/api/login", Json{{"email", "mfa@example.test"},
                                                 {"password", "correct horse"},
                                                 {"code", "246810"}}));
  EXPECT_TRUE(out->value);
  EXPECT_TRUE(api->hasSession());
}

// ---- request rules ----

TEST_F(Workspace, RequestsCarryTheFixedHeadersAndTheSessionCookieOnly) {
  // Sent before any sign-in, so the missing cookie checked below is the signed-out case.
  run(api->request("/api/sign-in/options"));
  auto get = seen("/api/sign-in/options").at(0);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.headers["origin"], config.origin.toStdString());
  EXPECT_EQ(get.headers["accept"], "application/json");
  // count() is used rather than [], so a header that was sent but empty fails the check as well.
  EXPECT_EQ(get.headers.count("content-type"), 0u);
  EXPECT_EQ(get.headers.count("cookie"), 0u);
  EXPECT_TRUE(get.body.empty());

  signIn();
  auto post = seen("/api/login").at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.headers["content-type"], "application/json; charset=utf-8");
  // The comparison is on the raw text. It holds because ordered_json writes keys in the order they
  // were inserted; a map sorted by key would give the same fields but isn't what this line relies
  // on.
  EXPECT_EQ(post.body, R"({"email":"tech@example.test","password":"correct horse","remembered":false})");

  run(api->request("/api/me"));
  // The whole header is compared, so a second cookie or an attribute after the token would fail
  // here.
  EXPECT_EQ(seen("/api/me").at(0).headers["cookie"], "__Host-qj_session=" + liveToken());
}

TEST_F(Workspace, ReplyTextIsReadByItsCharset) {
  // In ISO-8859-1 the single byte E9 is é, but on its own it is not valid UTF-8. The name
  // therefore comes out right only when the charset in Content-Type is used before the JSON is
  // parsed.
  service->queue("/api/me", scripted(200, std::string("{\"name\":\"Jos\xe9\"}"),
                                     {{"Content-Type", "application/json; charset=iso-8859-1"}}));
  auto latin = run(api->request("/api/me"));
  ASSERT_TRUE(latin->value);
  EXPECT_EQ((*latin->value)["name"], "Jos\u00e9");
  // The same name as UTF-8, with no charset given, must read the same way.
  service->queue("/api/me", scripted(200, "{\"name\":\"Jos\u00e9\"}", {{"Content-Type", "application/json"}}));
  auto utf8 = run(api->request("/api/me"));
  ASSERT_TRUE(utf8->value);
  EXPECT_EQ((*utf8->value)["name"], "Jos\u00e9");
}

TEST_F(Workspace, AWholeRequestEndsAtItsFifteenSecondDeadline) {
  ScriptedReply slow = scripted(200, "{}");
  // The service holds its reply for five minutes, far longer than the test pumps, so the flow can
  // end only through the client's deadline on the manual clock.
  slow.delay = std::chrono::minutes(5);
  service->queue("/api/sign-in/options", slow);
  auto out = startFlow(*scope, api->request("/api/sign-in/options"));
  // Wait until the request has reached the service, so that the clock moves while the request is
  // under way and not before it was sent.
  ASSERT_TRUE(pumpUntil([&] { return service->count("/api/sign-in/options") == 1; }, 20000));
  // The two steps pin the limit to the millisecond: at kServiceDeadline minus 1 ms the request
  // still runs, and at exactly kServiceDeadline it ends.
  clock->advance(kServiceDeadline - std::chrono::milliseconds(1));
  EXPECT_FALSE(out->done());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  ASSERT_TRUE(out->error);
  try {
    std::rethrow_exception(out->error);
  } catch (const ZantorRemoteError& e) {
    EXPECT_EQ(e.message(), service_text::kCannotReach);
  }
}

TEST_F(Workspace, IdsInPathsStayOneSegment) {
  // The characters that would end or split a segment are encoded: / becomes %2F, ? becomes %3F and
  // # becomes %23. Dots next to other characters can stay, but an id that is nothing except dots,
  // as in the next check, is encoded whole.
  EXPECT_EQ(escapeSegment("a/../b?c#d"), "a%2F..%2Fb%3Fc%23d");
  EXPECT_EQ(escapeSegment(".."), "%2E%2E");
  EXPECT_EQ(escapeSegment("dev-1_x.y~"), "dev-1_x.y~");
  signIn();
  // A dot segment is never sent: the client would fold it into another path.
  for (const std::string id : {".", ".."}) {
    const auto before = service->requests().size();
    // Checked through run(), since the refusal happens before sending and the test asks for a
    // failure of whatever type.
    EXPECT_TRUE(run(api->connect(id, "111111111"))->error);
    EXPECT_EQ(service->requests().size(), before) << id;
  }
  for (const std::string id : {"../../login?x#y", "..a", "a/b"}) {
    SCOPED_TRACE(id);
    const auto before = service->requests().size();
    EXPECT_TRUE(errorOf(api->connect(id, "111111111")));
    const auto all = service->requests();
    ASSERT_EQ(all.size(), before + 1);
    const std::string path = all.back().path;
    // One segment between "devices" and "connect", which decodes to the id as given.
    ASSERT_EQ(path.rfind("/api/devices/", 0), 0u) << path;
    ASSERT_TRUE(path.ends_with("/connect")) << path;
    // 13 is the length of "/api/devices/" and 8 that of "/connect". For the id a/b the path is
    // "/api/devices/a%2Fb/connect", 26 characters, and 26 - 13 - 8 = 5 leaves "a%2Fb".
    const std::string segment = path.substr(13, path.size() - 13 - 8);
    EXPECT_EQ(segment.find('/'), std::string::npos) << path;
    EXPECT_EQ(QByteArray::fromPercentEncoding(QByteArray::fromStdString(segment)).toStdString(), id);
  }
  EXPECT_EQ(seen("/api/login").size(), 1u) << "an id reached another path";
}

// ---- the session cookie ----

TEST_F(Workspace, ARememberedSignInIsSavedAndAnOtherOneClearsTheSavedCopy) {
  signIn(true);
  EXPECT_TRUE(api->hasSession());
  ASSERT_TRUE(store->stored);
  EXPECT_EQ(*store->stored, liveToken());
  EXPECT_FALSE(api->storageWarning);

  // Logging out must clear both the session in memory and the saved copy, which also gives the
  // second half of the test a clean start.
  run(api->request("/api/logout", Json::object()));
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(store->stored);

  // Puts a token straight into the store, as if left by an earlier remembered sign-in, so that the
  // next sign-in has something to clear.
  store->stored = tokenOf(config.sessionPrefix, 'Q');
  signIn(false);
  EXPECT_TRUE(api->hasSession());
  EXPECT_FALSE(store->stored) << "an older saved session outlived a sign-in that was not remembered";
}

TEST_F(Workspace, ARememberedSignInWhoseSaveFailsStillSignsIn) {
  // A failed save is reported through storageWarning and not as an error of the login, so the
  // technician stays signed in for this run.
  store->failWrite = true;
  signIn(true);
  EXPECT_TRUE(api->hasSession());
  ASSERT_TRUE(api->storageWarning);
  EXPECT_EQ(*api->storageWarning, service_text::kStorageWarning);
}

TEST_F(Workspace, TheCookieIsTakenOnlyFromAWellFormedEntry) {
  const std::string token = tokenOf(config.sessionPrefix, 'z');
  // Each pair is a Set-Cookie header and whether its token should be taken. The first has the
  // cookie as the second entry of a comma-joined header; the fourth has the right name inside a
  // longer one; the fifth has the right length after a wrong prefix.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"other=1; Path=/, __Host-qj_session=" + token + "; Secure", true},
      {"__Host-qj_session=" + token + "; Path=/", true},
      {"__Host-qj_session=" + token, false},  // no ";" after the value
      {"x__Host-qj_session=" + token + ";", false},
      {"__Host-qj_session=wrongprefix_" + std::string(43, 'z') + ";", false},
  };
  for (const auto& [header, taken] : cases) {
    SCOPED_TRACE(header);
    // Signs out first, because a session left by the previous case would make hasSession() true
    // whatever this header did. On the first round there is no session yet, and logging out must
    // succeed then too.
    ASSERT_TRUE(errorOf(api->request("/api/logout", Json::object())) == std::nullopt);
    service->queue("/api/emergency/login", scripted(200, "{}", {{"Set-Cookie", header}}));
    auto error = errorOf(api->request("/api/emergency/login", Json{{"email", "a"}, {"password", "b"}}));
    EXPECT_EQ(api->hasSession(), taken);
    if (!taken) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), service_text::kNoCookie);
    }
  }
}

TEST_F(Workspace, APendingCompletionCapturesNothing) {
  // The cookie here is well formed and the status is 200, so the pending flag in the body is the
  // one thing that keeps it from being taken.
  service->queue("/api/sign-in/complete",
                 scripted(200, R"({"pending":true})",
                          {{"Set-Cookie", "__Host-qj_session=" + tokenOf(config.sessionPrefix, 'p') + ";"}}));
  auto out = run(api->request("/api/sign-in/complete", Json{{"pollToken", "p"}, {"confirm", true}}));
  ASSERT_TRUE(out->value);
  EXPECT_EQ((*out->value)["pending"], true);
  EXPECT_FALSE(api->hasSession());
}

TEST_F(Workspace, AnOld401DoesNotSignOutANewerSession) {
  signIn(true);
  // A copy of the first token, compared at the end to show that the store holds the newer
  // sign-in's token and not this one.
  const auto saved = store->stored;
  ScriptedReply late = scripted(401, "{}");
  late.delay = std::chrono::milliseconds(300);
  service->queue("/api/devices", late);
  auto poll = startFlow(*scope, api->request("/api/devices"));
  // The poll must have reached the service before the second sign-in starts; otherwise it could be
  // sent with the new session and its 401 would rightly end that one.
  ASSERT_TRUE(pumpUntil([&] { return service->count("/api/devices") == 1; }));
  signIn(true);  // a newer sign-in completes while the poll is under way
  ASSERT_TRUE(pumpUntil([&] { return poll->done(); }));
  ASSERT_TRUE(poll->error);
  try {
    std::rethrow_exception(poll->error);
  } catch (const ZantorRemoteError& e) {
    // The 401 belongs to a session that is no longer current, so the caller learns that the
    // sign-in changed and signedOut() stays false.
    EXPECT_EQ(e.message(), service_text::kSignInChanged);
    EXPECT_FALSE(e.signedOut());
  }
  EXPECT_TRUE(api->hasSession());
  EXPECT_TRUE(store->stored);
  EXPECT_NE(store->stored, saved);
}

TEST_F(Workspace, A401ForgetsTheSessionAndItsSavedCopy) {
  signIn(true);
  // Unlike the late 401 in the test before, this one answers a request sent with the current
  // session, so both copies must go.
  service->queue("/api/me", scripted(401, "{}"));
  auto error = errorOf(api->request("/api/me"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->signedOut());
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(store->stored);
}

TEST_F(Workspace, LogoutForgetsEvenWhenTheServiceFails) {
  signIn(true);
  service->queue("/api/logout", scripted(500, "{}"));
  // The service's failure is still reported to the caller, but forgetting on this computer doesn't
  // depend on it.
  auto error = errorOf(api->request("/api/logout", Json::object()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), service_text::kNotCompleted);
  EXPECT_FALSE(api->hasSession());
  EXPECT_FALSE(store->stored);
}

TEST_F(Workspace, AStoreThatCannotBeClearedSaysSoWhenForgetting) {
  signIn(true);
  // Set after the sign-in, so that the failure falls on the logout's clearing and not on anything
  // the sign-in does with the store.
  store->failClear = true;
  auto error = errorOf(api->request("/api/logout", Json::object()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), service_text::kForgetFailed);
  // The session in memory is gone even though the saved copy could not be removed, so the error
  // counts as signed out while its text tells of the failed clearing.
  EXPECT_TRUE(error->signedOut());
  EXPECT_FALSE(api->hasSession());
}

// ---- restore ----

TEST_F(Workspace, ASavedSessionIsResumed) {
  signIn(true);
  const std::string token = liveToken();
  // A later start of the page: a new client over the same store.
  api->close();
  api = std::make_unique<ZantorRemoteApi>(*scope, config, store);
  auto out = run(api->restore());
  ASSERT_TRUE(out->value);
  // The outer value says the restore ran without error, the inner bool that a session was resumed.
  // An empty store gives a set value holding false, as the next test shows.
  EXPECT_TRUE(*out->value);
  EXPECT_TRUE(api->hasSession());
  auto resume = seen("/api/session/resume");
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_EQ(resume[0].method, "POST");
  EXPECT_EQ(resume[0].body, "{}");
  EXPECT_EQ(resume[0].headers["cookie"], "__Host-qj_session=" + token);
}

TEST_F(Workspace, AMalformedSavedSessionIsDeletedWithoutARequest) {
  // One character short and one too long. Both must be deleted without asking the service, which
  // the empty request list at the end confirms.
  for (int n : {42, 44}) {
    store->stored = tokenOf(config.sessionPrefix, 'a', n);
    auto out = run(api->restore());
    ASSERT_TRUE(out->value);
    EXPECT_FALSE(*out->value);
    EXPECT_FALSE(store->stored);
  }
  // The loop has left the store empty, so this covers the case of nothing saved: false, and no
  // error.
  auto nothing = run(api->restore());
  ASSERT_TRUE(nothing->value);
  EXPECT_FALSE(*nothing->value);
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(Workspace, AnUnreadableStoreIsRetriedLater) {
  store->failRead = true;
  auto error = errorOf(api->restore());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), service_text::kReadFailed);
  EXPECT_FALSE(error->signedOut());
  // A failed read doesn't count as an answer. The client keeps asking for a restore, so that a
  // later attempt can still find a saved session.
  EXPECT_TRUE(api->needsRestore());
  store->failRead = false;
  auto out = run(api->restore());
  // A set value shows that the read went through this time. Whether it found a session is not
  // asked here; either way the restore is settled.
  EXPECT_TRUE(out->value);
  EXPECT_FALSE(api->needsRestore());
}

TEST_F(Workspace, AnExpiredSavedSessionIsForgotten) {
  // Well formed, so it passes the format check and is sent, but no sign-in in this test issued it
  // and the service refuses to resume it.
  store->stored = tokenOf(config.sessionPrefix, 'e');
  auto error = errorOf(api->restore());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), service_text::kSessionEnded);
  EXPECT_FALSE(store->stored);
  EXPECT_FALSE(api->hasSession());
}

TEST_F(Workspace, MemoryStoreKeepsTheSystemStoresRules) {
  MemoryCredentials mem(config.sessionPrefix);
  auto written = run(mem.write(tokenOf(config.sessionPrefix, 'a', 42)));
  EXPECT_TRUE(written->error) << "a malformed token was stored";
  EXPECT_FALSE(mem.stored);
  run(mem.write(tokenOf(config.sessionPrefix, 'a')));
  // A second write replaces the first token; the store holds one entry.
  run(mem.write(tokenOf(config.sessionPrefix, 'b')));
  EXPECT_EQ(mem.stored, tokenOf(config.sessionPrefix, 'b'));
  // Assigned directly to get past the check in write(), so that read()'s own limits are tested:
  // 256 characters are returned, 257 are an error. The text has no session prefix, so read()
  // doesn't insist on one.
  mem.stored = std::string(256, 'x');
  EXPECT_TRUE(run(mem.read())->value);
  mem.stored = std::string(257, 'x');
  EXPECT_TRUE(run(mem.read())->error);
  // FF and FE can't occur in UTF-8, so this covers stored bytes that are not text. The explicit
  // length fixes it at two bytes.
  mem.stored = std::string("\xff\xfe", 2);
  EXPECT_TRUE(run(mem.read())->error);
  run(mem.clear());
  auto none = run(mem.read());
  ASSERT_TRUE(none->value);
  // The outer value is set because the read succeeded; the inner optional is empty because nothing
  // is stored. Callers need that difference to tell an empty store from an unreadable one.
  EXPECT_FALSE(*none->value);
  EXPECT_FALSE(run(mem.clear())->error);
  // Pins the exact name, which contains the service's origin, so different services get different
  // entries. Changing its form would stop it matching entries saved under the present name.
  EXPECT_EQ(credentialTargetName("https://svc.example"), "ZantorRemote Technician:https://svc.example/session-v1");
}

// ---- connection grants ----

TEST_F(Workspace, AGrantFromTheServiceIsCheckedAndReturned) {
  signIn();
  auto desktop = run(api->connect("dev-1", "111111111"));
  ASSERT_TRUE(desktop->value);
  // rfind with position 0 compares the start of the string and nothing further, so the secret that
  // follows the prefix may vary.
  EXPECT_EQ(desktop->value->rfind("zantorremotetechnician://111111111/r@127.0.0.1:21216?password=zrc1_", 0), 0u);
  EXPECT_EQ(seen("/api/devices/dev-1/connect").at(0).body, R"({"mode":"desktop"})");
  // The third argument asks for file transfer, which puts "file-transfer/" before the engine id in
  // the address.
  auto files = run(api->connect("dev-1", "111111111", true));
  ASSERT_TRUE(files->value);
  EXPECT_EQ(files->value->rfind("zantorremotetechnician://file-transfer/111111111/r@127.0.0.1:21216?", 0), 0u);
  // The service's engine id must be the one asked for.
  auto other = errorOf(api->connect("dev-1", "222222222"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->message(), service_text::kGrantInvalid);
}

TEST_F(Workspace, LaunchAddressesOfAnotherFormAreRefused) {
  const std::string pw = "password=" + tokenOf(config.controlPrefix, 'p');
  const std::string key = "key=abc~" + tokenOf(config.routePrefix, 'k');
  const std::string good = "zantorremotetechnician://111111111/r@127.0.0.1:21216?" + pw + "&" + key;
  // The good address is checked first, so that each refusal below can be put down to the one thing
  // changed in it.
  EXPECT_TRUE(isDesktopLaunchAddress(good, config, "111111111", false));
  // In order: a fragment added, another scheme, another port, another host, an id with one digit
  // more, a password without its prefix, a key without the part before "~", and a second password
  // parameter in upper case.
  const std::vector<std::string> bad = {
      good + "#x",
      "zantorremote://111111111/r@127.0.0.1:21216?" + pw + "&" + key,
      "zantorremotetechnician://111111111/r@127.0.0.1:21217?" + pw + "&" + key,
      "zantorremotetechnician://111111111/r@evil.example:21216?" + pw + "&" + key,
      "zantorremotetechnician://1111111110/r@127.0.0.1:21216?" + pw + "&" + key,
      "zantorremotetechnician://111111111/r@127.0.0.1:21216?password=plain&" + key,
      "zantorremotetechnician://111111111/r@127.0.0.1:21216?" + pw + "&key=" + tokenOf(config.routePrefix, 'k'),
      "zantorremotetechnician://111111111/r@127.0.0.1:21216?" + pw + "&" + key + "&PASSWORD=other",
  };
  for (const auto& address : bad) EXPECT_FALSE(isDesktopLaunchAddress(address, config, "111111111", false)) << address;
  const std::string files = "zantorremotetechnician://file-transfer/111111111/r@127.0.0.1:21216?" + pw + "&" + key;
  EXPECT_TRUE(isDesktopLaunchAddress(files, config, "111111111", true));
  // The form of the address and the mode asked for must agree in both directions; a valid address
  // of the other mode is refused.
  EXPECT_FALSE(isDesktopLaunchAddress(files, config, "111111111", false));
  EXPECT_FALSE(isDesktopLaunchAddress(good, config, "111111111", true));
}

TEST_F(Workspace, AGrantWithoutTextIsAGeneralFailure) {
  signIn();
  // The launch address is a number instead of text. The test reads the error through run(), so it
  // doesn't require a ZantorRemoteError.
  service->queue("/api/devices/dev-1/connect", scripted(200, R"({"launchUrl": 7})"));
  auto out = run(api->connect("dev-1", "111111111"));
  ASSERT_TRUE(out->error);
  EXPECT_FALSE(errorOf(api->connect("dev-1", "111111111")));  // the scripted reply was used once
}

// The service never hands out an id twice: an invitation for a new group names that group.
TEST_F(Workspace, ANewGroupsIdIsNewAndItsInvitationNamesIt) {
  signIn();
  // Starts with the ids of the groups that already exist. insert().second is false for an id
  // already in the set, so a new group is checked against the old groups and against the one made
  // in the round before.
  std::set<std::string> ids;
  const auto groups = run(api->request("/api/groups"));
  ASSERT_TRUE(groups->value);
  for (const auto& g : (*groups->value)["groups"]) ids.insert(g["id"].get<std::string>());
  ASSERT_EQ(ids.size(), 2u);
  for (const char* name : {"Lab 2", "Lab 3"}) {
    const auto made = run(api->request("/api/admin/groups", Json{{"name", name}}));
    ASSERT_TRUE(made->value) << name;
    const std::string id = (*made->value)["id"];
    EXPECT_TRUE(ids.insert(id).second) << id << " was in use";
    const auto invite = run(api->request("/api/host-invites", Json{{"groupId", id}, {"validDays", 7}}));
    ASSERT_TRUE(invite->value);
    // The invitation was asked for by id and answers with a name, which ties the new id to the
    // group just made.
    EXPECT_EQ((*invite->value)["groupName"], name);
  }
}

TEST_F(Workspace, AOneTimeSupportGrantIsRecordedForItsTarget) {
  signIn();
  const auto code = service->session().code;
  auto asked = run(api->request("/api/ready-assist/request", Json{{"code", code}}));
  ASSERT_TRUE(asked->value);
  const std::string id = (*asked->value)["id"];
  // The request exists but nobody has approved it, so connecting must fail. The test then plays
  // the other side by setting the state on the service.
  auto early = errorOf(api->connectReadyAssist(id));
  ASSERT_TRUE(early);
  service->withSession([](service::SessionScript& s) { s.state = "approved"; });
  auto out = run(api->connectReadyAssist(id));
  ASSERT_TRUE(out->value);
  const std::string target = service->session().target;
  EXPECT_EQ(out->value->rfind("zantorremotetechnician://" + target + "/r@127.0.0.1:21216?", 0), 0u);
  ASSERT_TRUE(api->readyAssistConnection(target));
  // 36 is the length of a UUID written out: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(api->readyAssistConnection(target)->size(), 36u);

  // Target and launch address are the ones accepted a moment ago, so the malformed connection id
  // alone causes the refusal.
  service->queue("/api/ready-assist/requests/" + id + "/connect",
                 scripted(200, Json{{"connectionId", "not-a-uuid"}, {"target", target}, {"launchUrl", *out->value}}.dump()));
  auto refused = errorOf(api->connectReadyAssist(id));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), service_text::kReadyAssistInvalid);
  // Closing drops the recorded support connections, and requests made afterwards fail as if the
  // service could not be reached.
  api->close();
  EXPECT_FALSE(api->readyAssistConnection(target));
  auto after = errorOf(api->request("/api/me"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->message(), service_text::kCannotReach);
}

TEST_F(Workspace, NoSecretReachesTheLog) {
  // Created before the first failure is provoked, so the capture covers the whole run.
  testing::LogCapture log;
  store->failWrite = true;
  signIn(true);
  // Must be read while the session is live: after the logout liveToken() would be empty and the
  // search for it would mean nothing.
  const std::string token = liveToken();
  auto grant = run(api->connect("dev-1", "111111111"));
  ASSERT_TRUE(grant->value);
  // The body can't be parsed and contains the token, so a log line that quoted the reply or the
  // parser's message would show it.
  service->queue("/api/me", scripted(200, "not json " + token));
  errorOf(api->request("/api/me"));
  run(api->request("/api/logout", Json::object()));
  // Without this check the searches below would pass on an empty log and prove nothing.
  EXPECT_FALSE(testing::LogCapture::lines().empty()) << "the failures were not logged at all";
  EXPECT_FALSE(log.mentions(token));
  EXPECT_FALSE(log.mentions("correct horse"));
  EXPECT_FALSE(log.mentions("zrc1_"));
  EXPECT_FALSE(log.mentions(*grant->value));
}

// ---- the sign-in receiver ----

struct Answer {
  // Stays 0 when the reply was too short to hold a status, which matches neither 200 nor 400.
  int status = 0;
  std::string body;
  std::string head;
};

class Receiver : public Workspace {
protected:
  std::string state = std::string(64, 'a');
  // Sends the request as raw text, since an HTTP client library would correct or refuse some of
  // the malformed ones. It reads until the receiver closes the connection, so the receiver has to
  // close after each answer for this to end promptly.
  Answer send(int port, const std::string& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(QByteArray::fromStdString(request));
    QByteArray all;
    pumpUntil([&] {
      all += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Bytes can still be waiting when the closed state is seen, so the buffer is emptied once
    // more.
    all += socket.readAll();
    Answer a;
    const std::string text = all.toStdString();
    // "HTTP/1.1 " takes 9 characters, so in "HTTP/1.1 200 OK" the three from position 9 are "200".
    if (text.size() > 12) a.status = std::stoi(text.substr(9, 3));
    const auto split = text.find("\r\n\r\n");
    // When there is no blank line, split is npos: the whole text becomes the head and the body
    // stays empty.
    a.head = text.substr(0, split);
    if (split != std::string::npos) a.body = text.substr(split + 4);
    return a;
  }
  // An empty host stands for the address and port the receiver expects; the tests of wrong Host
  // headers pass their own.
  std::string get(int port, const std::string& target, const std::string& host = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
           "\r\n\r\n";
  }
  // An empty s stands for the fixture's state, so this helper can't build a callback whose state
  // is empty.
  std::string callback(const std::string& code, const std::string& s = {}) {
    return "/zantorremote/callback?state=" + (s.empty() ? state : s) + "&code=" + code;
  }
};

TEST_F(Receiver, AcceptsExactlyOneValidCallback) {
  auto receiver = ZantorRemoteSignInCallback::bind(*scope, config);
  const int port = receiver->port();
  ASSERT_GT(port, 0);
  const std::string code = tokenOf(config.callbackPrefix, 'c');
  // The same callback is accepted further down, so this early refusal must not use up the
  // receiver.
  EXPECT_EQ(send(port, get(port, callback(code))).status, 400) << "taken before the state was known";
  receiver->expectState(state);
  // The state can be set once; a second call throws, even with the same value.
  EXPECT_THROW(receiver->expectState(state), std::invalid_argument);
  auto result = startFlow(*scope, receiver->result());

  const std::string upper(64, 'A');
  // Each request differs from the valid one in a single respect, so one check is tested at a time.
  // The answer must not tell which check failed: status and body are the same throughout.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"POST", "POST " + callback(code) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"},
      {"host by name", get(port, callback(code), "localhost:" + std::to_string(port))},
      {"host without port", get(port, callback(code), "127.0.0.1")},
      {"other path", get(port, "/zantorremote/callback2?state=" + state + "&code=" + code)},
      {"extra parameter", get(port, callback(code) + "&x=1")},
      {"code twice", get(port, callback(code) + "&code=" + code)},
      {"no code", get(port, "/zantorremote/callback?state=" + state + "&other=1")},
      {"state in upper case", get(port, callback(code, upper))},
      {"code of 42", get(port, callback(tokenOf(config.callbackPrefix, 'c', 42)))},
      {"code of 44", get(port, callback(tokenOf(config.callbackPrefix, 'c', 44)))},
      {"e-mail code", get(port, callback(tokenOf(config.emailPrefix, 'c')))},
  };
  for (const auto& [name, request] : refused) {
    SCOPED_TRACE(name);
    const Answer a = send(port, request);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, kCallbackRefused);
  }
  // Refused requests must leave the wait running, or a stray request could end a sign-in before
  // the real callback arrives.
  EXPECT_FALSE(result->done());
  const Answer ok = send(port, get(port, callback(code)));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, kCallbackAccepted);
  for (const char* header : {"Content-Type: text/plain; charset=utf-8", "Cache-Control: no-store",
                             "Referrer-Policy: no-referrer", "X-Content-Type-Options: nosniff"})
    EXPECT_NE(ok.head.find(header), std::string::npos) << header;
  ASSERT_TRUE(pumpUntil([&] { return result->done(); }));
  ASSERT_TRUE(result->value);
  // The first star opens the flow's value, the second the optional inside it, which is empty when
  // the receiver was closed instead.
  EXPECT_EQ(**result->value, code);
  EXPECT_EQ(send(port, get(port, callback(code))).status, 400) << "a second callback was taken";
  receiver->close();
}

TEST_F(Receiver, TheEmailFormTakesOnlyEmailCodes) {
  // The last argument selects the e-mail form. It swaps which prefix is accepted: a browser code
  // gets 400 here and an e-mail code 200, the reverse of the test above.
  auto receiver = ZantorRemoteSignInCallback::bind(*scope, config, true);
  const int port = receiver->port();
  receiver->expectState(state);
  auto result = startFlow(*scope, receiver->result());
  EXPECT_EQ(send(port, get(port, callback(tokenOf(config.callbackPrefix, 'c')))).status, 400);
  EXPECT_EQ(send(port, get(port, callback(tokenOf(config.emailPrefix, 'm')))).status, 200);
  ASSERT_TRUE(pumpUntil([&] { return result->done(); }));
  EXPECT_EQ(**result->value, tokenOf(config.emailPrefix, 'm'));
}

TEST_F(Receiver, CancelEndsTheWaitAndRefusesLaterCallbacks) {
  auto receiver = ZantorRemoteSignInCallback::bind(*scope, config);
  const int port = receiver->port();
  receiver->expectState(state);
  auto result = startFlow(*scope, receiver->result());
  receiver->close();
  ASSERT_TRUE(pumpUntil([&] { return result->done(); }));
  ASSERT_TRUE(result->value);
  // Closing is not an error: the flow ends with a value whose inner optional is empty. A time-out,
  // by contrast, ends in an exception.
  EXPECT_FALSE(*result->value);
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  // connectToHost takes the socket out of the unconnected state, so coming back to it means that
  // the port no longer accepts connections.
  EXPECT_TRUE(pumpUntil([&] { return probe.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(Receiver, NothingArrivingEndsInATimeOut) {
  for (bool email : {false, true}) {
    auto receiver = ZantorRemoteSignInCallback::bind(*scope, config, email);
    receiver->expectState(state);
    auto result = startFlow(*scope, receiver->result());
    // The two forms have separate limits. Each is pinned to the millisecond, as the wait must
    // still run 1 ms before its limit and end exactly on it.
    clock->advance((email ? kEmailSignInLimit : kBrowserSignInLimit) - std::chrono::milliseconds(1));
    EXPECT_FALSE(result->done());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return result->done(); }));
    ASSERT_TRUE(result->error);
    EXPECT_THROW(std::rethrow_exception(result->error), SignInTimeout);
    receiver->close();
  }
}

TEST_F(Receiver, TheStandInBrowserSignInCompletesThroughTheReceiver) {
  auto receiver = ZantorRemoteSignInCallback::bind(*scope, config);
  auto start = run(api->request("/api/sign-in/start", Json{{"port", receiver->port()}, {"remembered", false}}));
  ASSERT_TRUE(start->value);
  // The state comes from the service's start reply, not from the fixture, because the service puts
  // that same state into the callback address.
  receiver->expectState((*start->value)["state"].get<std::string>());
  auto result = startFlow(*scope, receiver->result());
  // The test plays the browser: the service's page sends it on to the receiver.
  const auto address = service->management().callbackFor((*start->value)["state"]);
  ASSERT_TRUE(address);
  // Cuts off everything before the path, leaving path and query as they belong in the request
  // line; get() supplies the host separately.
  const std::string target = address->substr(address->find("/zantorremote"));
  EXPECT_EQ(send(receiver->port(), get(receiver->port(), target)).status, 200);
  ASSERT_TRUE(pumpUntil([&] { return result->done(); }));
  ASSERT_TRUE(result->value && *result->value);
  // Completing needs both halves: the poll token from the start reply and the code that came in
  // through the receiver.
  auto done = run(api->request("/api/sign-in/complete", Json{{"pollToken", (*start->value)["pollToken"]},
                                                             {"callbackToken", **result->value},
                                                             {"confirm", true}}));
  ASSERT_TRUE(done->value);
  EXPECT_TRUE(api->hasSession());
  EXPECT_FALSE(store->stored) << "a sign-in that was not remembered was saved";
  receiver->close();
}

// ---- presence ----

TEST_F(Workspace, PresenceFollowsTheServiceDeadline) {
  ZantorRemotePresence presence(*clock);
  presence.received(Json{{"serverTime", 5'000'000}});
  // The clock hasn't moved since the reply was taken in, so the service's time is still exactly
  // the one it sent.
  const int64_t now = presence.serverNow();
  EXPECT_EQ(now, 5'000'000);
  // A device that is neither paused nor revoked and is marked online, but has no deadline; extra
  // overwrites or adds fields by key. The "no deadline" row shows that these defaults alone are
  // not enough to count as online.
  auto device = [](Json extra) {
    Json d = {{"paused", false}, {"revoked", 0}, {"online", true}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
  };
  struct Row {
    const char* name;
    Json device;
    bool online;
  };
  // Both limits are exclusive. With now at 5,000,000, a deadline of 5,000,001 is online and one of
  // 5,000,000 is not. Without a usable deadline lastSeen decides: 4,925,000 is 75,000 ms ago and
  // offline, 4,925,001 is online. The "no revoked" row is built by hand because the helper would
  // fill that field in, and its absence counts as offline.
  const std::vector<Row> rows = {
      {"deadline ahead by 1 ms", device({{"onlineUntil", now + 1}}), true},
      {"deadline now", device({{"onlineUntil", now}}), false},
      {"paused", device({{"onlineUntil", now + 1000}, {"paused", true}}), false},
      {"revoked", device({{"onlineUntil", now + 1000}, {"revoked", 12}}), false},
      {"no revoked", Json{{"online", true}, {"onlineUntil", now + 1000}}, false},
      {"online false", device({{"onlineUntil", now + 1000}, {"online", false}}), false},
      {"last seen 75000 before", device({{"lastSeen", now - 75000}}), false},
      {"last seen 74999 before", device({{"lastSeen", now - 74999}}), true},
      {"null deadline uses last seen", device({{"onlineUntil", nullptr}, {"lastSeen", now}}), true},
      {"no deadline", device({}), false},
      {"deadline not a number", device({{"onlineUntil", "soon"}}), false},
  };
  for (const auto& row : rows) EXPECT_EQ(presence.online(row.device), row.online) << row.name;
  // The service's clock moves on by the local one, and a deadline passes without a refresh.
  const Json soon = device({{"onlineUntil", now + 1000}});
  // The deadline is 5,001,000. After 999 ms the service's time is 5,000,999 and the device is
  // online; one more millisecond reaches the deadline and it is not.
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(presence.online(soon));
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(presence.online(soon));

  // A reply without serverTime drops the earlier offset and falls back to the local clock, whereas
  // one that isn't a number throws.
  presence.received(Json::object());
  EXPECT_EQ(presence.serverNow(), clock->nowMs());
  EXPECT_THROW(presence.received(Json{{"serverTime", "noon"}}), std::exception);
}

// ---- the local Host's identity ----

class LocalHost : public Workspace {
protected:
  QTemporaryDir programs;
  void SetUp() override {
    Workspace::SetUp();
    // Points the program folder at an empty temporary directory, so the probes find what install()
    // puts there and not a Host that is really installed on the machine.
    qputenv("ProgramW6432", programs.path().toUtf8());
  }
  void TearDown() override {
    // Removed before the temporary directory goes, so later tests in this process don't look into
    // a deleted folder.
    qunsetenv("ProgramW6432");
    Workspace::TearDown();
  }
  // Copies the two test programs and writes the answers they should give. It may be called again
  // within a test: the programs stay and the answers are replaced.
  void install(const Json& answers) {
    QDir(programs.path()).mkpath("ZantorRemoteHost");
    for (const char* name : {"aidharbor-agent.exe", "ZantorRemoteHost.exe"}) {
      const QString to = programs.path() + "/ZantorRemoteHost/" + name;
      // QFile::copy doesn't overwrite and returns false when the target exists, so a second
      // install would fail without this check.
      if (!QFile::exists(to)) {
        ASSERT_TRUE(QFile::copy(QString(ZR_HOST_PROGRAMS_DIR "/") + name, to));
      }
    }
    QFile file(programs.path() + "/ZantorRemoteHost/host-identity.json");
    // Truncate matters on the second call: a shorter script would otherwise leave the tail of the
    // old one behind it and spoil the JSON.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(answers.dump()));
  }
  Json identity() {
    auto out = run(ZantorRemoteLocalHost::identity(*scope));
    // A failed flow gives a null Json, which differs from the empty object that means no identity
    // is known.
    return out->value ? *out->value : Json();
  }
};

TEST_F(LocalHost, NoInstalledHostKnowsNoIdentityAndBlocksNothing) {
  EXPECT_EQ(identity(), Json::object());
  EXPECT_FALSE(run(ZantorRemoteLocalHost::requireOtherComputer(*scope, "111111111"))->error);
}

TEST_F(LocalHost, TheEngineTellsTheIdTheAgentLeftOut) {
  // The agent's answer has no corvidexId, so the engine's output supplies it, without its trailing
  // newline. The cases that follow cover an engine id that is refused as too short, agent output
  // that can't be parsed, and an exit code of 3, which discards output that is otherwise well
  // formed.
  install({{"agent", {{"stdout", R"({"deviceId":"dev-1"})"}}}, {"engine", {{"stdout", "111111111\n"}}}});
  // The parentheses around the Json keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(identity(), (Json{{"deviceId", "dev-1"}, {"corvidexId", "111111111"}}));
  install({{"agent", {{"stdout", R"({"deviceId":"dev-1"})"}}}, {"engine", {{"stdout", "12345"}}}});
  EXPECT_EQ(identity(), (Json{{"deviceId", "dev-1"}}));
  install({{"agent", {{"stdout", "not json"}}}, {"engine", {{"stdout", "222222222"}}}});
  EXPECT_EQ(identity(), (Json{{"corvidexId", "222222222"}}));
  install({{"agent", {{"stdout", R"({"corvidexId":"333333333"})"}, {"exit", 3}}}, {"engine", {{"exit", 1}}}});
  EXPECT_EQ(identity(), Json::object());
}

TEST_F(LocalHost, AProbeThatHangsIsEndedAfterFiveSeconds) {
  install({{"agent", {{"hang", true}}}, {"engine", {{"stdout", "444444444"}}}});
  auto out = startFlow(*scope, ZantorRemoteLocalHost::identity(*scope));
  // Wait until the probe has set its time limit on the manual clock. Advancing earlier would pass
  // the moment by, and the hanging probe would never be ended.
  ASSERT_TRUE(pumpUntil([&] { return clock->pendingTimers() > 0; }));
  clock->advance(kHostProbeLimit);
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  ASSERT_TRUE(out->value);
  // Losing the agent's answer to the time limit must not lose the engine's.
  EXPECT_EQ(*out->value, (Json{{"corvidexId", "444444444"}}));
}

TEST_F(LocalHost, TheOwnComputerIsRefused) {
  install({{"agent", {{"stdout", R"({"corvidexId":"111111111","deviceId":"dev-1"})"}}}});
  const Json local = identity();
  EXPECT_TRUE(ZantorRemoteLocalHost::matchesPeer(local, "111111111"));
  // The peer may be a full address; the part before the first slash is compared with the local id.
  // A longer id that merely begins with the same digits, as in the next check, is another
  // computer.
  EXPECT_TRUE(ZantorRemoteLocalHost::matchesPeer(local, "111111111/r@127.0.0.1:21216?key=abc"));
  EXPECT_FALSE(ZantorRemoteLocalHost::matchesPeer(local, "1111111112"));
  // Both sides are equal here, but five digits don't make a valid engine id, so there is no match.
  EXPECT_FALSE(ZantorRemoteLocalHost::matchesPeer(Json{{"corvidexId", "12345"}}, "12345"));
  // requireOtherComputer looks up the identity itself, so it runs against the installed programs
  // and not against the copy in local.
  auto own = run(ZantorRemoteLocalHost::requireOtherComputer(*scope, "111111111/r@127.0.0.1:21216?key=k"));
  ASSERT_TRUE(own->error);
  try {
    std::rethrow_exception(own->error);
  } catch (const OwnComputerError& e) {
    EXPECT_STREQ(e.what(), kOwnComputerText);
  }
  EXPECT_FALSE(run(ZantorRemoteLocalHost::requireOtherComputer(*scope, "222222222"))->error);
}

}  // namespace
}  // namespace zr
