#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <thread>
#include <vector>

namespace cvx {

// Loads the module and the core library it opens on a thread of its own while the toolkit
// takes its first turns, so that the start finds both loaded instead of loading them after
// those turns. Only a head start: the module's and the core's own loaders still open them (and
// report what fails), and then find them in the process.
class ModulePreload {
public:
  ModulePreload() = default;
  ModulePreload(const ModulePreload&) = delete;
  ModulePreload& operator=(const ModulePreload&) = delete;
  // Waits for the thread: the process never ends while it is inside the loader.
  ~ModulePreload();

  // From the GUI thread, once: the libraries of `folder`.
  void start(const QString& folder);
  // `then` on the GUI thread once the loading has ended; at once when none runs.
  void whenDone(std::function<void()> then);

private:
  void finish();

  QObject context_;
  std::thread thread_;
  bool running_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace cvx
