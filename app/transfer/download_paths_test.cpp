// Names, the mapping of a peer's folder onto the target and links on the way down, with
// hostile names among them.
#include "transfer/download_paths.h"

#include "testing/scope_fixture.h"
#include "testing/flows.h"

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

// One row of the name table; `windows` picks the rule set, so the same name can appear twice with
// opposite results.
struct NameCase {
  std::string name;
  bool windows;
  bool valid;
};

// The backslash and colon rows come in pairs, valid with POSIX rules and refused with Windows
// rules. "con" is accepted because validName looks at characters and the last position, not at
// reserved device names. The row with a NUL passes its length explicitly, otherwise the literal
// would end at the NUL and become the valid name "a".
TEST(DownloadPathsName, Table) {
  const std::vector<NameCase> cases = {
      {"a.txt", true, true},  {"con", true, true},    {"a.", true, false},
      {"a ", true, false},    {"a:b", true, false},   {"..", true, false},
      {".", false, false},    {"", false, false},     {"a:b", false, true},
      {"a\\b", false, true},  {"a\\b", true, false},  {"a/b", false, false},
      {"/etc", false, false}, {"C:\\x", true, false}, {std::string("a\0b", 3), false, false},
      {"a?", true, false},    {"a*", true, false},    {"<x>", true, false},
      {"x|y", true, false},   {"q\"", true, false},   {".hidden", true, true},
      {"...", false, true},   {"..x", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadPaths::validName(c.name, c.windows), c.valid) << c.name << " " << c.windows;
}

struct MapCase {
  std::string remoteRoot, remotePath, localRoot;
  bool remoteWindows, localWindows;
  std::string expected;  // empty: refused
};

// The first row shows what is folded and what is kept: the peer's path matches the root despite
// its case and slashes, the root's components are skipped, and "2024" and "Summer" are joined to
// the local root in the peer's own spelling. The last two rows with "a:b" differ from each other
// only on the local side, which alone decides whether that name is allowed.
TEST(DownloadPathsMap, Table) {
  const std::vector<MapCase> cases = {
      {"C:\\Share\\Photos", "c:/share/photos/2024/Summer", "D:\\Downloads\\Photos", true, true,
       "D:\\Downloads\\Photos\\2024\\Summer"},
      {"C:\\Share\\Photos", "C:\\Share\\Photos", "D:\\Downloads\\Photos", true, true, "D:\\Downloads\\Photos"},
      {"C:\\Share\\Photos", "C:\\Share\\Photos\\", "D:\\P", true, true, "D:\\P"},
      {"/home/bob/tree", "/home/bob/tree/a/b", "C:\\Users\\u\\Downloads\\tree", false, true,
       "C:\\Users\\u\\Downloads\\tree\\a\\b"},
      {"/home/bob/tree", "/home/bob/tree/./a", "C:\\D", false, true, "C:\\D\\a"},
      // Outside the root, or through "..", even when it comes back inside.
      {"/home/bob/tree", "/home/bob/other", "C:\\D", false, true, ""},
      {"/home/bob/tree", "/home/bob/tree/../tree/a", "C:\\D", false, true, ""},
      {"/home/bob/tree", "/home/bob/tree/a/..", "C:\\D", false, true, ""},
      {"/home/bob/tree", "/home/bob/treex/a", "C:\\D", false, true, ""},
      {"/home/bob/tree", "/etc", "C:\\D", false, true, ""},
      {"/home/bob/tree", "tree/a", "C:\\D", false, true, ""},
      {"C:\\S", "D:\\S\\a", "C:\\D", true, true, ""},
      {"C:\\S", "C:\\S\\..\\..\\Windows", "C:\\D", true, true, ""},
      // Case matters on a POSIX peer.
      {"/home/bob/Tree", "/home/bob/tree/a", "C:\\D", false, true, ""},
      // A name the local side cannot hold.
      {"/home/bob/tree", "/home/bob/tree/a:b", "C:\\D", false, true, ""},
      {"/home/bob/tree", "/home/bob/tree/a\\..\\..\\x", "C:\\D", false, true, ""},
      {"/home/bob/tree", "/home/bob/tree/dot.", "C:\\D", false, true, ""},
      {"/home/bob/tree", std::string("/home/bob/tree/a\0b", 18), "C:\\D", false, true, ""},
      {"/home/bob/tree", "/home/bob/tree/a:b", "/tmp/d", false, false, "/tmp/d/a:b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remotePath);
    if (c.expected.empty()) {
      try {
        DownloadPaths::mapDirectory(c.remoteRoot, c.remotePath, c.localRoot, c.remoteWindows, c.localWindows);
        // Reached only when no exception came. It records a failure without ending the test, so
        // the remaining rows still run.
        ADD_FAILURE() << "accepted";
      } catch (const DownloadPathError& e) {
        // what() ends at a NUL, as every reader of the text will.
        EXPECT_EQ(std::string(e.what()), std::string(("Invalid download directory: " + c.remotePath).c_str()));
      }
    } else {
      EXPECT_EQ(DownloadPaths::mapDirectory(c.remoteRoot, c.remotePath, c.localRoot, c.remoteWindows, c.localWindows),
                c.expected);
    }
  }
}

// Stands in for the disk: paths not in `kinds` count as missing, and `asked` keeps the order of
// the questions so a test can tell how far the walk went.
class FakeKinds : public LocalFileKinds {
public:
  std::map<std::string, FileKind> kinds;
  std::vector<std::string> asked;
  QCoro::Task<FileKind> kindNoFollow(std::string path) override {
    asked.push_back(path);
    auto it = kinds.find(path);
    co_return it == kinds.end() ? FileKind::missing : it->second;
  }
};

class Links : public ::testing::Test, public testing::CoreScope {
protected:
  Links() : CoreScope(0, Loader::none) {}
  // Folds both outcomes into one text, empty for a pass and the error's message for a refusal, so
  // a test checks the result and the wording together.
  std::string run(std::string root, std::string destination) {
    try {
      testing::runFlow(*scope, DownloadPaths::ensureNoLinks(kinds, std::move(root), std::move(destination)));
      return "";
    } catch (const DownloadPathError& e) {
      return e.what();
    }
  }
  FakeKinds kinds;
};

TEST_F(Links, TheDestinationItselfIsRefused) {
  // With Windows rules "c:/d" equals the root "C:\D", and a destination has to lie strictly below
  // it.
  EXPECT_EQ(run("C:\\D", "c:/d"), "Invalid download directory: c:/d");
  EXPECT_EQ(run("C:\\D", "C:\\E\\x"), "Invalid download directory: C:\\E\\x");
  // The containment check comes before the first question to the disk.
  EXPECT_TRUE(kinds.asked.empty());
}

// The root is marked as a link and the walk still passes, which proves that only the names below
// it are checked. A missing "a" does not end the walk: "b" is asked about too.
TEST_F(Links, FoldersThatDoNotExistYetPassAndTheRootIsNotAsked) {
  kinds.kinds["C:\\D"] = FileKind::link;
  EXPECT_EQ(run("C:\\D", "C:\\D\\a\\b"), "");
  EXPECT_EQ(kinds.asked, (std::vector<std::string>{"C:\\D\\a", "C:\\D\\a\\b"}));
}

// The walk ends at the first link. "a" is a directory, "j" is the link, and "c" is never asked
// about, which gives two questions.
TEST_F(Links, AJunctionOnTheWayIsNamed) {
  kinds.kinds["C:\\D\\a"] = FileKind::directory;
  kinds.kinds["C:\\D\\a\\j"] = FileKind::link;
  EXPECT_EQ(run("C:\\D", "C:\\D\\a\\j\\c"), "Download directory contains a link: C:\\D\\a\\j");
  EXPECT_EQ(kinds.asked.size(), 2u);
}

}  // namespace
}  // namespace zr
