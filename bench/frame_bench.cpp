// The frame path from the core's buffer to a painted widget area (offscreen
// raster), and the texture path, each beside one memcpy of the same frame
// measured in the same run. Read the "x_memcpy" counters: time of the path as a
// multiple of one memcpy of the frame.
#include "render/image_model.h"

#include <corvidex/texture_host.h>

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> desktopLike(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      const bool window = x > w / 10 && x < w / 2 && y > h / 10 && y < h / 2;
      p[0] = uint8_t(window ? 236 : 20 + 60 * y / h);
      p[1] = uint8_t(window ? 238 : 90 + 60 * y / h);
      p[2] = uint8_t(window ? (x % 37 < 30 && y % 18 < 9 ? 70 : 242) : 150 - 50 * y / h);
      p[3] = 255;
    }
  return px;
}

// The area of a 1280 x 748 session window (less the tab bar) for the fitted scale.
constexpr double kAreaW = 1280, kAreaH = 720;

double fittedScale(int w, int h) { return std::min(kAreaW / w, kAreaH / h); }

QImage widgetRaster(int w, int h, double scale) {
  // What the widget's backing store is: an opaque window's 32-bit raster.
  QImage target(int(std::ceil(w * scale)), int(std::ceil(h * scale)), QImage::Format_RGB32);
  target.fill(Qt::black);
  return target;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `path` a few times untimed, so that first-touch page faults of the buffers
// it writes are not what a run reports.
template <typename F>
void warmUp(F&& path, std::vector<uint8_t>& copy, const std::vector<uint8_t>& core) {
  for (int i = 0; i < 3; ++i) {
    path();
    std::memcpy(copy.data(), core.data(), core.size());
  }
  benchmark::ClobberMemory();
}

// Times `path` (after `before`, untimed) against one memcpy of the frame in each iteration,
// and reports the ratio as "x_memcpy".
template <typename Before, typename Path>
void timeBesideMemcpy(benchmark::State& state, Before&& before, Path&& path, std::vector<uint8_t>& copy,
                      const std::vector<uint8_t>& core) {
  double pathTime = 0, memcpyTime = 0;
  for (auto _ : state) {
    before();
    const auto t0 = Clock::now();
    path();
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), core.data(), core.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    pathTime += seconds(t1 - t0);
    memcpyTime += seconds(t2 - t1);
    state.SetIterationTime(seconds(t1 - t0));
  }
  state.counters["x_memcpy"] = pathTime / memcpyTime;
}

void nothing() {}

// The window's frame path: the frame waits in the core's buffer, and the paint that
// shows it converts it into the window's raster and the held image in one pass.
void BM_FramePath(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const double scale = state.range(2) ? fittedScale(w, h) : 1.0;
  const auto core = desktopLike(w, h);
  std::vector<uint8_t> copy(core.size());
  QImage target = widgetRaster(w, h, scale);
  QImage held;  // as the image model holds it
  int64_t direct = 0;
  auto path = [&] {
    QPainter p(&target);
    const zr::ImagePainter place{nullptr, 0, 0, scale};
    const zr::FramePass pass = zr::convertFrame(core, w, h, held, &p, place);
    if (pass.painted)
      ++direct;
    else
      zr::ImagePainter{&held, 0, 0, scale}.paint(p, target.size());
    p.end();
  };
  warmUp(path, copy, core);
  direct = 0;
  timeBesideMemcpy(state, nothing, path, copy, core);
  state.counters["one_pass"] = double(direct) / double(state.iterations());
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (scale == 1.0 ? " scale 1" : " fitted"));
}

// The frame path as it was: one copy into an image, then painting that image.
void BM_FramePathTwoCopies(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const double scale = state.range(2) ? fittedScale(w, h) : 1.0;
  const auto core = desktopLike(w, h);
  std::vector<uint8_t> copy(core.size());
  QImage target = widgetRaster(w, h, scale);
  QImage held, spare;
  auto path = [&] {
    QImage image = zr::decodeImageFromPixels(core, w, h, zr::kMaxImagePixels, &spare);
    spare = std::move(held);
    held = std::move(image);
    QPainter p(&target);
    zr::ImagePainter{&held, 0, 0, scale}.paint(p, target.size());
    p.end();
  };
  warmUp(path, copy, core);
  timeBesideMemcpy(state, nothing, path, copy, core);
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (scale == 1.0 ? " scale 1" : " fitted"));
}

// Only the decode: the one copy from the core's buffer into the image.
void BM_FrameDecodeOnly(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto core = desktopLike(w, h);
  std::vector<uint8_t> copy(core.size());
  QImage held;
  auto decode = [&] {
    QImage image = zr::decodeImageFromPixels(core, w, h, zr::kMaxImagePixels, &held);
    benchmark::DoNotOptimize(image.constBits());
    held = std::move(image);
  };
  warmUp(decode, copy, core);
  timeBesideMemcpy(state, nothing, decode, copy, core);
}

// The texture path in the module: painting the texture the core drew into.
// "module_copies" counts frames whose painted pixels were not the memory the core wrote.
void BM_TexturePath(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const double scale = state.range(2) ? fittedScale(w, h) : 1.0;
  const auto core = desktopLike(w, h);
  std::vector<uint8_t> copy(core.size());
  QImage target = widgetRaster(w, h, scale);
  cvx::Texture texture(1);
  CvxTexture* abi = texture.abi();
  int64_t copies = 0;
  uint8_t* px = nullptr;
  auto coreDraws = [&] {
    // The core's side, not timed: it draws the frame straight into the texture.
    px = abi->begin_frame(abi->context, w, h);
    std::memcpy(px, core.data(), core.size());
    abi->end_frame(abi->context);
  };
  auto paint = [&] {
    texture.withFrame([&](const QImage& frame) {
      if (frame.constBits() != px) ++copies;
      QPainter p(&target);
      p.scale(scale, scale);
      p.setRenderHint(QPainter::SmoothPixmapTransform, zr::smoothFor(zr::ImagePainter::filterFor(scale)));
      p.drawImage(QPointF(0, 0), frame);
    });
  };
  warmUp(
      [&] {
        coreDraws();
        paint();
      },
      copy, core);
  copies = 0;
  timeBesideMemcpy(state, coreDraws, paint, copy, core);
  state.counters["module_copies"] = double(copies);
  state.counters["pixel_allocations"] = double(texture.allocations());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{2560, 1440}, std::pair{3840, 2160}})
    for (int fitted : {0, 1}) b->Args({w, h, fitted});
}

BENCHMARK(BM_FramePath)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePathTwoCopies)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameDecodeOnly)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturePath)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
