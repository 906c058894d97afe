/*
 * Checks the dispatch of events by name, the classes of Windows build numbers and the frame read
 * without an export. The dispatch tests share a fixture with a window scope, a loader without a
 * bridge and a log. Handlers made by recorder write their label to the log, and each test compares
 * the whole log, so a missing, extra or misplaced call fails it.
 */
#include "foundation/ffi/platform_ffi.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using Log = std::vector<std::string>;

EventHandler recorder(Log& log, std::string label) {
  // The log is held by reference and must outlive the handler; the label is copied.
  return [&log, label](const EventMap&) -> QCoro::Task<> {
    log.push_back(label);
    co_return;
  };
}

struct Dispatch : ::testing::Test {
  WindowScope scope;
  PlatformFFI ffi{scope};
  Log log;
  // The tests read the log right after this, so the flow has to run to its end inside spawn. The
  // recorder handlers never wait, which keeps that possible.
  void send(const std::string& text) { scope.spawn(ffi.handleEventText(text)); }
};

TEST_F(Dispatch, HandlersRunInOrderAndReplaceKeepsThePlace) {
  EXPECT_TRUE(ffi.registerEventHandler("e", "a", recorder(log, "a")));
  EXPECT_TRUE(ffi.registerEventHandler("e", "b", recorder(log, "b")));
  EXPECT_FALSE(ffi.registerEventHandler("e", "a", recorder(log, "a2")));
  EXPECT_TRUE(ffi.registerEventHandler("e", "a", recorder(log, "a3"), true));
  ffi.setEventCallback(recorder(log, "fallback"));
  send(R"({"name":"e"})");
  // The refused "a2" changed nothing, and "a3" took the place of "a" ahead of "b". The fallback
  // stays out since handlers took the event.
  EXPECT_EQ(log, (Log{"a3", "b"}));
}

TEST_F(Dispatch, FallbackTakesWhatNoHandlerTakes) {
  ffi.registerEventHandler("e", "a", recorder(log, "a"));
  ffi.unregisterEventHandler("e", "a");
  // No callback is set yet, so this event leaves no trace. The two entries expected below come
  // from the next "e" and from the object without a name.
  send(R"({"name":"e"})");  // entry left empty
  ffi.setEventCallback(recorder(log, "fallback"));
  send(R"({"name":"e"})");
  send(R"({"other":1})");
  send(R"([1,2])");  // not an object: dropped
  send("not json");
  EXPECT_EQ(log, (Log{"fallback", "fallback"}));
}

TEST_F(Dispatch, AnEventTooDeepReachesNoHandlerAndItsLogLineIsMadeWithoutRecursing) {
  ffi.registerEventHandler("e", "a", recorder(log, "a"));
  ffi.setEventCallback(recorder(log, "fallback"));
  // About 100,000 levels: the event was copied for the fallback, and the failure's log line
  // redacted the text, each by recursion deep enough to overflow the stack.
  send(R"({"name":"e","v":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  // The first deep event has a handler and this one would go to the fallback, so both ways are
  // covered. The plain event after them shows that dispatch still works.
  send(R"({"name":"x","v":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  send(R"({"name":"e"})");
  EXPECT_EQ(log, (Log{"a"}));
}

TEST_F(Dispatch, AFailingHandlerStopsTheRestButNotTheNextEvent) {
  ffi.registerEventHandler("e", "boom", [](const EventMap&) -> QCoro::Task<> {
    throw std::runtime_error("handler failed");
    // Never reached, but it makes the lambda a coroutine, so the throw happens inside the task and
    // not in the call that creates it.
    co_return;
  });
  ffi.registerEventHandler("e", "after", recorder(log, "after"));
  ffi.registerEventHandler("f", "f", recorder(log, "f"));
  ffi.setEventCallback(recorder(log, "fallback"));
  send(R"({"name":"e"})");
  send(R"({"name":"f"})");
  // Neither "after" nor the fallback ran for "e": a failure ends the event as a whole.
  EXPECT_EQ(log, (Log{"f"}));
}

TEST(WindowsTarget, BuildNumbersFallInTheirClasses) {
  // Mostly pairs on both sides of a limit, such as 9199 and 9200, so a limit moved by one is
  // caught.
  const std::pair<uint32_t, WindowsTarget> cases[] = {
      {0, WindowsTarget::xp},      {6001, WindowsTarget::xp},    {7600, WindowsTarget::vista},
      {7601, WindowsTarget::w7},   {9199, WindowsTarget::w7},    {9200, WindowsTarget::w8},
      {9599, WindowsTarget::w8},   {10239, WindowsTarget::w8_1}, {10240, WindowsTarget::w10},
      {21999, WindowsTarget::w10}, {22000, WindowsTarget::w11}};
  for (auto [build, target] : cases) EXPECT_EQ(windowsTargetOf(build), target) << build;
  EXPECT_EQ(windowsTargetText(WindowsTarget::w8_1), "WindowsTarget.w8_1");
}

TEST(FrameBuffer, NoExportMeansNoFrameAndNoCall) {
  WindowScope scope;
  PlatformFFI ffi(scope);
  // A new loader has neither an export nor a bridge, so the answer must come before either is
  // used.
  EXPECT_EQ(ffi.getRgba(Uuid::v4(), 0, 16), std::nullopt);
}

}  // namespace
}  // namespace zr
