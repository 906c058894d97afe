/*
 * Opens sessions in one shown window over the core and steers both ends: commands go to the
 * simulated peer, events are posted into a session's stream. A test starts a session, waits until
 * it is connected, and uses handled as a barrier after further events.
 */
#include "testing/session_fixture.h"

namespace zr::testing {

SessionWindow::SessionWindow() : CoreScope(1) {}

SessionWindow::~SessionWindow() = default;

void SessionWindow::SetUp() {
  scope->desktopType = DesktopType::remote;
  root = showRoot(*scope, "1", 1000, 700);
}

void SessionWindow::TearDown() {
  // The window's flows end here, before the session objects they may be using are released.
  scope->close();
  sessions.clear();
  // Each test starts without the core sessions of the one before.
  for (const auto& s : coreControl(core, "sessions"))
    await(bind().sessionClose(Uuid::parse(s.value("sessionId", ""))));
  delete root;
  root = nullptr;
  closeScope();
}

FFI& SessionWindow::makeSession(const std::string& peer) {
  initSharedStates(scope->locator(), peer);
  ConnectionTypeState::init(scope->locator(), peer);
  sessions.push_back(std::make_shared<FFI>(*scope));
  // The vector holds shared pointers, so this reference survives its growth and lasts until
  // TearDown clears it.
  return *sessions.back();
}

FFI& SessionWindow::startSession(const std::string& peer, StartArgs args) {
  FFI& ffi = makeSession(peer);
  ffi.start(peer, std::move(args));
  return ffi;
}

void SessionWindow::waitConnected(FFI& ffi) {
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().isSet() && ffi.ffiModel->cachedPeerData.secure; }));
  handled(ffi);
}

void SessionWindow::handled(FFI& ffi) {
  coreTurn();
  // The running number makes each marker new ("marker 1", then "marker 2"), so the codec text left
  // by an earlier call cannot satisfy this wait.
  const std::string marker = "marker " + std::to_string(++markers_);
  postEvent(ffi, {{"name", "update_quality_status"}, {"codec_format", marker}});
  ASSERT_TRUE(pumpUntil([&] { return ffi.qualityMonitorModel->data().codecFormat == marker; }))
      << "the session did not handle its events";
}

nlohmann::json SessionWindow::command(const std::string& peer, const std::string& what, nlohmann::json args) {
  // The default argument is a JSON null. The two keys set below replace any "peer" or "command"
  // the caller passed.
  if (args.is_null()) args = nlohmann::json::object();
  args["peer"] = peer;
  args["command"] = what;
  return coreControl(core, "sim_peer_command", args);
}

void SessionWindow::postEvent(FFI& ffi, const nlohmann::json& event) {
  coreControl(core, "post_session_event", {{"sessionId", ffi.sessionId.toString()}, {"event", event}});
}

bool SessionWindow::coreHas(const FFI& ffi) {
  for (const auto& s : coreControl(core, "sessions"))
    if (s.value("sessionId", "") == ffi.sessionId.toString()) return true;
  return false;
}

void SessionWindow::runClose(FFI& ffi, bool closeSession) { runFlow(*scope, ffi.close(closeSession)); }

}  // namespace zr::testing
