// Parsing a large JSON object from outside: the module's own parse beside the ordered object's
// parse (which searches its keys on every insert) and the plain object's parse as the baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/outside_json.h"

namespace {

std::string manyKeys(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void BM_PlainParse(benchmark::State& state) {
  const std::string text = manyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_PlainParse)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_OrderedParse(benchmark::State& state) {
  const std::string text = manyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_OrderedParse)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OutsideJsonParse(benchmark::State& state) {
  const std::string text = manyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zr::parseOutsideJson(text, zr::kLargeJsonBytes));
}
BENCHMARK(BM_OutsideJsonParse)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
