#pragma once
// Runs the test thread's event loop until a condition holds (replies from core
// threads arrive through it), failing after a generous limit.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace zr::testing {

inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// As pumpUntil, with `tick` after every turn of the loop: timers on a manual clock
// fire while the test waits.
inline bool pumpTicking(const std::function<void()>& tick, const std::function<bool()>& done, int limitMs = 8000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick();
  }
  return true;
}

// Lets queued deliveries run, for checks that something did not happen.
inline void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the deletions that deleteLater() queued: a nested processEvents() never does.
inline void flushDeletes() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

}  // namespace zr::testing
