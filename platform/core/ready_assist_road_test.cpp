// The one-time support road between the stand-ins: the service a launcher registered its session
// with, the customer's engine started on that session's run folder, and technicians' products that
// reach the engine by the session's route or by its password.
#include "core_probe_process.h"
#include "ready_assist_run.h"
#include "ready_assist_stand_in.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

using nlohmann::json;
using Product = testing::CoreProbeProcess;

class ReadyAssistRoad : public ::testing::Test {
protected:
  void SetUp() override {
    service::ReadyAssistStandIn::Options o;
    o.certFile = std::string(ZR_TEST_CERT_DIR) + "/server.pem";
    o.keyFile = std::string(ZR_TEST_CERT_DIR) + "/server.key";
    service_ = std::make_unique<service::ReadyAssistStandIn>(o);
    std::string error;
    ASSERT_TRUE(service_->start(&error)) << error;
    session_ = service_->customerStarts();
    service_->requestSupport("Ada Byron");
    ASSERT_TRUE(service_->customerDecides(true));
    // The launcher's hand-over once the customer allowed, and the engine it starts on it.
    std::ofstream(run_.filePath("host.json").toStdString())
        << json{{"hostToken", session_.hostToken},
                {"rendezvousServer", "127.0.0.1:21216"},
                {"server", service_->origin()},
                {"serverKey", session_.serverKey},
                {"target", session_.target}}
               .dump();
    engine_ = std::make_unique<Product>(
        registry_.path(), QString(), QString(), QString(),
        std::vector<std::pair<QString, QString>>{
            {"ZANTORREMOTE_READYASSIST_DIR", run_.path()},
            {"ZANTORREMOTE_SERVICE_CA_FILE", QString(ZR_TEST_CERT_DIR) + "/ca.pem"}});
    ASSERT_EQ(engine_->future("main_set_permanent_password_with_result", {{"password", "pw-1234"}}),
              json::array({0, true}));
    ASSERT_EQ(engine_->future("main_get_my_id")[1], session_.target);
    cm_ = engine_->stream("start_global_event_stream", {{"appType", "cm"}});
    engine_->future("main_start_service");
    ASSERT_GT(engine_->control("loopback")["port"].get<int>(), 0) << "listening";
  }

  // A technician's product whose signed-in account calls it `name`.
  std::unique_ptr<Product> technician(const std::string& name) {
    auto p = std::make_unique<Product>(registry_.path());
    p->future("main_set_local_option", {{"key", "user_info"}, {"value", json{{"display_name", name}}.dump()}});
    return p;
  }
  // The session's id with its route key, as the service's launch address carries it.
  std::string routed() const {
    return session_.target + "/r@127.0.0.1:21216?key=" +
           cvx::core::readyAssistRouteKey(session_.serverKey, session_.hostToken, session_.target);
  }
  // Connects `controller` and gives the name the engine's connection manager lists it by.
  std::string listedName(Product& controller, const std::string& peer, const std::string& password) {
    testing::ProbeSession session = testing::startSession(controller, peer, password);
    EXPECT_TRUE(controller.eventNamed(session.stream, "peer_info")) << engine_->errors();
    auto added = engine_->eventNamed(cm_, "add_connection");
    controller.future("session_close", {{"sessionId", session.id}});
    if (!added) return "(nobody was listed)";
    return json::parse((*added)["client"].get<std::string>()).value("name", "");
  }
  std::vector<service::RecordedRequest> askedForTheTechnician() const {
    std::vector<service::RecordedRequest> out;
    for (const auto& r : service_->requests())
      if (r.path == "/api/ready-assist/technician") out.push_back(r);
    return out;
  }

  QTemporaryDir registry_, run_;
  std::unique_ptr<service::ReadyAssistStandIn> service_;
  service::SessionScript session_;
  std::unique_ptr<Product> engine_;
  int64_t cm_ = 0;
};

TEST_F(ReadyAssistRoad, TheRoutedTechnicianGoesByTheNameTheServiceApprovedNotTheOneItGivesItself) {
  auto controller = technician("Mallory");
  EXPECT_EQ(listedName(*controller, routed(), ""), "Ada Byron");
  // The engine asked with its host token, which no technician holds.
  const auto asked = askedForTheTechnician();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].headers.at("authorization"), "Bearer " + session_.hostToken);
}

TEST_F(ReadyAssistRoad, APasswordControllerAndAnUnnamedRouteKeepTheirOwnNames) {
  auto controller = technician("Mallory");
  // By the engine's password: not the one-time route, so the service is not asked.
  EXPECT_EQ(listedName(*controller, session_.target, "pw-1234"), "Mallory");
  EXPECT_TRUE(askedForTheTechnician().empty());
  // A service that names nobody, or answers what is no name, leaves the controller its own;
  // the route still lets it in.
  service::ScriptedReply hangUp;
  hangUp.hangUp = true;
  const std::vector<std::pair<std::string, service::ScriptedReply>> answers = {
      {"no technician allowed", service::errorReply(409, "No technician has been allowed for this session.")},
      {"a name too long", service::jsonReply(200, {{"technicianName", std::string(300, 'A')}})},
      {"no text", service::jsonReply(200, {{"technicianName", 7}})},
      {"an empty name", service::jsonReply(200, {{"technicianName", ""}})},
      {"a hang-up", hangUp},
  };
  for (const auto& [what, reply] : answers) {
    SCOPED_TRACE(what);
    service_->queue("/api/ready-assist/technician", reply);
    EXPECT_EQ(listedName(*controller, routed(), ""), "Mallory");
  }
  EXPECT_EQ(askedForTheTechnician().size(), answers.size());
}

}  // namespace
}  // namespace zr
