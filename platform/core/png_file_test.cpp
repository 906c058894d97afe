/*
 * Checks the encoder by taking its output apart at fixed offsets and inflating the pixel data
 * again, and the writer by reading a saved file back. The second test also covers the refusals: a
 * relative path, a missing folder and an empty picture must each give an error text.
 */
#include "png_file.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cvx::core {
namespace {

// Most significant byte first, the reverse of what the encoder writes; the caller makes sure that
// four bytes follow `at`.
uint32_t read32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(PngFile, HoldsThePixelsRowByRowBehindItsHeader) {
  const int w = 3, h = 2;
  std::vector<uint8_t> rgba(w * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  const auto png = encodePng(rgba.data(), w, h);
  // The signature, an IHDR chunk of 4 + 4 + 13 + 4 = 25 bytes, and 12 bytes of framing each for
  // IDAT and IEND.
  ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  // IHDR: size, 8 bits, colour type 6 (RGBA), and its CRC over type and data.
  EXPECT_EQ(read32(png, 8), 13u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(read32(png, 16), uint32_t(w));
  EXPECT_EQ(read32(png, 20), uint32_t(h));
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  // The data starts at 16 and is 13 long, so the CRC stands at 29; it covers 4 + 13 = 17 bytes.
  EXPECT_EQ(read32(png, 29), uint32_t(crc32(0, png.data() + 12, 17)));
  const size_t idat = 33;
  const uint32_t length = read32(png, idat);
  EXPECT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
  // Two rows of 3 * 4 pixel bytes, each with one filter byte: 26 in all.
  std::vector<uint8_t> raw((w * 4 + 1) * h);
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, png.data() + idat + 8, length), Z_OK);
  ASSERT_EQ(rawSize, raw.size());
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(raw[y * (w * 4 + 1)], 0) << "no filter";
    EXPECT_TRUE(std::equal(rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4, raw.begin() + y * (w * 4 + 1) + 1));
  }
  // IEND has no data, so its type stands just before the closing four-byte CRC.
  EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
}

TEST(PngFile, IsWrittenWholeOrNotAtAll) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("png-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> rgba(4 * 4 * 4, 200);
  const auto target = (dir / "shot.png").string();
  EXPECT_EQ(writePngFile(target, rgba.data(), 4, 4), "");
  std::ifstream in(target, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, encodePng(rgba.data(), 4, 4));
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
  EXPECT_NE(writePngFile("shot.png", rgba.data(), 4, 4), "") << "a relative path";
  EXPECT_NE(writePngFile((dir / "missing" / "shot.png").string(), rgba.data(), 4, 4), "");
  EXPECT_NE(writePngFile(target, rgba.data(), 0, 4), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cvx::core
