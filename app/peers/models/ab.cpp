/*
 * Reads and edits address books whose peers and tags the server keeps as separate records, and
 * holds the reply decoding this needs. BaseAb::pullAb guards a pull and its flags, and pullAbImpl
 * does the work, in Ab through fetch. Edits in Ab run through change, actionUrl, action and
 * jsonDecodeActionResp, and leave the local peers and tags as they are, so a new pull has to bring
 * the result in. syncFromRecent differs: it writes to the local peer first and undoes that when
 * the server refuses. DummyAb has no server side and turns its operations down.
 */
#include "peers/models/ab.h"

#include "peers/models/ab_model.h"
#include "peers/models/account_hooks.h"
#include "peers/models/api_client.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace zr {

namespace {

Corvidex& bindOf(WindowScope& scope) { return scope.get<PlatformFFI>().bind(); }

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can have outside ASCII.
std::string lower(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

// A text of blanks only gives an empty one. For " null\n" the first kept index is 1 and the last
// is 4, so 4 characters from index 1 remain.
std::string trim(const std::string& t) {
  const auto b = t.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  return t.substr(b, t.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// An error that is not a text is shown as its JSON, so {"error":{"code":3}} reads {"code":3}.
std::string errorText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Treats a member that is null like one that is absent. The pointer is into the object and is
// valid only as long as that is unchanged.
const Json* present(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives an empty text, while another kind throws, so a number in "name" is an error
// and not an unnamed record.
std::string textMember(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return {};
  if (!v->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return v->get<std::string>();
}

// Read as 64 bits, because a colour with its top bit set does not fit a signed 32-bit integer:
// 4278190335 is 0xFF0000FF. The cast keeps the low 32 bits.
uint32_t colorOf(const Json& v, const char* key) {
  if (!v.is_number_integer()) throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
  return static_cast<uint32_t>(v.get<int64_t>());
}

// A decoded body: the value, or the decoder's message when it is no JSON.
struct Decoded {
  std::string text;
  std::optional<Json> value;
  std::string decoderError;
};

Decoded decode(const HttpResponse& response) {
  Decoded d;
  d.text = decode_http_response(response);
  // A parse failure is kept and not thrown, so that the callers can still judge the status and
  // quote the body in their own message.
  try {
    d.value = parseJson(d.text);
  } catch (const std::exception& e) {
    d.decoderError = exceptionText(e);
  }
  return d;
}

// The error member of a reply object, when it says something.
std::optional<std::string> errorMember(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* e = present(value, "error");
  if (!e) return std::nullopt;
  return errorText(*e);
}

// The list and action requests carry the bearer token and a JSON content type.
HttpHeaders abHeaders(WindowScope& scope, bool withoutBody) {
  HttpHeaders headers = getHttpHeaders(bindOf(scope));
  headers["Content-Type"] = "application/json";
  // A POST without a body states its zero length explicitly.
  if (withoutBody) headers["Content-Length"] = "0";
  return headers;
}

// The base's scheme, host, port and path, without its query.
QUrl withoutQuery(const QUrl& parsed) {
  QUrl url = parsed;
  // User info and fragment are dropped along with the query.
  url.setUserInfo(QString());
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

}  // namespace

// Texts may be absent, but a wrong kind rejects the whole profile. That goes for "note" too, which
// is read for this check alone and not kept.
AbProfile AbProfile::fromJson(const Json& o) {
  if (!o.is_object()) throw std::invalid_argument("the profile is not an object");
  AbProfile p;
  p.guid = textMember(o, "guid");
  p.name = textMember(o, "name");
  p.owner = textMember(o, "owner");
  (void)textMember(o, "note");
  // Taken as it stands, even when it is null, unlike the members read through present.
  if (auto it = o.find("info"); it != o.end()) p.info = *it;
  if (const Json* rule = present(o, "rule")) {
    if (!rule->is_number_integer()) throw std::invalid_argument("\"rule\" is not an integer");
    p.rule = static_cast<int>(rule->get<int64_t>());
  }
  return p;
}

AbTag AbTag::fromJson(const Json& o) {
  if (!o.is_object()) throw std::invalid_argument("the tag is not an object");
  AbTag t;
  t.name = textMember(o, "name");
  // Left unset when the server sends no colour, which pullAbImpl needs to know in order to derive
  // one.
  if (const Json* c = present(o, "color")) t.color = colorOf(*c, "color");
  return t;
}

std::string toString(ForcePullAb force) {
  return force == ForcePullAb::listAndCurrent ? "ForcePullAb.listAndCurrent" : "ForcePullAb.current";
}

// Returns an object from a 200 reply without an error member, and throws AbRequestError with the
// status otherwise.
Json jsonDecodeRespMap(const HttpResponse& response) {
  const Decoded d = decode(response);
  const int status = response.statusCode;
  if (!d.value || !d.value->is_object())
    throw AbRequestError(replyErrorText(status, d.text, d.value ? "the reply is not a JSON object" : d.decoderError),
                         status);
  // Checked before the status, so the server's own words win: a 401 with {"error":"expired"} is
  // reported as expired and not as HTTP 401.
  if (auto error = errorMember(*d.value)) throw AbRequestError(*error, status);
  if (status != 200) throw AbRequestError("HTTP " + std::to_string(status), status);
  return *d.value;
}

Json jsonDecodeRespList(const HttpResponse& response) {
  const Decoded d = decode(response);
  const int status = response.statusCode;
  // An error object is no list either, so it ends here with the body handed to replyErrorText.
  if (!d.value || !d.value->is_array())
    throw AbRequestError(replyErrorText(status, d.text, d.value ? "the reply is not a JSON list" : d.decoderError),
                         status);
  if (status != 200) throw AbRequestError("HTTP " + std::to_string(status), status);
  return *d.value;
}

// Returns nothing on success and the text to show on failure. A 500 with {"error":"full"} gives
// "full", a 500 with the body busy gives "HTTP 500, busy", and a 200 with the body busy gives
// "busy".
std::optional<std::string> jsonDecodeActionResp(const HttpResponse& response) {
  const int status = response.statusCode;
  // Settled before decoding, since an action may be answered with no body at all.
  if (status == 200 && response.bodyBytes.isEmpty() && response.body.empty()) return std::nullopt;
  const Decoded d = decode(response);
  // The legacy book's upload reads a 200 without an error as a success; so do these.
  if (status == 200 &&
      (lower(trim(d.text)) == "null" || d.text.empty() || (d.value && d.value->is_object() && !errorMember(*d.value))))
    return std::nullopt;
  if (d.value) {
    if (auto error = errorMember(*d.value); error && !error->empty()) return error;
  }
  std::string text = status != 200 ? "HTTP " + std::to_string(status) : std::string();
  if (!d.text.empty()) text += (text.empty() ? "" : ", ") + d.text;
  if (text.empty()) text = "unknown error";
  return text;
}

// Percent-encoding keeps a guid within its segment: a/b becomes a%2Fb. Dots are not encoded, so
// "." and ".." would still be resolved as path steps and lead to another endpoint, and an empty
// guid would leave the segment out; these three throw.
std::string encodePathSegment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == "..")
    throw std::invalid_argument("the address book or peer id cannot be a path segment");
  return QUrl::toPercentEncoding(QString::fromStdString(segment)).toStdString();
}

// Hands str2color2 the colours in use, without their names, next to the tag itself.
uint32_t derivedTagColor(const std::string& tag, const TagColors& stored) {
  std::vector<uint32_t> used;
  used.reserve(stored.size());
  for (const auto& [name, color] : stored) used.push_back(color);
  return str2color2(tag, used);
}

// --- BaseAb -------------------------------------------------------------

BaseAb::BaseAb(AbModel& model) : model_(model) {}

WindowScope& BaseAb::scope() const { return model_.scope(); }

bool BaseAb::isPersonal() const {
  const std::string n = name();
  return n == AbName::personal || n == AbName::legacy;
}

// Runs one pull at a time; a call during a running pull returns at once without waiting for it. A
// quiet pull neither shows the loading state nor clears the last error.
QCoro::Task<> BaseAb::pullAb(bool quiet) {
  auto self = shared_from_this();
  if (abPulling) co_return;
  abPulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set("");
  }
  // Stays false if pullAbImpl throws, because the assignment below is then not reached.
  initialized = false;
  try {
    initialized = co_await pullAbImpl(quiet);
  } catch (const WindowClosed&) {
    // The flag has to be cleared on this path too, or each later pull would return at the guard
    // above.
    abPulling = false;
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("Error occurred while pulling address book: " +
                                                              exceptionText(e));
  }
  abLoading.set(false);
  abPulling = false;
}

void BaseAb::removeHash(Json& p) {
  if (p.is_object()) p.erase("hash");
}

void BaseAb::removePassword(Json& p) {
  if (p.is_object()) p.erase("password");
}

// Filters a peer's tags to those the book has. With only work in the book, ["work", 5, "gone"]
// becomes ["work"]. A peer without "tags" gets none.
void BaseAb::removeNonExistentTags(Json& p) const {
  try {
    if (!p.is_object()) throw std::invalid_argument("the peer is not an object");
    auto it = p.find("tags");
    if (it == p.end()) return;
    // Moved out and erased first, so a value that is not an array disappears from the peer.
    Json taken = std::move(*it);
    p.erase("tags");
    if (!taken.is_array()) return;
    Json kept = Json::array();
    for (auto& t : taken)
      if (t.is_string() && tagContainBy(t.get<std::string>())) kept.push_back(std::move(t));
    p["tags"] = std::move(kept);
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("removeNonExistentTags: " + exceptionText(e));
  }
}

bool BaseAb::tagContainBy(const std::string& tag) const {
  return std::find(tags().begin(), tags().end(), tag) != tags().end();
}

// A linear search that gives null for an unknown id. The result shares the book's own object, so
// writing to it changes the book.
PeerPtr BaseAb::find(const std::string& id) const {
  for (const auto& p : *peers())
    if (p->id() == id) return p;
  return nullptr;
}

// The list is replaced in place behind the observable, so the listeners have to be told
// separately.
void BaseAb::setPeers(PeerList list) {
  *peers() = std::move(list);
  peers.notify();
}

void BaseAb::showRedToast(const std::string& text) const {
  // Without a registered AccountUi the message is dropped silently.
  if (auto ui = scope().locator().tryFind<AccountUi>()) ui->showRedToast(text);
}

void BaseAb::showToast(const std::string& text) const {
  if (auto ui = scope().locator().tryFind<AccountUi>()) ui->showToast(text, false);
}

void BaseAb::recordPullError(bool quiet, const std::string& error, int status) {
  if (!quiet) pullError.set(translateKey(scope(), "pull_ab_failed_tip") + ": " + translateKey(scope(), error));
  if (!pullError().empty() && status == 401) model_.resetUserAfterRefusedToken();
}

// --- Ab -----------------------------------------------------------------

Ab::Ab(AbModel& model, AbProfile p, bool isPersonalBook)
    : BaseAb(model), profile(std::move(p)), personal(isPersonalBook) {}

std::string Ab::name() const { return personal ? AbName::personal : profile.name; }

// A limit of zero or less means no limit.
bool Ab::isFull() const {
  const int max = model_.maxPeerOneAb();
  return max > 0 && static_cast<int64_t>(peers()->size()) >= max;
}

bool Ab::canWrite() const {
  if (personal) return true;
  return profile.rule == ShareRule::readWrite || profile.rule == ShareRule::fullControl;
}

// Appends the raw records to into and returns whether the fetch succeeded; failures are recorded
// here and not thrown. The vector is shared so that it outlives the suspensions.
QCoro::Task<bool> Ab::fetch(Fetch what, bool quiet, std::shared_ptr<std::vector<Json>> into) {
  auto self = shared_from_this();
  int lastStatus = 0;
  try {
    const std::string base = co_await apiServerBase(scope());
    const std::string guid = encodePathSegment(profile.guid);
    if (what == Fetch::tags) {
      const QUrl url = withoutQuery(QUrl(QString::fromStdString(base + "/api/ab/tags/" + guid)));
      std::optional<HttpHeaders> headers = abHeaders(scope(), true);
      const HttpResponse response = co_await apiRequest(scope(), HttpMethod::post, url, true, std::move(headers));
      // Stored before decoding, because the decoder throws on a refused reply and the handler
      // below still needs the status.
      lastStatus = response.statusCode;
      const Json list = jsonDecodeRespList(response);
      // Maps a name to its index in into. A repeated name replaces the earlier record and keeps
      // its place: a, b, a gives the second a, then b. Peers are treated alike by id.
      std::map<std::string, size_t> at;
      for (const auto& record : list) {
        // Parsed only for its name, but a record that is not a valid tag throws and so fails the
        // whole fetch.
        const std::string key = AbTag::fromJson(record).name;
        if (auto known = at.find(key); known != at.end()) {
          (*into)[known->second] = record;
        } else {
          at[key] = into->size();
          into->push_back(record);
        }
      }
      co_return true;
    }
    const QUrl parsed = withoutQuery(QUrl(QString::fromStdString(base + "/api/ab/peers")));
    int64_t total = 0;
    std::map<std::string, size_t> at;
    for (int page = 1;; ++page) {
      QUrl url = parsed;
      // The guid is already percent-encoded and must be filled in last: a later arg() would take
      // an escape such as %2F for its place marker %2. StrictMode keeps the escapes as they are.
      url.setQuery(
          QStringLiteral("current=%1&pageSize=%2&ab=%3").arg(page).arg(kAbPageSize).arg(QString::fromStdString(guid)),
          QUrl::StrictMode);
      std::optional<HttpHeaders> headers = abHeaders(scope(), true);
      const HttpResponse response = co_await apiRequest(scope(), HttpMethod::post, url, true, std::move(headers));
      lastStatus = response.statusCode;
      Json data = jsonDecodeRespMap(response);
      if (!data.contains("total")) break;
      // The first total that is not zero stands for the rest of the pull; later pages cannot
      // change it.
      if (total == 0) {
        if (!data["total"].is_number_integer()) throw std::invalid_argument("\"total\" is not an integer");
        total = data["total"].get<int64_t>();
      }
      if (auto list = data.find("data"); list != data.end() && list->is_array()) {
        for (auto& record : *list) {
          const std::string key = Peer::fromJson(record).id();
          if (auto known = at.find(key); known != at.end()) {
            (*into)[known->second] = std::move(record);
          } else {
            at[key] = into->size();
            into->push_back(std::move(record));
          }
        }
      }
      if (static_cast<int64_t>(page) * kAbPageSize >= total) break;
    }
    co_return true;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    const auto* request = dynamic_cast<const AbRequestError*>(&e);
    // The text of an AbRequestError is meant for the user and is shown unchanged, other exceptions
    // go through exceptionText.
    const std::string error = request ? std::string(e.what()) : exceptionText(e);
    qCDebug(lcPeerModels).noquote() << QString::fromStdString(
        std::string(what == Fetch::peers ? "pull ab peers err: " : "pull ab tags err: ") + exceptionText(e));
    recordPullError(quiet, error, lastStatus);
    co_return false;
  }
}

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  auto peerRecords = std::make_shared<std::vector<Json>>();
  const bool peersOk = co_await fetch(Fetch::peers, quiet, peerRecords);
  PeerList list;
  for (const auto& r : *peerRecords) list.push_back(std::make_shared<Peer>(Peer::fromJson(r)));
  setPeers(std::move(list));
  auto tagRecords = std::make_shared<std::vector<Json>>();
  const bool tagsOk = co_await fetch(Fetch::tags, quiet, tagRecords);
  std::vector<std::string> names;
  TagColors colors;
  // The right side is evaluated before the tag enters the map, so a colour is derived against the
  // tags before it and not against itself.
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

// The path must end in a slash, as the encoded guid is appended directly.
QCoro::Task<QUrl> Ab::actionUrl(const char* path) {
  const std::string base = co_await apiServerBase(scope());
  co_return QUrl(QString::fromStdString(base + std::string(path) + encodePathSegment(profile.guid)));
}

QCoro::Task<std::optional<std::string>> Ab::action(HttpMethod method, QUrl url, Json body) {
  std::optional<HttpHeaders> headers = abHeaders(scope(), false);
  std::optional<std::string> text = body.dump();
  const HttpResponse response =
      co_await apiRequest(scope(), method, std::move(url), true, std::move(headers), std::move(text));
  co_return jsonDecodeActionResp(response);
}

// Common route for the single-request edits. A failure the reply reports is shown as a toast,
// while an exception goes to the debug log; both return false. logPrefix and path are kept as bare
// pointers across suspensions, so pass string literals.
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
    qCDebug(lcPeerModels).noquote() << QString::fromStdString(logPrefix + exceptionText(e));
    co_return false;
  }
}

// Sends one request per peer and stops at the first failure, so peers sent before it stay on the
// server. Returns nothing on success, otherwise the error text.
QCoro::Task<std::optional<std::string>> Ab::addPeers(std::vector<Json> ps) {
  auto self = shared_from_this();
  try {
    for (auto& p : ps) {
      if (!p.is_object()) throw std::invalid_argument("the peer is not an object");
      const std::string id = textMember(p, "id");
      // A peer the book already has is skipped and not updated.
      if (find(id)) continue;
      if (isFull()) co_return translateKey(scope(), "exceed_max_devices");
      // A personal book carries the hash and a shared one the password, the same split as in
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
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("addPeers err: " + exceptionText(e));
    co_return std::string(e.what());
  }
}

QCoro::Task<bool> Ab::changeTagForPeers(std::vector<std::string> ids, Json newTags) {
  auto self = shared_from_this();
  // One request per peer, in order; after a failure the earlier peers keep their new tags on the
  // server.
  for (const auto& id : ids) {
    Json body = Json{{"id", id}, {"tags", newTags}};
    const bool ok =
        co_await change("changeTagForPeers err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
    if (!ok) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::changeAlias(std::string id, std::string alias) {
  // Only the id and the changed member are sent, not the whole peer.
  Json body = Json{{"id", id}, {"alias", alias}};
  co_return co_await change("changeAlias err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

QCoro::Task<bool> Ab::changeNote(std::string id, std::string note) {
  Json body = Json{{"id", id}, {"note", note}};
  co_return co_await change("changeNote err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

QCoro::Task<bool> Ab::changePersonalHashPassword(std::string id, std::string hash) {
  if (!personal) co_return false;
  // A peer that is not in this book has nothing to store, which counts as done.
  if (!find(id)) co_return true;
  Json body = Json{{"id", id}, {"hash", hash}};
  co_return co_await change("changeSharedPassword err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

QCoro::Task<bool> Ab::changeSharedPassword(std::string id, std::string password) {
  if (personal) co_return false;
  Json body = Json{{"id", id}, {"password", password}};
  co_return co_await change("changeSharedPassword err: ", HttpMethod::put, "/api/ab/peer/update/", std::move(body));
}

QCoro::Task<bool> Ab::deletePeers(std::vector<std::string> ids) {
  // The parentheses matter: with braces the JSON library would wrap the list in a second array.
  Json body = Json(ids);
  co_return co_await change("deletePeers err: ", HttpMethod::delete_, "/api/ab/peer/", std::move(body));
}

QCoro::Task<bool> Ab::addTags(std::vector<std::string> tagList, TagColors tagColorMap) {
  auto self = shared_from_this();
  // The colours in use are the book's before the call.
  const TagColors before = tagColors();
  for (const auto& tag : tagList) {
    auto given = tagColorMap.find(tag);
    // A colour given by the caller wins. Two new tags in one call are derived independently, as
    // neither is in before.
    const uint32_t color = given != tagColorMap.end() ? given->second : derivedTagColor(tag, before);
    Json body = Json{{"name", tag}, {"color", color}};
    const bool ok = co_await change("addTags err: ", HttpMethod::post, "/api/ab/tag/add/", std::move(body));
    if (!ok) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::renameTag(std::string oldTag, std::string newTag) {
  // Checked against the tags of the last pull, which spares a request for a name known to be
  // taken.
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
    // Shared with trySyncOnePeer, which sets it across suspensions; only a hash the server
    // accepted leads to a new cache write.
    auto hashChanged = std::make_shared<bool>(false);
    // A copy, because a pull may replace the book's list while a request is awaited and would
    // invalidate the iteration.
    const PeerList mine = *peers();
    for (const auto& p : mine) {
      auto r = std::find_if(recents.begin(), recents.end(), [&](const PeerPtr& x) { return x->id() == p->id(); });
      // Peers in the recent list alone are not added here; this only refreshes the ones the book
      // has.
      if (r == recents.end()) continue;
      if (co_await trySyncOnePeer(p, *r, url, hashChanged)) pushed = true;
    }
    if (pushed && model_.currentName() == profile.name) peers.notify();
    if (*hashChanged) model_.saveCache();
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("syncFromRecent err: " + exceptionText(e));
  }
}

// Returns true only when a change was sent and accepted. Equal peers cost no request.
QCoro::Task<bool> Ab::trySyncOnePeer(PeerPtr p, PeerPtr r, QUrl url, std::shared_ptr<bool> hashChanged) {
  auto self = shared_from_this();
  const Peer before = *p;
  Json change = Json::object();
  if (p->sameServer != true) {
    // Takes over a value only if it is not empty and differs, and notes it for the request. With
    // hostname pc1 here, a recent pc2 is taken, while a recent empty one leaves pc1.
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
  // Outside the sameServer condition, so a personal book takes the hash regardless of it; a shared
  // book never sends one.
  if (personal && !r->hash.empty() && r->hash != p->hash) {
    p->hash = r->hash;
    change["hash"] = r->hash;
    newHash = true;
  }
  // Tested before the id is added, since the id would make the object non-empty.
  if (change.empty()) co_return false;
  change["id"] = p->id();
  std::optional<std::string> error;
  try {
    error = co_await action(HttpMethod::put, std::move(url), std::move(change));
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    // A thrown failure is turned into an error text, so it takes the same undo path as a refusal
    // by the server.
    error = exceptionText(e);
  }
  if (error) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("syncOnePeer errMsg: " + redactText(*error));
    // Kept locally, the change would never differ from the recent peer again and so never be sent.
    *p = before;
    model_.noteSyncPushFailed();
    co_return false;
  }
  if (newHash) *hashChanged = true;
  co_return true;
}

// --- DummyAb ------------------------------------------------------------

QCoro::Task<bool> DummyAb::pullAbImpl(bool) { co_return false; }
// Must return some text, because an empty optional would tell the caller that the peers were
// added.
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
