/*
 * Sends API requests for the peer and account models and turns unusable replies into error texts.
 * A caller gets the base from apiServerBase, builds the address, awaits apiRequest, then hands the
 * body to parseJson and, if decoding fails, to replyErrorText.
 */
#include "peers/models/api_client.h"

#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"

#include <QCryptographicHash>

namespace zr {

Q_LOGGING_CATEGORY(lcPeerModels, "zr.peers.models")

namespace {
// Outside texts of these models are small; a cap keeps a hostile reply cheap.
constexpr size_t kMaxReply = 32u << 20;
}  // namespace

QCoro::Task<std::string> apiServerBase(WindowScope& scope) {
  std::string base = co_await scope.get<PlatformFFI>().bind().mainGetApiServer();
  const auto b = base.find_first_not_of(" \t\r\n");
  // A blank base ends here as the empty text; past this line a non-blank character exists, so the
  // search from the end succeeds too.
  if (b == std::string::npos) co_return std::string();
  co_return base.substr(b, base.find_last_not_of(" \t\r\n") - b + 1);
}

QCoro::Task<HttpResponse> apiRequest(WindowScope& scope, HttpMethod method, QUrl url, bool credentials,
                                     std::optional<HttpHeaders> headers, std::optional<std::string> body) {
  if (credentials && !mayCarryCredentials(url)) {
    qCWarning(lcPeerModels).noquote() << "refused to send credentials to"
                                      << QString::fromStdString(redactText(url.toString().toStdString()));
    throw CredentialsRefused();
  }
  HttpService service(scope);
  // The check above saw just the first address, so a request with credentials may be redirected
  // only within its own origin.
  const RedirectPolicy redirects = credentials ? RedirectPolicy::sameOrigin : RedirectPolicy::follow;
  co_return co_await service.sendRequest(std::move(url), method, std::move(headers), std::move(body), redirects);
}

std::string tokenFingerprint(const std::string& token) {
  if (token.empty()) return {};
  // The prefix makes the digest differ from a plain SHA-256 of the token.
  return QCryptographicHash::hash(QByteArray::fromStdString("zr-cache:" + token), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

Json parseJson(const std::string& text) {
  // The size is checked before decoding, and a larger text throws std::length_error, not a parse
  // error.
  if (text.size() > kMaxReply) throw std::length_error("the reply is too large");
  return Json::parse(text);
}

std::string replyErrorText(int status, const std::string& body, const std::string& decoderError) {
  // A body of 127 bytes is still shown, one of 128 is not: status 502 with body "down" gives "HTTP
  // 502, down".
  std::string text = !body.empty() && body.size() < 128 ? body : decoderError;
  if (status != 200) text = "HTTP " + std::to_string(status) + ", " + text;
  return text;
}

std::string translateKey(WindowScope& scope, const std::string& key) {
  auto& ffi = scope.get<PlatformFFI>();
  return translate(ffi.bind(), key, ffi.localeName());
}

}  // namespace zr
