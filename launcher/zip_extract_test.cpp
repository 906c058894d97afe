#include <gtest/gtest.h>

#include "extract.h"
#include "posix/posix_system.h"
#include "support_text.h"
#include "test_support.h"

namespace zr::launcher {
namespace {

using testing::TempDir;
using testing::ZipBuilder;

class ExtractTest : public ::testing::Test {
protected:
  ExtractTest() : run(tmp.path() / "run") { std::filesystem::create_directory(run); }

  Status extract(const std::vector<std::uint8_t>& zip) { return extractPayload(zip, run, fs); }

  // Everything below the test folder, as paths relative to it.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      out.push_back(std::filesystem::relative(e.path(), tmp.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  std::filesystem::path run;
  posix::PosixFileSystem fs;
};

TEST_F(ExtractTest, UnpacksFilesAndFoldersIntoTheRunFolder) {
  auto zip = ZipBuilder()
                 .file("engine/corvidex.exe", "runner")
                 .add({.name = "engine/data/", .data = "", .unixMode = 040755})
                 .add({.name = "engine/data/app.so", .data = std::string(200000, 'a'), .deflate = true})
                 .add({.name = "LICENSE.txt", .data = "licence", .deflate = false})
                 .build();
  ASSERT_TRUE(extract(zip).ok()) << extract(zip).error();
  EXPECT_EQ(testing::readFile(run / "engine" / "corvidex.exe"), "runner");
  EXPECT_EQ(testing::readFile(run / "engine" / "data" / "app.so"), std::string(200000, 'a'));
  EXPECT_EQ(testing::readFile(run / "LICENSE.txt"), "licence");
  auto perms = std::filesystem::status(run / "LICENSE.txt").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ExtractTest, RefusesNamesThatLeaveTheFolderBeforeWritingAnything) {
  const std::vector<std::string> bad = {
      "../outside", "/absolute", "a/../../outside", "C:evil",   "a\\evil", "a/./evil", "", "..", ".",
      "a/..",       "./a",       "engine/../../x",  "a/b/../c",
  };
  for (const std::string& name : bad) {
    auto zip = ZipBuilder().file(name, "x").build();
    Status st = extract(zip);
    EXPECT_EQ(st.error(), text::kInvalidPackagePath) << name;
  }
  auto link = ZipBuilder().add({.name = "engine/link", .data = "/etc/passwd", .unixMode = 0120777}).build();
  EXPECT_EQ(extract(link).error(), text::kInvalidPackagePath);
  EXPECT_EQ(tree(), std::vector<std::string>{"run"});
}

TEST_F(ExtractTest, EntryCountLimit) {
  auto many = [](std::size_t n) {
    ZipBuilder b;
    for (std::size_t i = 0; i < n; ++i) b.add({.name = "f/" + std::to_string(i), .data = "", .deflate = false});
    return b.build();
  };
  EXPECT_EQ(extract(many(2049)).error(), text::kInvalidPackage);
  EXPECT_FALSE(std::filesystem::exists(run / "f"));
  EXPECT_TRUE(extract(many(2048)).ok());
  EXPECT_TRUE(std::filesystem::exists(run / "f" / "2047"));
}

TEST_F(ExtractTest, DeclaredTotalOver512MiBIsRefusedBeforeTheEntryIsWritten) {
  const std::int64_t limit = 512ll * 1024 * 1024;
  auto zip =
      ZipBuilder().file("first", "small").add({.name = "big", .data = "", .declaredSize = limit - 5 + 1}).build();
  EXPECT_EQ(extract(zip).error(), text::kPackageTooLarge);
  EXPECT_TRUE(std::filesystem::exists(run / "first"));
  EXPECT_FALSE(std::filesystem::exists(run / "big"));

  auto huge = ZipBuilder().add({.name = "huge", .data = "", .declaredSize = 0xFFFFFFFEll}).build();
  EXPECT_EQ(extract(huge).error(), text::kPackageTooLarge);
}

TEST_F(ExtractTest, ExactlyTheLimitIsAccepted) {
  const std::size_t half = 256u * 1024 * 1024;
  const std::string zeros(half, '\0');
  auto zip = ZipBuilder().file("a", zeros).file("b", zeros).build();
  ASSERT_TRUE(extract(zip).ok());
  EXPECT_EQ(std::filesystem::file_size(run / "b"), half);
}

TEST_F(ExtractTest, DataLongerOrShorterThanDeclaredIsRefused) {
  for (std::int64_t declared : {4, 6}) {
    TempDir other;
    auto zip = ZipBuilder().add({.name = "x", .data = "12345", .declaredSize = declared}).build();
    EXPECT_EQ(extractPayload(zip, other.path(), fs).error(), text::kInvalidPackageSize) << declared;
    auto stored = ZipBuilder().add({.name = "y", .data = "12345", .deflate = false, .declaredSize = declared}).build();
    EXPECT_EQ(extractPayload(stored, other.path(), fs).error(), text::kInvalidPackageSize) << declared;
  }
}

TEST_F(ExtractTest, ReaderFaultsSurface) {
  auto crc = ZipBuilder().add({.name = "x", .data = "12345", .badCrc = true}).build();
  Status st = extract(crc);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.error(), text::kInvalidPackageSize);

  std::vector<std::uint8_t> junk(100, 0x41);
  EXPECT_FALSE(extract(junk).ok());
  auto truncated = ZipBuilder().file("x", std::string(5000, 'q')).build();
  truncated.erase(truncated.begin() + 40, truncated.begin() + 60);
  EXPECT_FALSE(extract(truncated).ok());
}

TEST_F(ExtractTest, NeverOverwrites) {
  auto zip = ZipBuilder().file("a", "first").file("b", "second").build();
  ASSERT_TRUE(extract(zip).ok());
  auto again = ZipBuilder().file("b", "replaced").file("a", "replaced").build();
  EXPECT_FALSE(extract(again).ok());
  EXPECT_EQ(testing::readFile(run / "a"), "first");
  EXPECT_EQ(testing::readFile(run / "b"), "second");

  // A planted link is not followed either.
  std::filesystem::create_symlink(tmp.path() / "target", run / "c");
  EXPECT_FALSE(extract(ZipBuilder().file("c", "through").build()).ok());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "target"));
}

TEST(EntryNames, SafeNames) {
  for (const char* ok : {"engine/corvidex.exe", "a", "a/b/c.txt", "a..b", "...", "a/.hidden", "dir/"})
    EXPECT_TRUE(safeEntryName(ok)) << ok;
}

}  // namespace
}  // namespace zr::launcher
