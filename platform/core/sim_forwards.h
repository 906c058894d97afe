#pragma once
// The peer side of port forwards for simulated peers: each rule listens on a
// port of 127.0.0.1 and the simulated peer, which lives on this machine,
// connects each accepted connection to the rule's target itself. One thread
// carries every connection with non-blocking sockets, so no call of the core
// ever waits on a socket. Targets are 127.0.0.1 and localhost only: nothing
// the stand-in carries leaves this machine.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cvx::core {

// Whether a simulated peer reaches `host`.
bool simForwardHostAllowed(const std::string& host);

class SimForwards {
public:
  SimForwards();
  ~SimForwards();
  SimForwards(const SimForwards&) = delete;
  SimForwards& operator=(const SimForwards&) = delete;

  // Listens on 127.0.0.1:localPort (0: a port the system picks, written back) for the
  // session; the error text when the port cannot be opened, else empty. A rule of the
  // session on that port already takes the new target and keeps its listener.
  std::string listen(const std::string& sessionId, int& localPort, const std::string& host, int remotePort);
  // Stops the rule's listener and ends the connections it carries.
  void stop(const std::string& sessionId, int localPort);
  // Stops the session's listeners and ends the connections they carry.
  void closeSession(const std::string& sessionId);
  void closeAll();
  // The connections being carried now (for tests).
  int carried();

private:
  struct Listener {
    int fd = -1;
    std::string host;
    int remotePort = 0;
  };
  struct Link;
  using Key = std::pair<std::string, int>;
  void run();
  void wake();
  void acceptFrom(const Key& key, const Listener& l);

  std::mutex mutex_;
  std::map<Key, Listener> listeners_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<int> toClose_;
  int wakeFds_[2] = {-1, -1};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cvx::core
