#include "extract.h"

#include <string>
#include <vector>

#include "support_text.h"
#include "zip_reader.h"

namespace zr::launcher {

bool safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
  std::string wrapped = "/" + std::string(name) + "/";
  return wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos;
}

Status extractPayload(std::span<const std::uint8_t> package, const std::filesystem::path& runFolder, FileSystem& fs) {
  ZipArchive archive;
  if (Status st = ZipArchive::open(package, archive); !st) return st;
  if (archive.entries().size() > kMaxPackageEntries) return Status::failure(std::string(text::kInvalidPackage));

  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (const ZipEntry& entry : archive.entries()) {
    if (!safeEntryName(entry.name) || entry.isSymlink()) return Status::failure(std::string(text::kInvalidPackagePath));
    // Checked before anything of this entry is written; the sum cannot wrap.
    if (entry.uncompressedSize > kMaxPackageBytes || total + entry.uncompressedSize > kMaxPackageBytes)
      return Status::failure(std::string(text::kPackageTooLarge));
    total += entry.uncompressedSize;

    const std::filesystem::path target = (runFolder / pathFromUtf8(entry.name).make_preferred()).lexically_normal();
    if (entry.isDirectory()) {
      if (Status st = fs.createDirectories(target); !st) return st;
      continue;
    }
    if (Status st = fs.createDirectories(target.parent_path()); !st) return st;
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

}  // namespace zr::launcher
