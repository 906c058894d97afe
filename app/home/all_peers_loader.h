#pragma once
// The peers that the connection page's ID field offers: merged from the address
// books, the accessible device groups, the local network and the recent sessions,
// with online marks from the core's answers.

#include "foundation/core/clock.h"
#include "foundation/core/scope.h"
#include "peers/peer.h"

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

// The first occurrence of an id gives the fields; a later online one marks it online.
PeerList mergeAutocompletePeers(const PeerList& addressBookPeers = {}, const PeerList& groupPeers = {},
                                const PeerList& lanPeers = {}, const PeerList& recentPeers = {},
                                const std::vector<std::string>& restRecentPeerIds = {});
// An id in both sets counts as online; answers whether a mark changed.
bool updateAutocompletePeerOnlineStates(const PeerList& peers, const std::set<std::string>& onlines,
                                        const std::set<std::string>& offlines);
// The distinct non-empty ids of the options, in order, at most 20.
std::vector<std::string> autocompleteOnlineQueryIds(const PeerList& options);

class AllPeersLoader : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kListenerKey = "AllPeersLoader";
  static constexpr const char* kCbQueryOnlines = "callback_query_onlines";
  static constexpr std::chrono::milliseconds kQueryOnlineDebounce{300};
  static constexpr std::chrono::milliseconds kQueryOnlineInterval{5000};
  static constexpr size_t kMaxQueryOnlineOptions = 20;

  using SetState = std::function<void(std::function<void()> step)>;
  using QueryFunction = std::function<QCoro::Task<>(std::vector<std::string> ids)>;

  explicit AllPeersLoader(WindowScope& scope, QObject* parent = nullptr);
  ~AllPeersLoader() override;

  const PeerList& peers() const { return peers_; }
  bool isPeersLoaded() const { return loaded_; }
  bool isPeersLoading() const { return loading_; }
  bool needLoad() const { return !loaded_ && !loading_; }
  bool isCleared() const { return cleared_; }
  const PeerList& lastQueryOnlineOptions() const { return lastQueryOptions_; }
  const std::set<std::string>& lastQueryOnlineIds() const { return lastQueryIds_; }
  bool hasPendingQuery() const { return queryTimer_.isActive(); }

  // For tests: the call that asks the core.
  void setQueryFunction(QueryFunction f) { query_ = std::move(f); }

  void init(SetState setState);
  void clear();
  // Starts the first load; later source changes merge again by themselves.
  QCoro::Task<> getAllPeers();
  void queryOnlines(const PeerList& options);

  // The handler of the core's online answers.
  void updateOnlineState(const nlohmann::ordered_json& evt);

private:
  QCoro::Task<> runOnlineQuery(std::vector<std::string> ids);
  void mergeAllPeers();
  void scheduleSetState(std::function<void()> step);
  bool applyLastOnlineState(const PeerList& peers);

  WindowScope& scope_;
  PeerList peers_;
  bool loading_ = false;
  bool loaded_ = false;
  bool cleared_ = false;
  std::set<std::string> lastOnlineIds_, lastOfflineIds_;
  PeerList lastQueryOptions_;
  std::set<std::string> lastQueryIds_;
  int64_t lastQueryTimeMs_ = 0;
  TimerHandle queryTimer_;
  QueryFunction query_;
  SetState setState_;
  std::vector<QMetaObject::Connection> listConnections_;
  // The online queries: they end when the loader goes.
  OwnedScope flows_;
};

// What the ID field offers for its text: none for an empty text, one empty placeholder
// while nothing has loaded yet, else the loader's peers that contain the search text.
PeerList autocompleteOptions(const AllPeersLoader& loader, const QString& text);
// The same over a list of peers that has (or has not yet) loaded.
PeerList autocompleteOptions(const PeerList& peers, bool loaded, const QString& text);

}  // namespace zr
