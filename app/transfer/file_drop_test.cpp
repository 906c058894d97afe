// The check of files dropped on a remote view: which drops pass, in what order, and the
// message a failing one gets.
#include "transfer/file_drop.h"

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

// What came of one check: its entries or its message. `done` is set in both cases, which tells a
// check that finished from one still suspended.
struct Outcome {
  std::vector<EntryPtr> entries;
  std::string error;
  bool done = false;
};

// Only a FileDropError becomes a message. Anything else stays in the task and leaves `done` false,
// so the test fails in run().
QCoro::Task<> check(Outcome& out, LocalFileSize size, std::vector<std::string> files) {
  try {
    auto checked = zantorRemoteDroppedEntries(std::move(size), std::move(files));
    out.entries = co_await checked;
  } catch (const FileDropError& e) {
    out.error = e.what();
  }
  out.done = true;
}

// Finishes without suspending, so a check built on it completes within the call that starts it.
QCoro::Task<std::optional<int64_t>> sizeOf(std::optional<int64_t> size) { co_return size; }

// The local files of these cases: two files and a folder (no size).
LocalFileSize files() {
  const std::map<std::string, int64_t> known = {
      {"C:\\a\\Report.txt", 12}, {"D:\\b\\report.TXT", 7}, {"C:\\a\\notes.md", 3}};
  return [known](std::string path) {
    // The lookup is exact, and "C:\a" is not among the keys, so the folder gets no size.
    auto it = known.find(path);
    std::optional<int64_t> size;
    if (it != known.end()) size = it->second;
    return sizeOf(size);
  };
}

Outcome run(std::vector<std::string> paths) {
  Outcome out;
  auto task = check(out, files(), std::move(paths));
  // No event loop runs here; the check must already be over, which also means that it no longer
  // refers to `out`.
  EXPECT_TRUE(out.done);
  return out;
}

TEST(FileDrop, EachDistinctFileBecomesOneEntryInDropOrder) {
  // The third path repeats the first, so two entries are expected, in the order of first
  // appearance.
  const Outcome out = run({"C:\\a\\notes.md", "C:\\a\\Report.txt", "C:\\a\\notes.md"});
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.entries.size(), 2u);
  EXPECT_EQ(out.entries[0]->name, "notes.md");
  EXPECT_EQ(out.entries[0]->path, "C:\\a\\notes.md");
  EXPECT_EQ(out.entries[0]->size, 3);
  EXPECT_TRUE(out.entries[0]->isFile());
  EXPECT_EQ(out.entries[1]->name, "Report.txt");
  EXPECT_EQ(out.entries[1]->size, 12);
}

TEST(FileDrop, AFailingDropGetsItsMessage) {
  const struct {
    std::vector<std::string> paths;
    const char* message;
  } cases[] = {
      {{}, drop_text::kNoFiles},
      {{"C:\\a\\Report.txt", "D:\\b\\report.TXT"}, drop_text::kSameName},
      {{"a\\Report.txt"}, drop_text::kNotLocal},
      {{"C:\\a"}, drop_text::kNotFile},
      {{"C:\\a\\notes.md", "C:\\a\\gone.txt"}, drop_text::kNotFile},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.paths);
    EXPECT_EQ(out.error, c.message) << (c.paths.empty() ? "(none)" : c.paths.back());
    // In the last case notes.md passes before gone.txt fails, and still no entry may come back.
    EXPECT_TRUE(out.entries.empty());
  }
}

}  // namespace
}  // namespace zr
