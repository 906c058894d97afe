// The support package reader with extraction. The files land in memory; after each run every path
// that was created must lie below the run folder and be exactly the name that was checked.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "extract.h"

namespace {

using namespace zr::launcher;

const std::filesystem::path kRun = "/run-folder/run";

[[noreturn]] void escaped(const std::filesystem::path&) { std::abort(); }

// Works on the path text alone, without touching a disk. The run folder itself gives "." and
// passes.
void mustBeInside(const std::filesystem::path& p) {
  // A system call taking a C string stops at the first NUL, so the name created would differ from
  // the name checked.
  if (p.native().find('\0') != std::string::npos) escaped(p);
  // For example, /run-folder/run/a/../../x normalizes to /run-folder/x, which is ../x from the run
  // folder, so it aborts. A relative p gives an empty result and aborts too.
  const auto rel = p.lexically_normal().lexically_relative(kRun);
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) escaped(p);
}

class Sink final : public OutFile {
public:
  // Counts the bytes and drops them, so extracted content takes no memory here.
  Status write(const std::uint8_t*, std::size_t size) override {
    written += size;
    return {};
  }
  Status close() override { return {}; }
  std::uint64_t written = 0;
};

class MemoryFiles final : public FileSystem {
public:
  // Records only p itself; exists() does not report its parents.
  Status createDirectories(const std::filesystem::path& p) override { return createDirectory(p); }
  Status createDirectory(const std::filesystem::path& p) override {
    mustBeInside(p);
    if (files.contains(p)) return Status::failure("not a folder");
    // Creating the same folder twice succeeds, unlike a file.
    folders.insert(p);
    return {};
  }
  Status createNewFile(const std::filesystem::path& p, bool, std::unique_ptr<OutFile>& out) override {
    mustBeInside(p);
    if (!files.insert(p).second || folders.contains(p)) return Status::failure("exists");
    out = std::make_unique<Sink>();
    return {};
  }
  Status writeFile(const std::filesystem::path& p, std::string_view) override {
    mustBeInside(p);
    return {};
  }
  bool removeTree(const std::filesystem::path&) override { return true; }
  bool exists(const std::filesystem::path& p) override { return files.contains(p) || folders.contains(p); }

  std::set<std::filesystem::path> folders, files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fresh for each input, so no paths carry over.
  MemoryFiles fs;
  (void)extractPayload({data, size}, kRun, fs);
  return 0;
}
