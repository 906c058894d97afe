/*
 * Keeps an address book that the server stores as a single text under /api/ab. An edit is made on
 * the local peers, tags and colours first and then handed to pushAb, whose result becomes the
 * result of the edit, so a failed upload leaves the edit in place locally. That failure is
 * remembered in unsent_, and syncFromRecent uploads again even when the recent peers bring nothing
 * new. A pull goes the other way through readDocument, which swaps in the whole content and keeps
 * only the online marks of the old peers. WindowClosed is passed on wherever other exceptions
 * become a log line and an error text.
 */
#include "peers/legacy_ab.h"

#include "peers/ab_model.h"
#include "peers/api_client.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/group_model.h"
#include "foundation/util/log_line.h"
#include "foundation/util/text.h"

#include <algorithm>
#include <set>

namespace zr {

namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

LegacyAb::LegacyAb(AbModel& model) : BaseAb(model), uploads_(model.scope()) {}

// Each derived colour enters the copy before the next tag is looked at, so later tags are derived
// with the earlier ones in view. With tags a, b, c and a colour for a only, b is derived against
// {a} and c against {a, b}. The observable is set once, at the end.
void LegacyAb::fillMissingColors() {
  TagColors colors = tagColors();
  for (const auto& tag : tags())
    if (colors.find(tag) == colors.end()) colors[tag] = derivedTagColor(tag, colors);
  tagColors.set(std::move(colors));
}

// Throws on anything but an object; pullAbImpl turns that into the pull error.
void LegacyAb::readDocument(const Json& doc) {
  if (!doc.is_object()) throw std::invalid_argument("the address book is not an object");
  // The online mark comes from the present list and not from the document, so it is saved by id
  // here and put on the new Peer objects below. Without this a pull would show the peers as
  // offline.
  std::set<std::string> online;
  for (const auto& p : *peers())
    if (p->online) online.insert(p->id());
  // Read whole before anything is replaced: a document that fails half way keeps the book as it was.
  std::vector<std::string> names;
  // A missing "tags", or one that is not an array, counts as an empty list and not as an error;
  // "peers" below is read the same way.
  if (auto t = doc.find("tags"); t != doc.end() && t->is_array())
    for (const auto& item : *t) names.push_back(jsonText(item));
  PeerList list;
  if (auto ps = doc.find("peers"); ps != doc.end() && ps->is_array()) {
    for (const auto& item : *ps) {
      auto peer = std::make_shared<Peer>(Peer::fromJson(item));
      peer->online = online.count(peer->id()) != 0;
      list.push_back(std::move(peer));
    }
  }
  // The colours are a text inside the document, decoded on their own. Any other kind leaves the
  // map empty, and fillMissingColors then derives a colour for each tag.
  TagColors colors;
  if (auto c = doc.find("tag_colors"); c != doc.end() && c->is_string())
    colors = tagColorsFromText(c->get<std::string>());
  // Tags and colours must both be set before fillMissingColors, which reads the two observables
  // and not the local variables.
  tags.set(std::move(names));
  tagColors.set(std::move(colors));
  setPeers(std::move(list));
  fillMissingColors();
}

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  // Holds the book alive while the coroutine is suspended, even if its owner drops it in the
  // meantime.
  auto self = shared_from_this();
  // Stays 0 when no reply arrives, so signOutIfRefused can tell that from a status the server
  // sent.
  int status = 0;
  bool result = false;
  try {
    const std::string base = co_await apiServerBase(scope());
    // The own client asks for a compressed reply itself and unpacks it; naming
    // the encoding here would hand the packed bytes through.
    std::optional<HttpHeaders> sent = abHeaders(scope(), false);
    const HttpResponse response = co_await apiRequest(
        scope(), HttpMethod::get, QUrl(QString::fromStdString(base + "/api/ab")), true, std::move(sent));
    status = response.statusCode;
    const std::string text = decode_http_response(response);
    // A bare null in place of a reply object means that the server holds no book, so the local one
    // is emptied.
    if (toLower(text) == "null") {
      tags.set({});
      tagColors.set({});
      setPeers({});
    } else if (!text.empty()) {
      const Json data = replyJson(response, text, false);
      // The error member is looked at before "data", so a reply with both is a failure and the
      // book stays as it was.
      if (auto e = data.find("error"); e != data.end()) throw AbRequestError(jsonText(*e), status);
      if (auto d = data.find("data"); d != data.end()) {
        if (!d->is_string()) throw std::invalid_argument("\"data\" is not a text");
        // The book is JSON inside a JSON string and needs a second parse:
        // {"data":"{\"tags\":[\"work\"]}"} gives a document with the one tag work. If the inner
        // text is null, the book is left alone and the pull still succeeds.
        const Json doc = parseJson(d->get<std::string>());
        if (!doc.is_null()) readDocument(doc);
        result = true;
      }
    }
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "pull legacy ab err: " + exceptionText(e));
    setPullError(quiet, abErrorText(e));
    result = false;
  }
  // Runs after success and failure alike, because a refused token usually ends in the catch above.
  signOutIfRefused(status);
  co_return result;
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto self = shared_from_this();
  qCDebug(lcPeerModels).noquote()
      << QString("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(boolText(toastIfFail), boolText(toastIfSucc));
  // Asked again after the wait for a turn, since the user may have signed out while an earlier
  // upload was running.
  if (!model_.isLogin()) co_return false;
  // The turn is held until the coroutine ends, so it covers the request and its reply as well.
  auto turn = co_await uploads_.acquire("upload");
  if (!model_.isLogin()) co_return false;
  pushError.set("");
  peers.notify();
  bool ok = false;
  try {
    fillMissingColors();
    Json doc = Json::object();
    writeContent(doc, true);
    const std::string base = co_await apiServerBase(scope());
    std::optional<HttpHeaders> sent = abHeaders(scope(), false);
    // Dumped twice to match what pullAbImpl unpacks: the book becomes a text, and that text is the
    // value of "data". An empty tag list travels as {"data":"{\"tags\":[]}"}.
    std::optional<std::string> body = Json{{"data", doc.dump()}}.dump();
    const HttpResponse response =
        co_await apiRequest(scope(), HttpMethod::post, QUrl(QString::fromStdString(base + "/api/ab")), true,
                            std::move(sent), std::move(body));
    const std::string text = decode_http_response(response);
    const int status = response.statusCode;
    if (status == 200 && isNullReply(text)) {
      ok = true;
    } else {
      const Json data = replyJson(response, text, false);
      // An error member fails the upload even with status 200, and its text is preferred to the
      // plain "HTTP 500" kind of message below.
      if (auto error = replyError(data)) throw AbRequestError(*error, status);
      if (status != 200) throw AbRequestError("HTTP " + std::to_string(status), status);
      ok = true;
    }
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "push legacy ab err: " + exceptionText(e));
    pushError.set(failureText(scope(), "push_ab_failed_tip", abErrorText(e)));
  }
  unsent_ = !ok;
  if (!ok && toastIfFail) showRedToast(pushError());
  if (ok && toastIfSucc) showToast(translateKey(scope(), "Successful"));
  co_return ok;
}

// With alias "desk" and hash "h1" in the book, an incoming alias "office" and empty hash change
// nothing, while an incoming hash "h2" replaces "h1". Tags are not touched.
void LegacyAb::merge(Peer& into, const Peer& r) {
  if (!r.hash.empty()) into.hash = r.hash;
  if (!r.username.empty()) into.username = r.username;
  if (!r.hostname.empty()) into.hostname = r.hostname;
  if (!r.platform.empty()) into.platform = r.platform;
  if (into.alias.empty()) into.alias = r.alias;
}

QCoro::Task<std::optional<std::string>> LegacyAb::addPeers(std::vector<Json> ps) {
  auto self = shared_from_this();
  try {
    auto groups = scope().locator().tryFind<GroupModel>();
    for (auto& object : ps) {
      removePassword(object);
      Peer incoming = Peer::fromJson(object);
      // The known peer is changed in place. An id that occurs twice in ps is added once and merged
      // the second time, because find already sees the first.
      if (PeerPtr known = find(incoming.id())) {
        merge(*known, incoming);
        if (groups) {
          for (const auto& d : *groups->peers()) {
            if (d->id() != known->id()) continue;
            // The group's peer only fills what is still empty after the merge, so it never
            // overrides the book or the incoming values.
            if (known->username.empty()) known->username = d->username;
            if (known->hostname.empty()) known->hostname = d->hostname;
            if (known->platform.empty()) known->platform = d->platform;
            break;
          }
        }
      } else {
        peers()->push_back(std::make_shared<Peer>(std::move(incoming)));
      }
    }
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    logLine(lcPeerModels, "addPeers err: " + exceptionText(e));
    co_return std::string(e.what());
  }
  const bool ok = co_await pushAb();
  if (!ok) co_return std::string("Failed to push to server");
  co_return std::nullopt;
}

// Ids that are not in the book are passed over; the upload happens in either case.
QCoro::Task<bool> LegacyAb::changeTagForPeers(std::vector<std::string> ids, Json newTags) {
  auto self = shared_from_this();
  for (auto& p : *peers())
    if (std::find(ids.begin(), ids.end(), p->id()) != ids.end()) p->tags = newTags;
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeAlias(std::string id, std::string alias) {
  auto self = shared_from_this();
  PeerPtr p = find(id);
  if (!p) co_return false;
  p->alias = alias;
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::changeNote(std::string, std::string) { co_return false; }

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(std::string id, std::string hash) {
  auto self = shared_from_this();
  PeerPtr p = find(id);
  // Nothing to change counts as done, and no upload is made.
  if (!p || p->hash == hash) co_return true;
  p->hash = hash;
  co_return co_await pushAb(false, false);
}

QCoro::Task<bool> LegacyAb::changeSharedPassword(std::string, std::string) { co_return false; }

QCoro::Task<bool> LegacyAb::deletePeers(std::vector<std::string> ids) {
  auto self = shared_from_this();
  PeerList& list = *peers();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const PeerPtr& p) { return std::find(ids.begin(), ids.end(), p->id()) != ids.end(); }),
             list.end());
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::addTags(std::vector<std::string> tagList, TagColors) {
  auto self = shared_from_this();
  std::vector<std::string> names = tags();
  // Names already present are skipped, also those repeated in tagList: home, home, work added to a
  // book with work gives work, home.
  for (const auto& tag : tagList)
    if (std::find(names.begin(), names.end(), tag) == names.end()) names.push_back(tag);
  tags.set(std::move(names));
  fillMissingColors();
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::renameTag(std::string oldTag, std::string newTag) {
  auto self = shared_from_this();
  if (tagContainBy(newTag)) {
    showRedToast("Tag " + newTag + " already exists");
    co_return false;
  }
  std::vector<std::string> names = tags();
  std::replace(names.begin(), names.end(), oldTag, newTag);
  tags.set(std::move(names));
  for (auto& p : *peers())
    if (p->tags.is_array())
      for (auto& t : p->tags)
        if (t == oldTag) t = newTag;
  TagColors colors = tagColors();
  if (auto c = colors.find(oldTag); c != colors.end()) {
    // Copied out first, because the erase makes c invalid.
    const uint32_t color = c->second;
    colors.erase(oldTag);
    colors[newTag] = color;
    tagColors.set(std::move(colors));
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::setTagColor(std::string tag, uint32_t color) {
  auto self = shared_from_this();
  if (tagContainBy(tag)) {
    TagColors colors = tagColors();
    colors[tag] = color;
    tagColors.set(std::move(colors));
  }
  co_return co_await pushAb();
}

QCoro::Task<bool> LegacyAb::deleteTag(std::string tag) {
  auto self = shared_from_this();
  // The selection belongs to the book on view, which may be another one than this.
  BaseAb& current = model_.current();
  std::vector<std::string> selected = current.selectedTags();
  selected.erase(std::remove(selected.begin(), selected.end(), tag), selected.end());
  current.selectedTags.set(std::move(selected));
  std::vector<std::string> names = tags();
  names.erase(std::remove(names.begin(), names.end(), tag), names.end());
  tags.set(std::move(names));
  TagColors colors = tagColors();
  colors.erase(tag);
  tagColors.set(std::move(colors));
  for (auto& p : *peers()) {
    if (!p->tags.is_array() || p->tags.empty()) continue;
    for (auto it = p->tags.begin(); it != p->tags.end(); ++it) {
      if (*it == tag) {
        // The erase makes the iterator invalid, so the loop must end here; one entry of the name
        // is removed per peer.
        p->tags.erase(it);
        break;
      }
    }
  }
  co_return co_await pushAb();
}

QCoro::Task<> LegacyAb::syncFromRecent(PeerList recents) {
  auto self = shared_from_this();
  bool changed = unsent_;
  for (const auto& r : recents) {
    PeerPtr known = find(r->id());
    if (!known) {
      // Copied, so that later edits in the book do not reach the recent list's own object.
      peers()->push_back(std::make_shared<Peer>(Peer::copy(*r)));
      changed = true;
      continue;
    }
    // merge does not report whether it changed anything, so the five members it can write are
    // compared with this snapshot. A member added to merge must be added to the comparison too.
    const Peer before = Peer::copy(*known);
    merge(*known, *r);
    if (before.hash != known->hash || before.username != known->username || before.platform != known->platform ||
        before.hostname != known->hostname || before.alias != known->alias)
      changed = true;
  }
  if (!changed) co_return;
  if (!co_await pushAb(false, false)) model_.noteSyncPushFailed();
  // Not pulled again, so that a sync never leads to another.
  co_await model_.refreshTab();
}

}  // namespace zr
