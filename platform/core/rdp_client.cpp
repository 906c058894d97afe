#include "rdp_client.h"

#include "state.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace cvx::core {

#ifdef _WIN32
std::string startRdpClient(CoreState&, const RdpStart& start) {
  std::wstring command = L"mstsc.exe /v:127.0.0.1:" + std::to_wstring(start.localPort);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "Failed to start the remote desktop client";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return "";
}
#else
std::string startRdpClient(CoreState& s, const RdpStart& start) {
  s.recordAction("new-rdp", {{"peer", start.peerId},
                             {"local_port", start.localPort},
                             {"remote_port", start.remotePort},
                             {"username", start.username}});
  return "";
}
#endif

}  // namespace cvx::core
