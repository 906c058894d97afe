// Configuration files as two processes see them: two JsonFile objects on one
// file stand for the product's processes.
#include "json_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace cvx::core {
namespace {

namespace fs = std::filesystem;

TEST(JsonFile, ChangesReachAnotherHolderOfTheSameFile) {
  JsonFile a("shared.json"), b("shared.json");
  a.update([](Json& d) { d["k"] = "one"; });
  EXPECT_EQ(b.read([](const Json& d) { return d.value("k", ""); }), "one");
  b.update([](Json& d) { d["k"] = "two"; });
  EXPECT_EQ(a.read([](const Json& d) { return d.value("k", ""); }), "two");
  a.update([](Json& d) { d.erase("k"); });
  EXPECT_FALSE(b.read([](const Json& d) { return d.contains("k"); }));
}

// Another process replaces the file as the core does: a whole new file renamed into place.
void replaceFromOutside(const std::string& path, const std::string& text) {
  { std::ofstream(path + ".outside") << text; }
  // A new inode lands at the path without touching the counter, so a holder notices it only
  // through its clock, an announcement or an update.
  fs::rename(path + ".outside", path);
}

TEST(JsonFile, ReadsLookAtTheFileOncePerIntervalAndStillSeeOutsideChanges) {
  int64_t now = 1000;
  JsonFile f("outside.json", [&] { return now; });
  f.update([](Json& d) { d["k"] = "mine"; });
  const int64_t afterWrite = f.fileChecks();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(f.read([](const Json& d) { return d.value("k", ""); }), "mine");
  // One look is allowed because the holder's own save moved the counter past the value it had
  // noted; the other 999 reads come from memory.
  EXPECT_LE(f.fileChecks() - afterWrite, 1) << "a read that returns at once must not look at the file each time";

  replaceFromOutside(f.path(), R"({"k":"theirs"})");
  // The last look was at 1000, so 1049 is 49 ms later and still answered from memory; 1050 reaches
  // the limit of 50.
  now += JsonFile::kOutsideCheckMs - 1;
  EXPECT_EQ(f.read([](const Json& d) { return d.value("k", ""); }), "mine") << "not looked at yet";
  now += 1;
  EXPECT_EQ(f.read([](const Json& d) { return d.value("k", ""); }), "theirs");

  // A change by hand is seen at once when announced, and a write always starts from the newest file.
  replaceFromOutside(f.path(), R"({"k":"by hand"})");
  JsonFile::outsideChange();
  EXPECT_EQ(f.read([](const Json& d) { return d.value("k", ""); }), "by hand");
  replaceFromOutside(f.path(), R"({"k":"by hand","other":1})");
  // Clock and counter stand still here, so the forced refresh in update is what keeps "other" from
  // being lost to the older document.
  f.update([](Json& d) { d["k"] = "mine again"; });
  EXPECT_EQ(f.read([](const Json& d) { return d.value("other", 0); }), 1);
}

TEST(JsonFile, ConcurrentWritersLoseNoChange) {
  JsonFile a("race.json"), b("race.json");
  auto bump = [](JsonFile& f, const char* key) {
    // Totals of exactly 40 need a folder without an earlier race.json, since each step adds to
    // what is stored.
    for (int i = 0; i < 40; ++i) f.update([&](Json& d) { d[key] = d.value(key, 0) + 1; });
  };
  // Two threads share a and meet at its mutex, while b has a mutex of its own and is kept apart
  // from them by the lock file.
  std::thread t1(bump, std::ref(a), "a"), t2(bump, std::ref(b), "b"), t3(bump, std::ref(a), "c");
  t1.join();
  t2.join();
  t3.join();
  JsonFile fresh("race.json");
  fresh.read([](const Json& d) {
    EXPECT_EQ(d.value("a", 0), 40);
    EXPECT_EQ(d.value("b", 0), 40);
    EXPECT_EQ(d.value("c", 0), 40);
    return 0;
  });
}

TEST(JsonFile, WritesLeaveOnlyTheOwnerReadableFileBehind) {
  JsonFile f("private.json");
  f.update([](Json& d) { d["secret"] = "x"; });
  struct stat st {};
  ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The .lock file may stay; a leftover temporary file of save fails the test.
  for (const auto& entry : fs::directory_iterator(fs::path(f.path()).parent_path()))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(JsonFile, DamagedFileIsSetAsideAndReadsEmpty) {
  JsonFile f("damaged.json");
  { std::ofstream(f.path()) << "{ not json"; }
  EXPECT_TRUE(f.read([](const Json& d) { return d.empty(); }));
  EXPECT_TRUE(fs::exists(f.path() + ".damaged"));
  f.update([](Json& d) { d["k"] = 1; });
  // A new holder has nothing in memory, so the 1 must come from the file that update created after
  // the damaged one was moved away.
  EXPECT_EQ(JsonFile("damaged.json").read([](const Json& d) { return d.value("k", 0); }), 1);
}

}  // namespace
}  // namespace cvx::core
