// The management-service client against any reply: the raw bytes of an HTTP answer (status line,
// headers, body, however malformed) come from a loopback server to a request of the workspace,
// and the client ends every request with a reply or one of its errors, never holds more body
// than its limit, takes a session only from a well-formed cookie of a sign-in, and hands out
// only launch addresses that pass their own check.
//
// The first byte chooses the request: the account, the computer list, a sign-in, a connect to a
// managed computer or to a one-time support session.
#include "bridge/outside_json.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "workspace/credentials.h"
#include "workspace/zantorremote_api.h"

#include "qt_loop.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdlib>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;

struct World {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<zr::WindowScope> scope;
  std::unique_ptr<QTcpServer> server;
  QByteArray answer;
};
World* world = nullptr;
zr::ManualClock* manualClock = nullptr;

struct Outcome {
  bool done = false;
  std::optional<std::string> launch;
};

QCoro::Task<> ask(zr::ZantorRemoteApi& api, int kind, std::shared_ptr<Outcome> out) {
  try {
    switch (kind) {
      case 0:
        co_await api.request("/api/me");
        break;
      case 1:
        co_await api.request("/api/devices");
        break;
      case 2:
        co_await api.request("/api/login",
                             Json{{"email", "tech@example.test"}, {"password", "pw"}, {"remembered", true}});
        break;
      case 3:
        out->launch = co_await api.connect("dev-1", "123456789");
        break;
      default:
        co_await api.connectReadyAssist("req-1");
        break;
    }
  } catch (const std::exception&) {
    // Every failure of the client is one of its errors; the sanitizers watch the rest.
  }
  out->done = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  world = new World;
  world->app = std::make_unique<QCoreApplication>(*argc, *argv);
  auto manual = std::make_unique<zr::ManualClock>();
  manualClock = manual.get();
  world->scope = std::make_unique<zr::WindowScope>(0, std::move(manual));
  world->server = std::make_unique<QTcpServer>();
  if (!world->server->listen(QHostAddress::LocalHost)) std::abort();
  // Each connection gets the answer once the request has come, then the end of the stream.
  QObject::connect(world->server.get(), &QTcpServer::newConnection, [] {
    while (QTcpSocket* socket = world->server->nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        if (socket->property("answered").toBool()) return;
        socket->setProperty("answered", true);
        socket->write(world->answer);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 5;
  world->answer = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  zr::ServiceConfig config;
  config.origin = QString("http://127.0.0.1:%1").arg(world->server->serverPort());
  auto store = std::make_shared<zr::MemoryCredentials>(config.sessionPrefix);
  auto out = std::make_shared<Outcome>();
  {
    zr::ZantorRemoteApi api(*world->scope, config, store);
    world->scope->spawn(ask(api, kind, out), "fuzz request");
    // A reply that ends ends the request; one the network layer keeps waiting on (a bare 1xx status
    // line, say) ends at the client's deadline.
    if (!zr::fuzz::turnUntil([&] { return out->done; }, 1000)) {
      manualClock->advance(zr::kServiceDeadline + std::chrono::seconds(1));
      if (!zr::fuzz::turnUntil([&] { return out->done; })) std::abort();
    }
    // Only a sign-in takes a session, and only one of the service's own form.
    if (api.hasSession() && kind != 2) std::abort();
    if (store->stored && store->stored->rfind(config.sessionPrefix, 0) != 0) std::abort();
    if (out->launch && !zr::isDesktopLaunchAddress(*out->launch, config, "123456789", false)) std::abort();
    api.close();
  }
  zr::fuzz::settle();
  return 0;
}
