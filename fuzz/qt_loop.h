#pragma once
// The Qt side of a harness: one application for the whole run, and the turns of its loop that an
// input waits for.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace zr::fuzz {

// The application, made once in LLVMFuzzerInitialize; a GUI one draws offscreen. It stays to the
// end of the process: torn down among the other statics at exit, it would outlive what it uses.
template <class App>
void startApp(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static App* app = new App(*argc, *argv);
  (void)app;
}

// Turns the loop until `done` holds or `limitMs` of real time have passed; whether it holds.
inline bool turnUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return done();
}

// What the input left to the loop's next turns (replies and clients freed later).
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace zr::fuzz
