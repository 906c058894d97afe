/*
 * Plays the progress of clipboard file transfers by timer alone: percentages are counted up and
 * posted as events, while no file is touched. A key press or a direct start puts a transfer into a
 * map under its session's id, one at a time per session, and a single background thread moves the
 * due ones forward. One mutex guards the transfers, the held keys and the step time; the post
 * callback runs without it, so it may call back in here.
 */
#include "sim_file_clipboard.h"

#include <algorithm>

namespace cvx::core {

namespace {
constexpr int kLeftCtrl = 0xE0, kRightCtrl = 0xE4, kKeyC = 0x06, kKeyV = 0x19;
constexpr int kStepPercent = 10;
}  // namespace

SimFileClipboard::SimFileClipboard(Post post) : post_(std::move(post)) {}

// The flag is set under the lock so that the thread cannot miss it between testing its condition
// and going to sleep. The thread may not exist yet, as the first transfer creates it.
SimFileClipboard::~SimFileClipboard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SimFileClipboard::key(const std::string& sessionId, int usage, bool down, std::optional<int> failAt) {
  bool receiving = false, sending = false;
  {
    std::lock_guard lock(mutex_);
    auto& held = held_[sessionId];
    if (usage == kLeftCtrl || usage == kRightCtrl) {
      // Both Ctrl keys are kept apart in the set: letting go of the left one while the right is
      // still down leaves Ctrl held.
      if (down)
        held.insert(usage);
      else
        held.erase(usage);
      return;
    }
    if (!down || held.empty()) return;
    receiving = usage == kKeyC;
    sending = usage == kKeyV;
  }
  // Called after the block above has ended, because `start` locks the same non-recursive mutex.
  if (receiving || sending) start(sessionId, receiving, failAt);
}

void SimFileClipboard::start(const std::string& sessionId, bool receiving, std::optional<int> failAt,
                             std::optional<int> holdAt) {
  // Said before the transfer exists: the thread's steps (on short ones, the end) come after it.
  report(sessionId, receiving ? "receiving" : "sending", 0);
  {
    std::lock_guard lock(mutex_);
    Transfer t;
    t.receiving = receiving;
    t.failAt = failAt;
    t.holdAt = holdAt;
    t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs_);
    // A transfer already running for the session, even one being cancelled, is overwritten without
    // an event of its own.
    transfers_[sessionId] = t;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  cv_.notify_all();
}

void SimFileClipboard::cancel(const std::string& sessionId) {
  {
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(sessionId);
    if (it == transfers_.end() || it->second.cancelling) return;
    it->second.cancelling = true;
    // Also brings forward a held transfer, whose due time lies an hour ahead. A second cancel
    // returns above, so it cannot push the end back.
    it->second.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs_);
  }
  cv_.notify_all();
}

void SimFileClipboard::close(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  transfers_.erase(sessionId);
  held_.erase(sessionId);
}

void SimFileClipboard::closeAll() {
  std::lock_guard lock(mutex_);
  transfers_.clear();
  held_.clear();
  stepMs_ = 250;
}

void SimFileClipboard::setStepMs(int ms) {
  std::lock_guard lock(mutex_);
  // With a step of 0 a transfer would be due again at once and run through without any pause. Due
  // times already set keep the old pace.
  stepMs_ = std::max(1, ms);
}

Json SimFileClipboard::state(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  auto it = transfers_.find(sessionId);
  if (it == transfers_.end()) return Json();
  const Transfer& t = it->second;
  return Json{{"state", t.cancelling ? "cancelling" : t.receiving ? "receiving" : "sending"}, {"percent", t.percent}};
}

void SimFileClipboard::report(const std::string& sessionId, const std::string& state, std::optional<int> percent) {
  Json e{{"name", "zantorremote_file_clipboard"}, {"state", state}};
  // The core sends its numbers as texts.
  if (percent) e["percent"] = std::to_string(*percent);
  post_(sessionId, std::move(e));
}

void SimFileClipboard::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (transfers_.empty()) {
      cv_.wait(lock, [this] { return stopping_ || !transfers_.empty(); });
      continue;
    }
    auto next = transfers_.begin()->second.due;
    for (const auto& [id, t] : transfers_) next = std::min(next, t.due);
    if (std::chrono::steady_clock::now() < next) {
      // Woken early or on time, the loop works out the earliest due time afresh, since a start or
      // cancel may have changed it.
      cv_.wait_until(lock, next);
      continue;
    }
    // Every transfer that is due takes one step; what it says goes out outside the lock.
    std::vector<std::pair<std::string, std::pair<std::string, std::optional<int>>>> said;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      Transfer& t = it->second;
      if (t.due > now) {
        ++it;
        continue;
      }
      if (t.cancelling) {
        said.push_back({it->first, {"cancelled", std::nullopt}});
        it = transfers_.erase(it);
        continue;
      }
      // Tested before the step: with `holdAt` 35 the transfer reports 10, 20, 30 and 40, then
      // stays at 40. The cancelling branch comes first, so a held transfer can still be ended.
      if (t.holdAt && t.percent >= *t.holdAt) {
        t.due = now + std::chrono::hours(1);  // until a cancel makes it due again
        ++it;
        continue;
      }
      t.percent = std::min(100, t.percent + kStepPercent);
      // With `failAt` 45 the step to 50 says "failed" and 50 itself is not reported. Standing
      // before the test for 100, a `failAt` of 100 fails instead of finishing.
      if (t.failAt && t.percent >= *t.failAt) {
        said.push_back({it->first, {"failed", std::nullopt}});
        it = transfers_.erase(it);
        continue;
      }
      if (t.percent >= 100) {
        said.push_back({it->first, {t.receiving ? "ready" : "sent", 100}});
        it = transfers_.erase(it);
        continue;
      }
      said.push_back({it->first, {t.receiving ? "receiving" : "sending", t.percent}});
      t.due = now + std::chrono::milliseconds(stepMs_);
      ++it;
    }
    // `said` holds copies, so the map may change while the events go out.
    lock.unlock();
    for (const auto& [id, what] : said) report(id, what.first, what.second);
    lock.lock();
  }
}

}  // namespace cvx::core
