#pragma once
// The technician edition's recovery of a lost remote-desktop connection, in the tab
// that lost it: the tab never holds the service's session, so it asks the main window
// whether the session may come back, waits while the computer is offline or updating,
// and opens a fresh grant there as soon as the service hands one out.

#include "foundation/core/clock.h"
#include "foundation/core/scope.h"
#include "foundation/multiwindow/main_call_handler.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

namespace recovery_text {
inline constexpr const char* kChecking = "Checking how the session ended\u2026";
inline constexpr const char* kLost = "Connection lost. Reconnecting automatically\u2026";
inline constexpr const char* kWaiting = "Waiting to reconnect\u2026";
inline constexpr const char* kUnreachable = "Cannot reach ZantorRemote. Retrying automatically\u2026";
inline constexpr const char* kEnded = "The session has ended.";
inline constexpr const char* kEndedReturn = "The session has ended. Return to the Viewer to connect again.";
inline constexpr const char* kStoppedTitle = "Session ended";
}  // namespace recovery_text

inline constexpr std::chrono::milliseconds kRecoveryInspectTimeout{20'000};
inline constexpr std::chrono::milliseconds kRecoveryStatusTimeout{45'000};
inline constexpr std::chrono::milliseconds kRecoveryOpenTimeout{15'000};
inline constexpr std::chrono::milliseconds kRecoveryCheckDelay{30'000};
inline constexpr std::chrono::milliseconds kRecoveryUpdatingDelay{5'000};

// Whether recovery takes a session's message box over: lost connections and restarts,
// never one that says the technician was refused, paused or asked for a password.
bool zantorRemoteRecoverable(const nlohmann::ordered_json& event);

class ZantorRemoteRecovery {
public:
  using Json = nlohmann::ordered_json;
  // A window call to the main window; a failure throws.
  using Invoke = std::function<QCoro::Task<Json>(std::string method, std::string argument)>;

  struct Hooks {
    std::function<void(const std::string& message)> showWaiting;
    std::function<void(const std::string& message)> showStopped;
    // Called once, on the loop's turn after a replacement session was opened.
    std::function<void()> replaced;
    // By default a call to the main window through the window's multi-window extension.
    Invoke invoke;
  };

  // Flows and the retry timer belong to a scope inside `outer`, which outlives this object.
  ZantorRemoteRecovery(Scope& outer, std::string peer, Hooks hooks);
  ~ZantorRemoteRecovery();
  ZantorRemoteRecovery(const ZantorRemoteRecovery&) = delete;
  ZantorRemoteRecovery& operator=(const ZantorRemoteRecovery&) = delete;

  // The session's message-box hook: true takes the event over.
  bool disconnected(const Json& event);
  // Ends recovery for good: a reply that comes later changes nothing.
  void dispose();

  const std::string& peer() const { return peer_; }
  bool closed() const { return scope_->isClosed(); }
  bool waiting() const { return waiting_; }
  bool stopped() const { return stopped_; }
  bool retryPending() const { return timer_.isActive(); }

  // The window's default call: method and argument to the main window.
  static Invoke mainWindowInvoke(WindowScope& window);

private:
  QCoro::Task<> inspect();
  QCoro::Task<> check();
  // The reply, or none for a failed or timed-out call.
  QCoro::Task<std::optional<Json>> call(std::string method, std::string argument, std::chrono::milliseconds limit);
  void stop(const std::string& message);
  void arm(std::chrono::milliseconds delay);

  Scope& outer_;
  std::unique_ptr<Scope> scope_;
  std::string peer_;
  Hooks hooks_;
  TimerHandle timer_;
  bool waiting_ = false;
  bool stopped_ = false;
};

}  // namespace zr
