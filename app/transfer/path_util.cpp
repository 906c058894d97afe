/*
 * Takes paths apart and puts them together by their text alone, in the style that a flag names for
 * the path's owner. Most of the work starts at rootLength, which measures the root; names() then
 * cuts what follows into components. split and normalize combine these two, while dirname searches
 * for the last separator itself. getOtherSidePath and isWithin compare lists of components and
 * ignore case for Windows names. No state is kept between calls.
 */
#include "transfer/path_util.h"

#include <algorithm>
#include <cctype>

namespace zr {

namespace {

// Drops the empty pieces, so leading, doubled and trailing separators add no component: "/a//b/"
// gives "a" and "b".
std::vector<std::string> names(const std::string& rest, bool win) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : rest) {
    if (PathUtil::isSeparator(c, win)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next name.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string lowered(std::string s) {
  // std::tolower is undefined for a negative char, hence the unsigned char parameter for bytes
  // above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool sameName(const std::string& a, const std::string& b, bool win) { return win ? lowered(a) == lowered(b) : a == b; }

// A root in the style's own separators, so that two spellings of one root compare equal.
std::string canonicalRoot(const std::string& root, bool win) {
  if (!win) return root;
  std::string r = root;
  std::replace(r.begin(), r.end(), '/', '\\');
  return lowered(r);
}

}  // namespace

size_t PathUtil::rootLength(const std::string& p, bool win) {
  if (p.empty()) return 0;
  if (!win) return p[0] == '/' ? 1 : 0;
  // A drive is a root only together with its separator: "C:\dir" gives 3, while "C:dir" gives 0
  // and counts as relative.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && isSeparator(p[2], true))
    return 3;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    // \\server\share: the root runs to the end of the share's name.
    size_t server = p.find_first_of("\\/", 2);
    // A server without a share is root to its end. With both, "\\srv\share\a" gives 11, and the
    // separator after the share is left to the rest.
    if (server == std::string::npos) return p.size();
    size_t share = p.find_first_of("\\/", server + 1);
    return share == std::string::npos ? p.size() : share;
  }
  return isSeparator(p[0], true) ? 1 : 0;
}

std::string PathUtil::join(const std::string& a, const std::string& b, bool win) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // An absolute b replaces a instead of being put below it.
  if (isAbsolute(b, win)) return b;
  if (isSeparator(a.back(), win) || isSeparator(b.front(), win)) return a + b;
  return a + separator(win) + b;
}

std::vector<std::string> PathUtil::split(const std::string& path, bool win) {
  std::vector<std::string> out;
  size_t root = rootLength(path, win);
  // The root stays as written and becomes the first component, so "/a/b" gives "/", "a" and "b".
  if (root) out.push_back(path.substr(0, root));
  for (auto& n : names(path.substr(root), win)) out.push_back(std::move(n));
  return out;
}

// "/a/b/" gives "/a", "/a" gives its root "/", and a lone "a" gives ".".
std::string PathUtil::dirname(const std::string& path, bool win) {
  size_t root = rootLength(path, win);
  std::string head = path.substr(0, root);
  std::string rest = path.substr(root);
  auto trimTrailing = [&](std::string& s) {
    while (!s.empty() && isSeparator(s.back(), win)) s.pop_back();
  };
  trimTrailing(rest);
  if (rest.empty()) return head.empty() ? "." : head;
  size_t last = std::string::npos;
  for (size_t i = rest.size(); i-- > 0;)
    if (isSeparator(rest[i], win)) {
      last = i;
      break;
    }
  if (last == std::string::npos) return head.empty() ? "." : head;
  rest.resize(last);
  // A doubled separator would otherwise stay at the end: the rest of "/a//b" is cut to "a/" and
  // trimmed to "a".
  trimTrailing(rest);
  return head + rest;
}

std::string PathUtil::getOtherSidePath(const std::string& mainRootPath, const std::string& mainPath,
                                       bool isMainWindows, const std::string& otherRootPath, bool isOtherWindows) {
  // With "/home/a" as root, "/home/a/b/c" shares three components with it; "b" and "c" remain, and
  // below "D:\x" they become "D:\x\b\c".
  auto base = split(mainRootPath, isMainWindows);
  auto full = split(mainPath, isMainWindows);
  bool baseRooted = isAbsolute(mainRootPath, isMainWindows);
  bool fullRooted = isAbsolute(mainPath, isMainWindows);
  size_t common = 0;
  if (baseRooted == fullRooted) {
    if (baseRooted && canonicalRoot(base[0], isMainWindows) != canonicalRoot(full[0], isMainWindows)) {
      common = 0;
    } else {
      while (common < base.size() && common < full.size() && sameName(base[common], full[common], isMainWindows))
        ++common;
    }
  }
  std::vector<std::string> relative;
  for (size_t i = common; i < base.size(); ++i) relative.push_back("..");
  for (size_t i = common; i < full.size(); ++i) relative.push_back(full[i]);
  std::string out = otherRootPath;
  for (const auto& n : relative) out = join(out, n, isOtherWindows);
  return out;
}

bool PathUtil::validName(const std::string& name, bool win) {
  if (name.empty()) return false;
  if (win) return name.find_first_of("<>:\"/\\|?*") == std::string::npos;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string PathUtil::normalize(const std::string& path, bool win) {
  size_t root = rootLength(path, win);
  std::string head = path.substr(0, root);
  if (win) std::replace(head.begin(), head.end(), '/', '\\');
  std::vector<std::string> out;
  for (auto& n : names(path.substr(root), win)) {
    if (n == ".") continue;
    if (n == "..") {
      // Takes back the name before it. With none left, ".." is dropped below a root and kept in a
      // relative path: "/../a" becomes "/a", "../a" stays.
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (head.empty())
        out.push_back("..");
      continue;
    }
    out.push_back(std::move(n));
  }
  std::string result = head;
  for (const auto& n : out) result = join(result, n, win);
  // A relative path can cancel out, as "a/.." does.
  if (result.empty()) return ".";
  return result;
}

bool PathUtil::isWithin(const std::string& base, const std::string& path, bool win) {
  // Normalizing first means that "/a/b/../c" is not within "/a/b"; comparing whole components
  // keeps "/a/bc" out too.
  auto b = split(normalize(base, win), win);
  auto p = split(normalize(path, win), win);
  if (b.empty() || p.size() < b.size()) return false;
  if (isAbsolute(base, win) != isAbsolute(path, win)) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    bool same = i == 0 && isAbsolute(base, win) ? canonicalRoot(b[0], win) == canonicalRoot(p[0], win)
                                                 : sameName(b[i], p[i], win);
    if (!same) return false;
  }
  return true;
}

}  // namespace zr
