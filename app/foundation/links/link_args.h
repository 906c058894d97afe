#pragma once
// Deep links and technician launch addresses, reduced to connection flags, and
// connection flags read into one connection request.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr {

// A link split by our own rules. The authority and the path stay as written:
// an id is never taken for a network address, and nothing is normalised.
struct LinkUri {
  std::string scheme;                    // without the ":"; empty for a text without scheme
  std::optional<std::string> authority;  // between "//" and the path; none without "//"
  std::string path;                      // escapes kept
  std::optional<std::string> query;      // after "?", escapes kept
  std::optional<std::string> fragment;   // after "#"

  // The query's names and values decoded ("+" is a blank), in their order.
  std::vector<std::pair<std::string, std::string>> queryParameters() const;
  std::string toString() const;
};

// None when the text is not a link: a malformed scheme, a port that is not a
// number, an unclosed "[".
std::optional<LinkUri> parseLinkUri(std::string_view text);

// "+" becomes a blank and "%XX" its byte; a "%" that starts no escape stays as
// it is; malformed UTF-8 becomes the replacement character.
std::string decodeQueryComponent(std::string_view text);

// The connection flags of a link: the empty list to bring the main window to
// the front, none when the link asks for nothing.
std::optional<std::vector<std::string>> urlLinkToCmdArgs(const LinkUri& uri);

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };
std::string uriLinkTypeText(UriLinkType type);

struct ConnectionRequest {
  UriLinkType type = UriLinkType::remoteDesktop;
  std::string id;
  std::optional<std::string> password;
  std::optional<std::string> switchUuid;
  std::optional<bool> forceRelay;  // true with "--relay", none otherwise
  // The kind came from "--terminal-admin": this terminal, and only this one,
  // runs as administrator.
  bool isTerminalAdmin = false;
};

// Reads connection flags; none without kind or id. A flag that takes a value
// but stands last is ignored.
std::optional<ConnectionRequest> readCmdArgs(const std::vector<std::string>& args);

}  // namespace zr
