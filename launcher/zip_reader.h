#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "status.h"

namespace zr::launcher {

struct ZipEntry {
  std::string name;
  std::uint16_t madeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t dataOffset = 0;  // past the local header, found when the archive is opened

  bool isDirectory() const;
  bool isSymlink() const;
};

// Decompressed bytes of one entry; the CRC-32 is checked when the data ends.
class ZipEntryReader {
public:
  virtual ~ZipEntryReader() = default;
  // Reads up to `capacity` bytes; `got` is 0 at the end of the data.
  virtual Status read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) = 0;
};

// A zip archive held in memory: central directory, stored and deflated entries.
class ZipArchive {
public:
  static Status open(std::span<const std::uint8_t> data, ZipArchive& out);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  Status openEntry(const ZipEntry& entry, std::unique_ptr<ZipEntryReader>& out) const;

private:
  std::span<const std::uint8_t> data_;
  std::vector<ZipEntry> entries_;
};

}  // namespace zr::launcher
