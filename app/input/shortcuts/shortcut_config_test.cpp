/*
 * Follows the configuration from plain text, through the window's store, to the per-session
 * handlers. The store runs once over the fixture's core and once over HeldStorage, which stops an
 * edit between its write and the landing, the point where two edits could overlap. Store tests
 * compare the exact stored text, so key order and untouched keys count as part of the result. The
 * model tests let the window go idle before they look at what ran, because refreshers are
 * coroutines.
 */
#include "input/shortcuts/shortcut_config.h"
#include "input/shortcuts/shortcut_model.h"
#include "input/shortcuts/shortcut_store_fixture.h"

#include "testing/dialog_fixture.h"
#include "testing/flows.h"
#include "testing/log_capture.h"
#include "testing/pump.h"

#include <gtest/gtest.h>

#include <deque>

namespace zr {
namespace {

using testing::DialogWindow;
using testing::runFlow;
using testing::startFlow;

std::vector<std::string> actionsOf(const std::vector<OJson>& bindings) {
  std::vector<std::string> out;
  // Reading a const object with [] requires the key to exist. The lists passed here have all been
  // through the binding check, which guarantees an "action" text.
  for (const auto& b : bindings) out.push_back(b["action"].get<std::string>());
  return out;
}

// One stored text with the flags and action ids its parse must give; `name` also becomes the end
// of the test's name.
struct ParseCase {
  const char* name;
  std::string text;
  bool enabled;
  bool passThrough;
  std::vector<std::string> actions;
};

class ShortcutParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ShortcutParse, ReadsTheStoredText) {
  const auto& c = GetParam();
  const auto config = ShortcutConfig::parse(c.text);
  EXPECT_EQ(config.enabled(), c.enabled);
  EXPECT_EQ(config.passThrough(), c.passThrough);
  EXPECT_EQ(actionsOf(config.bindings()), c.actions);
}

// A valid binding in exactly the form that encode writes, without spaces. It is spliced into
// stored texts and compared character by character, so reformatting it would break those tests.
const std::string kP = R"({"action":"screenshot","mods":["primary","alt"],"key":"p"})";

// In "text true", a text and a number are not JSON booleans, so both flags stay off. In "bad
// elements skipped", a has an unknown modifier, b a numeric key, c a text in place of the modifier
// list, and 7 is no object. d passes with no modifiers, and e passes although it repeats one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutParse,
    ::testing::Values(
        ParseCase{"unset", "", false, false, {}}, ParseCase{"not json", "{enabled", false, false, {}},
        ParseCase{"not an object", "[1,2]", false, false, {}},
        ParseCase{"flags", R"({"enabled":true,"pass_through":true})", true, true, {}},
        ParseCase{"text true", R"({"enabled":"true","pass_through":1})", false, false, {}},
        ParseCase{"bindings object", R"({"enabled":true,"bindings":{"a":)" + kP + "}}", true, false, {}},
        ParseCase{"bad elements skipped",
                  R"({"bindings":[{"action":"a","mods":["meta"],"key":"p"},{"action":"b","mods":[],"key":5},)"
                  R"({"action":"c","mods":"primary","key":"p"},7,{"action":"d","mods":[],"key":"p"},)"
                  R"({"action":"e","mods":["shift","shift"],"key":"p"}]})",
                  false,
                  false,
                  {"d", "e"}}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names may hold only letters, digits and underscores.
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

TEST(ShortcutBindings, ReaderCopiesEveryEntryAndSeedingAsksForAMissingKeyOnly) {
  const OJson raw = OJson::parse(R"([{"action":"x","mods":["alt"],"key":"p","note":"kept"}])");
  auto maps = shortcutBindingMapsFrom(raw);
  ASSERT_EQ(maps.size(), 1u);
  // Comparing the dumps shows that the unknown "note" and the key order survive the copy.
  EXPECT_EQ(maps[0].dump(), raw[0].dump());
  EXPECT_TRUE(shouldSeedDefaultShortcutBindings(OJson::object()));
  EXPECT_FALSE(shouldSeedDefaultShortcutBindings(OJson::parse(R"({"bindings":[]})")));
  // Null still counts as a present key, so it asks for no defaults.
  EXPECT_FALSE(shouldSeedDefaultShortcutBindings(OJson::parse(R"({"bindings":null})")));
  EXPECT_EQ(actionsOf(filterDefaultBindingsForPlatform(
                OJson::parse(R"([{"action":"reset_canvas","mods":["alt"],"key":"r"},)" + kP + "]"),
                currentPlatformCapabilities())),
            std::vector<std::string>{"screenshot"});
}

TEST(ShortcutBindings, PlatformViewHidesOnlyActionsThePlatformLacks) {
  const auto config = ShortcutConfig::parse(
      R"({"enabled":true,"bindings":[{"action":"reset_canvas","mods":["alt"],"key":"r"},)"
      R"({"action":"from_a_newer_build","mods":["alt"],"key":"n"},)" +
      kP + "]}");
  // The parse keeps every valid binding, whatever the platform offers.
  EXPECT_EQ(actionsOf(config.bindings()), (std::vector<std::string>{"reset_canvas", "from_a_newer_build", "screenshot"}));
  const auto active = config.forPlatform(currentPlatformCapabilities());
  EXPECT_TRUE(active.enabled());
  // forPlatform takes away the table's hidden ids and does not look for known ones.
  // "from_a_newer_build" is in no table, so it stays, while "reset_canvas" goes.
  EXPECT_EQ(actionsOf(active.bindings()), (std::vector<std::string>{"from_a_newer_build", "screenshot"}));
}

// The window's store over the real core stand-in.
using ShortcutStoreCore = testing::StoredShortcuts;

// "enabled" comes first because setEnabled sets it before it seeds the bindings, and the ordered
// object keeps insertion order.
const std::string kSeeded = std::string(R"({"enabled":true,"bindings":)") + testing::kDefaultBindingsText + "}";

TEST_F(ShortcutStoreCore, FirstEnablingSeedsTheDefaultsAndTellsTheCore) {
  EXPECT_FALSE(ShortcutModel::isEnabled(w.scope()));
  w.core().reset();
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true));
  EXPECT_EQ(stored(), kSeeded);
  EXPECT_EQ(w.core().calls("main_reload_keyboard_shortcuts"), 1);
  EXPECT_TRUE(ShortcutModel::isEnabled(w.scope()));
  EXPECT_EQ(ShortcutModel::config(w.scope(), true).bindings().size(), 9u);

  // Disabling and enabling again keep the list as it is.
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), false));
  // The 17 characters run up to the comma after false, so this shows the flag changed in place
  // with another key still behind it.
  EXPECT_EQ(stored().substr(0, 17), R"({"enabled":false,)");
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true));
  EXPECT_EQ(stored(), kSeeded);
}

TEST_F(ShortcutStoreCore, WritersKeepUnknownKeysAndTheirOrderAndDropInvalidBindings) {
  // The first binding is invalid because of "meta"; "theme" and "z" are keys that no writer here
  // knows.
  store(R"({"theme":{"x":1.0},"enabled":false,"bindings":[{"action":"a","mods":["meta"],"key":"p"},)" + kP +
        R"(],"z":null})");
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true));
  // Assigning to an existing key keeps its place, so "enabled" stays between its neighbours. 1.0
  // must not turn into 1.
  EXPECT_EQ(stored(), R"({"theme":{"x":1.0},"enabled":true,"bindings":[)" + kP + R"(],"z":null})");
  runFlow(w.scope(), ShortcutModel::setPassThrough(w.scope(), true));
  // "pass_through" is new to the object and therefore goes to the end.
  EXPECT_EQ(stored(), R"({"theme":{"x":1.0},"enabled":true,"bindings":[)" + kP + R"(],"z":null,"pass_through":true})");
  EXPECT_TRUE(ShortcutModel::isPassThrough(w.scope()));
}

TEST_F(ShortcutStoreCore, EmptyOrNullBindingsAreNeverSeeded) {
  store(R"({"bindings":[]})");
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true));
  // "enabled" was missing, so it lands behind the bindings.
  EXPECT_EQ(stored(), R"({"bindings":[],"enabled":true})");
  store(R"({"bindings":null})");
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true));
  // The binding reader returns an empty list for anything that is no array, so null is stored as
  // [].
  EXPECT_EQ(stored(), R"({"bindings":[],"enabled":true})");
}

TEST_F(ShortcutStoreCore, AMalformedStoreIsReplacedByTheOneSwitch) {
  // Both this text and the array below decode to an empty object, so the result holds just the key
  // that the edit sets.
  store("{not json");
  EXPECT_FALSE(ShortcutModel::isEnabled(w.scope()));
  runFlow(w.scope(), ShortcutModel::setPassThrough(w.scope(), true));
  EXPECT_EQ(stored(), R"({"pass_through":true})");
  store("[true]");
  runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), false));
  EXPECT_EQ(stored(), R"({"enabled":false})");
}

TEST_F(ShortcutStoreCore, TheCacheFollowsEveryChangeOfTheStore) {
  EXPECT_FALSE(ShortcutModel::config(w.scope()).enabled());
  store(R"({"enabled":true})");
  EXPECT_TRUE(ShortcutModel::config(w.scope()).enabled());
  store("");
  // config compares the text on every call, so a changed text is enough to renew the views. Asking
  // for the active view shows that it is renewed along with the full one.
  EXPECT_FALSE(ShortcutModel::config(w.scope(), true).enabled());
}

// A store whose writes land only when the test lets them.
class HeldStorage : public ShortcutStorage {
public:
  explicit HeldStorage(WindowScope& scope) : scope_(scope) {}
  std::string text;
  std::string defaultList = R"([{"action":"screenshot","mods":["primary"],"key":"p"}])";
  int reloads = 0;
  // One entry for each read, so a test can tell whether an edit has got as far as reading.
  std::vector<std::string> reads;
  // A write that was asked for but has not reached `text`; completing `done` ends the edit's wait.
  struct Pending {
    std::string text;
    SharedCompleter<void> done;
  };
  std::deque<Pending> pending;

  std::string read() override {
    reads.push_back(text);
    return text;
  }
  CoreFuture<void> write(const std::string& t) override {
    // `text` stays as it is here, so a read before landNext still gives the old content.
    pending.push_back({t, SharedCompleter<void>(scope_)});
    return pending.back().done.future();
  }
  void reload() override { ++reloads; }
  std::string defaults() override { return defaultList; }
  // Lands the oldest write; there must be one, as the front of an empty deque is undefined. The
  // entry is copied out and removed before the events run, because a resumed edit may append its
  // own write. `text` is set before `done` completes, so the next edit reads what this one stored.
  void landNext() {
    Pending p = pending.front();
    pending.pop_front();
    text = p.text;
    p.done.complete();
    QCoreApplication::processEvents();
  }

private:
  WindowScope& scope_;
};

class ShortcutStoreHeld : public ::testing::Test {
protected:
  DialogWindow w{false};
  // Both pointers only observe: the store owns the storage, and the locator holds the store.
  HeldStorage* storage = nullptr;
  ShortcutStore* store = nullptr;
  void SetUp() override {
    auto s = std::make_unique<HeldStorage>(w.scope());
    // Taken before the move, which leaves `s` null.
    storage = s.get();
    // Put in place before any model call, so that ShortcutStore::of finds this store and makes
    // none over the core.
    store = w.scope().locator().put(std::make_shared<ShortcutStore>(w.scope(), std::move(s))).get();
  }
};

TEST_F(ShortcutStoreHeld, TwoEditsOverlappingAcrossTheWriteBothLand) {
  storage->text = R"({"enabled":true,"bindings":[]})";
  auto first = startFlow(w.scope(), ShortcutModel::setPassThrough(w.scope(), true));
  auto second = startFlow(w.scope(), store->edit([](const std::string& stored) {
    OJson o = decodeShortcutObject(stored);
    o["bindings"].push_back(OJson::parse(kP));
    return o;
  }));
  QCoreApplication::processEvents();
  // The second edit has not read the store while the first write is under way.
  ASSERT_EQ(storage->pending.size(), 1u);
  // One read, made by the first edit: the second is still waiting for its turn.
  EXPECT_EQ(storage->reads.size(), 1u);
  storage->landNext();
  // The second write can appear only after the first has landed and the turn has passed on.
  ASSERT_TRUE(testing::pumpUntil([&] { return storage->pending.size() == 1; }));
  storage->landNext();
  ASSERT_TRUE(testing::pumpUntil([&] { return first->done() && second->done(); }));
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  // "pass_through" comes from the first edit and the binding from the second. Had the second read
  // before the first landed, its write would have lost "pass_through".
  EXPECT_EQ(storage->text, R"({"enabled":true,"bindings":[)" + kP + R"(],"pass_through":true})");
  EXPECT_EQ(storage->reloads, 2);
}

TEST_F(ShortcutStoreHeld, DefaultsThatAreNoListFailTheEnablingBeforeAnythingIsStored) {
  // Valid JSON but no array, so platformDefaults throws inside `change`, ahead of the write.
  storage->defaultList = R"({"action":"screenshot"})";
  auto flow = startFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true));
  ASSERT_TRUE(testing::pumpUntil([&] { return flow->done(); }));
  EXPECT_TRUE(flow->error);
  EXPECT_TRUE(storage->pending.empty());
  EXPECT_EQ(storage->reloads, 0);
  // A failed edit gives its turn to the next one.
  auto next = startFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), false));
  ASSERT_TRUE(testing::pumpUntil([&] { return storage->pending.size() == 1; }));
  storage->landNext();
  ASSERT_TRUE(testing::pumpUntil([&] { return next->done(); }));
  // Nothing was stored before, so this edit starts from an empty object. Disabling never asks for
  // the defaults, so the bad list does not matter to it.
  EXPECT_EQ(storage->text, R"({"enabled":false})");
}

// The per-session model.
class ShortcutModelTest : public ::testing::Test {
protected:
  DialogWindow w{false};
  bool live = true;
  // Declared after `w` and `live`, since it is built from the window's scope and its callback
  // reads `live`. A test closes the session by setting `live` to false.
  ShortcutModel model{w.scope(), [this] { return live; }};
  std::vector<std::string> ran;
};

TEST_F(ShortcutModelTest, ATriggerRunsTheRefresherThenTheHandlerItLeftInPlace) {
  model.register_("toggle_mute", [this] { ran.push_back("old handler"); });
  model.registerRefresher({"toggle_mute", "refresh"}, [this]() -> QCoro::Task<> {
    ran.push_back("refresher");
    // Swaps the handler while the trigger is under way. The model has to look the handler up after
    // the refresher ends, or "old handler" would run.
    model.register_("toggle_mute", [this] { ran.push_back("new handler"); });
    co_return;
  });
  model.onTriggered("toggle_mute");
  ASSERT_TRUE(w.idle());
  EXPECT_EQ(ran, (std::vector<std::string>{"refresher", "new handler"}));
}

TEST_F(ShortcutModelTest, ARefresherThatReplacesItselfStopsThatTrigger) {
  model.register_("toggle_mute", [this] { ran.push_back("handler"); });
  model.registerRefresher({"toggle_mute"}, [this]() -> QCoro::Task<> {
    ran.push_back("refresher");
    // When this refresher ends, another one is registered for the action. The trigger then stops,
    // although the handler is still in place.
    model.registerRefresher({"toggle_mute"}, []() -> QCoro::Task<> { co_return; });
    co_return;
  });
  model.onTriggered("toggle_mute");
  ASSERT_TRUE(w.idle());
  EXPECT_EQ(ran, std::vector<std::string>{"refresher"});
}

TEST_F(ShortcutModelTest, MissingAndFailingHandlersOnlyWriteDebugLines) {
  // Switches on the category's debug lines for the capture; filter rules apply to the whole
  // process.
  QLoggingCategory::setFilterRules("zr.input.shortcuts.debug=true");
  testing::LogCapture log;
  model.onTriggered("codec_vp9");
  model.onTriggered("codec_vp9");
  model.register_("refresh", []() -> QCoro::Task<> {
    // The co_return behind the throw is never reached, but it makes the lambda a coroutine, so the
    // exception is kept in the task and does not leave the call itself.
    throw std::runtime_error("core said no");
    co_return;
  });
  model.onTriggered("refresh");
  ASSERT_TRUE(w.idle());
  // Each trigger without a handler writes its own line, the repeated one too.
  EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), "shortcut_triggered: no handler for codec_vp9"), 2);
  EXPECT_TRUE(log.mentions("shortcut_triggered: handler failed for refresh: core said no"));
  EXPECT_FALSE(model.hasHandler("codec_vp9"));
}

TEST_F(ShortcutModelTest, AClosedSessionRegistersAndRunsNothing) {
  model.register_("toggle_mute", [this] { ran.push_back("handler"); });
  live = false;
  model.register_("refresh", [this] { ran.push_back("refresh"); });
  model.registerRefresher({"refresh"}, []() -> QCoro::Task<> { co_return; });
  EXPECT_FALSE(model.hasHandler("refresh"));
  EXPECT_FALSE(model.hasRefresher("refresh"));
  // This handler was registered while the session was live, so it is the check at the trigger that
  // keeps it from running.
  model.onTriggered("toggle_mute");
  ASSERT_TRUE(w.idle());
  EXPECT_TRUE(ran.empty());
  model.clear();
  EXPECT_FALSE(model.hasHandler("toggle_mute"));
}

TEST_F(ShortcutModelTest, ASessionClosedWhileTheRefresherRunsSkipsTheHandler) {
  model.register_("toggle_mute", [this] { ran.push_back("handler"); });
  model.registerRefresher({"toggle_mute"}, [this]() -> QCoro::Task<> {
    // The session was live when the trigger began, so the model has to ask again once the
    // refresher is done.
    live = false;
    co_return;
  });
  model.onTriggered("toggle_mute");
  ASSERT_TRUE(w.idle());
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace zr
