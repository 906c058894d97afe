#pragma once
// The shortcut vocabulary shared by the configuration, the matchers, the
// settings page and the session handlers: action ids with their groups and
// label keys, the bindable key names and the modifier names. These texts are
// also the core matcher's and are stored, so they never change.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zr {

struct KeyboardShortcutActionEntry {
  std::string id;
  std::string labelKey;
};

struct KeyboardShortcutActionSubgroup {
  std::string titleKey;
  std::vector<KeyboardShortcutActionEntry> entries;
};

using KeyboardShortcutActionGroupChild = std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;

struct KeyboardShortcutActionGroup {
  std::string titleKey;
  std::vector<KeyboardShortcutActionGroupChild> children;
};

// Which actions the running platform offers.
struct ShortcutPlatformCapabilities {
  bool resetCanvas = false;
  std::set<std::string> excluded;
  bool offers(std::string_view actionId) const;
};

// The full table, in the order the settings page lists it.
const std::vector<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups();

std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups);
std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities);

// The modifier names in their canonical order.
inline constexpr std::string_view kShortcutModifierNames[] = {"primary", "ctrl", "alt", "shift"};
bool isShortcutModifierName(std::string_view name);
std::vector<std::string> canonicalShortcutModsForSave(const std::set<std::string>& mods);

// A physical key is its USB HID usage, page in the upper 16 bits.
std::optional<std::string> physicalKeyName(uint32_t physicalKey);

// The words a chord is shown in: "Ctrl+Alt+Shift+Del".
std::string shortcutModifierDisplayWord(std::string_view mod);
std::string shortcutKeyDisplayWord(std::string_view key);
// Modifiers in canonical order (others dropped), then the key, joined by "+".
std::string shortcutChordText(const std::set<std::string>& mods, std::string_view key);

// Actions that the local interception runs when the chord's key is released.
bool shortcutRunsOnKeyRelease(std::string_view actionId);

}  // namespace zr
