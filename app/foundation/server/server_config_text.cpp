// The server record's text forms; no window and no core, so the parse can be fuzzed alone.
#include "foundation/server/server_config.h"

#include "bridge/outside_json.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <stdexcept>

namespace zr {

namespace {

// Drops one slash at most: "relay//" becomes "relay/", and the empty text stays empty.
std::string withoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Both alphabets, percent escapes of its own characters, missing padding added;
// anything else is no base64.
QByteArray decodeBase64(const std::string& text) {
  std::string canon;
  canon.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text before they are read, so a "%" among the last two
      // characters is refused.
      if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
        throw std::invalid_argument("a bad escape in the text");
      // "%3D" gives 3 * 16 + 13 = 61, which is "=". The result goes through the same mapping and
      // alphabet check as a plain character.
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (!inAlphabet(c) && c != '=') throw std::invalid_argument("a character outside base64");
    canon += c;
  }
  const auto pad = canon.find('=');
  const size_t data = pad == std::string::npos ? canon.size() : pad;
  // Four characters carry three bytes; a single one left over has six bits, too few for a byte.
  if (data % 4 == 1) throw std::invalid_argument("a base64 text of a wrong length");
  // Ten data characters need two "=". The outer remainder turns 4 into 0 when the length is
  // already a multiple of four.
  const size_t needed = (4 - data % 4) % 4;
  // Padding may be left out as a whole, but if present it must be one run at the end of exactly
  // the needed length.
  if (pad == std::string::npos) {
    canon.append(needed, '=');
  } else if (canon.find_first_not_of('=', pad) != std::string::npos || canon.size() - pad != needed) {
    throw std::invalid_argument("misplaced base64 padding");
  }
  // Without the abort option Qt would skip invalid characters instead of reporting them.
  auto result =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(canon), QByteArray::AbortOnBase64DecodingErrors);
  if (!result) throw std::invalid_argument("no base64");
  return *result;
}

// A missing member and a null both read as empty; a number or another type is refused rather than
// converted.
std::string member(const nlohmann::ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + name + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

// Goes through QString, so Unicode white space is trimmed too and malformed UTF-8 becomes the
// replacement character.
std::string trimmedServerText(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

ServerConfig::ServerConfig(std::optional<std::string> id, std::optional<std::string> relay,
                           std::optional<std::string> api, std::optional<std::string> k)
    : idServer(trimmedServerText(id.value_or(""))),
      relayServer(trimmedServerText(relay.value_or(""))),
      apiServer(trimmedServerText(api.value_or(""))),
      key(trimmedServerText(k.value_or(""))) {}

std::string ServerConfig::encode() const {
  // The ordered type keeps the members as inserted; the plain json type would sort them and change
  // the text.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["host"] = trimmedServerText(idServer);
  j["relay"] = trimmedServerText(relayServer);
  j["api"] = trimmedServerText(apiServer);
  j["key"] = trimmedServerText(key);
  // No indentation, non-ASCII characters kept as UTF-8, and invalid bytes replaced, where the
  // default handler would throw.
  const std::string json = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string text = QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding).toStdString();
  std::reverse(text.begin(), text.end());
  return text;
}

ServerConfig ServerConfig::decode(const std::string& text) {
  // Plain JSON can be tried first without ambiguity, since the braces of an object are not in the
  // base64 alphabet.
  auto object = parseOutsideJsonOrDiscard(text);
  if (!object.is_object()) {
    const std::string reversed(text.rbegin(), text.rend());
    const QString json = QString::fromUtf8(decodeBase64(reversed));
    object = parseOutsideJsonOrDiscard(json.toStdString());
    if (!object.is_object()) throw std::invalid_argument("the configuration is not a JSON object");
  }
  ServerConfig c;
  c.idServer = member(object, "host");
  c.relayServer = member(object, "relay");
  c.apiServer = member(object, "api");
  c.key = member(object, "key");
  return c;
}

ServerConfig ServerConfig::fromOptions(const nlohmann::ordered_json& options) {
  ServerConfig c;
  // In the order of kServerOptionKeys, as the loop pairs them by index.
  std::string* fields[] = {&c.idServer, &c.relayServer, &c.apiServer, &c.key};
  for (size_t i = 0; i < 4; ++i) {
    auto it = options.find(kServerOptionKeys[i]);
    if (it == options.end()) continue;
    if (!it->is_string()) throw std::invalid_argument(std::string("option ") + kServerOptionKeys[i] + " is not a text");
    *fields[i] = it->get<std::string>();
  }
  return c;
}

void ServerConfig::normalizeForStore() {
  // Trimming comes first, otherwise the blank after " id/ " would hide the slash.
  idServer = withoutTrailingSlash(trimmedServerText(idServer));
  relayServer = withoutTrailingSlash(trimmedServerText(relayServer));
  apiServer = withoutTrailingSlash(trimmedServerText(apiServer));
  key = trimmedServerText(key);
}

}  // namespace zr
