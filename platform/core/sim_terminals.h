#pragma once
// The peer side of terminals: each remote terminal is a real shell in a
// pseudo-terminal, started in the peer's sandbox folder. One reader thread
// watches every shell; what a shell writes is raised as "terminal_response"
// events from the core's thread, so no window's thread ever waits on a shell.
// Output is flow-controlled as a real connection's is: a shell's pty is not read
// while more than a window of its output has not been taken by the module, so a
// flood slows the shell, not the product, and is bounded on both sides.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cvx::core {

// The folder that stands for a peer's file system (created when missing).
std::string peerSandboxDir(const std::string& peerId);

class SimTerminals {
public:
  // `hold` (output only) is to be kept until the module has taken the event; its release
  // returns the output's credit.
  using Raise =
      std::function<void(const std::string& sessionId, nlohmann::ordered_json event, std::shared_ptr<void> hold)>;
  explicit SimTerminals(Raise raise);
  ~SimTerminals();

  // Kept shells of one peer at most; beyond it the oldest is ended.
  static constexpr size_t kMaxKeptPerPeer = 16;
  // What a shell wrote last, replayed when a kept shell is taken up again.
  static constexpr size_t kHistoryBytes = 32 * 1024;
  // Output of one shell that may be on its way to the module at once: enough that the shell
  // goes on writing while the window takes what came before (at 64 KB `cat` waited on each
  // round of wake-ups between the threads, most of all on a loaded machine).
  static constexpr int64_t kWindowBytes = 256 * 1024;
  static constexpr size_t kReadBytes = 16 * 1024;

  // Starts the shell; an error text when it could not start, else empty. Opening a
  // terminal that runs already keeps it; opening one that `keep` kept for `peerId`
  // takes that shell up again and gives what it wrote in `replay`.
  std::string open(const std::string& sessionId, int terminalId, int rows, int cols, const std::string& dir,
                   bool* existed = nullptr, const std::string& peerId = {}, std::string* replay = nullptr);
  bool input(const std::string& sessionId, int terminalId, const std::string& bytes);
  bool resize(const std::string& sessionId, int terminalId, int rows, int cols);
  // Ends the shell; its "closed" event follows when it has gone.
  bool close(const std::string& sessionId, int terminalId);
  void closeSession(const std::string& sessionId);
  // The session ends and its peer keeps its shells ("terminal-persistent"): they run
  // on, detached, until a later session of the peer opens them by their ids.
  void keep(const std::string& sessionId, const std::string& peerId);
  // The ids of the shells kept for a peer, ascending.
  std::vector<int> kept(const std::string& peerId);
  void closeAll();

private:
  // The reader's wake-up pipe; shared with the credits in flight, which may come back late.
  struct Wake {
    Wake();
    ~Wake();
    void ping() const;
    int fds[2] = {-1, -1};
  };
  // Output on its way to the module; its end gives the bytes back and wakes the reader.
  struct Credit {
    Credit(std::shared_ptr<std::atomic<int64_t>> f, std::shared_ptr<Wake> w, int64_t n)
        : inFlight(std::move(f)), wake(std::move(w)), bytes(n) {}
    ~Credit();
    std::shared_ptr<std::atomic<int64_t>> inFlight;
    std::shared_ptr<Wake> wake;
    int64_t bytes;
  };
  struct Shell {
    int fd = -1;
    int pid = -1;
    std::string history;
    uint64_t keptAt = 0;
    std::shared_ptr<std::atomic<int64_t>> inFlight = std::make_shared<std::atomic<int64_t>>(0);
  };
  using Key = std::pair<std::string, int>;
  void run();
  void wake();

  static std::string keptKey(const std::string& peerId) { return "\n" + peerId; }
  static bool isKept(const Key& key) { return !key.first.empty() && key.first[0] == '\n'; }

  Raise raise_;
  uint64_t keptSerial_ = 0;
  std::mutex mutex_;
  std::map<Key, Shell> shells_;
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cvx::core
