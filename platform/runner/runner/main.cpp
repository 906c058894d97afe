// The engine runner: starts the toolkit and hands the process arguments to the module.
#include "module_loader.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("corvidex");
  app.setQuitOnLastWindowClosed(true);
  QStringList args = app.arguments();
  args.removeFirst();
  const QString error = cvx::startModule(args);
  if (!error.isEmpty()) {
    std::fprintf(stderr, "corvidex: cannot start the module: %s\n", qPrintable(error));
    return 1;
  }
  return app.exec();
}
