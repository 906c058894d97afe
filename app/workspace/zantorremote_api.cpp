/*
 * Talks to a web service over HTTP for a signed-in user and vets the launch addresses it grants. A
 * call runs from request() through handle() to send(): send() does one exchange, handle() turns
 * the status into a result or an error, and request() settles which failures the caller sees. The
 * session cookie is shared state: capture() sets it after a sign-in, restore() reloads it from the
 * credential store, and forget() or close() drops it. The connect methods build on request() and
 * return an address once its route, password and key have passed the checks here.
 */
#include "workspace/zantorremote_api.h"

#include "bridge/outside_json.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/http/http_service.h"
#include "foundation/util/bounded_body.h"
#include "foundation/links/link_args.h"
#include "workspace/workspace_log.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <algorithm>
#include <regex>

namespace zr {

Q_LOGGING_CATEGORY(lcWorkspace, "zr.workspace")

namespace {

using Json = nlohmann::ordered_json;
// Bounds the 401 body that is searched for the second-factor flag; a body of 4096 bytes or more is
// not parsed at all.
constexpr std::size_t kMfaBodyLimit = 4096;
// A session cookie is short: a reply that floods its cookie headers gives no session.
constexpr std::size_t kSetCookieLimit = 64 << 10;

// By the charset the reply names; JSON without one is UTF-8; anything else Latin-1.
std::string decodeBody(const QByteArray& bytes, const QByteArray& contentType) {
  if (auto text = textByNamedCharset(bytes, contentType)) return *text;
  const QByteArray lower = contentType.toLower();
  // Parameters after the media type are cut off before the comparison. JSON that names a charset
  // the first step could not use goes on to Latin-1, which has a character for every byte and so
  // cannot fail.
  if (!lower.contains("charset=") && lower.split(';').value(0).trimmed() == "application/json")
    return QString::fromUtf8(bytes).toStdString();
  return QString::fromLatin1(bytes).toStdString();
}

// Matches the whole path, so a query string would make it differ. The result decides both how a
// 401 is worded and whether a good reply must carry a session cookie.
bool isLoginPath(const std::string& path) { return path == "/api/login" || path == "/api/emergency/login"; }
bool isCompletionPath(const std::string& path) {
  return path == "/api/sign-in/complete" || path == "/api/email-sign-in/complete";
}

// Both bounds are inclusive and only ASCII digits count: with 6 and 16, "123456" passes and
// "12345" does not.
bool isDecimal(const std::string& s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tests the alphabet and that the text is not empty; the length and the place of '=' are not
// looked at.
bool isStandardBase64(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Accepts lower-case hex in groups of 8-4-4-4-12 joined by hyphens, 36 characters in all.
// Upper-case hex is refused.
bool isConnectionId(const std::string& s) {
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (at >= s.size() || s[at] != '-') return false;
      ++at;
    }
    for (int i = 0; i < groups[g]; ++i, ++at)
      if (at >= s.size() || !((s[at] >= '0' && s[at] <= '9') || (s[at] >= 'a' && s[at] <= 'f'))) return false;
  }
  // Text left over after the last group makes the id invalid.
  return at == s.size();
}

// The launch address of a reply: an absent one is empty text; one that is not text is a
// general failure, shown as the caller's own fallback.
std::string launchUrlOf(const Json& reply) {
  if (!reply.contains("launchUrl") || reply["launchUrl"].is_null()) return {};
  // This is thrown after request() has returned, so it reaches the caller as a plain runtime_error
  // and not as a ZantorRemoteError.
  if (!reply["launchUrl"].is_string()) throw std::runtime_error("the grant's launch address is not text");
  return reply["launchUrl"].get<std::string>();
}

// The separate reply fields and the address must agree: the target has to be the address's
// authority, and the path has to be this service's own route.
bool isReadyAssistGrant(const ServiceConfig& config, const std::string& connectionId, const std::string& target,
                        const std::string& address) {
  if (!isConnectionId(connectionId) || !isDecimal(target, 6, 16)) return false;
  const auto uri = parseLinkUri(address);
  // An absent authority compares unequal to the target, so it needs no test of its own.
  if (!uri || uri->scheme != "zantorremotetechnician" || uri->fragment || uri->authority != target) return false;
  if (uri->path != technicianRoute(config)) return false;
  const auto password = onlyParameter(*uri, "password");
  const auto key = onlyParameter(*uri, "key");
  if (!password || !isPrefixedToken(*password, config.controlPrefix) || !key) return false;
  // The key is split at its first '~': base64 text before it, a token with the route prefix after
  // it. If '~' is the last character, the second part is empty text, not an out-of-range read.
  const auto tilde = key->find('~');
  return tilde != std::string::npos && isStandardBase64(std::string_view(*key).substr(0, tilde)) &&
         isPrefixedToken(std::string_view(*key).substr(tilde + 1), config.routePrefix);
}

}  // namespace

// Gives the value when the name occurs exactly once. Keys are lowered but the name is not, so
// callers must pass it in lower case. "Password=a&password=b" counts as two and gives nothing, so
// no choice is made between rival values.
std::optional<std::string> onlyParameter(const LinkUri& uri, std::string_view name) {
  std::optional<std::string> found;
  int count = 0;
  for (const auto& [key, value] : uri.queryParameters()) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != name) continue;
    ++count;
    found = value;
  }
  return count == 1 ? found : std::nullopt;
}

// The one definition of the path that launch addresses and peers are compared with; for host "h"
// it is "/r@h:21216".
std::string technicianRoute(const ServiceConfig& config) { return "/r@" + config.host().toStdString() + ":21216"; }

// Takes the leading number from a peer on this service's route. For host "h",
// "123456789/r@h:21216?x" loses its query, nine digits are counted, the rest equals the route, and
// "123456789" is returned.
std::optional<std::string> technicianPeerEngine(const std::string& peer, const ServiceConfig& config) {
  const std::string id = peer.substr(0, peer.find('?'));
  size_t digits = 0;
  while (digits < id.size() && id[digits] >= '0' && id[digits] <= '9') ++digits;
  if (digits < 6 || digits > 16) return std::nullopt;
  if (id.substr(digits) != technicianRoute(config)) return std::nullopt;
  return id.substr(0, digits);
}

// There are two shapes. A desktop address has the id as authority and the route as path; a file
// address has "file-transfer" as authority and the id moves to the front of the path, as in
// "/123456789" followed by the route.
bool isDesktopLaunchAddress(const std::string& address, const ServiceConfig& config, const std::string& corvidexId,
                            bool files) {
  const auto uri = parseLinkUri(address);
  // The authority must be present here because it is dereferenced below.
  if (!uri || uri->scheme != "zantorremotetechnician" || uri->fragment || !uri->authority) return false;
  const std::string route = technicianRoute(config);
  if (*uri->authority != (files ? std::string("file-transfer") : corvidexId)) return false;
  if (uri->path != (files ? "/" + corvidexId + route : route)) return false;
  const auto password = onlyParameter(*uri, "password");
  const auto key = onlyParameter(*uri, "key");
  // A search backwards from index 0 can match only at the start, so this is a starts-with test.
  if (!password || password->rfind(config.controlPrefix, 0) != 0) return false;
  if (!key || key->find("~" + config.routePrefix) == std::string::npos) return false;
  return true;
}

// What one exchange leaves behind. The raw bytes stay beside the decoded text because the
// second-factor limit is measured on them.
struct ZantorRemoteApi::Reply {
  int status = 0;
  QByteArray bytes;
  std::string text;
  std::string setCookie;
};

ZantorRemoteApi::ZantorRemoteApi(Scope& scope, ServiceConfig config,
                                 std::shared_ptr<ZantorRemoteCredentials> credentials)
    : scope_(scope), config_(std::move(config)), credentials_(std::move(credentials)),
      client_(std::make_unique<QNetworkAccessManager>()) {
  // A redirect is handed back as its 3xx status, which handle() treats as a failure, so the
  // hand-set Cookie header is not carried on to another address.
  client_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // The client keeps no cookies of its own: the session cookie is ours to hold and send.
  client_->setCookieJar(noCookieJar(client_.get()));
}

ZantorRemoteApi::~ZantorRemoteApi() = default;

// Entries come from connectReadyAssist() and last until forget() or close() empties the map.
std::optional<std::string> ZantorRemoteApi::readyAssistConnection(const std::string& target) const {
  auto it = readyAssistConnections_.find(target);
  if (it == readyAssistConnections_.end()) return std::nullopt;
  return it->second;
}

// The flag is set before the aborts because an abort can resume a waiting flow at once, and a
// send() from that flow must already be refused. The credential store is left alone, so a saved
// sign-in survives closing.
void ZantorRemoteApi::close() {
  readyAssistConnections_.clear();
  cookie_.reset();
  closed_ = true;
  // Requests under way end with the connection message.
  if (client_) {
    for (auto* reply : client_->findChildren<QNetworkReply*>()) reply->abort();
  }
}

// Does a single exchange and returns whatever HTTP status came back; it throws for a closed
// client, a bad path, no reply, the deadline or an oversized body. Both arguments are references
// used across a wait, so the caller must keep them alive, as handle() does with its own copies.
QCoro::Task<ZantorRemoteApi::Reply> ZantorRemoteApi::send(const std::string& path, const std::optional<Json>& body) {
  if (closed_) throw ZantorRemoteError(service_text::kCannotReach);
  const QUrl url = QUrl::fromEncoded((config_.origin.toStdString() + path).c_str(), QUrl::StrictMode);
  // Without the leading '/', the text would run on from the origin's host: ".x" after host "h"
  // would name "h.x".
  if (path.empty() || path[0] != '/' || !url.isValid()) throw std::invalid_argument("malformed service path");
  // The client would fold a "." or ".." segment, even an escaped one, into another path.
  const QByteArray route = QByteArray::fromStdString(path.substr(0, path.find_first_of("?#")));
  // Each segment is decoded before the comparison, so "%2E%2E" is caught as "..". The query is cut
  // off first, since dots there do not change the path.
  for (const QByteArray& segment : route.split('/')) {
    const QByteArray plain = QByteArray::fromPercentEncoding(segment);
    if (plain == "." || plain == "..") throw std::invalid_argument("a service path holds a dot segment");
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(kServiceDeadline.count()));
  request.setRawHeader("Origin", config_.origin.toUtf8());
  request.setRawHeader("Accept", "application/json");
  if (cookie_) request.setRawHeader("Cookie", QByteArray::fromStdString(*cookie_));
  // The file's authorities are added to the default ones, not put in their place.
  if (!config_.caFile.isEmpty()) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(config_.caFile);
    request.setSslConfiguration(ssl);
  }
  QByteArray data;
  if (body) {
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    // Invalid UTF-8 in a string is replaced with a substitute character; the default handler would
    // throw instead.
    data = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Freed on the loop's next turn: the deadline's abort resumes this flow inside that call.
  struct Later {
    void operator()(QNetworkReply* r) const {
      if (r) r->deleteLater();
    }
  };
  // The presence of a body picks the method, so an empty JSON object still makes a POST, sent as
  // "{}".
  std::unique_ptr<QNetworkReply, Later> reply(body ? client_->post(request, data) : client_->get(request));
  auto expired = std::make_shared<bool>(false);
  QPointer<QNetworkReply> watched = reply.get();
  // The transfer timeout starts afresh when bytes move, so a slow trickle could outlast it; this
  // timer bounds the whole exchange. The flag is set before the abort because the abort can resume
  // the flow below, which reads it.
  TimerHandle deadline = scope_.clock().singleShot(kServiceDeadline, [watched, expired] {
    *expired = true;
    if (watched) watched->abort();
  });
  auto* bounded = new BoundedBody(reply.get(), kServiceBodyLimit);
  SharedCompleter<void> finished(scope_);
  QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [finished]() mutable { finished.complete(); });
  // A reply that has already finished will not signal again, and waiting for it would never end.
  if (!reply->isFinished()) co_await finished.future();
  deadline.cancel();
  // Tested before the deadline and the status, so an oversized reply gets its own message whatever
  // else went wrong.
  if (bounded->tooLarge()) {
    qCDebug(lcWorkspace) << "service reply refused past its size limit:"
                         << QString::fromStdString(path.substr(0, path.find('?')));
    throw ZantorRemoteError(service_text::kTooLarge);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A valid status means the service answered, so even a 500 passes on to handle(); only an
  // exchange without one counts as unreachable.
  if (*expired || !status.isValid()) {
    qCDebug(lcWorkspace) << "service request failed:" << QString::fromStdString(path.substr(0, path.find('?')))
                         << (*expired ? "deadline" : "no reply") << reply->error();
    throw ZantorRemoteError(service_text::kCannotReach);
  }
  Reply out;
  out.status = status.toInt();
  out.bytes = bounded->take();
  out.text = decodeBody(out.bytes, reply->rawHeader("Content-Type"));
  std::string cookies;
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    if (name.compare("set-cookie", Qt::CaseInsensitive) != 0) continue;
    // Qt joins repeated Set-Cookie headers with line breaks. They are rejoined here with ", ", the
    // separator that capture() looks for before a cookie name.
    for (const QByteArray& line : value.split('\n')) {
      if (cookies.size() + static_cast<std::size_t>(line.size()) > kSetCookieLimit) break;
      if (!cookies.empty()) cookies += ", ";
      cookies += line.toStdString();
    }
  }
  out.setCookie = std::move(cookies);
  co_return out;
}

// The failure is held rather than rethrown at once because a coroutine cannot wait inside a catch
// block, and signing out still has forget() to wait for.
QCoro::Task<ZantorRemoteApi::Json> ZantorRemoteApi::request(std::string path, std::optional<Json> body) {
  std::exception_ptr failure;
  std::optional<Json> result;
  try {
    result = co_await handle(path, body);
  } catch (const ZantorRemoteError&) {
    failure = std::current_exception();
  } catch (const std::invalid_argument&) {
    throw;  // a malformed path is the caller's fault
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "service request" << QString::fromStdString(path.substr(0, path.find('?')))
                         << "failed:" << e.what();
    // Replies that are not usable JSON arrive here as runtime_error and become the connection
    // message.
    failure = std::make_exception_ptr(ZantorRemoteError(service_text::kCannotReach));
  }
  // If forget() itself throws, its error replaces the one held from the exchange.
  if (path == "/api/logout") {
    // Signing out forgets the session whatever the service said.
    co_await forget();
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

QCoro::Task<ZantorRemoteApi::Json> ZantorRemoteApi::handle(std::string path, std::optional<Json> body) {
  // Another flow may sign in or out during the wait. Comparing with this copy shows whether a 401
  // concerns the session still in use; if not, forgetting would throw away the newer one.
  const std::optional<std::string> sentCookie = cookie_;
  Reply reply = co_await send(path, body);
  const int status = reply.status;
  if (status == 401) {
    if (cookie_ != sentCookie) throw ZantorRemoteError(service_text::kSignInChanged);
    co_await forget();
    if (isLoginPath(path)) {
      if (reply.bytes.size() < static_cast<qsizetype>(kMfaBodyLimit)) {
        const Json j = parseOutsideJsonOrDiscard(reply.text, kMfaBodyLimit);
        if (j.is_object() && j.contains("mfaRequired") && j["mfaRequired"] == true)
          throw ZantorRemoteError(service_text::kMfaRequired, false, true);
      }
      // The wording depends on what was sent: a non-empty "code" means the code was refused, while
      // a missing or empty one means the password was.
      const bool codeSent = body && body->contains("code") && (*body)["code"].is_string() &&
                            !(*body)["code"].get<std::string>().empty();
      throw ZantorRemoteError(codeSent ? service_text::kCodeRejected : service_text::kBadPassword);
    }
    throw ZantorRemoteError(service_text::kSessionEnded, true);
  }
  if (status == 429) throw ZantorRemoteError(service_text::kTooMany);
  if (status == 503) throw ZantorRemoteError(service_text::kPaused);
  if (status < 200 || status > 299) {
    const Json j = parseOutsideJsonOrDiscard(reply.text, kServiceBodyLimit);
    if (j.is_discarded()) throw std::runtime_error("the service's error reply is not JSON");
    qCDebug(lcWorkspace) << "service request" << QString::fromStdString(path.substr(0, path.find('?')))
                         << "answered" << status;
    // The service's own wording is used below 500 only: a 409 with {"error":"x"} shows "x", while
    // a 500 with the same body shows the general message.
    if (status < 500 && j.is_object() && j.contains("error") && j["error"].is_string())
      throw ZantorRemoteError(j["error"].get<std::string>());
    throw ZantorRemoteError(service_text::kNotCompleted);
  }
  Json j = parseOutsideJsonOrDiscard(reply.text, kServiceBodyLimit);
  // A success must still be a JSON object; an array or unparsable text fails here even with status
  // 200.
  if (!j.is_object()) throw std::runtime_error("the service's reply is not a JSON object");
  const bool confirmed = body && body->contains("confirm") && (*body)["confirm"] == true;
  const bool pending = j.contains("pending") && j["pending"] == true;
  // A login reply must bring a session. A completion reply does so only when the request said
  // "confirm": true and the answer is not pending; otherwise the current cookie stays.
  if (isLoginPath(path) || (isCompletionPath(path) && confirmed && !pending)) co_await capture(path, j, reply.setCookie);
  co_return j;
}

QCoro::Task<> ZantorRemoteApi::capture(const std::string& path, const Json& reply, const std::string& setCookie) {
  // The name must start the text or follow a comma, so a longer name with the same ending does not
  // match. The prefix is escaped because it becomes part of the pattern, and the token must be
  // followed by ';'.
  const QRegularExpression entry(QStringLiteral("(?:^|,)\\s*%1=(%2[A-Za-z0-9_-]+);")
                                     .arg(QString::fromLatin1(kSessionCookieName),
                                          QRegularExpression::escape(QString::fromStdString(config_.sessionPrefix))));
  const auto match = entry.match(QString::fromStdString(setCookie));
  // Thrown before anything is changed, so a session held until now remains.
  if (!match.hasMatch()) throw ZantorRemoteError(service_text::kNoCookie);
  const std::string token = match.captured(1).toStdString();
  cookie_ = std::string(kSessionCookieName) + "=" + token;
  needsRestore_ = false;
  storageWarning.reset();
  // An emergency sign-in is not saved, even if the reply says it is remembered.
  const bool remembered = path != "/api/emergency/login" && reply.contains("remembered") && reply["remembered"] == true;
  if (remembered) {
    bool stored = false;
    try {
      if (credentials_) {
        co_await credentials_->write(token);
        stored = true;
      }
    } catch (const std::exception& e) {
      qCDebug(lcWorkspace) << "the remembered sign-in was not saved:" << e.what();
    }
    // A missing store and a failed write end the same way: the session works from memory and the
    // warning tells that it was not saved.
    if (!stored) storageWarning = service_text::kStorageWarning;
    co_return;
  }
  // No older saved session outlives a sign-in that was not remembered.
  if (credentials_) co_await credentials_->clear();
}

// Memory is cleared before the wait on the store, so a failed removal still leaves no cookie to
// send.
QCoro::Task<> ZantorRemoteApi::forget() {
  readyAssistConnections_.clear();
  needsRestore_ = false;
  cookie_.reset();
  storageWarning.reset();
  if (!credentials_) co_return;
  try {
    co_await credentials_->clear();
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "the saved sign-in was not removed:" << e.what();
    throw ZantorRemoteError(service_text::kForgetFailed, true);
  }
}

// Returns false when there is no usable saved sign-in and true once the service has resumed it; a
// failed read or resume throws. needsRestore_ stays set after a failed read until a later read,
// sign-in or forget() clears it.
QCoro::Task<bool> ZantorRemoteApi::restore() {
  std::optional<std::string> stored;
  try {
    if (credentials_) stored = co_await credentials_->read();
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "the saved sign-in could not be read:" << e.what();
    needsRestore_ = true;
    throw ZantorRemoteError(service_text::kReadFailed);
  }
  needsRestore_ = false;
  if (!stored) co_return false;
  if (!isPrefixedToken(*stored, config_.sessionPrefix)) {
    qCDebug(lcWorkspace) << "the saved sign-in has the wrong form and is removed";
    co_await forget();
    co_return false;
  }
  // The cookie must be in place first, since the resume request is what presents it. A 401 then
  // clears it together with the saved copy, while a lost connection leaves both.
  cookie_ = std::string(kSessionCookieName) + "=" + *stored;
  co_await request("/api/session/resume", Json::object());
  co_return true;
}

QCoro::Task<std::string> ZantorRemoteApi::connect(std::string deviceId, std::string corvidexId, bool files) {
  Json mode = Json::object();
  mode["mode"] = files ? "files" : "desktop";
  const Json reply = co_await request("/api/devices/" + escapeSegment(deviceId) + "/connect", std::move(mode));
  const std::string address = launchUrlOf(reply);
  if (!isDesktopLaunchAddress(address, config_, corvidexId, files))
    throw ZantorRemoteError(service_text::kGrantInvalid);
  // The check above has already parsed this address, so the result is present.
  co_return parseLinkUri(address)->toString();
}

QCoro::Task<std::string> ZantorRemoteApi::connectReadyAssist(std::string requestId) {
  const Json reply =
      co_await request("/api/ready-assist/requests/" + escapeSegment(requestId) + "/connect", Json::object());
  const std::string address = launchUrlOf(reply);
  // A missing or non-text field becomes empty text, which the grant check refuses by length.
  const std::string connectionId = reply.contains("connectionId") && reply["connectionId"].is_string()
                                       ? reply["connectionId"].get<std::string>()
                                       : std::string();
  const std::string target =
      reply.contains("target") && reply["target"].is_string() ? reply["target"].get<std::string>() : std::string();
  if (!isReadyAssistGrant(config_, connectionId, target, address)) throw ZantorRemoteError(service_text::kReadyAssistInvalid);
  // Recorded only after the grant has passed; a later grant for the same target replaces the
  // earlier id.
  readyAssistConnections_[target] = connectionId;
  co_return parseLinkUri(address)->toString();
}

}  // namespace zr
