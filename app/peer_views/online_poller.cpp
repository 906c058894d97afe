/*
 * Asks for the online state of the peers on show, in batches through a callback. A loop wakes at a
 * fixed pace: a changed set is queried once it has settled, an unchanged one again after each
 * interval while the window is active. On the public server the number of repeats is limited until
 * focus, a restore or a new query resets the count.
 */
#include "peer_views/online_poller.h"

#include "foundation/async/async.h"
#include "peer_views/views_log.h"

#include <algorithm>

namespace zr {

OnlinePoller::OnlinePoller(Scope& scope, Send send, IsUsingPublicServer isUsingPublicServer)
    : scope_(scope),
      send_(std::move(send)),
      isUsingPublicServer_(std::move(isUsingPublicServer)),
      lastChangeTime_(scope.clock().nowMs()),
      lastQueryTime_(lastChangeTime_),
      lastWindowRestoreTime_(lastChangeTime_) {}

void OnlinePoller::start() { scope_.spawn(loop(this), "checkOnlines"); }

QCoro::Task<> OnlinePoller::loop(OnlinePoller* self) {
  // The poller lives as long as its scope, which ends this flow before it goes.
  bool isPublic = true;
  try {
    // Answered through this poller's own scope, so that a view that goes first ends the wait.
    if (self->isUsingPublicServer_) isPublic = co_await self->isUsingPublicServer_().resumingThrough(self->scope_.guard());
  } catch (const std::exception& e) {
    qCDebug(lcPeerViews) << "mainIsUsingPublicServer failed:" << e.what();
  }
  // A missing or failed answer counts as the public server, which keeps the repeat limit and the
  // initial interval.
  self->usingPublicServer_ = isPublic;
  if (!isPublic) self->queryInterval_ = kOtherInterval;
  while (!self->exit_) {
    self->pass();
    co_await sleepFor(self->scope_, kPass);
  }
}

void OnlinePoller::pass() {
  if (curPeers_ != lastQueryPeers_) {
    if (now() - lastChangeTime_ > kSettle.count()) queryOnlines(false);
    return;
  }
  if (isActive_ && (queryCount_ < kMaxQueryCount || !usingPublicServer_) &&
      now() - lastQueryTime_ >= queryInterval_.count() && !curPeers_.empty()) {
    send(curPeers_);
    lastQueryTime_ = now();
    ++queryCount_;
  }
}

// With `kBatch` + 1 ids, one full batch goes out and then a batch of one.
void OnlinePoller::send(const std::set<std::string>& ids) {
  forgetOldAsks();
  const int64_t at = now();
  std::vector<std::string> batch;
  batch.reserve(std::min(ids.size(), kBatch));
  for (const auto& id : ids) {
    askedAt_[id] = at;
    batch.push_back(id);
    if (batch.size() == kBatch) {
      if (send_) send_(batch);
      batch.clear();
    }
  }
  if (!batch.empty() && send_) send_(batch);
}

void OnlinePoller::forgetOldAsks() {
  // Bounded by the ids asked within one interval; older entries only cost memory.
  if (askedAt_.size() < 4 * kBatch) return;
  // The cutoff is the one `queryOnlines` uses, so an entry dropped here would have been due
  // anyway.
  const int64_t oldest = now() - queryInterval_.count();
  for (auto it = askedAt_.begin(); it != askedAt_.end();) it = it->second < oldest ? askedAt_.erase(it) : std::next(it);
}

void OnlinePoller::onVisibilityChanged(const std::string& id, double visibleFraction) {
  if (visibleFraction > 0.00001)
    curPeers_.insert(id);
  else
    curPeers_.erase(id);
  // Restarts the settling time even if the set stayed the same, so scrolling holds the query back.
  lastChangeTime_ = now();
}

void OnlinePoller::setShownPeers(const std::vector<std::string>& ids) {
  curPeers_ = std::set<std::string>(ids.begin(), ids.end());
  queryOnlines(true);
}

void OnlinePoller::queryOnlines(bool isLoadEvent) {
  if (!curPeers_.empty()) {
    // A load skips ids asked within the last interval, so reopening a list does not repeat them.
    if (isLoadEvent) {
      std::set<std::string> due;
      const int64_t fresh = now() - queryInterval_.count();
      for (const auto& id : curPeers_) {
        auto asked = askedAt_.find(id);
        if (asked == askedAt_.end() || asked->second < fresh) due.insert(id);
      }
      send(due);
    } else {
      send(curPeers_);
    }
    queryCount_ = 0;
  }
  lastQueryPeers_ = curPeers_;
  if (isLoadEvent)
    lastChangeTime_ = now();
  else
    lastQueryTime_ = now() - queryInterval_.count();
}

void OnlinePoller::onWindowFocus() {
  queryCount_ = 0;
  isActive_ = true;
}

void OnlinePoller::onWindowRestore() {
  queryCount_ = 0;
  isActive_ = true;
  lastWindowRestoreTime_ = now();
}

void OnlinePoller::onWindowBlur() {
  // A blur this soon after a restore is ignored, or polling would pause just as the window comes
  // back.
  if (now() - lastWindowRestoreTime_ < kBlurAfterRestore.count()) return;
  queryCount_ = kMaxQueryCount;
  // Needed beside the count, which does not limit polling on other servers.
  isActive_ = false;
}

}  // namespace zr
