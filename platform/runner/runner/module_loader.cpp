#include "module_loader.h"

#include <QCoreApplication>
#include <QDir>

#include <corvidex/window_host.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace cvx {

using ModuleEntry = int (*)(int argc, const char* const* argv);

QString startModule(const QStringList& args) {
  // An absolute path: never a bare name that a library search order could resolve elsewhere.
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("libapp.so");
  // The module stays loaded for the life of the process.
  void* module = dlopen(path.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return QString::fromLocal8Bit(dlerror());
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, "zantorremote_app_main"));
  if (!entry) return QString::fromLocal8Bit(dlerror());
  auto call = [entry](const std::vector<std::string>& storage) {
    std::vector<const char*> argv;
    for (const auto& s : storage) argv.push_back(s.c_str());
    argv.push_back(nullptr);
    return entry(static_cast<int>(storage.size()), argv.data());
  };
  // Session windows start their own module instance inside this process.
  WindowHost::instance().setModuleEntry([call](const std::vector<std::string>& a) { call(a); });
  std::vector<std::string> storage;
  for (const auto& a : args) storage.push_back(a.toStdString());
  int rc = call(storage);
  return rc == 0 ? QString() : QString("the module's entry failed with %1").arg(rc);
}

}  // namespace cvx
