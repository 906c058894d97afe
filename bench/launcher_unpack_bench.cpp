// Unpacking a 100 MB support package: the launcher's way (the package mapped, then unpacked) beside
// `unzip` on the same file, and beside the former way (the package read through a stream iterator).
// Compare the launcher's times to BM_UnzipProcess as a ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "extract.h"
#include "posix/posix_system.h"

namespace {

namespace fs = std::filesystem;
using namespace zr::launcher;

// About 100 MB in 96 files, like the engine's own package: some compress well, some not at all.
const fs::path& package() {
  // Built once, on the first call, and shared by the three benchmarks. That first call falls
  // before the loop or while timing is paused, so building the package is never measured. The
  // process id in the directory name keeps concurrent runs apart.
  static const fs::path zip = [] {
    const fs::path base = fs::temp_directory_path() / ("zr-unpack-bench-" + std::to_string(::getpid()));
    const fs::path stage = base / "stage";
    fs::create_directories(stage / "engine" / "data");
    std::mt19937_64 random(7);
    for (int i = 0; i < 96; ++i) {
      // Sizes run from 1,050,000 to 1,056,000 bytes, so 96 files come to 101,083,000 bytes before
      // compression.
      const std::size_t size = 1'050'000 + (i % 7) * 1000;
      std::string bytes(size, '\0');
      const bool noise = i % 3 == 0;
      for (std::size_t k = 0; k < size; k += 8) {
        // Every third file is random words that deflate can't shrink; the others repeat one word
        // for 64 bytes at a time, so they compress well.
        const std::uint64_t v = noise ? random() : (k / 64) % 251;
        std::memcpy(bytes.data() + k, &v, std::min<std::size_t>(8, size - k));
      }
      // The temporary stream closes at the end of this statement, so each file is complete on disk
      // before zip reads it.
      std::ofstream(stage / "engine" / "data" / ("part" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
    const fs::path out = base / "package.zip";
    // Changing into the stage directory first makes the entry names start at engine/ instead of
    // carrying the temporary path.
    const std::string cmd = "cd '" + stage.string() + "' && zip -q -r '" + out.string() + "' engine";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return out;
  }();
  return zip;
}

// Empties the output directory so that each iteration creates its files anew instead of
// overwriting the last run's. Callers pause timing around it.
fs::path freshTarget() {
  const fs::path t = package().parent_path() / "out";
  fs::remove_all(t);
  fs::create_directories(t);
  return t;
}

void BM_UnzipProcess(benchmark::State& state) {
  const std::string cmd =
      "unzip -q -o '" + package().string() + "' -d '" + (package().parent_path() / "out").string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    freshTarget();
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
  }
}
// Real time is needed because unzip works in a child process, whose CPU time the benchmark's own
// thread doesn't show.
BENCHMARK(BM_UnzipProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LauncherMappedUnpack(benchmark::State& state) {
  posix::PosixFileSystem files;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = freshTarget();
    state.ResumeTiming();
    // Mapping sits inside the timed part, as the stream read does in the benchmark below, so both
    // include getting at the package's bytes.
    posix::MappedFile mapped(package());
    if (!extractPayload(mapped.bytes(), target, files).ok()) state.SkipWithError("unpack failed");
  }
}
BENCHMARK(BM_LauncherMappedUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LauncherStreamReadUnpack(benchmark::State& state) {
  posix::PosixFileSystem files;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = freshTarget();
    state.ResumeTiming();
    std::ifstream in(package(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!extractPayload(bytes, target, files).ok()) state.SkipWithError("unpack failed");
  }
}
BENCHMARK(BM_LauncherStreamReadUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The parent directory holds the stage, the zip and the output, so one call removes them all;
  // with the error code, a failed removal doesn't throw.
  fs::remove_all(package().parent_path(), ec);
}
