#include "peers/models/api_client.h"

#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/util/text.h"

#include <QCryptographicHash>

namespace zr {

Q_LOGGING_CATEGORY(lcPeerModels, "zr.peers.models")

namespace {
// Outside texts of these models are small; a cap keeps a hostile reply cheap.
constexpr size_t kMaxReply = 32u << 20;
}  // namespace

QCoro::Task<std::string> apiServerBase(WindowScope& scope) {
  const std::string base = co_await bindOf(scope).mainGetApiServer();
  co_return trim(base, " \t\r\n");
}

QCoro::Task<HttpResponse> apiRequest(WindowScope& scope, HttpMethod method, QUrl url, bool credentials,
                                     std::optional<HttpHeaders> headers, std::optional<std::string> body) {
  if (credentials && !mayCarryCredentials(url)) {
    qCWarning(lcPeerModels).noquote() << "refused to send credentials to"
                                      << QString::fromStdString(redactText(url.toString().toStdString()));
    throw CredentialsRefused();
  }
  HttpService service(scope);
  const RedirectPolicy redirects = credentials ? RedirectPolicy::sameOrigin : RedirectPolicy::follow;
  co_return co_await service.sendRequest(std::move(url), method, std::move(headers), std::move(body), redirects);
}

std::string tokenFingerprint(const std::string& token) {
  if (token.empty()) return {};
  return QCryptographicHash::hash(QByteArray::fromStdString("zr-cache:" + token), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

Json parseJson(const std::string& text) {
  if (text.size() > kMaxReply) throw std::length_error("the reply is too large");
  return Json::parse(text);
}

std::string replyErrorText(int status, const std::string& body, const std::string& decoderError) {
  std::string text = !body.empty() && body.size() < 128 ? body : decoderError;
  if (status != 200) text = "HTTP " + std::to_string(status) + ", " + text;
  return text;
}

std::string translateKey(WindowScope& scope, const std::string& key) {
  auto& ffi = scope.get<PlatformFFI>();
  return translate(ffi.bind(), key, ffi.localeName());
}

std::string failureText(WindowScope& scope, const char* tipKey, const std::string& error) {
  return translateKey(scope, tipKey) + ": " + translateKey(scope, error);
}

bool readListPage(Json& data, int page, int pageSize, int64_t& total, const std::function<void(Json&)>& each) {
  if (!data.contains("total")) return false;
  if (total == 0) {
    if (!data["total"].is_number_integer()) throw std::invalid_argument("\"total\" is not an integer");
    total = data["total"].get<int64_t>();
  }
  if (auto list = data.find("data"); list != data.end() && list->is_array())
    for (auto& record : *list) each(record);
  return static_cast<int64_t>(page) * pageSize < total;
}

void KeyedRecords::put(const std::string& key, Json record) {
  if (auto known = at_.find(key); known != at_.end()) {
    into_[known->second] = std::move(record);
  } else {
    at_[key] = into_.size();
    into_.push_back(std::move(record));
  }
}

}  // namespace zr
