// Settings a window reads back from the core's stores: the keyboard shortcut configuration and the
// remote toolbar's saved state. Any stored text reads to a configuration whose bindings are each
// well formed (an action, a key, known modifiers), or to none; the platform's view only leaves
// bindings out; the toolbar's pin is a yes or a no.
#include <cstdlib>
#include <string>

#include "input/shortcuts/shortcut_config.h"
#include "remote/toolbar_state.h"

namespace zr {
Q_LOGGING_CATEGORY(lcRemote, "zr.remote")
}  // namespace zr

namespace {

void wellFormed(const nlohmann::ordered_json& b) {
  if (!b.is_object() || !b.contains("action") || !b["action"].is_string() || !b.contains("key") ||
      !b["key"].is_string() || !b.contains("mods") || !b["mods"].is_array())
    std::abort();
  for (const auto& m : b["mods"])
    if (!m.is_string() || !zr::isShortcutModifierName(m.get<std::string>())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const zr::ShortcutConfig config = zr::ShortcutConfig::parse(text);
  for (const auto& b : config.bindings()) wellFormed(b);
  const zr::ShortcutConfig shown = config.forPlatform(zr::currentPlatformCapabilities());
  if (shown.bindings().size() > config.bindings().size() || shown.enabled() != config.enabled()) std::abort();
  const auto object = zr::decodeShortcutObject(text);
  if (!object.is_object()) std::abort();
  (void)zr::shouldSeedDefaultShortcutBindings(object);
  for (const auto& b : zr::filterDefaultBindingsForPlatform(object.contains("bindings") ? object["bindings"] : object,
                                                            zr::currentPlatformCapabilities()))
    wellFormed(b);
  (void)zr::readToolbarPin(text);
  return 0;
}
