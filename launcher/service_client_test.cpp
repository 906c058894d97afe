/*
 * Runs the real client and its curl transport against a scripted service, checking both what goes
 * over the wire and which text comes back. Each test gets its own service from `SetUp`;
 * `startedClient` makes one start request, which therefore comes first in the recorded list.
 * Replies queued for a path are used up by the next requests to it, so the order of queueing and
 * calling matters. Timing tests give the reply a delay well above the limit under test and assert
 * a bound between the two.
 */
#include <gtest/gtest.h>

#include "posix/posix_system.h"
#include "service_client.h"
#include "support_text.h"
#include "test_support.h"

namespace zr::launcher {
namespace {

using service::ScriptedReply;
using testing::startService;

const std::string kStart = "/api/ready-assist/start";
const std::string kPoll = "/api/ready-assist/poll";
const std::string kDecision = "/api/ready-assist/decision";
const std::string kClose = "/api/ready-assist/close";

class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    service = startService();
    ASSERT_TRUE(service);
  }
  Client makeClient(std::chrono::milliseconds limit = kRequestLimit) {
    return Client(http, service->origin(), limit, std::chrono::milliseconds(3000));
  }
  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns a Client.
  Client startedClient() {
    Client c = makeClient();
    SupportState s;
    EXPECT_TRUE(c.start(nullptr, s).ok());
    return c;
  }
  static ScriptedReply reply(int status, std::string body = {}) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }

  posix::CurlTransport http{testing::certDir() + "/ca.pem"};
  std::unique_ptr<service::ReadyAssistStandIn> service;
};

// Four calls give four requests in order: start at index 0, poll at 1, decision at 2 and close at
// 3. Only the first may lack the authorization header.
TEST_F(ClientTest, StartSendsVersionWithoutCredentialAndKeepsTheHostToken) {
  Client c = makeClient();
  SupportState s;
  ASSERT_TRUE(c.start(nullptr, s).ok());
  EXPECT_EQ(s.Code, "16589894");
  EXPECT_EQ(s.Target, "1234567890123456");
  EXPECT_TRUE(c.holdsCredential());

  SupportState p;
  ASSERT_TRUE(c.poll(nullptr, p).ok());
  (void)c.decide(nullptr, "req-9", true);  // refused by the session, still sent with the credential
  c.close();

  auto reqs = service->requests();
  // Must be an ASSERT: the indexing below would run past the end of a shorter list.
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, kStart);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{\"version\":\"0.3.5\"}");
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");
  const std::string bearer = "Bearer " + service->session().hostToken;
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].headers.at("authorization"), bearer) << reqs[i].path;
    EXPECT_EQ(reqs[i].headers.at("content-type"), "application/json");
  }
  EXPECT_EQ(reqs[1].path, kPoll);
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[3].path, kClose);
  EXPECT_EQ(reqs[3].body, "{}");
}

// The quotes in the second request ID check that the value is escaped in the body. The list holds
// three requests because the start comes before the two decisions.
TEST_F(ClientTest, DecisionBodiesAreCompactWithKeysInOrder) {
  Client c = startedClient();
  service->handle(kDecision, [](const service::RecordedRequest&) { return reply(200, "{}"); });
  ASSERT_TRUE(c.decide(nullptr, "req-7", true).ok());
  ASSERT_TRUE(c.decide(nullptr, "req \"8\"", false).ok());
  auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].body, "{\"approve\":true,\"requestId\":\"req-7\"}");
  EXPECT_EQ(reqs[2].body, "{\"approve\":false,\"requestId\":\"req \\\"8\\\"\"}");
}

TEST_F(ClientTest, StatusTextsAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {403, std::string(text::kSessionEnded)},
      {404, std::string(text::kSessionEnded)},
      {429, std::string(text::kBusy)},
      {500, "Zantor Vuzorudo is temporarily unavailable (HTTP 500)."},
      {503, "Zantor Vuzorudo is temporarily unavailable (HTTP 503)."},
      {204, "Zantor Vuzorudo is temporarily unavailable (HTTP 204)."},
      {302, "Zantor Vuzorudo is temporarily unavailable (HTTP 302)."},
      {307, "Zantor Vuzorudo is temporarily unavailable (HTTP 307)."},
  };
  Client c = startedClient();
  for (const Case& k : cases) {
    // The body claims an approved state, so an empty `State` afterwards shows that it was not
    // decoded. The 204 case goes without a body.
    ScriptedReply r = reply(k.status, k.status == 204 ? "" : "{\"state\":\"approved\"}");
    // Integer division picks the redirects: 302 / 100 and 307 / 100 are both 3.
    if (k.status / 100 == 3) r.headers.emplace_back("Location", service->origin() + "/elsewhere");
    service->queue(kPoll, r);
    SupportState s;
    Status st = c.poll(nullptr, s);
    EXPECT_FALSE(st.ok()) << k.status;
    EXPECT_EQ(st.error(), k.text) << k.status;
    EXPECT_TRUE(s.State.empty()) << "a reply that is not 200 is never read";
  }
  EXPECT_EQ(service->count("/elsewhere"), 0u);
  // One poll per case also rules out a silent retry after a failure.
  EXPECT_EQ(service->count(kPoll), cases.size());

  // A redirected start gives the same text and leaves no credential.
  ScriptedReply redirect = reply(302);
  // Points back to the start path, which would otherwise hand out a session, so following the
  // redirect would show up as a held credential.
  redirect.headers.emplace_back("Location", service->origin() + kStart);
  service->queue(kStart, redirect);
  Client fresh = makeClient();
  SupportState s;
  EXPECT_EQ(fresh.start(nullptr, s).error(), "Zantor Vuzorudo is temporarily unavailable (HTTP 302).");
  EXPECT_FALSE(fresh.holdsCredential());
}

TEST_F(ClientTest, NoReplyIsReportedAsUnreachable) {
  Client c = startedClient();
  // Connection dropped without an answer, and an answer later than the whole-request limit.
  ScriptedReply hangUp;
  hangUp.hangUp = true;
  // The dropped connection is queued first and goes to `c`; the slow reply queued after it goes to
  // `quick`.
  service->queue(kPoll, hangUp);
  ScriptedReply slow = reply(200, "{\"state\":\"ready\"}");
  slow.delay = std::chrono::milliseconds(3000);
  service->queue(kPoll, slow);

  Client quick(http, service->origin(), std::chrono::milliseconds(400));
  SupportState s;
  EXPECT_EQ(c.poll(nullptr, s).error(), text::kNoReply);
  // An empty error means success: this start has no scripted delay and must finish within the 400
  // ms limit, so that `quick` has a credential before its poll.
  EXPECT_EQ(quick.start(nullptr, s).error(), "");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(quick.poll(nullptr, s).error(), text::kNoReply);
  // 2500 ms lies between the 400 ms limit and the 3000 ms delay, so passing means the limit ended
  // the request and not the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));

  // Nothing listening.
  const std::string origin = service->origin();
  // The origin is copied above because it is still needed once the service has stopped.
  service->stop();
  Client gone(http, origin);
  EXPECT_EQ(gone.start(nullptr, s).error(), text::kNoReply);
}

// A failed TLS handshake yields no HTTP reply, so it ends in the same text as an unreachable
// service, and `start` stores no token.
TEST_F(ClientTest, UntrustedCertificateIsNoReply) {
  auto untrusted = startService(0, false);
  ASSERT_TRUE(untrusted);
  Client c(http, untrusted->origin());
  SupportState s;
  EXPECT_EQ(c.start(nullptr, s).error(), text::kNoReply);
  EXPECT_FALSE(c.holdsCredential());
}

TEST_F(ClientTest, CancelEndsARequestInFlight) {
  Client c = startedClient();
  ScriptedReply slow = reply(200, "{\"state\":\"ready\"}");
  slow.delay = std::chrono::milliseconds(8000);
  service->queue(kPoll, slow);
  CancelSignal cancel;
  // Waits until the service has seen the poll, so the cancel hits a request in flight and not one
  // that has yet to begin.
  std::thread canceller([&] {
    service->waitForRequests(kPoll, 1, std::chrono::milliseconds(5000));
    cancel.cancel();
  });
  const auto before = std::chrono::steady_clock::now();
  SupportState s;
  EXPECT_EQ(c.poll(&cancel, s).error(), text::kNoReply);
  // The bound is below both the 8000 ms delay and the default 10000 ms request limit, so only the
  // cancel can explain an early return.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(4000));
  // EXPECT failures do not leave the test, so this join is reached; destroying a joinable thread
  // would end the process.
  canceller.join();
}

TEST_F(ClientTest, BodyLimitIs8192BytesForEveryRequest) {
  // A JSON object padded to an exact length.
  auto padded = [](std::size_t size) {
    std::string head = "{\"state\":\"ready\",\"pad\":\"";
    std::string tail = "\"}";
    // For 8192 bytes the head takes 24 and the tail 2, leaving 8166 filler characters. A size
    // under 26 would wrap the unsigned subtraction.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  Client c = startedClient();
  SupportState s;
  service->queue(kPoll, reply(200, padded(8192)));
  EXPECT_TRUE(c.poll(nullptr, s).ok());
  EXPECT_EQ(s.State, "ready");
  service->queue(kPoll, reply(200, padded(8193)));
  EXPECT_EQ(c.poll(nullptr, s).error(), text::kInvalidResponse);
  service->queue(kPoll, reply(200, padded(100000)));
  EXPECT_EQ(c.poll(nullptr, s).error(), text::kInvalidResponse);

  // Blanks alone are not valid JSON, yet the decision succeeds, because `decide` asks for no
  // record and the body is only measured.
  service->queue(kDecision, reply(200, std::string(8192, ' ')));
  EXPECT_TRUE(c.decide(nullptr, "r", true).ok());
  service->queue(kDecision, reply(200, std::string(8193, ' ')));
  EXPECT_EQ(c.decide(nullptr, "r", true).error(), text::kInvalidResponse);

  // A body cut short is unreadable.
  ScriptedReply cut = reply(200, "{\"state\":\"ready\"}");
  cut.cutBody = true;
  service->queue(kPoll, cut);
  EXPECT_EQ(c.poll(nullptr, s).error(), text::kInvalidResponse);
}

// Before a start, close sends nothing. Afterwards it reaches the service even when the reply is
// oversized, and a late reply holds the caller only up to the close limit.
TEST_F(ClientTest, CloseSendsOnceStartedAndIsBoundedBy3Seconds) {
  Client never = makeClient();
  never.close();
  EXPECT_EQ(service->count(kClose), 0u);

  Client c = startedClient();
  service->queue(kClose, reply(200, std::string(8193, ' ')));
  c.close();  // the result is ignored
  EXPECT_EQ(service->count(kClose), 1u);

  ScriptedReply slow = reply(200, "{}");
  slow.delay = std::chrono::milliseconds(6000);
  service->queue(kClose, slow);
  const auto before = std::chrono::steady_clock::now();
  // The same client can close again because its credential is kept. The reply takes 6000 ms, so a
  // return between 2900 and 4500 ms comes from the 3000 ms limit.
  c.close();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

// Each case spoils one field and keeps the other two valid, so a refusal can be traced to that
// field.
TEST_F(ClientTest, BadStartRepliesAreRefusedAndLeaveNoCredential) {
  const std::string prefix(kHostTokenPrefix);
  struct Case {
    std::string code, target, token;
  };
  // 8 prefix characters and 43 more make the required 51. The cases with 42 and 44 miss that by
  // one on either side, and "zrhostX_" has the right length but the wrong prefix.
  const std::string goodToken = prefix + std::string(43, 'a');
  const std::vector<Case> cases = {
      {"1234567", "1234567890123456", goodToken},
      {"123456789", "1234567890123456", goodToken},
      {"1234-5678", "1234567890123456", goodToken},
      {"1234abcd", "1234567890123456", goodToken},
      {"", "1234567890123456", goodToken},
      {"12345678", "123456789012345", goodToken},
      {"12345678", "12345678901234567", goodToken},
      {"12345678", "123456789012345x", goodToken},
      {"12345678", "1234567890123456", prefix + std::string(42, 'a')},
      {"12345678", "1234567890123456", prefix + std::string(44, 'a')},
      {"12345678", "1234567890123456", "zrhostX_" + std::string(43, 'a')},
      {"12345678", "1234567890123456", ""},
  };
  for (const Case& k : cases) {
    nlohmann::ordered_json body = {{"code", k.code}, {"hostToken", k.token}, {"target", k.target}};
    service->queue(kStart, reply(200, body.dump()));
    Client c = makeClient();
    SupportState s;
    EXPECT_EQ(c.start(nullptr, s).error(), text::kInvalidSession) << body.dump();
    EXPECT_FALSE(c.holdsCredential());
    // The reply did carry a code in most cases; it is empty here because `start` resets the record
    // on refusal.
    EXPECT_TRUE(s.Code.empty());
    // Without a credential this sends nothing, which the count after the loop confirms.
    c.close();
  }
  EXPECT_EQ(service->count(kClose), 0u);
}

// One reply mixes upper, camel and lower case keys with an unknown array and a null, which must
// leave `RequestID` empty without failing the decode.
TEST_F(ClientTest, RepliesDecodeWithoutRegardToCase) {
  Client c = startedClient();
  service->queue(kPoll, reply(200,
                              "{\"STATE\":\"approved\",\"TechnicianName\":\"Ada\",\"connected\":true,"
                              "\"serverkey\":\"k\",\"unknown\":[1,2],\"requestId\":null}"));
  SupportState s;
  ASSERT_TRUE(c.poll(nullptr, s).ok());
  EXPECT_EQ(s.State, "approved");
  EXPECT_EQ(s.TechnicianName, "Ada");
  EXPECT_EQ(s.ServerKey, "k");
  EXPECT_TRUE(s.Connected);
  EXPECT_TRUE(s.RequestID.empty());

  // An empty reply, malformed JSON and a value of the wrong kind fail with the reader's text.
  for (const std::string& bad : {std::string(), std::string("{\"state\":"), std::string("{\"state\":7}"),
                                 std::string("{\"connected\":\"yes\"}"), std::string("[]")}) {
    service->queue(kPoll, reply(200, bad));
    Status st = c.poll(nullptr, s);
    EXPECT_FALSE(st.ok()) << bad;
    EXPECT_FALSE(st.error().empty());
    // kInvalidResponse is for oversized or unreadable bodies; these were read in full and failed
    // in the decoder.
    EXPECT_NE(st.error(), text::kInvalidResponse);
  }
}

}  // namespace
}  // namespace zr::launcher
