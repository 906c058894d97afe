// Costs of the three manners of a core call, over the real stand-in core.
#include "testing/core_fixture.h"

#include <QCoreApplication>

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
  for (auto _ : state) {
    auto s = f.bridge->startGlobalEventStream("main");
    int64_t got = 0;
    auto sub = s.listen([&](std::string) { ++got; });
    while (got < batch) QCoreApplication::processEvents();
    items += got;
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_StreamItems)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
