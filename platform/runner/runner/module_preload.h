#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cvx {

// Loads the module and the core library it opens on a thread of its own while the toolkit
// starts and takes its first turns, so that the start finds both loaded instead of loading them
// after those. Only a head start: the module's and the core's own loaders still open them (and
// report what fails), and then find them in the process.
class ModulePreload {
public:
  ModulePreload() = default;
  ModulePreload(const ModulePreload&) = delete;
  ModulePreload& operator=(const ModulePreload&) = delete;
  ~ModulePreload() { join(); }

  // From the main thread, once (later calls do nothing), with or without an application yet:
  // the libraries of `folder`.
  void start(const QString& folder);
  // From the GUI thread, with the application made: `then` once the loading has ended (at once
  // when it has, or when none was started), on the GUI thread.
  void whenDone(std::function<void()> then);
  // Waits for the thread, before the application goes: the process never ends inside the loader.
  void join();

private:
  void finish();

  std::thread thread_;
  bool started_ = false;
  std::mutex mutex_;
  bool done_ = false;                // under mutex_
  std::unique_ptr<QObject> notify_;  // made by the first wait; the thread posts to it once done
  std::vector<std::function<void()>> waiting_;
};

}  // namespace cvx
