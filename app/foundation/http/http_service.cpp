/*
 * Sends HTTP requests either through the native core or with a Qt client, and gives both the same
 * response type. sendRequest picks the way from a local option and the core's proxy status. The
 * core way queues requests by address, hands one over and polls for its reply, while a shared
 * record lets the deadline or the reply, whichever is first, settle the result. The Qt way makes a
 * client per request and follows redirects itself, so that it can decide which origin sees the
 * credentials. Both ways have one deadline for the whole request and a limit on the body.
 */
#include "foundation/http/http_service.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/util/bounded_body.h"

#include "bridge/outside_json.h"
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace zr {

namespace {

// A timed-out request still collects its own reply from the core, for at most this long.
constexpr std::chrono::milliseconds kDrainLimit{120'000};

const std::string kTimeoutText = "The request timed out after 30 seconds";
const std::string kRefusedRedirectText = "The server sent the request on to another address; it was not followed";

// The core keys its requests by address: only one request per address is under
// way through it at a time, the next waits its turn.
struct CoreHttpLanes : KeyedSerialQueue {
  using KeyedSerialQueue::KeyedSerialQueue;
};

// One set of lanes per window, made at the first request and found again through the locator.
// Requests with separate sets would not wait for each other.
std::shared_ptr<CoreHttpLanes> lanesOf(WindowScope& scope) {
  auto lanes = scope.locator().tryFind<CoreHttpLanes>();
  return lanes ? lanes : scope.locator().put(std::make_shared<CoreHttpLanes>(scope));
}

std::string headersJson(const HttpHeaders& headers) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, value] : headers) j[name] = value;
  // Bytes that are not UTF-8 are replaced; the default handling would throw and lose the request
  // over one odd header value.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The state that the deadline and the request share.
struct CoreRequest {
  explicit CoreRequest(WindowScope& scope) : result(scope) {}
  SharedCompleter<HttpResponse> result;
  // Set by the first answer or failure, and later ones are ignored, so the result completes once.
  // runOnCore also reads it to learn that the deadline has passed.
  bool answered = false;
  void answer(HttpResponse r) {
    if (answered) return;
    answered = true;
    result.complete(std::move(r));
  }
  void fail(std::exception_ptr e) {
    if (answered) return;
    answered = true;
    result.completeError(std::move(e));
  }
};

// Takes its strings by value because it runs as a task of its own and may go on after the caller
// has its time-out.
QCoro::Task<> runOnCore(WindowScope& scope, std::shared_ptr<CoreHttpLanes> lanes, std::shared_ptr<CoreRequest> request,
                        std::string url, std::string method, std::optional<std::string> body, std::string headers,
                        qint64 bodyLimit) {
  auto turn = co_await lanes->acquire(url);
  std::exception_ptr failure;
  std::optional<HttpResponse> response;
  try {
    // A request that timed out while waiting for its turn is not sent at all.
    if (!request->answered) {
      co_await bindOf(scope).mainHttpRequest(url, method, body, headers);
      const int64_t started = scope.clock().nowMs();
      for (;;) {
        const std::optional<std::string> state = co_await bindOf(scope).mainGetHttpStatus(url);
        if (!state) throw HttpError(HttpError::Kind::failed, "The HTTP request failed");
        // The state has three forms: none means the request failed, a single space means it is
        // still under way, and anything else is the reply record.
        if (*state != " ") {
          // The core hands the reply over whole; its record is refused unread past the limit
          // (its headers and encoding take a little room besides the body).
          if (static_cast<qint64>(state->size()) > 2 * bodyLimit + (64 << 10))
            throw HttpError(HttpError::Kind::failed, kHttpTooLargeText);
          response = parseCoreReply(*state);
          if (response->bodyBytes.size() > bodyLimit) throw HttpError(HttpError::Kind::failed, kHttpTooLargeText);
          break;
        }
        // Gives up only when the caller already has an answer. The time counts from the hand-over
        // to the core, not from the time-out, so this limit includes the part the caller waited
        // for.
        if (request->answered && scope.clock().nowMs() - started > kDrainLimit.count()) break;
        co_await sleepFor(scope, kHttpPollInterval);
      }
    }
  } catch (const WindowClosed&) {
    // Leaves the request unsettled, since its window is closing; other errors are kept and given
    // to the caller below.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // After a time-out the loop above went on until the core handed out this
  // request's reply, so that the next request to the address gets its own.
  turn.reset();
  if (failure)
    request->fail(failure);
  else if (response)
    request->answer(std::move(*response));
}

QCoro::Task<HttpResponse> sendThroughCore(WindowScope& scope, std::string url, HttpMethod method, HttpHeaders headers,
                                          std::optional<std::string> body, qint64 bodyLimit) {
  // Shared with the task started below. The deadline holds it weakly, so a timer that fires after
  // the request is done finds nothing and does nothing.
  auto request = std::make_shared<CoreRequest>(scope);
  std::weak_ptr<CoreRequest> weak = request;
  // The time starts here, before the request has its lane, so waiting behind another request to
  // the same address counts too.
  scope.clock().post(kHttpTimeout, [weak] {
    if (auto r = weak.lock()) r->fail(std::make_exception_ptr(HttpError(HttpError::Kind::timeout, kTimeoutText)));
  });
  auto result = request->result.future();
  scope.spawn(runOnCore(scope, lanesOf(scope), request, std::move(url), httpMethodName(method), std::move(body),
                        headersJson(headers), bodyLimit),
              "core http request");
  co_return co_await result;
}

// The module keeps no cookies.
class NoCookies : public QNetworkCookieJar {
public:
  using QNetworkCookieJar::QNetworkCookieJar;
  // Together with the refusal below, nothing is stored from a reply and nothing is added to a
  // request.
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Same scheme, host and port, with a missing port read as the scheme's default. So https on one
// host without a port equals https with port 443, but http on that host is another origin.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

// The codes that name a new address to go to; others of the 3xx range, such as 304, are returned
// to the caller as they are.
bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string bodyText(const QByteArray& bytes, const QByteArray& contentType) {
  if (auto text = textByNamedCharset(bytes, contentType)) return *text;
  // Used when no charset is named or the decoder doesn't know it. Latin-1 gives every byte a
  // character, so this step cannot fail.
  return QString::fromLatin1(bytes).toStdString();
}

struct Deadline {
  bool expired = false;
  // The reply of the present turn: set before each wait, and the deadline goes with the request.
  QNetworkReply* current = nullptr;
};

QNetworkReply* issue(QNetworkAccessManager& nam, const QNetworkRequest& request, HttpMethod method,
                     const QByteArray& body) {
  switch (method) {
    // A body given with a GET is not sent.
    case HttpMethod::get:
      return nam.get(request);
    case HttpMethod::post:
      return nam.post(request, body);
    case HttpMethod::put:
      return nam.put(request, body);
    case HttpMethod::delete_:
      return nam.sendCustomRequest(request, "DELETE", body);
  }
  // Reached only by a value outside the enum.
  return nullptr;
}

// The deadline's abort() emits `finished` at once, which resumes the request inside
// that call: the reply and its client are freed on the next turn, never under it.
struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

QCoro::Task<HttpResponse> sendOwn(WindowScope& scope, QUrl url, HttpMethod method, HttpHeaders headers,
                                  std::optional<std::string> body, RedirectPolicy redirectPolicy, qint64 bodyLimit) {
  // A client of its own for this request, gone with it whatever the outcome.
  std::unique_ptr<QNetworkAccessManager, DeleteLater> nam(new QNetworkAccessManager());
  // Qt must not follow redirects by itself: the loop below has to see each one to check its origin
  // and drop credentials.
  nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  nam->setCookieJar(noCookieJar(nam.get()));
  // Keeps Qt from using an application-wide proxy; when the core reports a proxy, sendRequest goes
  // through the core instead.
  nam->setProxy(QNetworkProxy::NoProxy);
  auto deadline = std::make_shared<Deadline>();
  std::weak_ptr<Deadline> weak = deadline;
  // Posted once before the loop, so all redirects share one time limit.
  scope.clock().post(kHttpTimeout, [weak] {
    if (auto d = weak.lock()) {
      // Must be set before abort(), which resumes the request at once; the check after the wait
      // would otherwise miss it.
      d->expired = true;
      if (d->current) d->current->abort();
    }
  });
  const QByteArray data = body ? QByteArray::fromStdString(*body) : QByteArray();
  // Each round sends one request; it ends with a response or an error, or goes round again for a
  // redirect.
  for (int redirects = 0;; ++redirects) {
    QNetworkRequest request(url);
    // Qt's inactivity limit besides the deadline of the whole request.
    request.setTransferTimeout(static_cast<int>(kHttpTimeout.count()));
    for (const auto& [name, value] : headers)
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    std::unique_ptr<QNetworkReply, DeleteLater> reply(issue(*nam, request, method, data));
    // Updated for each round, so the deadline aborts the request now under way and not one already
    // left behind.
    deadline->current = reply.get();
    auto* bounded = new BoundedBody(reply.get(), bodyLimit);
    SharedCompleter<void> finished(scope);
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [finished]() mutable { finished.complete(); });
    co_await finished.future();
    // Asked first, because an aborted reply may have no status either and would then be reported
    // as a network error.
    if (deadline->expired) throw HttpError(HttpError::Kind::timeout, kTimeoutText);
    if (bounded->tooLarge()) throw HttpError(HttpError::Kind::failed, kHttpTooLargeText);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt's text names the address, whose query may carry a token.
    if (!status.isValid()) throw HttpError(HttpError::Kind::failed, redactText(reply->errorString().toStdString()));
    const int code = status.toInt();
    // Only a GET is followed. Past the redirect limit, or without a Location, the redirect reply
    // itself becomes the response.
    if (method == HttpMethod::get && isRedirect(code) && redirects < kHttpMaxRedirects &&
        reply->hasRawHeader("Location")) {
      // Location may be relative: "c" seen from the path /a/b becomes /a/c on the same host.
      const QUrl target = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
      const bool allowed = redirectPolicy == RedirectPolicy::follow || sameOrigin(url, target);
      // A request with credentials is answered by its own origin or not at all: an answer of
      // another origin (a 401 above all) must not count as the server's.
      if (!allowed) throw HttpError(HttpError::Kind::failed, kRefusedRedirectText);
      if (allowed && target.isValid() && (target.scheme() == "http" || target.scheme() == "https")) {
        // Credentials stay with the origin they were given for.
        if (!sameOrigin(url, target)) {
          // The reduced headers replace the old ones for good, so a chain that goes from one
          // origin to another and back does not get the Authorization header again.
          HttpHeaders kept;
          for (const auto& [name, value] : headers)
            if (QString::fromStdString(name).compare("authorization", Qt::CaseInsensitive) != 0) kept[name] = value;
          headers = std::move(kept);
        }
        // The next redirect is compared with this address, not with the first one.
        url = target;
        continue;
      }
    }
    HttpResponse response;
    response.statusCode = code;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      // Names are lowered so that callers can look them up in one spelling. Values under the same
      // name are joined: "Vary" with a and "vary" with b give one "vary" of "a, b".
      const std::string key = name.toLower().toStdString();
      auto it = response.headers.find(key);
      if (it != response.headers.end())
        it->second += ", " + value.toStdString();
      else
        response.headers[key] = value.toStdString();
    }
    response.bodyBytes = bounded->take();
    response.body = bodyText(response.bodyBytes, reply->rawHeader("Content-Type"));
    co_return response;
  }
}

}  // namespace

// Reads the charset out of a Content-Type and decodes with it. From text/html; charset="utf-8";
// x=1 it takes what follows the 8 characters of "charset=", cuts at the semicolon, trims and
// removes the quotes, leaving utf-8. No charset or an unknown one gives nullopt, so that the
// caller chooses its own fallback.
std::optional<std::string> textByNamedCharset(const QByteArray& bytes, const QByteArray& contentType) {
  const auto at = contentType.toLower().indexOf("charset=");
  if (at < 0) return std::nullopt;
  QByteArray charset = contentType.mid(at + 8);
  if (const auto end = charset.indexOf(';'); end >= 0) charset.truncate(end);
  charset = charset.trimmed();
  if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
    charset = charset.mid(1, charset.size() - 2);
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid()) return std::nullopt;
  return QString(decoder(bytes)).toStdString();
}

QNetworkCookieJar* noCookieJar(QObject* parent) { return new NoCookies(parent); }

std::string httpMethodName(HttpMethod method) {
  // Indexed by the enumerator's value, so the order must match HttpMethod. The core is given these
  // lower-case names.
  constexpr const char* names[] = {"get", "post", "put", "delete"};
  return names[static_cast<int>(method)];
}

std::string httpMethodText(HttpMethod method) { return "HttpMethod." + httpMethodName(method); }

QCoro::Task<HttpResponse> HttpService::sendRequest(QUrl url, HttpMethod method, std::optional<HttpHeaders> headers,
                                                   std::optional<std::string> body, RedirectPolicy redirects) {
  WindowScope& scope = scope_;
  // The JSON type is added only when no headers are passed at all; a given map, even an empty one,
  // is used as it is.
  HttpHeaders h = headers ? std::move(*headers) : HttpHeaders{{"Content-Type", "application/json"}};
  Corvidex& bind = bindOf(scope);
  bool throughCore = option2bool("enable-frond-http-on-core", bind.mainGetLocalOption("enable-frond-http-on-core"));
  if (!throughCore) {
    // Asked only when the option is off, as the option alone already decides for the core.
    throughCore = co_await bind.mainGetProxyStatus();
  }
  if (throughCore)
    co_return co_await sendThroughCore(scope, url.toString(QUrl::FullyEncoded).toStdString(), method, std::move(h),
                                       std::move(body), bodyLimit_);
  co_return co_await sendOwn(scope, std::move(url), method, std::move(h), std::move(body), redirects, bodyLimit_);
}

namespace http {
// Each holds its service for as long as the request runs.
QCoro::Task<HttpResponse> get(WindowScope& scope, QUrl url, std::optional<HttpHeaders> headers) {
  HttpService service(scope);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::get, std::move(headers));
}
QCoro::Task<HttpResponse> post(WindowScope& scope, QUrl url, std::optional<HttpHeaders> headers,
                               std::optional<std::string> body) {
  HttpService service(scope);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::post, std::move(headers), std::move(body));
}
// Here and in delete_ the body comes before the headers, the other way round from post.
QCoro::Task<HttpResponse> put(WindowScope& scope, QUrl url, std::optional<std::string> body,
                              std::optional<HttpHeaders> headers) {
  HttpService service(scope);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::put, std::move(headers), std::move(body));
}
QCoro::Task<HttpResponse> delete_(WindowScope& scope, QUrl url, std::optional<std::string> body,
                                  std::optional<HttpHeaders> headers) {
  HttpService service(scope);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::delete_, std::move(headers), std::move(body));
}
}  // namespace http

// Tells whether a token may be sent to this address: https to any host, plain http only to this
// machine. A host name other than localhost is not resolved, so under http it gives false even if
// it points here. An invalid address or an empty host gives false.
bool mayCarryCredentials(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const QString host = url.host();
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  // setAddress accepts only a written IP address, so no name lookup happens here.
  return address.setAddress(host) && address.isLoopback();
}

// Reads the token afresh at each call, so a new login takes effect at the next request. There is
// no Content-Type in the map, and sendRequest adds none to headers it is given, so a caller that
// sends JSON has to add it.
HttpHeaders getHttpHeaders(Corvidex& bind) {
  return HttpHeaders{{"Authorization", "Bearer " + bind.mainGetLocalOption("access_token")}};
}

}  // namespace zr
