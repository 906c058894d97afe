#pragma once
// Simulated remote peers: what a connection to one of them raises, and the
// changes a test can command on a live peer. The peers and their facts are
// data (sim_peers.json, built into the library); tests add or replace peers
// through the control surface rather than through code of their own.

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cvx::core {

using SimJson = nlohmann::ordered_json;

// The text of sim_peers.json.
const char* simPeersBuiltinText();

class SimPeers {
public:
  SimPeers();

  bool isSimulated(const std::string& id) const;
  // The peer's live facts, none for an unknown id.
  std::optional<SimJson> peer(const std::string& id) const;
  // Adds a peer or replaces the one with the same id; a peer without an id is refused.
  void put(const SimJson& peer);
  // Back to the built-in table.
  void reset();
  SimJson list() const;

  // The session events a new connection raises, in order; none for an unknown peer.
  // `withDisplays` is false for kinds that show no screen (file transfer, terminal, ...).
  std::vector<SimJson> connectEvents(const std::string& id, bool withDisplays) const;

  // What a command did to a peer: the events every session of the peer hears, and
  // whether the peer ended those sessions.
  struct Change {
    std::string peer;
    std::vector<SimJson> events;
    bool closed = false;
    // The peer took a screenshot of its first display for each session.
    bool screenshot = false;
  };
  // Commands: "add_display" {display}, "remove_display" {index}, "change_resolution"
  // {index, width, height}, "set_permission" {name, value}, "close" {text?}, "event" {event},
  // "restart", "go_offline", "come_online", "print_job" {path?, id?}, "screenshot" {msg?},
  // "toggle_virtual_display" {index, on}.
  // Throws std::invalid_argument for an unknown peer, command or index.
  Change command(const SimJson& args);

  // The "peer_info" event of the peer as it is now.
  static SimJson peerInfoEvent(const SimJson& peer);
  static SimJson displaysText(const SimJson& peer);

private:
  SimJson& live(const std::string& id);
  mutable std::mutex mutex_;
  std::map<std::string, SimJson> peers_;
  int64_t printJobs_ = 0;
};

}  // namespace cvx::core
