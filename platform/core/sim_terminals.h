#pragma once
// The peer side of terminals: each remote terminal is a real shell in a
// pseudo-terminal, started in the peer's sandbox folder. One reader thread
// watches every shell; what a shell writes is raised as "terminal_response"
// events from the core's thread, so no window's thread ever waits on a shell.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace cvx::core {

// The folder that stands for a peer's file system (created when missing).
std::string peerSandboxDir(const std::string& peerId);

class SimTerminals {
public:
  using Raise = std::function<void(const std::string& sessionId, nlohmann::ordered_json event)>;
  explicit SimTerminals(Raise raise);
  ~SimTerminals();

  // Starts the shell; an error text when it could not start, else empty. Opening a
  // terminal that runs already keeps it (the peer side keeps its shells).
  std::string open(const std::string& sessionId, int terminalId, int rows, int cols, const std::string& dir,
                   bool* existed = nullptr);
  bool input(const std::string& sessionId, int terminalId, const std::string& bytes);
  bool resize(const std::string& sessionId, int terminalId, int rows, int cols);
  // Ends the shell; its "closed" event follows when it has gone.
  bool close(const std::string& sessionId, int terminalId);
  void closeSession(const std::string& sessionId);
  void closeAll();

private:
  struct Shell {
    int fd = -1;
    int pid = -1;
  };
  using Key = std::pair<std::string, int>;
  void run();
  void wake();

  Raise raise_;
  std::mutex mutex_;
  std::map<Key, Shell> shells_;
  int wakeFds_[2] = {-1, -1};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cvx::core
