// The browser sign-in receiver against any request on its loopback port: whatever arrives, in one
// piece or cut short, it answers once and closes, and it hands the page a code only for a request
// of the one accepted form, with the attempt's state and a code of the service's own form.
//
// In the input, "{P}" stands for the receiver's port and "{S}" for the attempt's state, so that the
// accepted form is in reach.
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "workspace/service_config.h"
#include "workspace/sign_in_callback.h"

#include "qt_loop.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdlib>
#include <memory>

namespace {

struct World {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<zr::WindowScope> scope;
};
World* world = nullptr;

const std::string kState(64, 'a');

struct Heard {
  bool done = false;
  std::optional<std::string> code;
};

QCoro::Task<> listen(zr::ZantorRemoteSignInCallback& receiver, std::shared_ptr<Heard> heard) {
  try {
    heard->code = co_await receiver.result();
  } catch (const std::exception&) {}
  heard->done = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  world = new World;
  world->app = std::make_unique<QCoreApplication>(*argc, *argv);
  world->scope = std::make_unique<zr::WindowScope>(0, std::make_unique<zr::ManualClock>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr::ServiceConfig config;
  config.origin = "https://127.0.0.1";
  auto heard = std::make_shared<Heard>();
  {
    auto receiver = zr::ZantorRemoteSignInCallback::bind(*world->scope, config, size > 0 && (data[0] & 1));
    receiver->expectState(kState);
    world->scope->spawn(listen(*receiver, heard), "fuzz receiver");
    QByteArray request(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    request.replace("{P}", QByteArray::number(receiver->port()));
    request.replace("{S}", QByteArray::fromStdString(kState));
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(receiver->port()));
    zr::fuzz::turnUntil([&] { return browser.state() == QAbstractSocket::ConnectedState; });
    browser.write(request);
    // A request cut short ends with the browser's side of the connection.
    bool sent = false;
    zr::fuzz::turnUntil([&] {
      browser.readAll();
      if (!sent && browser.bytesToWrite() == 0) {
        sent = true;
        browser.disconnectFromHost();
      }
      return browser.state() == QAbstractSocket::UnconnectedState || heard->done;
    });
    receiver->close();
    if (!zr::fuzz::turnUntil([&] { return heard->done; }, 1000)) std::abort();
    if (heard->code) {
      const std::string prefix = size > 0 && (data[0] & 1) ? config.emailPrefix : config.callbackPrefix;
      if (heard->code->rfind(prefix, 0) != 0) std::abort();
      if (!request.startsWith("GET ")) std::abort();
    }
  }
  zr::fuzz::settle();
  return 0;
}
