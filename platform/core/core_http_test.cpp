// The core's HTTP transport against a server on the loopback interface.
#include "testing/core_fixture.h"
#include "testing/free_port.h"
#include "testing/pump.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace zr {
namespace {

using nlohmann::json;
using testing::pumpUntil;

using testing::await;

// Sends requests through the core to a small server in the test itself and checks the reply
// records that come back. SetUp registers the routes and opens a port, and url builds addresses
// from it. A test starts a request with mainHttpRequest and then polls with finish under the same
// address, which is the only key to the answer. The /echo route returns what it received, so tests
// can see the method, headers and body that were really sent.
class CoreHttp : public ::testing::Test, protected testing::BridgeFixture {
protected:
  // The server answers from the event loop of the test's own thread, so a wait that did not pump
  // events would never get a reply.
  QHttpServer server;
  // Known only after listen. The redirect routes read it when a request arrives, so they can be
  // registered earlier.
  quint16 port = 0;

  void SetUp() override {
    // A proxy left in the settings would stand between the core and this server.
    await(bridge->mainSetSocks("", "", ""));  // straight to the loopback server
    server.route("/echo", [](const QHttpServerRequest& r) {
      // Methods other than POST, PUT and DELETE are reported as GET.
      json seen{{"method", r.method() == QHttpServerRequest::Method::Post     ? "POST"
                           : r.method() == QHttpServerRequest::Method::Put    ? "PUT"
                           : r.method() == QHttpServerRequest::Method::Delete ? "DELETE"
                                                                              : "GET"},
                {"authorization", r.value("Authorization").toStdString()},
                {"content_type", r.value("Content-Type").toStdString()},
                {"body", r.body().toStdString()}};
      // Answers 201 and not the usual 200, so a test can tell that a reply came from this route,
      // also after a redirect.
      QHttpServerResponse response("application/json", QByteArray::fromStdString(seen.dump()),
                                   QHttpServerResponse::StatusCode::Created);
      response.setHeader("X-Served-By", "loopback");
      return response;
    });
    server.route("/missing", [] { return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound); });
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the body cannot be passed on as JSON
    // text unchanged.
    server.route("/bytes", [] { return QHttpServerResponse("text/plain", QByteArray("ok \xff\xfe end")); });
    server.route("/moved", [this] {
      QHttpServerResponse r(QHttpServerResponse::StatusCode::Found);
      r.setHeader("Location", QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/echo");
      return r;
    });
    // The same server under another name is another origin.
    server.route("/elsewhere", [this] {
      QHttpServerResponse r(QHttpServerResponse::StatusCode::Found);
      r.setHeader("Location", QByteArray("http://localhost:") + QByteArray::number(port) + "/echo");
      return r;
    });
    // No port is named, so the system picks a free one. A result of 0 means that listening failed.
    port = server.listen(QHostAddress::LocalHost);
    ASSERT_NE(port, 0);
  }

  std::string url(const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Polls as the standard API's helper does, until the answer is no longer " ".
  std::optional<std::string> finish(const std::string& u) {
    // Three answers are possible: " " while the request runs, no value if it failed or is unknown,
    // and otherwise the reply as JSON text.
    std::optional<std::string> state = " ";
    if (testing::pumpUntil([&] { return (state = await(bridge->mainGetHttpStatus(u))) != " "; }, 10000)) return state;
    // A timeout also returns no value, which some tests expect as a failed request. Recording a
    // failure here keeps the two apart.
    ADD_FAILURE() << "still running: " << u;
    return std::nullopt;
  }
};

TEST_F(CoreHttp, RequestsAreMadeAndAnsweredAsAReplyRecord) {
  // Methods are given in lower case and must arrive in upper case. The bodies include both none at
  // all and an empty one, which look the same to the server.
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* expectedMethod;
  } cases[] = {
      {"get", std::nullopt, "GET"}, {"post", R"({"a":1})", "POST"}, {"put", "x", "PUT"}, {"delete", "", "DELETE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string u = url("/echo");
    await(bridge->mainHttpRequest(u, c.method, c.body,
                                  json{{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}}.dump()));
    auto reply = finish(u);
    // Stops here when there is no reply, because the next line reads the value.
    ASSERT_TRUE(reply);
    json record = json::parse(*reply);
    // The status has to be a JSON number, while header values are checked below to be text.
    EXPECT_EQ(record["status_code"], 201);
    EXPECT_TRUE(record["status_code"].is_number_integer());
    EXPECT_EQ(record["headers"]["X-Served-By"], "loopback");
    for (const auto& [name, value] : record["headers"].items()) EXPECT_TRUE(value.is_string()) << name;
    // The body is text within the record, and here that text is JSON again, so it takes a second
    // parse to see what the server received.
    json seen = json::parse(record["body"].get<std::string>());
    EXPECT_EQ(seen["method"], c.expectedMethod);
    EXPECT_EQ(seen["authorization"], "Bearer abc");
    EXPECT_EQ(seen["body"], c.body.value_or(""));
    EXPECT_EQ(seen["content_type"], "application/json");
    EXPECT_EQ(await(bridge->mainGetHttpStatus(u)), std::nullopt) << "a finished reply is handed out once";
  }
}

TEST_F(CoreHttp, ErrorStatusesAreRepliesAndRedirectsAreFollowed) {
  await(bridge->mainHttpRequest(url("/missing"), "get", std::nullopt, "{}"));
  auto missing = finish(url("/missing"));
  ASSERT_TRUE(missing);
  // An error status is still an answer from the server, so it comes as a record and not as a
  // missing value.
  EXPECT_EQ(json::parse(*missing)["status_code"], 404);

  await(bridge->mainHttpRequest(url("/moved"), "get", std::nullopt, "{}"));
  auto moved = finish(url("/moved"));
  ASSERT_TRUE(moved);
  // 201 is the status of /echo, where a redirect that was not followed would show 302. The reply
  // is still filed under the address first asked for.
  EXPECT_EQ(json::parse(*moved)["status_code"], 201);

  await(bridge->mainHttpRequest(url("/bytes"), "get", std::nullopt, "{}"));
  auto bytes = finish(url("/bytes"));
  ASSERT_TRUE(bytes);
  // Each of the two bad bytes becomes one replacement character, which is three bytes long in
  // UTF-8; the text around them is kept.
  EXPECT_EQ(json::parse(*bytes)["body"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end") << "bytes that are not UTF-8 are replaced";
}

TEST_F(CoreHttp, ARequestWithCredentialsFollowsRedirectsWithinItsOriginOnly) {
  const std::string auth = json{{"Authorization", "Bearer abc"}}.dump();
  await(bridge->mainHttpRequest(url("/moved"), "get", std::nullopt, auth));
  auto moved = finish(url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(json::parse(*moved)["status_code"], 201);
  // Host and port are unchanged by this redirect, so the credentials are sent on to the target.
  EXPECT_EQ(json::parse(json::parse(*moved)["body"].get<std::string>())["authorization"], "Bearer abc");

  await(bridge->mainHttpRequest(url("/elsewhere"), "get", std::nullopt, auth));
  EXPECT_EQ(finish(url("/elsewhere")), std::nullopt) << "a redirect to another origin is refused, not followed";

  // The same address again without credentials. The failed answer was already collected above, so
  // this poll sees the new request only.
  await(bridge->mainHttpRequest(url("/elsewhere"), "get", std::nullopt, "{}"));
  auto open = finish(url("/elsewhere"));
  ASSERT_TRUE(open);
  EXPECT_EQ(json::parse(*open)["status_code"], 201) << "a read without credentials may go anywhere";
}

TEST_F(CoreHttp, RequestsThatCannotBeMadeReadAsFailed) {
  // A port that was found free, so that the connection is expected to be refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::freePort()) + "/x";

  // Three cases use the working /echo address, so only the method or the header can make them
  // fail. In the last one the JSON escapes become a real line break when parsed, which could
  // otherwise start a second header.
  struct Case {
    const char* name;
    std::string url, method, header;
  } cases[] = {
      {"refused connection", refused, "get", "{}"},
      {"scheme other than http", "file:///etc/hostname", "get", "{}"},
      {"unknown method", url("/echo"), "patch", "{}"},
      {"header that is not an object", url("/echo"), "get", "[]"},
      {"header with a line break", url("/echo"), "get", R"({"X-A": "1\r\nX-Injected: 2"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    await(bridge->mainHttpRequest(c.url, c.method, std::nullopt, c.header));
    // A request that cannot be made is not reported when it is started. It shows only when its
    // status is polled, as no value.
    EXPECT_EQ(finish(c.url), std::nullopt);
  }
  // An address that was never asked for reads the same as a failed request.
  EXPECT_EQ(await(bridge->mainGetHttpStatus("http://127.0.0.1:1/never-asked")), std::nullopt);
}

TEST_F(CoreHttp, OnlyTheCallersHeadersAreSent) {
  const std::string u = url("/echo");
  // A request with a body but no content type, the situation in which an HTTP library may add a
  // default of its own.
  await(bridge->mainHttpRequest(u, "post", std::string("{}"), json{{"Authorization", "Bearer t"}}.dump()));
  auto reply = finish(u);
  ASSERT_TRUE(reply);
  json seen = json::parse(json::parse(*reply)["body"].get<std::string>());
  EXPECT_EQ(seen["authorization"], "Bearer t");
  EXPECT_EQ(seen["content_type"], "") << "no content type of the client library's own";
}

TEST_F(CoreHttp, TwoRequestsToOneUrlAreEachAnswered) {
  const std::string u = url("/echo");
  await(bridge->mainHttpRequest(u, "post", std::string("first"), "{}"));
  // Started before the first answer is collected, so two replies are kept under one address at the
  // same time.
  await(bridge->mainHttpRequest(u, "post", std::string("second"), "{}"));
  std::vector<std::string> bodies;
  for (int i = 0; i < 2; ++i) {
    // Each call takes one reply away, so the second turn gets the other request's answer.
    auto reply = finish(u);
    ASSERT_TRUE(reply);
    bodies.push_back(json::parse(json::parse(*reply)["body"].get<std::string>())["body"]);
  }
  // Replies are handed out in the order of the requests, and neither overwrites the other.
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace zr
