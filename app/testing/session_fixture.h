#pragma once
// A window over the real core stand-in, on a manual clock, for the session layer's tests.

#include "testing/core_control.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "testing/flows.h"
#include "session/peer_info.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"
#include "foundation/state/shared_states.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace zr::testing {

// The ready simulated peers of the core stand-in.
inline constexpr const char* kWindowsPeer = "111111111";
inline constexpr const char* kLinuxPeer = "222222222";
inline constexpr const char* kMacPeer = "333333333";

class SessionWindow : public ::testing::Test, public CoreScope {
protected:
  SessionWindow();
  ~SessionWindow() override;
  void SetUp() override;
  void TearDown() override;

  // A shown window: the session's dialogs go over it.
  QWidget* root = nullptr;

  std::vector<std::shared_ptr<FFI>> sessions;
  // A session object of this window, with the shared states its page registers.
  FFI& makeSession(const std::string& peer);
  FFI& startSession(const std::string& peer, StartArgs args = {});
  // Until the peer's information has been applied and the events of the connection handled.
  void waitConnected(FFI& ffi);
  // Until the session has handled what reached its stream so far: a marker event goes
  // behind what the core has raised and what was posted, and the session handles
  // the events of its stream in their order.
  void handled(FFI& ffi);

  nlohmann::json command(const std::string& peer, const std::string& what, nlohmann::json args = {});
  void postEvent(FFI& ffi, const nlohmann::json& event);
  // Whether the core still keeps the session (other tests may have left theirs).
  bool coreHas(const FFI& ffi);

  void runClose(FFI& ffi, bool closeSession = true);

private:
  int markers_ = 0;
};

}  // namespace zr::testing
