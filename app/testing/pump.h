#pragma once
// Runs the test thread's event loop until a condition holds (replies from core
// threads arrive through it), failing after a generous limit. Nothing here waits
// for a fixed time: a check that something did not happen first waits for a
// marker that must come after it.

#include <functional>

namespace zr::testing {

// How long a wait may take before the test fails: far beyond what any step needs, so that a
// machine loaded by a parallel run (the sanitizers, ctest -j) never reaches it by slowness alone.
inline constexpr int kWaitLimitMs = 20000;

bool pumpUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs);

// As pumpUntil, with `tick` after every turn of the loop: timers on a manual clock
// fire while the test waits.
bool pumpTicking(const std::function<void()>& tick, const std::function<bool()>& done, int limitMs = kWaitLimitMs);

// Until everything posted to the loop before this call has been delivered: posted
// events of one thread arrive in the order they were posted.
bool pumpPosted(int limitMs = kWaitLimitMs);

// Runs the deletions that deleteLater() queued: a nested processEvents() never does.
void flushDeletes();

}  // namespace zr::testing
