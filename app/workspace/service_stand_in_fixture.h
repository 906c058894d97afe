#pragma once
// The service stand-in on loopback with this build's test certificates, and a client configuration
// that trusts them. The test target that includes it defines ZR_TEST_CERT_DIR.

#include "ready_assist_stand_in.h"
#include "workspace/service_config.h"

#include <memory>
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

}  // namespace zr::testing
