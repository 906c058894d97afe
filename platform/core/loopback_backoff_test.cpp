// The back-off of wrong tries on a manual clock.
#include "loopback_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace cvx::core::loopback {
namespace {

class LoopbackBackoff : public ::testing::Test {
protected:
  int64_t now = 1'000'000;
  Backoff backoff{[this] { return now; }};

  // Tries of `source`, each waited for and failed; the wait each one had.
  std::vector<int64_t> failTries(const std::string& source, int n) {
    std::vector<int64_t> waits;
    for (int i = 0; i < n; ++i) {
      const int64_t at = backoff.reserve(source);
      waits.push_back(at - now);
      now = std::max(now, at);
    }
    return waits;
  }
};

TEST_F(LoopbackBackoff, TheFirstTriesAreFreeThenEachWaitsTwiceAsLongUpToAMinute) {
  EXPECT_EQ(failTries("10.0.0.1", 12),
            (std::vector<int64_t>{0, 0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
}

TEST_F(LoopbackBackoff, TriesInParallelQueueOneAfterAnother) {
  failTries("10.0.0.1", 3);
  // Four connections ask at the same moment: each is given a later turn than the one before.
  std::vector<int64_t> turns;
  for (int i = 0; i < 4; ++i) turns.push_back(backoff.reserve("10.0.0.1") - now);
  EXPECT_EQ(turns, (std::vector<int64_t>{1000, 3000, 7000, 15000}));
}

TEST_F(LoopbackBackoff, AllSourcesTogetherAreSlowedToo) {
  // Each source stays within its free tries, but together they pass the overall allowance.
  std::vector<int64_t> waits;
  for (int i = 0; i < 14; ++i) {
    const int64_t at = backoff.reserve("10.0.0." + std::to_string(i));
    waits.push_back(at - now);
    now = std::max(now, at);
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 2000, 4000, 8000}));
}

TEST_F(LoopbackBackoff, ALoginThatPassesAndTimeForgiveTheSource) {
  failTries("10.0.0.1", 5);
  EXPECT_GT(backoff.waitMs("10.0.0.1"), 0);
  backoff.passed("10.0.0.1");
  EXPECT_EQ(failTries("10.0.0.1", 3), (std::vector<int64_t>{0, 0, 0}));

  failTries("10.0.0.2", 6);
  now += Backoff::kForgetMs + 1;
  EXPECT_EQ(failTries("10.0.0.2", 3), (std::vector<int64_t>{0, 0, 0}));
}

}  // namespace
}  // namespace cvx::core::loopback
