// The support package reader with extraction onto the real file layer of the stand-in launcher.
// Each input is unpacked twice: into memory, where every created path is checked against the run
// folder, and into a fresh folder on disk. Both must refuse or accept alike; an accepted package
// leaves exactly the memory layer's files on disk, and nothing ever lands beside the
// run folder (a sibling folder stays empty) or behind a link.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "extract.h"
#include "posix/posix_system.h"

namespace {

using namespace zr::launcher;
namespace fs = std::filesystem;

const fs::path kMemoryRun = "/run-folder/run";

void mustBeInside(const fs::path& p) {
  const auto rel = p.lexically_normal().lexically_relative(kMemoryRun);
  if (p.native().find('\0') != std::string::npos || rel.empty() || *rel.begin() == ".." || rel.is_absolute())
    std::abort();
}

class Sink final : public OutFile {
public:
  Status write(const std::uint8_t*, std::size_t) override { return {}; }
  Status close() override { return {}; }
};

class MemoryFiles final : public FileSystem {
public:
  Status createDirectories(const fs::path& p) override { return createDirectory(p); }
  Status createDirectory(const fs::path& p) override {
    mustBeInside(p);
    if (files.contains(p)) return Status::failure("not a folder");
    folders.insert(p);
    return {};
  }
  Status createNewFile(const fs::path& p, bool, std::unique_ptr<OutFile>& out) override {
    mustBeInside(p);
    if (!files.insert(p).second || folders.contains(p)) return Status::failure("exists");
    out = std::make_unique<Sink>();
    return {};
  }
  Status writeFile(const fs::path& p, std::string_view) override {
    mustBeInside(p);
    return {};
  }
  bool removeTree(const fs::path&) override { return true; }
  bool exists(const fs::path& p) override { return files.contains(p) || folders.contains(p); }
  std::set<fs::path> folders, files;
};

// One folder for the whole run of the harness, emptied after each input.
struct Disk {
  fs::path root, run, beside;
  Disk() {
    char name[] = "/tmp/zr-package-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    root = name;
    run = root / "run";
    beside = root / "beside";
  }
  ~Disk() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Disk disk;
  MemoryFiles memory;
  const bool inMemory = extractPayload({data, size}, kMemoryRun, memory).ok();

  fs::create_directory(disk.run);
  fs::create_directory(disk.beside);
  posix::PosixFileSystem files;
  const bool onDisk = extractPayload({data, size}, disk.run, files).ok();
  if (inMemory != onDisk) std::abort();

  std::set<fs::path> foundFiles, foundFolders;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(disk.run, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = kMemoryRun / it->path().lexically_relative(disk.run);
    if (it->is_symlink()) std::abort();  // the layer never makes a link
    (it->is_directory() ? foundFolders : foundFiles).insert(rel);
  }
  if (!fs::is_empty(disk.beside)) std::abort();
  if (onDisk && foundFiles != memory.files) std::abort();
  fs::remove_all(disk.run, ec);
  fs::remove_all(disk.beside, ec);
  return 0;
}
