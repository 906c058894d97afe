#pragma once
// The observable peer list of one peer tab, and the model of the peer tabs.

#include "peers/peer.h"
#include "foundation/core/scope.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zr {

class PlatformFFI;
class WindowScope;

namespace PeersModelName {
inline constexpr const char* recent = "recent peer";
inline constexpr const char* favorite = "fav peer";
inline constexpr const char* lan = "discovered peer";
inline constexpr const char* addressBook = "address book peer";
inline constexpr const char* group = "group peer";
}  // namespace PeersModelName

namespace LoadEvent {
inline constexpr const char* recent = "load_recent_peers";
inline constexpr const char* favorite = "load_fav_peers";
inline constexpr const char* lan = "load_lan_peers";
inline constexpr const char* addressBook = "load_address_book_peers";
inline constexpr const char* group = "load_group_peers";
}  // namespace LoadEvent

enum class UpdateEvent { online, load };

class Peers : public QObject {
  Q_OBJECT
public:
  // The owner's own list, handed out as it is (never a copy).
  using Supplier = std::function<PeerListPtr()>;

  // Registers its handlers with the window's core loader under the tag `name`;
  // the loader keeps the first list of a name, so only that one hears events.
  Peers(WindowScope& scope, std::string name, std::string loadEvent, Supplier getInitPeers = {});
  ~Peers() override;

  const std::string& name() const { return name_; }
  const std::string& loadEvent() const { return loadEvent_; }
  const PeerList& peers() const { return *peers_; }
  PeerListPtr peersList() const { return peers_; }
  const std::vector<std::string>& restPeerIds() const { return restPeerIds_; }
  // The toolkit's event(QEvent*) stays reachable beside the kind of the last update.
  using QObject::event;
  UpdateEvent event() const { return event_; }

  // The two handlers, also for tests that hand events in directly. A "peers" text of
  // kDecodeAsideFrom bytes or more is decoded on a worker thread: the list changes later.
  static constexpr size_t kDecodeAsideFrom = 64 * 1024;
  void handleLoad(Json event);
  void handleOnlines(const Json& event);

  // A load request that is still unanswered covers a second one: the caller asks the core
  // only when this returns true. The load event, or the call's own answer, ends the wait.
  bool beginLoad();
  void loadAnswered() { loadPending_ = false; }
  // Whether the start-up's request (made at `atMs`) still stands for a view's first build:
  // once, and only within kStartLoadCovers of it.
  static constexpr int64_t kStartLoadCovers = 10'000;
  void markStartLoad(int64_t atMs) { startLoadAt_ = atMs; }
  bool claimStartLoad(int64_t nowMs) {
    const bool covered = startLoadAt_ && nowMs - *startLoadAt_ < kStartLoadCovers;
    startLoadAt_.reset();
    return covered;
  }
  bool loadPending() const { return loadPending_; }

signals:
  void changed();

private:
  // The peers by id, so that an online answer costs what it names, not the list's length.
  // Built on the turn after a load, not by the load, which has its own costs.
  // An owner's list may grow or shrink between loads: a list other than the indexed one
  // is indexed again before use.
  void indexIfStale();
  void apply(PeerListPtr fresh, std::vector<std::string> rest);

  std::string name_;
  std::string loadEvent_;
  Supplier getInitPeers_;
  PeerListPtr peers_ = std::make_shared<PeerList>();
  // The first peer of each id; the later ones of a repeated id beside it.
  std::unordered_map<std::string, PeerPtr> byId_;
  std::unordered_multimap<std::string, PeerPtr> repeatedIds_;
  const PeerList* indexed_ = nullptr;
  size_t indexedSize_ = 0;
  bool loadPending_ = false;
  std::optional<int64_t> startLoadAt_;
  // Counts loads, so that a list decoded aside is dropped when a later load came first.
  uint64_t loads_ = 0;
  std::unique_ptr<QThreadPool> decoder_;
  std::vector<std::string> restPeerIds_;
  UpdateEvent event_ = UpdateEvent::load;
  // The window's core loader and whether this list's handlers are the ones it calls.
  std::weak_ptr<PlatformFFI> loader_;
  bool hearsOnlines_ = false;
  bool hearsLoads_ = false;
};

class Scope;
template <class T>
class CoreFuture;

// Asks the core (`call`) for a new content of `list`, unless an earlier request of it is
// still unanswered. The start-up's request also stands for the first build of the list's
// view, so that a start loads each list once.
enum class LoadRequest { atStart, onBuild };
void requestLoad(Scope& scope, Peers& list, LoadRequest kind, const std::function<CoreFuture<void>()>& call);

enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

class PeerTabModel : public QObject {
  Q_OBJECT
public:
  static constexpr int maxTabCount = 5;
  static constexpr std::array<const char*, maxTabCount> tabNames{"Recent sessions", "Favorites", "Discovered",
                                                                 "Address book", "Accessible devices"};

  explicit PeerTabModel(WindowScope& scope);

  int currentTab() const { return currentTab_; }
  const std::array<bool, maxTabCount>& isEnabled() const { return isEnabled_; }
  const std::array<bool, maxTabCount>& tabVisible() const { return visible_; }
  const std::array<int, maxTabCount>& orders() const { return orders_; }
  std::array<bool, maxTabCount> isVisibleEnabled() const;
  std::vector<int> visibleEnabledOrderedIndexs() const;
  const PeerList& selectedPeers() const { return selectedPeers_; }
  bool multiSelectionMode() const { return multiSelectionMode_; }
  const PeerList& currentTabCachedPeers() const { return currentTabCachedPeers_; }
  bool isShiftDown() const { return isShiftDown_; }
  const std::string& lastId() const { return lastId_; }

  void setCurrentTab(int index);
  std::string tabTooltip(int index) const;
  void setMultiSelectionMode(bool mode);
  void select(const PeerPtr& peer);
  bool isPeerSelected(const std::string& id) const;
  void selectAll();
  // Takes effect on the next turn of the loop, so that a view may call it while it builds.
  void setCurrentTabCachedPeers(PeerList peers);
  void setShiftDown(bool down);
  void setTabVisible(int index, bool visible);
  void reorder(int oldIndex, int newIndex);

signals:
  void changed();

private:
  void removeSelected(const std::string& id);

  WindowScope& scope_;
  int currentTab_ = 0;
  std::array<bool, maxTabCount> isEnabled_{true, true, true, true, true};
  std::array<bool, maxTabCount> visible_{true, true, true, true, true};
  std::array<int, maxTabCount> orders_{0, 1, 2, 3, 4};
  PeerList selectedPeers_;
  bool multiSelectionMode_ = false;
  PeerList currentTabCachedPeers_;
  bool isShiftDown_ = false;
  std::string lastId_;
  OwnedScope flows_;  // last: a posted update goes with the model
};

}  // namespace zr
