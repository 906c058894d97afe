// The calling machinery against the real stand-in core, through dlopen and dlsym.
#include "testing/core_fixture.h"
#include "bridge/corvidex_impl.h"
#include "testing/pump.h"

#include <corvidex/ports.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

using nlohmann::json;
using zr::testing::BridgeFixture;
using zr::testing::pumpUntil;

namespace zr {
namespace {

// Protected inheritance hands the test bodies the fixture's bridge and core, as TEST_F classes
// derive from this one.
class Bridge : public ::testing::Test, protected BridgeFixture {};

template <class T>
std::exception_ptr awaitFailure(CoreFuture<T> f) {
  EXPECT_TRUE(pumpUntil([&] { return f.isReady(); }));
  return f.error();
}

// Two calls of one operation cost one lookup, so a found address is kept. A failure must not be
// kept: the hidden export throws, and once it is back the next call looks again, which makes 2
// lookups.
TEST_F(Bridge, LooksAnExportUpOnceAndRetriesAfterAFailedLookup) {
  EXPECT_EQ(bridge->translate("Close", "en"), "Close");
  EXPECT_EQ(bridge->translate("Open", "en"), "Open");
  EXPECT_EQ(core.lookups("wire_translate"), 1);

  core.hide("wire_main_get_app_name_sync");
  EXPECT_THROW(bridge->mainGetAppNameSync(), CoreCallError);
  core.unhide("wire_main_get_app_name_sync");
  EXPECT_FALSE(bridge->mainGetAppNameSync().empty());
  EXPECT_EQ(core.lookups("wire_main_get_app_name_sync"), 2);
}

// However a synchronous call ends, its result object must be freed once: zero times would leak it,
// twice would free memory already given back.
TEST_F(Bridge, ReleasesTheResultObjectExactlyOnceOnEveryPath) {
  struct Case {
    const char* name;
    json script;
    // Empty when the call must return; otherwise the code that the thrown error must carry.
    std::optional<std::string> code;
    // Left empty when the text is not to be compared.
    std::string message;
  };
  // EXECUTE_SYNC stands for an error the core reported as text. EXECUTE_SYNC_ABORT stands for a
  // result the bridge could not use, whether ok is false or not.
  const Case cases[] = {
      {"success", {{"sync", "hello"}}, std::nullopt, ""},
      {"core failure", {{"sync", "no such peer"}, {"ok", false}}, "EXECUTE_SYNC", "no such peer"},
      {"wrong kind", {{"sync", 42}}, "EXECUTE_SYNC_ABORT", "expected text, got integer 42"},
      {"failure without text", {{"sync", 5}, {"ok", false}}, "EXECUTE_SYNC_ABORT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case afresh, so the freed count compared below belongs to a single call.
    core.reset();
    core.script("translate", c.script);
    try {
      EXPECT_EQ(bridge->translate("k", "en"), "hello");
      // Reached only without a throw, so a case that expects a code fails here.
      EXPECT_FALSE(c.code);
    } catch (const CoreCallError& e) {
      ASSERT_TRUE(c.code);
      EXPECT_EQ(e.code(), *c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(e.message(), c.message);
      }
      if (*c.code == "EXECUTE_SYNC") {
        EXPECT_TRUE(e.details().isNone());
      }
    }
    EXPECT_EQ(core.freedResults(), 1);
  }
}

// A reply is a list that starts with its action: 0 carries a value, 1 an error with code, message
// and optional details, 2 a close. A future takes one message, so a close or an unknown action is
// a failure, and of two values "first" wins. Details that were not sent print as null.
TEST_F(Bridge, FutureFollowsTheReplyRules) {
  struct Case {
    const char* name;
    json replies;
    std::optional<std::string> value;
    std::string failure;  // what() of the failure
  };
  const Case cases[] = {
      {"value", json::array({json::array({0, "v1"})}), "v1", ""},
      {"error without details", json::array({json::array({1, "E_CODE", "broken"})}), std::nullopt,
       "CoreCallError(E_CODE, broken, null)"},
      {"error with details", json::array({json::array({1, "E", "m", json::array({1, 2})})}), std::nullopt,
       "CoreCallError(E, m, [1, 2])"},
      {"unknown action", json::array({json::array({7})}), std::nullopt, "Unsupported message, action=7 raw=[7]"},
      {"close on a future", json::array({json::array({2})}), std::nullopt, "the core closed the reply of a future"},
      {"undecodable value", json::array({json::array({0, true})}), std::nullopt, "expected text, got boolean true"},
      {"only the first message counts", json::array({json::array({0, "first"}), json::array({0, "second"})}), "first",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core.script("main_get_option", {{"replies", c.replies}});
    auto f = bridge->mainGetOption("key");
    ASSERT_TRUE(pumpUntil([&] { return f.isReady(); }));
    if (c.value) {
      EXPECT_EQ(f.get(), *c.value);
    } else {
      try {
        f.get();
        // ADD_FAILURE records the failure without throwing, so a get() that wrongly returns does
        // not end up in the handler below.
        ADD_FAILURE() << "expected a failure";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.failure);
      }
    }
  }
}

// The silent script withholds the reply and so separates two facts: the core has been called by
// the time the future exists, and the future is not ready until a reply arrives.
TEST_F(Bridge, FutureCallsTheCoreBeforeReturning) {
  core.script("main_get_option", {{"silent", true}});
  auto f = bridge->mainGetOption("key");
  EXPECT_EQ(core.calls("main_get_option"), 1);
  EXPECT_FALSE(f.isReady());
}

// Each write is awaited before the read that checks it. The second round stores an empty text,
// which must replace "1" and not be ignored.
TEST_F(Bridge, FutureRoundTripsThroughACoreThreadWithoutScripts) {
  EXPECT_NO_THROW(zr::testing::await(bridge->setLocalFrondOption("bridge-test", "1")));
  EXPECT_EQ(bridge->getLocalFrondOption("bridge-test"), "1");
  EXPECT_NO_THROW(zr::testing::await(bridge->setLocalFrondOption("bridge-test", "")));
  EXPECT_EQ(bridge->getLocalFrondOption("bridge-test"), "");
}

struct Collected {
  std::vector<std::string> items;
  std::string error;
  bool done = false;
  // An error with an empty text would not count as an end, so waiting on this needs failures that
  // carry a text.
  bool ended() const { return done || !error.empty(); }
};

// The callbacks keep a reference to out, so it must outlive the subscription. The tests declare it
// first, as locals are destroyed in reverse order.
StreamSubscription collect(CoreStream<std::string>& s, Collected& out) {
  return s.listen([&](std::string v) { out.items.push_back(v); },
                  [&](std::exception_ptr e) {
                    try {
                      std::rethrow_exception(e);
                    } catch (const std::exception& x) {
                      out.error = x.what();
                    }
                  },
                  [&] { out.done = true; });
}

// A close sets done and leaves error empty. An error also ends the stream: the items before it
// stay, and the one posted after it must not arrive.
TEST_F(Bridge, StreamDeliversItemsUntilCloseOrError) {
  core.script("start_global_event_stream",
              {{"replies", json::array({json::array({0, "a"}), json::array({0, "b"}), json::array({2})})}});
  auto s1 = bridge->startGlobalEventStream("main");
  Collected one;
  auto sub1 = collect(s1, one);
  ASSERT_TRUE(pumpUntil([&] { return one.ended(); }));
  EXPECT_EQ(one.items, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(one.done);
  EXPECT_TRUE(one.error.empty());

  core.script(
      "start_global_event_stream",
      {{"replies", json::array({json::array({0, "a"}), json::array({1, "c", "m", "d"}), json::array({0, "late"})})}});
  auto s2 = bridge->startGlobalEventStream("main");
  Collected two;
  auto sub2 = collect(s2, two);
  ASSERT_TRUE(pumpUntil([&] { return two.ended(); }));
  // "late" was posted before the core's thread answers a later call.
  zr::testing::coreTurn(*bridge);
  EXPECT_EQ(two.items, (std::vector<std::string>{"a"}));
  EXPECT_EQ(two.error, "CoreCallError(c, m, d)");
}

// Two streams of one operation get counters 0 and 1, and the counter ends the port's name. The
// last port belongs to b, which listened second, so a post there must not show up in a.
TEST_F(Bridge, StreamsOfOneOperationCountFromZero) {
  auto s1 = bridge->startGlobalEventStream("main");
  auto s2 = bridge->startGlobalEventStream("cm");
  Collected a, b;
  auto sub1 = collect(s1, a);
  auto sub2 = collect(s2, b);
  EXPECT_EQ(sub1.counter(), 0);
  EXPECT_EQ(sub2.counter(), 1);
  EXPECT_EQ(sub1.portName(), "start_global_event_stream_0");
  EXPECT_NE(core.lastPort("start_global_event_stream"), 0);
  EXPECT_TRUE(core.postFromCoreThread(core.lastPort("start_global_event_stream"), json::array({0, "only b"})));
  ASSERT_TRUE(pumpUntil([&] { return !b.items.empty(); }));
  EXPECT_TRUE(a.items.empty());
}

// Creating a stream costs nothing by itself: the call and its argument records wait for listen().
// The inner block destroys the stream before the counts are compared.
TEST_F(Bridge, StreamNeverListenedToNeverCallsTheCoreNorAllocates) {
  const auto live = core.liveRecords();
  { auto s = bridge->sessionStart(Uuid::v4(), "123456789"); }
  EXPECT_EQ(core.calls("session_start"), 0);
  EXPECT_EQ(core.liveRecords(), live);
}

// The result of a post tells whether the port still took the message: true before the cancel,
// false after it.
TEST_F(Bridge, CancelledStreamRefusesLaterPosts) {
  auto s = bridge->startGlobalEventStream("main");
  Collected c;
  auto sub = collect(s, c);
  const auto port = core.lastPort("start_global_event_stream");
  EXPECT_TRUE(core.postFromCoreThread(port, json::array({0, "x"})));
  sub.cancel();
  EXPECT_FALSE(core.postFromCoreThread(port, json::array({0, "y"})));
  ASSERT_TRUE(zr::testing::pumpPosted());
  EXPECT_TRUE(c.items.empty());  // "x" was queued before the cancel and is dropped with the port
}

// Every message posted before a pass of the loop's posted events arrives in that pass: one pass is
// one turn of the window's loop.
struct Turns {
  std::vector<size_t> handled;  // items handled in each turn
};

// Runs the loop turn by turn until enough items have come or the stream has ended; the cap of 1000
// turns keeps a stalled stream from hanging the test. Asking for one item more than was sent makes
// it run on to the close.
Turns turnsUntil(const Collected& c, size_t items) {
  Turns t;
  for (int turn = 0; turn < 1000 && c.items.size() < items && !c.ended(); ++turn) {
    const size_t before = c.items.size();
    QCoreApplication::sendPostedEvents();
    t.handled.push_back(c.items.size() - before);
  }
  return t;
}

// Gives a text of exactly size characters that shows its place in the order: numbered(3, 8) is
// "3:xxxxxx". A size shorter than the prefix would cut the number off.
std::string numbered(int i, size_t size) {
  std::string s = std::to_string(i) + ":";
  s.resize(size, 'x');
  return s;
}

TEST_F(Bridge, AStreamHandlesItsShareOfBytesATurnAndTheRestInOrderOnLaterTurns) {
  auto s = bridge->startGlobalEventStream("main");
  Collected c;
  auto sub = collect(s, c);
  const auto port = core.lastPort("start_global_event_stream");
  // Say the share is 300 bytes: each item has 100, and the bound below is 300 / 100 = 3, so a turn
  // takes at most 4 items. Ten items then need at least 3 turns, as in 4 + 4 + 2, hence more than
  // 2 are expected.
  const size_t size = StreamTurn::kBytesPerTurn / 3;
  constexpr int kCount = 10;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(core.postFromCoreThread(port, json::array({0, numbered(i, size)})));
  ASSERT_TRUE(core.postFromCoreThread(port, json::array({2})));  // the close, behind them
  const Turns t = turnsUntil(c, kCount + 1);  // until the close
  EXPECT_TRUE(c.done);
  ASSERT_EQ(c.items.size(), size_t(kCount)) << "the close comes after the items";
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(c.items[size_t(i)], numbered(i, size));
  // The bound below subtracts 1 from each count, and max() keeps a turn with 0 items from wrapping
  // around in size_t.
  EXPECT_GT(t.handled.size(), 2u);
  // A turn handles messages while it is within its share: the one that crosses it is the last.
  for (size_t n : t.handled) EXPECT_LE(std::max<size_t>(n, 1) - 1, StreamTurn::kBytesPerTurn / size);
}

TEST_F(Bridge, AStreamBacklogPastItsBoundIsHandledAtOnceInOrder) {
  // A sender that does not wait for its messages to be taken is not held back past the bound.
  auto s = bridge->startGlobalEventStream("main");
  Collected c;
  auto sub = collect(s, c);
  const auto port = core.lastPort("start_global_event_stream");
  const size_t size = StreamTurn::kBytesPerTurn;
  // Four messages more than the bound holds. With room for 8, count is 12, and a single pass must
  // handle at least 12 - 8 = 4; the rest may follow on later turns, still in order.
  const int count = int(StreamTurn::kMaxWaitingBytes / size) + 4;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(core.postFromCoreThread(port, json::array({0, numbered(i, size)})));
  QCoreApplication::sendPostedEvents();
  EXPECT_GE(c.items.size(), size_t(count) - StreamTurn::kMaxWaitingBytes / size);
  turnsUntil(c, size_t(count));
  ASSERT_EQ(c.items.size(), size_t(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(c.items[size_t(i)], numbered(i, size));
}

// Four items of a full share each would otherwise be spread over several turns, yet the later
// reply must not overtake them. So the single pass that makes the future ready must also have
// delivered all 4 items.
TEST_F(Bridge, AReplyToACallComesAfterTheStreamMessagesSentBeforeIt) {
  auto s = bridge->startGlobalEventStream("main");
  Collected c;
  auto sub = collect(s, c);
  const auto streamPort = core.lastPort("start_global_event_stream");
  core.script("main_get_option", {{"silent", true}});
  auto f = bridge->mainGetOption("k");
  const auto replyPort = core.lastPort("main_get_option");
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(core.postFromCoreThread(streamPort, json::array({0, numbered(i, StreamTurn::kBytesPerTurn)})));
  ASSERT_TRUE(core.postFromCoreThread(replyPort, json::array({0, "v"})));
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(f.isReady());
  EXPECT_EQ(c.items.size(), 4u);
}

// Each item fills a turn's share, so the first pass handles 1 and leaves 3 waiting. After the
// cancel, further passes must not bring any of those 3.
TEST_F(Bridge, AMessageWaitingForItsTurnIsDroppedWithItsStream) {
  auto s = bridge->startGlobalEventStream("main");
  Collected c;
  auto sub = collect(s, c);
  const auto port = core.lastPort("start_global_event_stream");
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(core.postFromCoreThread(port, json::array({0, numbered(i, StreamTurn::kBytesPerTurn)})));
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(c.items.size(), 1u);
  sub.cancel();
  ASSERT_TRUE(zr::testing::pumpPosted());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(c.items.size(), 1u);
}

// Each kind of call reports a missing symbol in its own way: a synchronous call throws
// CoreCallError, a call that returns a future throws SymbolLookupError at once and not through the
// future, and a stream hands the error to its callback after listen().
TEST_F(Bridge, MissingExportFailsInTheMannerOfTheOperation) {
  for (const char* s : {"wire_translate", "wire_main_get_option", "wire_start_global_event_stream"}) core.hide(s);
  const auto live = core.liveRecords();
  try {
    bridge->translate("a", "b");
    ADD_FAILURE();
  } catch (const CoreCallError& e) {
    EXPECT_EQ(e.code(), "EXECUTE_SYNC_ABORT");
    EXPECT_EQ(e.message(), "undefined symbol: wire_translate");
  }
  EXPECT_THROW(bridge->mainGetOption("k"), SymbolLookupError);
  auto s = bridge->startGlobalEventStream("main");
  Collected c;
  auto sub = collect(s, c);
  ASSERT_TRUE(pumpUntil([&] { return c.ended(); }));
  EXPECT_EQ(c.error, "undefined symbol: wire_start_global_event_stream");
  EXPECT_EQ(core.liveRecords(), live) << "arguments of calls that never reached the core must not be allocated";
}

// Positions in args follow the parameters of the bridge call, counted from 0. The id arrives as
// text, and the non-ASCII "ü1" must come through unchanged.
TEST_F(Bridge, ArgumentsReachTheCoreInTheirWireForms) {
  const auto id = Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff");
  bridge->sessionAddSync(id, "ü1", false, true, false, false, false, "", true, "", false, std::nullopt);
  auto args = core.lastArgs("session_add_sync");
  EXPECT_EQ(args[0], "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff");
  EXPECT_EQ(args[1], "ü1");
  EXPECT_EQ(args[3], true);
  EXPECT_EQ(args[7], "") << "an empty text is a list of 0 bytes, not absent";
  EXPECT_TRUE(args[11].is_null()) << "an absent optional text is the null pointer";

  // An optional that holds an empty text must stay apart from an absent one: "" here, null above.
  bridge->sessionAddSync(id, "x", false, false, false, false, false, "", false, "", false, std::string());
  EXPECT_EQ(core.lastArgs("session_add_sync")[11], "");

  // An empty list must arrive as an empty list, not as null.
  zr::testing::await(bridge->queryOnlines({}));
  EXPECT_EQ(core.lastArgs("query_onlines")[0], json::array());
  zr::testing::await(bridge->queryOnlines({"1", "22"}));
  EXPECT_EQ(core.lastArgs("query_onlines")[0], json::array({"1", "22"}));
}

TEST_F(Bridge, IntegerListsAreCheckedForAlignment) {
  auto s = bridge->sessionStartWithDisplays(Uuid::v4(), "1", {0, 2});
  std::vector<EventToUI> items;
  auto sub = s.listen([&](EventToUI e) { items.push_back(e); });
  EXPECT_EQ(core.lastArgs("session_start_with_displays")[2], json({{"$i32", {0, 2}}}));

  core.misalignIntLists(true);
  auto bad = bridge->sessionStartWithDisplays(Uuid::v4(), "1", {1});
  std::string error;
  auto sub2 = bad.listen([](EventToUI) {},
                         [&](std::exception_ptr e) {
                           try {
                             std::rethrow_exception(e);
                           } catch (const std::exception& x) {
                             error = x.what();
                           }
                         });
  // The list is already allocated during listen(), so the switch can go back before the loop is
  // pumped.
  core.misalignIntLists(false);
  ASSERT_TRUE(pumpUntil([&] { return !error.empty(); }));
  EXPECT_EQ(error, "Pointer address must be aligned to a multiple of the element size (4).");
  core.reset();
}

// The largest accepted count is 2^31 - 1 = 2,147,483,647; one more throws. The check takes just
// the number, so no list of that length has to exist.
TEST_F(Bridge, CountsBeyondSigned32BitsAreRefused) {
  EXPECT_THROW(CorvidexPlatform::checkCountForTest(size_t{1} << 31), ArgumentError);
  EXPECT_NO_THROW(CorvidexPlatform::checkCountForTest((size_t{1} << 31) - 1));
}

// The first number of each inner list is the event's tag: 0 decodes to an Event and 2 to a
// Texture. Tag 4 cannot be decoded and ends the stream, so the reply behind it must not reach
// items, which stay at 2.
TEST_F(Bridge, SessionEventsDecodeAndABadTagEndsTheStream) {
  core.script("session_start",
              {{"replies", json::array({json::array({0, json::array({0, "{\"name\":\"x\"}"})}),
                                        json::array({0, json::array({2, 1, true})}), json::array({0, json::array({4})}),
                                        json::array({0, json::array({1, 0})})})}});
  auto s = bridge->sessionStart(Uuid::v4(), "1");
  std::vector<EventToUI> items;
  std::string error;
  auto sub = s.listen([&](EventToUI e) { items.push_back(e); },
                      [&](std::exception_ptr e) {
                        try {
                          std::rethrow_exception(e);
                        } catch (const std::exception& x) {
                          error = x.what();
                        }
                      });
  ASSERT_TRUE(pumpUntil([&] { return !error.empty(); }));
  // The last reply was posted before the core's thread answers a later call.
  zr::testing::coreTurn(*bridge);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], EventToUI(EventToUI_Event{"{\"name\":\"x\"}"}));
  EXPECT_EQ(items[1], EventToUI(EventToUI_Texture{1, true}));
  EXPECT_EQ(error, "unreachable");
}

// Memory the core lends for a reply must be given back exactly once, even when the reply is of the
// wrong kind and the future fails.
TEST_F(Bridge, ExternalBytesAreAdoptedAndReleasedOnce) {
  core.script("main_get_option", {{"silent", true}});
  auto f = bridge->mainGetOption("k");
  const auto port = core.lastPort("main_get_option");
  const auto before = core.externalReleased();
  ASSERT_TRUE(core.postExternal(port, 64));
  ASSERT_TRUE(pumpUntil([&] { return f.isReady(); }));
  EXPECT_TRUE(f.hasError());  // bytes where a text is due
  // Assigning a new future lets go of the old one and whatever it still held, so the release count
  // is read only after this.
  f = bridge->mainGetOption("k");
  EXPECT_EQ(core.externalReleased(), before + 1);
}

// A window takes one bridge: another create() throws, and the refused attempt must leave the first
// one working. Plain TEST is used, as the fixture would bring a bridge of its own.
TEST(BridgeBuild, SecondBridgeInOneWindowIsRefused) {
  zr::testing::CoreLibrary core;
  QObject window;
  auto first = CorvidexImpl::create(&window, core.lookup());
  EXPECT_THROW(CorvidexImpl::create(&window, core.lookup()), std::logic_error);
  EXPECT_EQ(first->translate("still", "en"), "still");
}

// A failed build must leave nothing behind on the window. If it did, the create() after the export
// is back would be refused as a second bridge.
TEST(BridgeBuild, MissingPostFunctionExportBuildsNoBridge) {
  zr::testing::CoreLibrary core;
  core.hide("corvidex_set_post_function");
  QObject window;
  EXPECT_THROW(CorvidexImpl::create(&window, core.lookup()), SymbolLookupError);
  core.unhide("corvidex_set_post_function");
  EXPECT_NO_THROW(CorvidexImpl::create(&window, core.lookup()));
}

}  // namespace
}  // namespace zr
