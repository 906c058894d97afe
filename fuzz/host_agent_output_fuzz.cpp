// What the installed host agent prints (its status, the engine's id): whatever a program writes,
// the probe reads at most its limit while the program runs, a record is read or refused, and this
// computer is taken for a peer only by an engine id of its own form.
//
// The input is what the program prints; a real program prints it (cat), so the read goes through
// the same pipe as the agent's.
#include "bridge/outside_json.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "workspace/local_host.h"

#include "qt_loop.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

struct World {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<zr::WindowScope> scope;
  std::unique_ptr<QTemporaryDir> dir;
};
World* world = nullptr;

struct Outcome {
  bool done = false;
  std::optional<zr::ProbeResult> result;
};

QCoro::Task<> probe(zr::Scope& scope, QString file, std::shared_ptr<Outcome> out) {
  out->result = co_await zr::runProbe(scope, "/bin/cat", {file}, std::chrono::seconds(5));
  out->done = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  world = new World;
  world->app = std::make_unique<QCoreApplication>(*argc, *argv);
  world->scope = std::make_unique<zr::WindowScope>(0, std::make_unique<zr::ManualClock>());
  world->dir = std::make_unique<QTemporaryDir>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray printed(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString file = world->dir->filePath("output");
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(printed);
  }
  auto out = std::make_shared<Outcome>();
  world->scope->spawn(probe(*world->scope, file, out), "fuzz probe");
  if (!zr::fuzz::turnUntil([&] { return out->done; }, 10000)) std::abort();
  // Within the limit the output is read as printed; past it, not at all.
  if (size <= zr::kSmallJsonBytes ? !out->result || out->result->output != printed : out->result.has_value())
    std::abort();
  if (!out->result) return 0;
  const auto status = zr::parseOutsideJsonOrDiscard(out->result->output.toStdString());
  for (const char* peer : {"123456789", "123456789/r@host:21216", "12345", "abc"}) {
    if (!zr::ZantorRemoteLocalHost::matchesPeer(status, peer)) continue;
    const std::string id = status["corvidexId"].get<std::string>();
    if (std::string(peer).rfind(id, 0) != 0 || id.size() < 6) std::abort();
  }
  zr::fuzz::settle();
  return 0;
}
