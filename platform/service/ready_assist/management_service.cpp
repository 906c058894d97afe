/*
 * Plays the management web service for technicians: sign-in, cookie sessions, the computers and
 * their groups, invitations, shares and launch links. A request enters through answer, which
 * splits off the query, parses the body, takes the lock and hands over to routeLocked. Sign-in
 * routes come first there; the rest need a live session and go in turn to the fleet actions, the
 * fixed paths, the administration, the updates and the computers. All state sits behind one mutex,
 * and the methods ending in Locked rely on their caller to hold it. Browser and email sign-ins
 * share one table of attempts, from start through callback to completion.
 */
#include "management_service.h"

#include "ready_assist_stand_in.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

namespace zr::service {

namespace {

using Json = nlohmann::ordered_json;

// Collects bytes in an accumulator and writes a character for every six bits. Older bits stay in
// the upper part of value and are masked away. No padding is written: 32 bytes are 256 bits and
// give 42 full characters and one for the last four bits, 43 in all.
std::string base64Of(const unsigned char* data, std::size_t n, const char* abc) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    value = (value << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      out += abc[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Fills the remaining bits up with zeros on the right. A single byte 0xFF gives index 63, then
  // the two bits left over become 110000, index 48.
  if (bits > 0) out += abc[(value << (6 - bits)) & 63];
  return out;
}

// The argument counts random bytes, not characters: 16 bytes give 22 characters and 32 give 43.
// The default alphabet can go into links and cookies as it is; the standard one contains
// characters that need escaping in a query.
std::string randomText(std::size_t bytes, bool standard = false) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return base64Of(b.data(), b.size(),
                  standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                           : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

// 32 random bytes as 64 lower-case digits, the high half of each byte first. Used for the sign-in
// state, which can thus stand in a query without escaping.
std::string hex64() {
  unsigned char b[32];
  RAND_bytes(b, sizeof b);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// "/api/devices/<id>/connect" split into its segments, each percent-decoded.
std::vector<std::string> segments(const std::string& path) {
  // The path is split before it is decoded, so an escaped slash stays inside its segment:
  // "/api/sessions/s%2F13/revoke" gives "api", "sessions", "s/13" and "revoke". Decoding first
  // would yield five segments.
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    std::string decoded;
    for (std::size_t i = 0; i < cur.size(); ++i) {
      // A percent sign without two hex digits behind it is kept as it stands, which also means the
      // conversion below cannot throw.
      if (cur[i] == '%' && i + 2 < cur.size() && std::isxdigit(static_cast<unsigned char>(cur[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(cur[i + 2]))) {
        decoded += static_cast<char>(std::stoi(cur.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += cur[i];
      }
    }
    out.push_back(decoded);
    cur.clear();
  };
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/')
      flush();
    else
      cur += path[i];
  }
  // The last segment has no slash after it and is added here. A path that ends in a slash
  // therefore gets an empty last segment.
  flush();
  return out;
}

// Returns the session token from the header, or an empty text when the cookie is missing. An empty
// token finds no session, because each stored one has random text in it.
std::string cookieToken(const std::string& cookieHeader) {
  const std::string name = "__Host-qj_session=";
  auto at = cookieHeader.find(name);
  if (at == std::string::npos) return {};
  auto end = cookieHeader.find(';', at);
  return cookieHeader.substr(at + name.size(), end == std::string::npos ? std::string::npos : end - at - name.size());
}

// Returns the first match without percent-decoding, which is enough for the hex state. A missing
// key, a key without "=" and an empty value all give an empty text.
std::string queryValue(const std::string& query, const std::string& key) {
  std::istringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
  }
  return {};
}

// Derives the account's rights from its role. Both admin roles may manage users, but only "admin"
// may delete computers; a "technician" gets "end_user" and neither of the two.
Json accountRecord(const ManagementAccount& a) {
  return {{"id", a.id},
          {"email", a.email},
          {"name", a.name},
          {"role", a.role},
          {"userLevel", a.role == "admin" || a.role == "group_admin" ? "end_user_admin" : "end_user"},
          {"remoteEnabled", true},
          {"capabilities",
           {{"addComputer", true},
            {"manageUsers", a.role == "admin" || a.role == "group_admin"},
            {"readyAssist", true},
            {"manageGroups", true},
            {"updateHost", true},
            {"shareComputer", true},
            {"shareGroup", true},
            {"renameComputer", true},
            {"deleteComputer", a.role == "admin"}}}};
}

}  // namespace

ManagementService::ManagementService(std::string origin, std::string serviceHost, std::function<int64_t()> now)
    : origin_(std::move(origin)), serviceHost_(std::move(serviceHost)), now_(std::move(now)) {
  // Calling an empty function would throw, so the system clock in milliseconds since the epoch
  // takes its place.
  if (!now_)
    now_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

std::string ManagementService::token(const std::string& prefix) { return prefix + randomText(32); }
std::string ManagementService::randomUrlSafe(std::size_t bytes) { return randomText(bytes); }
std::string ManagementService::controlPassword() { return token(prefixes_.control); }
// The rendezvous server's key in standard Base64, a tilde, and the route token.
std::string ManagementService::routeKey() { return randomText(32, true) + "=~" + token(prefixes_.route); }

// Escapes just the characters that would break the route key inside a query: "ab+/=~x" becomes
// "ab%2B%2F%3D~x". A percent sign is passed through, so the value must not contain one.
std::string ManagementService::escapeQueryValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else if (c == '&')
      out += "%26";
    else
      out += c;
  }
  return out;
}

// No default is put in here as the constructor does, so the function must not be empty. It is
// called while the lock is held and should return quickly.
void ManagementService::setClock(std::function<int64_t()> now) {
  std::lock_guard g(mu_);
  now_ = std::move(now);
}

int64_t ManagementService::now() const {
  std::lock_guard g(mu_);
  return now_();
}

void ManagementService::addAccount(ManagementAccount account) {
  std::lock_guard g(mu_);
  accounts_.push_back(std::move(account));
}

void ManagementService::addDevice(Json device) {
  std::lock_guard g(mu_);
  devices_.push_back(std::move(device));
}

void ManagementService::addGroup(Json group) {
  std::lock_guard g(mu_);
  groups_.push_back(std::move(group));
}

// Removes the group from the group list only; computers that name it in their own records keep
// that entry.
void ManagementService::removeGroup(const std::string& groupId) {
  std::lock_guard g(mu_);
  std::erase_if(groups_, [&](const Json& group) { return group.value("id", "") == groupId; });
}

void ManagementService::setOnline(const std::string& deviceId, bool online, int64_t untilMs) {
  std::lock_guard g(mu_);
  // A check-in pattern has to go first, or the next signed-in request would work out the state
  // anew and overwrite the one set here.
  checkIns_.erase(deviceId);
  if (Json* d = deviceLocked(deviceId)) {
    (*d)["online"] = online;
    (*d)["onlineUntil"] = untilMs;
    (*d)["lastSeen"] = now_();
  }
}

void ManagementService::setCheckIns(const std::string& deviceId, int64_t sinceMs, int64_t upForMs, int64_t downForMs) {
  std::lock_guard g(mu_);
  // An up period of at least 1 keeps the cycle length above zero for the modulo in checkInsLocked.
  // A down period of 0 means the computer stays up.
  checkIns_[deviceId] = CheckIns{sinceMs, std::max<int64_t>(upForMs, 1), std::max<int64_t>(downForMs, 0)};
  checkInsLocked(now_());
}

// Works out each patterned computer's state from the clock alone, so no timer is needed and a jump
// in time gives the same result as waiting.
void ManagementService::checkInsLocked(int64_t now) {
  for (const auto& [id, c] : checkIns_) {
    Json* d = deviceLocked(id);
    // Before the pattern begins the record keeps whatever state it had.
    if (!d || now < c.since) continue;
    const int64_t elapsed = now - c.since;
    const int64_t intoCycle = c.downFor == 0 ? elapsed : elapsed % (c.upFor + c.downFor);
    // Start of the current cycle. With since 0, 100 up and 50 down, a clock of 420 is 120 into its
    // cycle, so the cycle began at 300; the time into the up period is then capped at 99.
    const int64_t upSince = now - intoCycle;
    // The last check-in of the current or the last up period.
    const int64_t intoUp = c.downFor == 0 ? intoCycle : std::min(intoCycle, c.upFor - 1);
    // The integer division rounds down to the last whole check-in. Continuing the example with an
    // assumed interval of 30, 99 becomes 90 and the computer was last seen at 390.
    const int64_t lastSeen = upSince + intoUp / kCheckInEvery * kCheckInEvery;
    // The lease outlasts the check-in, so a computer still counts as online for a while after its
    // up period ended. A down period shorter than the rest of the lease does not show at all.
    const int64_t until = lastSeen + kCheckInLease;
    (*d)["online"] = now < until;
    (*d)["onlineUntil"] = until;
    (*d)["lastSeen"] = lastSeen;
  }
}

// Hands out a copy, which stays valid after the lock is released, or null for an unknown id.
Json ManagementService::device(const std::string& deviceId) const {
  std::lock_guard g(mu_);
  for (const auto& d : devices_)
    if (d.value("id", "") == deviceId) return d;
  return nullptr;
}

std::vector<std::string> ManagementService::liveSessions() const {
  std::lock_guard g(mu_);
  std::vector<std::string> out;
  for (const auto& [token, email] : sessions_) out.push_back(token);
  return out;
}

std::optional<std::string> ManagementService::lastEmailState() const {
  std::lock_guard g(mu_);
  return lastEmailState_;
}

// Does the browser's part of a sign-in without a browser: marks the attempt as signed in and
// returns the address the browser would be sent to. Each call makes a new code, so only the latest
// address completes the attempt.
std::optional<std::string> ManagementService::callbackFor(const std::string& state) {
  std::lock_guard g(mu_);
  auto it = attempts_.find(state);
  if (it == attempts_.end() || accounts_.empty()) return std::nullopt;
  Attempt& a = it->second;
  // An email attempt already names its account; a browser attempt gets the first one, as on the
  // provider's page.
  if (a.accountEmail.empty()) a.accountEmail = accounts_.front().email;
  a.code = token(a.email ? prefixes_.email : prefixes_.callback);
  a.signedIn = true;
  return "http://127.0.0.1:" + std::to_string(a.port) + "/zantorremote/callback?state=" + a.state + "&code=" + a.code;
}

ManagementService::Json ManagementService::recordOf(const std::string& email) const {
  std::lock_guard g(mu_);
  for (const auto& a : accounts_)
    if (a.email == email) return accountRecord(a);
  return nullptr;
}

std::optional<ManagementAccount> ManagementService::accountFor(const std::string& cookieHeader) const {
  std::lock_guard g(mu_);
  return accountLocked(cookieHeader);
}

// Goes from the token to an email and from there to the account. A token whose email no longer
// matches an account counts as not signed in.
std::optional<ManagementAccount> ManagementService::accountLocked(const std::string& cookieHeader) const {
  auto it = sessions_.find(cookieToken(cookieHeader));
  if (it == sessions_.end()) return std::nullopt;
  for (const auto& a : accounts_)
    if (a.email == it->second) return a;
  return std::nullopt;
}

// The pointer leads into the vector, so it is good only under the lock and until a computer is
// added.
Json* ManagementService::deviceLocked(const std::string& id) {
  for (auto& d : devices_)
    if (d.value("id", "") == id) return &d;
  return nullptr;
}

// Opens a further session and leaves the account's earlier ones alive. The remembered flag is
// passed back in the reply but does not alter the cookie.
ScriptedReply ManagementService::signedInReply(const ManagementAccount& account, bool remembered) {
  const std::string t = token(prefixes_.session);
  sessions_[t] = account.email;
  ScriptedReply r = jsonReply(200, {{"remembered", remembered}, {"user", accountRecord(account)}});
  // Browsers accept the "__Host-" prefix only together with Secure, Path=/ and no Domain, so these
  // attributes belong to the name.
  r.headers.push_back({"Set-Cookie", "__Host-qj_session=" + t + "; Path=/; Secure; HttpOnly; SameSite=Strict"});
  return r;
}

std::optional<ScriptedReply> ManagementService::answer(const RecordedRequest& request) {
  std::string path = request.path;
  std::string query;
  if (auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  // An empty result tells the caller that the path belongs to someone else; from here on there is
  // always a reply.
  if (path.rfind("/api/", 0) != 0 && path != "/auth/quellmark/start" && path != "/auth/email/open" &&
      path != "/mailbox")
    return std::nullopt;
  // An empty body becomes an empty object, because the lookups with defaults in the routes throw
  // on anything else.
  Json body = Json::object();
  if (!request.body.empty()) {
    // Parsing without exceptions turns bad JSON into a discarded value, which the object test
    // below rejects along with arrays and plain values.
    body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return errorReply(400, "The request body is not a JSON object.");
  }
  std::lock_guard g(mu_);
  return routeLocked(request, path, query, body);
}

ScriptedReply ManagementService::routeLocked(const RecordedRequest& request, const std::string& path,
                                             const std::string& query, const Json& body) {
  const bool post = request.method == "POST";
  // The header is looked up by its lower-case name, so the recorded request has to hold it that
  // way.
  const std::string cookie = request.headers.count("cookie") ? request.headers.at("cookie") : "";

  // Signing in and out.
  if (path == "/api/login" || path == "/api/emergency/login") {
    if (!post) return errorReply(405, "Use POST.");
    const std::string email = body.value("email", "");
    const std::string password = body.value("password", "");
    for (const auto& a : accounts_) {
      if (a.email != email || a.password != password) continue;
      const std::string code = body.contains("code") && body["code"].is_string() ? body["code"].get<std::string>() : "";
      // Reached only with the right password. For the account with code "246810", no code gives
      // mfaRequired, while a wrong one gives the same empty 401 as a wrong password.
      if (!a.totpCode.empty() && code.empty()) return jsonReply(401, {{"mfaRequired", true}});
      if (!a.totpCode.empty() && code != a.totpCode) return jsonReply(401, Json::object());
      // The emergency sign-in is not remembered, whatever the body asks for.
      const bool remembered = path == "/api/login" && body.value("remembered", false) == true;
      return signedInReply(a, remembered);
    }
    return jsonReply(401, Json::object());
  }
  if (path == "/api/logout") {
    // A missing or unknown token erases nothing and still gets the 200, so signing out twice does
    // no harm.
    sessions_.erase(cookieToken(cookie));
    ScriptedReply r = jsonReply(200, Json::object());
    r.headers.push_back({"Set-Cookie", "__Host-qj_session=; Path=/; Secure; HttpOnly; Max-Age=0"});
    return r;
  }
  if (path == "/api/sign-in/options") return jsonReply(200, {{"quellmark", true}, {"emailSignIn", true}});
  if (path == "/api/sign-in/start" || path == "/api/email-sign-in/start") {
    if (!post) return errorReply(405, "Use POST.");
    // The attempt holds two separate values: the state travels through the browser, while the poll
    // token goes only to the caller and is what completes the sign-in.
    Attempt a;
    a.state = hex64();
    a.pollToken = token("zrp1_");
    a.port = body.value("port", 0);
    a.email = path == "/api/email-sign-in/start";
    a.remembered = body.value("remembered", false) == true;
    if (a.email) {
      a.accountEmail = body.value("email", "");
      bool known = false;
      for (const auto& acc : accounts_) known = known || acc.email == a.accountEmail;
      if (!known) return errorReply(404, "No account uses that email address.");
      // Set after the account check, so the mailbox shows links for known addresses only.
      lastEmailState_ = a.state;
    }
    Json reply = {{"state", a.state}, {"pollToken", a.pollToken}};
    if (!a.email) reply["browserUrl"] = origin_ + "/auth/quellmark/start?state=" + a.state;
    // Stored last: an unknown email has returned by now and leaves no attempt behind.
    attempts_[a.state] = a;
    return jsonReply(200, reply);
  }
  if (path == "/auth/quellmark/start") {
    // The browser's page: the identity provider signs the first account in and sends the
    // browser back to the receiver on this computer.
    auto it = attempts_.find(queryValue(query, "state"));
    if (it == attempts_.end() || accounts_.empty()) return errorReply(404, "Unknown sign-in.");
    Attempt& a = it->second;
    a.accountEmail = accounts_.front().email;
    a.code = token(prefixes_.callback);
    a.signedIn = true;
    ScriptedReply r;
    r.status = 302;
    r.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(a.port) +
                                         "/zantorremote/callback?state=" + a.state + "&code=" + a.code});
    return r;
  }
  if (path == "/mailbox") {
    // The technician's inbox: the last sign-in link sent, to open in a browser on this computer.
    ScriptedReply r;
    r.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
    r.body = lastEmailState_ ? "<p><a href=\"" + origin_ + "/auth/email/open?state=" + *lastEmailState_ +
                                   "\">Sign in to ZantorRemote</a></p>"
                             : "<p>No sign-in link was sent.</p>";
    return r;
  }
  if (path == "/auth/email/open") {
    auto it = attempts_.find(queryValue(query, "state"));
    // A state from the browser sign-in is refused here, so the email link cannot finish the other
    // kind of attempt.
    if (it == attempts_.end() || !it->second.email) return errorReply(404, "That sign-in link is no longer valid.");
    Attempt& a = it->second;
    a.code = token(prefixes_.email);
    a.signedIn = true;
    ScriptedReply r;
    r.status = 302;
    r.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(a.port) +
                                         "/zantorremote/callback?state=" + a.state + "&code=" + a.code});
    return r;
  }
  if (path == "/api/sign-in/complete" || path == "/api/email-sign-in/complete") {
    if (!post) return errorReply(405, "Use POST.");
    const std::string poll = body.value("pollToken", "");
    const std::string code = body.value("callbackToken", "");
    // Attempts are keyed by state but the caller identifies itself by poll token, hence the
    // search.
    for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
      Attempt& a = it->second;
      if (a.pollToken != poll) continue;
      // The caller can repeat this request until the browser has opened the link; nothing is used
      // up by asking.
      if (!a.signedIn) return jsonReply(200, {{"pending", true}});
      if (code != a.code || a.code.empty()) return errorReply(400, "That sign-in link is no longer valid.");
      // A correct code without confirmation reports that the wait is over and keeps the attempt,
      // so the same call with confirm set to true can follow.
      if (body.value("confirm", false) != true) return jsonReply(200, {{"pending", false}});
      for (const auto& acc : accounts_) {
        if (acc.email != a.accountEmail) continue;
        // Copied before the erase, which destroys the attempt that a refers to. The erase also
        // makes the poll token and code good for one sign-in.
        const bool remembered = a.remembered;
        attempts_.erase(it);
        return signedInReply(acc, remembered);
      }
      return errorReply(404, "No account uses that email address.");
    }
    return errorReply(404, "Unknown sign-in.");
  }

  // Everything below needs a live session.
  const auto account = accountLocked(cookie);
  if (!account) return jsonReply(401, {{"error", "Not signed in."}});
  updates_.advance(now_(), devices_);
  // Brought up to date ahead of the routes below, so that they see online states that fit the
  // present clock.
  checkInsLocked(now_());
  // Gets the first look at the request: a path it answers does not reach the routes below.
  if (auto fleet = fleetActionsLocked(*account, post, path, query, body)) return *fleet;
  if (path == "/api/session/resume") return jsonReply(200, {{"ok", true}});
  if (path == "/api/me") return jsonReply(200, accountRecord(*account));
  if (path == "/api/groups" || path == "/api/admin/groups") return jsonReply(200, {{"groups", groups_}});
  if (path == "/api/admin/sharing/users" || path == "/api/sharing/users") {
    Json users = Json::array();
    for (const auto& a : accounts_) users.push_back({{"id", a.id}, {"email", a.email}, {"name", a.name}});
    return jsonReply(200, {{"users", users}, {"kind", queryValue(query, "kind")}});
  }
  if (path == "/api/devices") return jsonReply(200, {{"devices", devices_}, {"serverTime", now_()}});
  if (path == "/api/host-invites") {
    if (!post) return jsonReply(200, {{"invites", invites_}});
    // The counter is shared with the wake attempts, so ids are unique but not consecutive within
    // one kind: "inv-1" may be followed by "w-2" and "inv-3".
    Json invite = {{"id", "inv-" + std::to_string(++counter_)},
                   {"url", origin_ + "/invite/" + randomText(16)},
                   {"createdAt", now_()},
                   {"expiresAt", now_() + 7 * 24 * 3600 * 1000LL}};
    invites_.push_back(invite);
    return jsonReply(200, {{"invite", invite}});
  }
  if (path == "/api/shares") {
    if (!post) return jsonReply(200, {{"shares", shares_}});
    // The body is stored as sent. Its computerId is what the per-computer list further down
    // filters by, so a share without one appears only in the full list.
    shares_.push_back(body);
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/api/ready-assist/request" || path.rfind("/api/ready-assist/requests/", 0) == 0 ||
      path.rfind("/api/ready-assist/connections/", 0) == 0)
    return errorReply(404, "Not found.");  // answered by the one-time support half, which knows the sessions

  const auto seg = segments(path);  // "api", kind, id, ...
  // Each half returns nothing for a path it does not know, and the request then falls through to
  // the next.
  if (auto administration = admin_.answer(post, seg, query, body, now_(), account->name)) return *administration;
  if (auto update = updates_.answer(post, seg, body, now_(), account->role, devices_)) return *update;
  if (seg.size() >= 3 && seg[1] == "host-invites" && seg.size() == 4 && seg[3] == "revoke") {
    for (auto it = invites_.begin(); it != invites_.end(); ++it)
      if (it->value("id", "") == seg[2]) {
        // The erase invalidates the iterator, so the loop has to be left at once.
        invites_.erase(it);
        return jsonReply(200, {{"ok", true}});
      }
    return errorReply(404, "That invitation no longer exists.");
  }
  if (seg.size() == 4 && seg[1] == "sharing" && seg[2] == "computers") {
    Json list = Json::array();
    for (const auto& s : shares_)
      if (s.value("computerId", "") == seg[3]) list.push_back(s);
    return jsonReply(200, {{"shares", list}});
  }
  if (seg.size() >= 3 && seg[1] == "devices") {
    // The pointer stays valid through the actions below, as none of them adds or removes a
    // computer.
    Json* d = deviceLocked(seg[2]);
    if (!d) return errorReply(404, "That computer no longer exists.");
    const std::string action = seg.size() >= 4 ? seg[3] : "";
    const std::string sub = seg.size() >= 5 ? seg[4] : "";
    if (action == "connect" && post) {
      const std::string engine = d->value("corvidexId", "");
      const std::string route = "/r@" + serviceHost_ + ":21216";
      // A fresh password and key are made for every connect. The key is escaped because its Base64
      // part and the "=" after it would otherwise be misread in the query.
      const std::string q = "?password=" + controlPassword() + "&key=" + escapeQueryValue(routeKey());
      const std::string url = body.value("mode", "") == "files"
                                  ? "zantorremotetechnician://file-transfer/" + engine + route + q
                                  : "zantorremotetechnician://" + engine + route + q;
      (*d)["lastConnectedAt"] = now_();
      return jsonReply(200, {{"launchUrl", url}});
    }
    if (action == "rename" && post) {
      (*d)["siteName"] = body.value("name", "");
      return jsonReply(200, {{"device", *d}});
    }
    if (action == "revoke" && post) {
      (*d)["revoked"] = now_();
      // The computer stays in the list with the time of its revocation; the seeded records use 0
      // for not revoked.
      return jsonReply(200, {{"ok", true}});
    }
    if (action == "groups") {
      // A POST replaces the whole list, so a body without groups empties it.
      if (post) (*d)["groups"] = body.value("groups", Json::array());
      return jsonReply(200, {{"groups", d->value("groups", Json::array())}});
    }
    // The two sub-paths are tested before the plain wake, which would otherwise take a POST to
    // either of them as a new attempt.
    if (action == "wake" && sub == "options") return jsonReply(200, {{"helpers", Json::array()}, {"routerPort", false}});
    if (action == "wake" && sub == "attempts") return jsonReply(200, {{"attempts", wakeAttempts_}});
    if (action == "wake" && post) {
      Json attempt = {{"id", "w-" + std::to_string(++counter_)}, {"deviceId", seg[2]}, {"state", "sent"},
                      {"createdAt", now_()}};
      wakeAttempts_.push_back(attempt);
      return jsonReply(200, {{"attempt", attempt}});
    }
    if (action == "wan-ip") return jsonReply(200, {{"wanIp", d->value("wanIp", "203.0.113.7")}, {"observedAt", now_()}});
    if (action == "update") return jsonReply(200, {{"hostUpdate", d->value("hostUpdate", Json(nullptr))}});
    // Plain reading of one computer. An unknown action, or a connect, rename or revoke that is not
    // a POST, ends in the 404 below.
    if (action.empty()) return jsonReply(200, {{"device", *d}});
  }
  return errorReply(404, "Not found.");
}

// The edit runs under the lock, so requests see all of it or none. It should use the reference it
// is given and not keep it, since later use would be outside the lock.
void ManagementService::editAdministration(const std::function<void(ManagementAdministration&)>& edit) {
  std::lock_guard g(mu_);
  edit(admin_);
}

void ManagementService::editUpdates(const std::function<void(ManagementUpdates&)>& edit) {
  std::lock_guard g(mu_);
  edit(updates_);
}

// Fills the service with accounts, groups and computers whose ids match those of
// seedDemoAdministration, so that both halves describe the same fleet.
void seedDemoFleet(ManagementService& service, int64_t nowMs) {
  ManagementAccount a;
  // Added first because the browser sign-in takes the first account.
  service.addAccount(a);
  ManagementAccount mfa;
  mfa.id = "u-2";
  mfa.email = "mfa@example.test";
  mfa.name = "Grace Second-Factor";
  mfa.role = "technician";
  mfa.totpCode = "246810";
  service.addAccount(mfa);
  ManagementAccount groupAdmin;
  groupAdmin.id = "u-6";
  groupAdmin.email = "group@example.test";
  groupAdmin.name = "Gus Group-Admin";
  groupAdmin.role = "group_admin";
  service.addAccount(groupAdmin);
  service.addGroup({{"id", "g-1"}, {"name", "Front office"}});
  service.addGroup({{"id", "g-2"}, {"name", "Warehouse"}});
  const int64_t day = 24 * 3600 * 1000LL;
  // The simulated peers of the core stand-in, so that a grant reaches a peer that answers.
  auto device = [&](const char* id, const char* engine, const char* site, const char* pc, bool online,
                    const char* group) {
    // An online computer gets a lease of 365 days, so it stays online through a long run; an
    // offline one was last seen, and its lease ended, a day ago.
    Json d = {{"id", id},
              {"corvidexId", engine},
              {"siteName", site},
              {"pcName", pc},
              {"platform", "windows"},
              {"windowsVersion", "10.0.19045"},
              {"paused", false},
              {"revoked", 0},
              {"online", online},
              {"onlineUntil", online ? nowMs + 365 * day : nowMs - day},
              {"lastSeen", online ? nowMs : nowMs - day},
              {"groupName", std::string(group) == "g-1" ? "Front office" : "Warehouse"},
              {"groups", Json::array({{{"id", group}}})},
              {"canManageGroups", true},
              {"fileTransferAvailable", true},
              {"hostUpdate", nullptr},
              {"enrolledAt", nowMs - 30 * day},
              {"lastConnectedAt", nowMs - 2 * day}};
    // Older Hosts than the service's release, so that updates and roll-outs can be tried.
    d["version"] = std::string(id) == "dev-3" ? "1.2.5" : "1.3.0";
    d["remoteEnabled"] = true;
    service.addDevice(d);
  };
  device("dev-1", "111111111", "Reception desk", "WIN-OFFICE", true, "g-1");
  device("dev-2", "222222222", "Build box", "BUILD-BOX", true, "g-2");
  // The one computer that starts offline, and also the one with the older version 1.2.5.
  device("dev-3", "333333333", "Old laptop", "LAPTOP-7", false, "g-1");
  service.editAdministration([nowMs](ManagementAdministration& admin) { seedDemoAdministration(admin, nowMs); });
}

}  // namespace zr::service
