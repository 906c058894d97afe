/*
 * Hands each try a start time no earlier than the waits left by its own source and by all sources
 * together. One mutex guards both counts, and reserve books the following wait before the outcome
 * is known, so passed has to undo the count after a success.
 */
#include "loopback_backoff.h"

#include <algorithm>

namespace cvx::core::loopback {

// With 3 free tries, try 4 waits 1000 ms, try 9 waits 32000 and try 10 would wait 64000, so it
// gets 60000. Capping the doublings at 16 keeps the shift in range however high the count climbs.
int64_t Backoff::delay(int tries, int free) {
  if (tries <= free) return 0;
  const int doublings = std::min(tries - free - 1, 16);
  return std::min(kMaxDelayMs, kFirstDelayMs << doublings);
}

void Backoff::forget(Count& c, int64_t now) {
  if (c.last && now - c.last > kForgetMs) c = Count{};
}

int64_t Backoff::reserve(const std::string& source) {
  std::lock_guard lock(mutex_);
  const int64_t now = now_();
  // A flood of sources cannot grow the table without end: the stale ones go first.
  if (sources_.size() > 4096)
    std::erase_if(sources_, [&](const auto& entry) { return now - entry.second.last > kForgetMs; });
  Count& mine = sources_[source];
  forget(mine, now);
  forget(overall_, now);
  const int64_t at = std::max({now, mine.notBefore, overall_.notBefore});
  ++mine.tries;
  ++overall_.tries;
  // The wait of the try after this one.
  mine.notBefore = at + delay(mine.tries + 1, kFreePerSource);
  overall_.notBefore = std::max(overall_.notBefore, at + delay(overall_.tries + 1, kFreeOverall));
  mine.last = overall_.last = now;
  return at;
}

void Backoff::passed(const std::string& source) {
  std::lock_guard lock(mutex_);
  sources_.erase(source);
  if (overall_.tries > 0) --overall_.tries;
}

int64_t Backoff::waitMs(const std::string& source) {
  std::lock_guard lock(mutex_);
  const int64_t now = now_();
  auto it = sources_.find(source);
  const int64_t mine = it == sources_.end() ? 0 : it->second.notBefore;
  return std::max<int64_t>(0, std::max(mine, overall_.notBefore) - now);
}

}  // namespace cvx::core::loopback
