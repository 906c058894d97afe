#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "platform.h"
#include "service_client.h"

namespace zr::launcher {

// 16 random bytes as 32 lowercase hexadecimal characters, high nibble first.
std::string runNameFromBytes(const std::array<std::uint8_t, 16>& bytes);

// The engine's connection settings and its generation record, as written into the run folder.
std::string hostJson(const SupportState& approved, const std::string& hostToken, const std::string& origin);
std::string accessJson(const std::string& runName);

// "https://host:port" -> "host" (brackets of an IPv6 literal removed).
std::string originHostName(const std::string& origin);
// The rendezvous address that belongs to a service origin.
std::string rendezvousAddress(const std::string& origin);

// Quotes one argument by the Windows command-line rules when it holds a blank, tab or quote.
std::string quoteWindowsArgument(const std::string& argument);

// The launcher's environment with any run-folder variable (in any letter case) replaced.
std::vector<std::string> engineEnvironment(const std::vector<std::string>& inherited, const std::string& runFolder);

// Removal of the run folder and the engine's per-run folders. One pass returns what could not be
// removed (a file still held by a process that is just ending); the worker sends its close request
// before it retries those, so the retry never eats into the close request's time.
inline constexpr std::chrono::milliseconds kRemovalRetryLimit{1000};
struct CleanRunOptions {
  FileSystem& fs;
  Clock& clock;
  std::function<std::string(const char*)> environmentValue;
  std::chrono::milliseconds retryFor = kRemovalRetryLimit;
  std::chrono::milliseconds retryEvery{100};
};
std::vector<std::filesystem::path> cleanRun(const std::filesystem::path& runFolder, const CleanRunOptions& options);
// Retries the removals that failed until `retryFor` has passed.
void retryRemoval(std::vector<std::filesystem::path> left, const CleanRunOptions& options);

// True for a run folder's name: 32 lowercase hexadecimal characters.
bool isRunName(const std::string& name);

// What a run that never reached its way out (a killed launcher) left behind: run folders under
// `runParent`, and the engine's per-run folders under APPDATA and LOCALAPPDATA. A run folder that a
// live launcher holds (one of the same user in another logon session) is not stale, and neither
// are its engine's folders. `mine` tells a folder of
// this user from one of another user where the parent is shared: `folders` names the folders of
// this user inside a parent, links left out (each system lists them its own way). Returns what is
// removed.
using FolderLister = std::function<std::vector<std::string>(const std::filesystem::path& parent)>;
std::vector<std::filesystem::path> removeStaleRuns(const std::filesystem::path& runParent, FileSystem& fs,
                                                   const std::function<std::string(const char*)>& environmentValue,
                                                   const FolderLister& folders);

}  // namespace zr::launcher
