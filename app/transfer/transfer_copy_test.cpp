// A folder tree copied both ways between this computer's sandbox and a simulated peer's,
// through the job table and the core's real job events; and the sandbox refusing paths.
#include "transfer/transfer_models.h"

#include "testing/core_control.h"
#include "testing/dialog_fixture.h"
#include "testing/session_fixture.h"
#include "transfer/transfer_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zr {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

// Fixture for copies between two folders on the same disk: the test writes files into one sandbox
// directly, lets the session's jobs copy them, then reads the other sandbox directly. Because both
// ends are checked through the file system, a job that only reports success is not enough to pass.
// Each test calls connect first, since send and the direct core calls go through the session it
// stores.
class Copy : public testing::TransferWindow {
protected:
  // Fills the file with a pattern that repeats every 251 bytes: with seed 'a' (97) byte 0 is 97,
  // byte 1 is 104 and byte 36 is 98, as 252 % 251 is 1. As 251 is prime, the pattern does not line
  // up with power-of-two blocks, so a block that is lost, doubled or out of place changes the
  // content. Missing parent folders are made and an existing file is replaced.
  static void write(const fs::path& p, size_t size, char seed) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(seed + (i * 7) % 251));
  }
  // A file that cannot be opened reads as an empty string. Comparing with a source that has
  // content therefore also proves that the copy exists.
  static std::string bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Starts a file transfer session and returns only after waiting for the connection. The session
  // is kept in ffiOf, so this must run before send.
  FileTransferModels& connect(const char* peer) {
    StartArgs args;
    args.isFileTransfer = true;
    FFI& ffi = startSession(peer, args);
    waitConnected(ffi);
    ffiOf = &ffi;
    FileTransferModels* models = fileTransferModels(ffi);
    EXPECT_TRUE(models);
    return *models;
  }
  // Sends one folder as a send of the browser does: a row, a batch, the core's send.
  bool send(FileTransferModels& m, const std::string& from, const std::string& to, bool download, int64_t& id) {
    Entry e;
    e.path = from;
    e.entryType = 0;
    // The id is handed out before the send starts, so the caller can look up the job's row
    // whatever the outcome.
    id = m.jobController.addTransferJob(e, download);
    m.jobController.registerTransferConflictBatch({int(id)});
    testing::await(ffiOf->bind().sessionSendFiles(ffiOf->sessionId, int(id), from, to, 0, true, download, true));
    JobRow row = m.jobController.row(int(id));
    // True means the job ended, in error as well as in success, so callers must check the row's
    // state themselves. The row is fetched once and polled, which relies on job events updating
    // that same row in place.
    return pumpUntil([&] { return row->state == JobState::done || row->state == JobState::error; }, 20000);
  }
  // Null when the top layer is something other than the overwrite question, so tests can poll this
  // both for its arrival and for its going away.
  QWidget* overwriteDialog() {
    QWidget* top = testing::topLayer(root);
    return top && top->findChild<QLabel*>("overwritePath") ? top : nullptr;
  }
  // Null until connect has run.
  FFI* ffiOf = nullptr;
};

TEST_F(Copy, AFolderTreeGoesToThePeerAndBackByteForByte) {
  FileTransferModels& m = connect(testing::kLinuxPeer);
  const fs::path local = sandbox() / "local" / "C" / "Users" / user();
  const fs::path peer = sandbox() / "peers" / testing::kLinuxPeer / "home" / "bob";
  // Leftovers at the destinations could satisfy the comparisons below without any copy, or raise
  // an overwrite question that nobody here answers.
  fs::remove_all(local / "Documents" / "tree");
  fs::remove_all(peer / "Downloads" / "tree");
  fs::remove_all(local / "Downloads" / "back");
  // 716813 bytes: 700 whole KiB and a tail of 13, so the end of the file does not fall on a KiB
  // boundary.
  write(local / "Documents" / "tree" / "big.bin", 700 * 1024 + 13, 'a');
  write(local / "Documents" / "tree" / "sub" / "small.txt", 10, 'k');
  write(local / "Documents" / "tree" / "sub" / "deeper" / ".hidden", 3, 'z');
  // No file lies in this folder, so it reaches the peer only if folders are carried over in their
  // own right.
  fs::create_directories(local / "Documents" / "tree" / "empty");

  const std::string home = "C:\\Users\\" + user();
  int64_t up = 0;
  ASSERT_TRUE(send(m, home + "\\Documents\\tree", "/home/bob/Downloads/tree", false, up));
  JobRow row = m.jobController.row(int(up));
  EXPECT_EQ(row->state, JobState::done) << row->err;
  // big.bin, small.txt and .hidden; the folders, the empty one included, do not count.
  EXPECT_EQ(row->fileCount, 3);
  EXPECT_EQ(row->finishedSize, row->totalSize);
  EXPECT_EQ(bytes(peer / "Downloads" / "tree" / "big.bin"), bytes(local / "Documents" / "tree" / "big.bin"));
  EXPECT_EQ(bytes(peer / "Downloads" / "tree" / "sub" / "small.txt"),
            bytes(local / "Documents" / "tree" / "sub" / "small.txt"));
  EXPECT_TRUE(fs::exists(peer / "Downloads" / "tree" / "sub" / "deeper" / ".hidden"));
  EXPECT_TRUE(fs::is_directory(peer / "Downloads" / "tree" / "empty"));

  int64_t down = 0;
  // The source is the copy that just arrived at the peer, so comparing the result with the first
  // local tree covers both directions at once.
  ASSERT_TRUE(send(m, "/home/bob/Downloads/tree", home + "\\Downloads\\back", true, down));
  row = m.jobController.row(int(down));
  EXPECT_EQ(row->state, JobState::done) << row->err;
  EXPECT_EQ(row->fileCount, 3);
  EXPECT_EQ(bytes(local / "Downloads" / "back" / "big.bin"), bytes(local / "Documents" / "tree" / "big.bin"));
  EXPECT_EQ(bytes(local / "Downloads" / "back" / "sub" / "deeper" / ".hidden"),
            bytes(local / "Documents" / "tree" / "sub" / "deeper" / ".hidden"));

  // The remote side lists what arrived, through the fetcher and the core's "file_dir".
  auto listing = testing::runFlow(*scope, m.fileFetcher.fetchDirectory("/home/bob/Downloads/tree", false, false));
  std::vector<std::string> names;
  for (const auto& e : listing.entries) names.push_back(e->name);
  // Sorted so that the check does not depend on the listing's order. Only the top level is
  // expected: small.txt and deeper lie inside sub.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "empty", "sub"}));
}

// A technician names a managed computer with its route and key; the files are that computer's.
TEST_F(Copy, ATechnicianPeerIdListsAndCopiesTheComputersFiles) {
  const std::string routed = std::string(testing::kLinuxPeer) + "/r@127.0.0.1:21216?key=abc~zrr1_x";
  FileTransferModels& m = connect(routed.c_str());
  const fs::path local = sandbox() / "local" / "C" / "Users" / user();
  // The peer's folder carries the bare id, without the route and key that the session was started
  // with.
  const fs::path peer = sandbox() / "peers" / testing::kLinuxPeer / "home" / "bob";
  fs::remove_all(peer / "Documents" / "routed");
  fs::remove_all(local / "Downloads" / "routed");
  write(peer / "Documents" / "routed" / "a.bin", 300 * 1024 + 5, 'r');
  write(peer / "Documents" / "routed" / "in" / "b.txt", 17, 'q');

  auto listing = testing::runFlow(*scope, m.fileFetcher.fetchDirectory("/home/bob/Documents/routed", false, false));
  std::vector<std::string> names;
  for (const auto& e : listing.entries) names.push_back(e->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "in"}));

  int64_t down = 0;
  ASSERT_TRUE(send(m, "/home/bob/Documents/routed", "C:\\Users\\" + user() + "\\Downloads\\routed", true, down));
  JobRow row = m.jobController.row(int(down));
  EXPECT_EQ(row->state, JobState::done) << row->err;
  EXPECT_EQ(bytes(local / "Downloads" / "routed" / "a.bin"), bytes(peer / "Documents" / "routed" / "a.bin"));
  EXPECT_EQ(bytes(local / "Downloads" / "routed" / "in" / "b.txt"),
            bytes(peer / "Documents" / "routed" / "in" / "b.txt"));
  // The whole routed text must not have been taken as a folder name under peers.
  EXPECT_FALSE(fs::exists(sandbox() / "peers" / routed));
}

TEST_F(Copy, NothingLeavesItsSandbox) {
  FileTransferModels& m = connect(testing::kWindowsPeer);
  // One path climbs above its drive (one folder down, three up), one names a network share, one
  // has no drive and one is relative. Each is tried on the peer's side and then on the local side.
  for (const std::string path : {"C:\\Users\\..\\..\\..\\etc", "\\\\server\\share\\x", "/etc", "..\\x"}) {
    auto read = testing::startFlow(*scope, m.fileFetcher.fetchDirectory(path, false, false));
    ASSERT_TRUE(pumpUntil([&] { return read->done(); })) << path;
    EXPECT_TRUE(read->error) << path;
    auto local = testing::startFlow(*scope, m.fileFetcher.fetchDirectory(path, true, false));
    ASSERT_TRUE(pumpUntil([&] { return local->done(); })) << path;
    EXPECT_TRUE(local->error) << path;
  }
  // A send that would write outside fails its job and writes nothing.
  int64_t id = 0;
  // This only asserts that the job ended; the next line requires that it ended in error.
  ASSERT_TRUE(send(m, "C:\\Users\\" + user() + "\\Documents", "C:\\..\\..\\outside", false, id));
  EXPECT_EQ(m.jobController.row(int(id))->state, JobState::error);
  EXPECT_FALSE(fs::exists(sandbox() / "peers" / "outside"));
  EXPECT_FALSE(fs::exists(sandbox() / "outside"));
}

// A link among the destination's folders that leads out of the sandbox stops the job there.
TEST_F(Copy, ALinkInTheDestinationDoesNotLeadTheCopyOutside) {
  FileTransferModels& m = connect(testing::kLinuxPeer);
  const fs::path local = sandbox() / "local" / "C" / "Users" / user();
  const fs::path peer = sandbox() / "peers" / testing::kLinuxPeer / "home" / "bob";
  // Beside the sandbox rather than in it, so the test clears this folder itself, before and after.
  const fs::path outside = sandbox().parent_path() / "outside-of-sandboxes";
  fs::remove_all(local / "Documents" / "linked");
  fs::remove_all(peer / "Downloads" / "linked");
  fs::remove_all(outside);
  fs::create_directories(outside);
  write(local / "Documents" / "linked" / "sub" / "x.txt", 5, 'x');
  fs::create_directories(peer / "Downloads" / "linked");
  // The source has a real folder sub with x.txt in it, while at the destination sub is this link.
  // Following it would put x.txt into the outside folder, which must still be empty at the end.
  fs::create_directory_symlink(outside, peer / "Downloads" / "linked" / "sub");

  int64_t id = 0;
  ASSERT_TRUE(send(m, "C:\\Users\\" + user() + "\\Documents\\linked", "/home/bob/Downloads/linked", false, id));
  JobRow row = m.jobController.row(int(id));
  EXPECT_EQ(row->state, JobState::error);
  EXPECT_NE(row->err.find("outside"), std::string::npos) << row->err;
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);
}

// A file that exists at the destination waits for the overwrite answer; a cancel meanwhile
// keeps the job where it stopped, and a resume takes it up again from that file.
TEST_F(Copy, AConflictWaitsForItsAnswerAndACancelledJobResumes) {
  FileTransferModels& m = connect(testing::kMacPeer);
  const fs::path local = sandbox() / "local" / "C" / "Users" / user();
  const fs::path peer = sandbox() / "peers" / testing::kMacPeer / "Users" / "carol";
  fs::remove_all(local / "Documents" / "pair");
  fs::remove_all(peer / "Documents" / "pair");
  // Only one.txt exists on both sides, with 100 bytes here against 5 at the peer, so its size
  // tells which version is in place. The peer has no two.txt, so that file raises no question.
  write(local / "Documents" / "pair" / "one.txt", 100, 'o');
  write(local / "Documents" / "pair" / "two.txt", 200, 't');
  write(peer / "Documents" / "pair" / "one.txt", 5, 'x');

  Entry e;
  e.path = "C:\\Users\\" + user() + "\\Documents\\pair";
  e.entryType = 0;
  // The steps of send are written out here because send waits for the job to end, and this job
  // stops at the question first.
  const int id = m.jobController.addTransferJob(e, false);
  m.jobController.registerTransferConflictBatch({id});
  testing::await(ffiOf->bind().sessionSendFiles(ffiOf->sessionId, id, e.path, "/Users/carol/Documents/pair", 0, false,
                                                false, true));
  ASSERT_TRUE(tickUntil([&] { return overwriteDialog() != nullptr; }));
  EXPECT_EQ(testing::labelText(overwriteDialog(), "overwritePath"), "/Users/carol/Documents/pair/one.txt");

  // Cancelled while asked: nothing is overwritten and the job stays known to the core.
  testing::await(ffiOf->bind().sessionCancelJob(ffiOf->sessionId, id));
  EXPECT_EQ(bytes(peer / "Documents" / "pair" / "one.txt").size(), 5u);
  ffiOf->dialogManager().dismissAll();
  // The old question must be gone and the event loop idle before the resume; otherwise the next
  // wait could find the old dialog and take it for the new one.
  ASSERT_TRUE(tickUntil([&] { return overwriteDialog() == nullptr && !m.evtLoop.running(); }));
  m.jobController.resumeJob(id);
  // Taken up again at the file it stopped at, asked again.
  ASSERT_TRUE(tickUntil([&] { return overwriteDialog() != nullptr; }));
  EXPECT_EQ(testing::labelText(overwriteDialog(), "overwritePath"), "/Users/carol/Documents/pair/one.txt");
  testing::button(overwriteDialog(), "OK")->click();
  JobRow row = m.jobController.row(id);
  ASSERT_TRUE(pumpUntil([&] { return row->state == JobState::done || row->state == JobState::error; }, 20000));
  EXPECT_EQ(row->state, JobState::done) << row->err;
  EXPECT_EQ(bytes(peer / "Documents" / "pair" / "one.txt"), bytes(local / "Documents" / "pair" / "one.txt"));
  EXPECT_EQ(bytes(peer / "Documents" / "pair" / "two.txt"), bytes(local / "Documents" / "pair" / "two.txt"));
  // The id was registered with its batch before the send, and a finished job must no longer be
  // held there.
  EXPECT_FALSE(m.jobController.hasTransferConflictJob(id));
}

}  // namespace
}  // namespace zr
