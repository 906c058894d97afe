/*
 * Keeps a mutex-guarded table of peers as JSON, filled from the built-in text, and turns
 * connections and commands into lists of session events. Readers get copies made under the lock,
 * so connectEvents works on a snapshot, while command holds the lock throughout and edits the
 * stored peer in place through live. Nothing is sent from here: the events go back to the caller,
 * for commands inside a Change. The peer and display events carry numbers as decimal text and
 * nested lists as JSON dumped into a string.
 */
#include "sim_peers.h"

#include "sim_gate.h"

#include <algorithm>
#include <stdexcept>

namespace cvx::core {

namespace {

// A missing key reads as "false"; a key that holds something other than a boolean makes value()
// throw.
std::string flagText(const SimJson& j, const char* key) { return j.value(key, false) ? "true" : "false"; }

// Gives one line without indentation. The replace handler substitutes invalid UTF-8, where the
// default handler would throw in the middle of building an event.
std::string compact(const SimJson& j) { return j.dump(-1, ' ', false, SimJson::error_handler_t::replace); }

SimJson messageBox(const std::string& type, const std::string& title, const std::string& text, bool retry) {
  return {{"name", "msgbox"}, {"type", type}, {"title", title},
          {"text", text},     {"link", ""},   {"hasRetry", retry ? "true" : "false"}};
}

SimJson permissionEvent(const std::string& name, bool value) {
  return {{"name", "permission"}, {name, value ? "true" : "false"}};
}

// The callers use the result directly for operator[] and erase, so the range must be settled here.
// With two displays 0 and 1 pass, while -1, 2, 1.0 and "1" throw.
int indexArg(const SimJson& args, const SimJson& displays) {
  if (!args.contains("index") || !args["index"].is_number_integer())
    throw std::invalid_argument("the command needs an integer index");
  const int i = args["index"].get<int>();
  if (i < 0 || i >= static_cast<int>(displays.size())) throw std::invalid_argument("no display " + std::to_string(i));
  return i;
}

}  // namespace

SimPeers::SimPeers() { reset(); }

void SimPeers::reset() {
  // Parsed before the table is touched, so text that does not parse throws while the old peers are
  // still in place.
  const SimJson table = SimJson::parse(simPeersBuiltinText());
  std::lock_guard lock(mutex_);
  peers_.clear();
  for (const auto& p : table.at("peers")) peers_[p.at("id").get<std::string>()] = p;
}

bool SimPeers::isSimulated(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return peers_.count(id) != 0;
}

namespace {
// A technician's peer id names the engine id, then its rendezvous route and key
// ("<id>/r@host:port?key=..."): the route leads to the simulated peer of that id.
std::string routedId(const std::string& id) {
  // "123/r@host" gives "123", while "123/x" stays whole and so finds only a peer stored under
  // exactly that id.
  const auto slash = id.find("/r@");
  return slash == std::string::npos ? id : id.substr(0, slash);
}
}  // namespace

// Returns a copy made under the lock, so later commands do not show in it and the caller may keep
// it without locking.
std::optional<SimJson> SimPeers::peer(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(routedId(id));
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

// Replaces the whole record without merging, so facts absent from `peer` are gone afterwards.
void SimPeers::put(const SimJson& peer) {
  if (!peer.is_object() || !peer.contains("id") || !peer["id"].is_string())
    throw std::invalid_argument("a simulated peer needs a text id");
  std::lock_guard lock(mutex_);
  peers_[peer["id"].get<std::string>()] = peer;
}

SimJson SimPeers::list() const {
  std::lock_guard lock(mutex_);
  SimJson out = SimJson::array();
  for (const auto& [id, p] : peers_) out.push_back(p);
  return out;
}

// The caller must already hold mutex_, and must keep it for as long as it uses the reference. It
// does not lock by itself because std::mutex is not recursive and command already owns it.
SimJson& SimPeers::live(const std::string& id) {
  auto it = peers_.find(routedId(id));
  if (it == peers_.end()) throw std::invalid_argument("no simulated peer " + id);
  return it->second;
}

namespace {

// A virtual display plugged in or out: the numbering driver keeps the numbers 1 to 4, the counting
// one a count up to 4; index -1 with off plugs out all. Virtual displays follow the physical
// ones to the right, each 1920 x 1080 with no original size (any size may be typed for it), and the peer announces its additions and its displays.
void toggleVirtualDisplay(SimJson& p, int index, bool on, SimPeers::Change& change) {
  SimJson& additions = p["platform_additions"];
  // operator[] yields null for a peer without additions, and value() below throws on anything but
  // an object.
  if (!additions.is_object()) additions = SimJson::object();
  const std::string driver = additions.value("idd_impl", "");
  std::vector<int> numbers;
  if (driver == "corvidex_idd") {
    const SimJson list = additions.value("corvidex_virtual_displays", SimJson::array());
    for (const auto& n : list)
      if (n.is_number_integer()) numbers.push_back(n.get<int>());
    if (index == -1 && !on) {
      numbers.clear();
    } else if (index >= 1 && index <= 4) {
      // Removing the number first keeps it unique: plugging 3 into [1, 3] gives [1] and then [1,
      // 3] again. With `on` false this line is the whole removal, and a number that is not plugged
      // changes nothing.
      std::erase(numbers, index);
      if (on) numbers.push_back(index);
      std::sort(numbers.begin(), numbers.end());
    } else {
      throw std::invalid_argument("no virtual display " + std::to_string(index));
    }
    additions["corvidex_virtual_displays"] = numbers;
  } else if (driver == "amyuni_idd") {
    // Index 0 moves the count by one step within 0 to 4, so plugging at 4 stays at 4 and
    // unplugging at 0 stays at 0.
    int count = additions.value("amyuni_virtual_displays", 0);
    if (index == -1 && !on)
      count = 0;
    else if (index == 0)
      count = std::clamp(count + (on ? 1 : -1), 0, 4);
    else
      throw std::invalid_argument("the counting driver plugs by count only");
    additions["amyuni_virtual_displays"] = count;
    // Numbers 1 to `count` are made up here so that both drivers share the placement code below.
    for (int i = 1; i <= count; ++i) numbers.push_back(i);
  } else {
    throw std::invalid_argument("the peer has no virtual display driver");
  }
  SimJson& displays = p["displays"];
  // The list is rebuilt rather than patched: physical displays are kept, virtual ones are dropped
  // and made anew from `numbers`. Physical displays ending at x 3200 put the first virtual one at
  // 3200 and the second at 5120, so unplugging a lower number moves the later ones left.
  SimJson kept = SimJson::array();
  int right = 0;
  for (const auto& d : displays)
    if (!d.contains("virtual")) {
      kept.push_back(d);
      right = std::max(right, d.value("x", 0) + d.value("width", 0));
    }
  for (int n : numbers) {
    // The "virtual" key is what the next call uses to tell these entries from physical displays.
    kept.push_back({{"x", right}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", 0},
                    {"original_width", 0}, {"original_height", 0}, {"scaled_width", 1920}, {"virtual", n}});
    right += 1920;
  }
  // `displays` refers into the stored peer, so this must come before the event below dumps it.
  displays = std::move(kept);
  change.events.push_back({{"name", "sync_platform_additions"}, {"platform_additions", compact(additions)}});
  change.events.push_back({{"name", "sync_peer_info"}, {"displays", compact(displays)}});
}

}  // namespace

SimJson SimPeers::displaysText(const SimJson& peer) { return compact(peer.value("displays", SimJson::array())); }

// Each fact has a default, so a sparse peer still yields the full set of fields, with empty text,
// "false", "0", "[]" or "{}" for what it lacks.
SimJson SimPeers::peerInfoEvent(const SimJson& p) {
  SimJson e = {{"name", "peer_info"},
               {"username", p.value("username", "")},
               {"hostname", p.value("hostname", "")},
               {"platform", p.value("platform", "")},
               {"sas_enabled", flagText(p, "sas_enabled")},
               {"displays", displaysText(p)},
               {"version", p.value("version", "")},
               {"features", compact(p.value("features", SimJson::object()))},
               {"current_display", std::to_string(p.value("current_display", 0))},
               {"resolutions", compact(p.value("resolutions", SimJson::array()))},
               {"platform_additions", compact(p.value("platform_additions", SimJson::object()))}};
  return e;
}

// Takes the lock only inside peer() and builds everything from that copy, so all events describe
// the same moment even if a command runs meanwhile. Permissions go out before peer_info, and the
// success message comes last.
std::vector<SimJson> SimPeers::connectEvents(const std::string& id, bool withDisplays) const {
  auto p = peer(id);
  if (!p) return {};
  std::vector<SimJson> out;
  out.push_back(messageBox("connecting", "Connecting...", "Connection in progress. Please wait.", false));
  const SimJson conn = p->value("connection", SimJson::object());
  out.push_back({{"name", "connection_ready"},
                 {"secure", flagText(conn, "secure")},
                 {"direct", flagText(conn, "direct")},
                 {"stream_type", conn.value("stream_type", "")}});
  const SimJson permissions = p->value("permissions", SimJson::object());
  // A permission that is not a boolean counts as not granted. items() only refers to its object,
  // so the named local above has to outlive the loop.
  for (const auto& [name, value] : permissions.items())
    out.push_back(permissionEvent(name, value.is_boolean() && value.get<bool>()));
  SimJson info = peerInfoEvent(*p);
  if (!withDisplays) {
    // These fields are JSON inside text, so the empty list is the string "[]" and not an empty
    // array.
    info["displays"] = "[]";
    info["resolutions"] = "[]";
  }
  out.push_back(std::move(info));
  if (withDisplays) out.push_back(messageBox("success", "Successful", "Connected, waiting for image...", false));
  return out;
}

// The lock covers the lookup, the edit and the building of events, so the events match the state
// the command left. Change::peer keeps the id as the caller wrote it, including a route if it has
// one.
SimPeers::Change SimPeers::command(const SimJson& args) {
  const std::string id = args.value("peer", "");
  const std::string what = args.value("command", "");
  std::lock_guard lock(mutex_);
  SimJson& p = live(id);
  Change change;
  change.peer = id;
  SimJson& displays = p["displays"];
  if (!displays.is_array()) displays = SimJson::array();
  if (what == "add_display") {
    if (!args.contains("display") || !args["display"].is_object())
      throw std::invalid_argument("add_display needs a display object");
    displays.push_back(args["display"]);
    change.events.push_back({{"name", "sync_peer_info"}, {"displays", displaysText(p)}});
  } else if (what == "remove_display") {
    // indexArg throws before erase can run with a bad position. Later displays move down by one
    // index.
    displays.erase(displays.begin() + indexArg(args, displays));
    change.events.push_back({{"name", "sync_peer_info"}, {"displays", displaysText(p)}});
  } else if (what == "change_resolution") {
    const int i = indexArg(args, displays);
    SimJson& d = displays[i];
    // A missing width or height keeps the display's present value, so one side can be changed
    // alone.
    d["width"] = args.value("width", d.value("width", 0));
    d["height"] = args.value("height", d.value("height", 0));
    d["scaled_width"] = d["width"];
    change.events.push_back({{"name", "switch_display"},
                             {"display", std::to_string(i)},
                             {"x", std::to_string(d.value("x", 0))},
                             {"y", std::to_string(d.value("y", 0))},
                             {"width", std::to_string(d.value("width", 0))},
                             {"height", std::to_string(d.value("height", 0))},
                             {"cursor_embedded", std::to_string(d.value("cursor_embedded", 0))},
                             {"resolutions", compact(p.value("resolutions", SimJson::array()))},
                             {"original_width", std::to_string(d.value("original_width", -1))},
                             {"original_height", std::to_string(d.value("original_height", -1))}});
  } else if (what == "set_permission") {
    const std::string name = args.value("name", "");
    if (name.empty() || !args.contains("value") || !args["value"].is_boolean())
      throw std::invalid_argument("set_permission needs a name and a boolean value");
    // Creates the "permissions" object or the name when the peer has none, so permissions unknown
    // so far can be set too.
    p["permissions"][name] = args["value"];
    change.events.push_back(permissionEvent(name, args["value"].get<bool>()));
  } else if (what == "close") {
    // The stored peer stays as it is; only the message and the `closed` flag tell that its
    // sessions ended.
    change.events.push_back(
        messageBox("error", "Connection Error", args.value("text", std::string("Remote desktop closed")), false));
    change.closed = true;
  } else if (what == "restart") {
    // Its sessions reconnect on their own; the peer is back at once.
    change.events.push_back(SimGate::restarting());
  } else if (what == "go_offline") {
    p["offline"] = true;
    change.events.push_back(SimGate::offline());
  } else if (what == "come_online") {
    // Leaves no "offline" key at all rather than a false one, and raises no event.
    p.erase("offline");
  } else if (what == "print_job") {
    // The peer prints to this computer: the core took the job into a file and asks where it goes.
    const auto id = args.contains("id") ? args["id"] : SimJson(++printJobs_);
    // `id` here is the job's and hides the peer's. The counter moves only when the command brings
    // no id, starts at 1 and is not restarted by reset().
    change.events.push_back({{"name", "printer_request"},
                             {"id", id},
                             {"path", args.value("path", std::string("C:\\Users\\Public\\print-job.pdf"))}});
  } else if (what == "screenshot") {
    // The answer to a screenshot request: empty "msg" when the picture is ready, else why not.
    change.events.push_back({{"name", "screenshot"}, {"msg", args.value("msg", std::string())}});
    // A non-empty "msg" is a failure text, so the event still goes out but no picture is flagged.
    change.screenshot = args.value("msg", std::string()).empty();
  } else if (what == "toggle_virtual_display") {
    toggleVirtualDisplay(p, args.value("index", 0), args.value("on", false), change);
  } else if (what == "event") {
    if (!args.contains("event") || !args["event"].is_object())
      throw std::invalid_argument("event needs an event object");
    change.events.push_back(args["event"]);
  } else {
    throw std::invalid_argument("unknown simulated peer command: " + what);
  }
  return change;
}

}  // namespace cvx::core
