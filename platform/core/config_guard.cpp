// The core's own guard over its service configuration: while a controller watches this
// screen under a policy that bars remote changes of the settings, writes of service
// options are refused (answered without storing), whatever page they come from. The
// settings page greys itself out in the same state; this keeps the rule where the
// stores are. Stopping the service stays possible: it is how the user ends a session.
#include "state.h"

namespace cvx::core {

namespace {

// The same rule as the settings page's test: view-only access bars changes, full access
// allows them, a custom mode allows them only with "allow-remote-config-modification".
bool remoteChangesBarred(CoreState& s) {
  const std::string byPermissions = s.common.get("is-remote-modify-enabled-by-control-permissions");
  if (byPermissions == "true") return false;
  if (byPermissions == "false") return true;
  const std::string mode = s.serverOptions.get("access-mode");
  if (mode == "view") return true;
  if (mode == "full") return false;
  return s.serverOptions.get("allow-remote-config-modification") != "Y";
}

}  // namespace

bool refusesConfigWrite(CoreState& s, const std::string& key) {
  if (key == "stop-service") return false;
  return s.videoConnections.load() > 0 && remoteChangesBarred(s);
}

void registerConfigGuard(Core& core, CoreState& s) {
  core.intercept([&s](const Call& c) -> std::optional<Value> {
    if (std::string_view(c.op->name) != "main_set_option") return std::nullopt;
    if (!refusesConfigWrite(s, c.text("key"))) return std::nullopt;
    s.recordAction("refused-option-write", {{"key", c.text("key")}});
    return Value();
  });
}

}  // namespace cvx::core
