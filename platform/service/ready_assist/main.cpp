// Runs the support-session stand-in on loopback until it is ended (for manual runs of the launcher).
// With --technician NAME a technician asks to connect after the first poll; approving connects them
// one poll later.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "ready_assist_stand_in.h"

namespace {
volatile std::sig_atomic_t ended = 0;
void onSignal(int) { ended = 1; }
}  // namespace

int main(int argc, char** argv) {
  zr::service::ReadyAssistStandIn::Options options;
  std::string technician;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--port")
      options.port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    else if (key == "--cert")
      options.certFile = argv[i + 1];
    else if (key == "--key")
      options.keyFile = argv[i + 1];
    else if (key == "--technician")
      technician = argv[i + 1];
  }
  zr::service::ReadyAssistStandIn service(options);
  std::string error;
  if (!service.start(&error)) {
    std::cerr << error << std::endl;
    return 1;
  }
  service.withSession([](zr::service::SessionScript& s) { s.connectOnNextPoll = true; });
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::cout << service.origin() << std::endl;
  bool asked = technician.empty();
  std::size_t logged = 0;
  while (!ended) {
    // One line per request, for scripts that follow the session.
    const auto seen = service.requests();
    for (; logged < seen.size(); ++logged)
      std::cout << "request " << seen[logged].path << " " << seen[logged].body << std::endl;
    if (!asked && service.count("/api/ready-assist/poll") > 0) {
      service.requestSupport(technician);
      asked = true;
    }
    ::usleep(100000);
  }
  return 0;
}
