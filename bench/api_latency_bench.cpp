// One request of the module's HTTP helper to the standard API stand-in on loopback (through
// the core's transport, the default, and through the module's own client) beside a bare
// libcurl request of the same address, measured in the same run. The stand-in runs as its
// own program, as in a local run. Read "x_curl" of each module case (goal: under 3).
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/http/http_service.h"
#include "testing/core_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in program, started once for the whole run.
struct Service {
  QProcess process;
  // Stays empty until the listening line is read, so an empty base also means the start failed.
  std::string base;
  Service() {
    process.start(ZR_API_SERVICE, {});
    process.waitForStarted(10000);
    const QRegularExpression listening("listening on (\\S+)");
    // Each wait allows 10 s for new output. A timeout or the program's exit makes it return false
    // and ends the loop with base still empty.
    while (base.empty() && process.waitForReadyRead(10000))
      while (process.canReadLine()) {
        const auto m = listening.match(QString::fromUtf8(process.readLine()));
        if (m.hasMatch()) base = m.captured(1).toStdString();
      }
    process.setReadChannel(QProcess::StandardOutput);
  }
  ~Service() {
    process.kill();
    process.waitForFinished(5000);
  }
  std::string url() const { return base + "/api/login-options"; }
};

// Started at the first call, which comes from a running benchmark, when main has already built the
// application object.
Service& service() {
  static Service s;
  return s;
}

// Reports the whole chunk as taken; libcurl treats a smaller count as a write error and aborts the
// transfer.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Takes a fresh handle each time, so the milliseconds returned include connecting and tearing
// down, with no connection reused.
double curlOnce(const std::string& url) {
  const auto t0 = Clock::now();
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void drainOutput() { service().process.readAllStandardOutput(); }

void BM_ApiRequest(benchmark::State& state) {
  const bool throughCore = state.range(0) == 1;
  Service& api = service();
  if (api.base.empty()) {
    state.SkipWithError("the API stand-in did not start");
    return;
  }
  zr::testing::CoreLibrary core;
  core.reset();
  auto scope = std::make_unique<zr::WindowScope>(0, std::make_unique<zr::RealClock>(QCoreApplication::instance()));
  auto ffi = scope->locator().put(std::make_shared<zr::PlatformFFI>(*scope));
  ffi->adoptBridge(zr::CorvidexImpl::create(scope.get(), core.lookup()));
  // The option picks the transport for the whole case. Its reply needs the event loop, so the loop
  // below pumps events until it is set, before timing begins.
  auto set = ffi->bind().mainSetLocalOption("enable-frond-http-on-core", throughCore ? "" : "N");
  while (!set.isReady()) QCoreApplication::processEvents();
  const std::string url = api.url();
  double module = 0, bare = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::optional<int> status;
    // The lambda captures nothing: parameters are copied into the coroutine's frame, while
    // captures would die with the temporary closure. The pointer to status stays valid because the
    // round waits for it to be filled.
    scope->spawn(
        [](zr::WindowScope* s, std::string u, std::optional<int>* out) -> QCoro::Task<> {
          const zr::HttpResponse r = co_await zr::http::get(*s, QUrl(QString::fromStdString(u)));
          *out = r.statusCode;
        }(scope.get(), url, &status),
        "bench request");
    while (!status) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    module += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Run in the same round, so both sums meet the same conditions.
    bare += curlOnce(url);
    // Outside both timed spans; keeps the program's output from piling up in the QProcess buffer.
    drainOutput();
    ++rounds;
  }
  state.counters["module_ms"] = module / static_cast<double>(rounds);
  state.counters["curl_ms"] = bare / static_cast<double>(rounds);
  // A ratio of sums: 150 ms against 60 ms over 50 rounds gives 3.0, 1.2 and 2.5.
  state.counters["x_curl"] = bare > 0 ? module / bare : 0;
  state.SetLabel(throughCore ? "through the core's transport" : "the module's own client");
  scope->close();
}
// The benchmark's own time column covers the whole round, curl request included; the counters
// separate the two.
BENCHMARK(BM_ApiRequest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
