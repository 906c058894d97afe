// The session model's event handlers themselves, not only their routing: a hostile event map of
// any name the dispatcher knows goes to a live session of a window over the stand-in core, as the
// session stream would hand it. Whatever the values, the handlers end or wait (nothing spins), the
// retry delay stays in its bounds and every display they keep has a finite scale of 1 or more; the
// sanitizers catch any conversion out of range or bad access on the way.
//
// The first byte chooses how the rest is taken: bit 0 turns every value that is not a text into
// its JSON text (the core sends texts, with nested JSON inside), bit 1 lets a minute pass on the
// window's clock afterwards, so the timers the event started fire. The rest is a JSON object; one
// without a text "name" gets a name from the table by the first byte.
#include "testing/session_fixture.h"

#include "bridge/outside_json.h"
#include "fuzzed_event.h"
#include "dialogs/manager/overlay_dialog_manager.h"

#include <QApplication>
#include "qt_loop.h"

#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using OJson = nlohmann::ordered_json;

// Every name the dispatcher routes, and one it does not.
constexpr std::array<const char*, 64> kNames{
    "msgbox", "toast", "set_multiple_windows_session", "peer_info", "sync_peer_info", "sync_platform_additions",
    "connection_ready", "switch_display", "cursor_id", "cursor_position", "zantorremote_file_clipboard",
    "clipboard", "permission", "chat_client_mode", "chat_server_mode", "terminal_response", "file_dir",
    "empty_dirs", "job_progress", "job_done", "job_error", "override_file_confirm", "load_last_job",
    "update_folder_files", "add_connection", "on_client_remove", "update_quality_status",
    "update_block_input_state", "update_privacy_mode", "show_elevation", "cancel_msgbox", "switch_back",
    "portable_service_running", "on_url_scheme_received", "on_voice_call_waiting", "on_voice_call_started",
    "on_voice_call_closed", "on_voice_call_incoming", "update_voice_call_state", "fingerprint",
    "sync_peer_hash_password_to_personal_ab", "cm_file_transfer_log", "sync_peer_option",
    "follow_current_display", "use_texture_render", "selected_files", "send_emptry_dirs", "record_status",
    "printer_request", "screenshot", "exit_relative_mouse_mode", "shortcut_triggered", "no_such_event",
    "peer_info", "peer_info", "switch_display", "msgbox", "msgbox", "permission", "cursor_id",
    "follow_current_display", "sync_peer_info", "job_done", "file_dir"};

constexpr const char* kPeer = zr::testing::kWindowsPeer;

// A window with one connected session over the stand-in core, for the whole run.
class Window : public zr::testing::SessionWindow {
public:
  Window() {
    SetUp();
    connect();
  }
  void TestBody() override {}

  // A fresh session now and then: what the models keep (chat lines, file jobs, connections) grows
  // with the events, and a run should not try everything on one worn state only.
  void renew() {
    try {
      runClose(*ffi);
    } catch (const std::exception&) {
      // An event may have closed it already.
    }
    handler = nullptr;
    ffi = nullptr;
    sessions.clear();
    connect();
  }

  zr::FFI* ffi = nullptr;
  zr::EventHandler handler;
  int events = 0;

private:
  void connect() {
    ffi = &startSession(kPeer);
    if (!zr::testing::pumpUntil([&] { return ffi->pi().isSet() && ffi->ffiModel->cachedPeerData.secure; }, 30000)) {
      std::fprintf(stderr, "session_events: the stand-in session did not connect\n");
      std::abort();
    }
    handler = ffi->ffiModel->startEventListener(ffi->sessionId, kPeer);
  }
};

constexpr int kEventsPerSession = 1000;

Window* window = nullptr;

OJson eventOf(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t mode = data[0];
  OJson evt = zr::fuzzing::fuzzedEvent(data, size, mode & 1);
  auto name = evt.find("name");
  if (name == evt.end() || !name->is_string()) evt["name"] = kNames[(mode >> 2) % kNames.size()];
  return evt;
}

void settle(const char* after) {
  if (!window->rest(20000)) {
    std::fprintf(stderr, "session_events: a flow keeps running after %s\n", after);
    std::abort();
  }
}

}  // namespace

// The leak check stops every thread to scan them, and the stand-in core's threads make that stop
// fault; the handlers' leaks are the session tests' to find under the sanitize preset.
extern "C" int __lsan_is_turned_off() { return 1; }
// A smaller quarantine of freed blocks, and freed pages handed back: every event frees many, and a
// long run has a memory limit.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=32:allocator_release_to_os_interval_ms=200";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Both live for the process: the core's thread may still call into the window at exit.
  zr::fuzz::startCoreApp<QApplication>(argc, argv);
  window = new Window;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (++window->events > kEventsPerSession) {
    window->events = 1;
    window->renew();
  }
  const OJson evt = eventOf(data, size);
  zr::FfiModel& model = *window->ffi->ffiModel;
  // The session runs each event as a flow of its own; an error ends that flow, nothing more.
  window->ffi->sessionScope().spawn(window->handler(evt), "fuzzed event");
  settle("the event");
  if (data[0] & 2) {
    window->clock->advance(std::chrono::minutes(1));
    settle("a minute");
  }
  if (model.reconnects < 1 || model.reconnects > zr::kMaxReconnectDelaySeconds) std::abort();
  for (const auto& d : model.pi->displays()) {
    if (!(d.scale() >= 1.0) || !std::isfinite(d.scale())) std::abort();
  }
  // What the event left open goes, so the next input starts from a quiet window; the deferred
  // deletions run too (the loop here never reaches them by itself), or closed dialogs and the
  // core calls' ports pile up.
  window->ffi->dialogManager().dismissAll();
  settle("the dialogs closed");
  zr::testing::flushDeletes();
  return 0;
}
