/*
 * Holds the table of shortcut actions and the translations between key codes, saved names and
 * display words. The table is built once and shared; the filter copies out what a platform offers,
 * and allActionEntries flattens a list of groups. Matching and recording both use physicalKeyName
 * for the key and canonicalShortcutModsForSave for the modifier order, so a change in either also
 * affects bindings that are already saved.
 */
#include "input/shortcuts/shortcut_actions.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zr {

namespace {

using Entry = KeyboardShortcutActionEntry;
using Sub = KeyboardShortcutActionSubgroup;

// A group's children are single entries or subgroups, one level deep, in the order that later
// copies keep. The ids are plain strings repeated elsewhere, as in kOnRelease and offers(); the
// compiler doesn't check that they agree, so a rename has to cover each use.
std::vector<KeyboardShortcutActionGroup> buildTable() {
  return {
      {"Monitor",
       {Entry{"switch_display_next", "Switch to next display"}, Entry{"switch_display_prev", "Switch to previous display"},
        Entry{"switch_display_all", "All monitors"}}},
      {"Control Actions",
       {Entry{"send_clipboard_keystrokes", "Send clipboard keystrokes"}, Entry{"reset_canvas", "Reset canvas"},
        Entry{"send_ctrl_alt_del", "Insert Ctrl + Alt + Del"}, Entry{"restart_remote", "Restart remote device"},
        Entry{"insert_lock", "Insert Lock"}, Entry{"toggle_block_input", "Block user input"},
        Entry{"switch_sides", "Switch Sides"}, Entry{"refresh", "Refresh"},
        Entry{"toggle_recording", "Toggle session recording"}, Entry{"screenshot", "Take screenshot"}}},
      {"Display",
       {Sub{"View Mode",
            {{"view_mode_original", "Scale original"},
             {"view_mode_adaptive", "Scale adaptive"},
             {"view_mode_custom", "Scale custom"}}},
        Sub{"Image Quality",
            {{"image_quality_best", "Good image quality"},
             {"image_quality_balanced", "Balanced"},
             {"image_quality_low", "Optimize reaction time"}}},
        Sub{"Codec",
            {{"codec_auto", "Auto"},
             {"codec_vp8", "VP8"},
             {"codec_vp9", "VP9"},
             {"codec_av1", "AV1"},
             {"codec_h264", "H264"},
             {"codec_h265", "H265"}}},
        Sub{"Virtual display", {{"plug_out_all_virtual_displays", "Plug out all"}}},
        Entry{"toggle_show_remote_cursor", "Show remote cursor"},
        Entry{"toggle_follow_remote_cursor", "Follow remote cursor"},
        Entry{"toggle_follow_remote_window", "Follow remote window focus"}, Entry{"toggle_zoom_cursor", "Zoom cursor"},
        Entry{"toggle_quality_monitor", "Show quality monitor"}, Entry{"toggle_mute", "Mute"},
        Entry{"toggle_enable_file_copy_paste", "Enable file copy and paste"},
        Entry{"toggle_disable_clipboard", "Disable clipboard"},
        Entry{"toggle_lock_after_session_end", "Lock after session end"},
        Entry{"toggle_true_color", "True color (4:4:4)"},
        Sub{"Privacy mode",
            {{"privacy_mode_1", "privacy_mode_impl_mag_tip"},
             {"privacy_mode_2", "privacy_mode_impl_virtual_display_tip"}}}}},
      {"Keyboard",
       {Sub{"Keyboard mode",
            {{"keyboard_mode_legacy", "Legacy mode"},
             {"keyboard_mode_map", "Map mode"},
             {"keyboard_mode_translate", "Translate mode"}}},
        Entry{"toggle_view_only", "View Mode"}, Entry{"toggle_show_my_cursor", "Show my cursor"},
        Entry{"toggle_swap_ctrl_cmd", "Swap control-command key"},
        Entry{"toggle_relative_mouse_mode", "Relative mouse mode"},
        Entry{"toggle_reverse_mouse_wheel", "Reverse mouse wheel"},
        Entry{"toggle_swap_left_right_mouse", "swap-left-right-mouse"}}},
      {"Chat", {Entry{"toggle_chat", "Text chat"}, Entry{"toggle_voice_call", "Voice call"}}},
      {"Other",
       {Entry{"pin_toolbar", "Pin Toolbar"}, Entry{"toggle_fullscreen", "Toggle fullscreen"},
        Entry{"toggle_toolbar", "Toggle toolbar"}, Entry{"close_tab", "Close tab"},
        Entry{"switch_tab_next", "Switch to next tab"}, Entry{"switch_tab_prev", "Switch to previous tab"}}},
  };
}

struct KeyWord {
  std::string_view key;
  std::string_view word;
};
// The names are among those physicalKeyName returns; letters, digits and function keys are absent
// because shortcutKeyDisplayWord derives their words. The size is written out and has to follow
// the list: a larger one would add empty pairs.
constexpr std::array<KeyWord, 14> kKeyWords = {{{"delete", "Del"},
                                                {"backspace", "Backspace"},
                                                {"enter", "Enter"},
                                                {"tab", "Tab"},
                                                {"space", "Space"},
                                                {"arrow_left", "Left"},
                                                {"arrow_right", "Right"},
                                                {"arrow_up", "Up"},
                                                {"arrow_down", "Down"},
                                                {"home", "Home"},
                                                {"end", "End"},
                                                {"page_up", "PgUp"},
                                                {"page_down", "PgDn"},
                                                {"insert", "Ins"}}};

// Actions held back until the key comes up. tryDispatch asks for them through
// shortcutRunsOnKeyRelease and otherwise runs the action at the press.
constexpr std::array<std::string_view, 7> kOnRelease = {"close_tab",    "switch_tab_next", "switch_tab_prev",
                                                        "restart_remote", "switch_sides", "toggle_chat",
                                                        "send_clipboard_keystrokes"};

}  // namespace

// Ids are offered unless ruled out, so a new or unknown id is offered by default. reset_canvas
// needs its own flag besides not being excluded.
bool ShortcutPlatformCapabilities::offers(std::string_view actionId) const {
  if (excluded.count(std::string(actionId))) return false;
  if (actionId == "reset_canvas" && !resetCanvas) return false;
  return true;
}

const std::vector<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups() {
  // Immutable once built.
  static const std::vector<KeyboardShortcutActionGroup> table = buildTable();
  return table;
}

// Puts a subgroup's entries where the subgroup stood. For the full table, Display gives 3 + 3 + 6
// + 1 = 13 entries from its first four subgroups before toggle_show_remote_cursor.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups) {
  std::vector<KeyboardShortcutActionEntry> out;
  for (const auto& g : groups)
    for (const auto& child : g.children) {
      if (const auto* e = std::get_if<Entry>(&child))
        out.push_back(*e);
      else
        for (const auto& se : std::get<Sub>(child).entries) out.push_back(se);
    }
  return out;
}

std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities) {
  std::vector<KeyboardShortcutActionGroup> out;
  for (const auto& g : kKeyboardShortcutActionGroups()) {
    KeyboardShortcutActionGroup kept{g.titleKey, {}};
    for (const auto& child : g.children) {
      if (const auto* e = std::get_if<Entry>(&child)) {
        if (capabilities.offers(e->id)) kept.children.push_back(*e);
        continue;
      }
      const auto& sub = std::get<Sub>(child);
      Sub keptSub{sub.titleKey, {}};
      for (const auto& se : sub.entries)
        if (capabilities.offers(se.id)) keptSub.entries.push_back(se);
      // An emptied subgroup goes too: excluding plug_out_all_virtual_displays removes the whole
      // Virtual display heading. The same test below drops a group without children.
      if (!keptSub.entries.empty()) kept.children.push_back(std::move(keptSub));
    }
    if (!kept.children.empty()) out.push_back(std::move(kept));
  }
  return out;
}

bool isShortcutModifierName(std::string_view name) {
  return std::find(std::begin(kShortcutModifierNames), std::end(kShortcutModifierNames), name) !=
         std::end(kShortcutModifierNames);
}

// Walks the fixed list instead of the set, whose own order is alphabetical (alt, primary, shift).
// matchFrondShortcut compares the result with a vector filled as primary, alt, shift, so the list
// has to keep these in that order. Names outside the list are dropped.
std::vector<std::string> canonicalShortcutModsForSave(const std::set<std::string>& mods) {
  std::vector<std::string> out;
  for (std::string_view name : kShortcutModifierNames)
    if (mods.count(std::string(name))) out.emplace_back(name);
  return out;
}

// The upper 16 bits are the USB HID usage page, 0x07 for keyboards, and the lower 16 the usage.
// Modifier keys end in the default case without a name, so a modifier pressed alone is never the
// key of a chord.
std::optional<std::string> physicalKeyName(uint32_t physicalKey) {
  if ((physicalKey >> 16) != 0x07) return std::nullopt;
  const uint32_t u = physicalKey & 0xFFFF;
  if (u >= 0x04 && u <= 0x1D) return std::string(1, char('a' + (u - 0x04)));
  // The usages run from 1 to 9 with 0 last: 0x26 gives 0x26 - 0x1E + 1 = 9, and 0x27 needs its own
  // line.
  if (u >= 0x1E && u <= 0x26) return "digit" + std::to_string(u - 0x1E + 1);
  if (u == 0x27) return "digit0";
  if (u >= 0x3A && u <= 0x45) return "f" + std::to_string(u - 0x3A + 1);
  switch (u) {
    // The keypad's Enter shares the name of the main one, so a binding on enter answers to both.
    case 0x28:
    case 0x58:
      return "enter";
    case 0x2A:
      return "backspace";
    case 0x2B:
      return "tab";
    case 0x2C:
      return "space";
    case 0x49:
      return "insert";
    case 0x4A:
      return "home";
    case 0x4B:
      return "page_up";
    case 0x4C:
      return "delete";
    case 0x4D:
      return "end";
    case 0x4E:
      return "page_down";
    case 0x4F:
      return "arrow_right";
    case 0x50:
      return "arrow_left";
    case 0x51:
      return "arrow_down";
    case 0x52:
      return "arrow_up";
    default:
      return std::nullopt;
  }
}

std::string shortcutModifierDisplayWord(std::string_view mod) {
  if (mod == "primary" || mod == "ctrl") return "Ctrl";
  if (mod == "alt") return "Alt";
  if (mod == "shift") return "Shift";
  return std::string(mod);
}

std::string shortcutKeyDisplayWord(std::string_view key) {
  // The table goes first; then digit1 loses its prefix and becomes 1, and the rest is put in
  // capitals: v to V, f11 to F11.
  for (const auto& kw : kKeyWords)
    if (kw.key == key) return std::string(kw.word);
  if (key.substr(0, 5) == "digit") return std::string(key.substr(5));
  std::string out(key);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return out;
}

std::string shortcutChordText(const std::set<std::string>& mods, std::string_view key) {
  std::string out;
  // Each modifier brings its own plus sign, so {shift, primary} with delete gives Ctrl+Shift+Del,
  // and without modifiers only the key word is left.
  for (const auto& m : canonicalShortcutModsForSave(mods)) out += shortcutModifierDisplayWord(m) + "+";
  return out + shortcutKeyDisplayWord(key);
}

bool shortcutRunsOnKeyRelease(std::string_view actionId) {
  return std::find(kOnRelease.begin(), kOnRelease.end(), actionId) != kOnRelease.end();
}

}  // namespace zr
