// Memory of each further session: sessions over the core stand-in, each with its own
// shown 1280 x 720 window painting a 1920 x 1080 desktop at scale 1, measured as the growth of
// the process's resident memory. Read "x_frame" (the growth per session as a multiple
// of one frame's bytes, the baseline) and "MB_per_session". A last figure hides every
// view: "MB_hidden_change" is what hiding them all gave back (or took).
#include "foundation/state/shared_states.h"
#include "render/remote_image_view.h"
#include "testing/pump.h"
#include "testing/render_fixture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

void BM_SessionMemory(benchmark::State& state) {
  const int sessions = int(state.range(0));
  CoreScope window;
  window.adoptFrameExport();
  const double frameMB = 1920.0 * 1080 * 4 / (1024.0 * 1024.0);
  double perSession = 0, hiddenChange = 0;
  for (auto _ : state) {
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
      s->model->peer = "111111111";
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
      if (!run([&] { return image->framesPaintedInOnePass() >= 10; })) state.SkipWithError("no frames painted");
      open.push_back(std::move(s));
      rss.push_back(residentMB());
    }
    // The first session carries what any session brings once (caches, the core's tables).
    perSession = sessions > 1 ? (rss.back() - rss[1]) / double(sessions - 1) : rss.back() - rss.front();
    const double before = residentMB();
    for (auto& s : open) s->view->hide();
    run([&] {
      for (auto& s : open)
        if (!s->model->image->hasPendingFrame()) return false;
      return true;
    });
    hiddenChange = residentMB() - before;
    state.counters["MB_first_session"] = rss[1] - rss[0];
    for (auto& s : open) {
      s->view.reset();
      s->stream.cancel();
      auto f = window.bind().sessionClose(s->id);
      pumpUntil([&] { return f.isReady(); }, 2000);
      s->model.reset();
    }
  }
  state.counters["MB_per_session"] = perSession;
  state.counters["x_frame"] = perSession / frameMB;
  state.counters["MB_hidden_change"] = hiddenChange;
  window.closeScope();
}

BENCHMARK(BM_SessionMemory)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
