/*
 * Pins the action table and the functions around it: the platform filter, key names, modifier
 * order, display words and the set of actions run on key release. The tests flatten groups to ids
 * with allActionEntries or index straight into them, so positions in the table are part of what
 * they check. The filter has to return a reduced copy, because the shared table is read again
 * after it. Nothing here needs a window or the core.
 */
#include "input/shortcuts/shortcut_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zr {
namespace {

std::vector<std::string> ids(const std::vector<KeyboardShortcutActionEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(ShortcutActions, TableIdsAreDistinctAndThePlatformViewDropsOnlyResetCanvas) {
  const auto all = ids(allActionEntries(kKeyboardShortcutActionGroups()));
  // A set drops repeats, so equal sizes mean that no id occurs twice.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  EXPECT_EQ(all.front(), "switch_display_next");
  EXPECT_EQ(all.back(), "switch_tab_prev");

  const auto groups = filterKeyboardShortcutActionGroupsForPlatform(ShortcutPlatformCapabilities{});
  // Fatal on a mismatch, since groups[1] below would read past the end of a shorter list.
  ASSERT_EQ(groups.size(), kKeyboardShortcutActionGroups().size());
  const auto offered = ids(allActionEntries(groups));
  // Default capabilities have resetCanvas off and nothing excluded, so exactly one entry goes.
  EXPECT_EQ(offered.size(), all.size() - 1);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "reset_canvas"), 0);
  EXPECT_EQ(groups[1].titleKey, "Control Actions");
  EXPECT_EQ(groups[1].children.size(), 9u);
}

TEST(ShortcutActions, DisplayGroupKeepsItsSubgroupsAroundTheDirectEntries) {
  const auto& display = kKeyboardShortcutActionGroups()[2];
  // Each child becomes one text, a subgroup marked by "sub:", so a single comparison covers kind,
  // order and id or title.
  std::vector<std::string> shape;
  for (const auto& c : display.children)
    shape.push_back(std::holds_alternative<KeyboardShortcutActionSubgroup>(c)
                        ? "sub:" + std::get<KeyboardShortcutActionSubgroup>(c).titleKey
                        : std::get<KeyboardShortcutActionEntry>(c).id);
  EXPECT_EQ(shape, (std::vector<std::string>{"sub:View Mode", "sub:Image Quality", "sub:Codec", "sub:Virtual display",
                                             "toggle_show_remote_cursor", "toggle_follow_remote_cursor",
                                             "toggle_follow_remote_window", "toggle_zoom_cursor",
                                             "toggle_quality_monitor", "toggle_mute", "toggle_enable_file_copy_paste",
                                             "toggle_disable_clipboard", "toggle_lock_after_session_end",
                                             "toggle_true_color", "sub:Privacy mode"}));
}

TEST(ShortcutActions, AnExcludedActionEmptiesItsSubgroupAndItsGroup) {
  ShortcutPlatformCapabilities caps;
  // The first id empties the "Virtual display" subgroup, taking the display group from 15 children
  // to 14. The other two empty "Chat", taking the table from 6 groups to 5.
  caps.excluded = {"plug_out_all_virtual_displays", "toggle_chat", "toggle_voice_call"};
  const auto groups = filterKeyboardShortcutActionGroupsForPlatform(caps);
  EXPECT_EQ(groups.size(), 5u);
  for (const auto& g : groups) EXPECT_NE(g.titleKey, "Chat");
  EXPECT_EQ(groups[2].children.size(), 14u);  // no "Virtual display" subgroup
  // The shared table still has all its groups after the filtering.
  EXPECT_EQ(kKeyboardShortcutActionGroups().size(), 6u);
}

TEST(ShortcutActions, KeyNamesCoverTheKeyboardPageOnly) {
  struct Case {
    uint32_t usage;
    std::optional<std::string> name;
  };
  // 0x70004 is page 7, usage 4. The last two cases keep usage 4 on other pages, so a lookup by the
  // lower half alone would fail here. Zero follows nine (0x26, then 0x27), and both Enter keys
  // share one name. 0x70046 comes right after F12 and catches a range that is one too long.
  const Case cases[] = {
      {0x70004, "a"},         {0x7001D, "z"},         {0x7001E, "digit1"},    {0x70026, "digit9"},
      {0x70027, "digit0"},    {0x70028, "enter"},     {0x70058, "enter"},     {0x7002A, "backspace"},
      {0x7002B, "tab"},       {0x7002C, "space"},     {0x7003A, "f1"},        {0x70045, "f12"},
      {0x70049, "insert"},    {0x7004C, "delete"},    {0x7004E, "page_down"}, {0x7004F, "arrow_right"},
      {0x70052, "arrow_up"},  {0x70029, std::nullopt}, {0x7002D, std::nullopt}, {0x70068, std::nullopt},
      {0x70046, std::nullopt}, {0x70059, std::nullopt}, {0x700E0, std::nullopt}, {0x0C0004, std::nullopt},
      {0x00004, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(physicalKeyName(c.usage), c.name) << std::hex << c.usage;
}

TEST(ShortcutActions, ModifiersComeOutInCanonicalOrder) {
  EXPECT_EQ(canonicalShortcutModsForSave({"alt", "primary", "shift"}),
            (std::vector<std::string>{"primary", "alt", "shift"}));
  EXPECT_EQ(canonicalShortcutModsForSave({}), std::vector<std::string>{});
  // "meta" is not among the modifier names, so it is dropped and not kept at the end.
  EXPECT_EQ(canonicalShortcutModsForSave({"meta", "shift", "ctrl"}), (std::vector<std::string>{"ctrl", "shift"}));
}

TEST(ShortcutActions, ChordsShowInTheirDisplayWords) {
  EXPECT_EQ(shortcutChordText({"primary", "alt", "shift"}, "delete"), "Ctrl+Alt+Shift+Del");
  EXPECT_EQ(shortcutChordText({"shift", "alt", "primary"}, "arrow_right"), "Ctrl+Alt+Shift+Right");
  // "primary" and "ctrl" are shown by the same word, so a chord with both repeats it.
  EXPECT_EQ(shortcutChordText({"primary", "ctrl"}, "p"), "Ctrl+Ctrl+P");
  EXPECT_EQ(shortcutKeyDisplayWord("digit0"), "0");
  EXPECT_EQ(shortcutKeyDisplayWord("f12"), "F12");
  EXPECT_EQ(shortcutKeyDisplayWord("page_down"), "PgDn");
  EXPECT_EQ(shortcutKeyDisplayWord("insert"), "Ins");
  EXPECT_EQ(shortcutChordText({}, "p"), "P");
}

TEST(ShortcutActions, SevenActionsRunOnKeyRelease) {
  int count = 0;
  // Each bool adds 0 or 1 to the count.
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups())) count += shortcutRunsOnKeyRelease(e.id);
  EXPECT_EQ(count, 7);
  EXPECT_TRUE(shortcutRunsOnKeyRelease("toggle_chat"));
  EXPECT_FALSE(shortcutRunsOnKeyRelease("toggle_view_only"));
}

}  // namespace
}  // namespace zr
