/*
 * Checks chord matching on its own, then drives two dispatchers of one window through presses,
 * repeats and releases. The fixture tracks the held keys in one set, which its matcher reads and
 * the tests pass on as the pressed keys; down and up update it before dispatching. Actions are
 * recorded per dispatcher, which shows whose action ran, not only that one did.
 */
#include "input/shortcuts/local_shortcut_dispatcher.h"

#include "testing/dialog_fixture.h"
#include "testing/log_capture.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::DialogWindow;

// Keyboard usages of USB HID under page 0x07, in the form physicalKeyName reads: 0x70019 gives
// 0x19 - 0x04 = 21, the letter v counted from a = 0. Keypad 1 (0x70059) has no name there.
constexpr uint32_t kCtrlL = 0x700E0, kShiftL = 0x700E1, kAltL = 0x700E2, kMetaL = 0x700E3;
constexpr uint32_t kV = 0x70019, kT = 0x70017, kP = 0x70013, kA = 0x70004, kKeypad1 = 0x70059;

ShortcutConfig config(const std::string& bindings, bool enabled = true, bool passThrough = false) {
  return ShortcutConfig::parse(std::string(R"({"enabled":)") + (enabled ? "true" : "false") +
                               R"(,"pass_through":)" + (passThrough ? "true" : "false") + R"(,"bindings":)" +
                               bindings + "}");
}

// Alt+A is bound twice to test precedence. The two bindings on p can't match, one for its empty
// modifier list and one because a held Control is reported as primary, not ctrl.
const std::string kBindings =
    R"([{"action":"toggle_view_only","mods":["primary","alt","shift"],"key":"v"},)"
    R"({"action":"switch_tab_next","mods":["primary","alt","shift"],"key":"t"},)"
    R"({"action":"no_mods","mods":[],"key":"p"},{"action":"only_ctrl","mods":["ctrl"],"key":"p"},)"
    R"({"action":"first","mods":["alt"],"key":"a"},{"action":"second","mods":["alt"],"key":"a"}])";

// In the row with a modifier more, Ctrl+Alt+A yields {primary, alt}, which differs from the {alt}
// of both bindings on a.
TEST(FrondShortcutMatch, MatchesTheExactChordOfTheFirstBinding) {
  struct Case {
    const char* what;
    ShortcutConfig cfg;
    uint32_t key;
    bool ctrl, alt, shift;
    std::optional<std::string> action;
  };
  const Case cases[] = {
      {"chord", config(kBindings), kV, true, true, true, "toggle_view_only"},
      {"a modifier short", config(kBindings), kV, true, true, false, std::nullopt},
      {"a modifier more", config(kBindings), kA, true, true, false, std::nullopt},
      {"first of two", config(kBindings), kA, false, true, false, "first"},
      {"no mods never", config(kBindings), kP, false, false, false, std::nullopt},
      {"ctrl alone never", config(kBindings), kP, true, false, false, std::nullopt},
      {"disabled", config(kBindings, false), kV, true, true, true, std::nullopt},
      {"pass-through", config(kBindings, true, true), kV, true, true, true, std::nullopt},
      {"unnamed key", config(R"([{"action":"x","mods":["alt"],"key":"digit1"}])"), kKeypad1, false, true, false,
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchFrondShortcut(c.cfg, c.key, c.ctrl, c.alt, c.shift), c.action) << c.what;
}

class Dispatchers : public ::testing::Test {
protected:
  DialogWindow w{false};
  std::vector<std::string> ranA, ranB;
  // Both are built on the same scope and therefore share firedKeys and keyUpActions. The vectors
  // they write to are declared earlier and outlive them.
  LocalFrondShortcutDispatcher a{w.scope(), [this](const std::string& id) { ranA.push_back(id); }};
  LocalFrondShortcutDispatcher b{w.scope(), [this](const std::string& id) { ranB.push_back(id); }};
  ShortcutConfig cfg = config(kBindings);
  std::set<uint32_t> held;

  // A key event as the key path hands it over while every modifier in `held` is down.
  LocalFrondShortcutDispatcher::Matcher matcher() {
    return [this](uint32_t key) {
      return matchFrondShortcut(cfg, key, held.count(kCtrlL) > 0, held.count(kAltL) > 0, held.count(kShiftL) > 0);
    };
  }
  bool down(LocalFrondShortcutDispatcher& d, uint32_t key, bool viewOnly = true) {
    held.insert(key);
    return d.tryDispatch(key, true, false, viewOnly, matcher());
  }
  bool repeat(LocalFrondShortcutDispatcher& d, uint32_t key) { return d.tryDispatch(key, false, false, true, matcher()); }
  bool up(LocalFrondShortcutDispatcher& d, uint32_t key) {
    held.erase(key);
    return d.tryDispatch(key, false, true, true, matcher());
  }
};

TEST_F(Dispatchers, AViewOnlyChordFiresOnceAndItsModifiersComeBackBeforeTheNextKey) {
  EXPECT_FALSE(down(a, kCtrlL));
  EXPECT_FALSE(down(a, kAltL));
  EXPECT_FALSE(down(a, kShiftL));
  EXPECT_TRUE(down(a, kV));
  EXPECT_EQ(ranA, std::vector<std::string>{"toggle_view_only"});
  EXPECT_TRUE(repeat(a, kV));
  EXPECT_TRUE(up(a, kV));
  EXPECT_EQ(ranA.size(), 1u);
  EXPECT_TRUE(a.viewOnlyShortcutPending());

  // View-only is off now: the key path meets the resynchronisation with every key.
  held.erase(kShiftL);
  // Shift is the incoming key and no longer held, so Ctrl and Alt are collected; the second call
  // finds the pending flag spent.
  EXPECT_TRUE(a.resumeModifiersAfterViewOnly(kShiftL, held));
  EXPECT_FALSE(a.resumeModifiersAfterViewOnly(kShiftL, held));
  EXPECT_TRUE(a.takeModifiersToRestore(kShiftL, false, held).empty());
  held.insert(kA);
  EXPECT_EQ(a.takeModifiersToRestore(kA, true, held), (std::vector<uint32_t>{kCtrlL, kAltL}));
  EXPECT_TRUE(a.takeModifiersToRestore(kA, true, held).empty());
}

TEST_F(Dispatchers, ModifiersLetGoInBetweenAreNotRestoredAndAModifierPressRestoresNothing) {
  held = {kCtrlL, kAltL, kMetaL};
  EXPECT_TRUE(a.tryDispatch(kV, true, false, true, [](uint32_t) { return std::optional<std::string>("toggle_mute"); }));
  a.resumeModifiersAfterViewOnly(kV, held);
  EXPECT_EQ(a.releasedModifiers(), (std::vector<uint32_t>{kCtrlL, kAltL, kMetaL}));
  held.erase(kAltL);
  // Shift is pressed after the collection, so it is absent from the list handed out for P; Alt is
  // dropped since it was let go.
  held.insert(kShiftL);
  EXPECT_TRUE(a.takeModifiersToRestore(kShiftL, true, held).empty());
  EXPECT_EQ(a.takeModifiersToRestore(kP, true, held), (std::vector<uint32_t>{kCtrlL, kMetaL}));
}

// switch_tab_next waits for the release, so ranA is still empty after the press. The entry in the
// shared map names a, which is why the release given to b runs in a.
TEST_F(Dispatchers, AReleaseActionRunsForTheSessionThatFiredItWhereverTheReleaseArrives) {
  held = {kCtrlL, kAltL, kShiftL};
  EXPECT_TRUE(down(a, kT));
  EXPECT_TRUE(ranA.empty());
  EXPECT_TRUE(b.tryDispatch(kT, false, false, false, {}));  // a repeat in the other session
  EXPECT_TRUE(up(b, kT));
  EXPECT_EQ(ranA, std::vector<std::string>{"switch_tab_next"});
  EXPECT_TRUE(ranB.empty());
  // The key is free again.
  EXPECT_FALSE(b.tryDispatch(kT, false, true, false, {}));
}

TEST_F(Dispatchers, AClearedSessionLosesItsReleaseActionButTheReleaseIsStillConsumed) {
  held = {kCtrlL, kAltL, kShiftL};
  EXPECT_TRUE(down(a, kT));
  // Removes the waiting action but keeps T in firedKeys, hence the release below still returns
  // true.
  a.clear();
  EXPECT_FALSE(a.viewOnlyShortcutPending());
  EXPECT_TRUE(up(a, kT));
  EXPECT_TRUE(ranA.empty());
}

TEST_F(Dispatchers, AMissedReleaseHealsAndOtherKeysPassThrough) {
  held = {kCtrlL, kAltL, kShiftL};
  EXPECT_TRUE(down(a, kV));
  // The release went elsewhere; the next press counts as a repeat.
  EXPECT_TRUE(down(a, kV));
  EXPECT_EQ(ranA.size(), 1u);
  EXPECT_TRUE(up(a, kV));
  EXPECT_FALSE(a.tryDispatch(kP, false, false, true, matcher()));  // a repeat of another key
  EXPECT_FALSE(a.tryDispatch(kP, true, false, true, {}));          // no matcher
  EXPECT_FALSE(up(a, kP));
}

TEST_F(Dispatchers, AFailingActionIsLoggedAndTheTablesStay) {
  // The failure is logged at debug level, which has to be enabled for the capture to receive it.
  QLoggingCategory::setFilterRules("zr.input.shortcuts.debug=true");
  testing::LogCapture log;
  // refresh runs at the press, so the exception is thrown inside tryDispatch. The key has already
  // been entered as fired by then, and its repeat and release are consumed as usual.
  LocalFrondShortcutDispatcher failing(w.scope(), [](const std::string&) { throw std::runtime_error("boom"); });
  EXPECT_TRUE(failing.tryDispatch(kV, true, false, true, [](uint32_t) { return std::optional<std::string>("refresh"); }));
  EXPECT_TRUE(log.mentions("Local shortcut failed for refresh: boom"));
  EXPECT_TRUE(failing.tryDispatch(kV, false, false, true, {}));
  EXPECT_TRUE(failing.tryDispatch(kV, false, true, true, {}));
}

}  // namespace
}  // namespace zr
