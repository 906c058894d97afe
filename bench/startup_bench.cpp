// From a process's start to its first window on screen: the product's main window on a fresh
// configuration beside a bare toolkit window, each started as its own process on the same X
// display. Read the product's time as a ratio to the bare window's. BM_StartMainWindowCachedBook
// starts the product signed in, with a cached address book of 100 000 entries: its first window
// should come as soon as the one without (the books fill the list after the first paint).
#include "test_process.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QByteArray>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr const char* kBenchToken = "startup-bench-token";

// A configuration folder whose core holds a sign-in and a cached personal book of `n` entries,
// written once through the core stand-in's own program; every start gets a copy of it.
std::filesystem::path& cachedBookHome() {
  static std::filesystem::path made;
  return made;
}

const std::filesystem::path& cachedBookConfig(int n) {
  std::filesystem::path& made = cachedBookHome();
  if (!made.empty()) return made;
  std::random_device rd;
  const auto home = std::filesystem::temp_directory_path() / ("zr-startup-bench-cache-" + std::to_string(rd()));
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(home / "rendezvous");
  nlohmann::ordered_json peers = nlohmann::ordered_json::array();
  for (int i = 0; i < n; ++i)
    peers.push_back({{"id", std::to_string(700000000 + i)},
                     {"username", "user" + std::to_string(i % 311)},
                     {"hostname", "desk-" + std::to_string(i)},
                     {"platform", i % 2 ? "Windows" : "Linux"},
                     {"alias", ""},
                     {"tags", nlohmann::ordered_json::array()},
                     {"hash", ""}});
  const std::string fingerprint =
      QCryptographicHash::hash(QByteArray("zr-cache:") + kBenchToken, QCryptographicHash::Sha256).toHex().toStdString();
  const nlohmann::ordered_json doc{
      {"access_token", fingerprint},
      {"ab_entries",
       {{{"guid", "bench-book"}, {"name", "My address book"}, {"tags", nlohmann::ordered_json::array()},
         {"peers", std::move(peers)}, {"tag_colors", "{}"}}}}};
  const auto script = home / "calls.jsonl";
  {
    std::ofstream out(script);
    out << nlohmann::json{{"call", "main_set_local_option"}, {"args", {{"key", "access_token"}, {"value", kBenchToken}}},
                          {"port", 1}}
               .dump()
        << "\n";
    out << nlohmann::json{{"call", "main_save_ab"}, {"args", {{"json", doc.dump()}}}, {"port", 2}}.dump() << "\n";
    out << nlohmann::json{{"quit", true}}.dump() << "\n";
  }
  const std::string command = "HOME='" + home.string() + "' ZANTORREMOTE_CONFIG_DIR='" + (home / "config").string() +
                              "' ZANTORREMOTE_RENDEZVOUS_DIR='" + (home / "rendezvous").string() + "' '" +
                              ZR_CORE_PROBE + "' < '" + script.string() + "' > /dev/null";
  if (std::system(command.c_str()) == 0) made = home;
  return made;
}

void runStart(benchmark::State& state, const std::string& program, const std::filesystem::path& from = {}) {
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
    if (!from.empty())
      std::filesystem::copy(from / "config", home / "config", std::filesystem::copy_options::recursive);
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
  auto addCached = [turns](const char* name, std::string program) {
    benchmark::RegisterBenchmark(name, [program](benchmark::State& s) {
      const auto& config = cachedBookConfig(static_cast<int>(s.range(0)));
      if (config.empty()) {
        failed() = true;
        s.SkipWithError("the cached book could not be written");
        return;
      }
      runStart(s, program, config);
    })
        ->Arg(100000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(turns);
  };
  addCached("BM_StartMainWindowCachedBook", ZR_RUNNER);
  if (!other.empty()) {
    add("BM_StartOtherMainWindow", other);
    addCached("BM_StartOtherMainWindowCachedBook", other);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!cachedBookHome().empty()) std::filesystem::remove_all(cachedBookHome(), ec);
  return failed() ? 1 : 0;
}
