#pragma once
// The per-session runner of shortcut actions: handlers and refreshers by action
// id, filed by the session toolbar and the session handlers, run when a chord
// fires (the core's "shortcut_triggered" or the local interception).

#include "input/shortcuts/shortcut_config.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace zr {

class WindowScope;

class ShortcutModel {
public:
  // May complete later.
  using Callback = std::function<QCoro::Task<>()>;
  // Whether the session object still exists and is not closed.
  using SessionLive = std::function<bool()>;

  ShortcutModel(WindowScope& scope, SessionLive sessionLive);
  ShortcutModel(const ShortcutModel&) = delete;
  ShortcutModel& operator=(const ShortcutModel&) = delete;

  // No session needed.
  static ShortcutConfig config(WindowScope& scope, bool active = false);
  static bool isEnabled(WindowScope& scope) { return config(scope).enabled(); }
  static bool isPassThrough(WindowScope& scope) { return config(scope).passThrough(); }
  static QCoro::Task<> setEnabled(WindowScope& scope, bool value);
  static QCoro::Task<> setPassThrough(WindowScope& scope, bool value);
  static ShortcutPlatformCapabilities currentPlatformCapabilities() { return zr::currentPlatformCapabilities(); }

  // Replaces an earlier handler; ignored once the session is gone or closed.
  void register_(const std::string& actionId, Callback callback);
  // A handler that completes when it returns.
  template <class F>
  requires std::is_void_v<std::invoke_result_t<F&>>
  void register_(const std::string& actionId, F callback) {
    registerPlain(actionId, std::function<void()>(std::move(callback)));
  }
  void unregister(const std::string& actionId);
  void registerRefresher(const std::vector<std::string>& actionIds, Callback refresh);
  void clear();
  // Returns at once; the refresher and the handler run as a flow of the window.
  void onTriggered(const std::string& actionId);

  bool hasHandler(const std::string& actionId) const { return state_->handlers.count(actionId) != 0; }
  bool hasRefresher(const std::string& actionId) const { return state_->refreshers.count(actionId) != 0; }

  struct State {
    std::map<std::string, std::shared_ptr<Callback>> handlers;
    std::map<std::string, std::shared_ptr<Callback>> refreshers;
  };

private:
  void registerPlain(const std::string& actionId, std::function<void()> callback);
  WindowScope& scope_;
  SessionLive sessionLive_;
  // Shared with running triggers, which may outlive the model.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zr
