#pragma once
// The file side of a connection between two products: each product's files live in
// its sandbox (the folder "sandbox/local" of its configuration folder, the files its own
// panes show). A path of either
// style ("C:\Users\x\a.txt", "/docs/a.txt") names a place inside it; a path that
// would leave it names nothing.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvx::core::loopback {

std::string sandboxRoot();
// The real path inside the sandbox; none for a path with "..", a NUL or over 4096 bytes.
std::optional<std::string> sandboxPath(const std::string& path);
// A listing in the core's form ({"id", "path", "entries"}), none when the folder cannot be read.
std::optional<nlohmann::ordered_json> listFolder(const std::string& path, bool includeHidden, int64_t id);
// True when the file (or, for one not there yet, its folder) lies inside the sandbox
// once links are followed.
bool contained(const std::string& realPath);
// Creates the folders above a file inside the sandbox.
bool makeParents(const std::string& realPath);

// What a folder holds, for a folder sent whole: its files by their names below it ("a/b.txt")
// with their sizes, and its folders. Links and anything but plain files and folders stay out.
struct Tree {
  std::vector<std::pair<std::string, int64_t>> files;
  std::vector<std::string> dirs;
};
// None when the folder cannot be read or holds more than `limit` entries.
std::optional<Tree> walkTree(const std::string& realFolder, bool includeHidden, size_t limit = 200000);
nlohmann::ordered_json treeJson(const Tree& tree);
// A tree from the other side; none when it is malformed or a name would leave its folder.
std::optional<Tree> treeOf(const nlohmann::ordered_json& j);
// A name below a folder in the style of `folder`'s side ("\\" when it is a Windows path).
std::string below(const std::string& folder, const std::string& relative);

}  // namespace cvx::core::loopback
