/*
 * Answers the recovery calls of a remote-desktop tab from the main window: inspect tells whether
 * retrying makes sense, status asks the service for a way back, and open starts the replacement
 * session. A registered call first passes the window check in answerRecovery, then handle, which
 * wants a signed-in client before it looks at the argument. The launch address that status obtains
 * goes back to the tab as launchUrl and returns through open, which checks it afresh. The client
 * is only borrowed, so status compares api_ with the pointer it began with after its service
 * calls.
 */
#include "workspace/zantorremote_recovery_bridge.h"

#include "workspace/presence.h"
#include "workspace/service_config.h"
#include "workspace/workspace_log.h"
#include "workspace/zantorremote_api.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/links/link_args.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/services/window_registry.h"
#include "remote/zantorremote_recovery.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

Json stopReply(const std::string& message) { return Json{{"stop", true}, {"message", message}}; }

// Gives the empty string for a non-object, a missing key or a value that is not text, so fields of
// a malformed reply can be compared without a throw. The contains test must come first: operator[]
// on a const object has no defined result for an absent key.
std::string text(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// An engine id as the inventory writes it: text, or a whole number.
std::string engineText(const Json& record) {
  if (!record.is_object() || !record.contains("corvidexId")) return {};
  const Json& id = record["corvidexId"];
  if (id.is_string()) return id.get<std::string>();
  // is_number_integer is true for unsigned values too, so the unsigned case goes first and keeps
  // its full range. The number 111111111 becomes the same text as the string "111111111".
  if (id.is_number_unsigned()) return std::to_string(id.get<uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  // Null, a fraction or a boolean gives the empty string, which cannot equal an engine id of 6–16
  // digits.
  return {};
}

}  // namespace

bool zantorRemoteCurrentUpdateRecovery(const Json& recovery, const Json& installedVersion, int64_t now) {
  if (!recovery.is_object() || !recovery.contains("changed") || !recovery["changed"].is_number()) return false;
  const double changed = recovery["changed"].get<double>();
  const double age = static_cast<double>(now) - changed;
  // The window is half open: ages of 0 and 1'799'999 ms pass, 1'800'000 does not. A change stamped
  // later than `now` has a negative age and is refused.
  if (age < 0 || age >= static_cast<double>(kUpdateRecoveryWindowMs)) return false;
  if (installedVersion.is_string()) {
    // The installed version may be either end of the update. For a record from 1.3.0 to 1.4.2 both
    // of these pass and 1.5.0 fails; an empty version or one that is not text rules nothing out.
    const std::string installed = installedVersion.get<std::string>();
    if (!installed.empty() && installed != text(recovery, "fromVersion") && installed != text(recovery, "version"))
      return false;
  }
  return true;
}

ZantorRemoteRecoveryBridge::ZantorRemoteRecoveryBridge(WindowScope& window) : window_(window) {
  WindowScope* w = &window;
  openDesktop = [w](std::string peer, std::string password) -> QCoro::Task<bool> {
    // The inner lambda is the coroutine and takes everything as parameters, which live in its
    // frame; captures would live in the lambda object, gone before the task ends.
    return [](WindowScope* scope, std::string id, std::string pw) -> QCoro::Task<bool> {
      // The replacement takes the broken tab's place without raising its window.
      co_await scope->get<CorvidexMultiWindowManager>().newRemoteDesktop(std::move(id), std::move(pw), std::nullopt,
                                                                         std::nullopt, std::nullopt, false);
      co_return true;
    }(w, std::move(peer), std::move(password));
  };
}

// Keeps the bridge in the window's locator, so the client lent through it is the one later calls
// of that window find.
ZantorRemoteRecoveryBridge& ZantorRemoteRecoveryBridge::of(WindowScope& window) {
  auto found = window.locator().tryFind<ZantorRemoteRecoveryBridge>();
  if (!found) found = window.locator().put(std::make_shared<ZantorRemoteRecoveryBridge>(window));
  return *found;
}

// Runs without suspending after handle's sign-in check, so api_ is still the client checked there.
// A refusal is a bare false, not a stop reply, which leaves the tab free to try a fresh grant.
Json ZantorRemoteRecoveryBridge::open(const Json& argument) {
  if (!argument.is_string()) return false;
  const std::string address = argument.get<std::string>();
  const auto uri = parseLinkUri(address);
  if (!uri || !uri->authority) return false;
  // The same checks as every grant the page opens: an engine id, scheme, route, no fragment, one
  // key with the service's route token and one password with its control token.
  const auto engine = technicianPeerEngine(*uri->authority + uri->path, api_->config());
  if (!engine || !isDesktopLaunchAddress(address, api_->config(), *engine, false)) return false;
  const auto key = onlyParameter(*uri, "key");
  const auto password = onlyParameter(*uri, "password");
  if (!key || !password) return false;
  // Spawned rather than awaited, so the answer goes out before the opening. The peer is rebuilt
  // with the key alone in its query; the password travels apart from it.
  window_.spawn(openLater(*uri->authority + uri->path + "?key=" + *key, *password), "recovery open");
  return true;
}

QCoro::Task<> ZantorRemoteRecoveryBridge::openLater(std::string peer, std::string password) {
  co_await sleepFor(window_, kReplacementDelay);
  bool opened = false;
  try {
    // The call stands inside the try as well as the await, so a throw while the task is being made
    // also counts as not opened.
    QCoro::Task<bool> task = openDesktop(std::move(peer), std::move(password));
    opened = co_await task;
  } catch (const std::exception&) {
    opened = false;
  }
  // The tab has had its answer by now, so a failure can only be logged, as fixed text without the
  // peer or password.
  if (!opened) qCDebug(lcWorkspace).noquote() << recovery_bridge_text::kOpenFailed;
}

QCoro::Task<Json> ZantorRemoteRecoveryBridge::handle(std::string method, Json argument) {
  ZantorRemoteApi* api = api_;
  if (!api || !api->hasSession()) co_return stopReply(recovery_bridge_text::kSignIn);
  // Branches off here because its argument is a launch address, while the other methods bring a
  // peer id.
  if (method == kRecoveryOpenMethod) co_return open(argument);
  const auto engine =
      argument.is_string() ? technicianPeerEngine(argument.get<std::string>(), api->config()) : std::nullopt;
  if (!engine) co_return stopReply(recovery_bridge_text::kFromList);
  // A one-time support session is never taken for a managed computer.
  if (const auto connection = api->readyAssistConnection(*engine)) {
    Json ended = co_await readyAssistEnd(api, *connection);
    co_return ended;
  }
  // Settled without asking the service. A method name other than inspect and open falls through to
  // status.
  if (method == kRecoveryInspectMethod) co_return Json{{"regularHost", true}};
  Json answer = co_await status(api, *engine);
  co_return answer;
}

// The service is asked only for the reason, which picks the message. An unknown reason or a failed
// request keeps the general text, and the answer is a stop in each case.
QCoro::Task<Json> ZantorRemoteRecoveryBridge::readyAssistEnd(ZantorRemoteApi* api, std::string connection) {
  std::string message = recovery_bridge_text::kAssistEnded;
  try {
    const Json reply = co_await api->request("/api/ready-assist/connections/" + escapeSegment(connection));
    const std::string reason = text(reply, "reason");
    if (reason == "readyassist_customer_closed")
      message = recovery_bridge_text::kCustomerClosed;
    else if (reason == "readyassist_expired")
      message = recovery_bridge_text::kExpired;
  } catch (const std::exception&) {
    message = recovery_bridge_text::kAssistEnded;
  }
  co_return Json{{"stop", true}, {"readyAssist", true}, {"message", message}};
}

QCoro::Task<Json> ZantorRemoteRecoveryBridge::status(ZantorRemoteApi* api, std::string engine) {
  try {
    const Json inventory = co_await api->request("/api/devices");
    // A page that went meanwhile took its client along.
    if (api_ != api) co_return stopReply(recovery_bridge_text::kSignIn);
    // This is not a ZantorRemoteError, so the catch below lets it through and the call itself
    // fails, which the tab treats as a reason to retry.
    if (!inventory.is_object() || !inventory.contains("devices") || !inventory["devices"].is_array())
      throw std::runtime_error("the inventory is not a list of computers");
    // Points into `inventory`, which lives in the coroutine frame and so stays valid across the
    // awaits below.
    const Json* record = nullptr;
    for (const auto& d : inventory["devices"])
      if (engineText(d) == engine) {
        // The scan goes on after a match to notice a second one; choosing between two records
        // could reach the wrong computer.
        if (record) throw std::runtime_error("the inventory lists one engine id twice");
        record = &d;
      }
    if (!record) co_return stopReply(recovery_bridge_text::kNoAccess);
    if (!record->contains("remoteEnabled") || (*record)["remoteEnabled"] != true)
      co_return stopReply(recovery_bridge_text::kRemoteUnavailable);
    const std::string id = text(*record, "id");
    const Json update = co_await api->request("/api/devices/" + escapeSegment(id) + "/update");
    if (api_ != api) co_return stopReply(recovery_bridge_text::kSignIn);
    const Json recovery = update.is_object() && update.contains("recovery") ? update["recovery"] : Json();
    // Update and presence times are the service's, so its own clock is preferred; the window's
    // serves only when the reply has no whole-number serverTime.
    const bool serverClock = inventory.contains("serverTime") && inventory["serverTime"].is_number_integer();
    const int64_t now = serverClock ? inventory["serverTime"].get<int64_t>() : window_.clock().nowMs();
    Json installed = update.is_object() && update.contains("installedVersion") ? update["installedVersion"]
                                                                               : Json(text(*record, "version"));
    // An explicit null falls back to the inventory's version just as an absent field does.
    if (installed.is_null()) installed = Json(text(*record, "version"));
    // Comes before the presence test, so a computer that is offline because of its update is
    // reported as updating, not merely offline. A completed record with ready true goes on to the
    // ordinary checks.
    if (zantorRemoteCurrentUpdateRecovery(recovery, installed, now)) {
      const std::string phase = text(recovery, "phase");
      if (phase == "installing")
        co_return Json{{"message", "Host is updating from " + text(recovery, "fromVersion") + " to " +
                                       text(recovery, "version") + ". Waiting for it to return\u2026"},
                       {"updating", true}};
      if (phase == "completed" && !(recovery.contains("ready") && recovery["ready"] == true))
        co_return Json{{"message", "Host installed " + text(recovery, "version") +
                                       ". Waiting for its online confirmation\u2026"},
                       {"updating", true}};
    }
    if (!ZantorRemotePresence::onlineAt(*record, now)) co_return Json{{"message", recovery_bridge_text::kOffline}};
    // Asked for last, so no grant is requested for a computer that is updating or offline.
    const std::string launch = co_await api->connect(id, engine);
    if (api_ != api) co_return stopReply(recovery_bridge_text::kSignIn);
    co_return Json{{"launchUrl", launch}};
  } catch (const ZantorRemoteError& e) {
    // Only an ended session stops the tab; other client failures, such as an unreachable service,
    // show their message and are retried.
    co_return Json{{"stop", e.signedOut()}, {"message", e.message()}};
  }
}

// Only a remote-desktop window this main window opened, as the hub names the caller.
bool isOwnRemoteDesktopWindow(WindowScope& scope, int64_t from) {
  auto manager = scope.locator().tryFind<CorvidexMultiWindowManager>();
  if (!manager) return false;
  const auto windows = manager->windowsOf(WindowType::RemoteDesktop);
  return std::find(windows.begin(), windows.end(), from) != windows.end();
}

namespace {

QCoro::Task<Json> answerRecovery(WindowScope& scope, std::string method, Json argument, int64_t from) {
  if (!isOwnRemoteDesktopWindow(scope, from)) {
    // The argument carries a route key or a grant: it stays out of the line.
    qCDebug(lcWorkspace).noquote() << QString::fromStdString("recovery call " + method + " from window " +
                                                             std::to_string(from) + " refused: not a window of this hub");
    // A null answer, unlike a stop reply, tells a foreign window nothing about the sign-in or the
    // computer.
    co_return Json();
  }
  Json answer = co_await ZantorRemoteRecoveryBridge::of(scope).handle(std::move(method), std::move(argument));
  co_return answer;
}

}  // namespace

void registerRecoveryBridgeCalls(WindowRegistry& registry) {
  // The handler is not told which method it serves, so each closure keeps its own copy of the
  // name.
  for (const char* method : {kRecoveryInspectMethod, kRecoveryStatusMethod, kRecoveryOpenMethod})
    registry.registerCall(WindowType::Main, method,
                          [m = std::string(method)](WindowScope& scope, Json argument, int64_t from) {
                            return answerRecovery(scope, m, std::move(argument), from);
                          });
}

}  // namespace zr
