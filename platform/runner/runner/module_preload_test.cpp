// The head start of a start-up: whoever waits for it runs on the GUI thread once it has ended,
// and a folder without the libraries delays nothing and breaks nothing.
#include "module_preload.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cvx {
namespace {

// Turns the loop until `done` holds; false after a generous limit.
template <typename F>
bool pumpUntil(F done) {
  QDeadlineTimer limit(30000);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(ModulePreload, WithoutAStartWhatWaitsRunsAtOnce) {
  ModulePreload preload;
  bool ran = false;
  preload.whenDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(ModulePreload, WhatWaitsRunsOnceInOrderOnTheGuiThreadWhenALoadThatFailsHasEnded) {
  // The module is a pipe: its load stays under way until the test lets it fail, so the waits
  // below surely come while it runs. Its own loader reports the failure later.
  QTemporaryDir folder;
  const std::string module = folder.filePath("libapp.so").toStdString();
  ASSERT_EQ(mkfifo(module.c_str(), 0600), 0);
  std::vector<std::string> ran;
  std::vector<bool> onGuiThread;
  {
    ModulePreload preload;
    preload.start(folder.path());
    for (const char* name : {"first", "second"})
      preload.whenDone([&, name] {
        ran.emplace_back(name);
        onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
      });
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the call while the load is under way";
    // Opening the pipe's other end meets the load's open; closing it gives the load an empty file.
    int writer = -1;
    ASSERT_TRUE(pumpUntil([&] { return (writer = ::open(module.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
        << "the load never opened the module";
    ::close(writer);
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 2; }));
    bool late = false;
    preload.whenDone([&] { late = true; });
    EXPECT_TRUE(late) << "once it has ended, a later wait runs at once";
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true}));
}

// A folder whose module is a pipe: a load of it stays under way until `release` lets it fail, so
// a wait made before that surely comes while the load runs.
struct HeldModule {
  QTemporaryDir folder;
  std::string module = folder.filePath("libapp.so").toStdString();
  bool make() { return mkfifo(module.c_str(), 0600) == 0; }
  // Meets the load's open, then gives it an empty file.
  bool release() {
    int writer = -1;
    if (!pumpUntil([&] { return (writer = ::open(module.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) return false;
    ::close(writer);
    return true;
  }
};

TEST(ModulePreload, AWaitAfterTheLoadEndedButBeforeItsDeliveryRunsAfterThoseBeforeIt) {
  HeldModule held;
  ASSERT_TRUE(held.make());
  std::vector<std::string> ran;
  ModulePreload preload;
  preload.start(held.folder.path());
  preload.whenDone([&] { ran.emplace_back("before"); });
  ASSERT_TRUE(held.release());
  preload.join();  // the load has ended; its delivery waits for the loop
  preload.whenDone([&] { ran.emplace_back("after"); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(pumpUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "after"}));
}

TEST(ModulePreload, WhatWaitsOnAPreloadThatIsGoneNeverRuns) {
  HeldModule held;
  ASSERT_TRUE(held.make());
  bool ran = false;
  {
    ModulePreload preload;
    preload.start(held.folder.path());
    preload.whenDone([&] { ran = true; });
    ASSERT_TRUE(held.release());
  }  // the thread is joined here; its answer never arrives, and nothing runs after the object
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace cvx
