/*
 * Turns link text into connection flags and connection flags into one request. parseLinkUri splits
 * the text, urlLinkToCmdArgs maps the parts to a flag list, and readCmdArgs reads such a list
 * whether it came from a link or a command line. The functions share only constant tables and
 * report a refusal as an empty optional. Escapes are decoded only in query names and values, after
 * splitting; authority and path keep theirs.
 */
#include "foundation/links/link_args.h"

#include <QString>

#include <algorithm>
#include <map>

namespace zr {

namespace {

// A prefix longer than the text gives false, because substr stops at the end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Changes only A to Z, so the result does not depend on the locale and the bytes of other UTF-8
// characters stay as they are.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A letter must come first, so "1corvidex" is refused, and so is "co rvidex" for its blank.
bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s.front())) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Empty text passes, so an authority ending in ":" with no port after it is accepted.
bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

// The host may be a bracketed literal; a port, when written, is a number.
bool validAuthority(std::string_view authority) {
  // Everything up to the last "@" is dropped first, otherwise the colon in "u:p@host" would be
  // taken for the start of a port.
  const auto at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // Colons inside the brackets belong to the host: for "[::1]:5" only ":5" is checked.
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = hostPort.substr(close + 1);
    return after.empty() || (after.front() == ':' && allDigits(after.substr(1)));
  }
  // Splitting at the first colon refuses a second one: "a:1:2" leaves "1:2", which is not all
  // digits.
  const auto colon = hostPort.find(':');
  return colon == std::string_view::npos || allDigits(hostPort.substr(colon + 1));
}

// Counts the bytes that do not continue a UTF-8 character, so a two-byte letter counts once.
size_t codePoints(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each word with "--" in front is a flag in kKindFlags. A word added only here would give a flag
// that readCmdArgs passes over.
constexpr std::string_view kCommands[] = {"connect",      "play", "file-transfer", "view-camera",
                                          "port-forward", "rdp",  "terminal",      "terminal-admin"};

bool isCommand(std::string_view s) {
  return std::find(std::begin(kCommands), std::end(kCommands), s) != std::end(kCommands);
}

struct KindFlag {
  std::string_view flag;
  UriLinkType type;
};
// Both terminal flags map to one type; readCmdArgs keeps the administrator difference separately.
constexpr KindFlag kKindFlags[] = {
    {"--connect", UriLinkType::remoteDesktop},      {"--play", UriLinkType::remoteDesktop},
    {"--file-transfer", UriLinkType::fileTransfer}, {"--view-camera", UriLinkType::viewCamera},
    {"--port-forward", UriLinkType::portForward},   {"--rdp", UriLinkType::rdp},
    {"--terminal", UriLinkType::terminal},          {"--terminal-admin", UriLinkType::terminal},
};

}  // namespace

std::string decodeQueryComponent(std::string_view text) {
  // Bytes are gathered first and read as UTF-8 at the end, so a character spread over several
  // escapes, such as "%C3%A9", comes out whole.
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.append(' ');
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      bytes.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      // Steps over the two digits, so decoding happens once: "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      bytes.append(c);
    }
  }
  return QString::fromUtf8(bytes).toStdString();
}

std::vector<std::pair<std::string, std::string>> LinkUri::queryParameters() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!query) return out;
  std::string_view rest = *query;
  for (;;) {
    const auto amp = rest.find('&');
    std::string_view element = rest.substr(0, amp);
    const auto eq = element.find('=');
    if (eq == std::string_view::npos) {
      // A name without "=" gets an empty value, so a bare "relay" still counts as present; empty
      // elements, as in "a&&b", are skipped.
      if (!element.empty()) out.emplace_back(decodeQueryComponent(element), std::string());
    } else if (eq != 0) {
      // Split at the first "=" and decoded afterwards, so an escaped "&" or "=" stays inside its
      // value: "otp%3D9" gives "otp=9". An element that starts with "=" has no name and is
      // dropped.
      out.emplace_back(decodeQueryComponent(element.substr(0, eq)), decodeQueryComponent(element.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

std::string LinkUri::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // Tests for presence, not content, so an empty authority, query or fragment keeps its mark and
  // the text can be rebuilt.
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<LinkUri> parseLinkUri(std::string_view text) {
  LinkUri uri;
  // The fragment goes first, because a "?" after "#" belongs to it. The query goes next, so that
  // its colons and slashes cannot be mistaken for those of the scheme or path.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    uri.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto q = text.find('?'); q != std::string_view::npos) {
    uri.query = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  const auto colon = text.find(':');
  const auto slash = text.find('/');
  // A colon ends a scheme only before the first slash; "/a:b" is all path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    if (!validScheme(text.substr(0, colon))) return std::nullopt;
    uri.scheme = std::string(text.substr(0, colon));
    text = text.substr(colon + 1);
  }
  if (startsWith(text, "//")) {
    // The search starts behind the two slashes. The path keeps its leading slash, so "//rdp/123"
    // gives "rdp" and "/123".
    const auto end = text.find('/', 2);
    std::string_view authority = text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    if (!validAuthority(authority)) return std::nullopt;
    uri.authority = std::string(authority);
    uri.path = end == std::string_view::npos ? std::string() : std::string(text.substr(end));
  } else {
    uri.path = std::string(text);
  }
  return uri;
}

std::optional<std::vector<std::string>> urlLinkToCmdArgs(const LinkUri& uri) {
  const std::string authority = uri.authority.value_or("");
  const std::string& path = uri.path;
  if (authority.empty() && std::all_of(path.begin(), path.end(), [](char c) { return c == '/'; }))
    return std::vector<std::string>{};

  // Words are matched whatever their case; an id keeps the case it was written in.
  const std::string word = asciiLower(authority);
  std::optional<std::string> command;
  std::optional<std::string> id;
  if (word == "connection" && startsWith(path, "/new/")) {
    command = "--connect";
    // Drops the five characters of "/new/".
    id = path.substr(5);
  } else if (word == "config" || word == "password") {
    // Server settings and passwords are never taken from a link.
  } else if (isCommand(word)) {
    if (path.size() > 1) {
      command = "--" + word;
      id = path.substr(1);
    }
  } else if (codePoints(authority) >= 3 && (path.empty() || path == "/" || path == "/r" || startsWith(path, "/r@"))) {
    command = "--connect";
    // Uses the authority as written, not the lower-cased word. A lone "/" is dropped, while "/r"
    // or "/r@relay" stays part of the id.
    id = authority + (path.size() > 1 ? path : std::string());
  }

  std::map<std::string, std::string> query;
  // A repeated name overwrites the earlier one, whatever its case, so "password=a&password=b"
  // leaves "b".
  for (auto& [name, value] : uri.queryParameters()) query[asciiLower(name)] = value;
  if (id) {
    // The key travels inside the id, already decoded: "key=Rk%2B1" is appended as "?key=Rk+1".
    if (auto key = query.find("key"); key != query.end()) *id += "?key=" + key->second;
  }
  // An empty id names no peer.
  if (!command || !id || id->empty()) return std::nullopt;

  std::vector<std::string> args{*command, *id};
  if (auto p = query.find("password"); p != query.end()) {
    args.push_back("--password");
    args.push_back(p->second);
  }
  if (auto s = query.find("switch_uuid"); s != query.end()) {
    args.push_back("--switch_uuid");
    args.push_back(s->second);
  }
  // Only presence counts, so "relay=0" also asks for the relay.
  if (query.count("relay")) args.push_back("--relay");
  return args;
}

std::string uriLinkTypeText(UriLinkType type) {
  // Indexed by the enum's value, so the order must follow UriLinkType.
  constexpr const char* names[] = {"remoteDesktop", "fileTransfer", "viewCamera", "portForward", "rdp", "terminal"};
  return std::string("UriLinkType.") + names[static_cast<int>(type)];
}

std::optional<ConnectionRequest> readCmdArgs(const std::vector<std::string>& args) {
  std::optional<UriLinkType> type;
  std::optional<std::string> id;
  bool admin = false;
  ConnectionRequest request;
  // One pass in which later flags win and unknown items are skipped.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& item = args[i];
    const bool hasValue = i + 1 < args.size();
    auto kind =
        std::find_if(std::begin(kKindFlags), std::end(kKindFlags), [&](const KindFlag& k) { return k.flag == item; });
    if (kind != std::end(kKindFlags)) {
      // Ending the loop loses nothing, as this is the last item. What was read before stays:
      // "--connect 1 --file-transfer" is still a remote desktop to 1.
      if (!hasValue) break;
      type = kind->type;
      // Taking the value moves past it, so it is never read as a flag itself. In "--password
      // --connect 1" the password is "--connect" and no kind is left.
      id = args[++i];
      // Set anew by each kind flag, so a later "--terminal" takes back an earlier
      // "--terminal-admin".
      admin = item == "--terminal-admin";
    } else if (item == "--password") {
      if (!hasValue) break;
      request.password = args[++i];
    } else if (item == "--switch_uuid") {
      if (!hasValue) break;
      request.switchUuid = args[++i];
    } else if (item == "--relay") {
      request.forceRelay = true;
    }
  }
  if (!type || !id || id->empty()) return std::nullopt;
  request.type = *type;
  request.id = *id;
  request.isTerminalAdmin = admin;
  return request;
}

}  // namespace zr
