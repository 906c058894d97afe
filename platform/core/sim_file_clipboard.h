#pragma once
// Files copied on one computer and pasted on the other through a session's
// clipboard: the peer's user copies (Ctrl+C) and this side receives the files
// until they are ready to paste; this side's files pasted on the peer (Ctrl+V)
// are sent until the peer's app finishes. Each transfer reports its progress
// as "zantorremote_file_clipboard" events, can be cancelled, and fails where the
// peer's table says so.

#include "core.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cvx::core {

class SimFileClipboard {
public:
  using Post = std::function<void(const std::string& sessionId, Json event)>;
  explicit SimFileClipboard(Post post);
  ~SimFileClipboard();

  // A key of the session: Ctrl+C starts a receiving transfer, Ctrl+V a sending one.
  // `failAt` is the percent at which the peer's copies fail (none: they finish).
  void key(const std::string& sessionId, int usage, bool down, std::optional<int> failAt);
  // Starts a transfer at once, replacing one that runs. `holdAt`: it stays at that percent
  // until it is cancelled, so that a cancel never races its end.
  void start(const std::string& sessionId, bool receiving, std::optional<int> failAt,
             std::optional<int> holdAt = std::nullopt);
  // The module's cancel: "cancelled" follows one step later; nothing runs, nothing is said.
  void cancel(const std::string& sessionId);
  void close(const std::string& sessionId);
  void closeAll();
  // How long one step of ten percent takes.
  void setStepMs(int ms);
  // {"state", "percent"} of the session's transfer; null when none runs.
  Json state(const std::string& sessionId);

private:
  struct Transfer {
    bool receiving = true;
    int percent = 0;
    std::optional<int> failAt;
    std::optional<int> holdAt;
    bool cancelling = false;
    std::chrono::steady_clock::time_point due;
  };
  void run();
  void report(const std::string& sessionId, const std::string& state, std::optional<int> percent);

  Post post_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Transfer> transfers_;
  std::map<std::string, std::set<int>> held_;  // modifier keys held, per session
  int stepMs_ = 250;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cvx::core
