/*
 * Maps the paths that panes show onto a private folder under the configuration directory, and
 * lists, walks and describes what lies there. sandboxPath works on the text alone, while contained
 * asks the file system where links really lead, so the two checks cover different things. walkTree
 * gathers a folder's contents as relative names; treeJson and treeOf carry that tree to JSON and
 * back, and below joins such a name to a folder in the style of its path.
 */
#include "loopback_files.h"

#include "json_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace cvx::core::loopback {

// The files this computer's own panes show ("C:\\..." lives under "local/C"), so that what one
// product lists is what the other sees and receives.
std::string sandboxRoot() {
  const std::string top = configDir() + "/sandbox";
  ::mkdir(top.c_str(), 0700);
  const std::string root = top + "/local";
  ::mkdir(root.c_str(), 0700);
  return root;
}

// The result always starts with the sandbox root: "c:\Users\me" becomes "C/Users/me" below it, and
// an empty path or "/" gives the root itself. A ".." part refuses the whole path instead of being
// resolved. Nothing here needs to exist yet.
std::optional<std::string> sandboxPath(const std::string& path) {
  if (path.size() > 4096 || path.find('\0') != std::string::npos) return std::nullopt;
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  // "C:/..." keeps its drive as the first folder.
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])))
    p = std::string(1, char(std::toupper(static_cast<unsigned char>(p[0])))) + p.substr(2);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t end = std::min(p.find('/', start), p.size());
    const std::string part = p.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  std::string out = sandboxRoot();
  for (const auto& part : parts) out += "/" + part;
  return out;
}

// Gives nothing when the path is refused or the folder can't be opened, whereas an empty folder
// gives an empty list. The reply repeats the path as it was asked for, not the real one.
std::optional<nlohmann::ordered_json> listFolder(const std::string& path, bool includeHidden, int64_t id) {
  auto real = sandboxPath(path);
  if (!real) return std::nullopt;
  DIR* dir = ::opendir(real->c_str());
  if (!dir) return std::nullopt;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!includeHidden && name[0] == '.') continue;
    struct stat st {};
    // An entry can vanish between readdir and lstat; it is left out and the listing goes on.
    if (::lstat((*real + "/" + name).c_str(), &st) != 0) continue;
    // 0 is a folder, 2 a link that leads to a folder, 5 any other link, including a broken one,
    // and 4 everything else. lstat sees the link itself, so a second stat is needed to learn its
    // target.
    int type = 4;
    if (S_ISDIR(st.st_mode))
      type = 0;
    else if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      type = ::stat((*real + "/" + name).c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? 2 : 5;
    }
    entries.push_back({{"entry_type", type},
                       {"modified_time", int64_t(st.st_mtime)},
                       {"name", name},
                       {"size", S_ISDIR(st.st_mode) ? int64_t{0} : int64_t(st.st_size)}});
  }
  ::closedir(dir);
  return nlohmann::ordered_json{{"id", id}, {"path", path}, {"entries", entries}};
}

bool contained(const std::string& realPath) {
  char root[PATH_MAX], target[PATH_MAX];
  if (!::realpath(sandboxRoot().c_str(), root)) return false;
  // A file or folder not made yet: its nearest ancestor that exists decides.
  std::string probe = realPath;
  // For "root/a/b/c" with only "root/a" present, the probe drops "c", then "b", and the real place
  // of "a" decides.
  while (!::realpath(probe.c_str(), target)) {
    const auto slash = probe.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    probe = probe.substr(0, slash);
  }
  const std::string r = root, t = target;
  // The added slash keeps a sibling such as "local2" from matching the root "local".
  return t == r || t.rfind(r + "/", 0) == 0;
}

// Expects a path that starts with the sandbox root, since the search begins just past it. The last
// part is not created, as no slash follows it; folders that already exist are fine.
bool makeParents(const std::string& realPath) {
  const std::string root = sandboxRoot();
  size_t pos = root.size() + 1;
  while ((pos = realPath.find('/', pos)) != std::string::npos) {
    const std::string dir = realPath.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    ++pos;
  }
  return true;
}

// Keeps a stack of folders still to read, with "" for the top one. A parent enters dirs before its
// children, so creating them in order works. One unreadable folder or too many entries gives up
// the whole tree.
std::optional<Tree> walkTree(const std::string& realFolder, bool includeHidden, size_t limit) {
  Tree tree;
  std::vector<std::string> todo{""};
  size_t seen = 0;
  while (!todo.empty()) {
    const std::string rel = todo.back();
    todo.pop_back();
    DIR* dir = ::opendir((rel.empty() ? realFolder : realFolder + "/" + rel).c_str());
    if (!dir) return std::nullopt;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!includeHidden && name[0] == '.') continue;
      // Counts links and other skipped kinds too, so the limit bounds the work and not just the
      // result.
      if (++seen > limit) {
        ::closedir(dir);
        return std::nullopt;
      }
      const std::string child = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      if (::lstat((realFolder + "/" + child).c_str(), &st) != 0) continue;
      // Since lstat doesn't follow links, they match neither branch, and a link back to a parent
      // can't make the walk endless.
      if (S_ISDIR(st.st_mode)) {
        tree.dirs.push_back(child);
        todo.push_back(child);
      } else if (S_ISREG(st.st_mode)) {
        tree.files.emplace_back(child, int64_t(st.st_size));
      }
    }
    ::closedir(dir);
  }
  return tree;
}

nlohmann::ordered_json treeJson(const Tree& tree) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& [name, size] : tree.files) files.push_back({name, size});
  return {{"files", files}, {"dirs", tree.dirs}};
}

namespace {
// Stricter than sandboxPath: empty parts are refused as well, so "/a", "a//b" and "a/" all fail.
bool safeName(const std::string& rel) {
  if (rel.empty() || rel.size() > 4096 || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
    return false;
  size_t start = 0;
  while (start <= rel.size()) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}
}  // namespace

// One bad entry, such as a negative size, rejects the whole tree.
std::optional<Tree> treeOf(const nlohmann::ordered_json& j) {
  if (!j.is_object() || !j.contains("files") || !j["files"].is_array() || !j.contains("dirs") || !j["dirs"].is_array())
    return std::nullopt;
  Tree tree;
  for (const auto& f : j["files"]) {
    if (!f.is_array() || f.size() != 2 || !f[0].is_string() || !f[1].is_number_integer()) return std::nullopt;
    const std::string name = f[0].get<std::string>();
    if (!safeName(name) || f[1].get<int64_t>() < 0) return std::nullopt;
    tree.files.emplace_back(name, f[1].get<int64_t>());
  }
  for (const auto& d : j["dirs"]) {
    if (!d.is_string() || !safeName(d.get<std::string>())) return std::nullopt;
    tree.dirs.push_back(d.get<std::string>());
  }
  return tree;
}

// "C:\Users" and "a/b" give "C:\Users\a\b"; a folder that already ends in a separator gets no
// second one.
std::string below(const std::string& folder, const std::string& relative) {
  const bool windows = folder.size() >= 2 && folder[1] == ':';
  std::string rel = relative;
  if (windows) std::replace(rel.begin(), rel.end(), '/', '\\');
  const char sep = windows ? '\\' : '/';
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + rel;
  return folder + sep + rel;
}

}  // namespace cvx::core::loopback
