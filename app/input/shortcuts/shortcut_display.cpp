/*
 * Turns the stored shortcut configuration into the chord text of one action. formatFor reads the
 * text through ShortcutStore, parses it only when it differs from the previously parsed one, then
 * checks the switches and searches the bindings. The instance lives in the window scope's locator,
 * so callers that go through of share its parsed copy.
 */
#include "input/shortcuts/shortcut_display.h"

#include "foundation/core/window_scope.h"
#include "bridge/outside_json.h"
#include "input/shortcuts/shortcut_config.h"

#include <set>

namespace zr {

ShortcutDisplay& ShortcutDisplay::of(WindowScope& scope) {
  auto& locator = scope.locator();
  if (auto found = locator.tryFind<ShortcutDisplay>()) return *found;
  return *locator.put(std::make_shared<ShortcutDisplay>(scope));
}

std::optional<std::string> ShortcutDisplay::formatFor(const std::string& actionId, bool requireEnabled) {
  const std::string text = ShortcutStore::of(scope_).storage().read();
  if (text.empty()) return std::nullopt;
  // The text is the cache key. One that fails to parse is remembered too, with cached_ empty, so
  // it is not parsed again.
  if (text != cachedText_) {
    OJson j = parseOutsideJsonOrDiscard(text);
    cached_ = j.is_discarded() || !j.is_object() ? std::nullopt : std::optional<OJson>(std::move(j));
    cachedText_ = text;
  }
  if (!cached_) return std::nullopt;
  const OJson& config = *cached_;
  if (requireEnabled) {
    auto enabled = config.find("enabled");
    // A missing "enabled" counts as off, while a missing "pass_through" below does not suppress
    // the chord.
    if (enabled == config.end() || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;
    auto pass = config.find("pass_through");
    if (pass != config.end() && pass->is_boolean() && pass->get<bool>()) return std::nullopt;
  }
  auto bindings = config.find("bindings");
  if (bindings == config.end()) return std::nullopt;
  for (const auto& b : shortcutBindingMapsFrom(*bindings)) {
    if (b["action"] != actionId) continue;
    std::set<std::string> mods;
    for (const auto& m : b["mods"])
      if (m.is_string()) mods.insert(m.get<std::string>());
    return shortcutChordText(mods, b["key"].get<std::string>());
  }
  return std::nullopt;
}

}  // namespace zr
