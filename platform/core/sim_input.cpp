/*
 * Receives the mouse, key and text calls of the core and plays them on the simulated displays,
 * keeping a log per session that tests can read back. Input first passes a permission check; what
 * is refused is counted and goes no further, what is admitted is logged and, for mouse messages,
 * keys and strings, applied to SimDisplays. The handlers share one log, guarded by its mutex and
 * emptied when the core resets. The sim_input control joins the log with the display's own state.
 */
#include "sim_input.h"

#include "sim_display.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace cvx::core {

namespace {

// Bounds the log of each session: the 257th message pushes out the oldest.
constexpr size_t kKeptMessages = 256;

// Per session: what arrived, in order, and what was refused.
struct InputLog {
  std::mutex mutex;
  struct Entry {
    std::deque<Json> received;
    int64_t refused = 0;
    bool entered = false;
    bool current = false;
  };
  // The adding calls create an entry on first use, so a session needs no registration.
  std::map<std::string, Entry> bySession;

  void add(const std::string& session, Json item) {
    std::lock_guard lock(mutex);
    auto& e = bySession[session];
    e.received.push_back(std::move(item));
    if (e.received.size() > kKeptMessages) e.received.pop_front();
  }
  // Refused input leaves just this count; its content does not enter the received list.
  void refuse(const std::string& session) {
    std::lock_guard lock(mutex);
    ++bySession[session].refused;
  }
};

// Coordinates may come as strings or as numbers: "12" gives 12 and 3.9 gives 3. A missing key,
// text that does not start with a number, or one too large for int when given as a string gives 0.
int number(const Json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end()) return 0;
  try {
    if (it->is_string()) return std::stoi(it->get<std::string>());
    if (it->is_number()) return int(it->get<double>());
  } catch (const std::exception&) {}
  return 0;
}

// What a mouse message does to the simulated peer's pointer.
void applyMouse(const std::string& session, const Json& msg) {
  if (!msg.is_object()) return;
  auto& sim = SimDisplays::instance();
  const std::string type = msg.value("type", std::string());
  if (type == "move_relative") {
    // The mere presence of relative_mouse_mode, whatever its value, leaves the pointer where it
    // is.
    if (!msg.contains("relative_mouse_mode")) sim.pointerBy(session, number(msg, "x"), number(msg, "y"));
  } else if (type == "down" || type == "up") {
    sim.button(session, type == "down");
  } else if ((type.empty()) && msg.contains("x") && msg.contains("y")) {
    // A message without a type is an absolute move and needs both coordinates. Other types change
    // nothing here, though they are still in the log.
    sim.pointerTo(session, number(msg, "x"), number(msg, "y"));
  }
}

}  // namespace

void registerInputHandlers(Core& core, InputAccess access) {
  // The handlers hold shared ownership, so the log lives on after this function returns.
  auto log = std::make_shared<InputLog>();
  core.onReset([log] {
    std::lock_guard lock(log->mutex);
    log->bySession.clear();
  });
  // Input of a session whose peer withholds control never reaches it.
  auto admit = [access, log](const Call& c) {
    const std::string session = c.text("sessionId");
    // A session without a known peer passes the check. Otherwise the throw ends the calling
    // handler before it can log or apply anything.
    auto peer = access.peerOf(session);
    if (peer && !access.controlGranted(*peer)) {
      log->refuse(session);
      throw Failure("The remote side has not granted keyboard and mouse control", "NO_PERMISSION");
    }
    return session;
  };
  core.on("session_send_mouse", [admit, log](const Call& c) {
    const std::string session = admit(c);
    const std::string text = c.text("msg");
    // Logged as raw text before parsing, so a malformed message still shows as received while it
    // moves nothing.
    log->add(session, Json{{"op", "mouse"}, {"msg", text}});
    try {
      applyMouse(session, Json::parse(text));
    } catch (const std::exception&) {
    }
    return Value();
  });
  core.on("session_send_pointer", [admit, log](const Call& c) {
    log->add(admit(c), Json{{"op", "pointer"}, {"msg", c.text("msg")}});
    return Value();
  });
  core.on("session_handle_frond_key_event", [admit, log, taken = access.takenByShortcut,
                                            onKey = access.onKey](const Call& c) {
    // Asked before the permission check: a key used as a local shortcut is neither logged nor
    // counted as refused, even when the peer withholds control.
    if (taken && taken(c)) return Value();
    const std::string session = admit(c);
    const std::string character = c.text("character");
    const int usage = int(c.integer("usbHid"));
    const bool down = c.flag("downOrUp");
    log->add(session, Json{{"op", "key"},
                           {"character", character},
                           {"usage", usage},
                           {"lockModes", c.integer("lockModes")},
                           {"down", down}});
    SimDisplays::instance().key(session, character, usage, down);
    // Called last, once the log and the display already reflect the key.
    if (onKey && !session.empty()) onKey(session, usage, down);
    return Value();
  });
  core.on("session_input_key", [admit, log](const Call& c) {
    log->add(admit(c), Json{{"op", "input_key"}, {"name", c.text("name")}, {"down", c.flag("down")},
                            {"press", c.flag("press")}});
    return Value();
  });
  core.on("session_input_string", [admit, log](const Call& c) {
    const std::string session = admit(c);
    const std::string value = c.text("value");
    // The log entry holds the length in bytes, not the string.
    log->add(session, Json{{"op", "input_string"}, {"length", value.size()}});
    // Goes byte by byte, as key-down calls with no usage code and no release; a character of two
    // bytes in UTF-8 makes two calls.
    for (size_t i = 0; i < value.size(); ++i) SimDisplays::instance().key(session, value.substr(i, 1), 0, true);
    return Value();
  });
  core.on("session_enter_or_leave", [log](const Call& c) {
    // No permission check here: entering and leaving is recorded even for a session that may not
    // send input.
    std::lock_guard lock(log->mutex);
    log->bySession[c.text("sessionId")].entered = c.flag("enter");
    return Value();
  });
  core.on("set_cur_session_id", [log](const Call& c) {
    std::lock_guard lock(log->mutex);
    // Clearing the others under the same lock keeps at most one session current at any time.
    for (auto& [id, e] : log->bySession) e.current = false;
    log->bySession[c.text("sessionId")].current = true;
    return Value();
  });
  // {"sessionId"} -> {"received": [...], "refused", "entered", "current", "pointer", "pressed", "text"}.
  core.onControl("sim_input", [log](const Json& a) {
    const std::string session = a.at("sessionId").get<std::string>();
    Json out{{"received", Json::array()}, {"refused", 0}, {"entered", false}, {"current", false}};
    {
      std::lock_guard lock(log->mutex);
      // Looks up with find so that reading an unknown session returns the defaults above without
      // creating an entry.
      auto it = log->bySession.find(session);
      if (it != log->bySession.end()) {
        for (const auto& r : it->second.received) out["received"].push_back(r);
        out["refused"] = it->second.refused;
        out["entered"] = it->second.entered;
        out["current"] = it->second.current;
      }
    }
    // Asked after the log's lock is released, so the two are not one snapshot. On equal names the
    // display's value replaces the log's.
    const Json control = SimDisplays::instance().control(session);
    if (control.is_object())
      for (auto& [k, v] : control.items()) out[k] = v;
    return out;
  });
  core.onControl("sim_input_clear", [log](const Json& a) {
    std::lock_guard lock(log->mutex);
    auto it = log->bySession.find(a.at("sessionId").get<std::string>());
    // Empties just the messages; the refused count and both flags stay. An unknown session is no
    // error and also answers true.
    if (it != log->bySession.end()) it->second.received.clear();
    return Json(true);
  });
}

}  // namespace cvx::core
