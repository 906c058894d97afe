/*
 * Checks the option rules as plain functions first, then the helpers that talk to the core. The
 * second group runs over a scripted bridge: a test sets the core's answers, calls the helper and
 * inspects the results, recorded calls and arguments. A manual clock drives the timers, and
 * pumpUntil lets spawned coroutines proceed until a condition holds.
 */
#include "foundation/options/options.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// The lower-case values show that only the exact letters count: "n" leaves an "enable-" key on,
// and "y" leaves an "allow-" key off.
TEST(BooleanOptions, ReadingFollowsTheKeysRule) {
  struct Case {
    const char* key;
    const char* value;
    bool expected;
  } cases[] = {
      {"enable-file-transfer", "", true},
      {"enable-file-transfer", "N", false},
      {"enable-file-transfer", "n", true},
      {"allow-auto-disconnect", "", false},
      {"allow-auto-disconnect", "Y", true},
      {"allow-auto-disconnect", "y", false},
      {"stop-service", "", false},
      {"stop-service", "Y", true},
      {"direct-server", "N", false},
      {"force-always-relay", "", false},
      {"view-only", "", true},
      {"view-only", "no", true},
      {"view-only", "N", false},
  };
  for (const auto& c : cases) EXPECT_EQ(option2bool(c.key, c.value), c.expected) << c.key << "=" << c.value;
}

// Lists the text expected from a standard and a custom client. The punch keys give the same text
// for both, unlike "enable-audio", whose true is "" or "Y".
TEST(BooleanOptions, WritingDependsOnTheClientAndReadsBack) {
  struct Case {
    const char* key;
    bool value;
    const char* standard;
    const char* custom;
  } cases[] = {
      {"enable-audio", true, "", "Y"},
      {"enable-audio", false, "N", "N"},
      {"enable-webrtc", true, "Y", "Y"},
      {"enable-udp-punch", false, "N", "N"},
      {"enable-ipv6-punch", true, "Y", "Y"},
      {"allow-auto-disconnect", true, "Y", "Y"},
      {"allow-auto-disconnect", false, "", "N"},
      {"stop-service", false, "", "N"},
      {"direct-server", true, "Y", "Y"},
      {"view-only", true, "Y", "Y"},
      {"view-only", false, "N", "N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool2option(c.key, c.value, false), c.standard) << c.key;
    EXPECT_EQ(bool2option(c.key, c.value, true), c.custom) << c.key;
    // Reading back must return the original value for either client, so the two functions cannot
    // drift apart unnoticed.
    EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, false)), c.value) << c.key;
    EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, true)), c.value) << c.key;
  }
}

// Pins the count, both ends and the places of "kz" and "vn", so that inserting, removing or
// reordering entries before them shows up.
TEST(Locales, FortyThreeInTheirOrderWithTheOwnCodes) {
  EXPECT_EQ(std::size(kSupportedLocales), 43u);
  EXPECT_EQ(kSupportedLocales[0], "en_US");
  EXPECT_EQ(kSupportedLocales[19], "kz");
  EXPECT_EQ(kSupportedLocales[27], "vn");
  EXPECT_EQ(kSupportedLocales[42], "hr");
}

}  // namespace
}  // namespace zr

#include "testing/core_fixture.h"
#include "testing/pump.h"
#include "foundation/util/helpers.h"
#include "foundation/util/remote_block.h"
#include "foundation/util/wakelock.h"
#include "foundation/async/async.h"

#include <corvidex/keep_awake.h>

namespace zr {
namespace {

// The members are built in declaration order, and that order matters: clock refers into scope, and
// options takes both scope and info.
class OverCore : public ::testing::Test, protected testing::BridgeFixture {
protected:
  WindowScope scope{0, std::make_unique<ManualClock>()};
  // The cast is valid because the scope was given a ManualClock on the line before.
  ManualClock& clock = static_cast<ManualClock&>(scope.clock());
  ClientInfo info{*bridge};
  Options options{scope, *bridge, info};
  OverCore() { bridge->platform().setFlowGuard(scope.guard()); }
};

// Every translation answers "T", so the result shows how the text was split: two pieces give "T:
// T".
TEST_F(OverCore, FailedToTextsAreTranslatedPieceByPiece) {
  core.script("translate", {{"sync", "T"}});
  EXPECT_EQ(translate(*bridge, "Failed to connect: timed out", "de"), "T: T");
  EXPECT_EQ(core.calls("translate"), 2);
  EXPECT_EQ(core.lastArgs("translate"), nlohmann::json::array({"timed out", "de"}));
  // No ": " here, and the next text has one but not the prefix; each is passed on whole, which
  // raises the count from 2 to 4.
  EXPECT_EQ(translate(*bridge, "Failed to connect", "de"), "T");
  EXPECT_EQ(translate(*bridge, "Error: Failed to x", "de"), "T");
  EXPECT_EQ(core.calls("translate"), 4);
}

// Two empty answers lead to two calls; the first real name makes the third, and the last request
// is served from the cache.
TEST_F(OverCore, AppNameIsAskedAgainWhileEmpty) {
  core.script("main_get_app_name_sync", {{"sync", ""}});
  info.appName();
  info.appName();
  EXPECT_EQ(core.calls("main_get_app_name_sync"), 2);
  core.script("main_get_app_name_sync", {{"sync", "ZantorRemoteHost"}});
  EXPECT_EQ(info.appName(), "ZantorRemoteHost");
  info.appName();
  EXPECT_EQ(core.calls("main_get_app_name_sync"), 3);
}

TEST_F(OverCore, WhitelistsAndBuiltInSwitches) {
  // Only the empty text and the single comma count as empty; two commas already do not.
  for (auto [value, notEmpty] : {std::pair{"", false}, {",", false}, {",,", true}, {"10.0.0.1", true}}) {
    core.script("main_get_option_sync", {{"sync", value}});
    EXPECT_EQ(options.whitelistNotEmpty(), notEmpty) << value;
  }
  core.script("main_get_buildin_option", {{"sync", "Y"}});
  EXPECT_TRUE(options.isChangeIdDisabled());
  // Makes sure that the switch asks for its own key, since the scripted "Y" would answer any.
  EXPECT_EQ(core.lastArgs("main_get_buildin_option")[0], "disable-change-id");
}

// Starting stores the empty text rather than "N", because the client is a standard one here;
// stopping stores "Y".
TEST_F(OverCore, StartingTheServiceStoresTheUnsetValue) {
  options.start_service(true);
  // start_service returns before the write is done, so the call has to be awaited by pumping.
  ASSERT_TRUE(testing::pumpUntil([&] { return core.calls("main_set_option") == 1; }));
  EXPECT_EQ(core.lastArgs("main_set_option"), nlohmann::json::array({"stop-service", ""}));
  options.start_service(false);
  ASSERT_TRUE(testing::pumpUntil([&] { return core.calls("main_set_option") == 2; }));
  EXPECT_EQ(core.lastArgs("main_set_option"), nlohmann::json::array({"stop-service", "Y"}));
}

// Leaves out the entry made of the given application name and " Printer". An answer that is not an
// array, or is empty, gives an empty list.
TEST_F(OverCore, PrinterListLeavesOutTheOwnPrinter) {
  core.script("main_get_printer_names", {{"sync", R"(["A", "ZantorRemote Printer", "B"])"}});
  EXPECT_EQ(getPrinterNames(*bridge, "ZantorRemote"), (std::vector<std::string>{"A", "B"}));
  core.script("main_get_printer_names", {{"sync", "{}"}});
  EXPECT_TRUE(getPrinterNames(*bridge, "ZantorRemote").empty());
  core.script("main_get_printer_names", {{"sync", ""}});
  EXPECT_TRUE(getPrinterNames(*bridge, "ZantorRemote").empty());
}

TEST_F(OverCore, WakelockIsHeldWhileAnyKeyIs) {
  // Other holders may exist in the process, so the counts are compared with this starting value.
  const int before = cvx::keep_awake::holders();
  {
    WakelockManager w(options);
    w.enable("a");
    w.enable("b");
    // Two keys share one lock; it is released only when the second key goes.
    EXPECT_EQ(cvx::keep_awake::holders(), before + 1);
    w.disable("a");
    EXPECT_TRUE(w.holdsLock());
    w.disable("b");
    EXPECT_FALSE(w.holdsLock());
    EXPECT_EQ(cvx::keep_awake::holders(), before);
    // From here the local option reads as off, so enabling a new key must not take the lock.
    core.script("main_get_local_option", {{"sync", "N"}});
    w.enable("c");
    EXPECT_FALSE(w.holdsLock()) << "the option forbids keeping awake";
  }
  EXPECT_EQ(cvx::keep_awake::holders(), before);
}

TEST_F(OverCore, RemoteInputBlocksWhenThePeersMouseMovedJustBefore) {
  // The peer's mouse last moved 50 ms ago in the first round and 500 ms ago in the second; only
  // the recent movement blocks.
  for (auto [ago, blocked] : {std::pair{50.0, true}, {500.0, false}}) {
    core.script(
        "main_get_mouse_time",
        {{"replies", nlohmann::json::array({nlohmann::json::array({0, static_cast<double>(clock.nowMs()) - ago})})}});
    // Starts with the opposite of the expected value, so the final check passes only if it really
    // changes.
    auto block = std::make_shared<Observable<bool>>(!blocked);
    const auto checks = core.calls("main_check_mouse_time");
    scope.spawn(shouldBeBlocked(scope, *bridge, block));
    // Waits until the coroutine has reached its timer, as advancing the clock earlier would have
    // nothing to fire.
    ASSERT_TRUE(testing::pumpUntil([&] { return clock.pendingTimers() == 1; }));
    EXPECT_EQ(core.calls("main_check_mouse_time"), checks + 1);
    // The count spans both rounds: 0 in the first, and 1 in the second from the round before. The
    // time is thus read only after the wait.
    EXPECT_EQ(core.calls("main_get_mouse_time"), 0 + (ago == 500.0));
    clock.advance(std::chrono::milliseconds(120));
    const bool want = blocked;  // clang 14 cannot capture a structured binding
    ASSERT_TRUE(testing::pumpUntil([&] { return block->value() == want; })) << ago;
  }
}

// A common answer of "true" or "false" decides alone, which the first two cases show by pairing it
// with a mode that would say the opposite. If it is empty, the mode decides, and "custom" depends
// on the allow text.
TEST_F(OverCore, BlockingRuleOfTheSettingsPages) {
  struct Case {
    const char* common;
    const char* mode;
    const char* allow;
    bool expected;
  } cases[] = {{"true", "view", "", false}, {"false", "full", "", true}, {"", "view", "", true},
               {"", "full", "", false},     {"", "custom", "", true},    {"", "custom", "Y", false}};
  for (const auto& c : cases) {
    core.script("main_get_common", {{"replies", nlohmann::json::array({nlohmann::json::array({0, c.common})})}});
    core.script("main_get_option_sync", {{"sync", c.mode}});
    std::optional<bool> result;
    // The lambda captures nothing and takes references as parameters, because captures would die
    // with the temporary lambda while the coroutine is still running.
    scope.spawn([](Corvidex& b, std::optional<bool>& out) -> QCoro::Task<> { out = co_await canBeBlocked(b); }(*bridge,
                                                                                                               result));
    // The mode and the allow text come from the same core call, so the custom cases replace its
    // answer after the coroutine has been spawned.
    if (std::string(c.mode) == "custom") core.script("main_get_option_sync", {{"sync", c.allow}});
    ASSERT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, c.expected) << c.common << "/" << c.mode << "/" << c.allow;
  }
}

}  // namespace
}  // namespace zr
