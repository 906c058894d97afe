#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace zr::launcher {

// A file opened for writing only.
class OutFile {
public:
  virtual ~OutFile() = default;
  virtual Status write(const std::uint8_t* data, std::size_t size) = 0;
  virtual Status close() = 0;
};

// File work of the launcher, implemented per system.
class FileSystem {
public:
  virtual ~FileSystem() = default;
  // Creates a folder and its missing parents (owner-only where the system has modes).
  virtual Status createDirectories(const std::filesystem::path& path) = 0;
  // Creates one folder whose parent exists; a folder already there is fine, anything else fails.
  virtual Status createDirectory(const std::filesystem::path& path) { return createDirectories(path); }
  // Creates a new file; fails when anything exists at the path. Never follows a link.
  // `executable` matters only where files carry modes (the runner of the stand-in layer).
  virtual Status createNewFile(const std::filesystem::path& path, bool executable, std::unique_ptr<OutFile>& out) = 0;
  // Creates or truncates a file and writes `data` to it (owner-only).
  virtual Status writeFile(const std::filesystem::path& path, std::string_view data) = 0;
  // Removes a folder with everything below it without following links; true when nothing is left.
  virtual bool removeTree(const std::filesystem::path& path) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
  // A live launcher's claim on its run folder, from its making to its way out: the start-up
  // clean-up of another launcher of the same user (the single-instance lock covers one logon
  // session only) leaves a held folder alone. Where the system offers no claim, nothing is held.
  virtual void holdFolder(const std::filesystem::path&) {}
  virtual void releaseFolder(const std::filesystem::path&) {}
  // Whether a live launcher, this one or another, holds the folder.
  virtual bool folderHeld(const std::filesystem::path&) { return false; }
};

// What the engine start hands the system.
struct LaunchPlan {
  std::filesystem::path runner;
  std::vector<std::string> arguments;    // after the runner, here just "--server"
  std::string commandLine;               // the same, by the Windows command-line rules
  std::vector<std::string> environment;  // NAME=value entries
  std::filesystem::path workingDirectory;
};

// An engine process with its job (Windows) or process group (here).
class EngineProcess {
public:
  virtual ~EngineProcess() = default;
  // Ends every process of the job and releases the job.
  virtual void terminateJob() = 0;
  // Waits at most `limit` for the engine process, then releases it.
  virtual void waitAndRelease(std::chrono::milliseconds limit) = 0;
  virtual bool alive() = 0;
};

class ProcessLauncher {
public:
  virtual ~ProcessLauncher() = default;
  // Starts the runner suspended inside a new kill-on-close job, then lets it run.
  virtual Status launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) = 0;
  // The launcher's own environment as NAME=value entries.
  virtual std::vector<std::string> environment() = 0;
};

// A path from UTF-8 text, on every system.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& path) {
  auto s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace zr::launcher
