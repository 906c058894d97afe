#pragma once
// Starting the local remote-desktop-protocol client at a tunnel's local end. On
// Windows the system's client is started with the address; elsewhere there is no
// such client, and the start is recorded as the action "new-rdp" instead.

#include <string>

namespace cvx::core {

struct CoreState;

struct RdpStart {
  std::string peerId;
  int localPort = 0;   // the tunnel's end on 127.0.0.1
  int remotePort = 0;  // the peer's protocol port the tunnel reaches
  std::string username;
};

// What a start for the peer uses: its protocol port (the peer option "rdp_port", 3389 when
// unset or unusable) and its user name ("rdp_username"); the local port is the caller's.
RdpStart rdpStartFor(CoreState& s, const std::string& peerId);

// An error text when the client could not be started, else empty. The peer's
// protocol password never goes into the record.
std::string startRdpClient(CoreState& s, const RdpStart& start);

}  // namespace cvx::core
