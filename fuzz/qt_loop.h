#pragma once
// The Qt side of a harness: one application for the whole run, and the turns of its loop that an
// input waits for.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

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

// The same for a harness over the stand-in core: quiet, and with a config folder of its own for the
// core's stores, which lives as long as the application.
template <class App>
void startCoreApp(int* argc, char*** argv) {
  if (qgetenv("QT_LOGGING_RULES").isEmpty()) qputenv("QT_LOGGING_RULES", "*=false");
  static QTemporaryDir config;
  if (qgetenv("ZANTORREMOTE_CONFIG_DIR").isEmpty()) qputenv("ZANTORREMOTE_CONFIG_DIR", config.path().toLocal8Bit());
  startApp<App>(argc, argv);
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
