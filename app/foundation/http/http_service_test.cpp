#include "foundation/http/http_service.h"

#include "api_stand_in.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpTicking;
using testing::pumpUntil;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The enumerator is spelt delete_ because delete is a C++ keyword; the text drops the underscore.
TEST(HttpMethods, TextsAndCoreNames) {
  EXPECT_EQ(httpMethodText(HttpMethod::get), "HttpMethod.get");
  EXPECT_EQ(httpMethodText(HttpMethod::delete_), "HttpMethod.delete");
  EXPECT_EQ(httpMethodName(HttpMethod::post), "post");
  EXPECT_EQ(httpMethodName(HttpMethod::put), "put");
}

TEST(HttpBodies, MalformedUtf8ReadsWithReplacementCharacters) {
  HttpResponse r;
  // The length 11 is counted in bytes: "ok " is 3, ff fe 2, a space, c3 a9 2, a space, then e2 82,
  // a three-byte sequence cut short. The four malformed bytes each become one U+FFFD (ef bf bd),
  // while the valid c3 a9 passes unchanged.
  r.bodyBytes = QByteArray("ok \xff\xfe \xc3\xa9 \xe2\x82", 11);
  EXPECT_EQ(decode_http_response(r), "ok \xef\xbf\xbd\xef\xbf\xbd \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd");
}

// How one request ended. Either response or error is set; kind and what are added only when the
// failure was an HttpError, so an empty kind beside an error means some other exception.
struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<std::string> error;
  std::optional<HttpError::Kind> kind;
  std::optional<std::string> what;  // of an HttpError, which logs may quote
  int64_t endedAtMs = 0;             // on the window's clock
  bool done() const { return response || error; }
};

using testing::LogCapture;

class Http : public ::testing::Test, protected testing::CoreScope {
protected:
  service::ApiStandIn api;
  LogCapture log;

  Http() {
    api.addUser({"alice", "pw", "Alice", "", false});
    EXPECT_NE(api.start(), 0);
    // The core's stores outlive a test.
    await(bind().mainSetLocalOption("enable-frond-http-on-core", ""));
    await(bind().mainSetLocalOption("access_token", ""));
    await(bind().mainSetSocks("", "", ""));
  }
  // Blocks the test, still pumping events, until the core has answered. An option set through it
  // is therefore in place before the next request chooses its route. A timeout fails the test but
  // returns only from this helper, not from the test that called it.
  template <class T>
  void await(CoreFuture<T> f) {
    bool done = false;
    f.onComplete([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  }
  // The value has to be a capital "N", and no proxy may be set; otherwise requests still go
  // through the core.
  void ownClient() { await(bind().mainSetLocalOption("enable-frond-http-on-core", "N")); }
  QUrl at(const QString& path) const { return QUrl(api.baseUrl() + path); }

  // Starts a request without waiting for it. The Outcome is shared between the test and the
  // coroutine, so it lives as long as either needs it.
  std::shared_ptr<Outcome> start(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers = {},
                                 std::optional<std::string> body = {},
                                 RedirectPolicy redirects = RedirectPolicy::follow, qint64 bodyLimit = kHttpBodyLimit) {
    auto out = std::make_shared<Outcome>();
    // Everything reaches the coroutine as a parameter, not as a capture: parameters are kept in
    // its frame, whereas captures would die with this temporary lambda at the first suspension.
    scope->spawn([](WindowScope& s, QUrl u, HttpMethod m, std::optional<HttpHeaders> h, std::optional<std::string> b,
                    RedirectPolicy r, qint64 limit, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
      try {
        o->response = co_await HttpService(s, limit).sendRequest(std::move(u), m, std::move(h), std::move(b), r);
      } catch (const HttpError& e) {
        // HttpError is itself a std::exception, so it has to be caught first or its kind and
        // what() would be lost.
        o->kind = e.kind();
        o->error = e.message();
        o->what = e.what();
      } catch (const std::exception& e) {
        o->error = e.what();
      }
      // Nothing suspends between setting the result and this line, so a test that sees done() can
      // also rely on endedAtMs.
      o->endedAtMs = s.clock().nowMs();
    }(*scope, std::move(url), method, std::move(headers), std::move(body), redirects, bodyLimit, out));
    return out;
  }

  // The core path sleeps between polls on the window's clock. Time moves on by a
  // poll interval while a request sleeps after a poll (a timer falls due one
  // interval from now: the clock stands still during a sleep) and no transfer of
  // the core is on the wire, so that the next poll finds what became of it and a
  // real server's answer never loses a race to a deadline. Requests of the own
  // client never sleep, so time stays put for them.
  bool drive(const std::function<bool()>& until, int limitMs = 10000) {
    // The clock moves only if a timer is due exactly 100 ms from now, the mark of a request that
    // has just gone to sleep. A far-off deadline alone does not move it, nor does a transfer the
    // core still has running.
    return pumpTicking(
        [&] {
          if (until() || !clock->hasTimerDueAt(clock->nowMs() + kHttpPollInterval.count())) return;
          if (testing::coreControl(core, "http_running").get<size_t>() == 0) clock->advance(kHttpPollInterval);
        },
        until, limitMs);
  }
  // Every request has its deadline pending; every one between two polls, a wait.
  bool sleeping(size_t deadlines = 1, size_t waits = 1) const { return clock->pendingTimers() >= deadlines + waits; }
};

TEST_F(Http, TheCorePathIsPolledUntilTheRecordArrives) {
  // Only the first login is held back; once released it gets the server's ordinary answer.
  api.script("/api/login", {.neverAnswer = true, .times = 1});
  const std::string body = R"({"username":"alice","password":"pw"})";
  auto o = start(at("/api/login"), HttpMethod::post, std::nullopt, body);
  // While the server holds the answer back, two polls find nothing.
  ASSERT_TRUE(pumpUntil([&] { return api.heldReplies() == 1 && sleeping(); }));
  // The baseline is taken while the request sleeps, so one interval must add exactly one poll.
  // Sleeping again afterwards shows that this poll found no record either.
  const int64_t polls = core.calls("main_get_http_status");
  clock->advance(kHttpPollInterval);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_get_http_status") == polls + 1 && sleeping(); }));
  api.releaseHeld();
  ASSERT_TRUE(drive([&] { return o->done(); }));
  ASSERT_TRUE(o->response) << o->error.value_or("");
  EXPECT_EQ(o->response->statusCode, 200);
  EXPECT_EQ(o->response->headers.at("Content-Type"), "application/json; charset=utf-8");
  const auto reply = Json::parse(decode_http_response(*o->response));
  EXPECT_EQ(reply["user"]["name"], "alice");
  EXPECT_GE(core.calls("main_get_http_status"), 2);
  // The core takes the address, the method's short name, the body and the headers as JSON text, in
  // that order. The headers are the default ones, since start() was given none.
  EXPECT_EQ(core.lastArgs("main_http_request"),
            nlohmann::json::array(
                {at("/api/login").toString().toStdString(), "post", body, R"({"Content-Type":"application/json"})"}));
  EXPECT_EQ(api.requests().back().header("Content-Type"), "application/json");

  // The caller's map is sent as it is, nothing added.
  auto headers = getHttpHeaders(bind());
  // Signed out, the header is still there, with nothing after "Bearer ".
  EXPECT_EQ(headers.at("Authorization"), "Bearer ");
  // getHttpHeaders reads the token from this option, so the headers have to be built anew after
  // the sign-in.
  await(bind().mainSetLocalOption("access_token", reply["access_token"].get<std::string>()));
  headers = getHttpHeaders(bind());
  auto me = start(at("/api/currentUser"), HttpMethod::post, headers, "{}");
  ASSERT_TRUE(drive([&] { return me->done(); }));
  ASSERT_TRUE(me->response) << me->error.value_or("");
  EXPECT_EQ(me->response->statusCode, 200);
  EXPECT_EQ(api.requests().back().header("Authorization").toStdString(),
            "Bearer " + reply["access_token"].get<std::string>());
  // The whole header text is compared, so a Content-Type slipped in beside the caller's own header
  // would show.
  EXPECT_EQ(core.lastArgs("main_http_request")[3],
            R"({"Authorization":"Bearer )" + reply["access_token"].get<std::string>() + "\"}");
}

TEST_F(Http, TwoBlankStatesMeanTwoWaitsOfAPollInterval) {
  // The scripted call stands in for a real transfer, and its last reply repeats for later calls,
  // so one blank state serves for every poll until the script is changed.
  core.script("main_http_request", {{"replies", {{0, nullptr}}}});
  core.script("main_get_http_status", {{"replies", {{0, " "}}}});
  const int64_t t0 = clock->nowMs();
  auto o = start(QUrl("http://api.invalid/x"), HttpMethod::get);
  ASSERT_TRUE(pumpUntil([&] { return sleeping(); }));
  clock->advance(kHttpPollInterval);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_get_http_status") == 2 && sleeping(); }));
  core.script("main_get_http_status",
              {{"replies", {{0, R"({"status_code":201,"headers":{"X-A":"b","X-B":"c"},"body":"\u00e9"})"}}}});
  clock->advance(kHttpPollInterval);
  ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
  ASSERT_TRUE(o->response) << o->error.value_or("");
  // The polls fall at 0, 100 and 200 ms: the first is made at once and only a blank state costs a
  // wait.
  EXPECT_EQ(clock->nowMs() - t0, 200);
  EXPECT_EQ(o->response->statusCode, 201);
  EXPECT_EQ(o->response->headers, (HttpHeaders{{"X-A", "b"}, {"X-B", "c"}}));
  EXPECT_EQ(o->response->body, "\xc3\xa9");
  EXPECT_EQ(decode_http_response(*o->response), "\xc3\xa9");
  EXPECT_EQ(core.lastArgs("main_http_request")[1], "get");
}

TEST_F(Http, ARecordThatIsNotOneFailsWithoutItsBodyInTheLog) {
  // Each case breaks one rule: the status must be an integer (neither "200" nor 200.0), header
  // values must be strings, headers must be an object, the body must be present, and the whole
  // must be a JSON object.
  const std::string cases[] = {
      R"({"status_code":"200","headers":{},"body":"token-secret"})",
      R"({"status_code":200,"headers":{"a":1},"body":"token-secret"})",
      R"({"status_code":200.0,"headers":{},"body":"token-secret"})",
      R"({"status_code":200,"headers":[],"body":"token-secret"})",
      R"({"status_code":200,"headers":{}})",
      R"(["token-secret"])",
      "token-secret",
  };
  core.script("main_http_request", {{"replies", {{0, nullptr}}}});
  for (const auto& reply : cases) {
    core.script("main_get_http_status", {{"replies", {{0, reply}}}});
    auto o = start(QUrl("http://api.invalid/x"), HttpMethod::get);
    ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
    // The text for the user carries the reply on a second line, while what(), which may be logged,
    // stops after the first.
    EXPECT_EQ(o->error, "Failed to parse response.\n" + reply);
    EXPECT_EQ(o->what, "Failed to parse response.");
    EXPECT_EQ(o->kind, HttpError::Kind::parse);
  }
  // A flow that lets the failure go logs it, and no reply with it.
  scope->spawn(
      [](WindowScope& s) -> QCoro::Task<> {
        // The loop's last reply, the bare "token-secret", is still scripted, so this failure does
        // have a secret it could spill into the log.
        co_await HttpService(s).sendRequest(QUrl("http://api.invalid/x"), HttpMethod::get);
      }(*scope),
      "sign in");
  ASSERT_TRUE(pumpUntil([&] { return log.mentions("sign in"); }));
  EXPECT_TRUE(log.mentions("Failed to parse response"));
  EXPECT_FALSE(log.mentions("token-secret"));

  // A null state is not a blank one: it ends the request at once with a failure, where " " would
  // mean another wait.
  core.script("main_get_http_status", {{"replies", {{0, nullptr}}}});
  auto none = start(QUrl("http://api.invalid/x"), HttpMethod::get);
  ASSERT_TRUE(pumpUntil([&] { return none->done(); }));
  EXPECT_EQ(none->error, "The HTTP request failed");
}

TEST_F(Http, OneRequestPerAddressIsUnderWayThroughTheCore) {
  core.script("main_http_request", {{"replies", {{0, nullptr}}}});
  core.script("main_get_http_status", {{"replies", {{0, " "}}}});
  auto first = start(QUrl("http://api.invalid/same"), HttpMethod::get);
  auto second = start(QUrl("http://api.invalid/same"), HttpMethod::post, std::nullopt, "second");
  auto other = start(QUrl("http://api.invalid/other"), HttpMethod::get);
  // All three requests have a deadline, the queued one too, but only the two that have started
  // sleep between polls: at least five timers.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_http_request") == 2 && sleeping(3, 2); }));
  const int64_t polls = core.calls("main_get_http_status");
  clock->advance(kHttpPollInterval);
  // Both under way have polled again and sleep once more: the second would have started by then.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_get_http_status") == polls + 2 && sleeping(3, 2); }));
  EXPECT_EQ(core.calls("main_http_request"), 2) << "the second waits for the first";
  // Once the first request has its record, its address is free and the second starts, which makes
  // the third call to the core. Its body "second" in the last arguments proves which one ran last.
  core.script("main_get_http_status", {{"replies", {{0, R"({"status_code":200,"headers":{},"body":"done"})"}}}});
  ASSERT_TRUE(drive([&] { return first->done() && second->done() && other->done(); }));
  EXPECT_EQ(core.calls("main_http_request"), 3);
  EXPECT_EQ(core.lastArgs("main_http_request")[2], "second");
  for (const auto& o : {first, second, other}) {
    ASSERT_TRUE(o->response) << o->error.value_or("");
    EXPECT_EQ(o->response->body, "done");
  }
}

TEST_F(Http, ACoreRequestTimesOutAndStillCollectsItsReply) {
  core.script("main_http_request", {{"replies", {{0, nullptr}}}});
  core.script("main_get_http_status", {{"replies", {{0, " "}}}});
  const int64_t t0 = clock->nowMs();
  auto late = start(QUrl("http://api.invalid/slow"), HttpMethod::get);
  // With the state always blank, drive() moves the clock 100 ms at a time, 300 steps in all, up to
  // the 30,000 ms deadline.
  ASSERT_TRUE(drive([&] { return late->done(); }));
  EXPECT_EQ(late->kind, HttpError::Kind::timeout);
  EXPECT_EQ(clock->nowMs() - t0, kHttpTimeout.count());

  // The timed-out request has failed for its caller, but polling for its reply goes on and keeps
  // the address taken. The new request has to wait, so five more intervals bring no second call to
  // the core.
  auto next = start(QUrl("http://api.invalid/slow"), HttpMethod::get);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pumpUntil([&] { return sleeping(1, 1); }));
    clock->advance(kHttpPollInterval);
  }
  EXPECT_EQ(core.calls("main_http_request"), 1) << "the address is still under way";
  // This record first ends the leftover polling, which frees the address; only then does the
  // waiting request make its own call and read the same scripted record.
  core.script("main_get_http_status", {{"replies", {{0, R"({"status_code":200,"headers":{},"body":"late"})"}}}});
  ASSERT_TRUE(drive([&] { return next->done(); }));
  EXPECT_EQ(core.calls("main_http_request"), 2);
  ASSERT_TRUE(next->response) << next->error.value_or("");
  EXPECT_EQ(next->response->body, "late");
}

// Only the exact value "N" without a proxy picks the own client; an empty value, "Y" and "n" stay
// with the core, and a proxy overrides even "N".
TEST_F(Http, TheOptionAndTheProxyChooseThePath) {
  struct Case {
    const char* option;
    bool proxy;
    bool throughCore;
  } cases[] = {{"", false, true}, {"Y", false, true}, {"n", false, true}, {"N", false, false}, {"N", true, true}};
  core.script("main_http_request", {{"replies", {{0, nullptr}}}});
  core.script("main_get_http_status", {{"replies", {{0, R"({"status_code":204,"headers":{},"body":""})"}}}});
  for (const auto& c : cases) {
    await(bind().mainSetLocalOption("enable-frond-http-on-core", c.option));
    await(bind().mainSetSocks(c.proxy ? "127.0.0.1:9" : "", "", ""));
    const int64_t coreBefore = core.calls("main_http_request");
    const int ownBefore = api.count("/api/currentUser");
    auto o = start(at("/api/currentUser"), HttpMethod::post, std::nullopt, "{}");
    ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
    ASSERT_TRUE(o->response) << o->error.value_or("");
    EXPECT_EQ(core.calls("main_http_request") - coreBefore, c.throughCore ? 1 : 0) << c.option << c.proxy;
    EXPECT_EQ(api.count("/api/currentUser") - ownBefore, c.throughCore ? 0 : 1) << c.option << c.proxy;
    // The two routes answer differently on purpose: 204 comes from the scripted core, 401 from the
    // real server, which was sent no token.
    EXPECT_EQ(o->response->statusCode, c.throughCore ? 204 : 401);
  }
}

TEST_F(Http, TheOwnClientAnswersEveryStatusAndReadsTheBody) {
  ownClient();
  auto o = start(at("/api/currentUser"), HttpMethod::post, std::nullopt, "{}");
  ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
  ASSERT_TRUE(o->response) << o->error.value_or("");
  EXPECT_EQ(o->response->statusCode, 401);
  // The own client gives header names in lower case, while the core's record keeps "Content-Type"
  // as it was sent; at() needs the spelling of the route in use.
  EXPECT_EQ(o->response->headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(o->response->body, R"({"error":"Invalid token"})");
  EXPECT_EQ(api.requests().back().header("Content-Type"), "application/json");

  // The script replaces the body and adds a header but leaves the status to the server, hence the
  // 405 for a PUT. The server's own Content-Type stays, and the two values are joined by ", "
  // under one name.
  api.script("/api/currentUser", {.body = QByteArray("caf\xc3\xa9"), .headers = {{"Content-Type", "text/plain"}}});
  auto latin = start(at("/api/currentUser"), HttpMethod::put, HttpHeaders{}, "x");
  ASSERT_TRUE(pumpUntil([&] { return latin->done(); }));
  ASSERT_TRUE(latin->response) << latin->error.value_or("");
  EXPECT_EQ(latin->response->statusCode, 405);
  EXPECT_EQ(latin->response->headers.at("content-type"), "application/json; charset=utf-8, text/plain");
  // decode_http_response works from the raw bytes, so the é survives whatever charset was used for
  // body.
  EXPECT_EQ(decode_http_response(*latin->response), "caf\xc3\xa9");
  EXPECT_EQ(api.requests().back().method, "PUT");
  EXPECT_EQ(api.requests().back().body, "x");

  auto del = start(at("/api/x"), HttpMethod::delete_, HttpHeaders{}, "gone");
  ASSERT_TRUE(pumpUntil([&] { return del->done(); }));
  EXPECT_EQ(api.requests().back().method, "DELETE");
  EXPECT_EQ(del->response->statusCode, 404);
}

TEST_F(Http, TheOwnClientsDeadlineCoversTheWholeRequest) {
  ownClient();
  api.script("/api/currentUser", {.neverAnswer = true});
  auto o = start(at("/api/currentUser"), HttpMethod::post, std::nullopt, "{}");
  // The clock has not moved since the request started, so t0 is its start as well.
  ASSERT_TRUE(pumpUntil([&] { return api.heldReplies() == 1; }));
  const int64_t t0 = clock->nowMs();
  clock->advance(kHttpTimeout - 1ms);
  ASSERT_TRUE(testing::pumpPosted());  // an early end would run its turn before time moves on
  clock->advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
  EXPECT_EQ(o->kind, HttpError::Kind::timeout);
  // An end one step too soon would have recorded 29,999 here.
  EXPECT_EQ(o->endedAtMs - t0, kHttpTimeout.count()) << "not a moment before the deadline";
}

// The limit is inclusive on both routes: 4096 spaces and "{}" make 4098 bytes and are refused,
// 4094 and "{}" make exactly 4096 and are read.
TEST_F(Http, ABodyPastItsLimitFailsTheRequestOnEitherPath) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own client" : "through the core");
    if (own)
      ownClient();
    else
      await(bind().mainSetLocalOption("enable-frond-http-on-core", "Y"));
    api.script("/api/currentUser", {.body = QByteArray(4096, ' ') + "{}", .times = 1});
    auto refused =
        start(at("/api/currentUser"), HttpMethod::get, HttpHeaders{}, std::nullopt, RedirectPolicy::follow, 4096);
    ASSERT_TRUE(drive([&] { return refused->done(); }));
    EXPECT_EQ(refused->kind, HttpError::Kind::failed);
    EXPECT_EQ(refused->what, kHttpTooLargeText);
    // At the limit it is read.
    api.script("/api/currentUser", {.body = QByteArray(4094, ' ') + "{}", .times = 1});
    auto read =
        start(at("/api/currentUser"), HttpMethod::get, HttpHeaders{}, std::nullopt, RedirectPolicy::follow, 4096);
    ASSERT_TRUE(drive([&] { return read->done(); }));
    ASSERT_TRUE(read->response) << read->error.value_or("");
    EXPECT_EQ(read->response->bodyBytes.size(), 4096);
  }
}

// Each route is put through four requests: a read sent to another origin, the same read bound to
// its origin, a read redirected within the origin, and a POST that is answered with a redirect.
TEST_F(Http, AuthorizationNeverFollowsARedirectToAnotherOrigin) {
  service::ApiStandIn other;
  ASSERT_NE(other.start(), 0);
  api.script("/api/away", {.status = 302, .headers = {{"Location", (other.baseUrl() + "/api/landed").toUtf8()}}});
  api.script("/api/near", {.status = 307, .headers = {{"Location", "/api/landed"}}});
  const HttpHeaders auth{{"Authorization", "Bearer secret-token"}, {"X-Keep", "1"}};

  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own client" : "through the core");
    await(bind().mainSetLocalOption("enable-frond-http-on-core", own ? "N" : ""));
    // Both servers keep counting through the two passes, so the counts are compared with what they
    // were when the pass began.
    const auto farBefore = other.count("/api/landed");
    const auto nearBefore = api.count("/api/landed");

    auto away = start(at("/api/away"), HttpMethod::get, auth);
    ASSERT_TRUE(drive([&] { return away->done(); }));
    if (own) {
      // The own client may follow a read without its credentials.
      ASSERT_TRUE(away->response) << away->error.value_or("");
      // The second server has nothing at this path; its 404 is the final answer and shows that the
      // redirect was followed.
      EXPECT_EQ(away->response->statusCode, 404);
      ASSERT_EQ(other.count("/api/landed"), farBefore + 1);
      EXPECT_EQ(other.requests().back().header("Authorization"), "");
      EXPECT_EQ(other.requests().back().header("X-Keep"), "1");
    } else {
      // The core cannot tell a read that may go on without its credentials: it goes nowhere else.
      EXPECT_EQ(away->kind, HttpError::Kind::failed);
      EXPECT_EQ(other.count("/api/landed"), farBefore);
    }
    // A request that must stay with its origin fails on the redirect: no other origin answers it.
    auto kept = start(at("/api/away"), HttpMethod::get, auth, std::nullopt, RedirectPolicy::sameOrigin);
    ASSERT_TRUE(drive([&] { return kept->done(); }));
    EXPECT_EQ(kept->kind, HttpError::Kind::failed) << kept->error.value_or("answered");
    // Under the own client the one visit is that of the first read; the request bound to its
    // origin must add none.
    EXPECT_EQ(other.count("/api/landed"), own ? farBefore + 1 : farBefore);

    auto near = start(at("/api/near"), HttpMethod::get, auth);
    ASSERT_TRUE(drive([&] { return near->done(); }));
    ASSERT_TRUE(near->response) << near->error.value_or("");
    ASSERT_EQ(api.count("/api/landed"), nearBefore + 1);
    // The redirect stays within the origin, so the credentials go along on both routes.
    EXPECT_EQ(api.requests().back().header("Authorization"), "Bearer secret-token");

    // Only reads follow redirects: a login's body stays where it was sent.
    auto posted = start(at("/api/away"), HttpMethod::post, auth, R"({"password":"pw"})");
    ASSERT_TRUE(drive([&] { return posted->done(); }));
    ASSERT_TRUE(posted->response) << posted->error.value_or("");
    // The unfollowed redirect is itself the answer, a response with status 302 and not an error.
    EXPECT_EQ(posted->response->statusCode, 302);
    EXPECT_EQ(other.count("/api/landed"), own ? farBefore + 1 : farBefore);
  }
}

TEST_F(Http, TheOwnClientReportsAConnectionFailure) {
  ownClient();
  // The server is gone at the end of the block, so the address is well formed but nothing listens
  // there any more.
  QUrl closed;
  {
    service::ApiStandIn gone;
    ASSERT_NE(gone.start(), 0);
    closed = QUrl(gone.baseUrl() + "/api/currentUser");
  }
  auto o = start(closed, HttpMethod::get);
  ASSERT_TRUE(pumpUntil([&] { return o->done(); }));
  EXPECT_EQ(o->kind, HttpError::Kind::failed);
}

}  // namespace
}  // namespace zr
