#pragma once
// All address books of the signed-in account: which one is current, the list
// pull, every edit the views ask for, the cache kept by the core and the sync
// of the books with the recent sessions.

#include "peers/ab.h"
#include "peers/account_hooks.h"
#include "peers/aside.h"
#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "peers/peers.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class Corvidex;
class UserModel;
struct AbCacheRead;
class WindowScope;

inline constexpr std::chrono::milliseconds kAbSyncTick{500};
inline constexpr int kAbSyncEveryTicks = 6;
inline constexpr std::chrono::milliseconds kAbReaddCheckDelay{2000};

// The local switches, on only when "Y".
bool shouldSyncAb(Corvidex& bind);
bool shouldSortTags(Corvidex& bind);
bool filterAbTagByIntersection(Corvidex& bind);

using AbMap = nlohmann::ordered_map<std::string, AbPtr>;

class AbModel : public AddressBooks, private AsideSave::Owner {
public:
  explicit AbModel(WindowScope& scope);
  ~AbModel() override;
  AbModel(const AbModel&) = delete;
  AbModel& operator=(const AbModel&) = delete;

  Observable<AbMap> addressbooks;
  Observable<std::string> currentName;
  Observable<std::string> listPullError;
  Observable<bool> legacyMode{false};
  Observable<bool> sortTags{false};
  Observable<bool> filterByIntersection{false};

  WindowScope& scope() const { return scope_; }
  Peers& peersModel() { return *peersModel_; }
  std::shared_ptr<Peers> peersModelPtr() const { return peersModel_; }
  BaseAb& current() const { return *currentPtr(); }
  AbPtr currentPtr() const;
  AbPtr book(const std::string& name) const;
  const std::optional<std::string>& personalAbGuid() const { return personalAbGuid_; }
  int maxPeerOneAb() const { return maxPeerOneAb_; }
  bool listInitialized() const { return listInitialized_; }
  bool pulledOnce() const { return pulledOnce_; }
  bool syncAllFromRecent() const { return syncAllFromRecent_; }
  int timerCounter() const { return timerCounter_; }

  // The current book's derived values.
  std::string abPullError() const;
  bool currentAbEmpty() const;

  QCoro::Task<> pullAb(std::optional<ForcePullAb> force = std::nullopt);
  QCoro::Task<> reset() override;
  void clearPullErrors();
  QCoro::Task<> setCurrentName(std::string name);
  void trySetCurrentToLast();
  bool isCurrentAbFull();

  QCoro::Task<std::optional<std::string>> addIdToCurrent(std::string id, std::string alias, std::string password,
                                                         Json tags, std::string note);
  QCoro::Task<std::optional<std::string>> addPeersTo(std::vector<Json> ps, std::string name);
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, Json tags);
  QCoro::Task<bool> changeAlias(std::string id, std::string alias);
  QCoro::Task<bool> changeNote(std::string id, std::string note);
  QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash);
  QCoro::Task<bool> changeSharedPassword(std::string abName, std::string id, std::string password);
  QCoro::Task<bool> deletePeers(std::vector<std::string> ids);
  QCoro::Task<bool> addTags(std::vector<std::string> tagList);
  QCoro::Task<bool> renameTag(std::string oldTag, std::string newTag);
  QCoro::Task<bool> setTagColor(std::string tag, uint32_t color);
  QCoro::Task<bool> deleteTag(std::string tag);

  std::vector<std::string> addressBooksCanWrite() const;
  PeerPtr find(const std::string& id) const;
  bool idContainByCurrent(const std::string& id) const { return find(id) != nullptr; }
  void unsetSelectedTags();
  Json getPeerTags(const std::string& id) const;
  std::string getPeerNote(const std::string& id) const;
  uint32_t getCurrentAbTagColor(const std::string& tag) override;
  std::vector<std::string> addressBookNames() const;
  static std::string personalAddressBookName() { return AbName::personal; }
  std::string translatedName(const std::string& name) const;
  std::vector<std::string> idExistIn(const std::string& id) const;
  PeerList allPeers() override;
  std::optional<std::string> getdefaultSharedPassword() const;
  void addPeerUpdateListener(const std::string& key, std::function<void()> listener) override;
  void removePeerUpdateListener(const std::string& key) override;

  // Restores the books that the core keeps, once per model.
  QCoro::Task<> loadCache() override;
  QCoro::Task<> setShouldAsync(bool v);
  // Hands the personal books and the current one to the core; not awaited by the core.
  // Books of kSaveAsideFrom peers or more are saved aside (`AsideSave`), so that a long book
  // costs the window no pause.
  static constexpr size_t kSaveAsideFrom = AsideSave::kFrom;
  void saveCache();
  // The one thread beside the window's that writes and reads the cache's text, one job at a time.
  QThreadPool& worker() override;
  // One tick of the sync timer; the timer of the main window calls it.
  void syncTick();
  QCoro::Task<> syncFromRecent();

  // What the account model calls after a sign-in or a refresh of the user.
  QCoro::Task<> pullListAndCurrent() override { return pullAb(ForcePullAb::listAndCurrent); }

  // Dispatches "load_address_book_peers" so that the address-book list reloads.
  QCoro::Task<> refreshTab();
  void callPeerUpdateListeners();
  // The pull after an edit: quiet, never of the legacy book.
  QCoro::Task<> pullNonLegacyAfterChange(std::optional<std::string> name = std::nullopt);
  // The reset of the signed-in user after a refused token, started and not awaited.
  void resetUserAfterRefusedToken();
  bool isLogin() const;
  std::string userName() const;
  // A sync push the server refused: a full sync is tried again later, each time later.
  void noteSyncPushFailed();

private:
  QCoro::Task<> innerPull(std::optional<ForcePullAb> force);
  QCoro::Task<bool> pullList();
  void recordListError(const std::string& error, std::optional<int> status);
  QCoro::Task<> readdCheck(std::vector<std::string> ids);
  QCoro::Task<PeerList> getRecentPeers();
  void putBook(const std::string& name, AbPtr ab);
  void placeCacheRead(AbCacheRead& read);
  // The books that the cache keeps, copied on the window's thread a slice per turn.
  QCoro::Task<AsideSave::Writer> copyForCache(AsideSave& aside) override;
  CoreFuture<void> storeCache(const std::string& text) override;
  UserModel* user() const;

  WindowScope& scope_;
  std::shared_ptr<DummyAb> dummy_;
  std::optional<std::string> personalAbGuid_;
  nlohmann::ordered_map<std::string, std::function<void()>> peerUpdateListeners_;
  bool syncAllFromRecent_ = true;
  bool syncFromRecentLock_ = false;
  int timerCounter_ = 0;
  int syncPushFailures_ = 0;
  std::chrono::milliseconds syncRetryDelay_{0};
  std::optional<int64_t> syncRetryAtMs_;
  bool cacheLoadOnceFlag_ = false;
  bool pulledOnce_ = false;
  bool listInitialized_ = false;
  int maxPeerOneAb_ = 0;
  bool pulling_ = false;
  std::shared_ptr<Peers> peersModel_;
  TimerHandle syncTimer_;
  // The cache's books, once read, come back to this object's thread, the window's.
  std::unique_ptr<QObject> saveReceiver_ = std::make_unique<QObject>();
  std::unique_ptr<QThreadPool> saver_;
  std::atomic<bool> closing_{false};
  // Last: its flows end first when the model goes.
  AsideSave aside_;
};

}  // namespace zr
