/*
 * Turns paths written in a Windows or Unix style into places below one root folder and lists what
 * lies there as JSON. Listings pass their path through `toHost`, which throws for a path leading
 * outside; the drive list of a Windows side reads the root directly instead. On such a side each
 * drive is a one-letter folder in the root. Building a sandbox already writes to disk, as it
 * creates the root and the home folders. The two functions at the end choose root, style and home
 * for this computer and for a peer.
 */
#include "sim_files.h"

#include "core.h"
#include "json_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;

namespace cvx::core {

namespace {

// On a side that is not Windows a backslash is an ordinary character of a name.
bool isSep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Empty pieces are dropped, so "a//b/" gives "a" and "b".
std::vector<std::string> names(const std::string& rest, bool windows) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : rest) {
    if (isSep(c, windows)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// One look at the entry itself and, for a link, one at what it names.
Json entryOf(const fs::directory_entry& e, const std::string& name) {
  struct stat st {};
  // An entry that cannot be looked at, perhaps gone since the folder was read, is still listed, as
  // an empty file.
  if (::lstat(e.path().c_str(), &st) != 0)
    return Json{{"entry_type", 4}, {"modified_time", 0}, {"name", name}, {"size", 0}};
  const bool link = S_ISLNK(st.st_mode);
  struct stat target = st;
  // A link whose target is missing falls back to the link's own data and so shows as a link to a
  // file.
  if (link && ::stat(e.path().c_str(), &target) != 0) target = st;
  const bool dir = S_ISDIR(target.st_mode);
  // 0 is a folder, 2 a link to a folder, 4 a file and 5 a link to a file; `list` adds 3 for a
  // drive.
  const int type = dir ? (link ? 2 : 0) : (link ? 5 : 4);
  const int64_t size = dir ? 0 : static_cast<int64_t>(target.st_size);
  return Json{
      {"entry_type", type}, {"modified_time", static_cast<int64_t>(target.st_mtime)}, {"name", name}, {"size", size}};
}

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string userName() {
  const char* user = std::getenv("USER");
  return user && *user ? user : "user";
}

void makeHome(const fs::path& home) {
  std::error_code ec;
  for (const char* sub : {"Desktop", "Downloads", "Documents"}) fs::create_directories(home / sub, ec);
}

}  // namespace

// The root must exist and the members must be set before `toHost` is asked for the home. A home
// that does not fit the side's path style makes the constructor throw.
Sandbox::Sandbox(fs::path root, bool windows, std::string home)
    : root_(std::move(root)), windows_(windows), home_(std::move(home)) {
  std::error_code ec;
  fs::create_directories(root_, ec);
  makeHome(toHost(home_));
}

// On a Windows side "c:/Users//ann\Docs" becomes C/Users/ann/Docs below the root: the drive letter
// is raised to upper case and either separator counts.
fs::path Sandbox::toHost(const std::string& path) const {
  fs::path out = root_;
  std::string rest;
  if (windows_) {
    // A separator must follow the colon, so "C:" alone is refused while "C:\" names the drive's
    // folder.
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || !isSep(path[2], true))
      throw Failure("Path is outside this computer's files: " + path, "PATH_REFUSED");
    out /= std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    rest = path.substr(3);
  } else {
    if (path.empty() || path[0] != '/') throw Failure("Path is outside this computer's files: " + path, "PATH_REFUSED");
    rest = path.substr(1);
  }
  for (const auto& n : names(rest, windows_)) {
    // Refused wherever it stands, even where the path would stay inside, as in "/a/../b".
    if (n == "..") throw Failure("Path is outside this computer's files: " + path, "PATH_REFUSED");
    if (n == ".") continue;
    out /= n;
  }
  // A link inside may point anywhere: where it really leads must stay inside.
  std::error_code ec;
  // Follows links in the part that exists and takes the rest as written, so a path still to be
  // created can be checked too.
  fs::path real = fs::weakly_canonical(out, ec);
  fs::path base = fs::weakly_canonical(root_, ec);
  // Compared name by name: a root ending in "peer1" does not match a place in "peer12", as a
  // comparison of plain text would. If the path could not be resolved, `real` is empty and is
  // refused as well.
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  if (ec || b != base.end()) throw Failure("Path is outside this computer's files: " + path, "PATH_REFUSED");
  return out;
}

std::string Sandbox::join(const std::string& folder, const std::string& name) const {
  if (folder.empty()) return name;
  const char sep = windows_ ? '\\' : '/';
  // Keeps a drive's root from getting two separators: "C:\" and "Users" give "C:\Users".
  if (isSep(folder.back(), windows_)) return folder + name;
  return folder + sep + name;
}

Json Sandbox::list(const std::string& path, bool showHidden, int id) const {
  Json entries = Json::array();
  // "/" has no drive letter and `toHost` would refuse it, so the drives are read from the root: a
  // folder "C" is listed as "C:".
  if (windows_ && (path == "/" || path == "\\")) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_, ec))
      if (e.is_directory() && e.path().filename().string().size() == 1)
        entries.push_back(Json{{"entry_type", 3}, {"modified_time", 0}, {"name", e.path().filename().string() + ":"},
                               {"size", 0}});
    return Json{{"id", id}, {"path", path}, {"entries", entries}};
  }
  fs::path host = toHost(path);
  std::error_code ec;
  if (!fs::is_directory(host, ec)) throw Failure("Not a folder: " + path, "NOT_A_FOLDER");
  for (const auto& e : fs::directory_iterator(host, ec)) {
    std::string name = e.path().filename().string();
    if (!showHidden && hidden(name)) continue;
    entries.push_back(entryOf(e, name));
  }
  // Set when the folder could not be opened; the loop then ran zero times, and without this test
  // the folder would look empty.
  if (ec) throw Failure("Cannot read the folder: " + path, "READ_FAILED");
  return Json{{"id", id}, {"path", path}, {"entries", entries}};
}

Json Sandbox::listRecursive(const std::string& path, bool showHidden, int id,
                            std::vector<std::string>* emptyFolders) const {
  fs::path host = toHost(path);
  Json entries = Json::array();
  std::error_code ec;
  if (!fs::is_directory(host, ec)) throw Failure("Not a folder: " + path, "NOT_A_FOLDER");
  std::vector<std::pair<fs::path, std::string>> todo{{host, ""}};
  while (!todo.empty()) {
    // A copy, not a reference: `pop_back` destroys the element it was taken from.
    auto [dir, prefix] = todo.back();
    todo.pop_back();
    bool empty = true;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (!showHidden && hidden(name)) continue;
      empty = false;
      std::string rel = prefix.empty() ? name : join(prefix, name);
      // A link to a folder is listed but not entered, so the walk cannot circle or leave the
      // sandbox through it.
      if (e.is_directory() && !e.is_symlink())
        todo.emplace_back(e.path(), rel);
      else
        entries.push_back(entryOf(e, rel));
    }
    // The empty prefix is the starting folder itself, which is left out. Hidden names that were
    // skipped do not count as content.
    if (empty && emptyFolders && !prefix.empty()) emptyFolders->push_back(prefix);
  }
  return Json{{"id", id}, {"path", path}, {"entries", entries}};
}

Json Sandbox::emptyDirs(const std::string& path, bool showHidden) const {
  fs::path host = toHost(path);
  Json out = Json::array();
  std::error_code ec;
  // Unlike in `listRecursive`, the names carried along are full paths in the side's style.
  std::vector<std::pair<fs::path, std::string>> todo{{host, path}};
  while (!todo.empty()) {
    auto [dir, side] = todo.back();
    todo.pop_back();
    bool empty = true;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (!showHidden && hidden(name)) continue;
      empty = false;
      if (e.is_directory() && !e.is_symlink()) todo.emplace_back(e.path(), join(side, name));
    }
    // A folder that holds just an empty folder is not empty itself: of "a" with "b" inside, "b"
    // alone is reported.
    if (empty && side != path) out.push_back(Json{{"id", 0}, {"path", side}, {"entries", Json::array()}});
  }
  return out;
}

Sandbox localSandbox() {
  return Sandbox(fs::path(configDir()) / "sandbox" / "local", true, "C:\\Users\\" + userName());
}

// A platform other than the two named gets Unix paths under /home. The root depends on the id
// alone, not on platform or user.
Sandbox peerSandbox(const std::string& peerId, const std::string& platform, const std::string& user) {
  const std::string name = user.empty() ? "user" : user;
  fs::path root = fs::path(configDir()) / "sandbox" / "peers" / peerId;
  if (platform == "Windows") return Sandbox(root, true, "C:\\Users\\" + name);
  if (platform == "Mac OS") return Sandbox(root, false, "/Users/" + name);
  return Sandbox(root, false, "/home/" + name);
}

}  // namespace cvx::core
