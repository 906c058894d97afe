/*
 * Holds the window's lists of remote computers and the state of the tabs that show them. A load
 * request goes to the core, whose load event later brings the records to handleLoad; they are
 * decoded, on a worker thread if long, and apply swaps them in. Online answers then mark peers
 * through an index by id, which is rebuilt when the list has changed. The tab model restores its
 * tabs from stored options, writes changes of visibility and order back, and keeps the multiple
 * selection. Views learn of changes through the changed signal.
 */
#include "peers/peers.h"

#include "peers/api_client.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/util/text.h"

#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace zr {

namespace {

constexpr const char* kOnlinesEvent = "callback_query_onlines";

std::vector<std::string> splitIds(const Json& event, const char* key) {
  return splitNonEmpty(optText(event, key).value_or(""), ',');
}

// The handlers do all their work before they return, so a load and an online
// answer never interleave.
QCoro::Task<> onLoad(Peers* peers, Json event) {
  peers->handleLoad(std::move(event));
  co_return;
}
QCoro::Task<> onOnlines(Peers* peers, Json event) {
  peers->handleOnlines(event);
  co_return;
}

// The parameters are taken by value because they must live in the coroutine across the await. A
// failed request is logged and then counts as answered, so loadAnswered is reached either way
// while the list exists.
QCoro::Task<> awaitLoadAnswer(QPointer<Peers> list, CoreFuture<void> answer) {
  try {
    co_await answer;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("load request failed: " + exceptionText(e));
  }
  // The list may have gone with its owner while the core answered.
  if (list) list->loadAnswered();
}

}  // namespace

// Drops requests that would repeat a load: an onBuild one when claimStartLoad says the load at
// start covers it, and any kind while an earlier load is pending. An atStart request records its
// time first, even if beginLoad then refuses it.
void requestLoad(Scope& scope, Peers& list, LoadRequest kind, const std::function<CoreFuture<void>()>& call) {
  if (kind == LoadRequest::onBuild && list.claimStartLoad(scope.clock().nowMs())) return;
  if (kind == LoadRequest::atStart) list.markStartLoad(scope.clock().nowMs());
  if (!list.beginLoad()) return;
  // Optional, because the future is made inside the try block but used after it. If the call
  // throws, no coroutine will report the end of the load, so the list is told here before the
  // exception goes on.
  std::optional<CoreFuture<void>> started;
  try {
    started.emplace(call());
  } catch (...) {
    list.loadAnswered();
    throw;
  }
  CoreFuture<void> answer = std::move(*started);
  scope.spawn(awaitLoadAnswer(QPointer<Peers>(&list), std::move(answer)), "load " + list.name());
}

Peers::Peers(WindowScope& scope, std::string name, std::string loadEvent, Supplier getInitPeers)
    : name_(std::move(name)), loadEvent_(std::move(loadEvent)), getInitPeers_(std::move(getInitPeers)),
      decoder_(std::make_unique<QThreadPool>()) {
  // With a single thread, long loads are decoded one after another in the order they came.
  decoder_->setMaxThreadCount(1);
  // A supplier may return null; the list then keeps the one it was created with.
  if (getInitPeers_)
    if (PeerListPtr initial = getInitPeers_()) peers_ = std::move(initial);
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (!ffi) return;  // a window without a core hears no events
  // The list takes its handlers back when it goes; the loader may outlive it.
  loader_ = ffi;
  // The handlers capture this list, so the destructor must take them back. The results are kept so
  // that it unregisters only where the flag is set.
  hearsOnlines_ =
      ffi->registerEventHandler(kOnlinesEvent, name_, [this](const EventMap& e) { return onOnlines(this, e); });
  hearsLoads_ = ffi->registerEventHandler(loadEvent_, name_, [this](const EventMap& e) { return onLoad(this, e); });
}

namespace {
struct Decoded {
  PeerList peers;
  std::string error;
};

// The records of a load's "peers" text: an empty list and the error when it does not decode.
Decoded decodePeers(const std::string& text) {
  Decoded out;
  try {
    if (!text.empty()) {
      const Json list = parseJson(text);
      if (!list.is_array()) throw std::invalid_argument("the peers are not a list");
      out.peers.reserve(list.size());
      for (const auto& item : list) out.peers.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
    }
  } catch (const std::exception& e) {
    out.error = exceptionText(e);
    out.peers.clear();
  }
  return out;
}
}  // namespace

// The order matters. Handlers go first so that no new load arrives, then waiting decodes are
// dropped, and the running one is awaited because it still uses this object. An answer it has
// queued by then is discarded by Qt together with its receiver.
Peers::~Peers() {
  if (auto loader = loader_.lock()) {
    if (hearsOnlines_) loader->unregisterEventHandler(kOnlinesEvent, name_);
    if (hearsLoads_) loader->unregisterEventHandler(loadEvent_, name_);
  }
  // A decode still under way ends first: its answer is queued to this list.
  decoder_->clear();
  decoder_->waitForDone();
}

// Taken by value because the records' text is moved out of the event. The pending flag is cleared
// even if the event turns out to hold nothing usable, so that the next request can go out.
void Peers::handleLoad(Json event) {
  loadPending_ = false;
  auto text = event.find("peers");
  const bool hasText = text != event.end() && text->is_string();
  // Without a supplier, an event that has no text leaves the current list as it is.
  if (!getInitPeers_ && !hasText) return;
  // Short loads count as well, so they outdate a long one still being decoded. If load 1 is on the
  // worker when short load 2 is applied, the counter stands at 2, and the result of load 1 is
  // dropped because 1 no longer matches.
  const uint64_t generation = ++loads_;
  auto ids = event.find("ids");
  std::vector<std::string> rest = ids != event.end() && !ids->is_null() ? splitIds(event, "ids") : std::vector<std::string>{};
  if (getInitPeers_) {
    PeerListPtr supplied = getInitPeers_();
    apply(supplied ? std::move(supplied) : std::make_shared<PeerList>(), std::move(rest));
    return;
  }
  std::string& records = text->get_ref<std::string&>();
  if (records.size() < kDecodeAsideFrom) {
    Decoded decoded = decodePeers(records);
    // Records that do not decode are logged, and the list becomes empty rather than keeping its
    // old peers.
    if (!decoded.error.empty())
      qCDebug(lcPeerModels).noquote() << QString::fromStdString("peers(): " + decoded.error);
    apply(std::make_shared<PeerList>(std::move(decoded.peers)), std::move(rest));
    return;
  }
  // A long list is decoded beside the window's thread, which keeps painting and answering;
  // the list changes once it is ready, unless a later load came first.
  decoder_->start([this, generation, records = std::move(records), rest = std::move(rest)]() mutable {
    // On the worker thread only captured data is used; the members are left to the queued call
    // below.
    auto decoded = std::make_shared<Decoded>(decodePeers(records));
    // Queued to this list on its own thread; the pool is joined before the list goes.
    QMetaObject::invokeMethod(
        this,
        [this, generation, decoded, rest = std::move(rest)]() mutable {
          if (generation != loads_) return;
          if (!decoded->error.empty())
            qCDebug(lcPeerModels).noquote() << QString::fromStdString("peers(): " + decoded->error);
          apply(std::make_shared<PeerList>(std::move(decoded->peers)), std::move(rest));
        },
        Qt::QueuedConnection);
  });
}

void Peers::apply(PeerListPtr fresh, std::vector<std::string> rest) {
  // The marks of the list being replaced carry over by id (the later of a repeated id).
  // The owner's own list handed in again keeps the marks on its peers as they are.
  if (fresh != peers_) {
    std::unordered_map<std::string, bool> online;
    online.reserve(peers_->size());
    for (const auto& p : *peers_) online[p->id()] = p->online;
    for (const auto& p : *fresh) {
      auto it = online.find(p->id());
      // Overwrites whatever mark the fresh peer came with. If 1 was online and the new list holds
      // 1 and 3, then 1 stays online and 3 starts offline until an answer names it.
      p->online = it != online.end() && it->second;
    }
  }
  peers_ = std::move(fresh);
  restPeerIds_ = std::move(rest);
  event_ = UpdateEvent::load;
  // Reset explicitly because an owner may hand in the same list again with other peers in it; its
  // address and size could then still match the old index.
  indexed_ = nullptr;
  // Indexed on the next turn of the loop, so that the load's own turn (which builds the
  // views) and the first online answer do not carry it; an answer before then indexes first.
  QMetaObject::invokeMethod(this, [this] { indexIfStale(); }, Qt::QueuedConnection);
  qCDebug(lcPeerModels).noquote() << QString::fromStdString(name_) << "loaded" << peers_->size() << "peers";
  emit changed();
}

// The index counts as current while the list's address and size are unchanged, so peers an owner
// appends between loads are noticed. An owner that swaps a peer in place has to load again.
void Peers::indexIfStale() {
  if (indexed_ == peers_.get() && indexedSize_ == peers_->size()) return;
  byId_.clear();
  repeatedIds_.clear();
  byId_.reserve(peers_->size());
  // The first peer of an id goes into byId_ and later ones into repeatedIds_. For the ids 5, 7, 5
  // the index holds 5 and 7, and the third peer is kept as a repeat, so that handleOnlines marks
  // both.
  for (const auto& p : *peers_)
    if (!byId_.try_emplace(p->id(), p).second) repeatedIds_.emplace(p->id(), p);
  indexed_ = peers_.get();
  indexedSize_ = peers_->size();
}

// Claims the one pending load; false means that one is already under way. handleLoad gives the
// claim back.
bool Peers::beginLoad() {
  if (loadPending_) return false;
  loadPending_ = true;
  return true;
}

// Indexes first, since the answer may come before the turn that apply queued for it. Ids that are
// not in the list are skipped.
void Peers::handleOnlines(const Json& event) {
  indexIfStale();
  int count = 0;
  auto mark = [&](const char* key, bool online) {
    for (const auto& id : splitIds(event, key)) {
      auto found = byId_.find(id);
      if (found == byId_.end()) continue;
      auto markOne = [&](const PeerPtr& p) {
        // Only a real change is counted, so an answer that repeats known states sends no signal.
        if (p->online == online) return;
        p->online = online;
        ++count;
      };
      markOne(found->second);
      if (repeatedIds_.empty()) continue;
      auto [from, to] = repeatedIds_.equal_range(id);
      for (auto it = from; it != to; ++it) markOne(it->second);
    }
  };
  mark("onlines", true);
  // Runs second, so an id named in both lists ends offline.
  mark("offlines", false);
  if (count == 0) return;
  event_ = UpdateEvent::online;
  emit changed();
}

// Each stored option is read on its own, and a bad value leaves the default of that option without
// affecting the others.
PeerTabModel::PeerTabModel(WindowScope& scope) : scope_(scope), flows_(scope, "peer tabs") {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->hasBind()) return;  // a window without a core keeps the defaults
  Corvidex& bind = ffi->bind();
  // Any value other than "Y" leaves the panel enabled.
  isEnabled_[2] = bind.mainGetLocalOption("disable-discovery-panel") != "Y";
  const bool noAccount = bind.isDisableAccount();
  isEnabled_[3] = !(bind.isDisableAb() || noAccount);
  isEnabled_[4] = !(bind.isDisableGroupPanel() || noAccount);

  try {
    const std::string text = bind.getLocalFrondOption("peer-tab-visible");
    if (!text.empty()) {
      const Json list = parseJson(text);
      if (!list.is_array()) throw std::invalid_argument("the stored value is not a list");
      // A list of another length is ignored, and an entry that is not a boolean leaves the default
      // of its tab.
      if (list.size() == maxTabCount)
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i].is_boolean()) visible_[i] = list[i].get<bool>();
    }
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("failed to get peer tab visible list:" +
                                                              exceptionText(e));
  }

  try {
    const std::string text = bind.getLocalFrondOption("peer-tab-order");
    if (!text.empty()) {
      const Json list = parseJson(text);
      if (!list.is_array() || list.size() != maxTabCount) throw std::invalid_argument("not a list of five tabs");
      std::array<int, maxTabCount> read{};
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_number_integer()) throw std::invalid_argument("a tab index is not an integer");
        read[i] = integerArgument<int>(list[i], "peer-tab-order");
      }
      // Accepts only an order that names each tab once: 4,0,1,2,3 passes, 0,0,1,2,3 does not.
      // reorder relies on this when it looks tabs up in orders_.
      auto sorted = read;
      std::sort(sorted.begin(), sorted.end());
      if (sorted == std::array<int, maxTabCount>{0, 1, 2, 3, 4}) orders_ = read;
    }
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("failed to get peer tab order list: " + exceptionText(e));
  }

  const QString index = QString::fromStdString(bind.getLocalFrondOption("peer-tab-index"));
  bool ok = false;
  const int read = index.toInt(&ok);
  // Text that is no number, or a number out of range, selects tab 0. If the tab is not shown, the
  // first shown one is taken instead; with none shown the index stays.
  currentTab_ = ok && read >= 0 && read < maxTabCount ? read : 0;
  const auto shown = visibleEnabledOrderedIndexs();
  if (!shown.empty() && std::find(shown.begin(), shown.end(), currentTab_) == shown.end()) currentTab_ = shown.front();
}

std::array<bool, PeerTabModel::maxTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, maxTabCount> out{};
  for (int i = 0; i < maxTabCount; ++i) out[i] = visible_[i] && isEnabled_[i];
  return out;
}

// Lists tab numbers in the user's order: with the order 4,0,1,2,3 and only tabs 0 and 4 shown, the
// result is 4,0. Positions in this result are what reorder takes as its arguments.
std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  std::vector<int> out;
  const auto shown = isVisibleEnabled();
  for (int i : orders_)
    if (shown[i]) out.push_back(i);
  return out;
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab_) return;
  currentTab_ = index;
  emit changed();
}

std::string PeerTabModel::tabTooltip(int index) const {
  if (index >= 0 && index < maxTabCount) return translateKey(scope_, tabNames[index]);
  return std::to_string(index);
}

// Leaving the mode also forgets the last clicked peer, so a later Shift click cannot extend from
// an old one.
void PeerTabModel::setMultiSelectionMode(bool mode) {
  multiSelectionMode_ = mode;
  if (!mode) {
    selectedPeers_.clear();
    lastId_.clear();
  }
  emit changed();
}

// Compares ids rather than pointers, because a load brings new objects for the same computers. It
// sends no signal; that is left to the caller.
void PeerTabModel::removeSelected(const std::string& id) {
  selectedPeers_.erase(
      std::remove_if(selectedPeers_.begin(), selectedPeers_.end(), [&](const PeerPtr& p) { return p->id() == id; }),
      selectedPeers_.end());
}

// A click toggles one peer; with Shift held it treats the whole span from the last click alike.
// With 1,2,3,4 listed and 1 clicked last, a Shift click on 3 adds 2 and 3. A further Shift click
// on 2, now selected, removes 2 and 3 and leaves 1. If the last peer is no longer listed, the
// click counts as a plain one.
void PeerTabModel::select(const PeerPtr& peer) {
  if (!multiSelectionMode_ || !peer) return;
  auto position = [&](const std::string& id) -> std::optional<size_t> {
    for (size_t i = 0; i < currentTabCachedPeers_.size(); ++i)
      if (currentTabCachedPeers_[i]->id() == id) return i;
    return std::nullopt;
  };
  const auto clicked = position(peer->id());
  const auto last = position(lastId_);
  if (isShiftDown_ && clicked && last) {
    const size_t start = std::min(*clicked, *last);
    const size_t end = std::max(*clicked, *last);
    // Read before the loop, which changes the selection and would otherwise alter the choice
    // halfway through the span.
    const bool wasSelected = isPeerSelected(peer->id());
    for (size_t i = start; i <= end; ++i) {
      const PeerPtr& at = currentTabCachedPeers_[i];
      if (wasSelected)
        removeSelected(at->id());
      else if (!isPeerSelected(at->id()))
        selectedPeers_.push_back(at);
    }
  } else if (isPeerSelected(peer->id())) {
    removeSelected(peer->id());
  } else {
    selectedPeers_.push_back(peer);
  }
  // Each click becomes the start of the next span, even one that deselected its peer.
  lastId_ = peer->id();
  emit changed();
}

bool PeerTabModel::isPeerSelected(const std::string& id) const {
  return std::any_of(selectedPeers_.begin(), selectedPeers_.end(), [&](const PeerPtr& p) { return p->id() == id; });
}

void PeerTabModel::selectAll() {
  selectedPeers_ = currentTabCachedPeers_;
  emit changed();
}

// The swap is posted to the clock instead of being made inside the call. Views are told only when
// the list turns empty or stops being empty: going from 3 peers to 5 sends no signal.
void PeerTabModel::setCurrentTabCachedPeers(PeerList peers) {
  flows_->clock().post(std::chrono::milliseconds(0), [this, peers = std::move(peers)]() mutable {
    const bool wasEmpty = currentTabCachedPeers_.empty();
    currentTabCachedPeers_ = std::move(peers);
    if (wasEmpty != currentTabCachedPeers_.empty()) emit changed();
  });
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == isShiftDown_) return;
  isShiftDown_ = down;
  // Outside multiple selection the key changes nothing that is shown, so it is only remembered.
  if (multiSelectionMode_) emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= maxTabCount || visible_[index] == visible) return;
  visible_[index] = visible;
  // Computed after the flag has changed, so hiding the current tab moves on to the first one still
  // shown. If none is left, the current index stays.
  const auto shown = visibleEnabledOrderedIndexs();
  if (index == currentTab_ && !visible) {
    if (!shown.empty()) currentTab_ = shown.front();
  } else if (visible && shown.size() == 1) {
    currentTab_ = index;
  }
  // The flags of all tabs are stored, because the constructor ignores a list of another length.
  Json flags = Json::array();
  for (bool v : visible_) flags.push_back(v);
  spawnCall(scope_, scope_.get<PlatformFFI>().bind().setLocalFrondOption("peer-tab-visible", flags.dump()),
            "store peer-tab-visible");
  emit changed();
}

// Both indexes are positions among the shown tabs, and newIndex is counted before the moved tab is
// taken out, hence the decrement when moving down. With tabs 0,1,2 shown and the order 0,1,2,3,4,
// moving 0 to 3 becomes position 2, whose tab is 2, and gives 1,2,0,3,4.
void PeerTabModel::reorder(int oldIndex, int newIndex) {
  if (oldIndex < newIndex) --newIndex;
  const auto shown = visibleEnabledOrderedIndexs();
  const int count = static_cast<int>(shown.size());
  if (oldIndex < 0 || newIndex < 0 || oldIndex >= count || newIndex >= count) return;
  const int moved = shown[oldIndex];
  const int target = shown[newIndex];
  std::vector<int> order(orders_.begin(), orders_.end());
  // Taken before the erase. Moving down, the erase shifts the target back by one, so the tab lands
  // just after it; moving up, it lands just before. Hidden tabs keep their order among themselves.
  const auto targetAt = std::find(order.begin(), order.end(), target) - order.begin();
  order.erase(std::find(order.begin(), order.end(), moved));
  order.insert(order.begin() + targetAt, moved);
  std::copy(order.begin(), order.end(), orders_.begin());
  Json stored = Json::array();
  for (int i : orders_) stored.push_back(i);
  spawnCall(scope_, scope_.get<PlatformFFI>().bind().setLocalFrondOption("peer-tab-order", stored.dump()),
            "store peer-tab-order");
  emit changed();
}

}  // namespace zr
