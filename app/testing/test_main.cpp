// Every test binary runs with a toolkit application on its main thread, and
// with the stand-in core's configuration in a fresh temporary folder.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  if (qgetenv("ZANTORREMOTE_CONFIG_DIR").isEmpty()) qputenv("ZANTORREMOTE_CONFIG_DIR", config.path().toLocal8Bit());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
