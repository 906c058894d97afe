// The standard management API stand-in as a program, for local runs:
//   zr-api-service [--port N] [--user name:password[:display name]]...
#include "api_stand_in.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zr::service::ApiStandIn api;
  quint16 port = 0;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      port = static_cast<quint16>(args[++i].toUInt());
    } else if (args[i] == "--user" && i + 1 < args.size()) {
      const QStringList parts = args[++i].split(':');
      if (parts.size() < 2) {
        std::fprintf(stderr, "zr-api-service: --user needs name:password\n");
        return 2;
      }
      api.addUser({parts[0].toStdString(), parts[1].toStdString(),
                   parts.size() > 2 ? parts.mid(2).join(':').toStdString() : parts[0].toStdString(), "", false});
    } else {
      std::fprintf(stderr, "usage: zr-api-service [--port N] [--user name:password[:display name]]...\n");
      return 2;
    }
  }
  if (!api.start(port)) {
    std::fprintf(stderr, "zr-api-service: cannot listen on port %u\n", port);
    return 1;
  }
  std::printf("listening on %s\n", qPrintable(api.baseUrl()));
  std::fflush(stdout);
  return app.exec();
}
