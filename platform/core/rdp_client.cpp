/*
 * Prepares and performs the start of a remote desktop client on a tunnel's local end. rdpStartFor
 * gathers the peer's stored options, the caller adds the local port, and startRdpClient either
 * launches the system's client or records the start, depending on the platform.
 */
#include "rdp_client.h"

#include "state.h"

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cvx::core {

RdpStart rdpStartFor(CoreState& s, const std::string& peerId) {
  RdpStart start;
  start.peerId = peerId;
  start.remotePort = 3389;
  try {
    // stoi throws on empty or non-numeric text and on a number too large for int; the empty
    // handler then keeps 3389. "70000" parses but fails the range test, with the same result.
    const int port = std::stoi(s.peerOptions.get(peerId, "rdp_port"));
    if (port > 0 && port <= 65535) start.remotePort = port;
  } catch (const std::exception&) {
  }
  start.username = s.peerOptions.get(peerId, "rdp_username");
  return start;
}

#ifdef _WIN32
std::string startRdpClient(CoreState&, const RdpStart& start) {
  std::wstring command = L"mstsc.exe /v:127.0.0.1:" + std::to_wstring(start.localPort);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "Failed to start the remote desktop client";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return "";
}
#else
std::string startRdpClient(CoreState& s, const RdpStart& start) {
  // A user trying the tunnel by hand points a client of their own at it.
  std::fprintf(stderr, "corvidex: a remote desktop tunnel listens on 127.0.0.1:%d (no client to start here)\n",
               start.localPort);
  s.recordAction("new-rdp", {{"peer", start.peerId},
                             {"local_port", start.localPort},
                             {"remote_port", start.remotePort},
                             {"username", start.username}});
  return "";
}
#endif

}  // namespace cvx::core
