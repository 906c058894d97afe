// The session event dispatcher: every name of its table reaches its handler.
#include "testing/session_fixture.h"

#include "cm/server_model.h"

#include "testing/log_capture.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/state/state_global.h"
#include "foundation/multiwindow/connect.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace zr {
namespace {

using namespace zr::testing;

// Serves as the session's id, as the key of the shared states in the locator and as the peer named
// in events.
constexpr const char* kPeer = "123123123";

// Compares whole entries, so "chat.receive 3" does not match "chat.receive 30".
bool traced(const FFI& ffi, const std::string& entry) {
  const auto& t = ffi.placeholderTrace();
  return std::find(t.begin(), t.end(), entry) != t.end();
}

// One row of the routing test. The test runs prepare, sends an event made of name and fields,
// waits for done if there is one, and then calls check.
struct Route {
  std::string name;
  nlohmann::ordered_json fields;
  // What must hold once the event was handled.
  std::function<void(WindowScope&, FFI&, FFI& global)> check;
  // Runs before the listener is started and before the log is captured. It is also where a state
  // gets its opposite value, so that check cannot pass on a default.
  std::function<void(WindowScope&, FFI&)> prepare = {};
  // For handlers that wait on the core: when they are done.
  std::function<bool(FFI&)> done = {};
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter; without it,
// failures would show the raw bytes of the struct.
void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

// Checks that an entry of the placeholders' trace is there.
std::function<void(WindowScope&, FFI&, FFI&)> reaches(std::vector<std::string> entries) {
  // The entries are captured by value because the returned function outlives this call. EXPECT
  // instead of ASSERT reports each missing entry, not just the first.
  return [entries](WindowScope&, FFI& ffi, FFI&) {
    for (const auto& e : entries) EXPECT_TRUE(traced(ffi, e)) << e;
  };
}

// Two displays side by side, the second starting at x = 1024 where the first ends. It is JSON in a
// text, the form in which the events carry nested values.
const std::string kDisplays = R"([{"x":0,"y":0,"width":1024,"height":768},{"x":1024,"y":0,"width":800,"height":600}])";

void twoDisplays(WindowScope&, FFI& ffi) {
  ffi.pi().version = "1.4.9";
  ffi.pi().setDisplays(decodeDisplays(kDisplays));
}

// Starts with the mode on, so that finding it off afterwards is the work of the event.
void relativeMouseOn(WindowScope&, FFI& ffi) { ffi.inputModel->relativeMouseMode.set(true); }

// The connection events as the server model hands them on, kept in the window's locator.
struct HeardConnections : ConnectionEvents {
  // The list is shared with the locator, so the check can read it although the server model owns
  // this object.
  explicit HeardConnections(std::shared_ptr<std::vector<std::string>> heard) : heard(std::move(heard)) {}
  void addConnection(const OJson&) override { heard->push_back("addConnection"); }
  void onClientRemove(const OJson&) override { heard->push_back("onClientRemove"); }
  void updateVoiceCallState(const OJson&) override { heard->push_back("updateVoiceCallState"); }
  void showElevationChanged() override { heard->push_back("showElevationChanged"); }
  std::shared_ptr<std::vector<std::string>> heard;
};

void listenToConnections(WindowScope& scope, FFI& ffi) {
  // connectionsHear looks the list up under the same tag; the two texts must stay equal.
  auto heard = scope.locator().put(std::make_shared<std::vector<std::string>>(), "heard connections");
  // Holds only if the server model was installed before the session was made, which the fixture's
  // SetUp takes care of.
  ASSERT_TRUE(ffi.serverModel);
  ffi.serverModel->install(std::make_unique<HeardConnections>(heard));
}

std::function<void(WindowScope&, FFI&, FFI&)> connectionsHear(std::string what) {
  return [what](WindowScope& scope, FFI&, FFI&) {
    // Compares the complete list, so a second call or a call of another kind fails as well.
    EXPECT_EQ(*scope.locator().find<std::vector<std::string>>("heard connections"), std::vector<std::string>{what});
  };
}

// Builds the rows in the member order name, fields, check, prepare, done; an empty pair of braces
// skips prepare where only done is needed. It is called both for the parameters and for the table
// test, so building the rows must have no side effects.
std::vector<Route> routes() {
  using J = nlohmann::ordered_json;
  return {
      {"msgbox",
       {{"type", "error"}, {"title", "Connection Error"}, {"text", "gone"}, {"hasRetry", "false"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         // ASSERT, because the next line dereferences the message box.
         ASSERT_TRUE(ffi.ffiModel->lastMessageBox());
         EXPECT_EQ(ffi.ffiModel->lastMessageBox()->text, "gone");
         // prepare switched the mode on, so an error box has to release the mouse.
         EXPECT_FALSE(ffi.inputModel->relativeMouseMode());
       },
       relativeMouseOn},
      {"toast",
       {{"type", "info"}, {"text", "hello"}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_EQ(ffi.ffiModel->lastMessageBox()->type, "toast"); }},
      {"set_multiple_windows_session",
       {{"windows_sessions", R"([{"sid":"1","name":"Console"}])"}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_EQ(ffi.dialogManager().tags().size(), 1u); }},
      {"peer_info",
       {{"username", "u"},
        {"hostname", "h"},
        {"platform", "Linux"},
        {"sas_enabled", "false"},
        {"displays", kDisplays},
        {"version", "1.4.9"},
        {"features", R"({"privacy_mode":false})"},
        {"current_display", "1"},
        {"resolutions", R"([{"width":800,"height":600}])"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         // This handler finishes after the dispatch, so the row has a done condition that waits
         // for the same flag.
         EXPECT_TRUE(ffi.pi().isSet());
         EXPECT_EQ(ffi.pi().currentDisplay, 1);
         EXPECT_EQ(ffi.pi().resolutions, (std::vector<Resolution>{{800, 600}}));
         // The resolutions go into the model but are left out of the cached peer data.
         EXPECT_FALSE(ffi.ffiModel->cachedPeerData.peerInfo.contains("resolutions"));
       },
       {},
       [](FFI& ffi) { return ffi.pi().isSet(); }},
      {"sync_peer_info",
       {{"displays", kDisplays}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_EQ(ffi.pi().displayCount(), 2); }},
      {"sync_platform_additions",
       {{"platform_additions", R"({"is_wayland":true})"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         EXPECT_TRUE(ffi.pi().isWayland());
         // The additions are applied to the peer's information and also cached as the unparsed
         // text.
         EXPECT_EQ(ffi.ffiModel->cachedPeerData.peerInfo["platform_additions"], R"({"is_wayland":true})");
       }},
      {"connection_ready",
       {{"secure", "true"}, {"direct", "false"}, {"stream_type", "h264"}},
       [](WindowScope& scope, FFI& ffi, FFI&) {
         EXPECT_EQ(ffi.ffiModel->secure(), true);
         EXPECT_EQ(ffi.ffiModel->direct(), false);
         // direct "false" becomes false in the model and "_relay" in the shared connection type,
         // so both places are checked.
         EXPECT_EQ(ConnectionTypeState::find(scope.locator(), kPeer).direct(), "_relay");
       }},
      {"switch_display",
       {{"display", "1"}, {"x", "1024"}, {"y", "0"}, {"width", "1280"}, {"height", "720"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         // The display was 800 wide in kDisplays, so 1280 can only come from the event.
         EXPECT_EQ(ffi.pi().displays()[1].width, 1280);
         EXPECT_EQ(ffi.pi().currentDisplay, 1);  // the peer serves one session at a time
       },
       [](WindowScope& s, FFI& ffi) {
         twoDisplays(s, ffi);
         // Overrides the 1.4.9 that twoDisplays has just set, so the order of the two lines
         // matters. The check on the current display depends on this older version.
         ffi.pi().version = "1.0.0";
       }},
      {"cursor_id", {{"id", "7"}}, [](WindowScope&, FFI& ffi, FFI&) { EXPECT_EQ(ffi.cursorModel->id(), "7"); }},
      {"cursor_position",
       {{"x", "1"}, {"y", "2"}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_EQ(ffi.cursorModel->offset(), QPointF(1, 2)); }},
      {"zantorremote_file_clipboard",
       {{"state", "copying"}, {"percent", "40"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         EXPECT_EQ(ffi.ffiModel->zantorRemoteFileClipboard(), "copying");
         EXPECT_EQ(ffi.ffiModel->zantorRemoteFileClipboardPercent(), 40);
       }},
      {"clipboard",
       {{"content", "copied text"}},
       [](WindowScope&, FFI&, FFI&) { EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "copied text"); }},
      {"permission",
       {{"keyboard", "false"}, {"clipboard", "true"}},
       [](WindowScope& scope, FFI& ffi, FFI&) {
         EXPECT_FALSE(ffi.ffiModel->keyboard());
         EXPECT_TRUE(ffi.ffiModel->permissions().at("clipboard"));
         // The event's own "name" field must not end up in the map as a permission.
         EXPECT_FALSE(ffi.ffiModel->permissions().count("name"));
         // The flag is kept twice, in the model and in the locator's shared state, and the two
         // must agree.
         EXPECT_FALSE(KeyboardEnabledState::find(scope.locator(), kPeer)());
       }},
      {"chat_client_mode", {{"text", "hi"}}, reaches({"chat.receive -1"})},
      {"chat_server_mode", {{"id", "3"}, {"text", "hi"}}, reaches({"chat.receive 3"})},
      {"terminal_response",
       {{"terminal_id", 4}, {"type", "data"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         // The session stores terminals by a base type; the cast is valid because prepare
         // registered a RecordingTerminal under id 4.
         EXPECT_EQ(std::static_pointer_cast<RecordingTerminal>(ffi.terminals().at(4))->received, std::vector<std::string>{"handleTerminalResponse"});
       },
       [](WindowScope&, FFI& ffi) { ffi.registerTerminalModel(4, std::make_shared<RecordingTerminal>()); }},
      {"file_dir", {{"value", "{}"}, {"is_local", "false"}}, reaches({"file.receiveFileDir"})},
      {"empty_dirs", {{"value", "{}"}, {"is_local", "false"}}, reaches({"file.receiveEmptyDirs"})},
      {"job_progress", {{"id", "1"}}, reaches({"jobs.tryUpdateJobProgress"})},
      {"job_done", {{"id", "1"}}, reaches({"jobs.jobDone", "file.refreshAll"})},
      {"job_error", {{"id", "1"}, {"err", "x"}}, reaches({"file.handleJobError"})},
      {"override_file_confirm", {{"id", "1"}}, reaches({"file.postOverrideFileConfirm"})},
      {"load_last_job", {{"value", "{}"}}, reaches({"jobs.loadLastJob"})},
      {"update_folder_files", {{"info", "{}"}}, reaches({"jobs.updateFolderFiles"})},
      {"add_connection", {{"client", "{}"}}, connectionsHear("addConnection"), listenToConnections},
      {"on_client_remove", {{"id", "1"}, {"close", "true"}}, connectionsHear("onClientRemove"), listenToConnections},
      {"update_quality_status",
       {{"speed", "12kb/s"}, {"delay", "30ms"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         EXPECT_EQ(ffi.qualityMonitorModel->data().speed, "12kb/s");
         EXPECT_EQ(ffi.qualityMonitorModel->data().delay, "30ms");
       }},
      {"update_block_input_state",
       {{"input_state", "on"}},
       [](WindowScope& scope, FFI&, FFI&) { EXPECT_TRUE(BlockInputState::find(scope.locator(), kPeer)()); }},
      {"update_privacy_mode", J::object(),
       [](WindowScope& scope, FFI&, FFI&) { EXPECT_EQ(PrivacyModeState::find(scope.locator(), kPeer)(), ""); },
       [](WindowScope& scope, FFI&) { PrivacyModeState::find(scope.locator(), kPeer).set("stale"); }},
      {"show_elevation",
       {{"show", "true"}},
       [](WindowScope& scope, FFI& ffi, FFI& global) {
         EXPECT_TRUE(ffi.serverModel->showElevation());
         // connectionsHear returns a function, which is called here at once to join its check to
         // the one above.
         connectionsHear("showElevationChanged")(scope, ffi, global);
       },
       listenToConnections},
      {"cancel_msgbox",
       {{"tag", "relay-hint"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         // The event names the bare tag, while the dialog is stored with the session id in front.
         // The dialog "other" proves that cancelling does not close everything.
         EXPECT_FALSE(ffi.dialogManager().existing(ffi.sessionId.toString() + "-relay-hint"));
         EXPECT_TRUE(ffi.dialogManager().existing("other"));
       },
       [](WindowScope&, FFI& ffi) {
         for (std::string tag : {ffi.sessionId.toString() + "-relay-hint", std::string("other")}) {
           auto shown =
               ffi.dialogManager().show<bool>([](DialogContext<bool>&) { return new QWidget; }, false, false, tag);
         }
       }},
      {"switch_back",
       {{"peer_id", kPeer}},
       [](WindowScope& scope, FFI&, FFI&) {
         // The list is filled by the closeBy hook that the test body installs.
         EXPECT_EQ(scope.locator().find<std::vector<std::string>>("closed tabs")->size(), 1u);
       }},
      {"portable_service_running",
       {{"running", "true"}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_TRUE(ffi.elevationModel->running); }},
      {"on_url_scheme_received",
       {{"url", "https://example.invalid"}},
       [](WindowScope&, FFI&, FFI&) { EXPECT_TRUE(LogCapture::lines().size() > 0); }},
      {"on_voice_call_waiting", J::object(), reaches({"chat.onVoiceCallWaiting"})},
      {"on_voice_call_started", J::object(), reaches({"chat.onVoiceCallStarted"})},
      {"on_voice_call_closed", {{"reason", ""}}, reaches({"chat.onVoiceCallClosed"})},
      {"on_voice_call_incoming", J::object(), reaches({"chat.onVoiceCallIncoming"})},
      {"update_voice_call_state", {{"client", "{}"}}, connectionsHear("updateVoiceCallState"), listenToConnections},
      {"fingerprint",
       {{"fingerprint", "ab:cd"}},
       [](WindowScope& scope, FFI&, FFI&) { EXPECT_EQ(FingerprintState::find(scope.locator(), kPeer)(), "ab:cd"); }},
      {"sync_peer_hash_password_to_personal_ab",
       {{"id", kPeer}, {"hash", "h"}},
       // Not the main window: ignored.
       [](WindowScope&, FFI&, FFI&) {
         const auto& lines = LogCapture::lines();
         EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
           return l.find("changePersonalHashPassword") != std::string::npos;
         }));
       }},
      {"cm_file_transfer_log",
       {{"transfer", "{}"}},
       [](WindowScope&, FFI&, FFI& global) {
         // The log goes to the window's global object, not to the session that received the event.
         EXPECT_EQ(global.cmFileModel->received, std::vector<std::string>{"onFileTransferLog"});
       }},
      {"sync_peer_option",
       {{"k", "view-only"}, {"v", true}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_TRUE(ffi.ffiModel->viewOnly()); },
       twoDisplays},
      {"follow_current_display",
       {{"display_idx", "1"}},
       [](WindowScope& scope, FFI& ffi, FFI&) {
         EXPECT_EQ(ffi.pi().currentDisplay, 1);
         // The shared state has to follow the model, since both hold the current display.
         EXPECT_EQ(CurrentDisplayState::find(scope.locator(), kPeer)(), 1);
       },
       twoDisplays},
      {"use_texture_render",
       {{"v", "Y"}},
       [](WindowScope&, FFI& ffi, FFI&) {
         EXPECT_TRUE(ffi.imageModel->useTextureRender());
         // Switching the kind of rendering starts the wait for a first image again.
         EXPECT_TRUE(ffi.ffiModel->waitForFirstImage());
         // The wait shows until the first image of the new kind, and the core hears that it shows.
         EXPECT_TRUE(ffi.dialogManager().existing(ffi.sessionId.toString() + "-waiting-for-image"));
         EXPECT_TRUE(ffi.ffiModel->waitForImageDialogShow());
       }},
      {"selected_files", J::object(),
       [](WindowScope&, FFI&, FFI&) { EXPECT_FALSE(LogCapture().mentions("not handled")); }},
      {"send_emptry_dirs", J::object(),
       [](WindowScope&, FFI&, FFI&) { EXPECT_FALSE(LogCapture().mentions("not handled")); }},
      {"record_status",
       {{"start", "true"}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_TRUE(ffi.recordingModel->start()); }},
      {"printer_request",
       {{"id", 1}, {"path", "p"}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_EQ(ffi.dialogManager().tags().size(), 1u); }},
      {"screenshot",
       {{"msg", ""}},
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_TRUE(ffi.dialogManager().existing(kScreenshotDialogTag)); }},
      {"exit_relative_mouse_mode", J::object(),
       [](WindowScope&, FFI& ffi, FFI&) { EXPECT_FALSE(ffi.inputModel->relativeMouseMode()); }, relativeMouseOn},
      {"shortcut_triggered",
       {{"action", "toggle_mute"}},
       [](WindowScope& scope, FFI&, FFI&) { EXPECT_EQ(*scope.locator().find<int>("muted"), 1); },
       [](WindowScope& scope, FFI& ffi) {
         // The counter is captured by the handler and also stored under a tag, which is how check
         // and done get at it.
         auto muted = scope.locator().put(std::make_shared<int>(0), "muted");
         ffi.shortcutModel->register_("toggle_mute", [muted] { ++*muted; });
       },
       [](FFI& ffi) { return *ffi.scope().locator().find<int>("muted") == 1; }},
  };
}

class Dispatcher : public SessionWindow, public ::testing::WithParamInterface<Route> {
protected:
  void SetUp() override {
    SessionWindow::SetUp();
    // Has to happen before a test makes its session; listenToConnections asserts that the session
    // has a server model.
    installServerModel(*scope);
  }
};

// Sets up the same surroundings for each row, whether the row needs them or not: a global object,
// a list of closed tabs and a close hook. The event then runs through the real listener.
TEST_P(Dispatcher, RoutesTheEventToItsHandler) {
  const Route& route = GetParam();
  FFI& ffi = makeSession(kPeer);
  auto global = std::make_shared<FFI>(*scope);
  scope->locator().put<FFI>(global);
  auto closed = std::make_shared<std::vector<std::string>>();
  scope->locator().put(closed, "closed tabs");
  auto hooks = std::make_shared<TabCloseHooks>();
  // Records the id in place of closing a tab; a call without an id is recorded as an empty text.
  hooks->closeBy = [closed](std::optional<std::string> id) { closed->push_back(id.value_or("")); };
  scope->locator().put(hooks);
  // Comes before the listener and the log capture, so neither sees what the preparation does.
  if (route.prepare) route.prepare(*scope, ffi);
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  nlohmann::ordered_json evt = {{"name", route.name}};
  // Fields are added after the name, so a field called "name" would replace the name of the event.
  for (const auto& [k, v] : route.fields.items()) evt[k] = v;
  LogCapture log;
  runFlow(*scope, dispatch(evt));
  // runFlow covers the dispatch itself; rows whose handler goes on waiting for the core supply
  // done as well.
  if (route.done) {
    ASSERT_TRUE(pumpUntil([&] { return route.done(ffi); })) << route.name;
  }
  ASSERT_TRUE(idle());
  route.check(*scope, ffi, *global);
  // Backs up the rows with a weak check of their own: a name that falls through to the fallback
  // logs this text, as the test of an unknown name shows.
  EXPECT_FALSE(log.mentions("Event is not handled in the fixed branch")) << route.name;
}

// The event's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and requires the names to be unique.
INSTANTIATE_TEST_SUITE_P(EveryName, Dispatcher, ::testing::ValuesIn(routes()),
                         [](const ::testing::TestParamInfo<Route>& info) { return info.param.name; });

TEST(DispatcherTable, CoversEveryNameOnce) {
  std::set<std::string> names;
  // insert reports false for a name already in the set, so a row listed twice fails here with its
  // name.
  for (const auto& r : routes()) EXPECT_TRUE(names.insert(r.name).second) << r.name;
}

using DispatcherCases = SessionWindow;

TEST_F(DispatcherCases, AnUnknownNameIsLoggedAndChangesNothing) {
  FFI& ffi = makeSession(kPeer);
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  LogCapture log;
  runFlow(*scope, dispatch({{"name", "no_such_event"}}));
  EXPECT_TRUE(log.mentions("Event is not handled in the fixed branch: no_such_event"));
  // An empty trace shows that no placeholder handler was reached either.
  EXPECT_TRUE(ffi.placeholderTrace().empty());
}

TEST_F(DispatcherCases, TheTechnicianHookTakesALostConnectionOver) {
  FFI& ffi = makeSession(kPeer);
  std::vector<std::string> seen;
  ffi.ffiModel->zantorRemoteDisconnect = [&](const OJson& evt) {
    seen.push_back(evt.value("title", ""));
    // Returning true takes the event over, so the normal message box must not appear.
    return true;
  };
  // The callbacks do nothing; the timers exist only so that the last check can see that both were
  // cancelled.
  ffi.ffiModel->retryTimer = clock->singleShot(std::chrono::seconds(4), [] {});
  ffi.ffiModel->restartReconnectTimer = clock->singleShot(std::chrono::seconds(5), [] {});
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  runFlow(*scope, dispatch({{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "x"}}));
  EXPECT_EQ(seen, std::vector<std::string>{"Connection Error"});
  // The event was an error box that would otherwise be stored here, as the msgbox row shows.
  EXPECT_FALSE(ffi.ffiModel->lastMessageBox());
  EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(DispatcherCases, FileClipboardCancellingWaitsForCancelled) {
  FFI& ffi = makeSession(kPeer);
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  // Puts the model into the state between a request to cancel and the peer's confirmation.
  ffi.ffiModel->zantorRemoteFileClipboard.set("cancelling");
  // A late progress report must not bring the transfer back to "copying" while the cancellation is
  // pending.
  runFlow(*scope, dispatch({{"name", "zantorremote_file_clipboard"}, {"state", "copying"}, {"percent", "5"}}));
  EXPECT_EQ(ffi.ffiModel->zantorRemoteFileClipboard(), "cancelling");
  runFlow(*scope, dispatch({{"name", "zantorremote_file_clipboard"}, {"state", "cancelled"}, {"percent", "x"}}));
  EXPECT_EQ(ffi.ffiModel->zantorRemoteFileClipboard(), "cancelled");
  // The percentage "x" is not a number, and -1 is stored for it.
  EXPECT_EQ(ffi.ffiModel->zantorRemoteFileClipboardPercent(), -1);
}

TEST_F(DispatcherCases, WindowKindAndFieldKindsGateTheirEvents) {
  // Set before the session is made. In this kind of window record_status is ignored, though the
  // same event works in the routing table.
  scope->desktopType = DesktopType::main;
  FFI& ffi = makeSession(kPeer);
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  runFlow(*scope, dispatch({{"name", "record_status"}, {"start", "true"}}));
  EXPECT_FALSE(ffi.recordingModel->start());
  // The action is a number where a text is expected; the event must pass without an error and
  // without an effect.
  runFlow(*scope, dispatch({{"name", "shortcut_triggered"}, {"action", 5}}));
  // The value is the text "true". The row in the routing table sends a JSON true for the same key,
  // and only that switches view-only on.
  runFlow(*scope, dispatch({{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", "true"}}));
  EXPECT_FALSE(ffi.ffiModel->viewOnly());
  EXPECT_TRUE(ffi.placeholderTrace().empty());
}

TEST_F(DispatcherCases, OnAClosedSessionEveryHandlerEndsAtOnceAndNoneRaises) {
  FFI& ffi = makeSession(kPeer);
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  // Closed after the listener was created, so the test covers events that arrive late on a
  // listener still held by someone.
  ffi.sessionScope().close();
  for (const char* name : {"chat_client_mode", "job_done", "on_voice_call_started", "update_quality_status",
                           "record_status", "exit_relative_mouse_mode", "shortcut_triggered", "switch_back",
                           "cursor_position"}) {
    // One event carries the fields of all the handlers in the list, so none of them can end early
    // just because a field is missing. The flow is started and not run to its end, so done() holds
    // only if the handler finished without waiting.
    auto flow = startFlow(ffi.sessionScope(),
                          dispatch({{"name", name}, {"text", "x"}, {"action", "a"}, {"start", "true"},
                                    {"peer_id", kPeer}, {"x", "1"}, {"y", "2"}}));
    EXPECT_TRUE(flow->done()) << name;
    EXPECT_FALSE(flow->error) << name;
  }
  // No coroutine may stay behind in the closed scope.
  EXPECT_EQ(ffi.sessionScope().guard()->liveFlows(), 0u);
}

// A peer's session stream cannot reach the windows of this computer.
TEST_F(DispatcherCases, UrlsFromAPeerNeitherOpenLinksNorCloseWindows) {
  FFI& ffi = makeSession(kPeer);
  auto fromPeer = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  LogCapture log;
  // The padded " close " checks that trimming the text does not open a way in.
  for (const char* url : {"close", " close ", "corvidex://connect/999", "https://example.invalid"})
    runFlow(*scope, fromPeer({{"name", "on_url_scheme_received"}, {"url", url}}));
  // Waits before the negative checks, so that a delayed reaction would still be caught.
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("main_uri_prefix_sync"), 0);
  EXPECT_FALSE(log.mentions("closing all instances"));
  EXPECT_FALSE(log.mentions("999"));  // links are never logged
  EXPECT_FALSE(scope->isClosed());

  // The same event from this computer (the window's global stream) is acted on.
  ffi.ffiModel->updateEventListener(ffi.sessionId, kPeer);
  // Enters as raw text through the window's own stream instead of the session's dispatch function,
  // and that difference in origin decides whether "close" is obeyed.
  runFlow(*scope, scope->get<PlatformFFI>().handleEventText(R"({"name":"on_url_scheme_received","url":"close"})"));
  // The count includes the four events sent by the peer, so 1 means that only this last event
  // reached the core.
  EXPECT_EQ(core.calls("main_uri_prefix_sync"), 1);
  EXPECT_TRUE(log.mentions("closing all instances"));
}

TEST_F(DispatcherCases, SwitchBackActsOnlyForThisSessionsPeer) {
  FFI& ffi = makeSession(kPeer);
  auto closed = std::make_shared<std::vector<std::string>>();
  auto hooks = std::make_shared<TabCloseHooks>();
  // Stands in for the real closing of tabs, so the id that the handler passes can be compared.
  hooks->closeBy = [closed](std::optional<std::string> id) { closed->push_back(id.value_or("")); };
  scope->locator().put(hooks);
  auto dispatch = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  // Naming another peer must have no effect at all: no switch of sides and no closed tab.
  runFlow(*scope, dispatch({{"name", "switch_back"}, {"peer_id", "555555555"}}));
  EXPECT_EQ(core.calls("session_switch_sides"), 0);
  EXPECT_TRUE(closed->empty());
  runFlow(*scope, dispatch({{"name", "switch_back"}, {"peer_id", kPeer}}));
  // The matching peer gets both effects, once each, on the same listener that ignored the event
  // before.
  EXPECT_EQ(core.calls("session_switch_sides"), 1);
  EXPECT_EQ(*closed, std::vector<std::string>{kPeer});
}

TEST_F(DispatcherCases, APeersHashGoesToTheAddressBookOnlyForThatPeer) {
  // The routing table shows the event being ignored outside the main window, so this kind is
  // needed for the hash to be used at all.
  scope->desktopType = DesktopType::main;
  auto global = std::make_shared<FFI>(*scope);
  scope->locator().put<FFI>(global);
  FFI& ffi = makeSession(kPeer);
  auto fromStream = ffi.ffiModel->startEventListener(ffi.sessionId, kPeer);
  LogCapture log;
  // Two events that must fail for different reasons: the first has a hash but another peer's id,
  // the second has the right id but no hash.
  runFlow(*scope, fromStream({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "555555555"}, {"hash", "h"}}));
  runFlow(*scope, fromStream({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", kPeer}}));
  // Lets any work started by the two refused events finish before the log is searched.
  ASSERT_TRUE(idle());
  EXPECT_FALSE(log.mentions("changePersonalHashPassword"));
  runFlow(*scope, fromStream({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", kPeer}, {"hash", "h"}}));
  const std::string changed = std::string("changePersonalHashPassword: ") + kPeer;
  // The change is logged some time after the dispatch returns, so the line is waited for and not
  // read at once.
  ASSERT_TRUE(pumpUntil([&] { return log.mentions(changed); }));
}

}  // namespace
}  // namespace zr
