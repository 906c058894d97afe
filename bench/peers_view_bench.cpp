// Filtering, sorting and searching 10 000 peers as the peers view does on every
// change of its list, its search text or its sort key, beside a plain std::sort of
// the same ids measured in the same run. Read "ms" (one pass; it must stay under
// 50 ms) and "x_plain_sort" (the pass as a multiple of the plain sort).
#include "peer_views/peer_filters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

zr::PeerList peers(int count) {
  zr::PeerList out;
  for (int i = 0; i < count; ++i) {
    auto p = std::make_shared<zr::Peer>(std::to_string(100000000 + (i * 7919) % 900000000));
    p->username = (i % 2 ? "User" : "user") + std::to_string(i % 311);
    p->hostname = "Host-" + std::to_string(i % 977);
    p->alias = i % 5 ? "" : "desk " + std::to_string(i);
    p->online = i % 3 == 0;
    p->tags = i % 4 ? zr::Json::array({"x"}) : zr::Json::array();
    out.push_back(std::move(p));
  }
  return out;
}

void BM_FilterSortSearch(benchmark::State& state) {
  const auto list = peers(10000);
  const std::vector<std::string> keys{"Remote ID", "Remote Host", "Username", "Status"};
  const std::string key = keys[static_cast<size_t>(state.range(0))];
  const std::vector<std::string> selected{"x"};
  zr::PeerFilter filter = [&](const zr::Peer& p) { return zr::abTagFilter(selected, false, p); };
  zr::MatchInput in;
  in.tab = zr::PeerTabIndex::ab;
  in.filter = &filter;
  double pass = 0, plain = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto shown = zr::matchPeers(" host-1 ", key, list, in);
    if (shown.size() > zr::kMaxShownPeers) shown.resize(zr::kMaxShownPeers);
    benchmark::DoNotOptimize(shown.data());
    auto t1 = Clock::now();
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const auto& p : list) ids.push_back(p->id());
    std::sort(ids.begin(), ids.end());
    benchmark::DoNotOptimize(ids.data());
    auto t2 = Clock::now();
    pass += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
    ++rounds;
  }
  state.counters["ms"] = pass / static_cast<double>(rounds) * 1000;
  state.counters["x_plain_sort"] = plain > 0 ? pass / plain : 0;
  state.SetLabel(key);
}
BENCHMARK(BM_FilterSortSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
