/*
 * Holds the address books in a map keyed by name, keeps one of them current, and fills them either
 * from the API server or from a stored cache. An edit goes to one book, is followed for non-legacy
 * books by a fresh pull, and usually ends in a tab refresh or a cache save. The cache is written
 * directly when the books are small and through aside_ when they are large, with the slow work on
 * a one-thread pool. A timer in the main window feeds recent sessions into the current book. The
 * code runs as coroutines, so state can change at a co_await, and several methods look up the
 * current book or a loading flag again after one.
 */
#include "peers/ab_model.h"

#include "peers/api_client.h"
#include "peers/aside.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/legacy_ab.h"
#include "foundation/options/options.h"
#include "peers/user_model.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"

#include <QUrlQuery>

#include <algorithm>

namespace zr {

namespace {

constexpr uint32_t kAccent = 0xFF0071FF;
// The wait doubles from here up to the limit below: 3 s, 6 s, 12 s and so on to 192 s, after which
// doubling would give 384 s and the limit of 300 s applies.
constexpr std::chrono::milliseconds kFirstSyncRetry{3000};
constexpr std::chrono::milliseconds kLongestSyncRetry{300'000};

}  // namespace

// Only the exact text "Y" switches an option on; an unset option, "N" or an empty text reads as
// off.
bool shouldSyncAb(Corvidex& bind) { return bind.mainGetLocalOption("sync-ab-with-recent-sessions") == "Y"; }
bool shouldSortTags(Corvidex& bind) { return bind.mainGetLocalOption("sync-ab-tags") == "Y"; }
bool filterAbTagByIntersection(Corvidex& bind) { return bind.mainGetLocalOption("filter-ab-by-intersection") == "Y"; }

AbModel::AbModel(WindowScope& scope)
    : scope_(scope), aside_(scope, "ab save", *this, closing_) {
  // Set before anything can call currentPtr(), which hands out this book whenever the current name
  // has no entry in the map.
  dummy_ = std::make_shared<DummyAb>(*this);
  Corvidex& bind = bindOf(scope);
  sortTags.assign(shouldSortTags(bind));
  filterByIntersection.assign(filterAbTagByIntersection(bind));
  // The callback looks up the current book on each call, so the peers model follows a change of
  // book without being rebuilt.
  peersModel_ = std::make_shared<Peers>(scope, PeersModelName::addressBook, LoadEvent::addressBook,
                                        [this] { return currentPtr()->peers(); });
  // Only the main window runs the timer; in other windows syncTick() is not scheduled here.
  if (scope.desktopType == DesktopType::main) syncTimer_ = scope.clock().periodic(kAbSyncTick, [this] { syncTick(); });
}

AbModel::~AbModel() {
  // A save still being written, or a cache being read, ends first; what it hands back, queued to
  // the receiver, goes with it. A read stops early.
  closing_ = true;
  // The pool is made on first use by worker(), so there may be nothing to wait for. The cache
  // reader holds a pointer to closing_, which is why this wait has to finish before the members
  // go.
  if (saver_) saver_->waitForDone();
}

// --- state ----------------------------------------------------------------

AbPtr AbModel::book(const std::string& name) const {
  // An unknown name gives null, which callers use as the test for whether a book exists.
  auto it = addressbooks().find(name);
  return it == addressbooks().end() ? nullptr : it->second;
}

// Falls back to dummy_ so that callers can use the result without a null check, for example before
// the first pull or after reset() has emptied the map. Holding the returned pointer also keeps the
// book alive if the map is replaced during a co_await.
AbPtr AbModel::currentPtr() const {
  AbPtr b = book(currentName());
  return b ? b : dummy_;
}

void AbModel::putBook(const std::string& name, AbPtr ab) {
  // Works on a copy and hands it back through set(), so the observable is given a whole new map
  // instead of being edited behind its back.
  AbMap map = addressbooks();
  map[name] = std::move(ab);
  addressbooks.set(std::move(map));
}

// An error of the list request hides the current book's own error; the latter shows only while the
// former is empty.
std::string AbModel::abPullError() const { return !listPullError().empty() ? listPullError() : current().pullError(); }

bool AbModel::currentAbEmpty() const { return current().peers()->empty() && current().tags().empty(); }

// Null when no UserModel is registered; the callers below treat that as signed out, with an empty
// user name.
UserModel* AbModel::user() const { return scope_.locator().tryFind<UserModel>().get(); }
bool AbModel::isLogin() const {
  UserModel* u = user();
  return u && u->isLogin();
}
std::string AbModel::userName() const {
  UserModel* u = user();
  return u ? u->userName() : std::string();
}

void AbModel::resetUserAfterRefusedToken() {
  // Spawned rather than awaited, because recordListError() is a plain function and is called from
  // catch blocks, where co_await is not allowed.
  if (UserModel* u = user()) scope_.spawn(u->reset(true), "reset after refused token");
}

void AbModel::clearPullErrors() {
  listPullError.set("");
  current().pullError.set("");
}

// A 401 also resets the user. The status is empty when the error belongs to no particular reply,
// and then only the text is recorded.
void AbModel::recordListError(const std::string& error, std::optional<int> status) {
  listPullError.set(failureText(scope_, "pull_ab_failed_tip", error));
  if (status == 401) resetUserAfterRefusedToken();
}

QCoro::Task<> AbModel::refreshTab() {
  // Carries the same event name that peersModel_ was constructed with.
  Json event{{"name", LoadEvent::addressBook}};
  co_await scope_.get<PlatformFFI>().tryHandle(std::move(event));
}

void AbModel::addPeerUpdateListener(const std::string& key, std::function<void()> listener) {
  // One listener per key: registering again under the same key replaces the earlier one.
  peerUpdateListeners_[key] = std::move(listener);
}

void AbModel::removePeerUpdateListener(const std::string& key) { peerUpdateListeners_.erase(key); }

void AbModel::callPeerUpdateListeners() {
  // Iterates over a copy, so a listener may add or remove listeners, itself included, without
  // invalidating the loop.
  auto listeners = peerUpdateListeners_;
  for (auto& [key, listener] : listeners)
    if (listener) listener();
}

// --- pulls ----------------------------------------------------------------

QCoro::Task<> AbModel::pullAb(std::optional<ForcePullAb> force) {
  UserModel* u = user();
  // pulling_ lets one pull run at a time; a second call returns at once instead of waiting, even a
  // forced one. Without force, the method also does nothing after the first finished pull, until
  // pulledOnce_ is cleared by reset() or by placing a cache.
  if (bindOf(scope_).isDisableAb() || !u || u->userName().empty() || !u->networkError().empty() || pulling_ ||
      (!force && pulledOnce_))
    co_return;
  pulling_ = true;
  listPullError.set("");
  current().pullError.set("");
  try {
    co_await innerPull(force);
    co_await refreshTab();
  } catch (const WindowClosed&) {
    // The flag has to be cleared on this path too, since the exception leaves before the common
    // line below.
    pulling_ = false;
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "pullAb: " + exceptionText(e));
  }
  pulling_ = false;
  // Set after a logged failure as well, so unforced calls do not repeat a failing request; a
  // forced pull still gets through.
  pulledOnce_ = true;
}

QCoro::Task<> AbModel::innerPull(std::optional<ForcePullAb> force) {
  // With no force given, there is nothing left to fetch once both the list and the current book
  // are loaded.
  if (!force && listInitialized_ && current().initialized) co_return;
  logLine(lcPeerModels, "pullAb, force: " + (force ? toString(*force) : std::string("null")) + ", quiet: false");
  // The list is fetched the first time whatever the force, because the current book can only be
  // chosen from a known list. pullList() also pulls the current book, so the other branch is
  // needed only when the list is kept.
  if (!listInitialized_ || force == ForcePullAb::listAndCurrent) {
    const bool listed = co_await pullList();
    // False means signed out or a failed request for the personal book; listeners are not called
    // and the stored cache stays as it is.
    if (!listed) co_return;
  } else if (force == ForcePullAb::current || !current().initialized) {
    try {
      co_await currentPtr()->pullAb(false);
    } catch (const WindowClosed&) {
      throw;
    } catch (const std::exception& e) {
      // A failure of the one book is only logged here, and the listeners below still run.
      logLine(lcPeerModels, "pull current Ab error: " + exceptionText(e));
    }
  }
  callPeerUpdateListeners();
  // Saved only with both the list and the current book loaded, so a half-finished pull does not
  // replace a fuller cache.
  if (listInitialized_ && current().initialized) saveCache();
  qCInfo(lcPeerModels).noquote() << "address books:" << addressbooks().size()
                                 << "current:" << QString::fromStdString(currentName().empty() ? "none" : currentName())
                                 << "peers:" << current().peers()->size();
}

QCoro::Task<bool> AbModel::pullList() {
  try {
    // Forgotten first, so that a 404 or a reply without a guid leaves it unset and the code below
    // chooses legacy mode. The steps then build on each other: personal guid, settings, shared
    // profiles, new map, current name, and last the books' contents.
    personalAbGuid_.reset();
    const std::string base = co_await apiServerBase(scope_);
    // A sign-out that was under way when the pull began has taken the token by now.
    if (bindOf(scope_).mainGetLocalOption("access_token").empty()) {
      logLine(lcPeerModels, "pullAb: signed out, nothing sent");
      co_return false;
    }
    // The personal book; a server that does not know the request keeps only the legacy book.
    {
      std::optional<HttpHeaders> headers = abHeaders(scope_, true);
      const HttpResponse r = co_await apiRequest(
          scope_, HttpMethod::post, QUrl(QString::fromStdString(base + "/api/ab/personal")), true, std::move(headers));
      // Not an error: the guid stays unset, which is what turns on legacyMode further down.
      if (r.statusCode == 404) {
        logLine(lcPeerModels, "HTTP 404, current api server is legacy mode");
      } else {
        try {
          const Json data = jsonDecodeRespMap(r);
          auto guid = data.find("guid");
          if (guid != data.end() && !guid->is_null()) {
            if (!guid->is_string()) throw std::invalid_argument("\"guid\" is not a text");
            personalAbGuid_ = guid->get<std::string>();
          }
        } catch (const std::exception& e) {
          logLine(lcPeerModels, "get personal ab err: " + exceptionText(e));
          recordListError(abErrorText(e), r.statusCode);
          // Stops here because, without knowing whether a personal book exists, going on would
          // wrongly treat the server as a legacy one and replace the map.
          co_return false;
        }
      }
    }
    legacyMode.set(!personalAbGuid_);
    // Zero stands for a limit not known yet, so the settings are asked for on each pull of the
    // list until a positive limit arrives. An error here is recorded but does not stop the pull.
    if (!legacyMode() && maxPeerOneAb_ == 0) {
      std::optional<HttpHeaders> headers = abHeaders(scope_, true);
      const HttpResponse r = co_await apiRequest(
          scope_, HttpMethod::post, QUrl(QString::fromStdString(base + "/api/ab/settings")), true, std::move(headers));
      if (r.statusCode == 404) {
        logLine(lcPeerModels, "HTTP 404, api server doesn't support shared address book");
      } else {
        try {
          const Json data = jsonDecodeRespMap(r);
          auto max = data.find("max_peer_one_ab");
          if (max != data.end() && !max->is_null()) {
            if (!max->is_number_integer()) throw std::invalid_argument("\"max_peer_one_ab\" is not an integer");
            // Clamped before narrowing to int: -5 becomes 0 and 5,000,000,000 becomes
            // 2,147,483,647. Zero means no limit to isCurrentAbFull().
            maxPeerOneAb_ = static_cast<int>(std::clamp<int64_t>(max->get<int64_t>(), 0, INT32_MAX));
          }
        } catch (const std::exception& e) {
          logLine(lcPeerModels, "get ab settings err: " + exceptionText(e));
          recordListError(abErrorText(e), r.statusCode);
        }
      }
    }
    if (personalAbGuid_) {
      logLine(lcPeerModels, "pull ab list");
      // The personal book is put in as a first profile, so it passes through the same map building
      // as the shared ones.
      std::vector<AbProfile> profiles{AbProfile{*personalAbGuid_, AbName::personal, userName(), Json(), 1}};
      const QUrl parsed = withoutQuery(base + "/api/ab/shared/profiles");
      int64_t total = 0;
      // Declared outside the try so that the catch can report the last reply's code; it stays 0 if
      // no reply came at all.
      int status = 0;
      try {
        // Pages count from 1 and are requested until readListPage() reports no more or the server
        // answers 404. The total is kept across pages because that helper gets it each time.
        for (int page = 1;; ++page) {
          QUrl url = parsed;
          QUrlQuery query;
          query.addQueryItem("current", QString::number(page));
          query.addQueryItem("pageSize", QString::number(kAbPageSize));
          url.setQuery(query);
          std::optional<HttpHeaders> headers = abHeaders(scope_, true);
          const HttpResponse r = co_await apiRequest(scope_, HttpMethod::post, url, true, std::move(headers));
          status = r.statusCode;
          if (status == 404) {
            logLine(lcPeerModels, "HTTP 404, api server doesn't support shared address book");
            break;
          }
          Json data = jsonDecodeRespMap(r);
          const bool more = readListPage(data, page, kAbPageSize, total, [&profiles](Json& record) {
            AbProfile profile = AbProfile::fromJson(record);
            // The map is keyed by name, so a later record with a known name replaces the earlier
            // one in place instead of being added twice.
            auto same = std::find_if(profiles.begin(), profiles.end(),
                                     [&](const AbProfile& p) { return p.name == profile.name; });
            if (same != profiles.end())
              *same = std::move(profile);
            else
              profiles.push_back(std::move(profile));
          });
          if (!more) break;
        }
      } catch (const WindowClosed&) {
        throw;
      } catch (const std::exception& e) {
        logLine(lcPeerModels, "_getSharedAbProfiles err: " + exceptionText(e));
        recordListError(abErrorText(e), status);
      }
      // Books whose names are still listed keep their objects, and with them the peers, tags and
      // selection already loaded; those no longer listed fall out of the new map.
      AbMap map;
      for (const auto& entry : addressbooks()) {
        const std::string& name = entry.first;
        if (std::any_of(profiles.begin(), profiles.end(), [&name](const AbProfile& p) { return p.name == name; }))
          map[name] = entry.second;
      }
      for (const auto& profile : profiles) {
        auto known = map.find(profile.name);
        // A book of another kind under the same name is not this one.
        if (known != map.end() && dynamic_cast<Ab*>(known->second.get()))
          known->second->setSharedProfile(profile);
        else
          map[profile.name] = std::make_shared<Ab>(*this, profile, profile.guid == *personalAbGuid_);
      }
      addressbooks.set(std::move(map));
    } else {
      // Legacy mode has exactly one book; an existing one is carried over with its contents, and
      // everything else is dropped.
      AbMap map;
      AbPtr legacy = book(AbName::legacy);
      map[AbName::legacy] = legacy ? legacy : std::make_shared<LegacyAb>(*this);
      addressbooks.set(std::move(map));
    }
    // The remembered name is applied only on the first list, so later pulls do not undo a choice
    // made since.
    if (!listInitialized_) {
      listInitialized_ = true;
      trySetCurrentToLast();
    }
    // The current book may have disappeared from the list. A QCoro task starts running at the
    // call, and setCurrentName() sets the name before its first co_await, so currentPtr() on the
    // next statement already finds the replacement.
    if (!book(currentName()))
      scope_.spawn(setCurrentName(legacyMode() ? AbName::legacy : AbName::personal), "setCurrentName");
    co_await currentPtr()->pullAb(false);
    // The personal book is loaded too, even when another is current, because the cache stores it
    // and changePersonalHashPassword() edits it.
    if (!current().isPersonal()) {
      AbPtr personal = book(AbName::personal);
      if (personal && !personal->initialized) co_await personal->pullAb(false);
    }
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "pull ab list error: " + exceptionText(e));
    recordListError(abErrorText(e), std::nullopt);
  }
  // Also reached after a recorded error, so innerPull() still tells the listeners about whatever
  // was loaded.
  co_return true;
}

QCoro::Task<> AbModel::reset() {
  logLine(lcPeerModels, "reset ab model");
  addressbooks.set({});
  currentName.set("");
  listPullError.set("");
  // Lets the next unforced pullAb() run, for example after signing in again.
  pulledOnce_ = false;
  // A save still copying or writing the books must not bring them back after the clear.
  aside_.drop();
  co_await bindOf(scope_).mainClearAb();
  listInitialized_ = false;
}

// Falls back in the order personal, legacy, none: asked for a book "Work" that does not exist, it
// picks the personal book if there is one. With none of them the name becomes empty and
// currentPtr() gives dummy_.
QCoro::Task<> AbModel::setCurrentName(std::string name) {
  const std::string old = currentName();
  std::string chosen;
  if (book(name))
    chosen = name;
  else if (book(AbName::personal))
    chosen = AbName::personal;
  else if (book(AbName::legacy))
    chosen = AbName::legacy;
  currentName.set(chosen);
  AbPtr cur = currentPtr();
  if (!cur->initialized) co_await cur->pullAb(false);
  co_await refreshTab();
  // Only a real change is stored. The newly chosen book has not been offered the recent sessions
  // yet, so the next sync takes all of them and not just the new ones.
  if (chosen != old) {
    syncAllFromRecent_ = true;
    saveCache();
  }
}

void AbModel::trySetCurrentToLast() {
  const std::string last = bindOf(scope_).getLocalFrondOption("current-ab-name");
  // A remembered name that is no longer among the books leaves the current name untouched, so the
  // books must be in the map before this is called.
  if (book(last)) currentName.set(last);
}

// Not a pure query: a full book also shows the red toast. With a limit of 100, 99 peers give false
// and 100 give true; a limit of 0 or a book that is not an Ab is not full.
bool AbModel::isCurrentAbFull() {
  AbPtr cur = currentPtr();
  if (!dynamic_cast<Ab*>(cur.get())) return false;
  if (maxPeerOneAb_ <= 0 || static_cast<int64_t>(cur->peers()->size()) < maxPeerOneAb_) return false;
  if (auto ui = scope_.locator().tryFind<AccountUi>()) ui->showRedToast(translateKey(scope_, "exceed_max_devices"));
  return true;
}

// Brings the changed book in line with the server after an edit; without a name it takes the
// current book. Legacy books are left out, so for them the local state after the edit stands.
QCoro::Task<> AbModel::pullNonLegacyAfterChange(std::optional<std::string> name) {
  if (!name) {
    AbPtr cur = currentPtr();
    if (cur->name() != AbName::legacy) co_await cur->pullAb(true);
  } else if (*name != AbName::legacy) {
    if (AbPtr b = book(*name)) co_await b->pullAb(true);
  }
}

// --- edits ----------------------------------------------------------------

QCoro::Task<std::optional<std::string>> AbModel::addIdToCurrent(std::string id, std::string alias, std::string password,
                                                                Json tags, std::string note) {
  // The returned text is the error to show. The duplicate check covers the current book only; the
  // same id may exist in other books.
  if (idContainByCurrent(id)) co_return id + " already exists in address book " + currentName();
  Json p{{"id", id}, {"alias", alias}, {"tags", tags}};
  // Password and note are left out of the record when empty instead of being sent as empty texts.
  if (!password.empty()) p["password"] = password;
  if (!note.empty()) p["note"] = note;
  std::vector<Json> ps{std::move(p)};
  auto result = co_await addPeersTo(std::move(ps), currentName());
  syncAllFromRecent_ = true;
  co_return result;
}

QCoro::Task<std::optional<std::string>> AbModel::addPeersTo(std::vector<Json> ps, std::string name) {
  AbPtr ab = book(name);
  if (!ab) co_return "no such addressbook: " + name;
  // Tags that the target book does not have are stripped first, which matters when peers come from
  // another book with its own tags.
  for (auto& p : ps) ab->removeNonExistentTags(p);
  auto result = co_await ab->addPeers(std::move(ps));
  // Pulled before saveCache(), so the cache gets the book as the server now has it.
  co_await pullNonLegacyAfterChange(name);
  if (name == currentName()) co_await refreshTab();
  syncAllFromRecent_ = true;
  saveCache();
  co_return result;
}

QCoro::Task<bool> AbModel::changeTagForPeers(std::vector<std::string> ids, Json tags) {
  // Kept in a local so the edit finishes on the book it began on. After the awaits the code goes
  // through current() again, since the map or the name may have changed in the meantime.
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->changeTagForPeers(std::move(ids), std::move(tags));
  co_await pullNonLegacyAfterChange();
  // Announces the list explicitly, because a change inside a peer does not go through set().
  current().peers.notify();
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeAlias(std::string id, std::string alias) {
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->changeAlias(std::move(id), std::move(alias));
  co_await pullNonLegacyAfterChange();
  current().peers.notify();
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeNote(std::string id, std::string note) {
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->changeNote(std::move(id), std::move(note));
  co_await pullNonLegacyAfterChange();
  current().peers.notify();
  co_return ok;
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(std::string id, std::string hash) {
  logLine(lcPeerModels, "changePersonalHashPassword: " + id);
  AbPtr ab = book(AbName::personal);
  // Servers in legacy mode have no personal book, so the legacy one takes the hash. Without
  // either, nothing is sent and the result is false.
  if (!ab) ab = book(AbName::legacy);
  if (!ab) co_return false;
  const bool ok = co_await ab->changePersonalHashPassword(std::move(id), std::move(hash));
  if (ab->name() == AbName::personal) co_await ab->pullAb(true);
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeSharedPassword(std::string abName, std::string id, std::string password) {
  AbPtr ab = book(abName);
  if (!ab) co_return false;
  const bool ok = co_await ab->changeSharedPassword(std::move(id), std::move(password));
  co_await pullNonLegacyAfterChange(abName);
  co_return ok;
}

QCoro::Task<bool> AbModel::deletePeers(std::vector<std::string> ids) {
  AbPtr cur = currentPtr();
  // Passed as a copy, since the ids are needed again below for the re-add check.
  const bool ok = co_await cur->deletePeers(ids);
  co_await pullNonLegacyAfterChange();
  current().peers.notify();
  co_await refreshTab();
  saveCache();
  if (legacyMode() && current().isPersonal()) scope_.spawn(readdCheck(ids), "re-add check");
  callPeerUpdateListeners();
  co_return ok;
}

// With sync on, a deleted peer that is still among the stored ones would return to the book. After
// the delay this looks for such a peer, tells the user, and asks for a full sync.
QCoro::Task<> AbModel::readdCheck(std::vector<std::string> ids) {
  co_await sleepFor(scope_, kAbReaddCheckDelay);
  Corvidex& bind = bindOf(scope_);
  // Read after the delay, so switching the option off in the meantime cancels the check.
  if (!shouldSyncAb(bind)) co_return;
  for (const auto& id : ids) {
    if (!co_await bind.mainPeerExists(id)) continue;
    if (auto ui = scope_.locator().tryFind<AccountUi>())
      ui->showToast(translateKey(scope_, "synced_peer_readded_tip"), true);
    syncAllFromRecent_ = true;
    // One hit is enough: the flag makes the next sync take all recent peers, so further ids would
    // only repeat the toast.
    break;
  }
}

QCoro::Task<bool> AbModel::addTags(std::vector<std::string> tagList) {
  // The untagged entry is not a stored tag; getCurrentAbTagColor() gives it a fixed colour, so it
  // must not be created as one.
  tagList.erase(std::remove(tagList.begin(), tagList.end(), std::string(AbName::untagged)), tagList.end());
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->addTags(std::move(tagList), TagColors());
  co_await pullNonLegacyAfterChange();
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::renameTag(std::string oldTag, std::string newTag) {
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->renameTag(oldTag, newTag);
  co_await pullNonLegacyAfterChange();
  // The selection holds tags by name, so a selected old name is swapped for the new one; otherwise
  // the filter would keep looking for a tag that no longer exists.
  std::vector<std::string> selected = current().selectedTags();
  std::replace(selected.begin(), selected.end(), oldTag, newTag);
  current().selectedTags.set(std::move(selected));
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::setTagColor(std::string tag, uint32_t color) {
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->setTagColor(std::move(tag), color);
  co_await pullNonLegacyAfterChange();
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::deleteTag(std::string tag) {
  AbPtr cur = currentPtr();
  const bool ok = co_await cur->deleteTag(std::move(tag));
  co_await pullNonLegacyAfterChange();
  saveCache();
  co_return ok;
}

// --- queries --------------------------------------------------------------

std::vector<std::string> AbModel::addressBooksCanWrite() const {
  std::vector<std::string> out;
  for (const auto& [name, ab] : addressbooks())
    if (ab->canWrite()) out.push_back(name);
  return out;
}

PeerPtr AbModel::find(const std::string& id) const { return current().find(id); }

void AbModel::unsetSelectedTags() { current().selectedTags.set({}); }

Json AbModel::getPeerTags(const std::string& id) const {
  PeerPtr p = find(id);
  // An unknown id gives an empty array, so callers can iterate without checking.
  return p ? p->tags : Json::array();
}

std::string AbModel::getPeerNote(const std::string& id) const {
  PeerPtr p = find(id);
  return p ? p->note : std::string();
}

// Looks in order at the fixed colour for untagged, the colour stored in the current book, and a
// derived one. The stored colours are passed to the derivation as well.
uint32_t AbModel::getCurrentAbTagColor(const std::string& tag) {
  if (tag == AbName::untagged) return kAccent;
  const TagColors& stored = current().tagColors();
  if (auto it = stored.find(tag); it != stored.end()) return it->second;
  return derivedTagColor(tag, stored);
}

std::vector<std::string> AbModel::addressBookNames() const {
  std::vector<std::string> out;
  for (const auto& [name, ab] : addressbooks()) out.push_back(name);
  return out;
}

std::string AbModel::translatedName(const std::string& name) const {
  // Only the two built-in names are translation keys; any other book name is shown as it is.
  if (name == AbName::personal || name == AbName::legacy) return translateKey(scope_, name);
  return name;
}

std::vector<std::string> AbModel::idExistIn(const std::string& id) const {
  std::vector<std::string> out;
  for (const auto& [name, ab] : addressbooks())
    if (ab->find(id)) out.push_back(name);
  return out;
}

PeerList AbModel::allPeers() {
  PeerList out;
  for (const auto& [name, ab] : addressbooks())
    for (const auto& p : *ab->peers()) out.push_back(std::make_shared<Peer>(Peer::copy(*p)));
  return out;
}

std::optional<std::string> AbModel::getdefaultSharedPassword() const {
  // The cast yields null for the dummy and legacy books, so they have no default password; neither
  // does a personal book. The profile's info must hold a non-empty text, otherwise the result is
  // empty.
  auto* ab = dynamic_cast<const Ab*>(currentPtr().get());
  if (!ab || ab->personal || !ab->profile.info.is_object()) return std::nullopt;
  auto pw = ab->profile.info.find("password");
  if (pw == ab->profile.info.end() || !pw->is_string() || pw->get<std::string>().empty()) return std::nullopt;
  return pw->get<std::string>();
}

// --- cache ----------------------------------------------------------------

namespace {
// What the cache keeps of one book, copied so that it can be written on another thread.
struct CachedBook {
  std::string guid;
  std::string name;
  // Set for personal books only and passed to toCustomJson(), so shared books are written without
  // password hashes.
  bool withHash = false;
  std::vector<std::string> tags;
  TagColors tagColors;
  PeerList shared;  // the book's peers as they were asked for, copied into `peers` slice by slice
  std::vector<Peer> peers;
};

// Picks the personal books and the current one; other shared books are not cached. Adds up the
// peers of the chosen books in `count`, which saveCache() compares with its threshold.
std::vector<CachedBook> cachedBooks(AbModel& model, size_t& count) {
  std::vector<CachedBook> books;
  const std::string currentBook = model.current().name();
  for (const auto& [name, ab] : model.addressbooks()) {
    const bool personal = ab->isPersonal();
    if (!personal && name != currentBook) continue;
    const auto profile = ab->sharedProfile();
    // Copies the list of pointers, not the peers, so this stays cheap for large books; the peers
    // themselves are copied later.
    books.push_back({profile ? profile->guid : std::string(), name, personal, ab->tags(), ab->tagColors(),
                     *ab->peers(), {}});
    count += books.back().shared.size();
  }
  return books;
}

// The cache document's text; the same members in the same order as a book writes them.
std::string cacheText(const std::string& fingerprint, const std::vector<CachedBook>& books) {
  Json entries = Json::array();
  for (const auto& b : books) {
    Json entry{{"guid", b.guid}, {"name", b.name}};
    entry["tags"] = b.tags;
    Json peers = Json::array();
    for (const auto& p : b.peers) peers.push_back(p.toCustomJson(b.withHash));
    entry["peers"] = std::move(peers);
    // Colours are stored as one text, which readCacheEntries() turns back with
    // tagColorsFromText().
    entry["tag_colors"] = tagColorsText(b.tagColors);
    entries.push_back(std::move(entry));
  }
  Json doc{{"access_token", fingerprint}, {"ab_entries", std::move(entries)}};
  return doc.dump();
}

}  // namespace

void AbModel::saveCache() {
  try {
    // While an aside save runs, the new request goes to the same object, so a direct write cannot
    // overtake the one in progress.
    if (aside_.running()) {
      aside_.ask();
      return;
    }
    size_t count = 0;
    std::vector<CachedBook> books = cachedBooks(*this, count);
    // From this many peers on, copying and writing would hold up the window's thread, so the work
    // goes through copyForCache() instead.
    if (count >= kSaveAsideFrom) {
      aside_.ask();
      return;
    }
    for (auto& b : books)
      for (const auto& p : b.shared) b.peers.push_back(Peer::copy(*p));
    // The account is told apart by a fingerprint of its token: the cache never holds the token.
    const std::string fingerprint = tokenFingerprint(bindOf(scope_).mainGetLocalOption("access_token"));
    // Not awaited, so callers such as addPeersTo() go on before the text is written.
    spawnCall(scope_, bindOf(scope_).mainSaveAb(cacheText(fingerprint, books)), "mainSaveAb");
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "ab save:" + exceptionText(e));
  }
}

CoreFuture<void> AbModel::storeCache(const std::string& text) { return bindOf(scope_).mainSaveAb(text); }

QCoro::Task<AsideSave::Writer> AbModel::copyForCache(AsideSave& aside) {
  size_t count = 0;
  // Shared between this coroutine and the returned writer, so the books live on after the
  // coroutine has ended and need not be copied again.
  auto books = std::make_shared<std::vector<CachedBook>>(cachedBooks(*this, count));
  // A peer changed meanwhile is copied as it is then; the save that its change asks for
  // follows this one.
  for (auto& b : *books) {
    b.peers.reserve(b.shared.size());
    for (const auto& p : b.shared) {
      b.peers.push_back(Peer::copy(*p));
      // Goes on copying until a turn is due, then suspends so that the window's thread can handle
      // other work between slices.
      if (!aside.turnDue()) continue;
      auto turn = aside.nextTurn();
      co_await turn;
    }
    // Drops the pointers to the live peers, leaving the writer with nothing but its own copies.
    b.shared.clear();
  }
  const std::string fingerprint = tokenFingerprint(bindOf(scope_).mainGetLocalOption("access_token"));
  // The writer uses only what it has captured and no model state, which is what allows it to run
  // on another thread.
  co_return [fingerprint, books](const std::atomic<bool>&) { return cacheText(fingerprint, *books); };
}

// One book of the cache document as it was read beside the window's thread; a member stays
// unset when the reading stopped before it.
struct AbCacheEntry {
  bool legacy = false;
  std::string name;
  std::string guid;
  std::optional<std::vector<std::string>> tags;
  std::optional<PeerList> peers;
  std::optional<TagColors> tagColors;
};

// What a cache text holds for this sign-in: `accepted` once the document is this sign-in's, the
// books read in order, and the error that stopped the reading (what came before it stays).
struct AbCacheRead {
  bool accepted = false;
  bool hasEntries = false;
  std::vector<AbCacheEntry> entries;
  std::string error;
};

namespace {

// Peers read between two looks at whether the model is going.
constexpr size_t kCacheReadSlice = 4'096;

// Adds to `read` as it goes, so an exception or a stop leaves the books read so far in place.
void readCacheEntries(const Json& entries, AbCacheRead& read, const std::atomic<bool>& stop) {
  // Counts across books, so many small books reach the next look at `stop` just as one large book
  // does.
  size_t sinceLook = 0;
  for (const auto& e : entries) {
    if (stop) return;
    if (!e.is_object()) continue;
    auto nameIt = e.find("name");
    AbCacheEntry entry;
    // A legacy entry is known by its name alone; any other entry without both a name and a guid is
    // skipped.
    entry.legacy = nameIt != e.end() && nameIt->is_string() && nameIt->get<std::string>() == AbName::legacy;
    if (entry.legacy) {
      entry.name = AbName::legacy;
    } else {
      auto guid = e.find("guid");
      if (nameIt == e.end() || guid == e.end()) continue;
      // A name or guid that is not a text makes get() throw, which ends the whole reading instead
      // of skipping one entry.
      entry.name = nameIt->get<std::string>();
      entry.guid = guid->get<std::string>();
    }
    // Only personal books keep the password hashes.
    const bool withHash = entry.legacy || entry.name == AbName::personal;
    // Placed before its members are read, so a failure halfway keeps this book with what it has.
    // The reference stays valid because nothing more is added to the list until the next round.
    AbCacheEntry& placed = read.entries.emplace_back(std::move(entry));
    if (auto t = e.find("tags"); t != e.end() && t->is_array()) {
      std::vector<std::string> names;
      for (const auto& item : *t) names.push_back(item.get<std::string>());
      placed.tags = std::move(names);
    }
    if (auto ps = e.find("peers"); ps != e.end() && ps->is_array()) {
      placed.peers.emplace();
      placed.peers->reserve(ps->size());
      for (const auto& item : *ps) {
        // With a slice of 4,096 the flag is looked at on peer 4,096, 8,192 and so on, which keeps
        // the destructor's wait short without an atomic read for each peer.
        if (++sinceLook % kCacheReadSlice == 0 && stop) return;
        if (!item.is_object()) throw std::invalid_argument("a cached peer is not an object");
        auto peer = std::make_shared<Peer>(Peer::fromJson(item));
        if (!withHash) peer->hash.clear();
        placed.peers->push_back(std::move(peer));
      }
    }
    if (auto c = e.find("tag_colors"); c != e.end() && c->is_string())
      placed.tagColors = tagColorsFromText(c->get<std::string>());
  }
}

// Parses and reads a cache text; runs beside the window's thread and touches no model.
AbCacheRead readCacheText(const std::string& text, const std::string& fingerprint, const std::atomic<bool>& stop) {
  AbCacheRead read;
  // Errors are returned as text and not thrown, because a throw would lose the entries already
  // read.
  try {
    const Json doc = parseJson(text);
    if (doc.is_null()) return read;
    if (!doc.is_object()) throw std::invalid_argument("the cache is not an object");
    auto stored = doc.find("access_token");
    // A cache of another sign-in, or one that kept the token itself.
    if (stored == doc.end() || !stored->is_string() || stored->get<std::string>() != fingerprint) return read;
    // Set before the entries are looked at: a cache of this sign-in without any books still makes
    // placeCacheRead() clear the model.
    read.accepted = true;
    auto entries = doc.find("ab_entries");
    if (entries == doc.end() || !entries->is_array()) return read;
    read.hasEntries = !entries->empty();
    readCacheEntries(*entries, read, stop);
  } catch (const std::exception& e) {
    read.error = exceptionText(e);
  }
  return read;
}

}  // namespace

QThreadPool& AbModel::worker() {
  if (!saver_) {
    saver_ = std::make_unique<QThreadPool>();
    // A single thread makes the jobs given to this pool run one after another.
    saver_->setMaxThreadCount(1);
  }
  return *saver_;
}

QCoro::Task<> AbModel::loadCache() {
  // A call made while a pull is loading returns without using up the one attempt, so a later call
  // can still load the cache.
  if (cacheLoadOnceFlag_ || current().abLoading()) co_return;
  // Set before the first co_await, otherwise a second call could start another load in between.
  cacheLoadOnceFlag_ = true;
  Corvidex& bind = bindOf(scope_);
  const std::string token = bind.mainGetLocalOption("access_token");
  // Without a token there is no sign-in whose fingerprint a cache could match.
  if (token.empty()) co_return;
  try {
    std::string text = co_await bind.mainLoadAb();
    // Checked again after the await, since a pull may have begun while the text was being fetched.
    if (current().abLoading() || text.empty()) co_return;
    // A long book takes a while to parse: that happens beside the window's thread, which keeps
    // painting and answering; only the books read are placed here.
    const std::atomic<bool>* stop = &closing_;
    // The job gets its own text and fingerprint plus a pointer to closing_. That pointer stays
    // valid because the destructor waits for the pool.
    auto parsed = runAside(scope_.guard(), worker(), saveReceiver_.get(),
                           [stop, fingerprint = tokenFingerprint(token), text = std::move(text)] {
                             return readCacheText(text, fingerprint, *stop);
                           });
    AbCacheRead read = co_await parsed;
    // A pull that began meanwhile brings the books itself.
    if (current().abLoading()) co_return;
    placeCacheRead(read);
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "load ab cache: " + exceptionText(e));
  }
}

void AbModel::placeCacheRead(AbCacheRead& read) {
  // Clears the old state only for a cache that belongs to this sign-in. With both flags down, the
  // next pull fetches the list from the server even though cached books are shown.
  if (read.accepted) {
    addressbooks.set({});
    currentName.set("");
    listPullError.set("");
    pulledOnce_ = false;
    listInitialized_ = false;
  }
  for (auto& entry : read.entries) {
    AbPtr ab;
    if (entry.legacy)
      ab = std::make_shared<LegacyAb>(*this);
    else
      ab = std::make_shared<Ab>(*this, AbProfile{entry.guid, entry.name, "", Json(), ShareRule::read},
                                entry.name == AbName::personal);
    putBook(entry.name, ab);
    if (entry.tags) ab->tags.set(std::move(*entry.tags));
    if (entry.peers) {
      // The book keeps its one list object.
      ab->peers()->swap(*entry.peers);
      ab->peers.notify();
    }
    if (entry.tagColors) ab->tagColors.set(std::move(*entry.tagColors));
  }
  // The books placed above stay after a reading error, but the remembered book is not selected and
  // the listeners are not called.
  if (!read.error.empty()) {
    logLine(lcPeerModels, "load ab cache: " + read.error);
    return;
  }
  if (!read.accepted) return;
  if (read.hasEntries) callPeerUpdateListeners();
  // Derived from the books themselves, as the cache has no field for the mode.
  legacyMode.set(book(AbName::legacy) != nullptr);
  trySetCurrentToLast();
  qCInfo(lcPeerModels).noquote() << "address books restored from the cache:" << addressbooks().size();
}

// --- sync with recent sessions ---------------------------------------------

QCoro::Task<> AbModel::setShouldAsync(bool v) {
  Corvidex& bind = bindOf(scope_);
  auto info = scope_.locator().tryFind<ClientInfo>();
  const bool custom = info ? info->isCustomClient() : bind.isCustomClient();
  // Switching off stores "N" for a custom client and an empty text otherwise; shouldSyncAb() reads
  // both as off.
  const std::string stored = v ? "Y" : (custom ? "N" : "");
  co_await bind.mainSetLocalOption("sync-ab-with-recent-sessions", stored);
  syncAllFromRecent_ = true;
  // Zero is a multiple of any interval, so the next tick syncs at once and with all recent peers.
  timerCounter_ = 0;
}

// The first failure waits 3 s and each further one doubles the wait up to the limit. The counter
// goes up as well, so that syncFromRecent() can tell whether a push failed during its run.
void AbModel::noteSyncPushFailed() {
  ++syncPushFailures_;
  syncRetryDelay_ = syncRetryDelay_.count() == 0 ? kFirstSyncRetry : std::min(syncRetryDelay_ * 2, kLongestSyncRetry);
  syncRetryAtMs_ = scope_.clock().nowMs() + syncRetryDelay_.count();
}

void AbModel::syncTick() {
  // The old value is tested, so the very first tick passes, and after it each kAbSyncEveryTicks-th
  // one.
  const int n = timerCounter_++;
  if (n % kAbSyncEveryTicks != 0) return;
  if (!isLogin() || !listInitialized_ || !current().initialized || !current().canWrite()) return;
  if (syncRetryAtMs_ && scope_.clock().nowMs() >= *syncRetryAtMs_) {
    // Cleared so that one failure leads to one full retry; another failure sets a new time.
    syncRetryAtMs_.reset();
    syncAllFromRecent_ = true;
  }
  scope_.spawn(syncFromRecent(), "sync ab from recent");
}

// A full sync passes an empty id list to the loader, while a normal one passes only the newly
// stored ids.
QCoro::Task<PeerList> AbModel::getRecentPeers() {
  PeerList out;
  try {
    Corvidex& bind = bindOf(scope_);
    Json ids = Json::array();
    if (syncAllFromRecent_) {
      // Lowered before the awaits, so a request for a full sync that arrives during the load is
      // kept for the next round.
      syncAllFromRecent_ = false;
    } else {
      const std::string fresh = co_await bind.mainGetNewStoredPeers();
      if (fresh.empty()) co_return out;
      const Json list = parseJson(fresh);
      if (!list.is_array()) throw std::invalid_argument("the new peers are not a list");
      // Has to return here: an empty list would be dumped as "[]", the same text a full sync
      // sends, and would load all recent peers.
      if (list.empty()) co_return out;
      for (const auto& id : list) ids.push_back(jsonText(id));
    }
    const std::string text = co_await bind.mainLoadRecentPeersForAb(ids.dump());
    if (text.empty()) co_return out;
    const Json list = parseJson(text);
    if (!list.is_array()) throw std::invalid_argument("the recent peers are not a list");
    for (const auto& item : list)
      if (item.is_object()) out.push_back(std::make_shared<Peer>(Peer::fromJson(item)));
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "getRecentPeers: " + exceptionText(e));
    // Peers read before the error are thrown away, so a broken answer leads to no sync instead of
    // a partial one.
    out.clear();
  }
  co_return out;
}

QCoro::Task<> AbModel::syncFromRecent() {
  // The coroutine can still be suspended when the next tick comes; that tick then returns instead
  // of pushing the same peers twice.
  if (syncFromRecentLock_) co_return;
  syncFromRecentLock_ = true;
  try {
    if (shouldSyncAb(bindOf(scope_))) {
      PeerList recents = co_await getRecentPeers();
      if (!recents.empty()) {
        logLine(lcPeerModels, "sync from recent, len: " + std::to_string(recents.size()));
        AbPtr cur = currentPtr();
        // Checked again although syncTick() did so, because the current book may have changed
        // while the recent peers were loading.
        if (cur->canWrite() && cur->initialized) {
          const int failuresBefore = syncPushFailures_;
          try {
            co_await cur->syncFromRecent(std::move(recents));
          } catch (const WindowClosed&) {
            throw;
          } catch (const std::exception& e) {
            logLine(lcPeerModels, "_syncFromRecentWithoutLock: " + exceptionText(e));
          }
          // An unchanged counter means no push reported a failure during this run, so the wait
          // starts over: the next failure is retried after 3 s, not after the doubled delay.
          if (syncPushFailures_ == failuresBefore) syncRetryDelay_ = std::chrono::milliseconds{0};
        }
      }
    }
  } catch (const WindowClosed&) {
    // Released here as well, since the rethrow skips the common release below.
    syncFromRecentLock_ = false;
    throw;
  }
  syncFromRecentLock_ = false;
}

}  // namespace zr
