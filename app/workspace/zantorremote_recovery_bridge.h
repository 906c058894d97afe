#pragma once
// The main window's half of reconnect recovery: a technician remote-desktop tab that lost its
// connection asks here whether it may come back, and here alone the service is asked, with the
// signed-in technician page's client. The answers carry a fresh grant or a reason to give up.

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class WindowRegistry;
class WindowScope;
class ZantorRemoteApi;

namespace recovery_bridge_text {
inline constexpr const char* kSignIn = "Sign in to Viewer again to reconnect.";
inline constexpr const char* kFromList = "Open this computer from the computer list.";
inline constexpr const char* kCustomerClosed = "The customer ended the session by closing the ReadyAssist window.";
inline constexpr const char* kExpired = "This ReadyAssist session has expired. Ask the customer to reopen ReadyAssist.";
inline constexpr const char* kAssistEnded =
    "The ReadyAssist connection has ended. Ask the customer to reopen ReadyAssist to start a new session.";
inline constexpr const char* kNoAccess = "Access to this computer is no longer available.";
inline constexpr const char* kRemoteUnavailable = "Remote access is unavailable for this computer.";
inline constexpr const char* kOffline = "Computer is offline. Retrying automatically\u2026";
inline constexpr const char* kOpenFailed = "ZantorRemote could not open the replacement connection.";
}  // namespace recovery_bridge_text

// The replacement session opens this long after the open call was answered.
inline constexpr std::chrono::milliseconds kReplacementDelay{250};
// An update record older than this describes no update going on now.
inline constexpr int64_t kUpdateRecoveryWindowMs = 1'800'000;

// Whether a computer's update-recovery record describes an update going on at `now` (the
// service's clock): recent, and about the version installed, so an old record never holds an
// unrelated disconnect in the update cadence.
bool zantorRemoteCurrentUpdateRecovery(const nlohmann::ordered_json& recovery,
                                       const nlohmann::ordered_json& installedVersion, int64_t now);

class ZantorRemoteRecoveryBridge {
public:
  using Json = nlohmann::ordered_json;
  explicit ZantorRemoteRecoveryBridge(WindowScope& window);

  // The main window's bridge, made on first use.
  static ZantorRemoteRecoveryBridge& of(WindowScope& window);

  // The technician page lends its client while it lives; clearing takes it back only when
  // the bridge still holds that very client.
  void setApi(ZantorRemoteApi* api) { api_ = api; }
  void clearApi(const ZantorRemoteApi* api) {
    if (api_ == api) api_ = nullptr;
  }
  ZantorRemoteApi* api() const { return api_; }

  // The answer to one call of a remote window.
  QCoro::Task<Json> handle(std::string method, Json argument);

  // Opens the replacement session: by default a new remote-desktop session through the
  // window's multi-window manager. False, or a throw, when it could not.
  std::function<QCoro::Task<bool>(std::string peer, std::string password)> openDesktop;

private:
  QCoro::Task<Json> status(ZantorRemoteApi* api, std::string engine);
  QCoro::Task<Json> readyAssistEnd(ZantorRemoteApi* api, std::string connection);
  QCoro::Task<> openLater(std::string peer, std::string password);
  Json open(const Json& argument);

  WindowScope& window_;
  ZantorRemoteApi* api_ = nullptr;
};

// Whether the hub's caller `from` is one of the remote-desktop windows this main window opened.
bool isOwnRemoteDesktopWindow(WindowScope& scope, int64_t from);

// The three window calls on the main window. A call from a window that is not one of the
// remote-desktop windows this main window opened in its own hub gets nothing.
void registerRecoveryBridgeCalls(WindowRegistry& registry);

}  // namespace zr
