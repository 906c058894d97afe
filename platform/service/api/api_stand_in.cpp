/*
 * Serves a JSON management API from memory and lets a test change what chosen paths answer.
 * handleRequest() copies a request into a Seen record, keeps it, and passes it to route(), which
 * hands address-book paths on to routeAb() and from there, for changes to a book, to abAction().
 * The Answer that comes back is then altered by a script for that path, if one is set, and written
 * to the socket as raw HTTP text, at once, late or when released. Accounts, tokens, books and
 * audit records live in this one object and link to each other by name or guid.
 */
#include "api_stand_in.h"

#include <nlohmann/json.hpp>

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QTimer>

#include <algorithm>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

// Seen keeps the method as text, and the routes compare against these exact spellings. A method
// outside the list becomes "OTHER", which matches no route's check and so ends as a 405 wherever
// the method is looked at.
QByteArray methodText(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "OTHER";
  }
}

// An unlisted status still gets a phrase, so the status line keeps its form of number, space,
// text: 418 gives "418 Status".
QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Keys come out in the order the code lists them, because Json is the ordered variant. Strings
// must be valid UTF-8, as dump() throws on other bytes by default.
QByteArray json(const Json& j) { return QByteArray::fromStdString(j.dump()); }

Json errorBody(const std::string& text) { return Json{{"error", text}}; }

// Four 32-bit words make 16 bytes, so the result is 32 hex digits. Serves both for access tokens
// and for the guids of audit records.
std::string newToken() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
}

}  // namespace

// Header names match in any letter case, as HTTP requires. The first match wins when a name is
// repeated, and a missing header gives an empty value.
QByteArray ApiStandIn::Seen::header(const QByteArray& name) const {
  for (const auto& [k, v] : headers)
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

ApiStandIn::ApiStandIn(QObject* parent) : QAbstractHttpServer(parent) {}
ApiStandIn::~ApiStandIn() = default;

quint16 ApiStandIn::start(quint16 port) {
  // Port 0 lets the system choose a free port. The one really bound is stored, which is why
  // baseUrl() is meaningful only after this call.
  port_ = listen(QHostAddress::LocalHost, port);
  return port_;
}

QString ApiStandIn::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

// Adding a name again replaces the account. Tokens handed out earlier stay live and then lead to
// the new data, since a session stores just the name.
void ApiStandIn::addUser(User user) {
  const std::string name = user.name;
  users_[name] = std::move(user);
}

// Compares the decoded path without its query, so "/api/users?current=1" counts under
// "/api/users". Scripted and held requests count too, because they are recorded before anything is
// answered.
int ApiStandIn::count(const QString& path) const {
  return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.path == path; }));
}

// A held entry whose socket object is gone stays in the list until the next release but is left
// out of this number.
size_t ApiStandIn::heldReplies() const {
  return static_cast<size_t>(
      std::count_if(held_.begin(), held_.end(), [](const Held& h) { return !h.socket.isNull(); }));
}

void ApiStandIn::releaseHeld() {
  std::vector<Held> now;
  // The list is emptied before anything is sent, so no answer can go out twice, and a request held
  // while this loop runs waits for the next call.
  now.swap(held_);
  for (const Held& h : now) {
    if (!h.socket) continue;
    h.socket->write(h.answer);
    // disconnectFromHost() closes only after the pending bytes are written, so the answer just
    // queued is not cut off.
    h.socket->disconnectFromHost();
  }
}

// The scheme must be spelled "Bearer " with that case and one space, 7 characters in all; anything
// else counts as no token.
std::string ApiStandIn::bearer(const Seen& request) const {
  const QByteArray auth = request.header("Authorization");
  if (!auth.startsWith("Bearer ")) return {};
  return auth.mid(7).toStdString();
}

// Goes from token to session to account. Null covers a missing or unknown token and also a token
// whose account does not exist, which issueToken() allows. The pointer refers into users_, whose
// map nodes stay in place when other accounts are added.
const ApiStandIn::User* ApiStandIn::userOf(const Seen& request) const {
  const std::string token = bearer(request);
  auto session = token.empty() ? tokens_.end() : tokens_.find(token);
  if (session == tokens_.end()) return nullptr;
  auto user = users_.find(session->second.user);
  return user == users_.end() ? nullptr : &user->second;
}

namespace {
Json userPayload(const ApiStandIn::User& u) {
  return Json{{"name", u.name}, {"display_name", u.displayName}, {"email", u.email}, {"avatar", ""},
              {"status", 1},    {"is_admin", u.isAdmin}};
}
}  // namespace

ApiStandIn::Answer ApiStandIn::login(const Seen& request) {
  // With exceptions turned off, broken JSON gives a discarded value that is not an object, so it
  // falls into the 400 below.
  const Json body = Json::parse(request.body.toStdString(), nullptr, false);
  if (!body.is_object()) return {400, json(errorBody("Bad request"))};
  // A missing field and one that is not a string both read as empty text.
  auto text = [&](const char* k) {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto user = users_.find(text("username"));
  // An unknown name and a wrong password get the same answer, with status 200 and an "error"
  // field. A client has to look at the body to see that the sign-in failed.
  if (user == users_.end() || user->second.password != text("password"))
    return {200, json(errorBody("Wrong credentials"))};
  const std::string token = newToken();
  // Each sign-in adds a session and leaves the account's earlier tokens valid.
  tokens_[token] = Session{user->second.name, text("id"), text("uuid")};
  return {200, json(Json{{"access_token", token}, {"type", "access_token"}, {"user", userPayload(user->second)}})};
}

// The account is not looked up here. A token for an unknown name counts in liveTokens() but is
// answered with 401 where an account is needed.
std::string ApiStandIn::issueToken(const std::string& user) {
  const std::string token = newToken();
  tokens_[token] = Session{user, "", ""};
  return token;
}

// "/api/audit/conn/active?id=&session_id=&conn_type=": the record id of a connection, as a JSON text.
ApiStandIn::Answer ApiStandIn::auditQuery(const Seen& request) {
  const QUrlQuery query(request.query);
  auto value = [&](const char* k) {
    return query.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded).toStdString();
  };
  // Each name once: a value that smuggled in another name would show here.
  for (const char* k : {"id", "session_id", "conn_type"})
    if (query.allQueryItemValues(QString::fromLatin1(k)).size() != 1) return {400, json(errorBody("Bad query"))};
  // The loop has shown that each of the three names occurs once, so a total other than 3 means an
  // extra parameter. "id=a&session_id=1&conn_type=2&x=3" passes the loop and is refused here.
  if (query.queryItems().size() != 3) return {400, json(errorBody("Bad query"))};
  const std::string id = value("id"), sid = value("session_id"), type = value("conn_type");
  if (id.empty() || sid.empty() || type.empty()) return {400, json(errorBody("Bad query"))};
  // Comes after the checks, so a malformed query is still a 400 while connections are unknown, and
  // no record is made.
  if (!auditKnows_) return {200, json(Json(""))};
  // The same id, session and type lead back to the same guid, however often they are asked for; a
  // change in one of them makes a new record.
  for (const auto& r : audits_)
    if (r.peerId == id && r.connSessionId == sid && r.connType == type) return {200, json(Json(r.guid))};
  audits_.push_back(AuditRecord{newToken(), id, sid, type, std::nullopt});
  return {200, json(Json(audits_.back().guid))};
}

// PUT "/api/audit" {"guid", "note"}: the note of a connection's record.
ApiStandIn::Answer ApiStandIn::auditNote(const Seen& request) {
  const Json body = Json::parse(request.body.toStdString(), nullptr, false);
  // Presence is tested before each body[...] because reading a missing key from a const JSON
  // object is undefined. A second note for the same guid replaces the first.
  if (!body.is_object() || !body.contains("guid") || !body["guid"].is_string() || !body.contains("note") ||
      !body["note"].is_string())
    return {400, json(errorBody("Bad request"))};
  const std::string guid = body["guid"].get<std::string>();
  for (auto& r : audits_) {
    if (r.guid != guid) continue;
    r.note = body["note"].get<std::string>();
    return {200, json(Json::object())};
  }
  return {404, json(errorBody("No such audit record"))};
}

// One page of a list: "current" from 1, "pageSize" records a page.
ApiStandIn::Answer ApiStandIn::page(const Seen& request, const std::vector<Json>& all) const {
  // Paging is read from the URL for POST requests as well. With 25 records, current=2 and
  // pageSize=10, the loop starts at index 10 and returns records 10 to 19, while "total" stays 25.
  // A page past the end gives an empty "data", not an error.
  const QUrlQuery query(request.query);
  bool okPage = false, okSize = false;
  const int current = query.queryItemValue("current").toInt(&okPage);
  const int size = query.queryItemValue("pageSize").toInt(&okSize);
  // A missing or non-numeric parameter fails toInt() and ends here too. The lower bounds keep the
  // start index from going negative.
  if (!okPage || !okSize || current < 1 || size < 1 || size > 1000) return {400, json(errorBody("Bad paging"))};
  Json data = Json::array();
  // The cast comes before the multiplication, so a large page number is multiplied as size_t and
  // not as int.
  for (size_t i = static_cast<size_t>(current - 1) * size; i < all.size() && data.size() < static_cast<size_t>(size);
       ++i)
    data.push_back(all[i]);
  return {200, json(Json{{"total", all.size()}, {"data", data}})};
}

// Known paths check the method first (405), then the token where one is needed (401); an unknown
// path falls through to 404. The address-book paths are the exception, as routeAb() has its own
// order.
ApiStandIn::Answer ApiStandIn::route(const Seen& request) {
  const bool post = request.method == "POST";
  const bool get = request.method == "GET";
  if (request.path == "/api/login-options") {
    if (!get) return {405, json(errorBody("Method not allowed"))};
    return {200, json(Json(loginOptions_))};
  }
  // Sign-in through a provider takes two requests joined by the code: the first notes which
  // account the code stands for, the second trades the code for a token.
  if (request.path == "/api/oidc/auth" || request.path == "/api/oidc/auth-query") {
    if (!get) return {405, json(errorBody("Method not allowed"))};
    const QUrlQuery query(request.query);
    const std::string code = query.queryItemValue("code").toStdString();
    if (code.empty()) return {400, json(errorBody("Missing code"))};
    if (request.path == "/api/oidc/auth") {
      const std::string op = query.queryItemValue("op").toStdString();
      std::string name = oidcUsers_.count(op) ? oidcUsers_[op] : std::string();
      // users_ is sorted by name, so the fallback is the alphabetically first account, not the one
      // added first.
      if (name.empty() && !users_.empty()) name = users_.begin()->first;
      // Also catches a provider set to a name that has no account, so oidcDone_ only ever holds
      // existing ones.
      if (!users_.count(name)) return {404, json(errorBody("No account for this provider"))};
      oidcDone_[code] = name;
      return {200, json(Json{{"message", "Signed in as " + name + ". You can close this page."}})};
    }
    auto done = oidcDone_.find(code);
    // An empty object with status 200 means the sign-in has not happened yet, so the client can
    // ask again with the same code.
    if (done == oidcDone_.end()) return {200, json(Json::object())};
    const User& user = users_.at(done->second);
    // Removing the code makes it good for one token; asking again gives the empty object. The
    // reference taken above points into users_ and is not touched by this.
    oidcDone_.erase(done);
    const std::string token = issueToken(user.name);
    return {200, json(Json{{"access_token", token}, {"type", "access_token"}, {"user", userPayload(user)}})};
  }
  if (request.path == "/api/users" || request.path == "/api/peers" || request.path == "/api/device-group/accessible") {
    if (!get) return {405, json(errorBody("Method not allowed"))};
    if (!userOf(request)) return {401, json(errorBody("Invalid token"))};
    std::vector<Json> all;
    if (request.path == "/api/users") {
      for (const auto& [name, u] : users_) all.push_back(userPayload(u));
    } else if (request.path == "/api/peers") {
      all = devices_;
    } else {
      for (const auto& g : deviceGroups_) all.push_back(Json{{"name", g}});
    }
    return page(request, all);
  }
  // Matches on the encoded path, so that a "%2F" inside a book's guid is not taken for a
  // separator. The slash in the prefix keeps a path such as "/api/abc" out.
  if (request.rawPath == "/api/ab" || request.rawPath.startsWith("/api/ab/")) return routeAb(request);
  if (request.path == "/api/audit/conn/active") return get ? auditQuery(request) : Answer{405, json(errorBody("Method not allowed"))};
  if (request.path == "/api/audit")
    return request.method == "PUT" ? auditNote(request) : Answer{405, json(errorBody("Method not allowed"))};
  if (request.path == "/api/login") return post ? login(request) : Answer{405, json(errorBody("Method not allowed"))};
  if (request.path == "/api/currentUser") {
    if (!post) return {405, json(errorBody("Method not allowed"))};
    const User* user = userOf(request);
    if (!user) return {401, json(errorBody("Invalid token"))};
    return {200, json(userPayload(*user))};
  }
  if (request.path == "/api/logout") {
    if (!post) return {405, json(errorBody("Method not allowed"))};
    if (!userOf(request)) return {401, json(errorBody("Invalid token"))};
    // Only the token that was sent ends; other sessions of the account go on.
    tokens_.erase(bearer(request));
    return {200, json(Json::object())};
  }
  return {404, json(errorBody("Not found"))};
}

std::string ApiStandIn::personalAb(const std::string& user) {
  auto known = personalBooks_.find(user);
  if (known != personalBooks_.end()) return known->second;
  // Personal and shared books draw on one counter, giving for example "personal-1" and then
  // "shared-2". A personal book is not entered in bookOrder_, which keeps it out of the shared
  // profiles.
  const std::string guid = "personal-" + std::to_string(nextGuid_++);
  Book book;
  book.guid = guid;
  book.name = "My address book";
  book.owner = user;
  books_[guid] = std::move(book);
  personalBooks_[user] = guid;
  return guid;
}

std::string ApiStandIn::addSharedAb(std::string name, std::string owner, std::map<std::string, int> rules, Json info,
                                    std::string guid) {
  if (guid.empty()) guid = "shared-" + std::to_string(nextGuid_++);
  Book book;
  book.guid = guid;
  book.name = std::move(name);
  book.owner = std::move(owner);
  book.info = std::move(info);
  book.rules = std::move(rules);
  books_[guid] = std::move(book);
  // books_ is sorted by guid, so this list is what preserves the order of adding for the profile
  // listing.
  bookOrder_.push_back(guid);
  return guid;
}

// Without a color the key is left out entirely rather than set to null. The book must exist, as
// at() throws for an unknown guid.
void ApiStandIn::addAbTag(const std::string& guid, const std::string& name, std::optional<int64_t> color) {
  Json tag{{"name", name}};
  if (color) tag["color"] = *color;
  books_.at(guid).tags.push_back(std::move(tag));
}

// No value means nothing was ever stored, which differs from a stored empty document; routeAb()
// answers the first with a bare "null".
std::optional<std::string> ApiStandIn::legacyAb(const std::string& user) const {
  auto it = legacyBooks_.find(user);
  if (it == legacyBooks_.end()) return std::nullopt;
  return it->second;
}

namespace {
Json parsed(const QByteArray& body) { return Json::parse(body.toStdString(), nullptr, false); }

// Compares whole JSON values, so the number 5 and the text "5" are different. Entries without the
// key are passed over.
bool hasId(const std::vector<Json>& list, const std::string& key, const Json& value) {
  return std::any_of(list.begin(), list.end(), [&](const Json& x) { return x.contains(key) && x[key] == value; });
}

// Peers refer to tags by name, so a deleted tag has to be taken out of each peer's own list as
// well. Peers without a "tags" array stay as they are.
void removeTagFromPeers(std::vector<Json>& peers, const std::string& tag) {
  for (auto& p : peers) {
    if (!p.contains("tags") || !p["tags"].is_array()) continue;
    Json kept = Json::array();
    for (const auto& t : p["tags"])
      if (t != tag) kept.push_back(t);
    p["tags"] = kept;
  }
}
}  // namespace

// The account is looked up first but judged later, because the order of refusals matters.
// "/api/ab" itself works in both server modes; everything below it is a 404 on an older server,
// even without a valid token, so that a client sees the path as unknown.
ApiStandIn::Answer ApiStandIn::routeAb(const Seen& request) {
  const bool post = request.method == "POST";
  const User* user = userOf(request);
  const Answer notAllowed{405, json(errorBody("Method not allowed"))};
  if (request.rawPath == "/api/ab") {
    if (!user) return {401, json(errorBody("Invalid token"))};
    if (request.method == "GET") {
      auto doc = legacyAb(user->name);
      if (!doc) return {200, "null"};
      return {200, json(Json{{"data", *doc}})};
    }
    if (!post) return notAllowed;
    const Json body = parsed(request.body);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string())
      return {400, json(errorBody("Bad request"))};
    // The upload replaces the whole document, which is kept as text and never parsed.
    legacyBooks_[user->name] = body["data"].get<std::string>();
    return {200, {}};
  }
  if (legacyServer_) return {404, json(errorBody("Not found"))};
  if (!user) return {401, json(errorBody("Invalid token"))};
  const std::string name = user->name;
  // Gives 0 for no access. In a book owned by "ann" with the rules {"bob": 1}, ann gets 3, bob 1
  // and everyone else 0.
  auto ruleOf = [&](const Book& b) {
    if (b.owner == name) return 3;
    auto r = b.rules.find(name);
    return r == b.rules.end() ? 0 : r->second;
  };
  if (request.rawPath == "/api/ab/personal") {
    if (!post) return notAllowed;
    return {200, json(Json{{"guid", personalAb(name)}})};
  }
  if (request.rawPath == "/api/ab/settings") {
    if (!post) return notAllowed;
    return {200, json(Json{{"max_peer_one_ab", maxPeerOneAb_}})};
  }
  if (request.rawPath == "/api/ab/shared/profiles") {
    if (!post) return notAllowed;
    std::vector<Json> all;
    for (const auto& guid : bookOrder_) {
      const Book& b = books_.at(guid);
      const int rule = ruleOf(b);
      // Books the account cannot reach are dropped before paging, so "total" counts only the
      // visible ones.
      if (rule == 0) continue;
      Json profile{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"rule", rule}};
      if (!b.info.is_null()) profile["info"] = b.info;
      all.push_back(std::move(profile));
    }
    return page(request, all);
  }
  if (request.rawPath == "/api/ab/peers") {
    if (!post) return notAllowed;
    const std::string guid = QUrlQuery(request.query).queryItemValue("ab", QUrl::FullyDecoded).toStdString();
    auto b = books_.find(guid);
    if (b == books_.end()) return {404, json(errorBody("Address book not found"))};
    if (ruleOf(b->second) == 0) return {403, json(errorBody("No permission"))};
    return page(request, b->second.peers);
  }
  // "<action>/<guid>": the guid is one segment, decoded.
  static const char* const actions[] = {"/api/ab/tags/",       "/api/ab/peer/add/", "/api/ab/peer/update/",
                                        "/api/ab/peer/",       "/api/ab/tag/add/",  "/api/ab/tag/rename/",
                                        "/api/ab/tag/update/", "/api/ab/tag/"};
  for (const char* action : actions) {
    const QString prefix = QString::fromLatin1(action);
    if (!request.rawPath.startsWith(prefix)) continue;
    const QString segment = request.rawPath.mid(prefix.size());
    // The rest must be a single segment. "/api/ab/peer/add/g" also begins with "/api/ab/peer/",
    // but there the rest is "add/g", and its slash rules that action out.
    if (segment.isEmpty() || segment.contains('/')) continue;
    // Decoded only after the slash test, so "a%2Fb" passes as one segment and finds the book
    // "a/b".
    const std::string guid = QUrl::fromPercentEncoding(segment.toLatin1()).toStdString();
    auto b = books_.find(guid);
    if (b == books_.end()) return {404, json(errorBody("Address book not found"))};
    const int rule = ruleOf(b->second);
    if (rule == 0) return {403, json(errorBody("No permission"))};
    const std::string what = prefix.mid(8).toStdString();  // after "/api/ab/"
    if (what == "tags/") {
      if (!post) return notAllowed;
      return {200, json(Json(b->second.tags))};
    }
    // Reading tags needs rule 1, every other action at least 2. This is settled before the method
    // is checked, so a read-only account gets 403 even for a wrong method.
    if (rule < 2) return {403, json(errorBody("No permission"))};
    return abAction(request, name, what, b->second);
  }
  return {404, json(errorBody("Not found"))};
}

// Relies on routeAb() having checked write access. The action name keeps its trailing slash.
// Malformed input is a 400, a conflict with the book's content is a 200 with an "error" field, and
// success is a 200 with an empty body.
ApiStandIn::Answer ApiStandIn::abAction(const Seen& request, const std::string&, const std::string& what, Book& book) {
  const QByteArray& m = request.method;
  const Answer notAllowed{405, json(errorBody("Method not allowed"))};
  const Answer bad{400, json(errorBody("Bad request"))};
  const Json body = parsed(request.body);
  auto text = [&](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
  };
  if (what == "peer/add/") {
    if (m != "POST") return notAllowed;
    // Non-empty text here also proves that the body is an object with a string "id", which the
    // body["id"] below depends on.
    if (text("id").empty()) return bad;
    if (hasId(book.peers, "id", body["id"])) return {200, json(errorBody("Peer already exists"))};
    // 0 means no limit. With a limit of 2, the third peer is refused. The duplicate test runs
    // first, so a known peer is reported as existing even when the book is full.
    if (maxPeerOneAb_ > 0 && static_cast<int>(book.peers.size()) >= maxPeerOneAb_)
      return {200, json(errorBody("Exceed the maximum number of devices"))};
    book.peers.push_back(body);
    return {200, {}};
  }
  if (what == "peer/update/") {
    if (m != "PUT") return notAllowed;
    if (text("id").empty()) return bad;
    for (auto& p : book.peers) {
      if (p.value("id", "") != text("id")) continue;
      // Merges field by field: fields in the request overwrite or are added, the others stay.
      // {"id": "1", "alias": "a"} updated with {"id": "1", "note": "n"} ends up with all three.
      for (const auto& [k, v] : body.items()) p[k] = v;
      return {200, {}};
    }
    return {200, json(errorBody("Peer not found"))};
  }
  if (what == "peer/") {
    if (m != "DELETE") return notAllowed;
    if (!body.is_array()) return bad;
    // Ids that are not in the book are ignored, and the answer is still a success.
    std::vector<Json> kept;
    for (auto& p : book.peers)
      if (std::find(body.begin(), body.end(), p.value("id", Json())) == body.end()) kept.push_back(p);
    book.peers = std::move(kept);
    return {200, {}};
  }
  if (what == "tag/add/") {
    if (m != "POST") return notAllowed;
    if (text("name").empty() || !body.contains("color") || !body["color"].is_number_integer()) return bad;
    if (hasId(book.tags, "name", body["name"])) return {200, json(errorBody("Tag already exists"))};
    book.tags.push_back(Json{{"name", body["name"]}, {"color", body["color"]}});
    return {200, {}};
  }
  if (what == "tag/rename/") {
    if (m != "PUT") return notAllowed;
    const std::string from = text("old"), to = text("new");
    if (from.empty() || to.empty()) return bad;
    // Refused before anything changes, since the rename would otherwise leave two tags with one
    // name.
    if (hasId(book.tags, "name", to)) return {200, json(errorBody("Tag already exists"))};
    for (auto& t : book.tags)
      if (t["name"] == from) t["name"] = to;
    // The peers hold copies of the tag name and must follow the rename, or they would point to a
    // tag that no longer exists.
    for (auto& p : book.peers)
      if (p.contains("tags") && p["tags"].is_array())
        for (auto& t : p["tags"])
          if (t == from) t = to;
    return {200, {}};
  }
  if (what == "tag/update/") {
    if (m != "PUT") return notAllowed;
    if (text("name").empty() || !body.contains("color")) return bad;
    // A name that matches no tag changes nothing and is still answered as a success.
    for (auto& t : book.tags)
      if (t["name"] == body["name"]) t["color"] = body["color"];
    return {200, {}};
  }
  if (what == "tag/") {
    if (m != "DELETE") return notAllowed;
    if (!body.is_array()) return bad;
    for (const auto& name : body) {
      if (!name.is_string()) return bad;
      book.tags.erase(
          std::remove_if(book.tags.begin(), book.tags.end(), [&](const Json& t) { return t["name"] == name; }),
          book.tags.end());
      removeTagFromPeers(book.peers, name.get<std::string>());
    }
    return {200, {}};
  }
  return {404, json(errorBody("Not found"))};
}

bool ApiStandIn::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  Seen seen;
  seen.method = methodText(request.method());
  seen.path = request.url().path();
  seen.rawPath = request.url().path(QUrl::FullyEncoded);
  // Stays encoded so that splitting happens at real separators only: "id=a%26b" remains one item
  // and becomes "a&b" when its value is read.
  seen.query = request.url().query(QUrl::FullyEncoded);
  seen.headers = request.headers();
  seen.body = request.body();
  seen_.push_back(seen);

  // Runs even if a script replaces the answer below, so the request's effects on the state remain.
  // A sign-in scripted to answer 500 can still create a token.
  Answer answer = route(seen);
  answer.headers.prepend({"Content-Type", "application/json; charset=utf-8"});
  QByteArray statusLine = QByteArray::number(answer.status) + " " + reason(answer.status);
  std::chrono::milliseconds delay{0};
  bool hold = false;
  if (auto it = scripts_.find(seen.path); it != scripts_.end()) {
    // A copy, because the next line may erase the entry it came from. With times = 2, the first
    // use lowers it to 1 and the second erases it, so the third request gets the path's own
    // answer; 0 skips the countdown.
    const Script s = it->second;
    if (s.times > 0 && --it->second.times == 0) scripts_.erase(it);
    if (s.status) statusLine = QByteArray::number(*s.status) + " " + reason(*s.status);
    // Comes after the status, so a full status line wins when both are set.
    if (s.statusLine) statusLine = *s.statusLine;
    if (s.body) answer.body = *s.body;
    answer.headers += s.headers;
    delay = s.delay;
    hold = s.neverAnswer;
  }
  // Called before anything is sent, also for answers that are delayed or held. The number is read
  // from the final status line, so a first word that is not a number, as in "abc OK", is reported
  // as 0.
  if (onAnswer) onAnswer(seen, statusLine.left(statusLine.indexOf(' ')).toInt());
  QByteArray out = "HTTP/1.1 " + statusLine + "\r\n";
  for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
  // The length is taken from the body after scripting, so it fits a replaced body too.
  out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;

  // Becomes null when the socket is deleted, which can happen while an answer is delayed or held.
  QPointer<QTcpSocket> target = socket;
  if (hold) {
    held_.push_back({target, out});
    // True tells the base class that the request is dealt with, although nothing has been written
    // yet.
    return true;
  }
  // Captures copies, since the locals are gone by the time a timer fires.
  auto send = [target, out] {
    if (!target) return;
    target->write(out);
    target->disconnectFromHost();
  };
  // The timer is bound to this object, so a delayed answer is dropped if the server is destroyed
  // first. Without a delay the answer is written before this method returns.
  if (delay.count() > 0)
    QTimer::singleShot(delay, this, send);
  else
    send();
  return true;
}

// The base class calls this for requests that handleRequest() turns down. It writes to the socket
// directly, so nothing is recorded and no script applies.
void ApiStandIn::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
  socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

}  // namespace zr::service
