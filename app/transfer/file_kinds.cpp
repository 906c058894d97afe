/*
 * Tells whether a local path is missing, a file, a folder or a link, without following the link.
 * The factory at the end picks the way at build time: Windows is asked for the path's attributes,
 * while elsewhere the parent folder is listed through the core and the last name looked up in it.
 * Both ways report a path they cannot read as missing.
 */
#include "transfer/file_kinds.h"

#include "bridge/corvidex.h"
#include "transfer/entries.h"
#include "transfer/path_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>

namespace zr {

namespace {

// Compares byte by byte without regard to case, so "Readme" equals "README". The casts are needed
// because tolower is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

#ifdef _WIN32
class SystemFileKinds : public LocalFileKinds {
public:
  QCoro::Task<FileKind> kindNoFollow(std::string path) override {
    // The length -1 makes the count include the closing null. A failed conversion gives 0 and
    // leaves an empty name, which then ends as missing.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) co_return FileKind::missing;
    // Tested before the directory bit, since a junction carries both and would otherwise pass as a
    // plain folder.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) co_return FileKind::link;
    co_return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::file;
  }
};
#endif

// The parent's listing, hidden entries included, names the entry's own type (links apart).
class CoreListingFileKinds : public LocalFileKinds {
public:
  CoreListingFileKinds(Corvidex& bind, std::function<Uuid()> sessionId)
      : bind_(bind), sessionId_(std::move(sessionId)) {}

  QCoro::Task<FileKind> kindNoFollow(std::string path) override {
    std::vector<std::string> parts = PathUtil::split(path, true);
    // A path of fewer than two parts has no parent to list, so it counts as a folder without
    // asking the core.
    if (parts.size() < 2) co_return FileKind::directory;
    const std::string name = parts.back();
    const std::string parent = PathUtil::dirname(path, true);
    std::string text;
    try {
      auto read = bind_.sessionReadLocalDirSync(sessionId_(), parent, true);
      text = co_await read;
    } catch (const std::exception&) {
      // A parent that cannot be read holds nothing yet.
      co_return FileKind::missing;
    }
    FileDirectory dir;
    try {
      dir = FileDirectory::parse(text);
    } catch (const std::exception&) {
      co_return FileKind::missing;
    }
    for (const auto& e : dir.entries) {
      if (!sameName(e->name, name)) continue;
      // Both types are sorted out before isFile() is asked, so a link is never reported as the
      // file or folder it points to.
      if (e->entryType == 2 || e->entryType == 5) co_return FileKind::link;
      co_return e->isFile() ? FileKind::file : FileKind::directory;
    }
    co_return FileKind::missing;
  }

private:
  Corvidex& bind_;
  std::function<Uuid()> sessionId_;
};

}  // namespace

std::unique_ptr<LocalFileKinds> makeLocalFileKinds(Corvidex& bind, std::function<Uuid()> sessionId) {
#ifdef _WIN32
  (void)bind;
  (void)sessionId;
  return std::make_unique<SystemFileKinds>();
#else
  return std::make_unique<CoreListingFileKinds>(bind, std::move(sessionId));
#endif
}

}  // namespace zr
