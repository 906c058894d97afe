/*
 * Checks, on a clock moved by hand, that timers fire in order of their due times, repeat while
 * their handle lives, and can be started from other callbacks. The handles are kept in named
 * variables because a dropped one cancels its timer.
 */
#include "foundation/core/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace zr {
namespace {

TEST(ManualClock, FiresDueTimersInTimeOrderOnlyWhenAdvanced) {
  ManualClock clock;
  std::vector<std::string> fired;
  auto late = clock.singleShot(std::chrono::milliseconds(300), [&] { fired.push_back("300"); });
  auto early = clock.singleShot(std::chrono::milliseconds(100), [&] { fired.push_back("100"); });
  clock.advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(fired.empty());
  // 99 + 201 ms ends exactly at 300, so a timer due at the very end of an advance must fire too.
  clock.advance(std::chrono::milliseconds(201));
  EXPECT_EQ(fired, (std::vector<std::string>{"100", "300"}));
  EXPECT_FALSE(early.isActive());
}

TEST(ManualClock, PeriodicTimerRepeatsUntilItsHandleGoes) {
  ManualClock clock;
  int ticks = 0;
  {
    auto t = clock.periodic(std::chrono::milliseconds(500), [&] { ++ticks; });
    clock.advance(std::chrono::milliseconds(6500));
    EXPECT_EQ(ticks, 13);
  }
  clock.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(ticks, 13);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, TimerStartedByACallbackFiresInTheSameAdvance) {
  ManualClock clock;
  TimerHandle second;
  int64_t firedAt = 0;
  auto first = clock.singleShot(std::chrono::milliseconds(10), [&] {
    second = clock.singleShot(std::chrono::milliseconds(10), [&] { firedAt = clock.nowMs(); });
  });
  const auto start = clock.nowMs();
  clock.advance(std::chrono::milliseconds(25));
  // Started at 10 and due 10 later: the callback reads its own due time, 20, not the 25 at which
  // the advance ends.
  EXPECT_EQ(firedAt - start, 20);
  EXPECT_EQ(clock.nowMs() - start, 25);
}

}  // namespace
}  // namespace zr
