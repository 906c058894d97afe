// Sessions to peers: added, streamed and closed; their toggles, options and view
// settings, kept per peer as the peer's options; simple answers for input,
// files, terminals, forwarding, voice calls and audit.
#include "crypto.h"
#include "loopback.h"
#include "png_file.h"
#include "sim_gate.h"
#include "rdp_client.h"
#include "sim_display.h"
#include "sim_forwards.h"
#include "sim_input.h"
#include "sim_file_clipboard.h"
#include "sim_peers.h"
#include "sim_recordings.h"
#include "sim_terminals.h"
#include "state.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace cvx::core {

namespace {

// Connection kinds, by the index the module counts sessions with (3 is a tunnel of the module's own).
enum ConnType { kRemoteDesktop = 0, kFileTransfer = 1, kPortForward = 2, kViewCamera = 4, kTerminal = 5 };

struct Session {
  std::string peerId;
  int connType = kRemoteDesktop;
  std::vector<int32_t> displays;
  std::string connToken;
  std::string connSessionId;
  std::string auditGuid;
  std::string lastNote;
  bool recording = false;
  std::string recordingPath;  // the recording's file while one runs
  std::map<std::string, bool> sessionToggles;  // toggles that end with the session
  std::map<std::string, std::string> common;
  // The connection of a simulated peer has raised its first events.
  bool connected = false;
  // The password the connection brought, and the session's way through the peer's gate.
  std::string givenPassword;
  SimGate::Session gate;
  // A port-forward session for the remote desktop protocol, and whether its simulated
  // peer carries its rules yet (from the moment its connection is in).
  bool rdp = false;
  bool forwarding = false;
};

struct Sessions {
  std::mutex mutex;
  std::map<std::string, Session> byId;
  // A port-forward session to a simulated peer passed the peer's gate; on the core's thread.
  std::function<void(const std::string& sessionId, const std::string& peerId)> forwardsAdmitted;
  std::function<void(const std::string& sessionId)> closed;

  std::optional<Session> find(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = byId.find(id);
    if (it == byId.end()) return std::nullopt;
    return it->second;
  }
  template <class F>
  bool change(const std::string& id, F&& f) {
    std::lock_guard lock(mutex);
    auto it = byId.find(id);
    if (it == byId.end()) return false;
    f(it->second);
    return true;
  }
};

void postSessionEvent(const std::string& sessionId, const Json& event, const std::shared_ptr<void>& hold = {});

// How a simulated peer answers a remote action: Lock shows its lock screen until a
// login password arrives, Ctrl+Alt+Del its secure attention screen for 3 s (the lock
// screen stays), a restart drops every session to it, which then reconnect.
void simulatedPeerAction(Sessions& sessions, const std::string& peer, const std::string& action) {
  SimDisplays& displays = SimDisplays::instance();
  if (action == "lock-screen") {
    displays.setPeerScreen(peer, "locked");
  } else if (action == "ctrl-alt-del") {
    if (displays.peerScreen(peer) != "locked") displays.setPeerScreen(peer, "sas", 3000);
  } else if (action == "restart-remote-device") {
    displays.setPeerScreen(peer, "");
    std::vector<std::string> ids;
    {
      std::lock_guard lock(sessions.mutex);
      for (const auto& [id, session] : sessions.byId)
        if (session.peerId == peer) ids.push_back(id);
    }
    Core::instance().runOnCoreThread([ids] {
      for (const auto& id : ids) postSessionEvent(id, SimGate::restarting());
    });
  }
}

// The screenshot each session's peer took, until the module says what to do with it
// (apart from the sessions, whose records are copied on every read).
struct Screenshots {
  std::mutex mutex;
  std::map<std::string, SimDisplays::Picture> bySession;
  void put(const std::string& id, SimDisplays::Picture p) {
    std::lock_guard lock(mutex);
    bySession[id] = std::move(p);
  }
  std::optional<SimDisplays::Picture> take(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = bySession.find(id);
    if (it == bySession.end()) return std::nullopt;
    SimDisplays::Picture p = std::move(it->second);
    bySession.erase(it);
    return p;
  }
};

// Commands a simulated peer runs on its own some time after a session's connection
// came up (its "timed_commands"), on a thread of their own; a closed session's are dropped.
class SimTimers {
public:
  using Work = std::function<void()>;
  ~SimTimers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void schedule(const std::string& sessionId, std::chrono::milliseconds after, Work work) {
    std::lock_guard lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + after, Entry{sessionId, std::move(work)});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }
  void cancel(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    for (auto it = due_.begin(); it != due_.end();) it = it->second.sessionId == sessionId ? due_.erase(it) : ++it;
  }
  void cancelAll() {
    std::lock_guard lock(mutex_);
    due_.clear();
  }

private:
  struct Entry {
    std::string sessionId;
    Work work;
  };
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto next = due_.begin()->first;
      if (std::chrono::steady_clock::now() < next) {
        cv_.wait_until(lock, next);
        continue;
      }
      Work work = std::move(due_.begin()->second.work);
      due_.erase(due_.begin());
      lock.unlock();
      work();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, Entry> due_;
  bool stopping_ = false;
  std::thread thread_;
};

// Toggles that belong to the running session only; the others are kept per peer.
bool sessionOnlyToggle(const std::string& name) {
  return name == "block-input" || name == "privacy-mode" || name == "view-only-session";
}

constexpr const char* kStreamOps[] = {"session_start", "session_start_with_displays"};

void postSessionText(const std::string& sessionId, const std::string& text, const std::shared_ptr<void>& hold = {}) {
  Value item(ValueList{Value(int64_t{0}), Value(text)});
  for (const char* op : kStreamOps)
    Core::instance().postToStreams(
        op, [&](const Call& c) { return c.text("sessionId") == sessionId; }, item, hold);
}

void postSessionEvent(const std::string& sessionId, const Json& event, const std::shared_ptr<void>& hold) {
  postSessionText(sessionId, event.dump(-1, ' ', false, Json::error_handler_t::replace), hold);
}

// Events reach the session's streams from the core's thread, as a real connection's do.
void raise(const std::string& sessionId, std::vector<Json> events) {
  if (events.empty()) return;
  Core::instance().runOnCoreThread([sessionId, events = std::move(events)] {
    for (const auto& e : events) postSessionEvent(sessionId, e);
  });
}

// Whether any peer has this id: one of the simulated table, or one whose displays a test
// gave. An id that none has is answered with the core's own error box and never connects.
bool peerIdExists(const SimPeers& peers, const std::string& peerId) {
  return peers.peer(peerId).has_value() || SimDisplays::instance().hasPeerDisplays(peerId);
}

std::vector<Json> welcomeOf(const SimPeers& peers, const std::string& peerId, int connType) {
  return peers.connectEvents(peerId, connType == kRemoteDesktop || connType == kViewCamera);
}

// The picture a simulated peer sends for the image quality asked of it: coarse blocks when reaction
// time counts most, every pixel otherwise, and a label for any quality other than the default.
void applyImageQuality(const std::string& sessionId, const std::string& peerId) {
  CoreState& s = state();
  std::string quality = s.peerOptions.get(peerId, "image_quality");
  if (quality.empty()) quality = s.userDefaultOptions.get("image_quality");
  int block = 1;
  std::string label;
  if (quality == "best") {
    label = "QUALITY: BEST";
  } else if (quality == "low") {
    block = 8;
    label = "QUALITY: LOW";
  } else if (quality == "custom") {
    int value = 50;
    try {
      value = std::clamp(std::stoi(s.peerOptions.get(peerId, "custom_image_quality")), 10, 100);
    } catch (...) {
    }
    block = value >= 80 ? 1 : value >= 50 ? 2 : value >= 25 ? 4 : 8;
    label = "QUALITY: CUSTOM " + std::to_string(value);
  }
  SimDisplays::instance().setQuality(sessionId, block, label);
}

// The displays of the peer draw while a session that shows a screen streams: a
// simulated peer's from its table, any other's as the display simulation keeps them.
// A held session's displays draw only once its connection passed the peer's gate.
void showDisplays(const SimPeers& peers, const std::string& sessionId, const std::string& peerId, int connType,
                  bool held) {
  if (peerId.empty() || (connType != kRemoteDesktop && connType != kViewCamera)) return;
  std::optional<std::vector<DisplayRect>> rects;
  if (auto p = peers.peer(peerId); p && p->contains("displays")) rects = displayRects((*p)["displays"]);
  SimDisplays::instance().open(sessionId, peerId, rects, held, connType == kViewCamera);
  applyImageQuality(sessionId, peerId);
}

std::string newConnectionId() { return randomText(16, "0123456789abcdef"); }

// How long the rendezvous takes to answer that no peer has an id.
constexpr std::chrono::milliseconds kLookupRoundTrip{300};

// A session that passed its peer's gate lets its displays draw. Called on the core's thread
// after the welcome went out, so that no frame comes before the peer's information.
void startDrawing(Sessions& sessions, const std::string& sessionId) {
  std::string forwardsOf;
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.byId.find(sessionId);
    if (it == sessions.byId.end() || it->second.gate.stage != SimGate::Stage::in) return;
    SimDisplays::instance().release(sessionId);
    if (it->second.connType == kPortForward && !it->second.forwarding) {
      it->second.forwarding = true;
      forwardsOf = it->second.peerId;
    }
  }
  if (!forwardsOf.empty() && sessions.forwardsAdmitted) sessions.forwardsAdmitted(sessionId, forwardsOf);
}

// The events of a step through the gate, then the displays of a session that is now in.
void raiseThenDraw(const std::shared_ptr<Sessions>& sessions, const std::string& sessionId, std::vector<Json> events) {
  Core::instance().runOnCoreThread([sessions, sessionId, events = std::move(events)] {
    for (const auto& e : events) postSessionEvent(sessionId, e);
    startDrawing(*sessions, sessionId);
  });
}

// A failure the core reports to the session's window as a box that keeps the connection.
Json forwardError(const std::string& text) { return SimGate::messageBox("custom-nocancel", "Error", text); }

// Port forwards of sessions to simulated peers, carried by the peer from the moment its
// connection is in; a session over loopback is carried by the other product (loopback.cpp),
// and every session keeps its rules in the peer's configuration.
void registerForwardHandlers(Core& core, CoreState& s, const std::shared_ptr<Sessions>& sessions) {
  auto forwards = std::make_shared<SimForwards>();
  core.onReset([forwards] { forwards->closeAll(); });
  sessions->closed = [forwards](const std::string& id) { forwards->closeSession(id); };
  // The rules stored from earlier sessions listen again; those that cannot are reported together.
  sessions->forwardsAdmitted = [&s, forwards](const std::string& id, const std::string& peer) {
    const Json stored = peerConfig(s, peer)["port_forwards"];
    std::string failed;
    if (stored.is_array())
      for (const auto& rule : stored) {
        if (!rule.is_array() || rule.size() != 3 || !rule[0].is_number_integer() || !rule[1].is_string() ||
            !rule[2].is_number_integer())
          continue;
        int local = rule[0].get<int>();
        if (local <= 0) continue;
        const std::string error =
            forwards->listen(id, local, rule[1].get<std::string>(), rule[2].get<int>());
        if (!error.empty()) failed += (failed.empty() ? "" : "\n") + error;
      }
    if (!failed.empty()) postSessionEvent(id, forwardError(failed));
  };
  auto carried = [sessions](const std::string& id) {
    auto session = sessions->find(id);
    return session && session->forwarding;
  };
  core.on("session_add_port_forward", [&s, sessions, forwards, carried](const Call& c) {
    const std::string id = c.text("sessionId");
    auto session = sessions->find(id);
    if (!session) return Value();
    const int64_t local = c.integer("localPort"), remote = c.integer("remotePort");
    auto refuse = [&](const std::string& text) -> Value {
      postSessionEvent(id, forwardError(text));
      throw Failure(text);
    };
    if (local < 1 || local > 65535) return refuse("Invalid local port " + std::to_string(local));
    if (remote < 1 || remote > 65535) return refuse("Invalid remote port " + std::to_string(remote));
    if (carried(id)) {
      int port = int(local);
      const std::string error = forwards->listen(id, port, c.text("remoteHost"), int(remote));
      if (!error.empty()) return refuse(error);
    }
    changePortForward(s, session->peerId, local, c.text("remoteHost"), remote, true);
    return Value();
  });
  core.on("session_remove_port_forward", [&s, sessions, forwards](const Call& c) {
    const std::string id = c.text("sessionId");
    auto session = sessions->find(id);
    if (!session) return Value();
    forwards->stop(id, int(c.integer("localPort")));
    changePortForward(s, session->peerId, c.integer("localPort"), "", 0, false);
    return Value();
  });
  // A new protocol connection: a tunnel of its own from a free local port to the peer's
  // protocol port, and the local client started at its end.
  core.on("session_new_rdp", [&s, sessions, forwards, carried](const Call& c) {
    const std::string id = c.text("sessionId");
    auto session = sessions->find(id);
    if (!session) return Value();
    RdpStart start = rdpStartFor(s, session->peerId);
    if (carried(id)) {
      const std::string error = forwards->listen(id, start.localPort, "localhost", start.remotePort);
      if (!error.empty()) {
        postSessionEvent(id, forwardError(error));
        return Value();
      }
    }
    const std::string error = startRdpClient(s, start);
    if (!error.empty()) postSessionEvent(id, forwardError(error));
    return Value();
  });
  core.onControl("forwards_carried", [forwards](const Json&) { return Json(forwards->carried()); });
}

}  // namespace

void postSessionEventFromCore(const std::string& sessionId, const Json& event, const std::shared_ptr<void>& hold) {
  postSessionEvent(sessionId, event, hold);
}

void registerSessionHandlers(Core& core, CoreState& s) {
  auto sessions = std::make_shared<Sessions>();
  auto simulated = std::make_shared<SimPeers>();
  auto timers = std::make_shared<SimTimers>();
  // Terminals: a real shell per remote terminal, in the peer's sandbox folder.
  auto terminals = std::make_shared<SimTerminals>([](const std::string& sessionId, Json event,
                                                      std::shared_ptr<void> hold) {
    Core::instance().runOnCoreThread([sessionId, event = std::move(event), hold = std::move(hold)] {
      postSessionEvent(sessionId, event, hold);
    });
  });
  core.onReset([terminals] { terminals->closeAll(); });
  // Files copied and pasted between the computers, with their progress.
  auto fileClipboard = std::make_shared<SimFileClipboard>([](const std::string& sessionId, Json event) {
    Core::instance().runOnCoreThread([sessionId, event = std::move(event)] { postSessionEvent(sessionId, event); });
  });
  core.onReset([fileClipboard] { fileClipboard->closeAll(); });
  core.onReset([simulated, timers] {
    simulated->reset();
    timers->cancelAll();
  });
  s.simulatedLanPeers = [simulated] {
    Json out = Json::array();
    for (const auto& p : simulated->list())
      out.push_back(Json{{"id", p.value("id", "")},
                         {"username", p.value("username", "")},
                         {"hostname", p.value("hostname", "")},
                         {"platform", p.value("platform", "")}});
    return out;
  };
  s.sessionPeer = [sessions, simulated](const std::string& sessionId) -> std::optional<Json> {
    auto session = sessions->find(sessionId);
    if (!session) return std::nullopt;
    auto peer = simulated->peer(session->peerId);
    if (!peer) return std::nullopt;
    // The simulated peer's own id: a technician's form ("<id>/r@route?key=...") names the same files.
    return Json{{"peer", peer->value("id", session->peerId)},
                {"platform", peer->value("platform", "")},
                {"username", peer->value("username", "")}};
  };
  // An offline peer answers offline; one with "online_period_s" is online and offline in turns.
  s.simulatedOnline = [simulated](const std::string& id) -> std::optional<bool> {
    auto peer = simulated->peer(id);
    if (!peer) return std::nullopt;
    if (peer->value("offline", false)) return false;
    const int64_t period = peer->value("online_period_s", int64_t(0));
    if (period > 0) return (nowMs() / 1000 / period) % 2 == 0;
    return true;
  };
  // The peer's picture of a display for a session, kept until the module answers.
  auto screenshots = std::make_shared<Screenshots>();
  auto takeScreenshot = [sessions, screenshots](const std::string& sessionId, int display) {
    if (!sessions->find(sessionId)) return false;
    auto picture = SimDisplays::instance().snapshot(sessionId, display);
    if (!picture) return false;
    screenshots->put(sessionId, std::move(*picture));
    return true;
  };
  // A command of the peer's own for one session: its events, a screenshot, the end of the session.
  auto runPeerCommand = [simulated, takeScreenshot](const std::string& sessionId, const Json& args) {
    SimPeers::Change change;
    try {
      change = simulated->command(args);
    } catch (const std::exception&) {
      return;  // a peer's data names a command it cannot run: it does nothing
    }
    if (change.screenshot) takeScreenshot(sessionId, 0);
    Core::instance().runOnCoreThread([sessionId, change] {
      for (const auto& e : change.events) postSessionEvent(sessionId, e);
      if (change.closed) postSessionText(sessionId, "close");
    });
  };
  auto startTimedCommands = [simulated, timers, runPeerCommand](const std::string& sessionId,
                                                                const std::string& peerId) {
    auto peer = simulated->peer(peerId);
    if (!peer || !peer->contains("timed_commands") || !(*peer)["timed_commands"].is_array()) return;
    for (const auto& entry : (*peer)["timed_commands"]) {
      if (!entry.is_object()) continue;
      Json args = entry;
      const int64_t after = std::max<int64_t>(0, args.value("after_ms", int64_t{0}));
      args.erase("after_ms");
      args["peer"] = peerId;
      timers->schedule(sessionId, std::chrono::milliseconds(after),
                       [runPeerCommand, sessionId, args] { runPeerCommand(sessionId, args); });
    }
  };

  // The session object: a peer option of the session's peer, or none for an unknown session.
  auto peerOf = [sessions](const Call& c) -> std::optional<std::string> {
    auto session = sessions->find(c.text("sessionId"));
    if (!session) return std::nullopt;
    return session->peerId;
  };
  auto optionOr = [&s](const std::string& peer, const std::string& key, const std::string& fallback) {
    std::string v = s.peerOptions.get(peer, key);
    if (v.empty()) v = s.userDefaultOptions.get(key);
    return v.empty() ? fallback : v;
  };
  auto textSetting = [&core, &s, peerOf, optionOr](const char* getOp, const char* setOp, const char* key,
                                                   const char* fallback) {
    core.on(getOp, [peerOf, optionOr, key, fallback](const Call& c) {
      auto peer = peerOf(c);
      return peer ? Value(optionOr(*peer, key, fallback)) : Value();
    });
    core.on(setOp, [&s, peerOf, key](const Call& c) {
      if (auto peer = peerOf(c)) s.peerOptions.set(*peer, key, c.text("value"));
      return Value();
    });
  };
  auto numberOr = [optionOr](const std::string& peer, const std::string& key, int64_t fallback) {
    try {
      return static_cast<int64_t>(std::stoll(optionOr(peer, key, std::to_string(fallback))));
    } catch (...) {
      return fallback;
    }
  };

  // Life cycle.
  core.on("session_add_sync", [&s, sessions](const Call& c) {
    Session session;
    session.peerId = c.text("id");
    session.connType = c.flag("isFileTransfer")  ? kFileTransfer
                       : c.flag("isViewCamera")  ? kViewCamera
                       : c.flag("isPortForward") ? kPortForward
                       : c.flag("isTerminal")    ? kTerminal
                                                 : kRemoteDesktop;
    session.connToken = c.optText("connToken").value_or("");
    if (session.connToken.empty()) session.connToken = randomText(32, "0123456789abcdef");
    session.connSessionId = newConnectionId();
    session.givenPassword = c.text("password");
    session.rdp = c.flag("isRdp");
    storeRecentPeer(s, session.peerId, Json::object());
    std::lock_guard lock(sessions->mutex);
    sessions->byId[c.text("sessionId")] = std::move(session);
    return Value(std::string());
  });
  // A session id of another window joins the running connection to the same peer.
  core.on("session_add_existed_sync", [sessions](const Call& c) {
    const std::string peer = c.text("id");
    const int kind = c.flag("isViewCamera") ? kViewCamera : kRemoteDesktop;
    std::lock_guard lock(sessions->mutex);
    const Session* running = nullptr;
    for (const auto& [id, session] : sessions->byId)
      if (session.peerId == peer && session.connType == kind && session.connected) running = &session;
    if (!running) return Value("no connection to " + peer);
    Session joined = *running;
    joined.displays = c.integers("displays");
    sessions->byId[c.text("sessionId")] = std::move(joined);
    return Value(std::string());
  });
  // The session stream stays open until the session closes. The first stream of a
  // new session to a simulated peer hears the connection come up; later streams of
  // the same session (a tab that moved) and joined sessions hear only what follows.
  // A connection attempt passes the peer's gate: its password, its code, or how it fails.
  auto attempt = [&s, sessions, simulated, timers](const std::string& sessionId) {
    auto session = sessions->find(sessionId);
    if (!session) return;
    auto peer = simulated->peer(session->peerId);
    if (!peer && loopbackPublished(session->peerId)) {
      // Another product on this machine that published the id takes the session over loopback.
      // Its displays draw what the other side sends, and only once it sends pictures; they
      // are there before the connection can announce them.
      const std::string password =
          session->givenPassword.empty() ? s.peerOptions.get(session->peerId, "password") : session->givenPassword;
      showDisplays(*simulated, sessionId, session->peerId, session->connType, false);
      // A routed id from the peer lists lacks its key: the one kept sealed goes with it.
      std::string routed = session->peerId;
      if (routed.find("/r@") != std::string::npos && routeKeyOf(routed).empty())
        if (const std::string key = s.peerOptions.get(routed, kRouteKeyOption); !key.empty()) routed += "?key=" + key;
      if (loopbackAttempt(sessionId, routed, session->connType, password)) return;
      SimDisplays::instance().close(sessionId);
    }
    if (!peerIdExists(*simulated, session->peerId)) {
      // The rendezvous says so after a round trip, as a real one does: the window is up by then.
      raise(sessionId, {SimGate::messageBox("connecting", "Connecting...", "Connection in progress. Please wait.")});
      timers->schedule(sessionId, kLookupRoundTrip, [sessionId] { raise(sessionId, {SimGate::idDoesNotExist()}); });
      return;
    }
    std::vector<Json> events;
    if (!peer) {
      // A peer a test draws without a table entry has no gate and sends no welcome.
      sessions->change(sessionId, [&](Session& x) { x.gate.stage = SimGate::Stage::in; });
    } else {
      const auto welcome = welcomeOf(*simulated, session->peerId, session->connType);
      const std::string known =
          !session->givenPassword.empty() ? session->givenPassword : s.peerOptions.get(session->peerId, "password");
      sessions->change(sessionId, [&](Session& x) { events = SimGate::attempt(*peer, x.gate, known, welcome); });
    }
    raiseThenDraw(sessions, sessionId, std::move(events));
  };
  auto connectOnce = [sessions, simulated, attempt, startTimedCommands](const Call& c) {
    bool first = false;
    bool known = false;
    bool admitted = false;
    std::string peer;
    int kind = kRemoteDesktop;
    std::vector<int32_t> shown;
    sessions->change(c.text("sessionId"), [&](Session& session) {
      known = true;
      first = !session.connected;
      session.connected = true;
      peer = session.peerId;
      kind = session.connType;
      shown = session.displays;
      admitted = session.gate.stage == SimGate::Stage::in;
    });
    if (known && !simulated->peer(peer) && loopbackPublished(peer)) {
      // A session over loopback: its first stream connects, later ones (a moved tab) show again.
      if (first) {
        attempt(c.text("sessionId"));
      } else {
        showDisplays(*simulated, c.text("sessionId"), peer, kind, false);
        if (!shown.empty()) SimDisplays::instance().show(c.text("sessionId"), shown);
      }
      return;
    }
    if (!known || !peerIdExists(*simulated, peer)) {
      if (first) attempt(c.text("sessionId"));
      return;
    }
    // Every stream that opens (a new one, a moved tab's, one that joins a running
    // connection) gets the peer's displays afresh; they draw once the connection is in.
    showDisplays(*simulated, c.text("sessionId"), peer, kind, !admitted);
    if (!shown.empty()) SimDisplays::instance().show(c.text("sessionId"), shown);
    if (first) {
      attempt(c.text("sessionId"));
      if (kind == kRemoteDesktop || kind == kViewCamera) startTimedCommands(c.text("sessionId"), peer);
    }
  };
  core.onStream("session_start", connectOnce);
  core.onStream("session_start_with_displays", [sessions, connectOnce](const Call& c) {
    sessions->change(c.text("sessionId"), [&](Session& session) { session.displays = c.integers("displays"); });
    connectOnce(c);
    SimDisplays::instance().show(c.text("sessionId"), c.integers("displays"));
  });
  // A simulated peer's user answers a chat message a little later, so one product can try the chat.
  core.on("session_send_chat", [sessions, timers](const Call& c) {
    const std::string id = c.text("sessionId");
    if (!sessions->find(id)) return Value();
    const std::string text = c.text("text");
    timers->schedule(id, std::chrono::milliseconds(800), [id, text] {
      Core::instance().runOnCoreThread(
          [id, text] { postSessionEvent(id, {{"name", "chat_client_mode"}, {"text", "Got it: " + text}}); });
    });
    return Value();
  });
  core.on("session_close", [&s, sessions, timers, screenshots, terminals, fileClipboard](const Call& c) {
    const std::string id = c.text("sessionId");
    timers->cancel(id);
    fileClipboard->close(id);
    if (sessions->closed) sessions->closed(id);
    // With "terminal-persistent" on, the peer keeps the session's shells for its next visit.
    if (auto session = sessions->find(id); session && s.peerOptions.get(session->peerId, "terminal-persistent") == "Y")
      terminals->keep(id, session->peerId);
    else
      terminals->closeSession(id);
    screenshots->take(id);
    // A recording still running ends with its session.
    if (auto session = sessions->find(id); session && session->recording) stopRecording(session->recordingPath);
    {
      std::lock_guard lock(sessions->mutex);
      sessions->byId.erase(id);
    }
    SimDisplays::instance().close(id);
    for (const char* op : kStreamOps)
      Core::instance().closeStreams(op, [&](const Call& stream) { return stream.text("sessionId") == id; });
    return Value();
  });
  core.on("session_reconnect", [sessions, attempt](const Call& c) {
    if (!sessions->change(c.text("sessionId"), [&](Session& x) { x.connSessionId = newConnectionId(); }))
      return Value();
    attempt(c.text("sessionId"));
    return Value();
  });
  // The answer to a simulated peer's password prompt. A remembered connection password
  // is kept sealed among the peer's options; a simulated peer's only once it let it in.
  core.on("session_login", [&s, sessions, simulated](const Call& c) {
    const std::string id = c.text("sessionId");
    auto session = sessions->find(id);
    if (!session) return Value();
    const std::string password = c.text("password");
    auto peer = simulated->peer(session->peerId);
    bool accepted = !peer;
    if (peer) {
      std::vector<Json> events;
      const auto welcome = welcomeOf(*simulated, session->peerId, session->connType);
      sessions->change(id, [&](Session& x) {
        const bool asked = x.gate.stage == SimGate::Stage::password;
        events = SimGate::login(*peer, x.gate, password, welcome);
        accepted = asked && x.gate.stage != SimGate::Stage::password;
        if (accepted) x.givenPassword = password;
      });
      raiseThenDraw(sessions, id, std::move(events));
    }
    if (accepted && c.flag("remember") && !password.empty()) s.peerOptions.set(session->peerId, "password", password);
    return Value();
  });
  core.on("session_send2fa", [sessions, simulated](const Call& c) {
    const std::string id = c.text("sessionId");
    auto session = sessions->find(id);
    if (!session) return Value();
    auto peer = simulated->peer(session->peerId);
    if (!peer) return Value();
    std::vector<Json> events;
    const auto welcome = welcomeOf(*simulated, session->peerId, session->connType);
    sessions->change(id, [&](Session& x) { events = SimGate::twoFactor(*peer, x.gate, c.text("code"), welcome); });
    raiseThenDraw(sessions, id, std::move(events));
    return Value();
  });
  core.on("session_get_remember", [&s, peerOf](const Call& c) {
    auto peer = peerOf(c);
    return peer ? Value(!s.peerOptions.get(*peer, "password").empty()) : Value();
  });
  core.on("session_get_enable_trusted_devices", [](const Call&) { return Value(true); });
  core.on("session_set_common", [sessions](const Call& c) {
    sessions->change(c.text("sessionId"), [&](Session& session) { session.common[c.text("key")] = c.text("value"); });
    return Value();
  });
  core.on("session_get_conn_session_id", [sessions](const Call& c) {
    auto session = sessions->find(c.text("sessionId"));
    return Value(session ? session->connSessionId : std::string());
  });
  core.on("session_get_conn_token", [sessions](const Call& c) {
    auto session = sessions->find(c.text("sessionId"));
    return session ? Value(session->connToken) : Value();
  });
  core.on("will_session_close_close_session",
          [sessions](const Call& c) { return Value(sessions->find(c.text("sessionId")).has_value()); });
  core.on("peer_get_sessions_count", [sessions](const Call& c) {
    const std::string peer = c.text("id");
    const int64_t type = c.integer("connType");
    std::lock_guard lock(sessions->mutex);
    int64_t n = 0;
    for (const auto& [id, session] : sessions->byId) n += session.peerId == peer && session.connType == type;
    return Value(n);
  });
  core.on("session_is_multi_ui_session", [sessions](const Call& c) {
    auto session = sessions->find(c.text("sessionId"));
    if (!session) return Value(false);
    std::lock_guard lock(sessions->mutex);
    int n = 0;
    for (const auto& [id, other] : sessions->byId)
      n += other.peerId == session->peerId && (other.connType == kRemoteDesktop || other.connType == kViewCamera);
    return Value(n > 1);
  });

  // Display and video.
  core.on("session_get_common_sync", [](const Call& c) {
    return c.text("key") == "is_screenshot_supported" ? Value(std::string("true")) : Value();
  });
  core.on("session_alternative_codecs",
          [](const Call&) { return Value(std::string(R"({"vp8":true,"av1":true,"h264":false,"h265":false})")); });
  core.on("session_take_screenshot", [takeScreenshot](const Call& c) {
    const bool taken = takeScreenshot(c.text("sessionId"), static_cast<int>(c.integer("display")));
    postSessionEvent(c.text("sessionId"),
                     {{"name", "screenshot"}, {"msg", taken ? "" : "The display could not be captured."}});
    return Value();
  });
  // "0:" + path saves the picture there as PNG, "1" copies it (recorded only), "2" drops it.
  core.on("session_handle_screenshot", [&s, screenshots](const Call& c) {
    const std::string action = c.text("action");
    const std::optional<SimDisplays::Picture> picture = screenshots->take(c.text("sessionId"));
    if (action.rfind("0:", 0) == 0) {
      if (!picture) return Value(std::string("There is no screenshot to save."));
      const std::string path = action.substr(2);
      const std::string error = writePngFile(path, picture->rgba.data(), picture->width, picture->height);
      if (error.empty()) s.recordAction("save-screenshot", {{"path", path}});
      return Value(error);
    }
    if (action == "1") {
      if (!picture) return Value(std::string("There is no screenshot to copy."));
      s.recordAction("copy-screenshot", {{"width", picture->width}, {"height", picture->height}});
    }
    return Value(std::string());
  });
  core.on("session_record_screen", [sessions](const Call& c) {
    const bool start = c.flag("start");
    const std::string sessionId = c.text("sessionId");
    // A recording goes to a file of the config folder's "recordings" (sim_recordings.h).
    auto session = sessions->find(sessionId);
    std::string path;
    if (session && start && !session->recording) {
      // The display the session shows now, which a switch may have changed since its start.
      std::vector<int32_t> shown = SimDisplays::instance().shown(sessionId);
      if (shown.empty()) shown = session->displays;
      path = startRecording(sessionId, session->peerId, shown.empty() ? 0 : shown.front());
    }
    else if (session && !start && session->recording)
      stopRecording(session->recordingPath);
    if (sessions->change(sessionId, [&](Session& s) {
          if (start && !s.recording) s.recordingPath = path;
          if (!start) s.recordingPath.clear();
          s.recording = start;
        }))
      postSessionEvent(c.text("sessionId"), {{"name", "record_status"}, {"start", start ? "true" : "false"}});
    return Value();
  });
  core.on("session_get_is_recording", [sessions](const Call& c) {
    auto session = sessions->find(c.text("sessionId"));
    return Value(session && session->recording);
  });
  textSetting("session_get_use_all_my_displays_for_the_remote_session",
              "session_set_use_all_my_displays_for_the_remote_session", "use-all-my-displays-for-the-remote-session",
              "N");
  textSetting("session_get_displays_as_individual_windows", "session_set_displays_as_individual_windows",
              "displays-as-individual-windows", "N");

  // Input, toggles and options.
  core.on("session_get_keyboard_mode", [&s, peerOf](const Call& c) {
    auto peer = peerOf(c);
    if (!peer) return Value();
    std::string mode = s.peerOptions.get(*peer, "keyboard_mode");
    return mode.empty() ? Value() : Value(mode);
  });
  core.on("session_set_keyboard_mode", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) s.peerOptions.set(*peer, "keyboard_mode", c.text("value"));
    return Value();
  });
  core.on("session_is_keyboard_mode_supported", [simulated, peerOf](const Call& c) {
    const std::string mode = c.text("mode");
    // A simulated peer may name the modes it takes ("keyboard_modes"); all three otherwise.
    if (auto peer = peerOf(c))
      if (auto p = simulated->peer(*peer); p && p->contains("keyboard_modes") && (*p)["keyboard_modes"].is_array()) {
        for (const auto& m : (*p)["keyboard_modes"])
          if (m.is_string() && m.get<std::string>() == mode) return Value(true);
        return Value(false);
      }
    return Value(mode == "legacy" || mode == "map" || mode == "translate");
  });
  auto toggleState = [&s, sessions](const std::string& sessionId, const std::string& name) -> std::optional<bool> {
    auto session = sessions->find(sessionId);
    if (!session) return std::nullopt;
    if (sessionOnlyToggle(name)) {
      auto it = session->sessionToggles.find(name);
      return it != session->sessionToggles.end() && it->second;
    }
    return s.peerOptions.get(session->peerId, name) == "Y";
  };
  auto setToggle = [&s, sessions, simulated](const std::string& sessionId, const std::string& name, bool on) {
    auto session = sessions->find(sessionId);
    if (!session) return;
    // A simulated peer whose table says so does not let its user's input be blocked: no answer.
    if (name == "block-input")
      if (auto peer = simulated->peer(session->peerId); peer && peer->value("refuse_block_input", false)) return;
    if (sessionOnlyToggle(name))
      sessions->change(sessionId, [&](Session& x) { x.sessionToggles[name] = on; });
    else
      s.peerOptions.set(session->peerId, name, on ? "Y" : "");
    if (name == "block-input")
      postSessionEvent(sessionId, {{"name", "update_block_input_state"}, {"input_state", on ? "on" : "off"}});
    if (name == "privacy-mode") {
      SimDisplays::instance().setPrivacy(sessionId, on);
      postSessionEvent(sessionId, {{"name", "update_privacy_mode"}});
    }
  };
  core.on("session_toggle_option", [toggleState, setToggle, fileClipboard, sessions, simulated](const Call& c) {
    const std::string id = c.text("sessionId");
    std::string name = c.text("value");
    // Not a toggle the peer keeps: the running file copy stops.
    if (name == "zantorremote-cancel-file-clipboard") {
      fileClipboard->cancel(id);
      return Value();
    }
    // A simulated peer scripted with "refuse_toggles" fails the write of those toggles.
    if (auto session = sessions->find(id))
      if (auto peer = simulated->peer(session->peerId); peer && peer->contains("refuse_toggles"))
        for (const auto& refused : peer->at("refuse_toggles"))
          if (refused.is_string() && refused.get<std::string>() == name) throw Failure("Refused by the peer");
    // "un" in front switches a toggle off ("unblock-input").
    if (name.rfind("un", 0) == 0 && name.size() > 2) {
      setToggle(id, name.substr(2), false);
      return Value();
    }
    setToggle(id, name, !toggleState(id, name).value_or(false));
    return Value();
  });
  core.on("session_get_toggle_option", [toggleState](const Call& c) {
    auto on = toggleState(c.text("sessionId"), c.text("arg"));
    return on ? Value(*on) : Value();
  });
  core.on("session_get_toggle_option_sync", [toggleState](const Call& c) {
    return Value(toggleState(c.text("sessionId"), c.text("arg")).value_or(false));
  });
  core.on("session_get_option", [&s, peerOf, sessions](const Call& c) {
    // The privacy-mode implementation in use belongs to the session, not to the peer.
    if (c.text("arg") == "privacy-mode-impl-key") {
      auto session = sessions->find(c.text("sessionId"));
      if (!session) return Value();
      auto it = session->common.find("privacy-mode-impl-key");
      return it == session->common.end() || it->second.empty() ? Value() : Value(it->second);
    }
    auto peer = peerOf(c);
    return peer ? Value(s.peerOptions.get(*peer, c.text("arg"))) : Value();
  });
  core.on("session_peer_option", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) s.peerOptions.set(*peer, c.text("name"), c.text("value"));
    return Value();
  });
  core.on("session_get_peer_option", [&s, peerOf](const Call& c) {
    auto peer = peerOf(c);
    return Value(peer ? s.peerOptions.get(*peer, c.text("name")) : std::string());
  });
  core.on("session_get_frond_option", [&s, peerOf](const Call& c) {
    auto peer = peerOf(c);
    if (!peer) return Value();
    std::string v = s.peerFrondOptions.get(*peer, c.text("k"));
    return v.empty() ? Value() : Value(v);
  });
  core.on("session_set_frond_option", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) s.peerFrondOptions.set(*peer, c.text("k"), c.text("v"));
    return Value();
  });
  core.on("session_toggle_privacy_mode", [sessions](const Call& c) {
    const bool on = c.flag("on");
    const std::string impl = c.text("implKey");
    if (sessions->change(c.text("sessionId"), [&](Session& x) {
          x.sessionToggles["privacy-mode"] = on;
          x.common["privacy-mode-impl-key"] = on ? impl : "";
        })) {
      SimDisplays::instance().setPrivacy(c.text("sessionId"), on);
      postSessionEvent(c.text("sessionId"), {{"name", "update_privacy_mode"}});
    }
    return Value();
  });

  // Remote actions: recorded, never done (no secret goes into the record).
  for (auto [op, action] : std::initializer_list<std::pair<const char*, const char*>>{
           {"session_lock_screen", "lock-screen"},
           {"session_ctrl_alt_del", "ctrl-alt-del"},
           {"session_restart_remote_device", "restart-remote-device"},
           {"session_switch_sides", "switch-sides"},
           {"session_elevate_direct", "elevate"},
           {"session_elevate_with_logon", "elevate-with-logon"}}) {
    std::string name = action;
    core.on(op, [&s, peerOf, sessions, simulated, name](const Call& c) {
      const std::string peer = peerOf(c).value_or("");
      s.recordAction(name, {{"peer", peer}});
      if (!peer.empty() && simulated->peer(peer)) simulatedPeerAction(*sessions, peer, name);
      return Value();
    });
  }

  // A login password typed on the peer: recorded as a salted hash only, which a
  // test can check a password against.
  core.on("session_input_os_password", [&s, peerOf](const Call& c) {
    const std::string peer = peerOf(c).value_or("");
    s.recordAction("input-os-password", {{"peer", peer}, {"password_hash", hashPassword(c.text("value"))}});
    // The simulated peer signs in with any password that is not empty.
    if (!peer.empty() && !c.text("value").empty() && SimDisplays::instance().peerScreen(peer) == "locked")
      SimDisplays::instance().setPeerScreen(peer, "");
    return Value();
  });
  core.onControl("password_matches", [](const Json& args) {
    return Json(verifyPassword(args.value("password", ""), args.value("hash", "")));
  });

  // Terminals: answers without a peer; files are the file family's (handlers_files.cpp).
  // This side is Windows-style; a simulated peer answers its own platform.
  core.on("session_get_platform", [&s](const Call& c) {
    if (c.flag("isRemote"))
      if (auto peer = s.sessionPeer ? s.sessionPeer(c.text("sessionId")) : std::nullopt)
        if (std::string p = peer->value("platform", ""); !p.empty()) return Value(p);
    return Value(std::string("Windows"));
  });
  // Terminals: a real shell per remote terminal, in the peer's sandbox folder.
  core.on("session_open_terminal", [sessions, terminals](const Call& c) {
    const std::string id = c.text("sessionId");
    const int terminalId = static_cast<int>(c.integer("terminalId"));
    Json opened{{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", terminalId}};
    auto session = sessions->find(id);
    std::string error = session ? std::string() : std::string("No connection to the peer");
    bool existed = false;
    std::string replay;
    if (session)
      error = terminals->open(id, terminalId, static_cast<int>(c.integer("rows")), static_cast<int>(c.integer("cols")),
                              peerSandboxDir(session->peerId), &existed, session->peerId, &replay);
    opened["success"] = error.empty();
    opened["message"] = !error.empty()    ? error
                        : !replay.empty() ? "Reconnected to existing terminal with pending output"
                        : existed         ? "Reconnected to existing terminal"
                                          : "";
    if (!replay.empty()) opened["replay_terminal_output"] = true;
    // The shells this peer kept from an earlier session, for the window to reopen.
    opened["persistent_sessions"] = session ? Json(terminals->kept(session->peerId)) : Json::array();
    postSessionEvent(id, opened);
    if (!replay.empty())
      postSessionEvent(id, {{"name", "terminal_response"},
                            {"type", "data"},
                            {"terminal_id", terminalId},
                            {"data", base64Encode(replay)}});
    return Value();
  });
  core.on("session_send_terminal_input", [terminals](const Call& c) {
    terminals->input(c.text("sessionId"), static_cast<int>(c.integer("terminalId")), c.text("data"));
    return Value();
  });
  core.on("session_resize_terminal", [terminals](const Call& c) {
    terminals->resize(c.text("sessionId"), static_cast<int>(c.integer("terminalId")),
                      static_cast<int>(c.integer("rows")), static_cast<int>(c.integer("cols")));
    return Value();
  });
  core.on("session_close_terminal", [terminals](const Call& c) {
    const std::string id = c.text("sessionId");
    const int terminalId = static_cast<int>(c.integer("terminalId"));
    // A shell that runs answers with its own "closed" once it has gone.
    if (!terminals->close(id, terminalId))
      postSessionEvent(id, {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", terminalId},
                            {"exit_code", 0}});
    return Value();
  });
  registerForwardHandlers(core, s, sessions);

  // Voice calls and printing.
  // A simulated peer's user takes the call a moment later, unless it was withdrawn meanwhile.
  auto calls = std::make_shared<std::pair<std::mutex, std::map<std::string, uint64_t>>>();
  core.on("session_request_voice_call", [sessions, simulated, timers, calls](const Call& c) {
    const std::string id = c.text("sessionId");
    postSessionEvent(id, {{"name", "on_voice_call_waiting"}});
    // Over loopback the other product's user answers.
    const auto session = sessions->find(id);
    if (!session || !simulated->peer(session->peerId)) return Value();
    uint64_t generation = 0;
    {
      std::lock_guard lock(calls->first);
      generation = ++calls->second[id];
    }
    timers->schedule(id, std::chrono::milliseconds(1500), [id, generation, calls] {
      Core::instance().runOnCoreThread([id, generation, calls] {
        std::lock_guard lock(calls->first);
        auto it = calls->second.find(id);
        if (it != calls->second.end() && it->second == generation)
          postSessionEvent(id, {{"name", "on_voice_call_started"}});
      });
    });
    return Value();
  });
  core.on("session_close_voice_call", [calls](const Call& c) {
    const std::string id = c.text("sessionId");
    {
      std::lock_guard lock(calls->first);
      ++calls->second[id];
    }
    postSessionEvent(id, {{"name", "on_voice_call_closed"}, {"reason", ""}});
    return Value();
  });
  core.on("session_printer_response", [&s](const Call& c) {
    s.recordAction("print", {{"id", c.integer("id")}, {"printer", c.text("printerName")}});
    return Value();
  });

  // Audit of the connection.
  core.on("session_get_audit_server_sync", [&s](const Call& c) {
    std::string base = s.settingText("audit-server");
    return Value(base.empty() ? std::string() : base + "/api/audit/" + c.text("typ"));
  });
  core.on("session_get_audit_guid", [sessions](const Call& c) {
    auto session = sessions->find(c.text("sessionId"));
    return Value(session ? session->auditGuid : std::string());
  });
  core.on("session_set_audit_guid", [sessions](const Call& c) {
    sessions->change(c.text("sessionId"), [&](Session& x) { x.auditGuid = c.text("guid"); });
    return Value();
  });
  core.on("session_get_last_audit_note", [sessions](const Call& c) {
    auto session = sessions->find(c.text("sessionId"));
    return Value(session ? session->lastNote : std::string());
  });
  core.on("session_send_note", [sessions](const Call& c) {
    sessions->change(c.text("sessionId"), [&](Session& x) { x.lastNote = c.text("note"); });
    return Value();
  });

  // View settings, kept per peer, starting from the user's defaults.
  textSetting("session_get_view_style", "session_set_view_style", "view_style", "original");
  textSetting("session_get_scroll_style", "session_set_scroll_style", "scroll_style", "scrollauto");
  textSetting("session_get_image_quality", "session_set_image_quality", "image_quality", "balanced");
  // The running session takes the stored codec preference: the quality monitor names the codec now
  // in use (the peer's choice for "auto").
  core.on("session_change_prefer_codec", [&s, peerOf](const Call& c) {
    auto peer = peerOf(c);
    if (!peer) return Value();
    const std::string pref = s.peerOptions.get(*peer, "codec-preference");
    std::string format = "VP9";
    for (auto [key, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"vp8", "VP8"}, {"av1", "AV1"}, {"h264", "H264"}, {"h265", "H265"}})
      if (pref == key) format = name;
    const std::string i444 = s.peerOptions.get(*peer, "i444") == "Y" ? "4:4:4" : "4:2:0";
    postSessionEvent(c.text("sessionId"), {{"name", "update_quality_status"}, {"codec_format", format}, {"chroma", i444}});
    return Value();
  });
  // A simulated peer's picture follows the quality asked.
  core.on("session_set_image_quality", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) {
      s.peerOptions.set(*peer, "image_quality", c.text("value"));
      applyImageQuality(c.text("sessionId"), *peer);
    }
    return Value();
  });
  core.on("session_get_edge_scroll_edge_thickness", [peerOf, numberOr](const Call& c) {
    auto peer = peerOf(c);
    return peer ? Value(numberOr(*peer, "edge-scroll-edge-thickness", 100)) : Value();
  });
  core.on("session_set_edge_scroll_edge_thickness", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c))
      s.peerOptions.set(*peer, "edge-scroll-edge-thickness", std::to_string(c.integer("value")));
    return Value();
  });
  core.on("session_get_custom_image_quality", [peerOf, numberOr](const Call& c) {
    auto peer = peerOf(c);
    if (!peer) return Value();
    return Value(std::vector<int32_t>{static_cast<int32_t>(numberOr(*peer, "custom_image_quality", 50))});
  });
  core.on("session_set_custom_image_quality", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) {
      s.peerOptions.set(*peer, "custom_image_quality", std::to_string(c.integer("value")));
      applyImageQuality(c.text("sessionId"), *peer);
    }
    return Value();
  });
  core.on("session_set_custom_fps", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) s.peerOptions.set(*peer, "custom-fps", std::to_string(c.integer("fps")));
    return Value();
  });
  core.on("session_get_trackpad_speed", [peerOf, numberOr](const Call& c) {
    auto peer = peerOf(c);
    return peer ? Value(numberOr(*peer, "trackpad-speed", 100)) : Value();
  });
  core.on("session_set_trackpad_speed", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) s.peerOptions.set(*peer, "trackpad-speed", std::to_string(c.integer("value")));
    return Value();
  });
  // The empty text leaves the choice to the user's default.
  core.on("session_get_reverse_mouse_wheel_sync", [&s, peerOf](const Call& c) {
    auto peer = peerOf(c);
    return peer ? Value(s.peerOptions.get(*peer, "reverse_mouse_wheel")) : Value();
  });
  core.on("session_set_reverse_mouse_wheel", [&s, peerOf](const Call& c) {
    if (auto peer = peerOf(c)) s.peerOptions.set(*peer, "reverse_mouse_wheel", c.text("value"));
    return Value();
  });

  core.onControl("sessions", [sessions](const Json&) {
    Json out = Json::array();
    std::lock_guard lock(sessions->mutex);
    for (const auto& [id, session] : sessions->byId)
      out.push_back({{"sessionId", id},
                     {"peer", session.peerId},
                     {"connType", session.connType},
                     {"displays", session.displays}});
    return out;
  });
  // Simulated peers: the table, and the changes a test commands on a live peer,
  // heard by every session to that peer.
  core.onControl("sim_peers", [simulated](const Json&) { return Json(simulated->list()); });
  core.onControl("sim_peer_put", [simulated](const Json& args) {
    simulated->put(args);
    return Json(true);
  });
  auto broadcast = [sessions, simulated, takeScreenshot](const SimPeers::Change& change) {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(sessions->mutex);
      for (const auto& [id, session] : sessions->byId)
        if (session.peerId == change.peer) ids.push_back(id);
    }
    // Frames take the new sizes at once, ahead of the notice, as a real peer's may.
    if (auto p = simulated->peer(change.peer); p && p->contains("displays"))
      for (const auto& id : ids) SimDisplays::instance().setDisplays(id, displayRects((*p)["displays"]));
    if (change.screenshot)
      for (const auto& id : ids) takeScreenshot(id, 0);
    Core::instance().runOnCoreThread([ids, change] {
      for (const auto& id : ids) {
        for (const auto& e : change.events) postSessionEvent(id, e);
        if (change.closed) postSessionText(id, "close");
      }
    });
    return static_cast<int64_t>(ids.size());
  };
  core.onControl("sim_peer_command", [simulated, broadcast](const Json& args) {
    return Json(broadcast(simulated->command(args)));
  });
  // A simulated peer switches a display to the size asked: the display information it sends
  // and its frames take the new size.
  core.on("session_change_resolution", [simulated, broadcast, peerOf](const Call& c) {
    auto peer = peerOf(c);
    const int64_t width = c.integer("width"), height = c.integer("height");
    if (!peer || !simulated->isSimulated(*peer) || width <= 0 || height <= 0) return Value();
    try {
      broadcast(simulated->command({{"peer", *peer},
                                    {"command", "change_resolution"},
                                    {"index", c.integer("display")},
                                    {"width", width},
                                    {"height", height}}));
    } catch (const std::exception&) {
      // A display the peer does not have: nothing changes.
    }
    return Value();
  });
  // The peer's virtual display driver plugs displays in and out; every session to it hears.
  core.on("session_toggle_virtual_display", [simulated, broadcast, peerOf](const Call& c) {
    auto peer = peerOf(c);
    if (!peer || !simulated->isSimulated(*peer)) return Value();
    try {
      broadcast(simulated->command(
          {{"peer", *peer}, {"command", "toggle_virtual_display"}, {"index", c.integer("index")}, {"on", c.flag("on")}}));
    } catch (const std::exception&) {
      // A peer without the driver, or an index it does not know: nothing changes.
    }
    return Value();
  });
  InputAccess access;
  access.peerOf = [sessions](const std::string& id) -> std::optional<std::string> {
    auto session = sessions->find(id);
    if (!session) return std::nullopt;
    return session->peerId;
  };
  access.controlGranted = [simulated](const std::string& peer) {
    auto p = simulated->peer(peer);
    if (!p || !p->contains("permissions")) return true;
    const auto& perms = (*p)["permissions"];
    return !(perms.contains("keyboard") && perms["keyboard"].is_boolean() && !perms["keyboard"].get<bool>());
  };
  access.takenByShortcut = [&s](const Call& c) { return s.shortcutKeyFilter && s.shortcutKeyFilter(c); };
  // Ctrl+C and Ctrl+V on a simulated peer copy files between the computers; a peer whose
  // table names "file_clipboard_fails_at" fails its copies at that percent.
  access.onKey = [fileClipboard, sessions, simulated](const std::string& id, int usage, bool down) {
    auto session = sessions->find(id);
    if (!session) return;
    auto peer = simulated->peer(session->peerId);
    if (!peer) return;  // another product's files are its own
    int failAt = -1;
    if (auto f = peer->find("file_clipboard_fails_at"); f != peer->end() && f->is_number_integer()) failAt = f->get<int>();
    fileClipboard->key(id, usage, down, failAt < 0 ? std::nullopt : std::optional<int>(failAt));
  };
  // {"sessionId", "direction": "receiving" | "sending", "failAt"?, "holdAt"?, "stepMs"?}: a copy starts at once.
  // {"sessionId"} alone: the transfer that runs, or null.
  core.onControl("sim_file_clipboard", [fileClipboard](const Json& a) {
    const std::string id = a.value("sessionId", "");
    if (a.contains("stepMs")) fileClipboard->setStepMs(a["stepMs"].get<int>());
    if (!a.contains("direction")) return fileClipboard->state(id);
    std::optional<int> failAt;
    if (a.contains("failAt") && a["failAt"].is_number_integer()) failAt = a["failAt"].get<int>();
    std::optional<int> holdAt;
    if (a.contains("holdAt") && a["holdAt"].is_number_integer()) holdAt = a["holdAt"].get<int>();
    fileClipboard->start(id, a["direction"] == "receiving", failAt, holdAt);
    return Json(true);
  });
  registerInputHandlers(core, std::move(access));
  core.onControl("post_session_event", [](const Json& args) {
    postSessionEvent(args.value("sessionId", ""), args.value("event", Json::object()));
    return Json(true);
  });
}

}  // namespace cvx::core
