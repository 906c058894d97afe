#pragma once
// The file systems that file transfer works on: this computer's side, Windows-style
// ("C:\Users\<user>") over a sandbox folder of the configuration folder, and one sandbox
// per simulated peer in that peer's own path style. Nothing ever leaves a sandbox: a path
// with ".." or a root the sandbox does not have is refused, and so is one whose real
// place (links followed) lies outside.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cvx::core {

using Json = nlohmann::ordered_json;

// One side's sandbox: a folder on this machine and the style of the paths that name it.
class Sandbox {
public:
  Sandbox(std::filesystem::path root, bool windows, std::string home);

  bool windows() const { return windows_; }
  const std::string& home() const { return home_; }
  const std::filesystem::path& root() const { return root_; }

  // The real place a side's path names; throws Failure for a path outside the sandbox.
  std::filesystem::path toHost(const std::string& path) const;
  // The side's path of a child.
  std::string join(const std::string& folder, const std::string& name) const;
  std::string desktop() const { return join(home_, "Desktop"); }

  // A listing {"id", "path", "entries"} of a folder ("/" on a Windows side lists the drives).
  Json list(const std::string& path, bool showHidden, int id = 0) const;
  // Every file below `path` (names relative to it, in the side's style).
  // `emptyFolders`, when given, receives the folders below that hold nothing, by their
  // names relative to `path`.
  Json listRecursive(const std::string& path, bool showHidden, int id,
                     std::vector<std::string>* emptyFolders = nullptr) const;
  // A listing of every empty folder below `path`.
  Json emptyDirs(const std::string& path, bool showHidden) const;

private:
  std::filesystem::path root_;
  bool windows_;
  std::string home_;
};

// The sandbox of this computer, and of a peer by its id, platform and user name.
Sandbox localSandbox();
Sandbox peerSandbox(const std::string& peerId, const std::string& platform, const std::string& user);

}  // namespace cvx::core
