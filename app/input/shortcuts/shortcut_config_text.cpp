// The stored shortcut configuration as text: which bindings a stored text holds, and which of them
// this platform offers. No window and no core, so the readers can be fuzzed alone.
#include "input/shortcuts/shortcut_config.h"

#include "bridge/outside_json.h"

#include <set>

namespace zr {

// The name by which filter rules switch these lines on or off.
Q_LOGGING_CATEGORY(lcShortcuts, "zr.input.shortcuts")

namespace {

// An empty or repeating modifier list passes, and neither the action id nor the key name is
// checked against the known ones, so bindings with ids unknown here survive. Later code reads
// "action" as a text without checking, relying on this.
bool validBinding(const OJson& e) {
  if (!e.is_object()) return false;
  auto action = e.find("action");
  auto key = e.find("key");
  auto mods = e.find("mods");
  if (action == e.end() || !action->is_string()) return false;
  if (key == e.end() || !key->is_string()) return false;
  // The array check is needed: iterating a JSON text yields that text once, so "mods":"primary"
  // would otherwise pass the loop.
  if (mods == e.end() || !mods->is_array()) return false;
  for (const auto& m : *mods)
    if (!m.is_string() || !isShortcutModifierName(m.get_ref<const std::string&>())) return false;
  return true;
}

// The ids of the table that this platform does not offer.
std::set<std::string> hiddenIds(const ShortcutPlatformCapabilities& capabilities) {
  // Takes the full table minus the filtered one. With default capabilities that leaves just
  // "reset_canvas"; ids outside the table never appear.
  std::set<std::string> visible;
  for (const auto& e : allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(capabilities)))
    visible.insert(e.id);
  std::set<std::string> hidden;
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups()))
    if (!visible.count(e.id)) hidden.insert(e.id);
  return hidden;
}

}  // namespace

std::vector<OJson> shortcutBindingMapsFrom(const OJson& raw) {
  std::vector<OJson> out;
  // Null, an object or a discarded value gives an empty list, not an error.
  if (!raw.is_array()) return out;
  for (const auto& e : raw)
    if (validBinding(e)) out.push_back(e);
  return out;
}

bool shouldSeedDefaultShortcutBindings(const OJson& config) {
  // Asks for the key and not its value, so [] and null both count as present.
  return !config.is_object() || !config.contains("bindings");
}

std::vector<OJson> filterDefaultBindingsForPlatform(const OJson& bindings,
                                                    const ShortcutPlatformCapabilities& capabilities) {
  std::vector<OJson> out;
  // The elements are this loop's own copies and can be moved out; the id is read before the move.
  for (auto& b : shortcutBindingMapsFrom(bindings))
    if (capabilities.offers(b["action"].get_ref<const std::string&>())) out.push_back(std::move(b));
  return out;
}

ShortcutPlatformCapabilities currentPlatformCapabilities() { return ShortcutPlatformCapabilities{}; }

ShortcutConfig ShortcutConfig::parse(const std::string& raw) {
  if (raw.empty()) return {};
  const OJson j = parseOutsideJsonOrDiscard(raw);
  if (j.is_discarded() || !j.is_object()) return {};
  auto isTrue = [&](const char* key) {
    // The type is tested before get, which would throw on a text. "true" and 1 therefore count as
    // off.
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  auto b = j.find("bindings");
  return ShortcutConfig(isTrue("enabled"), isTrue("pass_through"),
                        b == j.end() ? std::vector<OJson>{} : shortcutBindingMapsFrom(*b));
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& capabilities) const {
  // Only bindings are filtered; both flags carry over, and this configuration keeps its full list.
  const auto hidden = hiddenIds(capabilities);
  std::vector<OJson> kept;
  for (const auto& b : bindings())
    if (!hidden.count(b["action"].get<std::string>())) kept.push_back(b);
  return ShortcutConfig(enabled_, passThrough_, std::move(kept));
}

// Returns the whole object where parse picks out the known keys, so an edit can write back keys it
// does not know.
OJson decodeShortcutObject(const std::string& text) {
  if (text.empty()) return OJson::object();
  OJson j = parseOutsideJsonOrDiscard(text);
  if (j.is_discarded() || !j.is_object()) return OJson::object();
  return j;
}

}  // namespace zr
