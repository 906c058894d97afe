#pragma once
// Runs the test thread's event loop until a condition holds (replies from core
// threads arrive through it), failing after a generous limit. Nothing here waits
// for a fixed time: a check that something did not happen first waits for a
// marker that must come after it.

#include <functional>

namespace zr::testing {

bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000);

// As pumpUntil, with `tick` after every turn of the loop: timers on a manual clock
// fire while the test waits.
bool pumpTicking(const std::function<void()>& tick, const std::function<bool()>& done, int limitMs = 8000);

// Until everything posted to the loop before this call has been delivered: posted
// events of one thread arrive in the order they were posted.
bool pumpPosted(int limitMs = 5000);

// Runs the deletions that deleteLater() queued: a nested processEvents() never does.
void flushDeletes();

}  // namespace zr::testing
