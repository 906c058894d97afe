#include "module_preload.h"

#include <QDir>
#include <QMetaObject>

#include <dlfcn.h>

#include <string>
#include <utility>

namespace cvx {

void ModulePreload::join() {
  if (thread_.joinable()) thread_.join();
}

void ModulePreload::start(const QString& folder) {
  if (started_) return;
  started_ = true;
  const QDir dir(folder);
  // The names and flags their own loaders use, so that those find these same objects.
  const std::string module = dir.filePath("libapp.so").toStdString();
  const std::string core = dir.filePath("libcorvidex.so").toStdString();
  thread_ = std::thread([this, module, core] {
    // Kept for the life of the process, as their loaders keep them; a failure is theirs to report.
    void* m = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* c = m ? dlopen(core.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr;
    static_cast<void>(c);
    std::lock_guard lock(mutex_);
    done_ = true;
    // Posted only to a wait that exists, which the application's loop then delivers.
    if (notify_) QMetaObject::invokeMethod(notify_.get(), [this] { finish(); }, Qt::QueuedConnection);
  });
}

void ModulePreload::whenDone(std::function<void()> then) {
  if (started_) {
    std::lock_guard lock(mutex_);
    // Behind those that wait already: their delivery, posted once the load ended, takes it too.
    if (!done_ || !waiting_.empty()) {
      if (!notify_) notify_ = std::make_unique<QObject>();
      waiting_.push_back(std::move(then));
      return;
    }
  }
  then();
}

void ModulePreload::finish() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(waiting_);
  }
  for (auto& f : waiting) f();
}

}  // namespace cvx
