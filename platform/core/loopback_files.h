#pragma once
// The file side of a connection between two products: each product's files live in
// its sandbox (the folder "sandbox/local" of its configuration folder, the files its own
// panes show). A path of either
// style ("C:\Users\x\a.txt", "/docs/a.txt") names a place inside it; a path that
// would leave it names nothing.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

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

}  // namespace cvx::core::loopback
