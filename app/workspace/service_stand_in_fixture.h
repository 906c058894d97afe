#pragma once
// The service stand-in on loopback with this build's test certificates, and a client configuration
// that trusts them. The test target that includes it defines ZR_TEST_CERT_DIR.

#include "ready_assist_stand_in.h"
#include "workspace/credentials.h"
#include "workspace/service_config.h"
#include "workspace/zantorremote_api.h"

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zr::testing {

// Started and listening, or null (with the reason in `error`) when it could not start.
inline std::unique_ptr<service::ReadyAssistStandIn> startServiceStandIn(std::string* error = nullptr) {
  auto s = std::make_unique<service::ReadyAssistStandIn>(
      service::ReadyAssistStandIn::Options{ZR_TEST_CERT_DIR "/server.pem", ZR_TEST_CERT_DIR "/server.key"});
  if (!s->start(error)) return nullptr;
  return s;
}

// A reply the stand-in gives to the next request on a path, in place of its own.
inline service::ScriptedReply scriptedReply(int status, std::string body) {
  service::ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline ServiceConfig serviceStandInConfig(const service::ReadyAssistStandIn& s) {
  ServiceConfig config;
  config.origin = QString::fromStdString(s.origin());
  config.caFile = ZR_TEST_CERT_DIR "/ca.pem";
  return config;
}

// Signs the demo fleet's technician in through `api`, as a flow of `scope` (with `remembered`, says
// whether to keep the sign-in): the service's answer, or null when the sign-in failed.
inline nlohmann::ordered_json signInTechnician(Scope& scope, ZantorRemoteApi& api,
                                               std::optional<bool> remembered = {}) {
  nlohmann::ordered_json login{{"email", "tech@example.test"}, {"password", "correct horse"}};
  if (remembered) login["remembered"] = *remembered;
  auto out = startFlow(scope, api.request("/api/login", std::move(login)));
  EXPECT_TRUE(pumpUntil([&] { return out->done(); }, 20000));
  EXPECT_TRUE(out->value) << "the sign-in failed";
  return out->value ? *out->value : nlohmann::ordered_json();
}

// A window's scope on a manual clock and the stand-in service it talks to, its demo fleet seeded, and
// an empty saved-session store. A fixture that holds pages or clients of the scope lets them go in its
// own TearDown before it calls this one's.
class ServiceStandInTest : public ::testing::Test {
protected:
  // Whether the service's clock stands still at the window's start time or runs on real time.
  enum class ServiceTime { HeldAtStart, Real };
  explicit ServiceStandInTest(ServiceTime time = ServiceTime::HeldAtStart) : serviceTime_(time) {}

  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;
  std::unique_ptr<service::ReadyAssistStandIn> service;
  ServiceConfig config;
  std::shared_ptr<MemoryCredentials> store;

  void SetUp() override {
    auto c = std::make_unique<ManualClock>();
    clock = c.get();
    scope = std::make_unique<WindowScope>(0, std::move(c));
    std::string error;
    service = startServiceStandIn(&error);
    ASSERT_TRUE(service) << error;
    if (serviceTime_ == ServiceTime::HeldAtStart) service->management().setClock([t = clock->nowMs()] { return t; });
    service::seedDemoFleet(service->management(), clock->nowMs());
    config = serviceStandInConfig(*service);
    store = std::make_shared<MemoryCredentials>(config.sessionPrefix);
  }
  void TearDown() override {
    if (scope) scope->close();
    flushDeletes();
    scope.reset();
    if (service) service->stop();
  }

  nlohmann::ordered_json signIn(ZantorRemoteApi& api, std::optional<bool> remembered = {}) {
    return signInTechnician(*scope, api, remembered);
  }

private:
  ServiceTime serviceTime_;
};

// The same with a client of the service that keeps its sign-in in `store`.
class ServiceClientTest : public ServiceStandInTest {
protected:
  using ServiceStandInTest::ServiceStandInTest;
  std::unique_ptr<ZantorRemoteApi> api;

  void SetUp() override {
    ServiceStandInTest::SetUp();
    if (HasFatalFailure()) return;
    api = std::make_unique<ZantorRemoteApi>(*scope, config, store);
  }
  void TearDown() override {
    api.reset();
    ServiceStandInTest::TearDown();
  }
};

}  // namespace zr::testing
