#pragma once
// What the signed-in account may reach besides its address books: device
// groups, users and accessible devices, pulled page by page and cached in the core.

#include "foundation/core/observable.h"
#include "peers/aside.h"
#include "peers/peer.h"
#include "peers/peers.h"

#include <QObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class WindowScope;
struct GroupCacheRead;

inline constexpr int kGroupPageSize = 100;

class GroupModel final : private AsideSave::Owner {
public:
  explicit GroupModel(WindowScope& scope);
  ~GroupModel();
  GroupModel(const GroupModel&) = delete;
  GroupModel& operator=(const GroupModel&) = delete;

  Observable<bool> groupLoading{false};
  Observable<std::string> groupLoadError;
  Observable<std::vector<DeviceGroupPayload>> deviceGroups;
  Observable<std::vector<UserPayload>> users;
  // Always the same list object, which the group tab's list shares; notified when its content changes.
  Observable<PeerListPtr> peers{std::make_shared<PeerList>()};
  Observable<bool> isSelectedDeviceGroup{false};
  Observable<std::string> selectedAccessibleItemName;
  Observable<std::string> searchAccessibleItemNameText;

  bool initialized() const { return initialized_; }
  bool cacheLoaded() const { return cacheLoaded_; }
  int lastStatusCode() const { return lastStatusCode_; }
  Peers& peersModel() { return *peersModel_; }

  QCoro::Task<> pull(bool force = true);
  // Hands the lists to the core. Lists of AsideSave::kFrom entries or more are saved aside
  // (`AsideSave`): the window is not held by their text; shorter ones are awaited here.
  QCoro::Task<> saveCache();
  // Restores the lists that the core keeps, once per window; the text is read beside the window's thread.
  QCoro::Task<> loadCache();
  // The one thread beside the window's that reads and writes the cache's text, one job at a time.
  QThreadPool& worker() override;
  QCoro::Task<> reset();
  void addPeerUpdateListener(const std::string& key, std::function<void()> callback);
  void removePeerUpdateListener(const std::string& key);

private:
  enum class List { deviceGroups, users, devices };
  // The records of every page, merged by their key; false when the fetch failed.
  QCoro::Task<bool> fetch(List list, std::shared_ptr<std::vector<Json>> into);
  QCoro::Task<> pullLists();
  // The lists that the cache keeps, copied on the window's thread a slice per turn.
  QCoro::Task<AsideSave::Writer> copyForCache(AsideSave& aside) override;
  CoreFuture<void> storeCache(const std::string& text) override;
  void setPeers(PeerList list);
  void callPeerUpdateListeners();
  void placeCacheRead(GroupCacheRead& read);

  WindowScope& scope_;
  bool initialized_ = false;
  bool cacheLoaded_ = false;
  int lastStatusCode_ = 200;
  // The server's own words of the last failed pull, before translation.
  std::string lastServerError_;
  std::map<std::string, std::function<void()>> peerUpdateListeners_;
  std::unique_ptr<Peers> peersModel_;
  // The cache's lists, once read, come back to this object's thread, the window's.
  std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
  std::unique_ptr<QThreadPool> worker_;
  std::atomic<bool> closing_{false};
  // Last: its flows end first when the model goes.
  AsideSave aside_;
};

}  // namespace zr
