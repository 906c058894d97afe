// The product's peer list and peers view (offscreen, over the real core stand-in and a
// real clock) at 1 000, 10 000 and 100 000 recent peers and address-book entries:
//   keystroke_ms  one edit of the search text, until the view has laid out its cards
//   online_ms     one online answer naming every id of the list (a third online)
//   first_ms      the load event, the view built and shown, until its first paint
//   x_no_peers    first_ms as a multiple of the same with no peers (goal: under 1.2)
//   filled_ms     until the list holds its peers (a long list is decoded aside)
//   idle_cpu_pct  the main thread's CPU over 2 s with the view shown and polling
// and, on the largest size, x_growth_keystroke / x_growth_online: the cost per peer of
// 100 000 over that of 1 000 (n log n would give 1.67).
// BM_GroupCacheSave: one save of the group cache with 100 000 devices, from the ask until
// the core has the text:
//   window_ms     the window thread's CPU time meanwhile
//   longest_ms    the longest stretch between two turns of its loop (a 1 ms timer's gaps)
//   total_ms      the time until the core has the text
//   build_ms      the baseline: building and dumping the same text on this thread, as the
//                 window's thread once did
//   x_build       window_ms over build_ms
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/api_client.h"
#include "peers/group_model.h"
#include "peers/peers.h"
#include "peer_views/peer_filters.h"
#include "peer_views/peer_view_values.h"
#include "peer_views/peers_view.h"
#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string id(int i) { return std::to_string(700000000 + i); }

zr::Json record(int i) {
  return zr::Json{{"id", id(i)},
                  {"username", i % 5 ? "user" + std::to_string(i % 311) : ""},
                  {"hostname", "desk-" + std::to_string(i)},
                  {"platform", i % 2 ? "Windows" : "Linux"},
                  {"tags", i % 4 ? zr::Json::array({"lab"}) : zr::Json::array()}};
}

std::string recordsText(int n) {
  zr::Json list = zr::Json::array();
  for (int i = 0; i < n; ++i) list.push_back(record(i));
  return list.dump();
}

double threadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Sees the first paint of a widget.
class FirstPaint : public QObject {
public:
  bool seen = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) seen = true;
    return false;
  }
};

// A main window's scope on a real clock, its loader opened by its own start-up so that the
// core's online answers arrive as events.
struct Window {
  zr::testing::CoreLibrary core;
  std::unique_ptr<zr::WindowScope> scope;
  QWidget* root = nullptr;
  Window() {
    core.reset();
    scope = std::make_unique<zr::WindowScope>(0, std::make_unique<zr::RealClock>(QCoreApplication::instance()));
    auto ffi = scope->locator().put(std::make_shared<zr::PlatformFFI>(*scope));
    zr::testing::runFlow(*scope, ffi->init("main", "main", false));
    root = zr::testing::showRoot(*scope, "root", 1000, 800);
  }
  ~Window() {
    scope->close();
    delete root;
    zr::testing::pumpPosted(200);
    scope.reset();
  }
};

struct Figures {
  double keystroke = 0, online = 0;
};
// Per kind (0 recent, 1 address book) and size, for the growth ratios.
std::map<std::pair<int, int>, Figures>& figures() {
  static std::map<std::pair<int, int>, Figures> f;
  return f;
}

double firstWindow(Window& w, zr::Peers& list, const std::string& text, bool book, zr::PeersView** out) {
  FirstPaint paint;
  // The event as the window's event stream hands it over (its decoding is not counted here).
  zr::Json event{{"name", list.loadEvent()}, {"peers", text}};
  const auto t0 = Clock::now();
  list.handleLoad(std::move(event));
  zr::PeerFilter filter;
  if (book) filter = [](const zr::Peer& p) { return zr::abTagFilter({}, false, p); };
  auto* view = new zr::PeersView(*w.scope, book ? zr::PeerTabIndex::ab : zr::PeerTabIndex::recent, list, filter, {},
                                 w.root);
  view->installEventFilter(&paint);
  view->resize(980, 760);
  view->show();
  zr::testing::pumpUntil([&] { return paint.seen; }, 10000);
  const double ms = msSince(t0);
  view->removeEventFilter(&paint);
  *out = view;
  return ms;
}

void BM_PeersAtScale(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool book = state.range(1) == 1;
  const std::string text = recordsText(n);
  const std::string none = recordsText(0);
  Window w;
  double keystroke = 0, online = 0, first = 0, empty = 0, filled = 0, idle = 0;
  int64_t rounds = 0;
  const char* searches[] = {"7", "70", "700", "desk-1", "user3", ""};
  for (auto _ : state) {
    // With no peers, then with n, each in a list of its own as a fresh start has.
    {
      zr::Peers bare(*w.scope, "bench empty", zr::LoadEvent::recent);
      zr::PeersView* view = nullptr;
      empty += firstWindow(w, bare, none, book, &view);
      delete view;
    }
    zr::Peers list(*w.scope, book ? zr::PeersModelName::addressBook : zr::PeersModelName::recent,
                   book ? zr::LoadEvent::addressBook : zr::LoadEvent::recent);
    zr::PeersView* view = nullptr;
    const auto t0 = Clock::now();
    first += firstWindow(w, list, text, book, &view);
    zr::testing::pumpUntil([&] { return list.peers().size() == static_cast<size_t>(n); }, 60000);
    filled += msSince(t0);
    zr::testing::pumpPosted(1000);

    auto& search = zr::peerViewValues(*w.scope).peerSearchText;
    for (const char* s : searches) {
      const auto k0 = Clock::now();
      search.set(s);
      QCoreApplication::sendPostedEvents();
      keystroke += msSince(k0) / static_cast<double>(std::size(searches));
    }
    std::string on, off;
    for (int i = 0; i < n; ++i) ((i + static_cast<int>(rounds)) % 3 == 0 ? on : off) += (i ? "," : "") + id(i);
    if (!on.empty() && on.front() == ',') on.erase(0, 1);
    if (!off.empty() && off.front() == ',') off.erase(0, 1);
    const zr::Json answer{{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}};
    const auto o0 = Clock::now();
    list.handleOnlines(answer);
    QCoreApplication::sendPostedEvents();
    online += msSince(o0);

    const double c0 = threadCpuMs();
    QElapsedTimer idleFor;
    idleFor.start();
    QEventLoop idleLoop;
    QTimer::singleShot(2000, &idleLoop, &QEventLoop::quit);
    idleLoop.exec();
    idle += (threadCpuMs() - c0) / static_cast<double>(idleFor.elapsed()) * 100.0;
    delete view;
    ++rounds;
  }
  const double r = static_cast<double>(rounds);
  state.counters["keystroke_ms"] = keystroke / r;
  state.counters["online_ms"] = online / r;
  state.counters["first_ms"] = first / r;
  state.counters["filled_ms"] = filled / r;
  state.counters["x_no_peers"] = empty > 0 ? first / empty : 0;
  state.counters["idle_cpu_pct"] = idle / r;
  figures()[{book, n}] = Figures{keystroke / r, online / r};
  auto smallest = figures().find({book, 1000});
  if (n > 1000 && smallest != figures().end() && smallest->second.keystroke > 0 && smallest->second.online > 0) {
    const double scale = static_cast<double>(n) / 1000.0;
    state.counters["x_growth_keystroke"] = keystroke / r / smallest->second.keystroke / scale;
    state.counters["x_growth_online"] = online / r / smallest->second.online / scale;
  }
  state.SetLabel(book ? "address book" : "recent");
}
BENCHMARK(BM_PeersAtScale)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The group cache's text as the window's thread built it, for the baseline.
std::string groupCacheText(const std::string& fingerprint, zr::GroupModel& model) {
  zr::Json cache{{"access_token", fingerprint},
                 {"device_groups", zr::Json::array()},
                 {"users", zr::Json::array()},
                 {"peers", zr::Json::array()}};
  for (const auto& g : model.deviceGroups()) cache["device_groups"].push_back(g.toGroupCacheJson());
  for (const auto& u : model.users()) cache["users"].push_back(u.toGroupCacheJson());
  for (const auto& p : *model.peers()) cache["peers"].push_back(p->toGroupCacheJson());
  return cache.dump();
}

void BM_GroupCacheSave(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Window w;
  zr::Corvidex& bind = zr::bindOf(*w.scope);
  const std::string token = "bench-token";
  zr::testing::await(bind.mainSetLocalOption("access_token", token));
  zr::Json devices = zr::Json::array();
  for (int i = 0; i < n; ++i)
    devices.push_back(zr::Json{{"id", id(i)},
                               {"username", "user" + std::to_string(i % 311)},
                               {"hostname", "desk-" + std::to_string(i)},
                               {"platform", i % 2 ? "Windows" : "Linux"},
                               {"login_name", "ops"},
                               {"device_group_name", "lab"}});
  const zr::Json cache{{"access_token", zr::tokenFingerprint(token)},
                       {"device_groups", zr::Json::array({zr::Json{{"name", "lab"}}})},
                       {"users", zr::Json::array({zr::Json{{"name", "ops"}, {"display_name", "Ops"}}})},
                       {"peers", std::move(devices)}};
  zr::testing::await(bind.mainSaveGroup(cache.dump()));
  zr::GroupModel model(*w.scope);
  zr::testing::runFlow(*w.scope, model.loadCache());
  zr::testing::pumpUntil([&] { return model.peers()->size() == static_cast<size_t>(n); }, 60000);
  double window = 0, longest = 0, total = 0, build = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    std::string text = groupCacheText(zr::tokenFingerprint(token), model);
    benchmark::DoNotOptimize(text);
    build += msSince(b0);

    const int64_t saves = w.core.calls("main_save_group");
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    Clock::time_point last;
    double gap = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      gap = std::max(gap, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (w.core.calls("main_save_group") > saves) loop.quit();
    });
    tick.start();
    const double c0 = threadCpuMs();
    const auto t0 = Clock::now();
    last = t0;
    w.scope->spawn(model.saveCache(), "bench group save");
    loop.exec();
    total += msSince(t0);
    window += threadCpuMs() - c0;
    longest = std::max(longest, gap);
    tick.stop();
    // The save's flow ends once the core has answered.
    zr::testing::coreTurn(bind);
    zr::testing::pumpPosted(1000);
    ++rounds;
  }
  const double r = static_cast<double>(rounds);
  state.counters["window_ms"] = window / r;
  state.counters["longest_ms"] = longest;
  state.counters["total_ms"] = total / r;
  state.counters["build_ms"] = build / r;
  state.counters["x_build"] = build > 0 ? window / build : 0;
}
BENCHMARK(BM_GroupCacheSave)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
