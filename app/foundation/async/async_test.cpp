#include "async/async.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> afterDelay(Clock& clock, std::chrono::milliseconds d, int v) {
  co_await sleepFor(clock, d);
  co_return v;
}

TEST(Async, SleepResumesOnlyWhenTheClockAdvances) {
  ManualClock clock;
  bool done = false;
  detach([](Clock& c, bool& d) -> QCoro::Task<> {
    co_await sleepFor(c, 30s);
    d = true;
  }(clock, done));
  clock.advance(29s);
  EXPECT_FALSE(done);
  clock.advance(1s);
  EXPECT_TRUE(done);
}

TEST(Async, WithTimeoutAnswersTheFirstToFinish) {
  ManualClock clock;
  std::optional<std::optional<int>> fast, slow;
  detach([](Clock& c, std::optional<std::optional<int>>& out) -> QCoro::Task<> {
    out = co_await withTimeout(c, afterDelay(c, 100ms, 7), 1s);
  }(clock, fast));
  detach([](Clock& c, std::optional<std::optional<int>>& out) -> QCoro::Task<> {
    out = co_await withTimeout(c, afterDelay(c, 5s, 8), 1s);
  }(clock, slow));
  clock.advance(2s);
  ASSERT_TRUE(fast && slow);
  EXPECT_EQ(*fast, 7);
  EXPECT_EQ(*slow, std::nullopt);
  clock.advance(10s);  // the late task finishes into a completer nobody reads
}

TEST(Async, SharedCompleterWakesEveryWaiterAndKeepsTheFirstValue) {
  SharedCompleter<std::string> c;
  std::vector<std::string> heard;
  for (int i = 0; i < 2; ++i)
    detach([](CoreFuture<std::string> f, std::vector<std::string>& out) -> QCoro::Task<> {
      out.push_back(co_await f);
    }(c.future(), heard));
  c.complete(std::string("first"));
  c.complete(std::string("second"));
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "first"}));
}

TEST(Async, DetachSwallowsFailures) {
  EXPECT_NO_THROW(detach([]() -> QCoro::Task<> {
    throw std::runtime_error("boom");
    co_return;
  }(), "test"));
}

}  // namespace
}  // namespace zr
