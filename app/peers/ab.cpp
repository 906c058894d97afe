/*
 * Pulls an address book's peers and tags from the server, sends edits to it as HTTP requests and
 * passes on fresher details from recent peers. BaseAb::pullAb wraps a subclass's pullAbImpl with
 * the busy flag, progress and error state; Ab implements that with paged requests, while DummyAb
 * sends nothing and reports failure. Edits in Ab run through action, mostly by way of change, and
 * leave the local peers and tags as they are; syncFromRecent is the exception and updates peers in
 * place. The coroutines take shared_from_this, so a book must be owned by a shared_ptr before any
 * of them is called.
 */
#include "peers/ab.h"

#include "peers/ab_model.h"
#include "peers/account_hooks.h"
#include "peers/api_client.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"

#include <algorithm>
#include <unordered_map>

namespace zr {

HttpHeaders abHeaders(WindowScope& scope, bool withoutBody) {
  HttpHeaders headers = getHttpHeaders(bindOf(scope));
  headers["Content-Type"] = "application/json";
  if (withoutBody) headers["Content-Length"] = "0";
  return headers;
}

// Null strings, unlike empty ones, make QUrl drop a component with its delimiter: a path ending
// "/peers?x=1#f" comes out ending "/peers", with no stray "?" or "#".
QUrl withoutQuery(const std::string& address) {
  QUrl url(QString::fromStdString(address));
  url.setUserInfo(QString());
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

// --- BaseAb -------------------------------------------------------------

BaseAb::BaseAb(AbModel& model) : model_(model) {}

WindowScope& BaseAb::scope() const { return model_.scope(); }

// Judged by name() alone. Ab passes because it returns the fixed personal name whenever its flag
// is set, whatever its profile is called.
bool BaseAb::isPersonal() const {
  const std::string n = name();
  return n == AbName::personal || n == AbName::legacy;
}

// A call made while a pull is running returns at once: it doesn't wait for that pull, and its own
// `quiet` has no effect. abPulling is set before the first suspension, so no second call can slip
// in between the test and the set.
QCoro::Task<> BaseAb::pullAb(bool quiet) {
  // Keeps the book alive across the co_await even if the model drops it meanwhile; the coroutine
  // frame otherwise holds a bare `this`.
  auto self = shared_from_this();
  if (abPulling) co_return;
  abPulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set("");
  }
  // Stays false while the pull runs and after any exception; only a pullAbImpl that returns true
  // sets it again.
  initialized = false;
  try {
    initialized = co_await pullAbImpl(quiet);
  } catch (const WindowClosed&) {
    // The busy flag is released before the exception goes on to the awaiting caller; the
    // observables are not touched on this path.
    abPulling = false;
    throw;
  } catch (const std::exception& e) {
    // Other failures end here, so a caller learns of them from `initialized` and pullError, not
    // from an exception.
    logLine(lcPeerModels, "Error occurred while pulling address book: " + exceptionText(e));
  }
  abLoading.set(false);
  pullProgress.set({});
  abPulling = false;
}

// The type test is needed because erase by key throws on a JSON value that is no object; a missing
// key is simply ignored.
void BaseAb::removeHash(Json& p) {
  if (p.is_object()) p.erase("hash");
}

void BaseAb::removePassword(Json& p) {
  if (p.is_object()) p.erase("password");
}

// With book tags "a" and "b", a record's ["a", "x", 3, "a"] becomes ["a", "a"]: order and
// duplicates survive, unknown names and non-strings go. Missing tags stay missing, tags that are
// no array are removed altogether, and a record that is no object is logged and left alone.
void BaseAb::removeNonExistentTags(Json& p) const {
  try {
    if (!p.is_object()) throw std::invalid_argument("the peer is not an object");
    auto it = p.find("tags");
    if (it == p.end()) return;
    // Moved out before the erase, which invalidates `it`.
    Json taken = std::move(*it);
    p.erase("tags");
    if (!taken.is_array()) return;
    Json kept = Json::array();
    for (auto& t : taken)
      if (t.is_string() && tagContainBy(t.get<std::string>())) kept.push_back(std::move(t));
    p["tags"] = std::move(kept);
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "removeNonExistentTags: " + exceptionText(e));
  }
}

bool BaseAb::tagContainBy(const std::string& tag) const {
  return std::find(tags().begin(), tags().end(), tag) != tags().end();
}

PeerPtr BaseAb::find(const std::string& id) const {
  for (const auto& p : *peers())
    if (p->id() == id) return p;
  return nullptr;
}

void BaseAb::setPeers(PeerList list) {
  *peers() = std::move(list);
  // The list was replaced through the pointer, which itself did not change, so observers have to
  // be told explicitly.
  peers.notify();
}

// Without a registered AccountUi the text is dropped silently.
void BaseAb::showRedToast(const std::string& text) const {
  if (auto ui = scope().locator().tryFind<AccountUi>()) ui->showRedToast(text);
}

void BaseAb::showToast(const std::string& text) const {
  if (auto ui = scope().locator().tryFind<AccountUi>()) ui->showToast(text, false);
}

// The order matters: signOutIfRefused acts only when pullError holds text, which setPullError has
// just written. A quiet pull leaves pullError as it was, so its 401 signs out only if an earlier
// message is still there.
void BaseAb::recordPullError(bool quiet, const std::string& error, int status) {
  setPullError(quiet, error);
  signOutIfRefused(status);
}

void BaseAb::setPullError(bool quiet, const std::string& error) {
  if (!quiet) pullError.set(failureText(scope(), "pull_ab_failed_tip", error));
}

void BaseAb::signOutIfRefused(int status) {
  if (!pullError().empty() && status == 401) model_.resetUserAfterRefusedToken();
}

// Replaces these three keys and keeps whatever else `doc` holds. The colours go in as one JSON
// text, not as a nested object.
void BaseAb::writeContent(Json& doc, bool withHash) const {
  doc["tags"] = tags();
  doc["peers"] = Json::array();
  for (const auto& p : *peers()) doc["peers"].push_back(p->toCustomJson(withHash));
  doc["tag_colors"] = tagColorsText(tagColors());
}

// --- Ab -----------------------------------------------------------------

Ab::Ab(AbModel& model, AbProfile p, bool isPersonalBook)
    : BaseAb(model), profile(std::move(p)), personal(isPersonalBook) {}

std::string Ab::name() const { return personal ? AbName::personal : profile.name; }

// A maximum of 0 or less means no limit. With a maximum of 100, 99 local peers are not full and
// 100 are.
bool Ab::isFull() const {
  const int max = model_.maxPeerOneAb();
  return max > 0 && static_cast<int64_t>(peers()->size()) >= max;
}

// The share rule counts for shared books only; the personal one is writable whatever its profile
// says.
bool Ab::canWrite() const {
  if (personal) return true;
  return profile.rule == ShareRule::readWrite || profile.rule == ShareRule::fullControl;
}

QCoro::Task<bool> Ab::fetchPeers(bool quiet, std::shared_ptr<PeerList> into) {
  auto self = shared_from_this();
  // Declared outside the try so that the handler can see it. It stays 0 when the failure comes
  // before any reply, and then no sign-out follows.
  int lastStatus = 0;
  try {
    const std::string base = co_await apiServerBase(scope());
    const std::string guid = encodePathSegment(profile.guid);
    // A later record of an id replaces the earlier one in its place.
    std::unordered_map<std::string, size_t> at;
    const QUrl parsed = withoutQuery(base + "/api/ab/peers");
    int64_t total = 0;
    for (int page = 1;; ++page) {
      QUrl url = parsed;
      // The guid must be filled in last: it is percent-encoded, and a later arg() would take the
      // "%2" of a "%2F" in it for a place marker. StrictMode then keeps those escapes as they are.
      url.setQuery(
          QStringLiteral("current=%1&pageSize=%2&ab=%3").arg(page).arg(kAbPageSize).arg(QString::fromStdString(guid)),
          QUrl::StrictMode);
      std::optional<HttpHeaders> headers = abHeaders(scope(), true);
      const HttpResponse response = co_await apiRequest(scope(), HttpMethod::post, url, true, std::move(headers));
      lastStatus = response.statusCode;
      Json data = jsonDecodeRespMap(response);
      const bool more = readListPage(data, page, kAbPageSize, total, [&](Json& record) {
        auto peer = std::make_shared<Peer>(Peer::fromJson(record));
        // The size before the push is the index the new peer will get. For ids a, b, a the third
        // record finds index 0 and overwrites that slot, leaving two peers. Indexes stay valid
        // when the vector grows, where pointers into it would not.
        auto [it, fresh] = at.try_emplace(peer->id(), into->size());
        if (fresh)
          into->push_back(std::move(peer));
        else
          (*into)[it->second] = std::move(peer);
      });
      // Counts distinct ids, so it can stay below the server's total when records repeat.
      if (!quiet) pullProgress.set({static_cast<int64_t>(into->size()), total});
      if (!more) break;
    }
    co_return true;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "pull ab peers err: " + exceptionText(e));
    recordPullError(quiet, abErrorText(e), lastStatus);
    co_return false;
  }
}

QCoro::Task<bool> Ab::fetchTags(bool quiet, std::shared_ptr<std::vector<Json>> into) {
  auto self = shared_from_this();
  int lastStatus = 0;
  try {
    const std::string base = co_await apiServerBase(scope());
    const std::string guid = encodePathSegment(profile.guid);
    KeyedRecords records(*into);
    const QUrl url = withoutQuery(base + "/api/ab/tags/" + guid);
    std::optional<HttpHeaders> headers = abHeaders(scope(), true);
    const HttpResponse response = co_await apiRequest(scope(), HttpMethod::post, url, true, std::move(headers));
    lastStatus = response.statusCode;
    const Json list = jsonDecodeRespList(response);
    // Each record is parsed here for its name but kept as raw JSON. A record that fails to parse
    // ends the fetch before the book's tags are touched.
    for (const auto& record : list) records.put(AbTag::fromJson(record).name, record);
    co_return true;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "pull ab tags err: " + exceptionText(e));
    recordPullError(quiet, abErrorText(e), lastStatus);
    co_return false;
  }
}

// Peers and tags are applied independently: new peers stay even if the tags then fail, and the
// tags are still fetched after the peers failed. The result is true only when both succeeded.
QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  auto gathered = std::make_shared<PeerList>();
  // A pull that fails keeps what the book held (restored from the cache or pulled before): a
  // broken or hostile server must not empty it, nor the cache written from it.
  const bool peersOk = co_await fetchPeers(quiet, gathered);
  if (peersOk) setPeers(std::move(*gathered));
  auto tagRecords = std::make_shared<std::vector<Json>>();
  const bool tagsOk = co_await fetchTags(quiet, tagRecords);
  if (!tagsOk) co_return false;
  std::vector<std::string> names;
  TagColors colors;
  // Record order matters, because a derived colour depends on the colours given to the tags before
  // it. The right side of the assignment is evaluated first, so a new tag is not yet in `colors`
  // when its own colour is derived.
  for (const auto& r : *tagRecords) {
    const AbTag tag = AbTag::fromJson(r);
    names.push_back(tag.name);
    // A tag the server keeps no colour for gets the one the views would derive.
    colors[tag.name] = tag.color ? *tag.color : derivedTagColor(tag.name, colors);
  }
  tags.set(std::move(names));
  tagColors.set(std::move(colors));
  co_return peersOk&& tagsOk;
}

// `path` must end in a slash, as the guid is appended directly: "/api/ab/tag/add/" with guid "g1"
// ends in "/add/g1".
QCoro::Task<QUrl> Ab::actionUrl(const char* path) {
  const std::string base = co_await apiServerBase(scope());
  co_return QUrl(QString::fromStdString(base + std::string(path) + encodePathSegment(profile.guid)));
}

// Only an error the server reports comes back as text; exceptions from the request or the decoding
// pass to the caller.
QCoro::Task<std::optional<std::string>> Ab::action(HttpMethod method, QUrl url, Json body) {
  std::optional<HttpHeaders> headers = abHeaders(scope(), false);
  std::optional<std::string> text = body.dump();
  const HttpResponse response =
      co_await apiRequest(scope(), method, std::move(url), true, std::move(headers), std::move(text));
  co_return jsonDecodeActionResp(response);
}

// `logPrefix` and `path` are plain pointers read after suspensions, so they must outlive the
// coroutine; string literals do. `body` is taken by value for the same reason.
QCoro::Task<bool> Ab::change(const char* logPrefix, HttpMethod method, const char* path, Json body) {
  auto self = shared_from_this();
  try {
    QUrl url = co_await actionUrl(path);
    const std::optional<std::string> error = co_await action(method, std::move(url), std::move(body));
    if (error) {
      showRedToast(*error);
      co_return false;
    }
    co_return true;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, logPrefix + exceptionText(e));
    co_return false;
  }
}

// Sends one request per peer and stops at the first error, so peers sent before it stay on the
// server. Ids the book already holds are skipped without an error.
QCoro::Task<std::optional<std::string>> Ab::addPeers(std::vector<Json> ps) {
  auto self = shared_from_this();
  try {
    for (auto& p : ps) {
      if (!p.is_object()) throw std::invalid_argument("the peer is not an object");
      const std::string id = abRecordText(p, "id");
      if (find(id)) continue;
      if (isFull()) co_return translateKey(scope(), "exceed_max_devices");
      // A personal book sends the hash and drops the password, a shared one the reverse, matching
      // changePersonalHashPassword and changeSharedPassword.
      if (personal)
        removePassword(p);
      else
        removeHash(p);
      QUrl url = co_await actionUrl("/api/ab/peer/add/");
      const std::optional<std::string> error = co_await action(HttpMethod::post, std::move(url), p);
      if (error) co_return error;
    }
    co_return std::nullopt;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "addPeers err: " + exceptionText(e));
    co_return std::string(e.what());
  }
}

// Each id gets the whole new tag list in its own request. The first failure ends the loop, with
// the earlier ids already changed on the server.
QCoro::Task<bool> Ab::changeTagForPeers(std::vector<std::string> ids, Json newTags) {
  auto self = shared_from_this();
  for (const auto& id : ids) {
    Json body = Json{{"id", id}, {"tags", newTags}};
    const bool ok =
        co_await change("changeTagForPeers err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
    if (!ok) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::changeAlias(std::string id, std::string alias) {
  Json body = Json{{"id", id}, {"alias", alias}};
  co_return co_await change("changeAlias err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

QCoro::Task<bool> Ab::changeNote(std::string id, std::string note) {
  Json body = Json{{"id", id}, {"note", note}};
  co_return co_await change("changeNote err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

// False for a shared book, but true without any request when the id is not in this book: there is
// nothing to update.
QCoro::Task<bool> Ab::changePersonalHashPassword(std::string id, std::string hash) {
  if (!personal) co_return false;
  if (!find(id)) co_return true;
  Json body = Json{{"id", id}, {"hash", hash}};
  co_return co_await change("changeSharedPassword err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

QCoro::Task<bool> Ab::changeSharedPassword(std::string id, std::string password) {
  if (personal) co_return false;
  Json body = Json{{"id", id}, {"password", password}};
  co_return co_await change("changeSharedPassword err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

// All ids travel in one request as a JSON array such as ["1", "2"], unlike the tag change, which
// sends one request per id.
QCoro::Task<bool> Ab::deletePeers(std::vector<std::string> ids) {
  Json body = Json(ids);
  co_return co_await change("deletePeers err: ", HttpMethod::delete_, "/api/ab/peer/", std::move(body));
}

QCoro::Task<bool> Ab::addTags(std::vector<std::string> tagList, TagColors tagColorMap) {
  auto self = shared_from_this();
  // The colours in use are the book's before the call.
  const TagColors before = tagColors();
  for (const auto& tag : tagList) {
    auto given = tagColorMap.find(tag);
    // Derived against the snapshot, so two new tags without a given colour do not influence each
    // other, and a pull finishing between requests does not shift the result.
    const uint32_t color = given != tagColorMap.end() ? given->second : derivedTagColor(tag, before);
    Json body = Json{{"name", tag}, {"color", color}};
    const bool ok = co_await change("addTags err: ", HttpMethod::post, "/api/ab/tag/add/", std::move(body));
    if (!ok) co_return false;
  }
  co_return true;
}

// The check uses the local tags and sends nothing on a clash. Renaming a tag to its own name is
// refused too.
QCoro::Task<bool> Ab::renameTag(std::string oldTag, std::string newTag) {
  if (tagContainBy(newTag)) {
    showRedToast("Tag " + newTag + " already exists");
    co_return false;
  }
  Json body = Json{{"old", oldTag}, {"new", newTag}};
  co_return co_await change("renameTag err: ", HttpMethod::put, "/api/ab/tag/rename/", std::move(body));
}

QCoro::Task<bool> Ab::setTagColor(std::string tag, uint32_t color) {
  Json body = Json{{"name", tag}, {"color", color}};
  co_return co_await change("setTagColor err: ", HttpMethod::put, "/api/ab/tag/update/", std::move(body));
}

QCoro::Task<bool> Ab::deleteTag(std::string tag) {
  Json body = Json::array({tag});
  co_return co_await change("deleteTag err: ", HttpMethod::delete_, "/api/ab/tag/", std::move(body));
}

QCoro::Task<> Ab::syncFromRecent(PeerList recents) {
  auto self = shared_from_this();
  try {
    const QUrl url = co_await actionUrl("/api/ab/peer/update/");
    bool pushed = false;
    auto hashChanged = std::make_shared<bool>(false);
    // Copies the pointers, not the peers: a pull that replaces the list during an await cannot
    // break the loop, while edits still land on the book's own Peer objects.
    const PeerList mine = *peers();
    for (const auto& p : mine) {
      auto r = std::find_if(recents.begin(), recents.end(), [&](const PeerPtr& x) { return x->id() == p->id(); });
      if (r == recents.end()) continue;
      if (co_await trySyncOnePeer(p, *r, url, hashChanged)) pushed = true;
    }
    if (pushed && model_.currentName() == profile.name) peers.notify();
    // One save after the loop covers all peers. Only an accepted hash change triggers it; new
    // user, host or platform names alone do not.
    if (*hashChanged) model_.saveCache();
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "syncFromRecent err: " + exceptionText(e));
  }
}

QCoro::Task<bool> Ab::trySyncOnePeer(PeerPtr p, PeerPtr r, QUrl url, std::shared_ptr<bool> hashChanged) {
  auto self = shared_from_this();
  // A full copy taken before any edit, for the rollback below.
  const Peer before = *p;
  Json change = Json::object();
  if (p->sameServer != true) {
    // Copies a field only when the recent peer has a value and it differs. Book host "pc1" against
    // recent "pc2" yields {"hostname": "pc2"}; an empty recent host never wipes the stored one.
    auto take = [&](std::string Peer::*member, const char* key) {
      const std::string& theirs = (*r).*member;
      if (!theirs.empty() && theirs != (*p).*member) {
        (*p).*member = theirs;
        change[key] = theirs;
      }
    };
    take(&Peer::username, "username");
    take(&Peer::hostname, "hostname");
    take(&Peer::platform, "platform");
  }
  bool newHash = false;
  // Stands outside the sameServer test, so a personal book takes a new hash even when the names
  // above are left alone.
  if (personal && !r->hash.empty() && r->hash != p->hash) {
    p->hash = r->hash;
    change["hash"] = r->hash;
    newHash = true;
  }
  // False here means nothing to send, not a failure. The id is added afterwards, since with it
  // `change` would never be empty.
  if (change.empty()) co_return false;
  change["id"] = p->id();
  std::optional<std::string> error;
  try {
    error = co_await action(HttpMethod::put, std::move(url), std::move(change));
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    // Turned into an error text so that a thrown failure and one reported by the server share the
    // same rollback.
    error = exceptionText(e);
  }
  if (error) {
    logLine(lcPeerModels, "syncOnePeer errMsg: " + redactText(*error));
    // Kept locally, the change would never differ from the recent peer again and so never be sent.
    *p = before;
    model_.noteSyncPushFailed();
    co_return false;
  }
  // Set only after the server accepted the change, so a hash that was rolled back does not cause a
  // cache save.
  if (newHash) *hashChanged = true;
  co_return true;
}

// --- DummyAb ------------------------------------------------------------

QCoro::Task<bool> DummyAb::pullAbImpl(bool) { co_return false; }
// Must return some text, because an empty optional would mean the peers were added.
QCoro::Task<std::optional<std::string>> DummyAb::addPeers(std::vector<Json>) { co_return std::string(AbName::dummy); }
QCoro::Task<bool> DummyAb::changeTagForPeers(std::vector<std::string>, Json) { co_return false; }
QCoro::Task<bool> DummyAb::changeAlias(std::string, std::string) { co_return false; }
QCoro::Task<bool> DummyAb::changeNote(std::string, std::string) { co_return false; }
QCoro::Task<bool> DummyAb::changePersonalHashPassword(std::string, std::string) { co_return false; }
QCoro::Task<bool> DummyAb::changeSharedPassword(std::string, std::string) { co_return false; }
QCoro::Task<bool> DummyAb::deletePeers(std::vector<std::string>) { co_return false; }
QCoro::Task<bool> DummyAb::addTags(std::vector<std::string>, TagColors) { co_return false; }
QCoro::Task<bool> DummyAb::renameTag(std::string, std::string) { co_return false; }
QCoro::Task<bool> DummyAb::setTagColor(std::string, uint32_t) { co_return false; }
QCoro::Task<bool> DummyAb::deleteTag(std::string) { co_return false; }
QCoro::Task<> DummyAb::syncFromRecent(PeerList) { co_return; }

}  // namespace zr
