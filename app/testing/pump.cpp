/*
 * Turns the calling thread's event loop in short slices until a condition holds or a real-time
 * limit passes. The condition is tested before the time, so one that already holds succeeds
 * without a turn of the loop.
 */
#include "testing/pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <memory>

namespace zr::testing {

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

bool pumpTicking(const std::function<void()>& tick, const std::function<bool()>& done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick();
  }
  return true;
}

bool pumpPosted(int limitMs) {
  // The marker's context lives on the heap: a delivery after a failed wait finds it gone.
  auto reached = std::make_shared<bool>(false);
  auto* context = new QObject;
  QMetaObject::invokeMethod(context, [reached] { *reached = true; }, Qt::QueuedConnection);
  const bool ok = pumpUntil([&] { return *reached; }, limitMs);
  delete context;
  return ok;
}

void flushDeletes() {
  // Events handled in one round may queue further deletions, which the next round then carries
  // out.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

}  // namespace zr::testing
