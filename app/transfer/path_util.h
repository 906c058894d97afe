#pragma once
// Paths in the style of the computer that owns them: Windows ("C:\dir", "\\server\share",
// "\dir", the slash accepted too) or any other system ("/dir"). Every path sent to a
// peer is built here, so these rules decide the exact texts the peer sees.

#include <string>
#include <vector>

namespace zr {

class PathUtil {
public:
  static std::string join(const std::string& a, const std::string& b, bool isWindows);
  static std::vector<std::string> split(const std::string& path, bool isWindows);
  static std::string dirname(const std::string& path, bool isWindows);
  // `mainPath` taken relative to `mainRootPath` and rebuilt below `otherRootPath`.
  static std::string getOtherSidePath(const std::string& mainRootPath, const std::string& mainPath,
                                      bool isMainWindows, const std::string& otherRootPath, bool isOtherWindows);
  static bool validName(const std::string& name, bool isWindows);

  // Length of the root at the start of `path` (0 for a relative path).
  static size_t rootLength(const std::string& path, bool isWindows);
  static bool isAbsolute(const std::string& path, bool isWindows) { return rootLength(path, isWindows) > 0; }
  static bool isSeparator(char c, bool isWindows) { return c == '/' || (isWindows && c == '\\'); }
  static char separator(bool isWindows) { return isWindows ? '\\' : '/'; }
  // "." and ".." resolved, the style's separator throughout; ".." never climbs above a root.
  static std::string normalize(const std::string& path, bool isWindows);
  // Whether `path` is `base` itself or lies below it, compared by components.
  static bool isWithin(const std::string& base, const std::string& path, bool isWindows);
};

}  // namespace zr
