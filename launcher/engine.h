#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"
#include "service_client.h"
#include "status.h"

namespace zr::launcher {

// The one connection engine of the process: started at most once, never after stop().
class Engine {
public:
  Engine(ProcessLauncher& launcher, FileSystem& fs, std::string origin, std::filesystem::path runnerRelative);

  Status start(const std::filesystem::path& runFolder, const SupportState& approved, const std::string& hostToken);
  void stop();
  bool running();

private:
  std::mutex mu_;
  ProcessLauncher& launcher_;
  FileSystem& fs_;
  std::string origin_;
  std::filesystem::path runnerRelative_;
  std::unique_ptr<EngineProcess> process_;
  bool closed_ = false;
};

// The runner inside the run folder on this system.
std::filesystem::path defaultRunnerRelative();

inline constexpr std::chrono::milliseconds kEngineStopWait{5000};

}  // namespace zr::launcher
