#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "../http_transport.h"
#include "../platform.h"

namespace zr::launcher::posix {

class PosixFileSystem final : public FileSystem {
public:
  Status createDirectories(const std::filesystem::path& path) override;
  Status createDirectory(const std::filesystem::path& path) override;
  Status createNewFile(const std::filesystem::path& path, bool executable, std::unique_ptr<OutFile>& out) override;
  Status writeFile(const std::filesystem::path& path, std::string_view data) override;
  bool removeTree(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  // An exclusive lock on the open folder, which the system drops when the process ends, however.
  void holdFolder(const std::filesystem::path& path) override;
  void releaseFolder(const std::filesystem::path& path) override;
  bool folderHeld(const std::filesystem::path& path) override;

private:
  std::mutex mu_;
  std::map<std::filesystem::path, int> held_;  // open folder by path
};

// A reaper stands in for the job object: the runner starts in a new group as the child of a process
// of the launcher's that is the subreaper of the whole engine, so nothing the engine starts gets out
// from below it, and it ends all of it on stop or as soon as the launcher is gone, however it ended.
class PosixProcessLauncher final : public ProcessLauncher {
public:
  Status launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) override;
  std::vector<std::string> environment() override;
};

// HTTPS through libcurl: whole-request limit, no redirects, peer and host always verified.
// `caFile` is fixed by the build (a test build trusts its own authority).
class CurlTransport final : public HttpTransport {
public:
  explicit CurlTransport(std::string caFile = {});
  HttpReply post(const HttpRequest& request, CancelSignal* cancel, std::chrono::milliseconds limit,
                 std::size_t readLimit) override;

private:
  std::string caFile_;
};

bool randomBytes(std::array<std::uint8_t, 16>& out);

// The run folder below `tempRoot`/ZantorRemoteReadyAssist, readable by its owner only.
Status privateDirectory(const std::filesystem::path& tempRoot, std::filesystem::path& out);
std::filesystem::path temporaryFolder();

std::string environmentValue(const char* name);

// Removes the run folders that ended instances of this user left behind (a launcher that was
// killed never runs its way out). Call only while holding the per-user instance lock.
void removeStaleRunFolders(const std::filesystem::path& tempRoot);

// A file mapped read-only for the life of the object; empty when it cannot be opened.
class MappedFile {
public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zr::launcher::posix
