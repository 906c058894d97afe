// The connection manager's side: the incoming connections this computer holds.
// Nothing connects by itself here; tests and the session simulation add clients.
#include "state.h"

#include <mutex>
#include <set>

namespace cvx::core {

namespace {

// The one list of connection records, shared by the handlers through a shared_ptr. The methods
// take the mutex themselves and it is not recursive, so they must not be called with it held.
struct Clients {
  std::mutex mutex;
  Json list = Json::array();
  bool initialised = false;

  // Runs `f` on the first record with this id while the lock is held, so `f` must not call back
  // into Clients. Answers false when no record matches; a record without an id counts as -1.
  template <class F>
  bool change(int64_t id, F&& f) {
    std::lock_guard lock(mutex);
    for (auto& client : list)
      if (client.value("id", int64_t{-1}) == id) {
        f(client);
        return true;
      }
    return false;
  }
  void remove(int64_t id) {
    std::lock_guard lock(mutex);
    // Rebuilding the list drops every record with the id; an unknown id leaves the contents as
    // they were.
    Json kept = Json::array();
    for (const auto& client : list)
      if (client.value("id", int64_t{-1}) != id) kept.push_back(client);
    list = kept;
  }
  int64_t size() {
    std::lock_guard lock(mutex);
    return static_cast<int64_t>(list.size());
  }
};

// Counts afresh from the whole list, so it has to follow each change that may alter the result. An
// accepted desktop client, an accepted file transfer and a client still waiting give 1.
void countVideo(CoreState& s, Clients& clients) {
  std::lock_guard lock(clients.mutex);
  int n = 0;
  for (const auto& client : clients.list)
    n += client.value("authorized", false) && !client.value("is_file_transfer", false) &&
         !client.value("is_terminal", false) && !client.value("disconnected", false);
  s.videoConnections = n;
}

}  // namespace

// The handlers keep `s` by reference, so it must outlive them; the client list lives as long as
// any handler holding it.
void registerCmHandlers(Core& core, CoreState& s) {
  auto clients = std::make_shared<Clients>();

  core.on("cm_init", [&s, clients](const Call&) {
    s.cmProcess = true;
    std::lock_guard lock(clients->mutex);
    clients->initialised = true;
    return Value();
  });
  core.on("cm_get_config", [&s](const Call& c) {
    // This one setting is answered as the text "true" or "false"; other names are looked up with
    // "cm-" in front.
    if (c.text("name") == "hide_cm") return Value(std::string(s.settingFlag("hide-cm") ? "true" : "false"));
    return Value(s.settingText("cm-" + c.text("name")));
  });
  core.on("cm_get_clients_state", [clients](const Call&) {
    std::lock_guard lock(clients->mutex);
    return Value(clients->list.dump());
  });
  core.on("cm_check_clients_length", [clients](const Call& c) {
    const int64_t held = clients->size();
    // An empty answer means the caller's count is current; a caller that says 1 while two are held
    // gets "clients: 2".
    if (c.integer("length") == held) return Value();
    return Value("clients: " + std::to_string(held));
  });
  core.on("cm_get_clients_length", [clients](const Call&) { return Value(clients->size()); });
  core.on("cm_login_res", [&s, clients](const Call& c) {
    const bool res = c.flag("res");
    // A refusal only sets the flag to false: the record stays listed until it is removed.
    if (!clients->change(c.integer("connId"), [&](Json& client) { client["authorized"] = res; }))
      throw Failure("No such connection");
    countVideo(s, *clients);
    return Value();
  });
  // Serves both close operations. The client is gone and the count renewed before the event goes
  // out, so a listener that asks back sees the new state. An unknown id still sends the event.
  auto close = [&s, clients](const Call& c) {
    const int64_t id = c.integer("connId");
    s.recordAction("close-connection", {{"connId", id}});
    clients->remove(id);
    countVideo(s, *clients);
    s.emit("cm", {{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
    return Value();
  };
  core.on("cm_close_connection", close);
  core.on("cm_close_connection_window", close);
  // Unlike a close, this records no action and emits no event.
  core.on("cm_remove_disconnected_connection", [&s, clients](const Call& c) {
    clients->remove(c.integer("connId"));
    countVideo(s, *clients);
    return Value();
  });
  core.on("cm_switch_permission", [clients](const Call& c) {
    const bool enabled = c.flag("enabled");
    static const std::set<std::string> names = {"keyboard", "clipboard", "audio",       "file",
                                                "restart",  "recording", "block_input", "privacy_mode"};
    const std::string name = c.text("name");
    // Assigning through client[name] would create or overwrite any key, so the fixed set keeps
    // fields such as "id" and "authorized" out of reach.
    if (!names.count(name)) throw Failure("No such permission");
    // The connection manager shows the change only once it is confirmed here.
    if (!clients->change(c.integer("connId"), [&](Json& client) { client[name] = enabled; }))
      throw Failure("No such connection");
    return Value();
  });
  core.on("cm_switch_back", [&s](const Call& c) {
    s.recordAction("switch-back", {{"connId", c.integer("connId")}});
    return Value();
  });
  core.on("cm_can_elevate", [&s](const Call&) { return Value(s.settingFlag("cm-can-elevate")); });
  core.on("cm_elevate_portable", [&s](const Call& c) {
    s.recordAction("elevate-portable", {{"connId", c.integer("connId")}});
    return Value();
  });
  // The call's new state reaches the connection manager as the core tells it: its card then shows
  // the running call's rows, or none.
  auto setCall = [&s, clients](int64_t id, bool inCall) {
    // Stays null when no client has the id, and then no event is sent. Copying the record out lets
    // the event be emitted after the lock is released.
    Json record;
    clients->change(id, [&](Json& client) {
      // Accepted, declined or closed, the call is no longer waiting for an answer.
      client["incoming_voice_call"] = false;
      client["in_voice_call"] = inCall;
      record = client;
    });
    if (record.is_object()) s.emit("cm", {{"name", "update_voice_call_state"}, {"client", record.dump()}});
  };
  core.on("cm_handle_incoming_voice_call", [setCall](const Call& c) {
    setCall(c.integer("id"), c.flag("accept"));
    return Value();
  });
  core.on("cm_close_voice_call", [setCall](const Call& c) {
    setCall(c.integer("id"), false);
    return Value();
  });
  // No controlling peer clicks here.
  core.on("cm_get_click_time", [](const Call&) { return Value(0.0); });

  // A connection that another part of the core carries changed: its record (replaced
  // by id) and the event that tells the connection manager.
  core.onControl("cm_client_event", [&s, clients](const Json& args) {
    if (args.contains("client") && args["client"].is_object()) {
      const Json client = args["client"];
      // Replaces a record already listed; an unknown id adds nothing, though an event given
      // alongside is still emitted.
      clients->change(client.value("id", int64_t{-1}), [&](Json& kept) { kept = client; });
      countVideo(s, *clients);
    }
    if (args.contains("event") && args["event"].is_object()) s.emit("cm", args["event"]);
    return Json(true);
  });
  // A connection that ended before it was accepted leaves the list.
  core.onControl("cm_drop_client", [&s, clients](const Json& args) {
    const int64_t id = args.value("id", int64_t{-1});
    clients->remove(id);
    countVideo(s, *clients);
    s.emit("cm", {{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
    return Json(true);
  });
  core.onControl("cm_add_client", [&s, clients](const Json& client) {
    {
      // The inner block releases the lock before countVideo, which takes the same mutex and would
      // otherwise deadlock.
      std::lock_guard lock(clients->mutex);
      clients->list.push_back(client);
    }
    countVideo(s, *clients);
    s.emit("cm", {{"name", "add_connection"}, {"client", client.dump()}});
    return Json(true);
  });
}

}  // namespace cvx::core
