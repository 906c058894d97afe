// From a process's start to its first window on screen: the product's main window on a fresh
// configuration beside a bare toolkit window, each started as its own process on the same X
// display. Read the product's time as a ratio to the bare window's.
#include "test_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using cvx::testing::TestProcess;
using cvx::testing::VirtualDisplay;

constexpr const char* kMark = "first window shown";

VirtualDisplay& display() {
  static VirtualDisplay d;
  return d;
}

// A start that showed no window fails the whole run, so its short run in the suite says so.
bool& failed() {
  static bool f = false;
  return f;
}

void runStart(benchmark::State& state, const std::string& program) {
  if (!display().ok()) {
    failed() = true;
    state.SkipWithError("no X display (Xvfb) for the start-up benchmark");
    return;
  }
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path() / ("zr-startup-bench-" + std::to_string(rd()));
  int run = 0;
  for (auto _ : state) {
    // Every start meets a fresh configuration, as a first start does.
    const auto home = base / std::to_string(run++);
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "rendezvous");
    const std::vector<std::string> env{"DISPLAY=" + display().name(), "QT_QPA_PLATFORM=xcb",
                                       "QT_LOGGING_RULES=cvx.startup.debug=true", "HOME=" + home.string(),
                                       "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string(),
                                       "ZANTORREMOTE_RENDEZVOUS_DIR=" + (home / "rendezvous").string()};
    const auto start = std::chrono::steady_clock::now();
    TestProcess p({program}, env);
    const bool shown = p.waitFor(kMark, std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = p.stop();
    if (!shown) {
      failed() = true;
      state.SkipWithError(("no window came: " + out.substr(0, 2000)).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

// ZR_STARTUP_COMPARE names another build's runner to start beside this one (a before beside an after);
// ZR_STARTUP_TURNS sets the starts per repetition. Run with --benchmark_enable_random_interleaving
// so that a loaded machine weighs on every program alike.
int main(int argc, char** argv) {
  const std::string other = fromEnvironment("ZR_STARTUP_COMPARE", "");
  const int turns = std::max(1, std::atoi(fromEnvironment("ZR_STARTUP_TURNS", "8").c_str()));
  auto add = [turns](const char* name, std::string program) {
    benchmark::RegisterBenchmark(name, [program](benchmark::State& s) { runStart(s, program); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(turns);
  };
  add("BM_StartBareWindow", ZR_BARE_WINDOW);
  add("BM_StartMainWindow", ZR_RUNNER);
  if (!other.empty()) add("BM_StartOtherMainWindow", other);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed() ? 1 : 0;
}
