// Costs of the three manners of a core call, over the real stand-in core.
#include "testing/core_fixture.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

#include <benchmark/benchmark.h>

namespace {

using zr::testing::BridgeFixture;

// The bridge's own cost: the stand-in only counts, touching no store.
void BM_SyncCallNoWorkInTheCore(benchmark::State& state) {
  BridgeFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.bridge->getNextTextureKey());
}
BENCHMARK(BM_SyncCallNoWorkInTheCore);

// The same manner with a read of a store (the language option) in the core.
void BM_SyncCallTwoTextsInTextOut(benchmark::State& state) {
  BridgeFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.bridge->translate("Connect", "en"));
}
BENCHMARK(BM_SyncCallTwoTextsInTextOut);

// From the call, through a core thread's post, back to the loop.
void BM_FutureRoundTrip(benchmark::State& state) {
  BridgeFixture f;
  for (auto _ : state) {
    auto future = f.bridge->mainGetOption("key");
    while (!future.isReady()) QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_FutureRoundTrip)
    ->UseRealTime()
    ->ComputeStatistics("median",
                        [](const std::vector<double>& v) {
                          auto c = v;
                          std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
                          return c[c.size() / 2];
                        })
    ->Repetitions(5);

void BM_StreamItems(benchmark::State& state) {
  BridgeFixture f;
  const int64_t batch = 10000;
  nlohmann::json replies = nlohmann::json::array();
  for (int64_t i = 0; i < batch; ++i) replies.push_back(nlohmann::json::array({0, "{\"name\":\"e\"}"}));
  f.core.script("start_global_event_stream", {{"replies", replies}});
  int64_t items = 0;
  double streamTime = 0, baselineTime = 0;
  QObject target;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto s = f.bridge->startGlobalEventStream("main");
    int64_t got = 0;
    auto sub = s.listen([&](std::string) { ++got; });
    while (got < batch) QCoreApplication::processEvents();
    items += got;
    const auto t1 = std::chrono::steady_clock::now();
    // Beside it: the same number of empty calls queued on the loop and run.
    int64_t ran = 0;
    for (int64_t i = 0; i < batch; ++i) QMetaObject::invokeMethod(&target, [&ran] { ++ran; }, Qt::QueuedConnection);
    while (ran < batch) QCoreApplication::processEvents();
    const auto t2 = std::chrono::steady_clock::now();
    streamTime += std::chrono::duration<double>(t1 - t0).count();
    baselineTime += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(items);
  state.counters["x_queued_calls"] = streamTime / baselineTime;
}
BENCHMARK(BM_StreamItems)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
