#include "foundation/core/redact.h"
#include "bridge/outside_json.h"

#include <algorithm>
#include <iterator>
#include <cctype>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// "connToken" -> conn, token; "tfa_code" -> tfa, code; "HTTPCode" -> http, code.
std::vector<std::string> wordsOf(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!isAlnum(c)) {
      flush();
      continue;
    }
    if (isUpper(c) && i > 0) {
      const char before = name[i - 1];
      const bool nextLower = i + 1 < name.size() && isLower(name[i + 1]);
      if (isLower(before) || (isUpper(before) && nextLower)) flush();
    }
    word += lower(c);
  }
  flush();
  return words;
}

template <size_t N>
bool among(const std::string_view (&set)[N], std::string_view w) {
  return std::find(std::begin(set), std::end(set), w) != std::end(set);
}

// Anywhere in the name, separators left out.
constexpr std::string_view kSecretParts[] = {"password",   "passwd",        "passphrase", "token",     "secret",
                                             "credential", "authorization", "2fa",        "switchuuid"};
// Whole words only: as parts they hide in ordinary words ("footprint").
constexpr std::string_view kSecretWords[] = {"pwd", "pass", "otp", "totp", "hotp",   "tfa",
                                             "mfa", "pin",  "key", "code", "cookie", "sig"};
// Before "code" these name a number that says what happened, not a secret.
constexpr std::string_view kPlainCodeKinds[] = {"status", "error",  "err", "exit", "http",    "response", "result",
                                                "return", "reason", "key", "scan", "country", "language", "lang"};

bool nameCharAt(std::string_view s, size_t i) {
  const char c = s[i];
  return isAlnum(c) || c == '_' || c == '-' || c == '.';
}

bool endsValue(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '&' || c == ';' || c == ',' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == ')' || c == '}' || c == ']';
}

bool endsLink(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool isWebScheme(std::string_view scheme) {
  std::string s(scheme);
  std::transform(s.begin(), s.end(), s.begin(), lower);
  return s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::string redactPairs(std::string_view text);

// Product and launch links carry ids, passwords and route keys anywhere: only
// the scheme stays. Web addresses keep where they go, not who asks.
std::string redactLink(std::string_view scheme, std::string_view rest) {
  std::string out(scheme);
  out += "://";
  if (!isWebScheme(scheme)) return out + std::string(kRedacted);
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out += std::string(kRedacted) + "@";
    authority = authority.substr(at + 1);
  }
  out += authority;
  std::string_view tail = rest.substr(authorityEnd);
  const size_t fragment = tail.find('#');
  if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
  const size_t query = tail.find('?');
  out += tail.substr(0, query);
  if (query != std::string_view::npos) out += redactPairs(tail.substr(query));
  if (fragment != std::string_view::npos) out += "#" + std::string(kRedacted);
  return out;
}

// `name=value`, `"name": value` and `name: value` with secret names.
std::string redactPairs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c != '=' && c != ':') {
      out += c;
      ++i;
      continue;
    }
    // The name just before the sign, quoted or not.
    size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ') --end;
    const bool quoted = end > 0 && out[end - 1] == '"';
    size_t nameEnd = quoted ? end - 1 : end;
    size_t nameStart = nameEnd;
    while (nameStart > 0 && nameCharAt(out, nameStart - 1)) --nameStart;
    // A copy: `out` grows past its reserve once values are replaced by the longer mark.
    const std::string name = out.substr(nameStart, nameEnd - nameStart);
    out += c;
    ++i;
    if (name.empty() || !isSecretName(name) || (c == ':' && !quoted && (i >= s.size() || s[i] != ' '))) continue;
    while (i < s.size() && s[i] == ' ') out += s[i++];
    if (i < s.size() && s[i] == '"') {
      size_t close = i + 1;
      while (close < s.size() && s[close] != '"') close += s[close] == '\\' ? 2 : 1;
      out += '"' + std::string(kRedacted) + '"';
      i = std::min(close + 1, s.size());
      continue;
    }
    size_t valueEnd = i;
    // Unquoted after a colon, the value runs to the end of the line ("Authorization: Bearer x").
    if (c == ':' && !quoted)
      while (valueEnd < s.size() && s[valueEnd] != '\n') ++valueEnd;
    else
      while (valueEnd < s.size() && !endsValue(s[valueEnd])) ++valueEnd;
    const std::string_view value = s.substr(i, valueEnd - i);
    if (value.empty() || value == "null" || value == "true" || value == "false")
      out += value;
    else
      out += kRedacted;
    i = valueEnd;
  }
  return out;
}

// Links anywhere in the text, then secret pairs in what is left.
std::string redactPlain(std::string_view s) {
  std::string out;
  size_t done = 0;
  for (size_t mark = s.find("://"); mark != std::string_view::npos; mark = s.find("://", mark + 3)) {
    if (mark < done) continue;
    size_t start = mark;
    while (start > done && (isAlnum(s[start - 1]) || s[start - 1] == '+' || s[start - 1] == '-' || s[start - 1] == '.'))
      --start;
    while (start < mark && !std::isalpha(static_cast<unsigned char>(s[start]))) ++start;
    if (start == mark) continue;
    size_t end = mark + 3;
    while (end < s.size() && !endsLink(s[end])) ++end;
    out += redactPairs(s.substr(done, start - done));
    out += redactLink(s.substr(start, mark - start), s.substr(mark + 3, end - mark - 3));
    done = end;
  }
  out += redactPairs(s.substr(done));
  return out;
}

bool keptAsIs(const Json& v) {
  return v.is_null() || v.is_boolean() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

}  // namespace

bool isSecretName(std::string_view name) {
  const std::vector<std::string> words = wordsOf(name);
  std::string joined;
  for (const auto& w : words) joined += w;
  for (std::string_view part : kSecretParts)
    if (joined.find(part) != std::string::npos) return true;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!among(kSecretWords, words[i])) continue;
    if (words[i] == "code" && i > 0 && among(kPlainCodeKinds, words[i - 1])) continue;
    return true;
  }
  return false;
}

Json redactJson(const Json& value) {
  if (value.is_object()) {
    // Appended in order: the ordered object's own insert searches its keys each time, which is
    // quadratic in a wide object. The keys are already unique.
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(value.size());
    for (const auto& [k, v] : value.items())
      members.Container::emplace_back(k,
                                      isSecretName(k) && !keptAsIs(v) ? Json(std::string(kRedacted)) : redactJson(v));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(redactJson(v));
    return out;
  }
  if (value.is_string()) return Json(redactText(value.get_ref<const std::string&>()));
  return value;
}

std::string redactText(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
    // Bounded like every outside text: the redaction walks what it parsed, and a text too deep
    // or too large for that is redacted as plain text, which is one linear pass. A log line is
    // small: a larger text is not parsed at all.
    const Json parsed = text.size() <= kRedactParseBytes ? parseOutsideJsonOrDiscard(text, kRedactParseBytes)
                                                         : Json(Json::value_t::discarded);
    if (!parsed.is_discarded()) return redactJson(parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return redactPlain(text);
}

std::string redactValue(const Json& value) {
  if (value.is_string()) return redactText(value.get_ref<const std::string&>());
  return redactJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string redactArgs(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    const std::string& before = i > 0 ? args[i - 1] : std::string();
    const bool afterSecretFlag = before.size() > 1 && before[0] == '-' && isSecretName(before);
    out += afterSecretFlag ? std::string(kRedacted) : redactText(args[i]);
  }
  return out + "]";
}

std::string exceptionText(const std::exception& e) {
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e))
    return "JSON parse error at byte " + std::to_string(parse->byte);
  return redactText(e.what());
}

}  // namespace zr
