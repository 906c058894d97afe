/*
 * Gathers peers from the address books, groups, local network and recent list into one list for
 * autocompletion, and keeps their online state current. A change in a source leads to a fresh
 * merge, and the last online answer is applied again on top of it. Queries for online state are
 * debounced, and their answers come back as an event that updates both the merged list and the
 * options last queried. init connects the sources and clear disconnects them; after clear, late
 * callbacks do nothing until init runs again.
 */
#include "home/all_peers_loader.h"

#include "peers/account_hooks.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/group_model.h"
#include "home/home_log.h"
#include "peers/peers.h"
#include "foundation/util/text.h"


#include <cctype>
#include <climits>
#include <unordered_map>

namespace zr {

namespace {

// Which loader holds the window's registrations under the listener key: a loader
// that goes removes them only while they are still its own.
struct LoaderRegistrations {
  // Used for comparison alone and not dereferenced, so it may name a loader without keeping it
  // alive.
  const AllPeersLoader* owner = nullptr;
};

// The record lives in the window's locator, so loaders of the same window that overlap in time see
// the same owner.
std::shared_ptr<LoaderRegistrations> registrations(WindowScope& scope) {
  auto r = scope.locator().tryFind<LoaderRegistrations>(AllPeersLoader::kListenerKey);
  if (!r) r = scope.locator().put(std::make_shared<LoaderRegistrations>(), AllPeersLoader::kListenerKey);
  return r;
}

// A missing field gives an empty set, and repeated ids collapse into one.
std::set<std::string> splitPeerIds(const nlohmann::ordered_json& evt, const char* key) {
  std::vector<std::string> ids = splitNonEmpty(optText(evt, key).value_or(""), ',');
  return std::set<std::string>(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
}

Peers* peerList(WindowScope& scope, const char* name) { return scope.locator().tryFind<Peers>(name).get(); }

// Takes the event by value, so the coroutine owns its copy however long the sender keeps the
// original.
QCoro::Task<> onQueryOnlines(AllPeersLoader* loader, nlohmann::ordered_json evt) {
  loader->updateOnlineState(evt);
  co_return;
}

QCoro::Task<> askCore(WindowScope* scope, std::vector<std::string> ids) {
  co_await scope->get<PlatformFFI>().bind().queryOnlines(std::move(ids));
}

// A whole number within 64 bits: an optional sign, then decimal digits, or 0x and hex digits.
bool isInt64Text(const QString& s) {
  QString t = s;
  bool negative = false;
  if (t.startsWith('+') || t.startsWith('-')) {
    negative = t.startsWith('-');
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith("0x", Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  // A lone sign or a bare 0x is not a number.
  if (t.isEmpty()) return false;
  for (QChar c : t) {
    // Checked before isDigit, which also accepts decimal digits of other scripts.
    if (c.unicode() > 127) return false;
    if (base == 10 ? !c.isDigit() : !std::isxdigit(c.toLatin1())) return false;
  }
  bool ok = false;
  // The magnitude is parsed unsigned because the negative range reaches one further:
  // -9223372036854775808 passes, while the same digits without the minus do not.
  const qulonglong v = t.toULongLong(&ok, base);
  const qulonglong limit = negative ? qulonglong(INT64_MAX) + 1 : qulonglong(INT64_MAX);
  return ok && v <= limit;
}

}  // namespace

// The first source that has an id decides the peer's details and its place in the list; later ones
// can merely turn it online. An address book entry that is offline and also appears online in the
// local network keeps its book details and becomes online.
PeerList mergeAutocompletePeers(const PeerList& addressBookPeers, const PeerList& groupPeers, const PeerList& lanPeers,
                                const PeerList& recentPeers, const std::vector<std::string>& restRecentPeerIds) {
  PeerList out;
  std::unordered_map<std::string, PeerPtr> byId;
  auto add = [&](const PeerPtr& p) {
    if (!p || p->id().empty()) return;
    auto it = byId.find(p->id());
    if (it == byId.end()) {
      // Copies keep later online updates from changing the peers that the source lists own.
      auto copy = std::make_shared<Peer>(Peer::copy(*p));
      byId.emplace(p->id(), copy);
      out.push_back(std::move(copy));
    } else if (p->online) {
      it->second->online = true;
    }
  };
  for (const PeerList* source : {&addressBookPeers, &groupPeers, &lanPeers, &recentPeers})
    for (const auto& p : *source) add(p);
  for (const auto& id : restRecentPeerIds) {
    if (id.empty() || byId.count(id)) continue;
    // These ids come without details, so the peer carries its id and nothing else from the source.
    auto bare = std::make_shared<Peer>(id);
    byId.emplace(id, bare);
    out.push_back(std::move(bare));
  }
  return out;
}

// Returns whether any peer changed, so callers can avoid a needless redraw. An id in both sets
// counts as online, and one in neither keeps its state.
bool updateAutocompletePeerOnlineStates(const PeerList& peers, const std::set<std::string>& onlines,
                                        const std::set<std::string>& offlines) {
  bool changed = false;
  for (const auto& p : peers) {
    if (!p) continue;
    if (onlines.count(p->id())) {
      if (!p->online) {
        p->online = true;
        changed = true;
      }
    } else if (offlines.count(p->id()) && p->online) {
      p->online = false;
      changed = true;
    }
  }
  return changed;
}

std::vector<std::string> autocompleteOnlineQueryIds(const PeerList& options) {
  std::vector<std::string> ids;
  std::set<std::string> taken;
  for (const auto& p : options) {
    if (ids.size() >= AllPeersLoader::kMaxQueryOnlineOptions) break;
    // The insert both tests and records the id, so duplicates are passed over without using up the
    // limit.
    if (!p || p->id().empty() || !taken.insert(p->id()).second) continue;
    ids.push_back(p->id());
  }
  return ids;
}

AllPeersLoader::AllPeersLoader(WindowScope& scope, QObject* parent)
    : QObject(parent), scope_(scope), flows_(scope, "peers loader") {
  WindowScope* s = &scope;
  // Captures the scope and not the loader, so the query does not depend on the loader's lifetime.
  query_ = [s](std::vector<std::string> ids) { return askCore(s, std::move(ids)); };
}

AllPeersLoader::~AllPeersLoader() {
  // The flows close first, before the state that a running query would write to is taken down.
  flows_->close();
  if (!cleared_) clear();
  queryTimer_.cancel();
}

// Calls must alternate with clear: a second init without one in between would connect the lists
// twice and merge twice for a change.
void AllPeersLoader::init(SetState setState) {
  setState_ = std::move(setState);
  cleared_ = false;
  for (const char* name : {PeersModelName::recent, PeersModelName::lan})
    if (Peers* list = peerList(scope_, name))
      listConnections_.push_back(connect(list, &Peers::changed, this, [this] { mergeAllPeers(); }));
  // Each listener is taken away by clear(), which the destructor runs, or replaced by a later loader's.
  auto merge = [this] { mergeAllPeers(); };
  if (auto books = scope_.locator().tryFind<AddressBooks>()) books->addPeerUpdateListener(kListenerKey, merge);
  if (auto groups = scope_.locator().tryFind<GroupModel>()) groups->addPeerUpdateListener(kListenerKey, merge);
  // Replacing: the handler of a loader that went before must not swallow this one's answers.
  if (auto ffi = scope_.locator().tryFind<PlatformFFI>())
    ffi->registerEventHandler(
        kCbQueryOnlines, kListenerKey, [this](const EventMap& e) { return onQueryOnlines(this, e); }, true);
  // From now on this loader owns the shared listener key, and an earlier loader's clear leaves the
  // registrations alone.
  registrations(scope_)->owner = this;
}

void AllPeersLoader::clear() {
  for (auto& c : listConnections_) disconnect(c);
  listConnections_.clear();
  auto owned = registrations(scope_);
  // A later loader may have replaced the registrations under the same key; removing them then
  // would cut off its updates. The list connections above belong to this object and are dropped in
  // either case.
  if (owned->owner == this) {
    if (auto books = scope_.locator().tryFind<AddressBooks>()) books->removePeerUpdateListener(kListenerKey);
    if (auto groups = scope_.locator().tryFind<GroupModel>()) groups->removePeerUpdateListener(kListenerKey);
    if (auto ffi = scope_.locator().tryFind<PlatformFFI>()) ffi->unregisterEventHandler(kCbQueryOnlines, kListenerKey);
    owned->owner = nullptr;
  }
  queryTimer_.cancel();
  lastQueryOptions_.clear();
  setState_ = nullptr;
  cleared_ = true;
}

QCoro::Task<> AllPeersLoader::getAllPeers() {
  if (!needLoad()) co_return;
  loading_ = true;
  Corvidex& bind = scope_.get<PlatformFFI>().bind();
  Peers* recent = peerList(scope_, PeersModelName::recent);
  Peers* lan = peerList(scope_, PeersModelName::lan);
  // A list that is missing or empty is requested without waiting. When it arrives, its changed
  // signal triggers another merge, so the merge below works with whatever is there now.
  if (!recent || recent->peers().empty()) spawnCall(scope_, bind.mainLoadRecentPeers(), "mainLoadRecentPeers");
  if (!lan || lan->peers().empty()) spawnCall(scope_, bind.mainLoadLanPeers(), "mainLoadLanPeers");
  const int64_t started = scope_.clock().nowMs();
  mergeAllPeers();
  // A merge of 30 ms is followed by a wait of 30 ms; one of 100 ms or more by none.
  const int64_t took = scope_.clock().nowMs() - started;
  // A merge that was quick still lets the loading state show for as long as it took.
  if (took < 100) co_await sleepFor(scope_, std::chrono::milliseconds(took));
}

void AllPeersLoader::mergeAllPeers() {
  if (cleared_) return;
  PeerList books, groups, lan, recent;
  std::vector<std::string> rest;
  if (auto b = scope_.locator().tryFind<AddressBooks>()) books = b->allPeers();
  if (auto g = scope_.locator().tryFind<GroupModel>()) groups = *g->peers();
  if (Peers* l = peerList(scope_, PeersModelName::lan)) lan = l->peers();
  if (Peers* r = peerList(scope_, PeersModelName::recent)) {
    recent = r->peers();
    rest = r->restPeerIds();
  }
  peers_ = mergeAutocompletePeers(books, groups, lan, recent, rest);
  // The merge made new copies with the state of their sources, so the last answer has to be
  // applied again or it would be lost.
  applyLastOnlineState(peers_);
  scheduleSetState([this] {
    loading_ = false;
    loaded_ = true;
  });
}

bool AllPeersLoader::applyLastOnlineState(const PeerList& peers) {
  return updateAutocompletePeerOnlineStates(peers, lastOnlineIds_, lastOfflineIds_);
}

void AllPeersLoader::scheduleSetState(std::function<void()> step) {
  if (cleared_) return;
  // Without a setter the step runs directly, so the flags are still updated when nobody is there
  // to redraw.
  if (!setState_) {
    step();
    return;
  }
  setState_(std::move(step));
}

void AllPeersLoader::updateOnlineState(const nlohmann::ordered_json& evt) {
  if (cleared_) return;
  // Each answer replaces the previous one as a whole; ids it does not mention are no longer
  // remembered.
  lastOnlineIds_ = splitPeerIds(evt, "onlines");
  lastOfflineIds_ = splitPeerIds(evt, "offlines");
  const bool a = applyLastOnlineState(peers_);
  // Evaluated on its own line so that a change in the first list does not skip the second. The
  // options may hold peers from before the latest merge, which the first pass does not reach.
  const bool b = applyLastOnlineState(lastQueryOptions_);
  if (a || b) scheduleSetState([] {});
}

QCoro::Task<> AllPeersLoader::runOnlineQuery(std::vector<std::string> ids) {
  try {
    co_await guardedBy(*flows_, query_(ids));
  } catch (const ScopeClosed&) {
    // Rethrown so that closing ends the flow and is not logged as a failed query.
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << QString::fromStdString("query autocomplete online state failed: " + exceptionText(e));
    co_return;
  }
  // clear may have run during the await. What follows is recorded after a success alone, so a
  // failed query does not hold back the next attempt.
  if (cleared_) co_return;
  lastQueryIds_ = std::set<std::string>(ids.begin(), ids.end());
  lastQueryTimeMs_ = scope_.clock().nowMs();
}

void AllPeersLoader::queryOnlines(const PeerList& options) {
  if (cleared_) return;
  lastQueryOptions_ = options;
  const std::vector<std::string> ids = autocompleteOnlineQueryIds(options);
  // A pending query is dropped even if no new one follows, since its ids belong to options that
  // are no longer current.
  queryTimer_.cancel();
  if (ids.empty()) return;
  const std::set<std::string> asked(ids.begin(), ids.end());
  // Sets are compared, so the same ids in another order count as the same question, which is not
  // repeated until the interval since the last success has passed.
  if (asked == lastQueryIds_ && scope_.clock().nowMs() - lastQueryTimeMs_ < kQueryOnlineInterval.count()) return;
  // Each call restarts the delay, so a burst of typing leads to one query, for the last options.
  // The lambda holds its own copy of the ids.
  queryTimer_ = flows_->clock().singleShot(kQueryOnlineDebounce, [this, ids] {
    flows_->spawn(runOnlineQuery(ids), "queryOnlines");
  });
}

PeerList autocompleteOptions(const AllPeersLoader& loader, const QString& text) {
  return autocompleteOptions(loader.peers(), loader.isPeersLoaded(), text);
}

PeerList autocompleteOptions(const PeerList& peers, bool loaded, const QString& text) {
  if (text.isEmpty()) return {};
  // While nothing has been loaded, a single default-built peer is returned, so the result differs
  // from that of a search without matches.
  if (peers.empty() && !loaded) return {std::make_shared<Peer>()};
  QString bare = text;
  bare.remove(' ');
  // Spaces are ignored for numbers alone: "123 456 789" searches for "123456789", while "my pc"
  // keeps its space.
  const QString search = (isInt64Text(bare) ? bare : text).toLower();
  PeerList out;
  for (const auto& p : peers) {
    const std::string* fields[] = {&p->id(), &p->username, &p->hostname, &p->alias};
    for (const std::string* field : fields) {
      if (QString::fromStdString(*field).toLower().contains(search)) {
        out.push_back(p);
        // One matching field is enough; stopping here keeps a peer from being listed again for a
        // second match.
        break;
      }
    }
  }
  return out;
}

}  // namespace zr
