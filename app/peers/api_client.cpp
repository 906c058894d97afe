/*
 * Sends the models' requests and words their failures in the window's language. A caller takes the
 * base from apiServerBase, builds the address and passes it to apiRequest.
 */
#include "peers/api_client.h"

#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/util/text.h"

namespace zr {

QCoro::Task<std::string> apiServerBase(WindowScope& scope) {
  const std::string base = co_await bindOf(scope).mainGetApiServer();
  co_return trim(base, " \t\r\n");
}

QCoro::Task<HttpResponse> apiRequest(WindowScope& scope, HttpMethod method, QUrl url, bool credentials,
                                     std::optional<HttpHeaders> headers, std::optional<std::string> body) {
  // Checked before the service is even created, so a refused address gets no traffic. The address
  // is redacted before it is logged.
  if (credentials && !mayCarryCredentials(url)) {
    qCWarning(lcPeerModels).noquote() << "refused to send credentials to"
                                      << QString::fromStdString(redactText(url.toString().toStdString()));
    throw CredentialsRefused();
  }
  HttpService service(scope);
  // mayCarryCredentials has judged only the first address; keeping redirects on the same origin
  // stops credentials from following one elsewhere.
  const RedirectPolicy redirects = credentials ? RedirectPolicy::sameOrigin : RedirectPolicy::follow;
  co_return co_await service.sendRequest(std::move(url), method, std::move(headers), std::move(body), redirects);
}

std::string translateKey(WindowScope& scope, const std::string& key) {
  auto& ffi = scope.get<PlatformFFI>();
  return translate(ffi.bind(), key, ffi.localeName());
}

std::string failureText(WindowScope& scope, const char* tipKey, const std::string& error) {
  return translateKey(scope, tipKey) + ": " + translateKey(scope, error);
}

}  // namespace zr
