#pragma once
// A window over the real core stand-in, on a manual clock, for the session layer's tests.

#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "session/ffi.h"
#include "foundation/ffi/platform_ffi.h"
#include "session/ffi_model.h"
#include "testing/flows.h"
#include "session/peer_info.h"
#include "testing/pump.h"
#include "foundation/state/shared_states.h"
#include "foundation/theme/refresh_wrapper.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace zr::testing {

// The ready simulated peers of the core stand-in.
inline constexpr const char* kWindowsPeer = "111111111";
inline constexpr const char* kLinuxPeer = "222222222";
inline constexpr const char* kMacPeer = "333333333";

class SessionWindow : public ::testing::Test {
protected:
  CoreLibrary core;
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;

  void SetUp() override {
    core.reset();
    auto c = std::make_unique<ManualClock>();
    clock = c.get();
    scope = std::make_unique<WindowScope>(1, std::move(c));
    scope->desktopType = DesktopType::remote;
    auto ffi = scope->locator().put(std::make_shared<PlatformFFI>(*scope));
    ffi->adoptBridge(CorvidexImpl::create(scope.get(), core.lookup()));
    // A shown window: the session's dialogs go over it.
    root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RefreshWrapper([] { return new QWidget; }, "1", root));
    scope->setRootWidget(root);
    root->resize(1000, 700);
    root->show();
  }
  void TearDown() override {
    scope->close();
    sessions.clear();
    // Each test starts without the core sessions of the one before.
    for (const auto& s : coreControl(core, "sessions"))
      await(scope->get<PlatformFFI>().bind().sessionClose(Uuid::parse(s.value("sessionId", ""))));
    delete root;
    flushDeletes();
    scope.reset();
    flushDeletes();
  }

  QWidget* root = nullptr;

  // Hands the loaded core's frame export to the window, as start-up does.
  void adoptFrameExport() {
    scope->get<PlatformFFI>().adoptFrameExport(
        reinterpret_cast<PlatformFFI::RgbaFn>(dlsym(core.handle(), "session_get_rgba")));
  }

  std::vector<std::shared_ptr<FFI>> sessions;
  // A session object of this window, with the shared states its page registers.
  FFI& makeSession(const std::string& peer) {
    initSharedStates(scope->locator(), peer);
    ConnectionTypeState::init(scope->locator(), peer);
    sessions.push_back(std::make_shared<FFI>(*scope));
    return *sessions.back();
  }
  FFI& startSession(const std::string& peer, StartArgs args = {}) {
    FFI& ffi = makeSession(peer);
    ffi.start(peer, std::move(args));
    return ffi;
  }
  // Until the peer's information has been applied.
  void waitConnected(FFI& ffi) {
    ASSERT_TRUE(pumpUntil([&] { return ffi.pi().isSet() && ffi.ffiModel->cachedPeerData.secure; }));
    settle();
  }
  // Lets queued core answers and the flows they wake run.
  void settle() { pumpFor(30); }

  nlohmann::json command(const std::string& peer, const std::string& what, nlohmann::json args = {}) {
    if (args.is_null()) args = nlohmann::json::object();
    args["peer"] = peer;
    args["command"] = what;
    return coreControl(core, "sim_peer_command", args);
  }
  void postEvent(FFI& ffi, const nlohmann::json& event) {
    coreControl(core, "post_session_event", {{"sessionId", ffi.sessionId.toString()}, {"event", event}});
  }
  // Whether the core still keeps the session (other tests may have left theirs).
  bool coreHas(const FFI& ffi) {
    for (const auto& s : coreControl(core, "sessions"))
      if (s.value("sessionId", "") == ffi.sessionId.toString()) return true;
    return false;
  }

  void runClose(FFI& ffi, bool closeSession = true) { runFlow(*scope, ffi.close(closeSession)); }
};

}  // namespace zr::testing
