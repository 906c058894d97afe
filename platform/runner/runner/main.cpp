// The engine runner: starts the toolkit and hands the process arguments to the module.
#include "module_loader.h"
#include "module_preload.h"

#include <corvidex/first_show.h>
#include <corvidex/links.h>

#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char** argv) {
  // A link for the running main window goes over before this process builds any GUI.
  if (cvx::links::handOffWithoutGui(argc, argv)) return 0;
  // A start that has no link to hand over is sure to go on: it loads its libraries while the
  // toolkit starts. One with a link begins that once it knows (below).
  cvx::ModulePreload preload;
  {
    QStringList early;
    for (int i = 1; i < argc; ++i) early << QString::fromLocal8Bit(argv[i]);
    if (!cvx::links::isMainWindowStart(early) || !cvx::links::linkFromArguments(early))
      preload.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
  }
  // Debug lines only for whoever asks for them: QT_LOGGING_RULES (or a QT_LOGGING_CONF file)
  // overrides this, for instance "zr.session.debug=true" or "zr.*.debug=true".
  QLoggingCategory::setFilterRules(QStringLiteral("zr.*.debug=false"));
  QApplication app(argc, argv);
  app.setApplicationName("corvidex");
  app.setQuitOnLastWindowClosed(true);
  cvx::markFirstShow();
  QStringList args = app.arguments();
  args.removeFirst();
  // A start with a link hands it to the running main window and ends; every
  // other start loads the module once the loop runs.
  const bool proceeds = cvx::links::startOrHandOff(
      args,
      [&app, &preload, args] {
        preload.whenDone([&app, args] {
          const QString error = cvx::startModule(args);
          if (error.isEmpty()) return;
          std::fprintf(stderr, "corvidex: cannot start the module: %s\n", qPrintable(error));
          app.exit(1);
        });
      },
      [&app] { app.exit(0); });
  if (proceeds) preload.start(QCoreApplication::applicationDirPath());
  const int rc = app.exec();
  preload.join();
  return rc;
}
