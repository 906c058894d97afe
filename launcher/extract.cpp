#include "extract.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support_text.h"
#include "zip_reader.h"

namespace zr::launcher {

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) without control characters.
bool cleanUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
    i += len;
  }
  return true;
}

}  // namespace

bool safeEntryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryNameBytes || name.front() == '/') return false;
  if (!cleanUtf8(name)) return false;
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
  // No "." or ".." part; a trailing "/" (a folder) adds no level.
  std::size_t depth = 0;
  for (std::size_t start = 0; start < name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "." || part == "..") return false;
    ++depth;
    start = end + 1;
  }
  return depth <= kMaxEntryDepth;
}

namespace {

// Creates every folder at most once: a folder this run made (or the run folder) ends the walk up,
// so a deep path costs one system call per new folder instead of one per level per entry.
class FolderMaker {
public:
  FolderMaker(const std::filesystem::path& root, FileSystem& fs) : root_(root), fs_(fs) {}

  Status make(const std::filesystem::path& folder) {
    std::filesystem::path p = folder.has_filename() ? folder : folder.parent_path();
    std::vector<std::filesystem::path> missing;
    // Names are checked first, so every folder lies below the root; the length test only ends the walk.
    for (; p.native().size() > root_.native().size() && !made_.contains(p); p = p.parent_path()) missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (Status st = fs_.createDirectory(*it); !st) return st;
      made_.insert(*it);
    }
    return {};
  }

private:
  std::filesystem::path root_;
  FileSystem& fs_;
  std::set<std::filesystem::path> made_;
};

Status extractEntries(const ZipArchive& archive, const std::filesystem::path& runFolder, FileSystem& fs) {
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(256 * 1024);
  const std::filesystem::path root = runFolder.lexically_normal();
  FolderMaker folders(root, fs);
  for (const ZipEntry& entry : archive.entries()) {
    if (!safeEntryName(entry.name) || entry.isSymlink()) return Status::failure(std::string(text::kInvalidPackagePath));
    // Checked before anything of this entry is written; the sum cannot wrap.
    if (entry.uncompressedSize > kMaxPackageBytes || total + entry.uncompressedSize > kMaxPackageBytes)
      return Status::failure(std::string(text::kPackageTooLarge));
    total += entry.uncompressedSize;

    const std::filesystem::path target = (root / pathFromUtf8(entry.name).make_preferred()).lexically_normal();
    if (entry.isDirectory()) {
      if (Status st = folders.make(target); !st) return st;
      continue;
    }
    if (Status st = folders.make(target.parent_path()); !st) return st;
    std::unique_ptr<ZipEntryReader> reader;
    if (Status st = archive.openEntry(entry, reader); !st) return st;
    std::unique_ptr<OutFile> file;
    const bool executable = (entry.madeBy >> 8) == 3 && ((entry.externalAttributes >> 16) & 0111u) != 0;
    if (Status st = fs.createNewFile(target, executable, file); !st) return st;

    // One byte past the declared size is enough to tell that the data is too long.
    std::uint64_t left = entry.uncompressedSize + 1;
    std::uint64_t copied = 0;
    while (left > 0) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (Status st = reader->read(buffer.data(), want, got); !st) {
        (void)file->close();
        return st;
      }
      if (got == 0) break;
      if (Status st = file->write(buffer.data(), got); !st) {
        (void)file->close();
        return st;
      }
      copied += got;
      left -= got;
    }
    if (Status st = file->close(); !st) return st;
    if (copied != entry.uncompressedSize) return Status::failure(std::string(text::kInvalidPackageSize));
  }
  return {};
}

}  // namespace

Status extractPayload(std::span<const std::uint8_t> package, const std::filesystem::path& runFolder, FileSystem& fs) {
  try {
    ZipArchive archive;
    if (Status st = ZipArchive::open(package, archive); !st) return st;
    if (archive.entries().size() > kMaxPackageEntries) return Status::failure(std::string(text::kInvalidPackage));
    return extractEntries(archive, runFolder, fs);
  } catch (const std::exception&) {
    // A path the system cannot represent, or no memory: the package is unusable either way.
    return Status::failure(std::string(text::kInvalidPackagePath));
  }
}

}  // namespace zr::launcher
