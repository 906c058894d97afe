// The HTTP library is loaded by the core's first request, and a core that cannot load it fails
// its requests with the cause in its log. Each case runs a core probe process of its own, since
// the library, once loaded, stays for the life of the process.
#include "core_probe_process.h"
#include "testing/pump.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zr {
namespace {

using nlohmann::json;
using testing::pumpUntil;

class Probe : public testing::CoreProbeProcess {
public:
  // `libraryPath`: searched before the system's folders for the core's libraries.
  explicit Probe(const QString& libraryPath = {}) : CoreProbeProcess({}, {}, {}, libraryPath) {}

  // The request made, then polled as the module does until it is no longer " ".
  json request(const std::string& url) {
    EXPECT_EQ(future("main_http_request", {{"url", url}, {"method", "get"}, {"header", "{}"}}), json::array({0, nullptr}))
        << "the request is taken";
    json status = " ";
    pumpUntil(
        [&] {
          const json answer = future("main_get_http_status", {{"url", url}});
          status = answer.size() == 2 ? answer[1] : json("no answer");
          return status != " ";
        },
        testing::kProbeWaitMs);
    return status;
  }

  // Whether the process has the HTTP library mapped.
  bool hasHttpLibrary() const {
    std::ifstream maps("/proc/" + std::to_string(processId()) + "/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find("libcurl") != std::string::npos;
  }
};

class CurlOnDemand : public ::testing::Test {
protected:
  QHttpServer server;
  quint16 port = 0;

  void SetUp() override {
    server.route("/page", [] { return QHttpServerResponse("text/plain", QByteArray("served")); });
    port = server.listen(QHostAddress::LocalHost);
    ASSERT_NE(port, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/page"; }
};

TEST_F(CurlOnDemand, TheLibraryComesWithTheFirstRequest) {
  Probe core;
  // A core that has made no request yet, asked something else first so that its start is over.
  core.send({{"call", "is_incoming_only"}, {"args", json::object()}});
  ASSERT_TRUE(core.next([](const json& j) { return j.value("call", "") == "is_incoming_only"; }));
  EXPECT_FALSE(core.hasHttpLibrary());

  const json reply = core.request(url());
  ASSERT_TRUE(reply.is_string()) << reply.dump();
  const json record = json::parse(reply.get<std::string>());
  EXPECT_EQ(record["status_code"], 200);
  EXPECT_EQ(record["body"], "served");
  EXPECT_TRUE(core.hasHttpLibrary());
  EXPECT_EQ(core.quit(), 0);
}

TEST_F(CurlOnDemand, ACoreWithoutTheLibraryFailsItsRequestsAndSaysWhy) {
  QTemporaryDir libraries;
  {
    // What the loader meets first under the library's name is not a library.
    QFile broken(libraries.filePath("libcurl.so.4"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library\n");
  }
  Probe core(libraries.path());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(core.request(url()).is_null()) << "the request reads as failed, at once";
  }
  EXPECT_EQ(core.quit(), 0) << "the core ends normally: " << core.errors();
  EXPECT_NE(core.errors().find("the HTTP library could not be loaded"), std::string::npos) << core.errors();
}

}  // namespace
}  // namespace zr
