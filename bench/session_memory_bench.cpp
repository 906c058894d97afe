// Memory of each further session: sessions over the core stand-in, each with its own
// shown 1280 x 720 window painting the peer's desktop at scale 1, measured as the growth of
// the process's resident memory (its mean over some frames). One run per display size of the simulated peers, each in a
// process of its own, so that no run reuses what an earlier one freed. Read "x_frame" (the
// growth per session as a multiple of one frame's bytes, the baseline), "MB_per_session" and
// "MB_over_frame" (the growth less the frame's bytes). A last figure hides every view:
// "MB_hidden_change" is what hiding them all gave back (or took), "MB_per_hidden_session"
// what each session then holds.
#include "foundation/state/shared_states.h"
#include "render/remote_image_view.h"
#include "testing/pump.h"
#include "testing/render_fixture.h"

#include <QApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace zr;
using namespace zr::testing;

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Session {
  Uuid id = Uuid::v4();
  std::unique_ptr<FakeSession> model;
  StreamSubscription stream;
  std::unique_ptr<RemoteImageView> view;
};

// The simulated peers' display sizes: the peer whose first display has it.
struct Display {
  const char* id;
  int width;
  int height;
};
constexpr Display kDisplays[] = {{"111111111", 1920, 1080}, {"222222222", 2560, 1440}, {"333333333", 2880, 1800}};

struct Figures {
  double first = 0, perSession = 0, hiddenChange = 0;
};

// One measurement in this process: `sessions` sessions with `peer`.
Figures measure(const Display& peer, int sessions) {
  CoreScope window;
  window.adoptFrameExport();
  Figures out;
  std::vector<std::unique_ptr<Session>> open;
  std::vector<double> rss;
  auto run = [&](const std::function<bool()>& done) {
    return pumpTicking([&] { window.clock->advance(std::chrono::milliseconds(10)); }, done, 20000);
  };
  rss.push_back(residentMB());
  for (int i = 0; i < sessions; ++i) {
    auto s = std::make_unique<Session>();
    s->model = std::make_unique<FakeSession>(*window.scope, s->id);
    // A peer the core knows: an unknown id gets an error and no frames.
    s->model->peer = peer.id;
    s->model->displays = {QRectF(0, 0, peer.width, peer.height)};
    initSharedStates(window.scope->locator(), s->model->peer);
    FakeSession& m = *s->model;
    window.bind().sessionAddSync(s->id, m.peer, false, false, false, false, false, "", false, "", false,
                                 std::nullopt);
    window.bind().sessionSetViewStyle(s->id, "original");
    window.bind().sessionSetScrollStyle(s->id, "scrollauto");
    auto stream = window.bind().sessionStart(s->id, m.peer);
    ImageModel* image = m.image.get();
    s->stream = stream.listen([image](EventToUI item) {
      if (auto* rgba = item.as<EventToUI_Rgba>()) image->onFrameReady(int(rgba->field0));
    });
    m.window = QSizeF(1280, 748);
    s->view = std::make_unique<RemoteImageView>(*window.scope, *image);
    s->view->resize(1280, 720);
    s->view->show();
    // Steady: frames have been painted into the window through the one pass.
    if (!run([&] { return image->framesPaintedInOnePass() >= 10; })) return {-1, -1, -1};
    open.push_back(std::move(s));
    // The core holds a frame only from drawing it until the window took it: the figure is
    // the mean over some frames, sampled every 2 ms.
    double sum = 0;
    int samples = 0;
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const int64_t until = image->framesPaintedInOnePass() + 8;
    run([&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::milliseconds(2)) {
        last = now;
        sum += residentMB();
        ++samples;
      }
      return image->framesPaintedInOnePass() >= until;
    });
    rss.push_back(samples ? sum / samples : residentMB());
  }
  // The first session carries what any session brings once (caches, the core's tables).
  out.first = rss[1] - rss[0];
  out.perSession = sessions > 1 ? (rss.back() - rss[1]) / double(sessions - 1) : rss.back() - rss.front();
  const double before = residentMB();
  for (auto& s : open) s->view->hide();
  run([&] {
    for (auto& s : open)
      if (!s->model->image->hasPendingFrame()) return false;
    return true;
  });
  out.hiddenChange = residentMB() - before;
  for (auto& s : open) {
    s->view.reset();
    s->stream.cancel();
    auto f = window.bind().sessionClose(s->id);
    pumpUntil([&] { return f.isReady(); }, 2000);
    s->model.reset();
  }
  window.closeScope();
  return out;
}

constexpr const char* kChildFlag = "--measure-one";

void BM_SessionMemory(benchmark::State& state) {
  const Display& d = kDisplays[state.range(0)];
  const int sessions = int(state.range(1));
  const double frameMB = double(d.width) * d.height * 4 / (1024.0 * 1024.0);
  Figures sum;
  int runs = 0;
  for (auto _ : state) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {kChildFlag, QString::number(state.range(0)), QString::number(sessions)});
    if (!child.waitForFinished(300'000) || child.exitCode() != 0) {
      state.SkipWithError("the measuring process failed");
      break;
    }
    Figures f;
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() != 3 || (f.first = parts[0].toDouble()) < 0) {
      state.SkipWithError("no frames painted");
      break;
    }
    f.perSession = parts[1].toDouble();
    f.hiddenChange = parts[2].toDouble();
    sum.first += f.first;
    sum.perSession += f.perSession;
    sum.hiddenChange += f.hiddenChange;
    ++runs;
  }
  if (runs == 0) return;
  state.counters["MB_first_session"] = sum.first / runs;
  state.counters["MB_per_session"] = sum.perSession / runs;
  state.counters["MB_over_frame"] = sum.perSession / runs - frameMB;
  state.counters["x_frame"] = sum.perSession / runs / frameMB;
  state.counters["MB_hidden_change"] = sum.hiddenChange / runs;
  // A hidden session holds what a shown one does, less its share of what hiding gave back.
  state.counters["MB_per_hidden_session"] = (sum.perSession + sum.hiddenChange / sessions) / runs;
  state.SetLabel(std::to_string(d.width) + "x" + std::to_string(d.height));
}

BENCHMARK(BM_SessionMemory)->Args({0, 4})->Args({1, 4})->Args({2, 4})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) {
    const int which = std::atoi(argv[2]);
    if (which < 0 || which >= int(std::size(kDisplays))) return 2;
    const Figures f = measure(kDisplays[which], std::atoi(argv[3]));
    std::printf("%.3f %.3f %.3f\n", f.first, f.perSession, f.hiddenChange);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
