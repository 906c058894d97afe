// A side's operations over a simulated peer: downloads that refuse hostile names and links,
// empty folders both ways, rename checks and the delete loop with its questions.
#include "transfer/transfer_models.h"

#include "testing/core_control.h"
#include "testing/dialog_fixture.h"
#include "testing/session_fixture.h"
#include "transfer/transfer_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zr {
namespace {

namespace fs = std::filesystem;

// The order in each test that connects matters: files are written below localHome() and peerHome()
// first, then connect() runs, then open() picks the folders. entry() searches just the listing a
// side holds at that moment, so it has to come after open().
class Operations : public testing::TransferWindow {
protected:
  // Waits for the core's answers with the clock at rest: a delete's 5 s wait must not run out
  // on a loaded machine before the core had its turn.
  static bool coreUntil(const std::function<bool()>& done) { return testing::pumpUntil(done, 20000); }
  FileTransferModels& connect() {
    StartArgs args;
    args.isFileTransfer = true;
    FFI& ffi = startSession(testing::kMacPeer, args);
    waitConnected(ffi);
    ffiOf = &ffi;
    FileTransferModels& m = *fileTransferModels(ffi);
    // Both sides must have a directory path before a test opens its own folders. EXPECT is used
    // because a fatal gtest assertion cannot stand in a function that returns a value.
    EXPECT_TRUE(tickUntil(
        [&] { return !m.localController.directory().path.empty() && !m.remoteController.directory().path.empty(); }));
    return m;
  }
  // Runs the coroutine to its end, so the side's listing can be read straight after. A failing
  // ASSERT leaves only this helper, not the test that called it.
  void open(FileController& side, const std::string& path) {
    ASSERT_TRUE(testing::runFlow(*scope, side.openDirectory(path)));
  }
  // A missing name is recorded as a test failure and gives a null pointer.
  EntryPtr entry(FileController& side, const std::string& name) {
    for (const auto& e : side.directory().entries)
      if (e->name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
  // An error also counts as finished, so a wait ends when a job fails and the check after it can
  // print the job's err.
  static bool finished(const JobRow& r) { return r->state == JobState::done || r->state == JobState::error; }
  QWidget* top() { return testing::topLayer(root); }
  // Gives an empty string while there is no layer or no "title" label, which lets the waits poll
  // it before the dialog is up.
  QString title() {
    QWidget* t = top();
    auto* label = t ? t->findChild<QLabel*>("title") : nullptr;
    return label ? label->text() : QString();
  }
  FFI* ffiOf = nullptr;
};

TEST_F(Operations, ADownloadRefusesNamesThatCannotStayInTheTargetAndSendsTheRest) {
  const fs::path peer = peerHome() / "Documents" / "hostile";
  fs::remove_all(peer);
  // Anything left in this folder would appear in the listing that is compared at the end.
  fs::remove_all(localHome() / "Downloads" / "hostile");
  // The peer's disk can hold "a:b" and "dot.", but the target uses Windows paths, where a colon is
  // not allowed in a name and a trailing dot is dropped.
  write(peer / "a:b", "colon");
  write(peer / "ok.txt", "fine");
  write(peer / "dot.", "dot");
  FileTransferModels& m = connect();
  open(m.remoteController, "/Users/carol/Documents/hostile");
  fs::create_directories(localHome() / "Downloads" / "hostile");
  open(m.localController, home() + "\\Downloads\\hostile");

  // The flag is false for entries of the remote side and true for those of the local one.
  SelectedItems chosen(false);
  chosen.add(entry(m.remoteController, "a:b"));
  chosen.add(entry(m.remoteController, "ok.txt"));
  chosen.add(entry(m.remoteController, "dot."));
  // Names no real listing holds, as a hostile peer could send them.
  for (const std::string name : {"..", "/etc", "C:\\Windows"}) {
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->path = "/Users/carol/Documents/hostile/" + name;
    chosen.add(e);
  }
  // Rows added from this index on belong to this send, in the order the entries were chosen: 0 is
  // "a:b", 1 is "ok.txt", 5 is "C:\\Windows".
  const size_t before = m.jobController.jobTable().size();
  testing::runFlow(*scope, m.remoteController.sendFiles(chosen, m.localController.directoryData()));
  std::vector<JobRow> rows(m.jobController.jobTable().begin() + static_cast<std::ptrdiff_t>(before),
                           m.jobController.jobTable().end());
  // Three listed entries and three made by hand give six rows, so a refused entry gets a row as
  // well. The indexes below rely on this count.
  ASSERT_EQ(rows.size(), 6u);
  // Only ok.txt is waited for. The refused rows get no wait of their own, so they must have failed
  // by the time this one ends.
  ASSERT_TRUE(tickUntil([&] { return finished(rows[1]); }));
  EXPECT_EQ(rows[1]->state, JobState::done) << rows[1]->err;
  const std::vector<std::string> names = {"a:b", "ok.txt", "dot.", "..", "/etc", "C:\\Windows"};
  // Index 1 is left out because it is the one that succeeds. Row 3, for example, must read
  // "Invalid file name: ..".
  for (size_t i : {0u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(rows[i]->state, JobState::error);
    EXPECT_EQ(rows[i]->err, "Invalid file name: " + names[i]);
    EXPECT_FALSE(m.jobController.hasTransferConflictJob(rows[i]->id));
  }
  std::vector<std::string> arrived;
  for (const auto& f : fs::directory_iterator(localHome() / "Downloads" / "hostile"))
    arrived.push_back(f.path().filename());
  // Comparing the whole listing also catches a refused file that arrived under an altered name.
  EXPECT_EQ(arrived, std::vector<std::string>{"ok.txt"});
  EXPECT_FALSE(fs::exists(localHome() / "etc"));
}

TEST_F(Operations, EmptyFoldersArriveBothWaysButNeverThroughALink) {
  fs::remove_all(peerHome() / "Documents" / "tree");
  fs::remove_all(localHome() / "Downloads" / "plain");
  fs::remove_all(localHome() / "Downloads" / "linked");
  fs::remove_all(localHome() / "Downloads" / "elsewhere");
  fs::remove_all(localHome() / "Documents" / "up");
  fs::remove_all(peerHome() / "Downloads" / "up");
  write(peerHome() / "Documents" / "tree" / "f.txt", "f");
  fs::create_directories(peerHome() / "Documents" / "tree" / "sub" / "empty");
  fs::create_directories(localHome() / "Downloads" / "plain");
  fs::create_directories(localHome() / "Downloads" / "linked");
  fs::create_directories(localHome() / "Downloads" / "elsewhere");
  // The first argument is what the link points to, the second the link itself. It is called "tree"
  // like the folder to be downloaded, so following it would put the files into "elsewhere".
  fs::create_directory_symlink(localHome() / "Downloads" / "elsewhere", localHome() / "Downloads" / "linked" / "tree");
  write(localHome() / "Documents" / "up" / "x.txt", "x");
  fs::create_directories(localHome() / "Documents" / "up" / "hollow");
  fs::create_directories(peerHome() / "Downloads");
  FileTransferModels& m = connect();

  open(m.remoteController, "/Users/carol/Documents");
  open(m.localController, home() + "\\Downloads\\plain");
  SelectedItems chosen(false);
  chosen.add(entry(m.remoteController, "tree"));
  testing::runFlow(*scope, m.remoteController.sendFiles(chosen, m.localController.directoryData()));
  // sendFiles() has run to its end here, so the last row is the job it added. The row is kept
  // because its state goes on changing while the clock ticks.
  JobRow plain = m.jobController.jobTable().back();
  ASSERT_TRUE(tickUntil([&] { return finished(plain); }));
  EXPECT_EQ(plain->state, JobState::done) << plain->err;
  // No file lies below "sub", so copying f.txt cannot have made these folders; they have to be
  // created for their own sake.
  EXPECT_TRUE(fs::is_directory(localHome() / "Downloads" / "plain" / "tree" / "sub" / "empty"));

  // The target's "tree" is a link: the job fails naming it.
  open(m.localController, home() + "\\Downloads\\linked");
  // The same selection is sent again, so the target folder is the only difference from the
  // download that worked.
  testing::runFlow(*scope, m.remoteController.sendFiles(chosen, m.localController.directoryData()));
  JobRow linked = m.jobController.jobTable().back();
  ASSERT_TRUE(tickUntil([&] { return finished(linked); }));
  EXPECT_EQ(linked->state, JobState::error);
  EXPECT_EQ(linked->err, "Download directory contains a link: " + home() + "\\Downloads\\linked\\tree");

  // An upload recreates the empty folder below the copy on the peer.
  open(m.localController, home() + "\\Documents");
  open(m.remoteController, "/Users/carol/Downloads");
  SelectedItems up(true);
  up.add(entry(m.localController, "up"));
  testing::runFlow(*scope, m.localController.sendFiles(up, m.remoteController.directoryData()));
  JobRow upload = m.jobController.jobTable().back();
  // The folder on the peer is part of the wait, so the test does not depend on whether it appears
  // before or after the job ends.
  ASSERT_TRUE(
      tickUntil([&] { return finished(upload) && fs::is_directory(peerHome() / "Downloads" / "up" / "hollow"); }));
  EXPECT_EQ(upload->state, JobState::done) << upload->err;
}

TEST_F(Operations, RenameRefusesAnExactNameAndAnInvalidOneThenRenames) {
  const fs::path dir = localHome() / "Documents" / "names";
  fs::remove_all(dir);
  write(dir / "one.txt", "1");
  write(dir / "Two.txt", "2");
  FileTransferModels& m = connect();
  open(m.localController, home() + "\\Documents\\names");
  // Started without waiting for its end, because the action stays in its dialog until the test has
  // answered.
  auto flow = testing::startFlow(*scope, m.localController.renameAction(entry(m.localController, "one.txt"), true));
  ASSERT_TRUE(tickUntil([&] { return top() && top()->findChild<QLineEdit*>("renameField"); }));
  // The field and the error label are looked up once and used for all three names, so a refused
  // name must leave the same dialog open.
  auto* field = top()->findChild<QLineEdit*>("renameField");
  auto* error = top()->findChild<QLabel*>("renameError");
  auto submit = [&](const QString& name) {
    field->setText(name);
    testing::button(top(), "OK")->click();
  };
  submit("Two.txt");
  ASSERT_TRUE(tickUntil([&] { return !error->text().isEmpty(); }));
  EXPECT_EQ(error->text(), "Already exists");
  submit("a?b");
  ASSERT_TRUE(tickUntil([&] { return !error->text().isEmpty(); }));
  EXPECT_EQ(error->text(), "Invalid file name");
  // Only the case differs: allowed.
  submit("two.txt");
  ASSERT_TRUE(tickUntil([&] { return flow->done(); }));
  // The new name present and the old one gone together show a move, not a copy.
  EXPECT_TRUE(fs::exists(dir / "two.txt"));
  EXPECT_FALSE(fs::exists(dir / "one.txt"));
}

TEST_F(Operations, DeletingAFolderAsksPerFileUntilTheAnswerIsKept) {
  const fs::path dir = localHome() / "Documents" / "gone";
  fs::remove_all(dir);
  write(dir / "a.txt", "a");
  write(dir / "b.txt", "b");
  write(dir / "sub" / "c.txt", "c");
  FileTransferModels& m = connect();
  open(m.localController, home() + "\\Documents");
  SelectedItems chosen(true);
  chosen.add(entry(m.localController, "gone"));
  auto flow = testing::startFlow(*scope, m.localController.removeAction(chosen));
  // The count covers the whole tree: a.txt, b.txt and sub/c.txt make three, although "gone" itself
  // holds two files.
  ASSERT_TRUE(tickUntil([&] { return title().endsWith("(1/3)"); }));
  EXPECT_EQ(title(), "Not an empty directory (1/3)");
  // With the box ticked, this OK has to cover the other two files as well. A further question
  // would get no answer and the wait below would fail.
  top()->findChild<QCheckBox*>("rememberCheck")->setChecked(true);
  testing::button(top(), "OK")->click();
  ASSERT_TRUE(coreUntil([&] { return flow->done(); }));
  EXPECT_FALSE(flow->error);
  // The folder itself and "sub" must go too, not just the files in them.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(m.jobController.jobTable().back()->state, JobState::done);
}

TEST_F(Operations, AnEmptyFolderIsAskedOnceAndARefusalDeletesNothing) {
  const fs::path dir = localHome() / "Documents";
  fs::remove_all(dir / "hollow");
  fs::remove_all(dir / "kept");
  fs::create_directories(dir / "hollow");
  write(dir / "kept" / "a.txt", "a");
  write(dir / "kept" / "b.txt", "b");
  FileTransferModels& m = connect();
  open(m.localController, home() + "\\Documents");
  SelectedItems chosen(true);
  chosen.add(entry(m.localController, "hollow"));
  chosen.add(entry(m.localController, "kept"));
  auto flow = testing::startFlow(*scope, m.localController.removeAction(chosen));
  ASSERT_TRUE(tickUntil([&] { return title() == "Are you sure you want to delete this empty directory?"; }));
  // The question about an empty folder offers no box to keep the answer, so the OK below cannot
  // carry over to "kept".
  EXPECT_FALSE(top()->findChild<QCheckBox*>("rememberCheck"));
  testing::button(top(), "OK")->click();
  // "hollow" is not part of the count: the two files are those of "kept". Its deletion needs the
  // core's answer first, hence the wait with the clock at rest.
  ASSERT_TRUE(coreUntil([&] { return title() == "Not an empty directory (1/2)"; }));
  // A kept Cancel refuses b.txt too, so the flow ends without a question (2/2).
  top()->findChild<QCheckBox*>("rememberCheck")->setChecked(true);
  testing::button(top(), "Cancel")->click();
  ASSERT_TRUE(coreUntil([&] { return flow->done(); }));
  EXPECT_FALSE(fs::exists(dir / "hollow"));
  EXPECT_TRUE(fs::exists(dir / "kept" / "a.txt"));
  EXPECT_TRUE(fs::exists(dir / "kept" / "b.txt"));
  JobRow kept = m.jobController.jobTable().back();
  // A refusal is no failure: the job ends as done, and "cancel" in err tells it from a real
  // deletion.
  EXPECT_EQ(kept->state, JobState::done);
  EXPECT_EQ(kept->err, "cancel");
}

// The core's answer never reaches a session that was not started: after 5 s the loop
// stops and says what was not deleted.
TEST_F(Operations, ADeleteWhoseResultNeverComesStopsAndNamesWhatRemains) {
  FFI& ffi = makeSession(testing::kMacPeer);
  FileTransferModels& m = *fileTransferModels(ffi);
  FileController& side = m.localController;
  side.options.isWindows = true;
  SelectedItems chosen(true);
  for (const std::string name : {"a.txt", "b.txt"}) {
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->path = "C:\\nowhere\\" + name;
    chosen.add(e);
  }
  auto flow = testing::startFlow(*scope, side.removeAction(chosen));
  ASSERT_TRUE(tickUntil([&] { return title() == "Are you sure you want to delete this file?"; }));
  testing::button(top(), "OK")->click();
  // This wait needs the moving clock: with coreUntil() the 5 s limit would not run out and the
  // flow would not end.
  ASSERT_TRUE(tickUntil([&] { return flow->done(); }));
  // The text of all labels is joined, so the check does not depend on which label of the message
  // names the files.
  QString shown;
  for (auto* l : top()->findChildren<QLabel*>()) shown += l->text() + "\n";
  // Both paths must be shown: a.txt, whose result did not come, and b.txt, which the loop did not
  // reach.
  EXPECT_TRUE(shown.contains("C:\\nowhere\\a.txt")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("C:\\nowhere\\b.txt")) << shown.toStdString();
  JobRow row = m.jobController.jobTable().back();
  EXPECT_EQ(row->state, JobState::error);
  EXPECT_EQ(row->err, "Time out");
  EXPECT_EQ(row->jobName, "C:\\nowhere\\a.txt");
  // b.txt was never asked about.
  EXPECT_EQ(m.jobController.jobTable().size(), 1u);
}

}  // namespace
}  // namespace zr
