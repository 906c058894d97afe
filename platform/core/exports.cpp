// The core's fixed exports: allocators, result release, the post function and
// the frame-buffer read, plus the control surface that tests script it with.
#include "core.h"
#include "sim_display.h"
#include "state.h"

#include <cstdlib>
#include <cstring>
#include <thread>

using cvx::core::Core;

extern "C" {

CVX_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  auto* l = new wire_uint_8_list{new uint8_t[len > 0 ? len : 1], len};
  ++Core::instance().liveRecords;
  return l;
}

CVX_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  auto* l = new wire_StringList{new wire_uint_8_list*[len > 0 ? len : 1](), len};
  ++Core::instance().liveRecords;
  return l;
}

CVX_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) {
  auto* base = new int32_t[len + 1];
  int32_t* ptr =
      Core::instance().misalignIntLists ? reinterpret_cast<int32_t*>(reinterpret_cast<char*>(base) + 1) : base;
  ++Core::instance().liveRecords;
  auto* list = new wire_int_32_list{ptr, len};
  // A misaligned list is refused by the caller and never handed back; keep it to free later.
  if (ptr != base) Core::instance().keepMisaligned(list, base);
  return list;
}

CVX_EXPORT void free_WireSyncReturn(CvxValue* ret) {
  ++Core::instance().freedResults;
  cvx::freeNative(ret);
}

CVX_EXPORT void corvidex_set_post_function(CvxPostFunction post) { Core::instance().setPostFunction(post); }

// The direct frame-buffer read: the frame waiting for a session's display, or
// null when none waits. It stays valid until the module calls session_next_rgba.
CVX_EXPORT const uint8_t* session_get_rgba(const char* sessionId, int32_t display) {
  return sessionId ? cvx::core::SimDisplays::instance().frame(sessionId, display) : nullptr;
}

// --- control surface for tests ---

CVX_EXPORT void corvidex_test_reset() { Core::instance().reset(); }

// Runs a named command of the control surface ("set_app_name", "actions",
// "emit_global", ...) with JSON arguments. Answers {"ok": true, "result": ...}
// or {"ok": false, "error": text}, allocated for corvidex_test_free_text.
CVX_EXPORT char* corvidex_test_control(const char* command, const char* args) {
  cvx::core::Json answer;
  try {
    auto parsed = args && *args ? cvx::core::Json::parse(args) : cvx::core::Json::object();
    answer = {{"ok", true}, {"result", Core::instance().control(command ? command : "", parsed)}};
  } catch (const std::exception& e) {
    answer = {{"ok", false}, {"error", e.what()}};
  }
  return strdup(answer.dump(-1, ' ', false, cvx::core::Json::error_handler_t::replace).c_str());
}

CVX_EXPORT void corvidex_test_free_text(char* text) { std::free(text); }

// {"sync": value, "ok": bool} | {"replies": [message, ...]} | {"silent": true}
CVX_EXPORT bool corvidex_test_script(const char* op, const char* json) {
  try {
    auto j = nlohmann::json::parse(json);
    cvx::core::Script s;
    if (j.contains("sync")) {
      s.syncPayload = cvx::core::fromJson(j["sync"]);
      s.syncOk = j.value("ok", true);
    }
    if (j.contains("replies"))
      for (const auto& m : j["replies"]) s.replies.push_back(cvx::core::fromJson(m));
    s.silent = j.value("silent", false);
    Core::instance().script(op, std::move(s));
    return true;
  } catch (...) {
    return false;
  }
}

CVX_EXPORT int64_t corvidex_test_call_count(const char* op) { return Core::instance().callCount(op); }

// Copies the last call's arguments as JSON into `out`; answers the needed size.
CVX_EXPORT int64_t corvidex_test_last_args(const char* op, char* out, int64_t size) {
  std::string text = Core::instance().lastArgs(op).dump();
  if (out && size > 0) {
    auto n = std::min<int64_t>(size - 1, static_cast<int64_t>(text.size()));
    std::memcpy(out, text.data(), static_cast<size_t>(n));
    out[n] = 0;
  }
  return static_cast<int64_t>(text.size()) + 1;
}

CVX_EXPORT int64_t corvidex_test_last_port(const char* op) { return Core::instance().lastPort(op); }

// Posts a message to a port from a thread of the core; answers what the post function said.
CVX_EXPORT bool corvidex_test_post_from_thread(int64_t port, const char* json) {
  bool ok = false;
  auto message = cvx::core::fromJson(nlohmann::json::parse(json));
  std::thread([&] { ok = Core::instance().post(port, message); }).join();
  return ok;
}

namespace {
void releaseCounted(void* data, void* peer) {
  delete[] static_cast<uint8_t*>(data);
  ++*static_cast<std::atomic<int64_t>*>(peer);
}
std::atomic<int64_t> gExternalReleased{0};
}  // namespace

// Posts [0, external bytes] so that tests see the release callback run once.
CVX_EXPORT bool corvidex_test_post_external(int64_t port, int32_t size) {
  auto* data = new uint8_t[size];
  for (int32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i);
  CvxValue bytes{};
  bytes.type = CvxValue_ExternalUint8List;
  bytes.value.as_external = {size, data, &gExternalReleased, &releaseCounted};
  CvxValue action{};
  action.type = CvxValue_Int64;
  action.value.as_int64 = 0;
  CvxValue* items[] = {&action, &bytes};
  CvxValue message{};
  message.type = CvxValue_Array;
  message.value.as_array = {2, items};
  bool ok = false;
  std::thread([&] {
    // The engine takes the external data only when it queues the message.
    ok = Core::instance().postRaw(port, &message);
  }).join();
  if (!ok) releaseCounted(data, &gExternalReleased);
  return ok;
}

CVX_EXPORT int64_t corvidex_test_external_released() { return gExternalReleased.load(); }
CVX_EXPORT int64_t corvidex_test_freed_results() { return Core::instance().freedResults.load(); }
CVX_EXPORT int64_t corvidex_test_live_records() { return Core::instance().liveRecords.load(); }
CVX_EXPORT void corvidex_test_misalign_int_lists(bool on) { Core::instance().misalignIntLists = on; }

}  // extern "C"
