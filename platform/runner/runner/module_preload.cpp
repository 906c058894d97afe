#include "module_preload.h"

#include <QDir>
#include <QMetaObject>

#include <dlfcn.h>

#include <string>
#include <utility>

namespace cvx {

ModulePreload::~ModulePreload() {
  if (thread_.joinable()) thread_.join();
}

void ModulePreload::start(const QString& folder) {
  if (running_ || thread_.joinable()) return;
  running_ = true;
  const QDir dir(folder);
  // The names and flags their own loaders use, so that those find these same objects.
  const std::string module = dir.filePath("libapp.so").toStdString();
  const std::string core = dir.filePath("libcorvidex.so").toStdString();
  thread_ = std::thread([this, module, core] {
    // Kept for the life of the process, as their loaders keep them; a failure is theirs to report.
    void* m = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* c = m ? dlopen(core.c_str(), RTLD_LAZY | RTLD_LOCAL) : nullptr;
    static_cast<void>(c);
    QMetaObject::invokeMethod(&context_, [this] { finish(); }, Qt::QueuedConnection);
  });
}

void ModulePreload::whenDone(std::function<void()> then) {
  if (!running_) {
    then();
    return;
  }
  waiting_.push_back(std::move(then));
}

void ModulePreload::finish() {
  running_ = false;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& f : waiting) f();
}

}  // namespace cvx
