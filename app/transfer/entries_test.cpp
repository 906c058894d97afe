// Listings, their sort rules and the path rules of both styles.
#include "transfer/entries.h"
#include "transfer/path_util.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// The path starts as the bare name, so two entries of the same name also share a path until a
// listing formats them.
EntryPtr entry(std::string name, int type = 4, int64_t size = 0, int64_t modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = std::move(name);
  e->entryType = type;
  e->size = size;
  e->modifiedTime = modified;
  e->path = e->name;
  return e;
}

std::vector<std::string> namesOf(const std::vector<EntryPtr>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e->name);
  return out;
}

struct SortCase {
  SortBy by;
  bool ascending;
  std::vector<std::string> expected;
};

class SortRules : public ::testing::TestWithParam<SortCase> {};

// Folders b, A (link); files c.txt (30 B), B.md (10 B), a.tar.gz (20 B); times differ.
std::vector<EntryPtr> mixed() {
  // Sizes and times run in other orders than the names, so sorting by the wrong key shows. The
  // extensions gz, md, txt follow the name order, which is why the name and type cases expect the
  // same list.
  return {entry("c.txt", 4, 30, 300), entry("b", 0, 0, 100), entry("B.md", 5, 10, 500), entry("A", 2, 0, 400),
          entry("a.tar.gz", 4, 20, 200)};
}

TEST_P(SortRules, OrderTheListing) {
  const auto& c = GetParam();
  EXPECT_EQ(namesOf(sortList(mixed(), c.by, c.ascending)), c.expected);
}

// The ascending time case traces as 500, 400, 300, 200, 100, with folder A second and folder b
// last. Under name, type and size the folders stay in front and go by name among themselves: A, b
// ascending and b, A descending.
INSTANTIATE_TEST_SUITE_P(Keys, SortRules,
                         ::testing::Values(SortCase{SortBy::name, true, {"A", "b", "a.tar.gz", "B.md", "c.txt"}},
                                           // Descending keeps folders first, each group reversed.
                                           SortCase{SortBy::name, false, {"b", "A", "c.txt", "B.md", "a.tar.gz"}},
                                           SortCase{SortBy::type, true, {"A", "b", "a.tar.gz", "B.md", "c.txt"}},
                                           // Ascending by size lists the largest file first.
                                           SortCase{SortBy::size, true, {"A", "b", "c.txt", "a.tar.gz", "B.md"}},
                                           SortCase{SortBy::size, false, {"b", "A", "B.md", "a.tar.gz", "c.txt"}},
                                           // Ascending by time lists the newest first, folders mixed in.
                                           SortCase{SortBy::modified, true, {"B.md", "A", "c.txt", "a.tar.gz", "b"}},
                                           SortCase{SortBy::modified, false, {"b", "a.tar.gz", "c.txt", "A", "B.md"}}));

TEST(Sort, ExtensionsAndEdges) {
  std::vector<EntryPtr> list{entry("README"), entry("x.gz"), entry(".bashrc"), entry("end."), entry("a.tar.gz")};
  // README has no dot, so its whole name counts as the extension. Only the first, second and last
  // places are checked: the two gz names tie on extension and their order is left open.
  auto sorted = namesOf(sortList(list, SortBy::type, true));
  // "end." has the empty extension, which sorts first; then bashrc, gz, gz, readme.
  EXPECT_EQ(sorted.front(), "end.");
  EXPECT_EQ(sorted[1], ".bashrc");
  EXPECT_EQ(sorted.back(), "README");
  EXPECT_TRUE(sortList({}, SortBy::size, true).empty());
  std::vector<EntryPtr> drives{entry("D:", 3, 0, 5), entry("C:", 3, 0, 9)};
  // Drives alone must come through each key, so a split into folders and files may not drop them.
  for (SortBy by : {SortBy::name, SortBy::type, SortBy::size, SortBy::modified})
    EXPECT_EQ(sortList(drives, by, true).size(), 2u);
  EXPECT_EQ(namesOf(sortList(drives, SortBy::modified, true)), (std::vector<std::string>{"C:", "D:"}));
  // Case is ignored: by plain character codes B (66) would come before a (97).
  EXPECT_EQ(namesOf(sortList({entry("B.txt"), entry("a.txt")}, SortBy::name, true)),
            (std::vector<std::string>{"a.txt", "B.txt"}));
}

TEST(Listing, ParsesStrictlyAndFormatsPaths) {
  auto dir = FileDirectory::parse(
      R"({"id":0,"path":"/","entries":[{"entry_type":3,"modified_time":0,"name":"C:","size":0}]})");
  // The root takes drive names with a forward slash even in the Windows style: "/" and "C:" give
  // "/C:", the form that openDirectoryPath later turns into "C:\".
  dir.format(true, SortBy::name);
  EXPECT_EQ(dir.entries[0]->path, "/C:");
  // A missing modified_time must throw rather than read as 0, and below, a quoted "3" must not
  // pass for the number 3.
  EXPECT_THROW(FileDirectory::parse(R"({"id":0,"path":"/","entries":[{"entry_type":3,"name":"C:","size":0}]})"),
               std::exception);
  EXPECT_THROW(FileDirectory::parse(
                   R"({"id":0,"path":"/","entries":[{"entry_type":"3","modified_time":0,"name":"C:","size":0}]})"),
               std::exception);
}

struct PathCase {
  const char* op;
  bool windows;
  std::string a, b;
  std::string expected;
};

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, GiveTheStylesTexts) {
  const auto& c = GetParam();
  std::string got;
  // The copy into a std::string makes the comparisons below compare text; bare pointers would
  // compare addresses. An unknown name leaves `got` empty.
  std::string op = c.op;
  if (op == "join") got = PathUtil::join(c.a, c.b, c.windows);
  if (op == "dirname") got = PathUtil::dirname(c.a, c.windows);
  if (op == "split") {
    for (const auto& part : PathUtil::split(c.a, c.windows)) got += "[" + part + "]";
  }
  if (op == "valid") got = PathUtil::validName(c.a, c.windows) ? "true" : "false";
  if (op == "normalize") got = PathUtil::normalize(c.a, c.windows);
  EXPECT_EQ(got, c.expected) << op << " " << c.a << " " << c.b;
}

// In join an absolute second part replaces the first, an empty part adds no separator, and one
// already there is not doubled. dirname leaves a root as it is and gives "." where there is no
// separator, as in "C:". In normalize "C:/Users/./x/../y" loses the ".", then ".." cancels x, and
// the slashes turn into backslashes; in "/a/../../b" the second ".." has nothing left to remove
// and stops at the root.
INSTANTIATE_TEST_SUITE_P(
    Styles, PathRules,
    ::testing::Values(PathCase{"join", true, "C:\\", "Users", "C:\\Users"}, PathCase{"join", true, "/", "C:", "/C:"},
                      PathCase{"join", true, "C:\\Users", "ann", "C:\\Users\\ann"},
                      PathCase{"join", true, "C:\\Users", "D:\\x", "D:\\x"},
                      PathCase{"join", false, "/home/ann", "docs", "/home/ann/docs"},
                      PathCase{"join", false, "/home/ann/", "docs", "/home/ann/docs"},
                      PathCase{"join", false, "/home", "/etc", "/etc"}, PathCase{"join", false, "", "x", "x"},
                      PathCase{"join", true, "", "x", "x"}, PathCase{"join", true, "x", "", "x"},
                      PathCase{"dirname", true, "C:\\Users\\", "", "C:\\"},
                      PathCase{"dirname", true, "C:\\", "", "C:\\"}, PathCase{"dirname", true, "/", "", "/"},
                      PathCase{"dirname", false, "/", "", "/"}, PathCase{"dirname", false, "/home/ann", "", "/home"},
                      PathCase{"dirname", false, "ann", "", "."}, PathCase{"dirname", true, "C:", "", "."},
                      PathCase{"dirname", true, "C:/Users/ann", "", "C:/Users"},
                      PathCase{"dirname", true, "\\\\srv\\share\\x", "", "\\\\srv\\share"},
                      PathCase{"split", true, "C:\\Users\\ann", "", "[C:\\][Users][ann]"},
                      PathCase{"split", false, "/home/ann", "", "[/][home][ann]"},
                      PathCase{"split", false, "a/b", "", "[a][b]"}, PathCase{"valid", true, "a:b", "", "false"},
                      PathCase{"valid", false, "a:b", "", "true"}, PathCase{"valid", true, "", "", "false"},
                      PathCase{"valid", false, "", "", "false"}, PathCase{"valid", false, "a/b", "", "false"},
                      PathCase{"valid", true, "con. ", "", "true"}, PathCase{"valid", true, "a?", "", "false"},
                      PathCase{"normalize", true, "C:/Users/./x/../y", "", "C:\\Users\\y"},
                      PathCase{"normalize", false, "/a/../../b", "", "/b"}));

TEST(PathRules, OtherSidePathAndContainment) {
  // What lies below the base, proj\a\b, is carried over and joined again with the other side's
  // separator.
  EXPECT_EQ(PathUtil::getOtherSidePath("C:\\Users\\ann", "C:\\Users\\ann\\proj\\a\\b", true, "/srv", false),
            "/srv/proj/a/b");
  EXPECT_EQ(PathUtil::getOtherSidePath("/home/ann", "/home/ann/x/y", false, "D:\\in", true), "D:\\in\\x\\y");
  // The Windows style ignores case and the kind of slash. Parts are compared whole, so "C:\ab" is
  // not inside "C:\a" although its text begins the same; the other style keeps /a and /A apart.
  EXPECT_TRUE(PathUtil::isWithin("C:\\a", "c:/A/b", true));
  EXPECT_FALSE(PathUtil::isWithin("C:\\a", "C:\\ab", true));
  EXPECT_FALSE(PathUtil::isWithin("/a", "/A/b", false));
}

TEST(Selection, AddsByIdentityAndReconcilesByPath) {
  SelectedItems sel(true);
  auto drive = entry("C:", 3);
  auto file = entry("a.txt");
  auto twin = entry("a.txt");
  sel.add(drive);
  sel.add(file);
  sel.add(file);
  sel.add(twin);
  EXPECT_EQ(sel.items().size(), 2u);
  sel.selectAll({drive});
  EXPECT_FALSE(SelectedItems::valid(sel.items()));

  auto folder = entry("docs", 0);
  auto other = entry("b.txt");
  sel.selectAll({folder, other});
  // In the new listing docs is a file where a folder was selected, so it drops out; b.txt keeps
  // its type and stays, now as the new listing's object rather than the old one.
  auto nowFile = entry("docs", 4);
  auto newOther = entry("b.txt");
  sel.reconcile({newOther, nowFile});
  ASSERT_EQ(sel.items().size(), 1u);
  EXPECT_EQ(sel.items()[0], newOther);
}

}  // namespace
}  // namespace zr
