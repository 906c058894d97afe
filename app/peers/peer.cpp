/*
 * Converts peers, users, device groups and sign-in messages between JSON and typed records, and
 * picks colours for tags. The fromJson methods read members through a few shared helpers, which
 * treat null like an absent member and throw std::invalid_argument on a wrong type. A device
 * record from the API takes two steps: PeerPayload::fromJson reads it, then toPeer renames its
 * members and passes them through Peer::fromJson.
 */
#include "peers/peer.h"

#include "peers/api_client.h"
#include "foundation/core/redact.h"
#include "foundation/util/text.h"
#include "bridge/outside_json.h"

#include <algorithm>
#include <array>

#include <QString>

namespace zr {

namespace {

// Being noreturn, it lets callers go on to use the value as the wanted type right after the check.
// A bad tags member gives the message "tags" is not a list, with the key in quotes.
[[noreturn]] void wrongType(const char* key, const char* wanted) {
  throw std::invalid_argument(std::string("\"") + key + "\" is not " + wanted);
}

// The pointer leads into the given object, so it holds only while that object lives unchanged.
// Null means absent or JSON null; a record that is not an object throws, even for optional
// members.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) throw std::invalid_argument("the record is not an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// A text member; absent or null give the empty text, another type fails.
std::string text(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return {};
  if (!v->is_string()) wrongType(key, "a text");
  return v->get<std::string>();
}

// Unlike text, this keeps an absent member apart from an empty one.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, "a text");
  return v->get<std::string>();
}

// Checks a member that the record does not keep: a value of another type still fails the whole
// record.
void requireTextWhenPresent(const Json& object, const char* key) { (void)optionalText(object, key); }

}  // namespace

Peer::Peer(std::string id, std::string hash, std::string password, std::string username, std::string hostname,
           std::string platform, std::string alias, Json tags, bool forceAlwaysRelay, std::string rdpPort,
           std::string rdpUsername, std::string loginName, std::string device_group_name, std::string note,
           std::optional<bool> sameServer)
    : hash(std::move(hash)),
      password(std::move(password)),
      username(std::move(username)),
      hostname(std::move(hostname)),
      platform(std::move(platform)),
      alias(std::move(alias)),
      tags(std::move(tags)),
      forceAlwaysRelay(forceAlwaysRelay),
      rdpPort(std::move(rdpPort)),
      rdpUsername(std::move(rdpUsername)),
      loginName(std::move(loginName)),
      device_group_name(std::move(device_group_name)),
      note(std::move(note)),
      sameServer(sameServer),
      id_(std::move(id)) {}

// Most members are strict and throw on a wrong type; forceAlwaysRelay and note are lenient, so a
// bad value there does not lose the peer.
Peer Peer::fromJson(const Json& o) {
  Peer p(text(o, "id"));
  p.hash = text(o, "hash");
  p.password = text(o, "password");
  p.username = text(o, "username");
  p.hostname = text(o, "hostname");
  p.platform = text(o, "platform");
  p.alias = text(o, "alias");
  if (const Json* tags = member(o, "tags")) {
    if (!tags->is_array()) wrongType("tags", "a list");
    p.tags = *tags;
  }
  // The flag travels as text, the way toJson writes it. Only "true" sets it; a JSON boolean true
  // reads as false.
  if (const Json* relay = member(o, "forceAlwaysRelay"))
    p.forceAlwaysRelay = relay->is_string() && relay->get<std::string>() == "true";
  p.rdpPort = text(o, "rdpPort");
  p.rdpUsername = text(o, "rdpUsername");
  p.loginName = text(o, "loginName");
  p.device_group_name = text(o, "device_group_name");
  if (const Json* note = member(o, "note"); note && note->is_string()) p.note = note->get<std::string>();
  // Absent or null leaves sameServer unset, and toJson writes unset as null, so all three states
  // survive a round trip.
  if (const Json* same = member(o, "same_server")) {
    if (!same->is_boolean()) wrongType("same_server", "a boolean");
    p.sameServer = same->get<bool>();
  }
  return p;
}

Json Peer::toJson() const {
  return Json{{"id", id_},
              {"hash", hash},
              {"password", password},
              {"username", username},
              {"hostname", hostname},
              {"platform", platform},
              {"alias", alias},
              {"tags", tags},
              {"forceAlwaysRelay", forceAlwaysRelay ? "true" : "false"},
              {"rdpPort", rdpPort},
              {"rdpUsername", rdpUsername},
              {"loginName", loginName},
              {"device_group_name", device_group_name},
              {"note", note},
              {"same_server", sameServer ? Json(*sameServer) : Json(nullptr)}};
}

// Without includingHash the hash key is missing altogether, not empty. The password is never part
// of this form.
Json Peer::toCustomJson(bool includingHash) const {
  Json j{{"id", id_},      {"username", username}, {"hostname", hostname}, {"platform", platform},
         {"alias", alias}, {"tags", tags}};
  if (includingHash) j["hash"] = hash;
  return j;
}

// The login name is stored under login_name here but under loginName in toJson, so the two forms
// are not interchangeable.
Json Peer::toGroupCacheJson() const {
  return Json{{"id", id_},
              {"username", username},
              {"hostname", hostname},
              {"platform", platform},
              {"login_name", loginName},
              {"device_group_name", device_group_name}};
}

UserPayload UserPayload::fromJson(const Json& o) {
  UserPayload u;
  u.name = text(o, "name");
  u.displayName = text(o, "display_name");
  u.avatar = text(o, "avatar");
  u.email = text(o, "email");
  requireTextWhenPresent(o, "note");
  requireTextWhenPresent(o, "verifier");
  // Only 0 and -1 change the status; another number, like an absent member, leaves the default of
  // the record.
  if (const Json* s = member(o, "status")) {
    if (!s->is_number()) wrongType("status", "a number");
    if (*s == 0)
      u.status = UserStatus::kDisabled;
    else if (*s == -1)
      u.status = UserStatus::kUnverified;
  }
  // A value that is not a boolean counts as no admin rights instead of failing the record.
  if (const Json* admin = member(o, "is_admin")) u.isAdmin = admin->is_boolean() && admin->get<bool>();
  return u;
}

// Maps the status back to the numbers fromJson reads, with 1 for everything but disabled and
// unverified. Email and the admin flag are not written, so a user restored from this form lacks
// them.
Json UserPayload::toJson() const {
  const int s = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
  return Json{{"name", name}, {"display_name", displayName}, {"avatar", avatar}, {"status", s}};
}

Json UserPayload::toGroupCacheJson() const { return Json{{"name", name}, {"display_name", displayName}}; }

// Trimming serves only the test: a display name of blanks falls back to the name, while " Ann " is
// returned with its blanks.
std::string UserPayload::displayNameOrName() const { return trim(displayName).empty() ? name : displayName; }

PeerPayload PeerPayload::fromJson(const Json& o) {
  PeerPayload p;
  p.id = text(o, "id");
  // An info member that is not an object is ignored, and the peer then gets empty username,
  // hostname and platform.
  if (const Json* info = member(o, "info"); info && info->is_object()) p.info = *info;
  p.user_name = text(o, "user_name");
  p.device_group_name = text(o, "device_group_name");
  p.note = text(o, "note");
  // The status is checked but not kept; a fraction such as 1.5 fails the record.
  if (const Json* s = member(o, "status"); s && !s->is_number_integer()) wrongType("status", "an integer");
  requireTextWhenPresent(o, "user");
  return p;
}

// Compares the part before " / " without regard to case: "Linux / 6" gives "linux" and so "Linux".
// Without that separator the whole text is compared. A name that merely contains linux, such as
// "Arch Linux / 6", is caught by the later search; anything else gives no platform.
std::optional<std::string> platformOfOs(const Json& os) {
  if (os.is_null()) return std::nullopt;
  const std::string whole = jsonText(os);
  const std::string first = toLower(whole.substr(0, whole.find(" / ")));
  if (first == "windows") return "Windows";
  if (first == "linux") return "Linux";
  if (first == "macos") return "Mac OS";
  if (first == "android") return "Android";
  if (toLower(whole).find("linux") != std::string::npos) return "Linux";
  return std::nullopt;
}

Peer PeerPayload::toPeer(const PeerPayload& payload) {
  const Json& info = payload.info;
  // A missing info member becomes JSON null, which Peer::fromJson reads as the empty text.
  auto infoMember = [&](const char* key) -> Json {
    auto it = info.find(key);
    return it == info.end() ? Json(nullptr) : *it;
  };
  const std::optional<std::string> platform = platformOfOs(infoMember("os"));
  // The keys must be those Peer::fromJson reads: user_name turns into loginName and device_name
  // into hostname. A username or device name of another type than text therefore throws there.
  Json j{{"id", payload.id},
         {"loginName", payload.user_name},
         {"username", infoMember("username")},
         {"platform", platform ? Json(*platform) : Json(nullptr)},
         {"hostname", infoMember("device_name")},
         {"device_group_name", payload.device_group_name},
         {"note", payload.note}};
  return Peer::fromJson(j);
}

DeviceGroupPayload DeviceGroupPayload::fromJson(const Json& o) { return DeviceGroupPayload{text(o, "name")}; }

// Unset id, uuid and type are sent as null, while the other unset members are left out of the
// request.
Json LoginRequest::toJson(const std::string& deviceInfo) const {
  Json j = Json::object();
  if (username) j["username"] = *username;
  if (password) j["password"] = *password;
  j["id"] = id ? Json(*id) : Json(nullptr);
  j["uuid"] = uuid ? Json(*uuid) : Json(nullptr);
  j["autoLogin"] = true;
  j["type"] = type ? Json(*type) : Json(nullptr);
  if (verificationCode) j["verificationCode"] = *verificationCode;
  if (tfaCode) j["tfaCode"] = *tfaCode;
  if (secret) j["secret"] = *secret;
  Json info = Json::object();
  // Device info that cannot be decoded does not stop the sign-in; the request then carries an
  // empty object.
  try {
    info = parseOutsideJson(deviceInfo);
    if (!info.is_object()) throw std::invalid_argument("not a JSON object");
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("Failed to decode get device info: " + exceptionText(e));
    // The reset is needed because text such as "[1]" decodes well and leaves a list in info before
    // the check throws.
    info = Json::object();
  }
  j["deviceInfo"] = info;
  return j;
}

// The texts stay optional, so a caller can tell a member the server left out from an empty one. A
// malformed user fails the whole response.
LoginResponse LoginResponse::fromJson(const Json& o) {
  LoginResponse r;
  r.access_token = optionalText(o, "access_token");
  r.type = optionalText(o, "type");
  r.tfa_type = optionalText(o, "tfa_type");
  r.secret = optionalText(o, "secret");
  if (const Json* user = member(o, "user")) r.user = UserPayload::fromJson(*user);
  return r;
}

// The base is built before the members, so the message copies the cause before it is moved into
// cause_.
RequestException::RequestException(int statusCode, std::string cause)
    : std::runtime_error("RequestException, statusCode: " + std::to_string(statusCode) + ", error: " + cause),
      statusCode_(statusCode),
      cause_(std::move(cause)) {}

// The labels are keys for the translate function; a value outside the three rules is shown as its
// bare number.
std::string ShareRule::desc(int value, const std::function<std::string(const std::string&)>& translate) {
  switch (value) {
    case read:
      return translate("Read-only");
    case readWrite:
      return translate("Read/Write");
    case fullControl:
      return translate("Full Control");
    default:
      return std::to_string(value);
  }
}

// Picks a tag's colour in three steps: a colour name gives that colour, even if already in use;
// other tags get a table entry from their character sum; if that is taken, the first unused entry
// in table order wins. The result for unnamed tags thus depends on the existing colours.
uint32_t str2color2(const std::string& tag, const std::vector<uint32_t>& existing) {
  struct Named {
    const char* name;
    uint32_t argb;
  };
  // The primary shades of the palette; pink is its 200 shade.
  constexpr std::array<Named, 12> table{{{"red", 0xFFF44336},
                                         {"green", 0xFF4CAF50},
                                         {"blue", 0xFF2196F3},
                                         {"orange", 0xFFFF9800},
                                         {"purple", 0xFF9C27B0},
                                         {"grey", 0xFF9E9E9E},
                                         {"cyan", 0xFF00BCD4},
                                         {"lime", 0xFFCDDC39},
                                         {"teal", 0xFF009688},
                                         {"pink", 0xFFF48FB1},
                                         {"indigo", 0xFF3F51B5},
                                         {"brown", 0xFF795548}}};
  // Yellow is kept out of the table, so only a tag of that name gets it. A thirteenth table entry
  // would change the modulus below and with it the colours of unnamed tags.
  constexpr uint32_t yellow = 0xFFFFEB3B;
  const QString qtag = QString::fromStdString(tag);
  const QString name = qtag.toLower();
  for (const auto& entry : table)
    if (name == QLatin1String(entry.name)) return entry.argb;
  if (name == QLatin1String("yellow")) return yellow;
  uint64_t sum = 0;
  // The sum runs over the tag as typed, so case matters: "ab" gives 97 + 98 = 195, and 195 % 12 =
  // 3 is orange, while "AB" gives 131 and index 11, brown.
  for (QChar u : qtag) sum += u.unicode();
  const uint32_t candidate = table[sum % table.size()].argb;
  auto used = [&](uint32_t v) { return std::find(existing.begin(), existing.end(), v) != existing.end(); };
  if (!used(candidate)) return candidate;
  for (const auto& entry : table)
    if (!used(entry.argb)) return entry.argb;
  // With all twelve colours in use, the tag shares its computed one.
  return candidate;
}

}  // namespace zr
