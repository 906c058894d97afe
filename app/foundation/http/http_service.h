#pragma once
// Requests to the standard management API, through the core's own transport
// (its proxy settings apply) or through the module's own client.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QLoggingCategory>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

class QNetworkCookieJar;
class QObject;

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

class Corvidex;
class WindowScope;

enum class HttpMethod { get, post, put, delete_ };
std::string httpMethodText(HttpMethod method);  // "HttpMethod.get"
std::string httpMethodName(HttpMethod method);  // "get", as the core takes it

// Header names to values, in the order they were added.
using HttpHeaders = nlohmann::ordered_map<std::string, std::string>;

struct HttpResponse {
  int statusCode = 0;
  HttpHeaders headers;
  QByteArray bodyBytes;
  std::string body;  // as the client read it: by the reply's charset, else Latin-1
};

// what() never holds a reply: whatever logs a failure may quote it. The reply
// that could not be read is only in message(), the text the caller shows.
class HttpError : public std::runtime_error {
public:
  enum class Kind { failed, timeout, parse };
  HttpError(Kind kind, const std::string& message, std::optional<std::string> reply = std::nullopt)
      : std::runtime_error(message), kind_(kind), reply_(std::move(reply)) {}
  Kind kind() const { return kind_; }
  std::string message() const { return reply_ ? std::string(what()) + "\n" + *reply_ : std::string(what()); }

private:
  Kind kind_;
  std::optional<std::string> reply_;
};

// Whether the own client follows a read's redirect to another origin (without its
// "Authorization"); under `sameOrigin` such a redirect fails the request (HttpError failed).
enum class RedirectPolicy { follow, sameOrigin };

inline constexpr std::chrono::milliseconds kHttpTimeout{30'000};
inline constexpr std::chrono::milliseconds kHttpPollInterval{100};
inline constexpr int kHttpMaxRedirects = 5;
// The largest reply body a request reads unless it asks for less; more is refused as it arrives.
inline constexpr qint64 kHttpBodyLimit = 32 << 20;
inline constexpr const char* kHttpTooLargeText = "The server's reply was too large";

// Each request is on its own: nothing is kept between requests but the
// window's record of which addresses are under way through the core.
class HttpService {
public:
  // A reply body past `bodyLimit` bytes fails the request (HttpError failed) while it arrives.
  explicit HttpService(WindowScope& scope, qint64 bodyLimit = kHttpBodyLimit) : scope_(scope), bodyLimit_(bodyLimit) {}

  // HTTP error statuses are answers, not failures. Without `headers` the one
  // header sent is "Content-Type: application/json"; given ones are sent as they are.
  QCoro::Task<HttpResponse> sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers = {},
                                        std::optional<std::string> body = {},
                                        RedirectPolicy redirects = RedirectPolicy::follow);

private:
  WindowScope& scope_;
  qint64 bodyLimit_;
};

namespace http {
QCoro::Task<HttpResponse> get(WindowScope& scope, QUrl url, std::optional<HttpHeaders> headers = {});
QCoro::Task<HttpResponse> post(WindowScope& scope, QUrl url, std::optional<HttpHeaders> headers = {},
                               std::optional<std::string> body = {});
QCoro::Task<HttpResponse> put(WindowScope& scope, QUrl url, std::optional<std::string> body,
                              std::optional<HttpHeaders> headers);
QCoro::Task<HttpResponse> delete_(WindowScope& scope, QUrl url, std::optional<std::string> body,
                                  std::optional<HttpHeaders> headers);
}  // namespace http

// A token or password is sent only to an https address or to this computer.
bool mayCarryCredentials(const QUrl& url);

// "Authorization" with the signed-in user's bearer token (empty when signed out).
HttpHeaders getHttpHeaders(Corvidex& bind);

// The body read by the charset its Content-Type names; none when it names none or one that cannot be read.
std::optional<std::string> textByNamedCharset(const QByteArray& bytes, const QByteArray& contentType);

// A cookie jar that keeps none and gives none: for a client that holds its session cookie itself.
QNetworkCookieJar* noCookieJar(QObject* parent);

// The body as UTF-8, malformed sequences replaced.
std::string decode_http_response(const HttpResponse& response);

// The core's reply record read into a response; throws HttpError(parse) with
// the reply in its message() (not in what()), and logs the failure without the reply.
HttpResponse parseCoreReply(const std::string& reply);

}  // namespace zr
