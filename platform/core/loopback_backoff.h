#pragma once
// Wrong passwords and codes slow down every later try, across connections: the first few
// tries of a source are free, then each waits twice as long as the one before, up to a
// minute; all sources together have a larger free allowance under the same rule. A try
// is counted as it starts, so that tries in parallel queue one after another.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace cvx::core::loopback {

class Backoff {
public:
  static constexpr int kFreePerSource = 3;
  static constexpr int kFreeOverall = 10;
  static constexpr int64_t kFirstDelayMs = 1000;
  static constexpr int64_t kMaxDelayMs = 60000;
  // Failures are forgotten this long after a source's last try.
  static constexpr int64_t kForgetMs = 15 * 60 * 1000;

  explicit Backoff(std::function<int64_t()> nowMs) : now_(std::move(nowMs)) {}

  // A try of `source` starts: the time (on this clock) at which it may be checked.
  int64_t reserve(const std::string& source);
  // The try that `reserve` started passed: the source's count starts again.
  void passed(const std::string& source);
  // How long from now a next try of `source` would wait.
  int64_t waitMs(const std::string& source);

private:
  struct Count {
    int tries = 0;
    int64_t notBefore = 0;
    int64_t last = 0;
  };
  static int64_t delay(int tries, int free);
  void forget(Count& c, int64_t now);

  std::function<int64_t()> now_;
  std::mutex mutex_;
  std::map<std::string, Count> sources_;
  Count overall_;
};

}  // namespace cvx::core::loopback
