#pragma once
// Keeps the online marks of the peers on screen fresh: a loop of 300 ms passes on
// the scope's clock that asks the core about the visible peers, at most three times
// after each reset on the public server, every 6 s on another one, never while
// the window is inactive.

#include "bridge/core_future.h"
#include "foundation/core/scope.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace zr {

class OnlinePoller {
public:
  using Send = std::function<void(const std::vector<std::string>& ids)>;
  using IsUsingPublicServer = std::function<CoreFuture<bool>()>;

  static constexpr std::chrono::milliseconds kPass{300};
  static constexpr std::chrono::milliseconds kPublicInterval{20000};
  static constexpr std::chrono::milliseconds kOtherInterval{6000};
  static constexpr std::chrono::milliseconds kSettle{1000};
  static constexpr std::chrono::milliseconds kBlurAfterRestore{300};
  static constexpr int kMaxQueryCount = 3;
  // Ids per core call: an answer's work stays small whatever the list's length.
  static constexpr size_t kBatch = 200;

  // The loop runs as a flow of `scope` (the view's own): it ends when the scope closes.
  OnlinePoller(Scope& scope, Send send, IsUsingPublicServer isUsingPublicServer);
  OnlinePoller(const OnlinePoller&) = delete;
  OnlinePoller& operator=(const OnlinePoller&) = delete;

  void start();
  void stop() { exit_ = true; }

  // A card's share of its area on screen.
  void onVisibilityChanged(const std::string& id, double visibleFraction);
  // After a load: the whole shown list counts as on screen.
  void setShownPeers(const std::vector<std::string>& ids);
  void queryOnlines(bool isLoadEvent);

  void onWindowFocus();
  void onWindowBlur();
  void onWindowRestore();

  const std::set<std::string>& curPeers() const { return curPeers_; }
  bool isActive() const { return isActive_; }
  int queryCount() const { return queryCount_; }
  std::chrono::milliseconds queryInterval() const { return queryInterval_; }
  bool usingPublicServer() const { return usingPublicServer_; }

private:
  static QCoro::Task<> loop(OnlinePoller* self);
  void pass();
  // Asks for `ids` in batches of kBatch and notes when each was asked.
  void send(const std::set<std::string>& ids);
  void forgetOldAsks();
  int64_t now() const { return scope_.clock().nowMs(); }

  Scope& scope_;
  Send send_;
  IsUsingPublicServer isUsingPublicServer_;
  std::set<std::string> curPeers_;
  int64_t lastChangeTime_;
  std::set<std::string> lastQueryPeers_;
  // When each id was last asked; a load shown again asks only for ids not asked within
  // one query interval (a search narrowing the list asks for nothing new).
  std::unordered_map<std::string, int64_t> askedAt_;
  int64_t lastQueryTime_;
  int64_t lastWindowRestoreTime_;
  int queryCount_ = 0;
  bool exit_ = false;
  bool isActive_ = true;
  bool usingPublicServer_ = true;
  std::chrono::milliseconds queryInterval_ = kPublicInterval;
};

}  // namespace zr
