#pragma once
// The checks that keep a download's names inside the folder the user chose: one name, the
// mapping of a peer's folder onto the local target, and no link on the way down.

#include "transfer/file_kinds.h"

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

namespace zr {

// A path or name the download must not write; its text is what the job row shows.
class DownloadPathError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class DownloadPaths {
public:
  static bool validName(const std::string& name, bool windows);
  // Throws DownloadPathError.
  static std::string mapDirectory(const std::string& remoteRoot, const std::string& remotePath,
                                  const std::string& localRoot, bool remoteWindows, bool localWindows);
  // Throws DownloadPathError; local paths are in Windows style.
  static QCoro::Task<> ensureNoLinks(LocalFileKinds& kinds, std::string root, std::string destination);

  // Components of the style, root first; "." and ".." dropped and resolved.
  static std::vector<std::string> normalized(const std::string& path, bool windows);
  static bool equals(const std::string& a, const std::string& b, bool windows);
  // Strictly below, never the parent itself.
  static bool within(const std::string& parent, const std::string& child, bool windows);
};

}  // namespace zr
