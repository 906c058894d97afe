/*
 * Takes over message boxes about lost connections and retries until the session is replaced or
 * declared ended. The first accepted box starts one inspection, which either stops recovery or
 * arms a timer; each check then arms the next one unless it stops or opens a replacement. Requests
 * go through one wrapper that turns failures and timeouts into an empty reply. The flows run in an
 * inner scope, so closing it ends the work, while two flags keep a single chain running and make a
 * stop final.
 */
#include "remote/zantorremote_recovery.h"

#include "foundation/async/async.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/core/window_scope.h"
#include "foundation/window/desktop_multi_window.h"
#include "remote/remote_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

// Words of a box that a new grant cannot mend: the technician was refused, paused or asked
// for something only a person can give.
constexpr std::array<std::string_view, 7> kFinalWords = {"manually", "authorization", "permission", "paused",
                                                         "revoked",  "denied",        "password"};

// A missing key, a non-object event or a value of another type reads as empty text, so {"type": 5}
// behaves as if it had no type.
std::string textField(const Json& event, const char* key) {
  if (!event.is_object() || !event.contains(key) || !event[key].is_string()) return {};
  return event[key].get<std::string>();
}

// Only the JSON boolean true counts; the string "true" and the number 1 give false.
bool isTrue(const Json& reply, const char* key) {
  return reply.is_object() && reply.contains(key) && reply[key].is_boolean() && reply[key].get<bool>();
}

}  // namespace

bool zantorRemoteRecoverable(const Json& event) {
  std::string text = textField(event, "text");
  // The cast to unsigned char matters for non-ASCII text: tolower is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  // Refusal words are checked first and so outweigh a matching title or type. They are sought in
  // the text only, in any letter case, whereas title and type must match exactly.
  for (const auto word : kFinalWords)
    if (text.find(word) != std::string::npos) return false;
  const std::string type = textField(event, "type");
  return textField(event, "title") == "Connection Error" || type == "restarting" || type == "restarting-show";
}

ZantorRemoteRecovery::ZantorRemoteRecovery(Scope& outer, std::string peer, Hooks hooks)
    : outer_(outer), scope_(std::make_unique<Scope>(outer, "reconnect recovery")), peer_(std::move(peer)),
      hooks_(std::move(hooks)) {}

ZantorRemoteRecovery::~ZantorRemoteRecovery() {
  // A call still in flight unwinds now, while the hooks it may not touch still exist.
  scope_->close();
}

ZantorRemoteRecovery::Invoke ZantorRemoteRecovery::mainWindowInvoke(WindowScope& window) {
  // The returned function keeps a plain pointer, so the window must outlive it.
  WindowScope* w = &window;
  return [w](std::string method, std::string argument) -> QCoro::Task<Json> {
    return w->get<DesktopMultiWindow>().invokeMethod(kMainWindowId, std::move(method), Json(std::move(argument)));
  };
}

bool ZantorRemoteRecovery::disconnected(const Json& event) {
  // After disposal the event goes back to the caller, even if it would be recoverable.
  if (scope_->isClosed() || !zantorRemoteRecoverable(event)) return false;
  // Once stopped, later boxes are still swallowed, so they don't cover the ended message, but no
  // new inspection starts.
  if (stopped_) return true;
  // The flag stays set through all retries, so repeated boxes join the running recovery instead of
  // starting a second chain.
  if (!waiting_) {
    waiting_ = true;
    if (hooks_.showWaiting) hooks_.showWaiting(recovery_text::kChecking);
    scope_->spawn(inspect(), "recovery inspect");
  }
  return true;
}

void ZantorRemoteRecovery::dispose() {
  // Its flows unwind at their next wait and its retry timer stops: a later reply changes nothing.
  scope_->close();
}

QCoro::Task<std::optional<Json>> ZantorRemoteRecovery::call(std::string method, std::string argument,
                                                           std::chrono::milliseconds limit) {
  try {
    // Caught below, so a missing hook looks to callers just like a failed call.
    if (!hooks_.invoke) throw std::runtime_error("no main window to ask");
    QCoro::Task<Json> task = hooks_.invoke(method, std::move(argument));
    std::optional<Json> reply = co_await withTimeout(*scope_, std::move(task), limit);
    // The argument carries the route key or the grant: only the method is logged.
    if (!reply) qCDebug(lcRemote).noquote() << "recovery call " + QString::fromStdString(method) + " timed out";
    co_return reply;
  } catch (const std::exception&) {
    qCDebug(lcRemote).noquote() << "recovery call " + QString::fromStdString(method) + " failed";
    co_return std::nullopt;
  }
}

// Decides once whether to retry at all. Unlike in check, a failed or timed-out call is final here;
// only a regularHost reply without stop leads to the first check, 30 seconds later.
QCoro::Task<> ZantorRemoteRecovery::inspect() {
  const std::optional<Json> reply = co_await call(kRecoveryInspectMethod, peer_, kRecoveryInspectTimeout);
  if (stopped_) co_return;
  if (!reply) {
    stop(recovery_text::kEndedReturn);
  } else if (isTrue(*reply, "stop")) {
    const std::string message = textField(*reply, "message");
    stop(message.empty() ? recovery_text::kEnded : message);
  } else if (isTrue(*reply, "regularHost")) {
    if (hooks_.showWaiting) hooks_.showWaiting(recovery_text::kLost);
    arm(kRecoveryCheckDelay);
  } else {
    stop(recovery_text::kEndedReturn);
  }
}

// The next check is armed only after this one's calls have finished, so checks don't overlap
// however long a reply takes.
QCoro::Task<> ZantorRemoteRecovery::check() {
  if (stopped_) co_return;
  std::chrono::milliseconds delay = kRecoveryCheckDelay;
  const std::optional<Json> reply = co_await call(kRecoveryStatusMethod, peer_, kRecoveryStatusTimeout);
  // A reply that isn't an object doesn't count as failed: the shown message stays and the next
  // check comes after the usual 30 seconds.
  bool failed = !reply;
  if (reply && reply->is_object()) {
    const std::string given = textField(*reply, "message");
    const std::string message = given.empty() ? recovery_text::kWaiting : given;
    if (isTrue(*reply, "stop")) {
      stop(message);
      co_return;
    }
    bool fallThrough = true;
    if (reply->contains("launchUrl") && (*reply)["launchUrl"].is_string()) {
      const std::optional<Json> opened =
          co_await call(kRecoveryOpenMethod, (*reply)["launchUrl"].get<std::string>(), kRecoveryOpenTimeout);
      if (opened && opened->is_boolean() && opened->get<bool>()) {
        // Disposing first rules out another retry. The callback then has to go through the outer
        // scope, because the inner one is closed.
        dispose();
        // The tab goes on the loop's next turn, after this flow has ended.
        if (auto replaced = hooks_.replaced) outer_.later(std::move(replaced));
        co_return;
      }
      // Only a call without a reply counts as unreachable. An answer other than true falls through
      // to the waiting message and a normal retry.
      if (!opened) {
        failed = true;
        fallThrough = false;
      }
    }
    if (fallThrough) {
      if (hooks_.showWaiting) hooks_.showWaiting(message);
      // While the computer updates, the next check comes after 5 seconds instead of 30.
      if (isTrue(*reply, "updating")) delay = kRecoveryUpdatingDelay;
    }
  }
  if (failed) {
    if (hooks_.showWaiting) hooks_.showWaiting(recovery_text::kUnreachable);
    delay = kRecoveryCheckDelay;
  }
  arm(delay);
}

void ZantorRemoteRecovery::stop(const std::string& message) {
  timer_.cancel();
  // Set before the hook runs, so code called from it already sees the final state. Nothing resets
  // this flag.
  stopped_ = true;
  waiting_ = false;
  // The message is the service's reason or our own text, never a grant.
  qCDebug(lcRemote).noquote() << "recovery stopped: " + QString::fromStdString(message);
  if (hooks_.showStopped) hooks_.showStopped(message);
}

void ZantorRemoteRecovery::arm(std::chrono::milliseconds delay) {
  // The callback captures this object, which holds because the destructor closes the scope the
  // timer belongs to.
  timer_ = scope_->clock().singleShot(delay, [this] { scope_->spawn(check(), "recovery check"); });
}

}  // namespace zr
