#pragma once
// Where the management service is and the token forms it issues. The origin is a build
// setting; a run against the loopback stand-in overrides it with ZANTORREMOTE_SERVICE_ORIGIN
// (and may then trust the stand-in's test authority, ZANTORREMOTE_SERVICE_CA_FILE).

#include <QString>
#include <QStringList>

#include <string>

namespace zr {

struct ServiceConfig {
  // https://host[:port], no path, no trailing slash.
  QString origin;
  // Certificate authorities trusted besides the system's: only for a loopback origin.
  QString caFile;
  std::string sessionPrefix = "zrs1_";
  std::string controlPrefix = "zrc1_";
  std::string routePrefix = "zrr1_";
  std::string callbackPrefix = "zrcb1_";
  std::string emailPrefix = "zrem1_";

  // The origin's host name: what launch addresses name after "/r@".
  QString host() const;
};

// The build's origin, or the environment's override when that is a valid https origin.
ServiceConfig serviceConfigFromEnvironment();

// "https://host[:port]" with nothing after it.
bool isServiceOrigin(const QString& origin);

// One or more (`exact` < 0) or exactly `exact` characters of A-Z, a-z, 0-9, "-" and "_".
bool isUrlSafeBase64(std::string_view text, int exact = -1);
// `prefix` followed by exactly 43 URL-safe Base64 characters.
bool isPrefixedToken(std::string_view text, std::string_view prefix);

// A path segment with everything but the unreserved characters percent-encoded, so that an
// id holding "/", "..", "?" or "#" stays one segment of the path it was meant for.
std::string escapeSegment(std::string_view id);

}  // namespace zr
