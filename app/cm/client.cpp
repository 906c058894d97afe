/*
 * Turns a client record from JSON into a `Client` and back. Text is parsed first and then takes
 * the same path as a ready JSON value: `parseClient` makes an empty client and `fromJson` fills
 * it. Small readers check that a key is there and has the right type, and throw BadClientRecord
 * when it does not fit. `toJson` writes the keys that `fromJson` reads, so a written record can be
 * read back.
 */
#include "cm/client.h"
#include "bridge/outside_json.h"

#include <memory>

namespace zr {

namespace {

// A null value counts as missing. The result refers into `r`, so it must not outlive the record.
const OJson& required(const OJson& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) throw BadClientRecord(std::string("missing \"") + key + "\"");
  return *it;
}
// There is no conversion: 1 or "true" in place of a boolean rejects the record.
bool flag(const OJson& r, const char* key) {
  const OJson& v = required(r, key);
  if (!v.is_boolean()) throw BadClientRecord(std::string("\"") + key + "\" is not a boolean");
  return v.get<bool>();
}
std::string text(const OJson& r, const char* key) {
  const OJson& v = required(r, key);
  if (!v.is_string()) throw BadClientRecord(std::string("\"") + key + "\" is not a text");
  return v.get<std::string>();
}
// Only an absent or null key gives nullopt; a value of another type still throws, so a malformed
// record is not taken for one that lacks the key.
std::optional<bool> optFlag(const OJson& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw BadClientRecord(std::string("\"") + key + "\" is not a boolean");
  return it->get<bool>();
}
std::optional<std::string> optText(const OJson& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BadClientRecord(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

// May also be called on a client that already holds values: it then overwrites them, except
// privacy mode when the record does not give it.
void Client::fromJson(const OJson& r) {
  if (!r.is_object()) throw BadClientRecord("a client record is not an object");
  const OJson& idValue = required(r, "id");
  // Both 3.0 and "3" fail here; only a JSON integer such as 3 passes.
  if (!idValue.is_number_integer()) throw BadClientRecord("\"id\" is not an integer");
  // Read everything first: a rejected record changes no field.
  const int64_t newId = idValue.get<int64_t>();
  const bool newAuthorized = flag(r, "authorized");
  const bool newFile = flag(r, "is_file_transfer");
  const bool newCamera = flag(r, "is_view_camera");
  // A record without this key resets the field to false, and one without an avatar resets that to
  // an empty text.
  const bool newTerminal = optFlag(r, "is_terminal").value_or(false);
  std::string newPortForward = text(r, "port_forward");
  std::string newName = text(r, "name");
  std::string newAvatar = optText(r, "avatar").value_or("");
  std::string newPeerId = text(r, "peer_id");
  const bool k = flag(r, "keyboard"), c = flag(r, "clipboard"), a = flag(r, "audio"), f = flag(r, "file"),
             rs = flag(r, "restart"), rec = flag(r, "recording"), bi = flag(r, "block_input");
  const std::optional<bool> pm = optFlag(r, "privacy_mode");
  const bool dis = flag(r, "disconnected"), sw = flag(r, "from_switch"), in = flag(r, "in_voice_call"),
             inc = flag(r, "incoming_voice_call");
  // Nothing from here on reads the record or can reject it, so the fields change together.
  id = newId;
  authorized = newAuthorized;
  isFileTransfer = newFile;
  isViewCamera = newCamera;
  isTerminal = newTerminal;
  portForward = std::move(newPortForward);
  name = std::move(newName);
  avatar = std::move(newAvatar);
  peerId = std::move(newPeerId);
  keyboard = k;
  clipboard = c;
  audio = a;
  file = f;
  restart = rs;
  recording = rec;
  blockInput = bi;
  // Without the key the earlier value stays, unlike the other two optional fields, which fall back
  // to a default.
  if (pm) privacyMode = *pm;
  disconnected = dis;
  fromSwitch = sw;
  inVoiceCall = in;
  incomingVoiceCall = inc;
}

OJson Client::toJson() const {
  OJson j;
  j["id"] = id;
  j["authorized"] = authorized;
  j["is_file_transfer"] = isFileTransfer;
  j["is_view_camera"] = isViewCamera;
  j["is_terminal"] = isTerminal;
  j["port_forward"] = portForward;
  j["name"] = name;
  j["avatar"] = avatar;
  j["peer_id"] = peerId;
  j["keyboard"] = keyboard;
  j["clipboard"] = clipboard;
  j["audio"] = audio;
  j["file"] = file;
  j["restart"] = restart;
  j["recording"] = recording;
  j["block_input"] = blockInput;
  j["privacy_mode"] = privacyMode;
  j["disconnected"] = disconnected;
  j["from_switch"] = fromSwitch;
  j["in_voice_call"] = inVoiceCall;
  j["incoming_voice_call"] = incomingVoiceCall;
  return j;
}

// The order decides when several marks are set: a record with both the file transfer and terminal
// flags is a file client. The port forward text counts only when no flag is set, and a client with
// none of these is a remote one.
ClientType Client::type_() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.empty()) return ClientType::portForward;
  return ClientType::remote;
}

// The names are the record's own keys for the permissions. The pointer leads into this client, so
// the caller can change the field through it while the client lives; an unknown name gives null
// and must be checked for.
bool* Client::permission(const std::string& n) {
  if (n == "keyboard") return &keyboard;
  if (n == "clipboard") return &clipboard;
  if (n == "audio") return &audio;
  if (n == "file") return &file;
  if (n == "restart") return &restart;
  if (n == "recording") return &recording;
  if (n == "block_input") return &blockInput;
  if (n == "privacy_mode") return &privacyMode;
  return nullptr;
}

std::unique_ptr<Client> parseClient(const OJson& record) {
  auto c = std::make_unique<Client>();
  c->fromJson(record);
  return c;
}

std::unique_ptr<Client> parseClient(const std::string& text) {
  OJson record;
  // Only the parsing is inside the try: whatever it throws becomes BadClientRecord, while the
  // errors of `fromJson` below keep their own, more exact message.
  try {
    record = parseOutsideJson(text);
  } catch (const std::exception&) {
    throw BadClientRecord("a client record that is not JSON");
  }
  return parseClient(record);
}

}  // namespace zr
