/*
 * Exercises the async helpers on a manual clock, so that time moves only when a test advances it
 * and the order of steps is exact. The fixture gives each test a fresh window scope; tests start
 * flows in it, advance the clock or complete a future, then check the answers and, in places, that
 * no flow is left alive. The later tests close the scope under waiting flows, or await a future
 * that belongs to no scope.
 */
#include "foundation/async/async.h"

#include "testing/flows.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using namespace std::chrono_literals;
using testing::startFlow;

struct Flows : ::testing::Test {
  ManualClock* clock = nullptr;
  std::unique_ptr<WindowScope> scope;
  Flows() {
    auto c = std::make_unique<ManualClock>();
    // Taken before the clock moves into the scope, which owns it from then on; the pointer is good
    // only while the scope lives.
    clock = c.get();
    scope = std::make_unique<WindowScope>(7, std::move(c));
  }
};

QCoro::Task<int> afterDelay(WindowScope& scope, std::chrono::milliseconds d, int v) {
  co_await sleepFor(scope, d);
  co_return v;
}

TEST_F(Flows, SleepResumesOnlyWhenTheClockAdvances) {
  auto out = startFlow(*scope, afterDelay(*scope, 30s, 1));
  clock->advance(29s);
  EXPECT_FALSE(out->done());
  // This makes 30 s in all: a timer due exactly at the end of an advance still fires.
  clock->advance(1s);
  EXPECT_EQ(out->value, 1);
}

TEST_F(Flows, WithTimeoutAnswersTheFirstToFinish) {
  auto fast = startFlow(*scope, withTimeout(*scope, afterDelay(*scope, 100ms, 7), 1s));
  auto slow = startFlow(*scope, withTimeout(*scope, afterDelay(*scope, 5s, 8), 1s));
  // Runs the timers due at 100 ms and 1 s. The slow task's sleep, due at 5 s, stays pending, so
  // its limit answers first.
  clock->advance(2s);
  ASSERT_TRUE(fast->done() && slow->done());
  EXPECT_EQ(*fast->value, 7);
  EXPECT_EQ(*slow->value, std::nullopt);
  clock->advance(10s);  // the late task finishes into a completer nobody reads
  EXPECT_EQ(scope->guard()->liveFlows(), 0u);
}

TEST_F(Flows, FirstOfAnswersTheEarlierTask) {
  // The quicker task is passed second, so the result cannot come from argument order.
  auto out = startFlow(*scope, firstOf(*scope, afterDelay(*scope, 3s, 3), afterDelay(*scope, 1s, 1)));
  clock->advance(1s);
  EXPECT_EQ(out->value, 1);
}

TEST_F(Flows, SharedCompleterWakesEveryWaiterAndKeepsTheFirstValue) {
  SharedCompleter<std::string> c(*scope);
  std::vector<std::string> heard;
  auto listen = [](CoreFuture<std::string> f, std::vector<std::string>& out) -> QCoro::Task<> {
    out.push_back(co_await f);
  };
  // Both flows wait before anything completes, so a single completion has to wake two waiters.
  for (int i = 0; i < 2; ++i) scope->spawn(listen(c.future(), heard));
  c.complete(std::string("first"));
  c.complete(std::string("second"));
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "first"}));
}

TEST_F(Flows, SpawnSwallowsFailures) {
  EXPECT_NO_THROW(scope->spawn(
      []() -> QCoro::Task<> {
        // The co_return below is never reached, but it makes the lambda a coroutine; without it
        // the exception would leave the call itself before spawn received a task.
        throw std::runtime_error("boom");
        co_return;
      }(),
      "test"));
  EXPECT_EQ(scope->guard()->liveFlows(), 0u);
}

TEST_F(Flows, KeyedQueueHandsTheTurnOnInOrderPerKey) {
  KeyedSerialQueue queue(*scope);
  std::vector<std::string> log;
  auto hold = [](KeyedSerialQueue& q, WindowScope& s, std::string key, std::string name,
                 std::vector<std::string>& out) -> QCoro::Task<> {
    auto turn = co_await q.acquire(key);
    out.push_back(name + " in");
    co_await sleepFor(s, 1s);
    out.push_back(name + " out");
  };
  scope->spawn(hold(queue, *scope, "a", "a1", log));
  scope->spawn(hold(queue, *scope, "a", "a2", log));
  scope->spawn(hold(queue, *scope, "b", "b1", log));
  // a2 waits behind a1, while b1 has a key of its own and enters at once.
  EXPECT_EQ(log, (std::vector<std::string>{"a1 in", "b1 in"}));
  clock->advance(1s);
  clock->advance(1s);
  // The sleeps of a1 and b1 are both due at 1 s. a1 wakes first and its handle goes as its flow
  // ends, so a2 enters before b1 wakes; a2 then sleeps until 2 s.
  EXPECT_EQ(log, (std::vector<std::string>{"a1 in", "b1 in", "a1 out", "a2 in", "b1 out", "a2 out"}));
  EXPECT_FALSE(queue.isBusy("a"));
  EXPECT_FALSE(queue.isBusy("b"));
}

// What a flow does after each await, to show that nothing runs once the window closed.
struct Trace {
  std::vector<std::string> steps;
  // Counts closings caught as a std::exception; it has to stay 0.
  int caughtAsError = 0;
};

// The broad catch is the point here: if it caught the closing, the flow would carry on and log
// "after the catch".
QCoro::Task<> sleeper(WindowScope& scope, std::shared_ptr<Trace> t) {
  try {
    co_await sleepFor(scope, 1h);
    t->steps.push_back("sleep woke");
  } catch (const std::exception&) {
    ++t->caughtAsError;
  }
  t->steps.push_back("after the catch");
}

QCoro::Task<> awaiter(CoreFuture<int> f, std::shared_ptr<Trace> t) {
  co_await f;
  t->steps.push_back("answer arrived");
}

// Waits inside an inner task, so the closing has to pass through two coroutines to end this flow.
QCoro::Task<> nested(WindowScope& scope, std::shared_ptr<Trace> t) {
  co_await afterDelay(scope, 1h, 0);
  t->steps.push_back("inner task returned");
}

TEST_F(Flows, ClosingResumesEveryWaitingFlowWithWindowClosedAndNoneRunsAgain) {
  auto trace = std::make_shared<Trace>();
  SharedCompleter<int> answer(*scope);
  KeyedSerialQueue queue(*scope);
  scope->spawn(sleeper(*scope, trace));
  scope->spawn(awaiter(answer.future(), trace));
  scope->spawn(nested(*scope, trace));
  auto timed = startFlow(*scope, withTimeout(*scope, afterDelay(*scope, 2h, 1), 3h));
  // Three spawned flows, the timed one, and the flow withTimeout spawns to run its task make five.
  // The inner task of nested is awaited, not spawned, so it does not count.
  EXPECT_EQ(scope->guard()->liveFlows(), 5u);

  bool closing = false;
  QObject::connect(scope.get(), &WindowScope::closing, [&] { closing = true; });
  scope->close();

  EXPECT_TRUE(closing);
  EXPECT_TRUE(timed->closed);
  EXPECT_EQ(scope->guard()->liveFlows(), 0u);
  EXPECT_EQ(scope->guard()->parkedFlows(), 0u);
  EXPECT_EQ(trace->caughtAsError, 0) << "WindowClosed passes `catch (const std::exception&)`";
  answer.complete(5);
  // 10 h lies beyond all the delays above, the longest being 3 h, so a timer that survived the
  // closing would fire here.
  clock->advance(10h);
  EXPECT_TRUE(trace->steps.empty()) << trace->steps.front();
  EXPECT_EQ(clock->pendingTimers(), 0u);

  // A flow started after the close ends at its first await.
  auto late = startFlow(*scope, afterDelay(*scope, 1s, 1));
  EXPECT_TRUE(late->closed);
}

TEST_F(Flows, AFlowOfNoWindowIsNotGuarded) {
  // Made without a scope, so its state carries no guard and completing it is enough to resume the
  // waiter.
  SharedCompleter<int> answer;
  auto trace = std::make_shared<Trace>();
  scope->spawn(awaiter(answer.future(), trace));
  answer.complete(1);
  EXPECT_EQ(trace->steps, (std::vector<std::string>{"answer arrived"}));
}

}  // namespace
}  // namespace zr
