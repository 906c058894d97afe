/*
 * Turns RGBA pixels into a PNG held in memory and saves it by way of a temporary file. encodePng
 * puts a filter byte before each row, compresses all rows with zlib and frames the result as
 * chunks. writePngFile encodes before it touches the disk, so bad dimensions leave no file behind,
 * and it returns the exception's text as its error.
 */
#include "png_file.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace cvx::core {

namespace {

// Most significant byte first, the order PNG uses for its integers: 258 goes out as 00 00 01 02.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone while the CRC covers type and data, so `start` is taken after
// the length is written. `type` must have at least four characters.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> encodePng(const uint8_t* rgba, int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("an empty picture has no PNG");
  const size_t row = static_cast<size_t>(width) * 4;
  // Each row starts with its filter byte (0: none).
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba + row * y, rgba + row * (y + 1));
  }
  // compress2 reads packedSize as the room available and overwrites it with the bytes used, hence
  // the resize afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("the picture could not be compressed");
  packed.resize(packedSize);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

std::string writePngFile(const std::string& path, const uint8_t* rgba, int width, int height) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (path.empty() || !target.is_absolute()) return "The screenshot can only be saved under a full path.";
  std::vector<uint8_t> bytes;
  try {
    bytes = encodePng(rgba, width, height);
  } catch (const std::exception& e) {
    return e.what();
  }
  // In the target's own directory, so that the rename stays within one file system.
  const fs::path temp = target.string() + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return "The screenshot could not be saved: " + std::string(std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes what is still buffered, so a full disk may show up only here.
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temp, ec);
    return "The screenshot could not be saved: the disk refused the data.";
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return "The screenshot could not be saved: " + ec.message();
  }
  return {};
}

}  // namespace cvx::core
