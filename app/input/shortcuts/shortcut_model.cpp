/*
 * Runs the handler filed for an action id when its shortcut fires, after the refresher filed for
 * the same id, if any. Registration fills two maps in a State held by shared pointer, and
 * onTriggered spawns runTriggered with its own reference to that State. Registering and triggering
 * do nothing once the liveness check fails; the static functions go to the window's ShortcutStore
 * instead.
 */
#include "input/shortcuts/shortcut_model.h"

#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"

namespace zr {

namespace {

void logLine(const std::string& line) { qCDebug(lcShortcuts).noquote() << QString::fromStdString(line); }

QCoro::Task<> runTriggered(std::shared_ptr<ShortcutModel::State> state, ShortcutModel::SessionLive live,
                           std::string actionId) {
  try {
    auto r = state->refreshers.find(actionId);
    if (r != state->refreshers.end()) {
      // Held here: the refresher may replace or remove itself while it runs.
      std::shared_ptr<ShortcutModel::Callback> refresher = r->second;
      co_await (*refresher)();
      auto now = state->refreshers.find(actionId);
      // A refresher that was removed or replaced during its run ends the flow without the handler.
      // Pointers are compared, so filing an equal function again also counts as a replacement.
      if (now == state->refreshers.end() || now->second != refresher) co_return;
    }
    // The session may have closed while the refresher was suspended. The handler is looked up only
    // now, so one that the refresher has just filed is the one that runs.
    if (!live()) co_return;
    auto h = state->handlers.find(actionId);
    if (h == state->handlers.end()) {
      logLine("shortcut_triggered: no handler for " + actionId);
      co_return;
    }
    // This copy keeps the callback alive across the await if it is unregistered meanwhile.
    std::shared_ptr<ShortcutModel::Callback> handler = h->second;
    co_await (*handler)();
  } catch (const std::exception& e) {
    // No stack trace is at hand in this language; the error names what failed.
    logLine("shortcut_triggered: handler failed for " + actionId + ": " + exceptionText(e) + "\n");
  }
}

// The function is taken by value so that the coroutine owns it; an exception from it reaches the
// catch in runTriggered through the awaited task.
QCoro::Task<> runPlain(std::function<void()> f) {
  f();
  co_return;
}

}  // namespace

ShortcutModel::ShortcutModel(WindowScope& scope, SessionLive sessionLive)
    : scope_(scope), sessionLive_(std::move(sessionLive)) {}

ShortcutConfig ShortcutModel::config(WindowScope& scope, bool active) { return ShortcutStore::of(scope).config(active); }

QCoro::Task<> ShortcutModel::setEnabled(WindowScope& scope, bool value) {
  return ShortcutStore::of(scope).setEnabled(value);
}

QCoro::Task<> ShortcutModel::setPassThrough(WindowScope& scope, bool value) {
  return ShortcutStore::of(scope).setPassThrough(value);
}

void ShortcutModel::register_(const std::string& actionId, Callback callback) {
  if (!sessionLive_()) return;
  state_->handlers[actionId] = std::make_shared<Callback>(std::move(callback));
}

void ShortcutModel::registerPlain(const std::string& actionId, std::function<void()> callback) {
  register_(actionId, Callback([f = std::move(callback)]() { return runPlain(f); }));
}

void ShortcutModel::unregister(const std::string& actionId) { state_->handlers.erase(actionId); }

void ShortcutModel::registerRefresher(const std::vector<std::string>& actionIds, Callback refresh) {
  if (!sessionLive_()) return;
  auto shared = std::make_shared<Callback>(std::move(refresh));
  for (const auto& id : actionIds) state_->refreshers[id] = shared;
}

void ShortcutModel::clear() {
  state_->handlers.clear();
  state_->refreshers.clear();
}

void ShortcutModel::onTriggered(const std::string& actionId) {
  if (!sessionLive_()) return;
  scope_.spawn(runTriggered(state_, sessionLive_, actionId), "shortcut " + actionId);
}

}  // namespace zr
