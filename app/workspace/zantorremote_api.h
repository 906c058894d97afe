#pragma once
// The technician edition's client of the management service: every request under one set of
// rules (fixed headers, no redirects, no cookie jar, a 15 s whole-request deadline), the
// session cookie captured at sign-in and kept in memory only, the saved copy of a remembered
// session, and the checks of connection grants before anything opens a session with them.

#include "foundation/links/link_args.h"
#include "workspace/credentials.h"
#include "workspace/service_config.h"
#include "workspace/zantorremote_error.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QNetworkAccessManager;

namespace zr {

class Scope;

inline constexpr std::chrono::milliseconds kServiceDeadline{15'000};
// The largest reply body read: a fleet of 100,000 computers fits; more is refused while it arrives.
inline constexpr qint64 kServiceBodyLimit = 32 << 20;
inline constexpr const char* kSessionCookieName = "__Host-qj_session";

namespace service_text {
inline constexpr const char* kSignInChanged = "Sign-in changed. Please try again.";
inline constexpr const char* kMfaRequired = "Enter the six-digit code from your authenticator.";
inline constexpr const char* kCodeRejected =
    "That code could not be verified. Try a fresh code, or cancel to sign in again.";
inline constexpr const char* kBadPassword = "Check your email and password.";
inline constexpr const char* kSessionEnded = "Your session has ended. Please sign in again.";
inline constexpr const char* kTooMany = "Too many attempts. Please wait a minute and try again.";
inline constexpr const char* kPaused =
    "Sign-in verification is temporarily unavailable. Access is paused and will retry automatically.";
inline constexpr const char* kNotCompleted = "The request could not be completed. Refresh and try again.";
inline constexpr const char* kNoCookie = "Sign-in could not be completed. Please try again.";
inline constexpr const char* kCannotReach =
    "Cannot reach ZantorRemote. Check your internet connection and try again.";
inline constexpr const char* kTooLarge = "ZantorRemote sent a reply too large to read. Refresh and try again.";
inline constexpr const char* kForgetFailed =
    "Signed out. Unlock your secure credential storage to finish removing the saved sign-in.";
inline constexpr const char* kReadFailed =
    "Unlock your computer\u2019s secure credential storage. Your saved sign-in will retry automatically.";
inline constexpr const char* kGrantInvalid = "The connection authorization is invalid. Please try again.";
inline constexpr const char* kReadyAssistInvalid = "The ReadyAssist authorization is invalid. Please try again.";
inline constexpr const char* kStorageWarning =
    "Signed in for this run only. Unlock your secure credential storage, then sign in again to remember this "
    "computer.";
}  // namespace service_text

class ZantorRemoteApi {
public:
  using Json = nlohmann::ordered_json;
  // Flows run on `scope`'s loop and clock; `scope` outlives the client.
  ZantorRemoteApi(Scope& scope, ServiceConfig config, std::shared_ptr<ZantorRemoteCredentials> credentials = {});
  virtual ~ZantorRemoteApi();
  ZantorRemoteApi(const ZantorRemoteApi&) = delete;
  ZantorRemoteApi& operator=(const ZantorRemoteApi&) = delete;

  const QString& origin() const { return config_.origin; }
  const ServiceConfig& config() const { return config_; }

  // GET without a body, POST with one. `path` begins with "/"; callers escape its segments
  // (escapeSegment). Every failure is a ZantorRemoteError, but for a malformed path.
  virtual QCoro::Task<Json> request(std::string path, std::optional<Json> body = {});

  // Resumes the saved session: true when one was resumed.
  QCoro::Task<bool> restore();
  // A checked launch address for the computer `deviceId` whose engine id is `corvidexId`.
  QCoro::Task<std::string> connect(std::string deviceId, std::string corvidexId, bool files = false);
  // A checked launch address of a one-time support request the customer allowed.
  QCoro::Task<std::string> connectReadyAssist(std::string requestId);
  // The service's connection id of a one-time support target (an engine id), or none.
  std::optional<std::string> readyAssistConnection(const std::string& target) const;

  // Drops the session (the saved copy stays for a later page); later requests fail.
  void close();

  bool hasSession() const { return cookie_.has_value(); }
  bool needsRestore() const { return needsRestore_; }
  // Set when a remembered sign-in could not be saved; the page shows it once.
  std::optional<std::string> storageWarning;

protected:
  // The session and its saved copy go; a store that cannot be cleared fails with the
  // signed-out message.
  QCoro::Task<> forget();

private:
  struct Reply;
  QCoro::Task<Reply> send(const std::string& path, const std::optional<Json>& body);
  QCoro::Task<Json> handle(std::string path, std::optional<Json> body);
  QCoro::Task<> capture(const std::string& path, const Json& reply, const std::string& setCookie);

  Scope& scope_;
  ServiceConfig config_;
  std::shared_ptr<ZantorRemoteCredentials> credentials_;
  std::unique_ptr<QNetworkAccessManager> client_;
  std::map<std::string, std::string> readyAssistConnections_;
  std::optional<std::string> cookie_;
  bool needsRestore_ = false;
  bool closed_ = false;
};

// The only value of `name` in a link's query, compared without case as the deep-link handler
// reads it; none when absent or given twice.
std::optional<std::string> onlyParameter(const LinkUri& uri, std::string_view name);

// What follows the engine id in a technician peer id: the service's host as rendezvous server.
std::string technicianRoute(const ServiceConfig& config);

// The engine id of a technician peer id (6–16 digits, "/r@", the service's host, ":21216", an
// optional query), or none.
std::optional<std::string> technicianPeerEngine(const std::string& peer, const ServiceConfig& config);

// The launch-address checks, on their own for the callers that hold an address already.
bool isDesktopLaunchAddress(const std::string& address, const ServiceConfig& config, const std::string& corvidexId,
                            bool files);

}  // namespace zr
