// Runs the support-session stand-in on loopback until it is ended (for manual runs of the launcher).
// It also answers the technician's paths with a demo fleet: "tech@example.test" / "correct horse",
// and "mfa@example.test" with the code "246810"; "/mailbox" shows the last e-mail sign-in link.
// With --technician NAME a technician asks to connect after the first poll; approving connects them
// one poll later.
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

#include "loopback_registry.h"
#include "ready_assist_stand_in.h"

namespace {
volatile std::sig_atomic_t ended = 0;
void onSignal(int) { ended = 1; }

// The customer's engine is online once it published its ID from a process that still runs.
bool engineOnline(const std::string& target) { return cvx::core::loopback::lookup(target).has_value(); }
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
  service.withSession([](zr::service::SessionScript& s) {
    s.connectOnNextPoll = true;
    s.engineOnline = engineOnline;
  });
  const int64_t now = service.management().now();
  zr::service::seedDemoFleet(service.management(), now);
  zr::service::seedMoreComputers(service.management(), now);
  zr::service::seedCheckIns(service.management(), now);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::cout << service.origin() << std::endl;
  bool asked = technician.empty();
  std::size_t logged = 0;
  while (!ended) {
    // One line per request, for scripts that follow the session.
    const auto seen = service.requests();
    for (; logged < seen.size(); ++logged)
    {
      // The launcher's paths carry no secret in their bodies; the technician's do (passwords,
      // codes), so only their method and path are shown.
      const auto& r = seen[logged];
      if (r.path.rfind("/api/ready-assist/", 0) == 0 && r.path.find("/requests/") == std::string::npos &&
          r.path != "/api/ready-assist/request")
        std::cout << "request " << r.path << " " << r.body << std::endl;
      else
        std::cout << "request " << r.method << " " << r.path.substr(0, r.path.find('?')) << std::endl;
    }
    if (!asked && service.count("/api/ready-assist/poll") > 0) {
      service.requestSupport(technician);
      asked = true;
    }
    ::usleep(100000);
  }
  return 0;
}
