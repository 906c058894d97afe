// Parsing a large JSON object from outside: the module's own parse beside the ordered object's
// parse (which searches its keys on every insert) and the plain object's parse as the baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bridge/outside_json.h"
#include "foundation/core/redact.h"

namespace {

std::string manyKeys(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void BM_OrderedParse(benchmark::State& state) {
  const std::string text = manyKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_OrderedParse)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

using Clock = std::chrono::steady_clock;

// The module's parse beside the plain object's parse of the same text in the same iteration:
// "x_plain" is the one's time over the other's, at each size up to 400,000 keys.
void BM_OutsideJsonVsPlain(benchmark::State& state) {
  const std::string text = manyKeys(static_cast<int>(state.range(0)));
  double plainTime = 0, outsideTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(zr::parseOutsideJson(text, zr::kLargeJsonBytes));
    const auto t2 = Clock::now();
    plainTime += std::chrono::duration<double>(t1 - t0).count();
    outsideTime += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["x_plain"] = outsideTime / plainTime;
}
BENCHMARK(BM_OutsideJsonVsPlain)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

// Linear behaviour as a ratio: each iteration reads a small input and one ten times its size,
// and the "x_small" counter is the time of the large one over the small one. Linear stays near
// 10; the ordered object's own insert gives about 100.
template <class Input, class Read>
void tenfold(benchmark::State& state, const Input& small, const Input& large, Read read) {
  double smallTime = 0, largeTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    read(small);
    const auto t1 = Clock::now();
    read(large);
    const auto t2 = Clock::now();
    smallTime += std::chrono::duration<double>(t1 - t0).count();
    largeTime += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["x_small"] = largeTime / smallTime;
}

// From 20,000 to 200,000 keys and from 40,000 to 400,000, with the plain parse's own growth
// beside it as the baseline.
void BM_OutsideJsonTenfoldKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  tenfold(state, manyKeys(n), manyKeys(10 * n),
          [](const std::string& text) { benchmark::DoNotOptimize(zr::parseOutsideJson(text, zr::kLargeJsonBytes)); });
}
BENCHMARK(BM_OutsideJsonTenfoldKeys)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_PlainParseTenfoldKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  tenfold(state, manyKeys(n), manyKeys(10 * n),
          [](const std::string& text) { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
}
BENCHMARK(BM_PlainParseTenfoldKeys)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The log redaction's walk of a wide value: every window call is logged through it.
void BM_RedactJsonTenfoldKeys(benchmark::State& state) {
  const auto small = zr::parseOutsideJson(manyKeys(20000), zr::kLargeJsonBytes);
  const auto large = zr::parseOutsideJson(manyKeys(200000), zr::kLargeJsonBytes);
  tenfold(state, small, large, [](const nlohmann::ordered_json& v) { benchmark::DoNotOptimize(zr::redactJson(v)); });
}
BENCHMARK(BM_RedactJsonTenfoldKeys)->Unit(benchmark::kMillisecond);

// The plain redaction of a text past the parse limit (200,000 keys and ten times that), one pass.
void BM_RedactPlainTenfold(benchmark::State& state) {
  const std::string small = manyKeys(200000), large = small + small.substr(1) + small.substr(1) + small.substr(1) +
                                                      small.substr(1) + small.substr(1) + small.substr(1) +
                                                      small.substr(1) + small.substr(1) + small.substr(1);
  tenfold(state, small, large, [](const std::string& text) { benchmark::DoNotOptimize(zr::redactText(text)); });
}
BENCHMARK(BM_RedactPlainTenfold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
