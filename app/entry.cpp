// The module's one entry point: the runner calls it with the process arguments.
#include "core/window_scope.h"
#include "corvidex_impl.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QMainWindow>

#include <dlfcn.h>

namespace {

void* openCore() {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("libcorvidex.so");
  return dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
}

zr::SymbolLookup lookupIn(void* library) {
  return [library](const char* name, std::string* error) -> void* {
    dlerror();
    void* address = dlsym(library, name);
    if (!address && error) {
      const char* e = dlerror();
      *error = e ? e : std::string("undefined symbol: ") + name;
    }
    return address;
  };
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zantorremote_app_main(int argc, const char* const* argv) {
  void* core = openCore();
  if (!core) {
    qWarning() << "initialize failed: " << dlerror();
    return 2;
  }
  auto* scope = new zr::WindowScope(0, nullptr, qApp);
  auto bridge = std::shared_ptr<zr::CorvidexImpl>(zr::CorvidexImpl::create(scope, lookupIn(core)));
  scope->locator().put(bridge);
  auto* window = new QMainWindow();
  window->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(window, &QObject::destroyed, scope, &QObject::deleteLater);
  scope->setRootWidget(window);
  window->setWindowTitle(QString::fromStdString(bridge->mainGetAppNameSync()));
  window->resize(1000, 640);
  window->show();
  return 0;
}
