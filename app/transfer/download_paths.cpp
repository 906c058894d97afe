/*
 * Decides which local folder a peer's folder may be written to, comparing paths as lists of
 * components and not as text. mapDirectory requires the remote path to be the remote root or below
 * it, then rebuilds the remaining names under the local root. ensureNoLinks walks a local path
 * downwards and stops at the first link. Both rest on normalized and report a refusal by throwing
 * DownloadPathError.
 */
#include "transfer/download_paths.h"

#include "transfer/path_util.h"

#include <algorithm>
#include <cctype>

namespace zr {

namespace {

// Used for comparison only, never for output. With Windows rules the roots "C:\" and "c:/" both
// become "c:\". The unsigned char parameter matters, as std::tolower is undefined for negative
// values.
std::string canonical(std::string s, bool windows, bool isRoot) {
  if (!windows) return s;
  if (isRoot) std::replace(s.begin(), s.end(), '/', '\\');
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool sameComponents(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t count, bool windows) {
  if (a.size() < count || b.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    const bool root = i == 0;
    if (canonical(a[i], windows, root) != canonical(b[i], windows, root)) return false;
  }
  return true;
}

bool hasRoot(const std::string& path, bool windows) { return PathUtil::rootLength(path, windows) > 0; }

// The names leading from `parent` down to `child`; empty when they are the same folder.
std::vector<std::string> relativeNames(const std::string& parent, const std::string& child, bool windows) {
  auto p = DownloadPaths::normalized(parent, windows);
  auto c = DownloadPaths::normalized(child, windows);
  // The names skipped are not compared, so callers check within or equals first. The min keeps the
  // range valid when the child is the shorter list.
  return {c.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), c.size())), c.end()};
}

[[noreturn]] void invalid(const std::string& path) { throw DownloadPathError("Invalid download directory: " + path); }

}  // namespace

bool DownloadPaths::validName(const std::string& name, bool windows) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) return false;
  if (!windows) return true;
  if (name.find_first_of("<>:\"\\|?*") != std::string::npos) return false;
  // Windows drops trailing dots and spaces, so "a." would end up as the file "a".
  return name.back() != '.' && name.back() != ' ';
}

std::vector<std::string> DownloadPaths::normalized(const std::string& path, bool windows) {
  std::vector<std::string> out;
  const bool rooted = hasRoot(path, windows);
  for (auto& part : PathUtil::split(path, windows)) {
    if (rooted && out.empty()) {
      out.push_back(part);
      continue;
    }
    if (part == ".") continue;
    if (part == "..") {
      // A ".." never removes the root: "/a/../../b" becomes the root and "b". In a relative path a
      // leading ".." simply disappears.
      if (out.size() > (rooted ? 1u : 0u)) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

bool DownloadPaths::equals(const std::string& a, const std::string& b, bool windows) {
  auto x = normalized(a, windows);
  auto y = normalized(b, windows);
  return x.size() == y.size() && hasRoot(a, windows) == hasRoot(b, windows) && sameComponents(x, y, x.size(), windows);
}

bool DownloadPaths::within(const std::string& parent, const std::string& child, bool windows) {
  if (hasRoot(parent, windows) != hasRoot(child, windows)) return false;
  auto p = normalized(parent, windows);
  auto c = normalized(child, windows);
  // Whole components are compared, so "/home/bob/treex" is not below "/home/bob/tree" although the
  // text starts the same.
  return c.size() > p.size() && sameComponents(p, c, p.size(), windows);
}

std::string DownloadPaths::mapDirectory(const std::string& remoteRoot, const std::string& remotePath,
                                        const std::string& localRoot, bool remoteWindows, bool localWindows) {
  if (remotePath.find('\0') != std::string::npos) invalid(remotePath);
  // This must look at the raw parts: normalized resolves "..", after which "/t/../t/a" would pass
  // as a path inside "/t".
  for (const auto& part : PathUtil::split(remotePath, remoteWindows))
    if (part == "..") invalid(remotePath);
  const bool same = equals(remoteRoot, remotePath, remoteWindows);
  if (!same && !within(remoteRoot, remotePath, remoteWindows)) invalid(remotePath);
  if (same) return localRoot;
  std::string out = localRoot;
  for (const auto& name : relativeNames(remoteRoot, remotePath, remoteWindows)) {
    // The local rules apply, not the peer's. A POSIX peer may send the single name "a\..\x", which
    // a Windows target would read as three components.
    if (!validName(name, localWindows)) invalid(remotePath);
    out = PathUtil::join(out, name, localWindows);
  }
  return out;
}

QCoro::Task<> DownloadPaths::ensureNoLinks(LocalFileKinds& kinds, std::string root, std::string destination) {
  if (!within(root, destination, true)) invalid(destination);
  std::string current = root;
  // Each folder below the root is asked about in turn, because a link halfway down would redirect
  // everything beneath it. The root itself is not asked, and a folder that does not exist yet
  // passes.
  for (const auto& name : relativeNames(root, destination, true)) {
    current = PathUtil::join(current, name, true);
    FileKind kind = co_await kinds.kindNoFollow(current);
    if (kind == FileKind::link) throw DownloadPathError("Download directory contains a link: " + current);
  }
}

}  // namespace zr
