// File transfer against the disk. A tree of about 200 MB in about 6 000 files of mixed sizes
// goes to a simulated peer and back through the product's jobs, with the file-transfer page
// shown (offscreen), each transfer beside `cp -r` of the same tree on the same disk, in turns;
// then one large file (1 GB unless ZR_BENCH_LARGE_MB says otherwise) beside `cp`.
// Counters: "x_cp" (the product's time over cp's) for the tree and the large file,
// "rss_growth_mb" (resident memory after the last tree transfer over after the first),
// "max_block_ms" (the longest single pass of the window's event loop during a transfer, an
// upper bound of how long a click waits) and "max_block_cpu_ms" (the most processor time the
// window's thread spent in one such pass: the block without the waits of a loaded machine).
// Everything is written below a temporary folder of its own, deleted at the end.
// ZR_BENCH_ROUNDS sets the number of tree rounds (10).
#include "foundation/core/window_scope.h"
#include "testing/core_control.h"
#include "testing/flows.h"
#include "testing/scope_fixture.h"
#include "transfer/browser/file_manager_page.h"
#include "transfer/file_controller.h"
#include "transfer/transfer_models.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace zr;
namespace zt = zr::testing;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr const char* kPeer = "222222222";  // the simulated Linux peer, home /home/bob

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double seconds(Steady::time_point from) { return std::chrono::duration<double>(Steady::now() - from).count(); }

std::string user() {
  const char* u = std::getenv("USER");
  return u && *u ? u : "user";
}

// Mixed sizes: many small files, some middling, a few large; about 200 MB in all.
void makeTree(const fs::path& root) {
  std::mt19937 random(7);
  std::string block(4 * 1024 * 1024, '\0');
  for (auto& c : block) c = char(random());
  for (int i = 0; i < 6000; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i % 40)) / ("s" + std::to_string(i % 7));
    fs::create_directories(dir);
    size_t size = 1024 + random() % 12000;
    if (i % 50 == 0) size = 256 * 1024 + random() % (512 * 1024);
    if (i % 500 == 0) size = 3 * 1024 * 1024 + random() % (2 * 1024 * 1024);
    std::ofstream out(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
    for (size_t done = 0; done < size;) {
      const size_t n = std::min(size - done, block.size() - (i * 131) % 4096);
      out.write(block.data() + (i * 131) % 4096, std::streamsize(n));
      done += n;
    }
  }
}

void makeFile(const fs::path& path, size_t mb) {
  std::string block(1024 * 1024, '\0');
  std::mt19937 random(11);
  for (auto& c : block) c = char(random());
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < mb; ++i) out.write(block.data(), std::streamsize(block.size()));
}

double cp(const fs::path& from, const fs::path& to) {
  const std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
  const auto start = Steady::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cp failed");
  return seconds(start);
}

// The window's loop, turned as the running product turns it: it sleeps in the toolkit's wait
// until an event comes, and the manual clock follows real time. A 5 ms timer measures how late
// the loop comes back to it: the longest lateness is the longest block.
// The window thread's own processor time: unlike the timer's lateness, it leaves out the time
// the thread waited for a processor on a loaded machine.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Loop {
  zt::CoreScope& window;
  Steady::time_point last = Steady::now();
  Steady::time_point lastWake = Steady::now();
  double lastWakeCpu = threadCpuMs();
  double maxBlockMs = 0;
  double maxBlockCpuMs = 0;
  bool measuring = false;
  QTimer wake;

  explicit Loop(zt::CoreScope& w) : window(w) {
    wake.setInterval(5);
    QObject::connect(&wake, &QTimer::timeout, [this] {
      const auto now = Steady::now();
      const double cpu = threadCpuMs();
      if (measuring) {
        maxBlockMs = std::max(maxBlockMs, std::chrono::duration<double, std::milli>(now - lastWake).count() - 5);
        maxBlockCpuMs = std::max(maxBlockCpuMs, cpu - lastWakeCpu);
      }
      lastWake = now;
      lastWakeCpu = cpu;
    });
    wake.start();
  }
  void measure(bool on) {
    measuring = on;
    lastWake = Steady::now();
    lastWakeCpu = threadCpuMs();
  }
  void turn() {
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const auto now = Steady::now();
    window.clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    last += std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
  }
  bool until(const std::function<bool()>& done, double limitS = 600) {
    const auto start = Steady::now();
    while (!done()) {
      if (seconds(start) > limitS) return false;
      turn();
    }
    return true;
  }
};

struct Bench {
  zt::CoreScope window{1};
  QWidget* root = nullptr;
  FileManagerPage* page = nullptr;
  Loop loop{window};
  fs::path local, peer;

  Bench() {
    window.scope->desktopType = DesktopType::remote;
    root = zt::showRoot(*window.scope, "1", 1200, 700);
    installFileTransferModels(*window.scope);
    const fs::path sandbox = fs::path(zt::coreControl(window.core, "config_dir").get<std::string>()) / "sandbox";
    local = sandbox / "local" / "C" / "Users" / user();
    peer = sandbox / "peers" / kPeer / "home" / "bob";
    FileManagerPageParams params;
    params.id = kPeer;
    page = new FileManagerPage(*window.scope, params, root);
    page->resize(1200, 700);
    page->show();
    loop.until(
        [&] {
          return page->model() && !localSide().directory().path.empty() && !remoteSide().directory().path.empty();
        },
        30);
  }
  ~Bench() {
    delete page;
    window.scope->close();
    delete root;
    window.closeScope();
  }
  FileController& localSide() { return page->model()->localController; }
  FileController& remoteSide() { return page->model()->remoteController; }

  void open(FileController& side, const std::string& path) {
    auto flow = zt::startFlow(*window.scope, side.openDirectory(path));
    loop.until([&] { return flow->done(); }, 30);
  }
  // Sends one entry of `from` into the other side's open folder as the Send button does, and
  // waits for its job to end; the time it took.
  double send(FileController& from, FileController& to, const std::string& path, bool isDir, int64_t size) {
    auto entry = std::make_shared<Entry>();
    entry->entryType = isDir ? 0 : 4;
    entry->path = path;
    entry->name = path.substr(path.find_last_of(from.options.isWindows ? "\\" : "/") + 1);
    entry->size = size;
    SelectedItems chosen(&from == &localSide());
    chosen.add(entry);
    JobController& jobs = page->model()->jobController;
    const size_t before = jobs.jobTable().size();
    const auto start = Steady::now();
    loop.measure(true);
    auto flow = zt::startFlow(*window.scope, from.sendFiles(chosen, to.directoryData()));
    loop.until([&] {
      if (jobs.jobTable().size() <= before) return false;
      const JobRow& row = jobs.jobTable().back();
      return row->state == JobState::done || row->state == JobState::error;
    });
    const double took = seconds(start);
    loop.until([&] { return flow->done(); }, 30);
    loop.measure(false);
    const JobRow row = jobs.jobTable().back();
    if (row->state != JobState::done) throw std::runtime_error("the transfer failed: " + row->err);
    // The user clears the finished row, as the list's Delete does.
    auto table = jobs.jobTable();
    table.pop_back();
    jobs.jobTable.assign(std::move(table));
    jobs.refresh();
    return took;
  }
};

void BM_Transfer(benchmark::State& state) {
  QTemporaryDir scratch;  // only the cp copies; the product's lie in the core's own sandbox
  const fs::path work = scratch.path().toStdString();
  const int rounds = std::getenv("ZR_BENCH_ROUNDS") ? std::atoi(std::getenv("ZR_BENCH_ROUNDS")) : int(state.range(0));
  const size_t largeMb =
      std::getenv("ZR_BENCH_LARGE_MB") ? std::strtoul(std::getenv("ZR_BENCH_LARGE_MB"), nullptr, 10) : 1024;
  for (auto _ : state) {
    Bench b;
    const fs::path tree = b.local / "zr-bench-tree";
    fs::remove_all(tree);
    makeTree(tree);
    fs::create_directories(b.local / "zr-bench-in");
    fs::create_directories(b.peer / "zr-bench-in");
    const std::string home = "C:\\Users\\" + user();
    b.open(b.localSide(), home + "\\zr-bench-in");
    b.open(b.remoteSide(), "/home/bob/zr-bench-in");
    double product = 0, copy = 0, rssFirst = 0;
    for (int i = 0; i < rounds; ++i) {
      // Up, beside cp of the same tree; then down, beside cp again.
      product += b.send(b.localSide(), b.remoteSide(), home + "\\zr-bench-tree", true, 0);
      copy += cp(tree, work / "cp-up");
      product += b.send(b.remoteSide(), b.localSide(), "/home/bob/zr-bench-in/zr-bench-tree", true, 0);
      copy += cp(b.peer / "zr-bench-in" / "zr-bench-tree", work / "cp-down");
      fs::remove_all(b.peer / "zr-bench-in" / "zr-bench-tree");
      fs::remove_all(b.local / "zr-bench-in" / "zr-bench-tree");
      fs::remove_all(work / "cp-up");
      fs::remove_all(work / "cp-down");
      if (i == 0) rssFirst = residentMB();
    }
    const double rssLast = residentMB();
    const double blockTree = b.loop.maxBlockMs;
    fs::remove_all(tree);

    // One large file, three times each in turns.
    const fs::path large = b.local / "zr-bench-large.bin";
    makeFile(large, largeMb);
    double productLarge = 0, copyLarge = 0;
    for (int i = 0; i < 3; ++i) {
      productLarge +=
          b.send(b.localSide(), b.remoteSide(), home + "\\zr-bench-large.bin", false, int64_t(largeMb) * 1024 * 1024);
      fs::remove(b.peer / "zr-bench-in" / "zr-bench-large.bin");
      copyLarge += cp(large, work / "cp-large.bin");
      fs::remove(work / "cp-large.bin");
    }
    fs::remove(large);
    fs::remove_all(b.local / "zr-bench-in");
    fs::remove_all(b.peer / "zr-bench-in");

    state.counters["x_cp"] = product / copy;
    state.counters["x_cp_large"] = productLarge / copyLarge;
    state.counters["tree_s"] = product / (2 * rounds);
    state.counters["cp_tree_s"] = copy / (2 * rounds);
    state.counters["rss_growth_mb"] = rssLast - rssFirst;
    state.counters["max_block_ms"] = b.loop.maxBlockMs;
    state.counters["max_block_tree_ms"] = blockTree;
    state.counters["max_block_cpu_ms"] = b.loop.maxBlockCpuMs;
  }
}

BENCHMARK(BM_Transfer)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The run's configuration folder, removed after everything else at exit (the core writes its
// stores at its own exit, which runs before this).
std::string& configFolder() {
  static std::string path;
  return path;
}

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The core keeps its sandbox in a configuration folder of this run, deleted at its end.
  if (!std::getenv("ZANTORREMOTE_CONFIG_DIR")) {
    char folder[] = "/tmp/zr-transfer-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    configFolder() = folder;
    setenv("ZANTORREMOTE_CONFIG_DIR", folder, 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(configFolder(), ec);
    });
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
