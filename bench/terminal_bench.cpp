// Terminal output and forwarded bytes through the product beside the same work done bare.
//
// BM_TerminalCat / BM_TerminalSeq / BM_TerminalColouredCat: a command's output through the product's path (the core
// stand-in's shell in its pty, the session's events, the module's emulator and its view,
// shown offscreen) beside the same command writing into a bare pseudo-terminal that a plain
// loop reads. "x_pty" is the product's time over the bare one's; "max_block_ms" the longest
// turn of the window's event loop meanwhile, "max_block_cpu_ms" the most CPU time one turn took
// (the rest of a long turn is the thread waiting for a core); "rss_growth_mb" how far resident
// memory rose.
//
// BM_TerminalFlood: `yes` for ZR_FLOOD_SECONDS (20 by default). "max_block_ms" and
// "rss_growth_mb" as above; "end_lag_ms" is how long after the flood ended the window saw its
// end, "key_ms" how long a key typed then took to come back from the shell.
//
// BM_ForwardCopy: 200 MB through a port forward to a loopback sink beside the same bytes
// sent to the sink directly; "x_direct" is the forward's time over the direct copy's, and the
// sink checks every byte.
#include "session/ffi.h"
#include "testing/core_control.h"
#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"
#include "transfer/terminal/terminal_model.h"
#include "transfer/terminal/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace zr;
using namespace zr::testing;

constexpr const char* kLinuxPeer = "222222222";

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The CPU time of the calling thread: what a turn itself took, apart from waiting for a core.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// 50 MB of 100-character lines, made once.
std::string bigFile() {
  const auto path = std::filesystem::temp_directory_path() / "zr-terminal-bench-50mb.txt";
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == 50u * 1000 * 1000) return path.string();
  std::ofstream out(path, std::ios::binary);
  std::string line(99, 'a');
  line += '\n';
  for (int i = 0; i < 500000; ++i) {
    const std::string n = std::to_string(i);
    std::copy(n.begin(), n.end(), line.begin());
    out << line;
  }
  return path.string();
}

// 20 MB of 100-column lines as coloured listings and non-English text have them: a coloured
// word and accented letters on every line, made once.
std::string colouredFile() {
  const auto path = std::filesystem::temp_directory_path() / "zr-terminal-bench-20mb-coloured.txt";
  std::string line;
  for (int k = 0; k < 10; ++k) line += "\x1b[1;34mdir\x1b[0m caf\xc3\xa9 ";  // 10 visible columns each
  line.resize(line.size() - 1);
  line += '\n';
  const size_t count = 20u * 1000 * 1000 / line.size();
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == count * line.size()) return path.string();
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < count; ++i) out << line;
  return path.string();
}

// The command in a bare pseudo-terminal of 80 x 24, read by a plain loop to its end.
double barePtyMs(const std::string& command) {
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  int fd = -1;
  const double start = nowMs();
  const pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
  if (pid == 0) {
    execl("/bin/bash", "bash", "--noprofile", "--norc", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child has gone
  }
  ::close(fd);
  waitpid(pid, nullptr, 0);
  return nowMs() - start;
}

// A terminal tab's model and view over the stand-in's shell of the Linux peer.
struct Tab {
  CoreScope window{1};
  QWidget* root = nullptr;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<TerminalModel> model;
  TerminalView* view = nullptr;
  double maxBlockMs = 0;
  double maxBlockCpuMs = 0;
  double peakMB = 0;
  double lastTick = nowMs();
  double lastMemoryRead = 0;

  Tab() {
    window.scope->desktopType = DesktopType::remote;
    root = showRoot(*window.scope, "1", 1000, 700);
    ffi = TerminalConnectionManager::of(*window.scope).getConnection(kLinuxPeer);
    model = std::make_shared<TerminalModel>(*ffi, 1);
    ffi->registerTerminalModel(1, model);
    view = new TerminalView(model->terminal(), model->terminalController(), *window.clock, root);
    view->setGeometry(0, 0, view->cellWidth() * 80, view->cellHeight() * 24);
    view->show();
    view->setFocus();
  }
  ~Tab() {
    delete view;
    ffi->unregisterTerminalModel(1);
    model->dispose();
    TerminalConnectionManager::of(*window.scope).releaseConnection(kLinuxPeer);
    window.idle();
    window.scope->close();
    delete root;
  }
  // One turn of the window's loop, its clock following the real one so the view repaints at its rate.
  void turn() {
    const double t0 = nowMs(), c0 = threadCpuMs();
    QCoreApplication::processEvents();
    const double t1 = nowMs();
    maxBlockMs = std::max(maxBlockMs, t1 - t0);
    maxBlockCpuMs = std::max(maxBlockCpuMs, threadCpuMs() - c0);
    window.clock->advance(std::chrono::milliseconds(int64_t(t1 - lastTick)));
    lastTick = t1;
    // Resident memory is read from the system only now and then: reading it costs a file's open.
    if (t1 - lastMemoryRead >= 50) {
      peakMB = std::max(peakMB, residentMB());
      lastMemoryRead = t1;
    }
  }
  bool until(const std::function<bool()>& done, double limitMs) {
    const double end = nowMs() + limitMs;
    while (!done()) {
      if (nowMs() > end) return false;
      turn();
    }
    return true;
  }
  void type(const std::string& line) {
    QTest::keyClicks(view, QString::fromStdString(line));
    QTest::keyClick(view, Qt::Key_Return);
  }
  // Runs the command and answers when its end marker, a window title, has come through.
  double runMs(const std::string& command, int serial) {
    const std::string marker = "zr-bench-" + std::to_string(serial);
    const double start = nowMs();
    type(command + "; printf '\\033]2;%s\\007' " + marker);
    if (!until([&] { return model->terminal().title() == marker; }, 600000)) return -1;
    return nowMs() - start;
  }
};

void runCase(benchmark::State& state, const std::string& command) {
  Tab tab;
  if (!tab.until([&] { return tab.model->isOpened(); }, 20000)) {
    state.SkipWithError("the terminal did not open");
    return;
  }
  tab.runMs("true", 0);  // the shell is up and has drawn its prompt
  const double startMB = residentMB();
  tab.maxBlockMs = tab.maxBlockCpuMs = 0;
  double product = 0, bare = 0;
  int serial = 1;
  for (auto _ : state) {
    const double p = tab.runMs(command, serial++);
    if (p < 0) {
      state.SkipWithError("the command's end did not come through");
      return;
    }
    product += p;
    bare += barePtyMs(command);
  }
  state.counters["x_pty"] = product / bare;
  state.counters["product_ms"] = product / double(state.iterations());
  state.counters["bare_ms"] = bare / double(state.iterations());
  state.counters["max_block_ms"] = tab.maxBlockMs;
  state.counters["max_block_cpu_ms"] = tab.maxBlockCpuMs;
  state.counters["rss_growth_mb"] = tab.peakMB - startMB;
}

void BM_TerminalCat(benchmark::State& state) { runCase(state, "cat " + bigFile()); }
void BM_TerminalSeq(benchmark::State& state) { runCase(state, "seq 1 2000000"); }
void BM_TerminalColouredCat(benchmark::State& state) { runCase(state, "cat " + colouredFile()); }

void BM_TerminalFlood(benchmark::State& state) {
  const char* env = std::getenv("ZR_FLOOD_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 20;
  Tab tab;
  if (!tab.until([&] { return tab.model->isOpened(); }, 20000)) {
    state.SkipWithError("the terminal did not open");
    return;
  }
  tab.runMs("true", 0);
  const double startMB = residentMB();
  for (auto _ : state) {
    tab.maxBlockMs = tab.maxBlockCpuMs = 0;
    tab.peakMB = startMB;
    // The shell stamps the flood's end with the time on the same clock as ours.
    tab.type("timeout " + std::to_string(seconds) +
             " yes; printf '\\033]2;over-%s\\007' \"$(cut -d' ' -f1 /proc/uptime)\"; read -r k; printf "
             "'\\033]2;key-%s\\007' \"$k\"");
    auto& t = tab.model->terminal();
    if (!tab.until([&] { return t.title().rfind("over-", 0) == 0; }, seconds * 1000.0 + 60000)) {
      state.SkipWithError("the flood's end did not come through");
      return;
    }
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const double endLag = (uptime - std::stod(t.title().substr(5))) * 1000.0;
    const double typed = nowMs();
    tab.type("k");
    if (!tab.until([&] { return t.title() == "key-k"; }, 10000)) {
      state.SkipWithError("the key did not come back");
      return;
    }
    state.counters["key_ms"] = nowMs() - typed;
    state.counters["end_lag_ms"] = endLag;
  }
  state.counters["max_block_ms"] = tab.maxBlockMs;
  state.counters["max_block_cpu_ms"] = tab.maxBlockCpuMs;
  state.counters["rss_growth_mb"] = tab.peakMB - startMB;
}

// ---- the port forward ----

constexpr size_t kCopyBytes = 200u * 1024 * 1024;

uint8_t byteAt(size_t i) { return uint8_t((i * 31 + i / 7) & 0xFF); }

// Takes one connection and reads it to its end, checking every byte.
class Sink {
public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Sink() { ::close(fd_); }
  int port() const { return port_; }
  // Reads one connection on a thread; the result: the bytes read, or -1 at the first wrong one.
  std::thread take(std::atomic<int64_t>& result) {
    return std::thread([this, &result] {
      const int c = ::accept(fd_, nullptr, nullptr);
      std::vector<uint8_t> buffer(1 << 16);
      int64_t total = 0;
      while (true) {
        const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        for (ssize_t k = 0; k < n && total >= 0; ++k)
          if (buffer[size_t(k)] != byteAt(size_t(total) + size_t(k))) total = -1 - int64_t(k);
        if (total < 0) break;
        total += n;
      }
      ::close(c);
      result = total;
    });
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

double sendAll(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const double start = nowMs();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t sent = 0; sent < kCopyBytes;) {
    const size_t n = std::min(chunk.size(), kCopyBytes - sent);
    for (size_t k = 0; k < n; ++k) chunk[k] = byteAt(sent + k);
    size_t off = 0;
    while (off < n) {
      const ssize_t w = ::send(fd, chunk.data() + off, n - off, MSG_NOSIGNAL);
      if (w <= 0) {
        ::close(fd);
        return -1;
      }
      off += size_t(w);
    }
    sent += n;
  }
  ::shutdown(fd, SHUT_WR);
  char b;
  while (::recv(fd, &b, 1, 0) > 0) {
  }
  ::close(fd);
  return nowMs() - start;
}

// One copy to the sink through `port`; its time, or -1 when a byte was lost or wrong.
double copyThrough(Sink& sink, int port) {
  std::atomic<int64_t> got{0};
  std::thread reader = sink.take(got);
  const double ms = sendAll(port);
  reader.join();
  return got.load() == int64_t(kCopyBytes) ? ms : -1;
}

int freePort() {
  Sink probe;
  return probe.port();
}

void BM_ForwardCopy(benchmark::State& state) {
  CoreScope window{1};
  Sink sink;
  const Uuid id = Uuid::v4();
  window.bind().sessionAddSync(id, kLinuxPeer, false, false, true, false, false, "", false, "", false, std::nullopt);
  bool ready = false;
  auto sub = window.bind().sessionStart(id, kLinuxPeer).listen([&ready](EventToUI e) {
    if (auto event = e.as<EventToUI_Event>())
      if (event->field0.find("\"peer_info\"") != std::string::npos) ready = true;
  });
  if (!pumpUntil([&] { return ready; }, 20000)) {
    state.SkipWithError("the forward session did not start");
    return;
  }
  const int local = freePort();
  await(window.bind().sessionAddPortForward(id, local, "localhost", sink.port()));
  double forwarded = 0, direct = 0;
  for (auto _ : state) {
    const double f = copyThrough(sink, local);
    const double d = copyThrough(sink, sink.port());
    if (f < 0 || d < 0) {
      state.SkipWithError("bytes were lost or changed");
      break;
    }
    forwarded += f;
    direct += d;
  }
  await(window.bind().sessionRemovePortForward(id, local));
  await(window.bind().sessionClose(id));
  if (direct > 0) state.counters["x_direct"] = forwarded / direct;
}

BENCHMARK(BM_TerminalCat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TerminalSeq)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TerminalColouredCat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TerminalFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ForwardCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
