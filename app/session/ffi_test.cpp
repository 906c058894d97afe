// The session object over the real core stand-in and its simulated peers.
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "testing/session_fixture.h"
#include "testing/log_capture.h"

#include <algorithm>

namespace zr {
namespace {

using namespace zr::testing;

std::vector<std::string> inOrder(const std::vector<std::string>& trace, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& t : trace)
    if (std::find(wanted.begin(), wanted.end(), t) != wanted.end()) out.push_back(t);
  return out;
}

using SessionObject = SessionWindow;

TEST_F(SessionObject, BuildingTouchesNoCoreSession) {
  FFI& ffi = makeSession(kWindowsPeer);
  EXPECT_EQ(ffi.id, "");
  EXPECT_FALSE(ffi.closed);
  EXPECT_EQ(ffi.connType, ConnType::defaultConn);
  EXPECT_FALSE(ffi.sessionId.isNil());
  EXPECT_EQ(ffi.ffiModel->sessionId, ffi.sessionId);
  EXPECT_EQ(core.calls("session_add_sync"), 0);
  EXPECT_EQ(core.calls("session_start"), 0);
  EXPECT_EQ(connTypeText(ConnType::viewCamera), "ConnType.viewCamera");
}

TEST_F(SessionObject, ASessionToASimulatedPeerComesUpAndClosesInOrder) {
  FFI& ffi = startSession(kWindowsPeer);
  EXPECT_EQ(ffi.id, kWindowsPeer);
  auto added = core.lastArgs("session_add_sync");
  EXPECT_EQ(added[1], kWindowsPeer);
  EXPECT_EQ(added[0], ffi.sessionId.toString());
  EXPECT_EQ(core.calls("session_start"), 1);
  waitConnected(ffi);

  const PeerInfo& pi = ffi.pi();
  EXPECT_EQ(pi.platform, "Windows");
  EXPECT_EQ(pi.hostname, "WIN-OFFICE");
  EXPECT_EQ(pi.displayCount(), 2);
  EXPECT_EQ(pi.displaysCount(), 2);
  EXPECT_EQ(pi.displays()[1].width, 1280);
  EXPECT_EQ(pi.currentDisplay, 0);
  EXPECT_EQ(pi.primaryDisplay, 0);
  EXPECT_TRUE(pi.features.privacyMode);
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_FALSE(pi.resolutions.empty());
  EXPECT_TRUE(ffi.ffiModel->keyboard());
  EXPECT_TRUE(ffi.ffiModel->permissions().at("clipboard"));
  EXPECT_EQ(ffi.ffiModel->cachedPeerData.streamType, "vp9");
  EXPECT_EQ(ffi.ffiModel->rect, (DisplaysRect{0, 0, 1920, 1080}));
  // The size goes to the core in a task of its own.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_set_size") > 0; }));
  EXPECT_EQ(core.lastArgs("session_set_size")[2], 1920);
  EXPECT_TRUE(KeyboardEnabledState::find(scope->locator(), kWindowsPeer)());
  EXPECT_EQ(ConnectionTypeState::find(scope->locator(), kWindowsPeer).stream_type(), "vp9");
  // The last message of the connection is the waiting-for-image box.
  ASSERT_TRUE(ffi.ffiModel->lastMessageBox());
  EXPECT_EQ(ffi.ffiModel->lastMessageBox()->text, "Connected, waiting for image...");

  ffi.shortcutModel->register_("toggle_mute", [] {});
  runClose(ffi);
  EXPECT_TRUE(ffi.closed);
  EXPECT_EQ(ffi.id, "");
  EXPECT_FALSE(ffi.isStreaming());
  EXPECT_EQ(core.lastArgs("session_close")[0], ffi.sessionId.toString());
  EXPECT_FALSE(coreHas(ffi));
  EXPECT_EQ(inOrder(ffi.placeholderTrace(), {"chat.close"}), (std::vector<std::string>{"chat.close"}));
  // The shortcut handlers went with it, and a closed session files none.
  EXPECT_FALSE(ffi.shortcutModel->hasHandler("toggle_mute"));
  ffi.shortcutModel->register_("toggle_mute", [] {});
  EXPECT_FALSE(ffi.shortcutModel->hasHandler("toggle_mute"));
  // The input model let go of relative mouse mode and of the pointer.
  EXPECT_TRUE(ffi.inputModel->relativeMouse().disposed());
  EXPECT_FALSE(ffi.inputModel->relativeMouseMode());
  // The rendering models were cleared with it.
  EXPECT_FALSE(ffi.imageModel->hasImage());
  EXPECT_EQ(ffi.cursorModel->offset(), QPointF(-10000, -10000));
  EXPECT_EQ(ffi.canvasModel->scale(), 1.0);
  // The state model was cleared with it.
  EXPECT_FALSE(ffi.pi().isSet());
  EXPECT_TRUE(ffi.ffiModel->permissions().empty());
  // Nothing of the session is left running: no flow, no timer.
  EXPECT_TRUE(idle()) << scope->guard()->liveFlows() << " flows still run";
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(SessionObject, EventsAfterTheCloseTextAreDropped) {
  FFI& ffi = startSession(kLinuxPeer);
  waitConnected(ffi);
  command(kLinuxPeer, "close");
  ASSERT_TRUE(pumpUntil([&] { return ffi.closed; }));
  ASSERT_TRUE(ffi.ffiModel->lastMessageBox());
  EXPECT_EQ(ffi.ffiModel->lastMessageBox()->title, "Connection Error");
  const auto permissions = ffi.ffiModel->permissions();
  postEvent(ffi, {{"name", "permission"}, {"keyboard", "false"}});
  postEvent(ffi, {{"name", "peer_info"}, {"platform", "Android"}});
  ASSERT_TRUE(idle());
  EXPECT_EQ(ffi.ffiModel->permissions(), permissions);
  EXPECT_EQ(ffi.pi().platform, "Linux");
  // The tab stays until its page closes it.
  EXPECT_EQ(ffi.id, kLinuxPeer);
  runClose(ffi);
}

TEST_F(SessionObject, FollowsDisplayAndPermissionChangesOfThePeer) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  int changes = 0;
  QObject::connect(ffi.ffiModel.get(), &FfiModel::changed, [&] { ++changes; });

  command(kWindowsPeer, "add_display",
          {{"display", {{"x", 3200}, {"y", 0}, {"width", 800}, {"height", 600}, {"cursor_embedded", 0}}}});
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().displayCount() == 3; }));
  EXPECT_EQ(ffi.pi().displays()[2].x, 3200);
  EXPECT_EQ(ffi.ffiModel->cachedPeerData.peerInfo["displays"].get<std::string>().find("3200") != std::string::npos,
            true);

  command(kWindowsPeer, "change_resolution", {{"index", 0}, {"width", 1600}, {"height", 900}});
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().displays()[0].width == 1600; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.lastArgs("session_set_size")[2], 1600);
  EXPECT_EQ(ffi.ffiModel->rect, (DisplaysRect{0, 0, 1600, 900}));

  command(kWindowsPeer, "set_permission", {{"name", "keyboard"}, {"value", false}});
  ASSERT_TRUE(pumpUntil([&] { return !ffi.ffiModel->keyboard(); }));
  EXPECT_FALSE(KeyboardEnabledState::find(scope->locator(), kWindowsPeer)());
  // The permissions a moved tab hands on are the present ones.
  EXPECT_NE(ffi.ffiModel->cachedPeerData.toString().find("\"keyboard\":false"), std::string::npos);

  // The shown display is unplugged: the session goes to the primary display.
  command(kWindowsPeer, "remove_display", {{"index", 2}});
  command(kWindowsPeer, "remove_display", {{"index", 1}});
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().displayCount() == 1; }));
  EXPECT_GT(changes, 3);
  runClose(ffi);
}

TEST_F(SessionObject, AnUnpluggedCurrentDisplaySwitchesToThePrimaryOne) {
  FFI& ffi = startSession(kMacPeer);
  waitConnected(ffi);
  openMonitorInTheSameTab(2, ffi, ffi.pi());
  ASSERT_TRUE(idle());
  EXPECT_EQ(ffi.pi().currentDisplay, 2);
  EXPECT_EQ(ffi.ffiModel->lastUserDisplay, 2);
  EXPECT_EQ(core.lastArgs("session_switch_display")[2]["$i32"], nlohmann::json::array({2}));
  // A retry under way for a lost connection keeps its count and its offline start.
  ffi.ffiModel->reconnects = 4;
  ffi.ffiModel->offlineStartMs = 7;
  command(kMacPeer, "remove_display", {{"index", 2}});
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().displayCount() == 2; }));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(ffi.ffiModel->lastMessageBox());
  EXPECT_EQ(ffi.ffiModel->lastMessageBox()->text, "display_is_plugged_out_msg");
  EXPECT_EQ(core.lastArgs("session_switch_display")[2]["$i32"], nlohmann::json::array({0}));
  EXPECT_EQ(ffi.ffiModel->reconnects, 4);
  EXPECT_EQ(ffi.ffiModel->offlineStartMs, 7);
  EXPECT_TRUE(ffi.dialogManager().existing(ffi.sessionId.toString() +
                                           "-custom-nook-nocancel-hasclose-info-Prompt-display_is_plugged_out_msg-"));
  runClose(ffi);
}

TEST_F(SessionObject, AReconnectRestoresTheDisplayTheUserChose) {
  FFI& ffi = startSession(kMacPeer);
  waitConnected(ffi);
  openMonitorInTheSameTab(1, ffi, ffi.pi());
  ASSERT_TRUE(idle());
  // The peer announces display 0 again after the reconnect.
  spawnCall(*scope, ffi.bind().sessionReconnect(ffi.sessionId, false));
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().currentDisplay == 0 && ffi.ffiModel->pendingMonitorRestore; }));
  EXPECT_EQ(ffi.ffiModel->pendingMonitorRestore, 1);
  // No frame reaches the tab: the fallback timer applies it.
  clock->advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(idle());
  EXPECT_EQ(ffi.pi().currentDisplay, 1);
  EXPECT_FALSE(ffi.ffiModel->pendingMonitorRestore);
  EXPECT_EQ(ffi.ffiModel->lastUserDisplay, 1);
  runClose(ffi);
}

TEST_F(SessionObject, TheFirstImageEndsTheWaitAndAppliesTheRestoreOnce) {
  FFI& ffi = startSession(kMacPeer);
  waitConnected(ffi);
  FfiModel& m = *ffi.ffiModel;
  const int64_t port = core.lastPort("session_start");
  // A GPU texture without GPU textures changes nothing and does not end the wait.
  ASSERT_FALSE(ffi.gpuTextureAvailable());
  ASSERT_TRUE(core.postFromCoreThread(port, nlohmann::json::array({0, nlohmann::json::array({2, 1, true})})));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(m.waitForImageDialogShow());
  EXPECT_TRUE(m.waitForFirstImage());
  EXPECT_EQ(std::count(ffi.placeholderTrace().begin(), ffi.placeholderTrace().end(), "texture.setTextureType 1 gpu"),
            0);

  m.pendingMonitorRestore = 2;
  ffi.imageModel->callbacksOnFirstImage["page"] = [&](const std::string&) { m.lastUserDisplay = 9; };
  ASSERT_TRUE(core.postFromCoreThread(port, nlohmann::json::array({0, nlohmann::json::array({2, 0, false})})));
  ASSERT_TRUE(pumpUntil([&] { return !m.waitForFirstImage(); }));
  // The flag goes at the start of the first image's flow, which then asks the core for
  // the view settings before it runs the callbacks and the restore: wait for its end.
  ASSERT_TRUE(idle());
  EXPECT_FALSE(m.waitForImageDialogShow());
  EXPECT_EQ(ffi.pi().currentDisplay, 2);
  EXPECT_FALSE(m.pendingMonitorRestore);
  EXPECT_EQ(m.lastUserDisplay, 9);  // the restore does not count as the user's choice
  // A frame notice without a frame is taken as consumed so that the core sends the next.
  // The peer's own frames stop first, so that only the notice counts.
  // A frame taken before the change is let go first, or its next_rgba would count.
  zr::testing::coreControl(core, "sim_frame_interval", {{"ms", 3600 * 1000}});
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& d : zr::testing::coreControl(core, "sim_display_stats", {{"sessionId", ffi.sessionId.toString()}}))
      if (d.value("waits", false)) return false;
    return true;
  }));
  ASSERT_TRUE(idle());
  const int64_t before = core.calls("session_next_rgba");
  ASSERT_TRUE(core.postFromCoreThread(port, nlohmann::json::array({0, nlohmann::json::array({1, 0})})));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_next_rgba") > before; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("session_next_rgba"), before + 1);
  runClose(ffi);
}

TEST_F(SessionObject, ClosingWithoutEndingTheSessionKeepsItInTheCore) {
  FFI& ffi = startSession(kLinuxPeer);
  waitConnected(ffi);
  runClose(ffi, false);
  EXPECT_EQ(core.calls("session_close"), 0);
  EXPECT_TRUE(coreHas(ffi));
  EXPECT_FALSE(ffi.isStreaming());
}

TEST_F(SessionObject, FileTransferSessionsHearNoDisplays) {
  StartArgs args;
  args.isFileTransfer = true;
  FFI& ffi = startSession(kLinuxPeer, args);
  EXPECT_EQ(ffi.connType, ConnType::fileTransfer);
  EXPECT_TRUE(core.lastArgs("session_add_sync")[2]);
  ASSERT_TRUE(pumpUntil([&] { return ffi.pi().isSet(); }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(ffi.pi().displayCount(), 0);
  EXPECT_EQ(ffi.fileModel->received, std::vector<std::string>{"onReady"});
  // Only a remote-desktop session gives its canvas and cursor the peer.
  EXPECT_EQ(ffi.canvasModel->id(), "");
  runClose(ffi);
}

TEST_F(SessionObject, TerminalsAreRoutedByIdAndDisposedOnClose) {
  FFI& ffi = makeSession(kLinuxPeer);
  auto one = std::make_shared<RecordingTerminal>();
  auto two = std::make_shared<RecordingTerminal>();
  ffi.registerTerminalModel(1, one);
  ffi.registerTerminalModel(2, two);
  ffi.routeTerminalResponse({{"name", "terminal_response"}, {"terminal_id", "2"}});
  ffi.routeTerminalResponse({{"name", "terminal_response"}, {"terminal_id", 9}});
  EXPECT_TRUE(one->received.empty());
  EXPECT_EQ(two->received, std::vector<std::string>{"handleTerminalResponse"});
  ffi.unregisterTerminalModel(1);
  ffi.unregisterTerminalModel(5);
  runClose(ffi, false);
  EXPECT_TRUE(one->received.empty());
  EXPECT_EQ(two->received.back(), "dispose");
  EXPECT_TRUE(ffi.terminals().empty());
}

// What the flows of a session did, and whether the session's objects were there when they unwound.
struct Probe {
  std::vector<std::string> steps;
  std::vector<std::string> unwound;
  bool modelGone = false;
  int caughtAsError = 0;
  // The connection holds the probe: the model may go after the test's own handle.
  static void watch(FFI& ffi, const std::shared_ptr<Probe>& p) {
    QObject::connect(ffi.ffiModel.get(), &QObject::destroyed, [p] { p->modelGone = true; });
  }
  void unwind(const std::string& what) { unwound.push_back(what + (modelGone ? " after the objects went" : "")); }
};

QCoro::Task<> awaitCore(FFI& ffi, std::shared_ptr<Probe> p) {
  const Uuid sid = ffi.sessionId;
  try {
    co_await ffi.bind().sessionGetViewStyle(sid);
    p->steps.push_back("core answered");
  } catch (const ScopeClosed&) {
    p->unwind("core call");
    throw;
  } catch (const std::exception&) {
    ++p->caughtAsError;
  }
}

QCoro::Task<> sleepInSession(SessionScope& session, std::shared_ptr<Probe> p, std::string name) {
  try {
    co_await sleepFor(session, std::chrono::hours(1));
    p->steps.push_back(name + " woke");
  } catch (const ScopeClosed&) {
    p->unwind(name);
    throw;
  }
}

QCoro::Task<> awaitDialog(OverlayDialogManager& dm, std::shared_ptr<Probe> p) {
  try {
    auto shown = dm.show<bool>([](DialogContext<bool>&) -> QWidget* { return new QWidget; });
    co_await shown;
    p->steps.push_back("dialog answered");
  } catch (const ScopeClosed&) {
    p->unwind("dialog");
    throw;
  }
}

// The flows of one session: a core call, a sleep on its clock, a dialog of its manager, and a timer.
void startWaiting(FFI& ffi, const std::shared_ptr<Probe>& p, const std::string& name) {
  SessionScope& s = ffi.sessionScope();
  s.spawn(awaitCore(ffi, p));
  s.spawn(sleepInSession(s, p, name + " sleep"));
  s.spawn(awaitDialog(ffi.dialogManager(), p));
  s.clock().post(std::chrono::minutes(1), [p, name] { p->steps.push_back(name + " timer"); });
}

using SessionScopes = SessionWindow;

TEST_F(SessionScopes, ClosingASessionEndsItsFlowsWhileItsObjectsExistAndTheOtherSessionGoesOn) {
  FFI& closing = startSession(kWindowsPeer);
  FFI& other = startSession(kLinuxPeer);
  waitConnected(closing);
  waitConnected(other);
  auto gone = std::make_shared<Probe>();
  auto staying = std::make_shared<Probe>();
  Probe::watch(closing, gone);
  startWaiting(closing, gone, "closed");
  other.sessionScope().spawn(sleepInSession(other.sessionScope(), staying, "other sleep"));
  other.sessionScope().clock().post(std::chrono::minutes(1), [staying] { staying->steps.push_back("other timer"); });
  ASSERT_GE(closing.sessionScope().guard()->liveFlows(), 3u);

  runClose(closing);

  EXPECT_EQ(gone->unwound, (std::vector<std::string>{"core call", "closed sleep", "dialog"}));
  EXPECT_EQ(gone->caughtAsError, 0) << "ScopeClosed passes `catch (const std::exception&)`";
  EXPECT_EQ(closing.sessionScope().guard()->liveFlows(), 0u);
  // Nothing of the closed session runs again: not its flows, not its timers.
  clock->advance(std::chrono::hours(2));
  ASSERT_TRUE(rest());
  EXPECT_TRUE(gone->steps.empty()) << gone->steps.front();
  // The window's other session went on: its sleep and its timer came due, and the peer is still heard.
  EXPECT_EQ(staying->steps, (std::vector<std::string>{"other timer", "other sleep woke"}));
  EXPECT_TRUE(staying->unwound.empty());
  command(kLinuxPeer, "set_permission", {{"name", "keyboard"}, {"value", false}});
  EXPECT_TRUE(pumpUntil([&] { return !other.ffiModel->keyboard(); }));
  runClose(other);
}

TEST_F(SessionScopes, DestroyingTheSessionObjectUnwindsItsFlowsBeforeItsObjectsGo) {
  FFI& ffi = startSession(kMacPeer);
  waitConnected(ffi);
  auto p = std::make_shared<Probe>();
  Probe::watch(ffi, p);
  startWaiting(ffi, p, "destroyed");
  sessions.clear();
  EXPECT_TRUE(p->modelGone);
  EXPECT_EQ(p->unwound, (std::vector<std::string>{"core call", "destroyed sleep", "dialog"}));
  clock->advance(std::chrono::hours(2));
  ASSERT_TRUE(rest());
  EXPECT_TRUE(p->steps.empty()) << p->steps.front();
  EXPECT_EQ(scope->guard()->liveFlows(), 0u);
}

TEST_F(SessionScopes, ClosingTheWindowClosesItsSessionsFirst) {
  FFI& first = startSession(kWindowsPeer);
  FFI& second = startSession(kLinuxPeer);
  waitConnected(first);
  waitConnected(second);
  auto p = std::make_shared<Probe>();
  startWaiting(first, p, "first");
  startWaiting(second, p, "second");
  std::vector<std::string> order;
  QObject::connect(&first.sessionScope(), &Scope::closing, [&] { order.push_back("first session"); });
  QObject::connect(&second.sessionScope(), &Scope::closing, [&] { order.push_back("second session"); });
  QObject::connect(scope.get(), &Scope::closing, [&] {
    order.push_back("window, " + std::to_string(p->unwound.size()) + " session flows unwound");
  });
  scope->close();
  EXPECT_EQ(order, (std::vector<std::string>{"first session", "second session", "window, 6 session flows unwound"}));
  EXPECT_EQ(scope->guard()->liveFlows(), 0u);
  EXPECT_TRUE(p->steps.empty()) << p->steps.front();
}

TEST_F(SessionScopes, AClosedSessionHearsNothingMoreOfItsStreamWhileTheOtherDoes) {
  FFI& quiet = startSession(kWindowsPeer);
  FFI& heard = startSession(kLinuxPeer);
  waitConnected(quiet);
  waitConnected(heard);
  // Only the scope closes: the stream stays listened to, as if its page still held it.
  quiet.sessionScope().close();
  postEvent(quiet, {{"name", "permission"}, {"keyboard", "false"}});
  postEvent(heard, {{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(pumpUntil([&] { return !heard.ffiModel->keyboard(); }));
  ASSERT_TRUE(rest());
  EXPECT_TRUE(quiet.ffiModel->keyboard());
  runClose(heard);
}

}  // namespace
}  // namespace zr
