/*
 * Unpacks archives built in memory into a run folder and checks both the returned error and what
 * is left on disk. The fixture gives each test a fresh temporary folder holding an empty run
 * folder, so a tree of just "run" proves that nothing was written inside it or beside it. Limits
 * are tested at the last accepted value and the first refused one. A parameterised suite checks
 * the entry-name rule without an archive, and a counting file system shows how often folders are
 * made.
 */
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
  // The run folder sits one level below the temporary one, so an entry such as "../outside" that
  // escaped would land where tree() can still see it.
  ExtractTest() : run(tmp.path() / "run") { std::filesystem::create_directory(run); }

  Status extract(const std::vector<std::uint8_t>& zip) { return extractPayload(zip, run, fs); }

  // Everything below the test folder, as paths relative to it.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      out.push_back(std::filesystem::relative(e.path(), tmp.path()).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay above run: members are initialised in declaration order, and run is built from the
  // path of tmp.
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
  // The streamed message is evaluated only on failure, so a passing run extracts the archive once.
  ASSERT_TRUE(extract(zip).ok()) << extract(zip).error();
  EXPECT_EQ(testing::readFile(run / "engine" / "corvidex.exe"), "runner");
  EXPECT_EQ(testing::readFile(run / "engine" / "data" / "app.so"), std::string(200000, 'a'));
  EXPECT_EQ(testing::readFile(run / "LICENSE.txt"), "licence");
  // The builder's default mode is 0644, yet the file must come out as 0600: the permissions do not
  // follow the archive.
  auto perms = std::filesystem::status(run / "LICENSE.txt").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ExtractTest, RefusesNamesThatLeaveTheFolderBeforeWritingAnything) {
  const std::vector<std::string> bad = {
      "../outside", "/absolute", "a/../../outside", "C:evil",   "a\\evil", "a/./evil", "", "..", ".",
      "a/..",       "./a",       "engine/../../x",  "a/b/../c",
  };
  // All the names share one run folder, so the single tree() check at the end covers every
  // refusal.
  for (const std::string& name : bad) {
    auto zip = ZipBuilder().file(name, "x").build();
    Status st = extract(zip);
    EXPECT_EQ(st.error(), text::kInvalidPackagePath) << name;
  }
  // Mode 0120777 carries the symlink file type, so this entry is refused for its kind although its
  // name is harmless.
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
  // The refused archive must leave no "f" folder behind, which also lets the accepted one unpack
  // into the same run folder. With 2,048 entries the last index is 2047.
  EXPECT_EQ(extract(many(2049)).error(), text::kInvalidPackage);
  EXPECT_FALSE(std::filesystem::exists(run / "f"));
  EXPECT_TRUE(extract(many(2048)).ok());
  EXPECT_TRUE(std::filesystem::exists(run / "f" / "2047"));
}

TEST_F(ExtractTest, DeclaredTotalOver512MiBIsRefusedBeforeTheEntryIsWritten) {
  const std::int64_t limit = 512ll * 1024 * 1024;
  // "small" takes 5 bytes, so the second entry brings the declared total to 5 + (limit - 4), one
  // byte over. The first entry is expected on disk, which shows that the total is checked as the
  // entries are reached.
  auto zip =
      ZipBuilder().file("first", "small").add({.name = "big", .data = "", .declaredSize = limit - 5 + 1}).build();
  EXPECT_EQ(extract(zip).error(), text::kPackageTooLarge);
  EXPECT_TRUE(std::filesystem::exists(run / "first"));
  EXPECT_FALSE(std::filesystem::exists(run / "big"));

  // 0xFFFFFFFE is the largest size a 32-bit field can state, since 0xFFFFFFFF is the zip64 marker.
  auto huge = ZipBuilder().add({.name = "huge", .data = "", .declaredSize = 0xFFFFFFFEll}).build();
  EXPECT_EQ(extract(huge).error(), text::kPackageTooLarge);
}

TEST_F(ExtractTest, ExactlyTheLimitIsAccepted) {
  const std::size_t half = 256u * 1024 * 1024;
  const std::string zeros(half, '\0');
  // Two halves of 256 MiB add up to exactly 512 MiB. Deflated zeros keep the archive itself small.
  auto zip = ZipBuilder().file("a", zeros).file("b", zeros).build();
  ASSERT_TRUE(extract(zip).ok());
  EXPECT_EQ(std::filesystem::file_size(run / "b"), half);
}

TEST_F(ExtractTest, DataLongerOrShorterThanDeclaredIsRefused) {
  for (std::int64_t declared : {4, 6}) {
    // Each round needs a fresh folder, because "x" and "y" may remain from the round before and
    // existing files are not overwritten.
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
  // The declared size is right here, so a size error would hide the real cause, the checksum.
  EXPECT_NE(st.error(), text::kInvalidPackageSize);

  std::vector<std::uint8_t> junk(100, 0x41);
  EXPECT_FALSE(extract(junk).ok());
  auto truncated = ZipBuilder().file("x", std::string(5000, 'q')).build();
  // The end record survives at the tail, but with 20 bytes gone from before it, its directory
  // offset no longer leads to the start of the directory.
  truncated.erase(truncated.begin() + 40, truncated.begin() + 60);
  EXPECT_FALSE(extract(truncated).ok());
}

TEST_F(ExtractTest, NeverOverwrites) {
  auto zip = ZipBuilder().file("a", "first").file("b", "second").build();
  ASSERT_TRUE(extract(zip).ok());
  // The order is reversed so that each of the two names gets to be the first one met by some
  // extraction.
  auto again = ZipBuilder().file("b", "replaced").file("a", "replaced").build();
  EXPECT_FALSE(extract(again).ok());
  EXPECT_EQ(testing::readFile(run / "a"), "first");
  EXPECT_EQ(testing::readFile(run / "b"), "second");

  // A planted link is not followed either.
  std::filesystem::create_symlink(tmp.path() / "target", run / "c");
  EXPECT_FALSE(extract(ZipBuilder().file("c", "through").build()).ok());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "target"));
}

// Every directory record of `zip` (one entry) repeated `copies` times: all share one body.
std::vector<std::uint8_t> sharedBodies(std::vector<std::uint8_t> zip, std::size_t copies) {
  auto le32 = [&](std::size_t p) {
    return std::uint32_t(zip[p]) | std::uint32_t(zip[p + 1]) << 8 | std::uint32_t(zip[p + 2]) << 16 |
           std::uint32_t(zip[p + 3]) << 24;
  };
  // The builder writes no archive comment, so the end record is exactly the last 22 bytes.
  const std::size_t end = zip.size() - 22;
  const std::uint32_t dirSize = le32(end + 12), dirOffset = le32(end + 16);
  std::vector<std::uint8_t> record(zip.begin() + dirOffset, zip.begin() + dirOffset + dirSize);
  std::vector<std::uint8_t> eocd(zip.begin() + end, zip.end());
  // Only the local header and body stay. The repeated directory starts at the same offset as the
  // old one, so the offset field of the end record needs no change.
  zip.resize(dirOffset);
  for (std::size_t i = 0; i < copies; ++i) zip.insert(zip.end(), record.begin(), record.end());
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) eocd[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  // Both entry counts and the directory size must match the copies, or the archive would be
  // refused as corrupt before its overlap is noticed. The count 2048 is stored as the bytes 00 08.
  put(8, static_cast<std::uint32_t>(copies), 2);
  put(10, static_cast<std::uint32_t>(copies), 2);
  put(12, static_cast<std::uint32_t>(record.size() * copies), 4);
  zip.insert(zip.end(), eocd.begin(), eocd.end());
  return zip;
}

// The numbers sit exactly on the other limits: 2,048 entries of 256 KiB make 512 MiB. Neither the
// entry count nor the total size is exceeded, so the overlap check alone has to refuse the
// package.
TEST_F(ExtractTest, EntriesThatShareTheirDataAreRefused) {
  // 2,048 records on one deflated body: a tiny package that would write 2,048 copies.
  auto zip = sharedBodies(ZipBuilder().file("engine/data/x", std::string(256 * 1024, 'z')).build(), 2048);
  ASSERT_LT(zip.size(), 200u * 1024);
  EXPECT_EQ(extract(zip).error(), "zip: entries overlap");
  EXPECT_EQ(tree(), std::vector<std::string>{"run"});
  // One copy must still unpack, which shows that the rebuilt directory is valid and that sharing
  // is what gets refused.
  EXPECT_TRUE(extract(sharedBodies(ZipBuilder().file("one", "x").build(), 1)).ok());
}

struct NameCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  std::string label;
  std::string name;
  bool safe;
};

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, NameCheckTestsTheWholeName) { EXPECT_EQ(safeEntryName(GetParam().name), GetParam().safe); }

// Joins n one-letter folders without a trailing slash: levels(3) is "d/d/d".
std::string levels(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "/d" : "d");
  return out;
}

// Names with an embedded NUL are given an explicit length; built from a plain literal, "..\0x"
// would stop at the NUL and test ".." instead. The trailing slash in FolderAtCap must not count as
// one more level.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(
        NameCase{"Plain", "engine/corvidex.exe", true}, NameCase{"Utf8", "engine/d\xc3\xa9j\xc3\xa0.txt", true},
        NameCase{"FourByteUtf8", "a/\xf0\x9f\x98\x80", true}, NameCase{"EmbeddedNul", std::string("..\0x", 4), false},
        NameCase{"TrailingNul", std::string("a\0", 2), false}, NameCase{"Newline", "a\nb", false},
        NameCase{"Tab", "a\tb", false}, NameCase{"Delete", "a\x7f", false}, NameCase{"C1Control", "a\xc2\x85", false},
        NameCase{"Latin1Byte", "caf\xe9", false}, NameCase{"LoneContinuation", "a\x80", false},
        NameCase{"Overlong", "\xc0\xaf", false}, NameCase{"OverlongThree", "\xe0\x80\xaf", false},
        NameCase{"Surrogate", "\xed\xa0\x80", false}, NameCase{"PastUnicode", "\xf4\x90\x80\x80", false},
        NameCase{"Truncated", "a\xe2\x82", false}, NameCase{"DepthAtCap", levels(kMaxEntryDepth), true},
        NameCase{"DepthPastCap", levels(kMaxEntryDepth + 1), false},
        NameCase{"FolderAtCap", levels(kMaxEntryDepth) + "/", true},
        NameCase{"LengthAtCap", std::string(kMaxEntryNameBytes, 'n'), true},
        NameCase{"LengthPastCap", std::string(kMaxEntryNameBytes + 1, 'n'), false}),
    [](const auto& info) { return info.param.label; });

TEST_F(ExtractTest, NamesThatAreNotCleanUtf8AreInvalidPathsAndNothingIsWritten) {
  for (const std::string& name : {std::string("engine/\xff\xfe.dll"), std::string("..\0x", 4), std::string("a\x01")}) {
    Status st = extract(ZipBuilder().file("first", "ok").file(name, "x").build());
    EXPECT_EQ(st.error(), text::kInvalidPackagePath);
    // Removing a missing file is not an error, so the next round starts with an empty run folder
    // whether or not "first" was written.
    std::filesystem::remove(run / "first");
  }
  EXPECT_EQ(tree(), std::vector<std::string>{"run"});
}

// Counts folder creations, to show that each folder is made once.
class CountingFiles final : public FileSystem {
public:
  // Keeps a reference only, so the wrapped file system must outlive this object.
  explicit CountingFiles(FileSystem& inner) : inner_(inner) {}
  Status createDirectories(const std::filesystem::path& p) override {
    ++calls;
    return inner_.createDirectories(p);
  }
  Status createDirectory(const std::filesystem::path& p) override {
    ++calls;
    return inner_.createDirectory(p);
  }
  Status createNewFile(const std::filesystem::path& p, bool x, std::unique_ptr<OutFile>& out) override {
    return inner_.createNewFile(p, x, out);
  }
  Status writeFile(const std::filesystem::path& p, std::string_view d) override { return inner_.writeFile(p, d); }
  bool removeTree(const std::filesystem::path& p) override { return inner_.removeTree(p); }
  bool exists(const std::filesystem::path& p) override { return inner_.exists(p); }
  int calls = 0;

private:
  FileSystem& inner_;
};

TEST_F(ExtractTest, DeepPathsCreateEachFolderOnce) {
  ZipBuilder b;
  // One level is left for the file name, so the files lie exactly at the depth cap.
  const std::string deep = levels(kMaxEntryDepth - 1);
  for (int i = 0; i < 50; ++i) b.add({.name = deep + "/f" + std::to_string(i), .data = "", .deflate = false});
  // These two entries name folders that the files above already needed, so they must not add any
  // creation calls.
  b.add({.name = deep + "/", .data = "", .unixMode = 040755});
  b.add({.name = "d/", .data = "", .unixMode = 040755});
  CountingFiles counting(fs);
  ASSERT_TRUE(extractPayload(b.build(), run, counting).ok());
  // One call for each folder level, however many of the 52 entries pass through it.
  EXPECT_EQ(counting.calls, static_cast<int>(kMaxEntryDepth - 1));
  EXPECT_TRUE(std::filesystem::exists(run / deep / "f49"));

  TempDir other;
  auto tooDeep = ZipBuilder().file(levels(kMaxEntryDepth) + "/f", "x").build();
  EXPECT_EQ(extractPayload(tooDeep, other.path(), fs).error(), text::kInvalidPackagePath);
}

TEST(EntryNames, SafeNames) {
  // Names such as "a..b" and "..." contain dots but are not parent references, so a plain search
  // for ".." would wrongly refuse them.
  for (const char* ok : {"engine/corvidex.exe", "a", "a/b/c.txt", "a..b", "...", "a/.hidden", "dir/"})
    EXPECT_TRUE(safeEntryName(ok)) << ok;
}

}  // namespace
}  // namespace zr::launcher
