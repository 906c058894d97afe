// The texts of replies: the core's reply record and a body as UTF-8. No window and no client, so
// these readers can be fuzzed alone.
#include "foundation/http/http_service.h"

#include "bridge/outside_json.h"

#include <QString>

#include <cstdint>

namespace zr {

Q_LOGGING_CATEGORY(lcHttp, "zr.http")

HttpResponse parseCoreReply(const std::string& reply) {
  std::string error;
  HttpResponse response;
  // The reasons name what is wrong, never a piece of the reply.
  auto j = parseOutsideJsonOrDiscard(reply, kLargeJsonBytes);
  if (j.is_discarded()) {
    error = "the reply is not JSON";
  } else if (!j.is_object()) {
    error = "the reply is not an object";
  } else if (!j.contains("body") || !j["body"].is_string()) {
    error = "\"body\" is not a text";
  } else if (!j.contains("headers") || !j["headers"].is_object()) {
    error = "\"headers\" is not an object";
  } else if (!j.contains("status_code") || !j["status_code"].is_number_integer() ||
             j["status_code"].get<int64_t>() < INT32_MIN || j["status_code"].get<int64_t>() > INT32_MAX) {
    error = "\"status_code\" is not an integer";
  } else {
    for (const auto& [name, value] : j["headers"].items()) {
      if (!value.is_string()) {
        error = "a member of \"headers\" is not a text";
        break;
      }
      response.headers[name] = value.get<std::string>();
    }
  }
  if (!error.empty()) {
    // The reply may hold a token: it is not written to the log.
    qCDebug(lcHttp).noquote() << QString::fromStdString("Failed to parse response\nError:\n" + error);
    throw HttpError(HttpError::Kind::parse, "Failed to parse response.", reply);
  }
  response.body = j["body"].get<std::string>();
  response.bodyBytes = QByteArray::fromStdString(response.body);
  response.statusCode = static_cast<int>(j["status_code"].get<int64_t>());
  return response;
}

std::string decode_http_response(const HttpResponse& response) {
  return QString::fromUtf8(response.bodyBytes).toStdString();
}

}  // namespace zr
