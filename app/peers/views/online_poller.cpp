/*
 * Decides when the peers on show are queried for being online, in a loop that makes one pass per
 * kPass. A changed set is sent once it has been still for kSettle. An unchanged one is sent again
 * every queryInterval_ while the window is active, at most kMaxQueryCount times on a public
 * server; focus and restore renew that allowance.
 */
#include "peers/views/online_poller.h"

#include "foundation/async/async.h"
#include "peers/views/views_log.h"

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
  // If the question fails, the server is taken as public, which keeps the query limit in force.
  try {
    // Answered through this poller's own scope, so that a view that goes first ends the wait.
    if (self->isUsingPublicServer_) isPublic = co_await self->isUsingPublicServer_().resumingThrough(self->scope_.guard());
  } catch (const std::exception& e) {
    qCDebug(lcPeerViews) << "mainIsUsingPublicServer failed:" << e.what();
  }
  self->usingPublicServer_ = isPublic;
  if (!isPublic) self->queryInterval_ = kOtherInterval;
  while (!self->exit_) {
    self->pass();
    co_await sleepFor(self->scope_, kPass);
  }
}

void OnlinePoller::pass() {
  // While a change is settling, the periodic query is held back too.
  if (curPeers_ != lastQueryPeers_) {
    if (now() - lastChangeTime_ > kSettle.count()) queryOnlines(false);
    return;
  }
  if (isActive_ && (queryCount_ < kMaxQueryCount || !usingPublicServer_) &&
      now() - lastQueryTime_ >= queryInterval_.count() && !curPeers_.empty()) {
    send();
    lastQueryTime_ = now();
    ++queryCount_;
  }
}

void OnlinePoller::send() {
  if (send_) send_(std::vector<std::string>(curPeers_.begin(), curPeers_.end()));
}

void OnlinePoller::onVisibilityChanged(const std::string& id, double visibleFraction) {
  if (visibleFraction > 0.00001)
    curPeers_.insert(id);
  else
    curPeers_.erase(id);
  lastChangeTime_ = now();
}

void OnlinePoller::setShownPeers(const std::vector<std::string>& ids) {
  curPeers_ = std::set<std::string>(ids.begin(), ids.end());
  queryOnlines(true);
}

void OnlinePoller::queryOnlines(bool isLoadEvent) {
  if (!curPeers_.empty()) {
    send();
    queryCount_ = 0;
  }
  lastQueryPeers_ = curPeers_;
  // After a settled change, lastQueryTime_ is set a full interval back, so the next pass may
  // already repeat the query.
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
  // A blur shortly after a restore is ignored, or it would stop the queries that the restore had
  // just allowed.
  if (now() - lastWindowRestoreTime_ < kBlurAfterRestore.count()) return;
  queryCount_ = kMaxQueryCount;
  isActive_ = false;
}

}  // namespace zr
