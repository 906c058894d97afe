/*
 * Settles which service origin and extra certificate authority the client uses, and checks or
 * encodes the text that goes with them. The environment can replace the built-in origin only with
 * one that passes the form check, and the authority is read after that choice because it depends
 * on the final host. The token and path helpers are independent of the configuration.
 */
#include "workspace/service_config.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <cstdlib>

#ifndef ZR_SERVICE_ORIGIN
#define ZR_SERVICE_ORIGIN "https://127.0.0.1:47443"
#endif

namespace zr {

QString ServiceConfig::host() const { return QUrl(origin).host(); }

bool isServiceOrigin(const QString& origin) {
  const QRegularExpression form(QStringLiteral("^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?$"));
  return form.match(origin).hasMatch();
}

ServiceConfig serviceConfigFromEnvironment() {
  ServiceConfig config;
  config.origin = QStringLiteral(ZR_SERVICE_ORIGIN);
  const QString over = qEnvironmentVariable("ZANTORREMOTE_SERVICE_ORIGIN");
  if (!over.isEmpty() && isServiceOrigin(over)) config.origin = over;
  // An extra authority is honoured only for a service on this computer: no setting in the
  // environment makes the product trust another certificate for the real service.
  const QHostAddress host(QUrl(config.origin).host());
  if (!host.isNull() && host.isLoopback()) config.caFile = qEnvironmentVariable("ZANTORREMOTE_SERVICE_CA_FILE");
  return config;
}

bool isUrlSafeBase64(std::string_view text, int exact) {
  // With exact 0 an empty text passes; with a negative exact it fails.
  if (exact >= 0 ? static_cast<int>(text.size()) != exact : text.empty()) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// The prefix is compared first, so the later substr never starts beyond the end of the text.
bool isPrefixedToken(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.substr(0, prefix.size()) == prefix &&
         isUrlSafeBase64(text.substr(prefix.size()), 43);
}

std::string escapeSegment(std::string_view id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give valid indexes into hex. "a/b" becomes "a%2Fb".
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // "." and ".." are path steps even when nothing else is encoded.
  if (out == "." || out == "..") {
    std::string dots;
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace zr
