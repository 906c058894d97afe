// A keystroke in the connection page's ID field with thousands of known peers: the
// options for the text and the list that shows them, beside the same keystroke with
// a handful of peers measured in the same run. Read "x_10_peers" (the time as a
// multiple of the keystroke over 10 peers) and "ms" (the keystroke itself; it must
// stay well under the 50 ms a typist notices).
#include "home/all_peers_loader.h"
#include "home/autocomplete_view.h"
#include "peers/peer.h"
#include "testing/scope_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

zr::PeerList knownPeers(int count) {
  zr::PeerList peers;
  for (int i = 0; i < count; ++i) {
    auto p = std::make_shared<zr::Peer>(zr::Peer::fromJson(
        {{"id", std::to_string(100000000 + i * 7919 % 900000000)},
         {"username", "user" + std::to_string(i)},
         {"hostname", "HOST-" + std::to_string(i % 977)},
         {"platform", i % 3 ? "Windows" : "Linux"},
         {"alias", i % 5 ? "" : "desk " + std::to_string(i)}}));
    peers.push_back(p);
  }
  return peers;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Keystroke(benchmark::State& state) {
  const int count = int(state.range(0));
  zr::testing::CoreScope window;
  QWidget* root = zr::testing::showRoot(*window.scope, "completionBench", 800, 600);
  auto* popup = new zr::AutocompletePopup(*window.scope, root);
  const auto many = knownPeers(count);
  const auto few = knownPeers(10);
  auto keystroke = [&](const zr::PeerList& peers, const QString& text) {
    const zr::PeerList options = zr::autocompleteOptions(peers, true, text);
    popup->setOptions(false, options, [](const zr::PeerPtr&) {});
    popup->show();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    benchmark::DoNotOptimize(popup->tiles().size());
    return options.size();
  };
  // Untimed: the first list builds what every later one reuses.
  keystroke(many, "1");
  keystroke(few, "1");
  double manyTime = 0, fewTime = 0;
  size_t matches = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    matches = keystroke(many, "1");
    const auto t1 = Clock::now();
    keystroke(few, "1");
    const auto t2 = Clock::now();
    manyTime += seconds(t1 - t0);
    fewTime += seconds(t2 - t1);
    state.SetIterationTime(seconds(t1 - t0));
  }
  state.counters["x_10_peers"] = manyTime / fewTime;
  state.counters["ms"] = manyTime * 1000 / double(state.iterations());
  state.counters["matches"] = double(matches);
  state.counters["tiles"] = double(popup->tiles().size());
  delete popup;
  window.closeScope();
}

BENCHMARK(BM_Keystroke)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
