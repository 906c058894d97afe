// The file-transfer page through its widgets over a simulated peer: navigation, the click
// and keyboard selection rules, the location bar, renaming from the row menu, sending and
// the job list, and files dropped from the desktop; and a download from a second product
// on this machine over loopback.
#include "transfer/browser/file_manager_page.h"
#include "transfer/browser/file_manager_view.h"
#include "transfer/browser/file_transfer_window.h"

#include "core_probe_process.h"

#include "dialogs/menu/popup_menu.h"
#include "dialogs/tabs/close_confirm.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/options/options.h"
#include "foundation/util/helpers.h"
#include "testing/core_control.h"
#include "testing/dialog_fixture.h"
#include "testing/session_fixture.h"
#include "testing/screen_texts.h"
#include "testing/typing.h"
#include "transfer/transfer_fixture.h"
#include "transfer/file_controller.h"
#include "transfer/transfer_models.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QSysInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace zr {
namespace {

namespace fs = std::filesystem;

// Each test drives one page through its real widgets. The page is built by openPage(), or by the
// test itself when it needs its own parameters, and then read and changed through its model. The
// manual clock stands still unless a test or tickUntil moves it, so whatever is timed by it can be
// placed exactly.
class Browser : public testing::TransferWindow {
protected:
  // The page goes before the base fixture is torn down, because it was built on that fixture's
  // scope and root. A test that deletes the page itself must set the pointer to null, which makes
  // this delete do nothing.
  void TearDown() override {
    delete page;
    page = nullptr;
    // Two tests put another app name into the core. This call is made after each test, whether or
    // not the test changed the name.
    testing::coreControl(core, "set_app_name", {{"name", nullptr}});
    testing::SessionWindow::TearDown();
  }


  // Returns once both panes have a folder, so a test can use paths and rows straight away. A
  // failed ASSERT in here leaves this helper alone: the calling test goes on, and its own checks
  // then fail as well.
  void openPage() {
    FileManagerPageParams params;
    params.id = testing::kMacPeer;
    page = new FileManagerPage(*scope, params, root);
    page->resize(1000, 600);
    page->show();
    ASSERT_TRUE(page->model());
    ASSERT_TRUE(tickUntil([&] { return !local().directory().path.empty() && !remote().directory().path.empty(); }));
  }
  // Both references point into the page's model and must not be kept beyond the page.
  FileController& local() { return page->model()->localController; }
  FileController& remote() { return page->model()->remoteController; }
  FileListView* list(bool isLocal) { return (isLocal ? page->localPane() : page->remotePane())->list(); }

  // The index counts the rows as shown, after sorting and filtering, so it holds until the next
  // sort, filter or refresh. An entry hidden by the filter fails the test here and gives -1.
  int rowOf(bool isLocal, const std::string& name) {
    const auto& shown = list(isLocal)->shown();
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i]->name == name) return int(i);
    ADD_FAILURE() << "no row " << name;
    return -1;
  }
  // Clicks the centre of the row's first cell. A right click is sent as a press without its
  // release, and the row menu can be looked up as soon as this returns.
  void click(bool isLocal, const std::string& name, Qt::KeyboardModifiers mods = Qt::NoModifier,
             Qt::MouseButton button = Qt::LeftButton) {
    FileListView* l = list(isLocal);
    const int i = rowOf(isLocal, name);
    ASSERT_GE(i, 0);
    const QPoint at = l->cellRect(i, 0).center();
    if (button == Qt::RightButton)
      QTest::mousePress(l->viewport(), button, mods, at);
    else
      QTest::mouseClick(l->viewport(), button, mods, at);
  }
  // Two clicks on the same row at one instant of the window's clock.
  void doubleClick(bool isLocal, const std::string& name) {
    click(isLocal, name);
    click(isLocal, name);
  }
  // The names are sorted so that a comparison depends on what is selected and not on the order in
  // which it was picked.
  std::vector<std::string> selectedNames(FileController& side) {
    std::vector<std::string> out;
    for (const auto& e : side.selectedItems().items()) out.push_back(e->name);
    std::sort(out.begin(), out.end());
    return out;
  }
  void openBy(bool isLocal, const std::string& name) {
    FileController& side = isLocal ? local() : remote();
    // A copy, taken before the clicks, because the wait below looks for the moment the path
    // differs from it. For an entry that is not a folder the path stays the same and the wait
    // fails.
    const std::string before = side.directory().path;
    doubleClick(isLocal, name);
    ASSERT_TRUE(tickUntil([&] { return side.directory().path != before; }));
  }
  // Searches the whole tree below the widget and gives null when nothing has that name and type.
  // Many callers use the result at once, so a renamed widget shows up as a crash and not as a
  // failed check.
  template <class W>
  W* child(QWidget* in, const char* name) {
    return in->findChild<W*>(name);
  }
  QWidget* top() { return testing::topLayer(page); }
  // Cards marked as gone can still be children of the list, so they are left out here and the
  // count is that of the live cards.
  std::vector<QWidget*> cards() {
    std::vector<QWidget*> out;
    for (auto* c : page->jobList()->findChildren<QWidget*>("jobCard"))
      if (!c->property("gone").toBool()) out.push_back(c);
    return out;
  }

  FileManagerPage* page = nullptr;
};

TEST_F(Browser, NavigateSelectSendAndWatchTheJobFinish) {
  // Leftovers of an earlier run are removed on both sides, so that the file found at the peer
  // later can only come from this upload.
  fs::remove_all(localHome() / "Documents" / "pack");
  fs::remove_all(peerHome() / "Downloads" / "pack");
  // localHome() is the directory on disk that the test writes to; home() is the same folder under
  // the Windows path the controllers use. The two must not be mixed: file checks take the first,
  // directory paths the second.
  write(localHome() / "Documents" / "pack" / "a.txt", "alpha");
  write(localHome() / "Documents" / "pack" / "sub" / "c.txt", "gamma");
  write(localHome() / "Documents" / "zed.txt", "z");
  openPage();
  EXPECT_TRUE(page->jobList()->findChild<QWidget*>("jobListEmpty"));
  EXPECT_EQ(child<QLabel>(page->localPane(), "paneTitle")->text(), "Local Computer");
  EXPECT_EQ(child<QLabel>(page->remotePane(), "paneTitle")->text(), "Remote Computer");
  ASSERT_TRUE(tickUntil([&] { return child<QLabel>(page->remotePane(), "platformIcon")->text() == "Mac"; }));

  // A double click opens a folder; Back and Parent come back.
  openBy(true, "Documents");
  EXPECT_EQ(local().directory().path, home() + "\\Documents");
  EXPECT_EQ(page->localPane()->breadcrumbTexts().back(), "Documents");
  EXPECT_EQ(page->localPane()->breadcrumbTexts().front(), "C:\\");
  child<QToolButton>(page->localPane(), "navParent")->click();
  ASSERT_TRUE(tickUntil([&] { return local().directory().path == home(); }));
  child<QToolButton>(page->localPane(), "navBack")->click();
  ASSERT_TRUE(tickUntil([&] { return local().directory().path == home() + "\\Documents"; }));

  // The remote side through the path field: a tap on the bar, the path, Enter.
  QWidget* bar = child<QWidget>(page->remotePane(), "locationBar");
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(page->remotePane()->locationStatus(), LocationStatus::pathLocation);
  // The mode button shows a close that does nothing while a path is typed.
  EXPECT_FALSE(child<QToolButton>(page->remotePane(), "navMode")->isEnabled());
  QLineEdit* field = page->remotePane()->locationField();
  // The field opens with the current folder in it, so the new path has to replace the text and not
  // be added to it.
  EXPECT_EQ(field->text().toStdString(), remote().directory().path);
  field->setText("/Users/carol/Downloads");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(tickUntil([&] { return remote().directory().path == "/Users/carol/Downloads"; }));
  EXPECT_EQ(page->remotePane()->locationStatus(), LocationStatus::bread);

  // Send the folder: one upload job that finishes, and the folder arrives whole.
  click(true, "pack");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"pack"});
  auto* send = child<QPushButton>(page->localPane(), "transferButton");
  ASSERT_TRUE(send->isEnabled());
  send->click();
  // Sending empties the selection within the click itself, and the button, which depends on the
  // selection, goes off with it. The job's row is in the table by then too, so none of these
  // checks waits.
  EXPECT_TRUE(local().selectedItems().items().empty());
  EXPECT_FALSE(send->isEnabled());
  ASSERT_EQ(page->model()->jobController.jobTable().size(), 1u);
  // A copied row is a handle to the same job, so the state read in the wait below follows the job
  // as it runs.
  JobRow row = page->model()->jobController.jobTable().front();
  // Waits for either end state, so that a failed job ends the wait at once and the next line
  // prints its error, where waiting for success alone would run into the time limit.
  ASSERT_TRUE(tickUntil([&] { return row->state == JobState::done || row->state == JobState::error; }));
  EXPECT_EQ(row->state, JobState::done) << row->err;
  EXPECT_TRUE(fs::exists(peerHome() / "Downloads" / "pack" / "sub" / "c.txt"));
  // The list draws changes of the table with a delay of up to its repaint interval, so the card
  // may come later than the job's state.
  ASSERT_TRUE(tickUntil([&] { return cards().size() == 1u; }));
  QWidget* card = cards().front();
  EXPECT_EQ(card->findChild<QLabel*>("jobIcon")->property("direction").toString(), "upload");
  EXPECT_FALSE(card->findChild<QProgressBar*>("jobProgress"));
  EXPECT_FALSE(card->findChild<QToolButton*>("jobResume"));
  // Delete removes the finished row.
  card->findChild<QToolButton*>("jobDelete")->click();
  // The table loses the row during the click, while the empty-list placeholder comes with the
  // list's next sync and has to be waited for.
  EXPECT_TRUE(page->model()->jobController.jobTable().empty());
  ASSERT_TRUE(tickUntil([&] { return page->jobList()->findChild<QWidget*>("jobListEmpty") != nullptr; }));
}

TEST_F(Browser, CardsShowProgressOnlyWhileRunningAndResumeOnlyWhilePaused) {
  openPage();
  JobController& jobs = page->model()->jobController;
  // A saved job as it is loaded from an earlier session: is_remote makes it a download, and with
  // auto_start false it stays paused, which is the state that offers Resume.
  OJson last{{"remote", "/Users/carol/big"},
             {"to", "C:\\in\\big"},
             {"show_hidden", false},
             {"file_num", 0},
             {"is_remote", true},
             {"auto_start", false}};
  testing::runFlow(*scope, jobs.loadLastJob({{"value", last.dump()}}));
  ASSERT_TRUE(tickUntil([&] { return cards().size() == 1u; }));
  QWidget* paused = cards().front();
  EXPECT_EQ(paused->findChild<QLabel*>("jobIcon")->property("direction").toString(), "download");
  EXPECT_TRUE(paused->findChild<QToolButton*>("jobResume"));
  EXPECT_TRUE(paused->findChild<QToolButton*>("jobDelete"));
  EXPECT_FALSE(paused->findChild<QProgressBar*>("jobProgress"));
  // A running transfer: a bar with its percent, and the speed once a report came.
  JobRow row = jobs.jobTable().front();
  // The test plays the running transfer by writing the job's fields directly and calling
  // refresh(), so no peer can change the numbers in between. 500 of 2000 bytes gives the 25%
  // expected below.
  row->state = JobState::inProgress;
  row->totalSize = 2000;
  row->finishedSize = 500;
  row->speed = 2048;
  row->recvJobRes = true;
  jobs.refresh();
  ASSERT_TRUE(tickUntil([&] { return paused->findChild<QProgressBar*>("jobProgress") != nullptr; }));
  // The same card, updated in place.
  ASSERT_EQ(cards(), std::vector<QWidget*>{paused});
  auto* bar = paused->findChild<QProgressBar*>("jobProgress");
  EXPECT_TRUE(bar->format().startsWith("25% ")) << bar->format().toStdString();
  EXPECT_TRUE(bar->format().endsWith("/s"));
  EXPECT_FALSE(paused->findChild<QToolButton*>("jobResume"));

  // A stream of reports is drawn at most every repaint interval, on the same widgets.
  auto* status = paused->findChild<QLabel*>("jobStatus");
  const QString before = status->text();
  // The reports run from 501 to 1000 bytes. The clock does not move during the loop, so the list's
  // timer cannot fire, however many times the table says it changed.
  for (int i = 1; i <= 500; ++i) {
    row->finishedSize = 500 + i;
    jobs.refresh();
  }
  QApplication::processEvents();
  EXPECT_EQ(status->text(), before) << "nothing is drawn before the interval ends";
  // One interval is enough for the gathered reports to be drawn, as a single update with the last
  // numbers.
  clock->advance(FileJobList::kRepaintEvery);
  QApplication::processEvents();
  // The last report is 1000 of 2000 bytes, one half, and the bar stands at 500: it counts in
  // thousandths and not in bytes.
  EXPECT_EQ(bar->value(), 500);
  EXPECT_EQ(cards(), std::vector<QWidget*>{paused});
  // The same bar object as before the reports. A list that rebuilt its cards at each update would
  // pass the value check but fail here.
  EXPECT_EQ(paused->findChild<QProgressBar*>("jobProgress"), bar);

  // A failed job keeps its card and says why; its bar goes.
  jobs.jobError({{"id", std::to_string(row->id)},
                 {"err", "Connection lost: the other side stopped answering"},
                 {"file_num", "0"}});
  ASSERT_TRUE(tickUntil([&] { return paused->findChild<QProgressBar*>("jobProgress") == nullptr; }));
  auto* reason = paused->findChild<QLabel*>("jobReason");
  ASSERT_TRUE(reason);
  EXPECT_TRUE(reason->isVisible());
  EXPECT_EQ(reason->text(), "Connection lost: the other side stopped answering");
  EXPECT_TRUE(status->text().startsWith("Error")) << status->text().toStdString();
}

TEST_F(Browser, TheDriveMenuListsDrivesOnAWindowsSideOnlyAndOpensThem) {
  openPage();
  // Reads the texts of the open menu anew at each call. An empty result means that no menu is open
  // or that it has no drive labels yet, so the same function serves to wait for opening and for
  // closing.
  auto menuTexts = [&] {
    std::vector<std::string> out;
    MenuRoute* route = openMenuRoute(page);
    if (!route) return out;
    for (auto* l : route->findChildren<QLabel*>())
      if (l->objectName() == "driveRoot" || l->objectName() == "driveEntry") out.push_back(l->text().toStdString());
    return out;
  };
  // The Mac side: "/" alone.
  child<QToolButton>(page->remotePane(), "breadDrives")->click();
  ASSERT_TRUE(tickUntil([&] { return !menuTexts().empty(); }));
  EXPECT_EQ(menuTexts(), std::vector<std::string>{"/"});
  openMenuRoute(page)->pop();
  ASSERT_TRUE(tickUntil([&] { return menuTexts().empty(); }));
  // This computer: "This PC" and its drives; a drive opens its root.
  child<QToolButton>(page->localPane(), "breadDrives")->click();
  // Waits for more than one text: the root entry by itself would satisfy a wait for a non-empty
  // menu before a drive is listed.
  ASSERT_TRUE(tickUntil([&] { return menuTexts().size() > 1; }));
  const auto texts = menuTexts();
  EXPECT_EQ(texts.front(), "This PC");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "\u26C1 C:"), texts.end()) << texts.back();
  // The text belongs to a label inside the menu item, and it is the item that takes the click. So
  // the label is found first, and the loop then climbs to the nearest button around it, ending at
  // null if there is none.
  QWidget* drive = nullptr;
  for (auto* l : openMenuRoute(page)->findChildren<QLabel*>("driveEntry"))
    if (l->text().endsWith("C:")) drive = l;
  ASSERT_TRUE(drive);
  while (drive && !qobject_cast<QAbstractButton*>(drive)) drive = drive->parentWidget();
  ASSERT_TRUE(drive);
  static_cast<QAbstractButton*>(drive)->click();
  ASSERT_TRUE(tickUntil([&] { return local().directory().path == "C:\\"; }));
  // At "/" a Windows side's breadcrumb is the one "This PC" item.
  ASSERT_TRUE(testing::runFlow(*scope, local().openDirectory("/")));
  EXPECT_EQ(page->localPane()->breadcrumbTexts(), std::vector<QString>{"This PC"});
}

TEST_F(Browser, TheTechnicianEditionNamesBothComputersAndHasAClose) {
  // The name is set before the page is built, so that the page is made under it from the start;
  // TearDown() sends the reset.
  testing::coreControl(core, "set_app_name", {{"name", "ZantorRemoteTechnician"}});
  openPage();
  auto* local = child<QLabel>(page->localPane(), "paneComputerName");
  auto* remote = child<QLabel>(page->remotePane(), "paneComputerName");
  ASSERT_TRUE(local && remote);
  EXPECT_EQ(local->text(), QSysInfo::machineHostName());
  // The peer's hostname comes with its session information, after the page is already on screen,
  // so the remote label is compared only after this wait.
  ASSERT_TRUE(tickUntil([&] { return !page->ffi()->pi().hostname.empty(); }));
  EXPECT_EQ(remote->text().toStdString(), page->ffi()->pi().hostname);
  // "Close" sits at the right of a bar below the panes and the job list.
  auto* close = page->findChild<QPushButton*>("fileTransferClose");
  ASSERT_TRUE(close);
  auto* bottom = page->findChild<QWidget*>("fileTransferBottomBar");
  ASSERT_TRUE(bottom);
  // The button must be a direct child of the bar, since its position is taken in the bar's
  // coordinates below and mapped from there to the page, where the panes are measured.
  EXPECT_EQ(close->parentWidget(), bottom);
  EXPECT_GE(bottom->geometry().top(), page->jobList()->geometry().bottom());
  EXPECT_GE(bottom->mapTo(page, close->geometry().topRight()).x(), page->remotePane()->geometry().right());
}

// Both panes with their listings, the job list and the bars: no text on screen is a key.
TEST_F(Browser, TheFileTransferPageShowsNoTranslationKey) {
  openPage();
  // The scan is made after the peer's information has come, so that texts which depend on it are
  // looked at too.
  ASSERT_TRUE(tickUntil([&] { return !page->ffi()->pi().hostname.empty(); }));
  // Comparing with an empty list, and not just asking whether it is empty, makes a failure print
  // the keys that were found.
  EXPECT_EQ(testing::keysOnScreen(page), std::vector<std::string>{});
}

// A tab opened with files dropped on a remote view copies them to the peer's Desktop.
TEST_F(Browser, DroppedFilesReachThePeersDesktopAndItShowsInTheRemotePane) {
  testing::coreControl(core, "set_app_name", {{"name", "ZantorRemoteTechnician"}});
  const fs::path desktop = peerHome() / "Desktop";
  // Old copies on the peer's Desktop would satisfy the checks at the end without any transfer.
  fs::remove(desktop / "drop-a.txt");
  fs::remove(desktop / "drop-big.bin");
  // 600 * 1024 + 5 is 614405 bytes, an odd length, so a block size that is a power of two always
  // leaves a short last piece.
  const std::string big(600 * 1024 + 5, 'q');
  write(localHome() / "Documents" / "drop-a.txt", "alpha drop");
  write(localHome() / "Documents" / "drop-big.bin", big);
  const std::string a = home() + "\\Documents\\drop-a.txt";
  // The dropped files have to be in the parameters before the page is built, so openPage() cannot
  // be used here.
  FileManagerPageParams params;
  params.id = testing::kMacPeer;
  // The same path twice counts once.
  params.initialDroppedFiles = std::vector<std::string>{a, home() + "\\Documents\\drop-big.bin", a};
  page = new FileManagerPage(*scope, params, root);
  page->resize(1000, 600);
  page->show();
  ASSERT_TRUE(page->model());
  ASSERT_TRUE(tickUntil([&] {
    // The count comes first because all_of is true for an empty table, and the wait would end
    // before a job existed. Three paths were given and two jobs are expected, since the repeated
    // one is dropped.
    const auto& jobs = page->model()->jobController.jobTable();
    return jobs.size() == 2 && std::all_of(jobs.begin(), jobs.end(), [](const JobRow& r) {
             return r->state == JobState::done || r->state == JobState::error;
           });
  }));
  for (const auto& r : page->model()->jobController.jobTable()) EXPECT_EQ(r->state, JobState::done) << r->err;
  // Binary mode, so that the bytes are compared as they are on disk, without any conversion of
  // line ends.
  std::ifstream inA(desktop / "drop-a.txt", std::ios::binary), inBig(desktop / "drop-big.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inA), {}), "alpha drop");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inBig), {}), big);
  EXPECT_EQ(remote().directory().path, "/Users/carol/Desktop");
  // The files waiting to be sent are taken out of the model once they have become jobs, so they
  // cannot be sent a second time.
  EXPECT_FALSE(page->model()->zantorRemoteDropFiles.has_value());
}

// One folder among the dropped items stops the whole drop: the plain file beside it is not sent
// either, and no job is made.
TEST_F(Browser, ADroppedFolderCopiesNothingAndSaysWhy) {
  const fs::path desktop = peerHome() / "Desktop";
  fs::remove(desktop / "drop-b.txt");
  fs::remove_all(desktop / "dropdir");
  write(localHome() / "Documents" / "drop-b.txt", "b");
  write(localHome() / "Documents" / "dropdir" / "in.txt", "in");
  FileManagerPageParams params;
  params.id = testing::kMacPeer;
  params.initialDroppedFiles =
      std::vector<std::string>{home() + "\\Documents\\drop-b.txt", home() + "\\Documents\\dropdir"};
  page = new FileManagerPage(*scope, params, root);
  page->resize(1000, 600);
  page->show();
  // Gives the label with the message, or null while no dialog or a different one is on top, so it
  // can be polled from the start.
  auto box = [&]() -> QLabel* {
    QWidget* t = top();
    if (!t) return nullptr;
    for (auto* l : t->findChildren<QLabel*>())
      if (l->text() == "Drop individual files. Use File Transfer to copy folders.") return l;
    return nullptr;
  };
  ASSERT_TRUE(tickUntil([&] { return box() != nullptr; }));
  EXPECT_TRUE(page->model()->jobController.jobTable().empty());
  EXPECT_FALSE(fs::exists(desktop / "drop-b.txt"));
  EXPECT_FALSE(fs::exists(desktop / "dropdir"));
}

TEST_F(Browser, ColumnsKeepAThirdOfTheirFirstWidthAndFollowTheWindow) {
  openPage();
  FileListView* l = list(true);
  const double first = l->nameWidth;
  // The first width is 11.5% of the window's width and the floor a third of that: a window 1000
  // wide would give 115 and about 38.3.
  EXPECT_NEAR(first, page->window()->width() * 0.115, 0.01);
  EXPECT_NEAR(l->minimumWidth, first / 3, 0.01);
  // Too far left: ignored; less far: the boundary moves and the neighbour takes the rest.
  l->onDrag(-(first - first / 3) - 1, l->nameWidth, l->modifiedWidth);
  EXPECT_DOUBLE_EQ(l->nameWidth, first);
  // With a first width of 115 this moves the boundary by 57.5: the name column falls to 57.5 and
  // its neighbour grows from 115 to 172.5. The sum of the two stays the same.
  l->onDrag(-first / 2, l->nameWidth, l->modifiedWidth);
  EXPECT_DOUBLE_EQ(l->nameWidth, first / 2);
  EXPECT_DOUBLE_EQ(l->modifiedWidth, first * 1.5);
  // A window twice as wide doubles every width and the floor.
  root->resize(root->width() * 2, root->height());
  page->resize(page->width() * 2, page->height());
  // The wait ends when the name column is clearly wider than its dragged width. In the example
  // 57.5 becomes 115, 172.5 becomes 345, and the floor rises from about 38.3 to 76.7, so the
  // user's proportions survive the resize.
  ASSERT_TRUE(tickUntil([&] { return l->nameWidth > first / 2 + 1; }));
  EXPECT_DOUBLE_EQ(l->nameWidth, first);
  EXPECT_DOUBLE_EQ(l->modifiedWidth, first * 3);
  EXPECT_NEAR(l->minimumWidth, first * 2 / 3, 0.01);
}

TEST_F(Browser, ClicksSelectWithControlAndShiftAndQuickClicksOpen) {
  const fs::path dir = localHome() / "Documents" / "clicks";
  fs::remove_all(dir);
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) write(dir / n, n);
  openPage();
  ASSERT_TRUE(testing::runFlow(*scope, local().openDirectory(home() + "\\Documents\\clicks")));
  ASSERT_EQ(list(true)->shown().size(), 5u);
  // Clicks far enough apart in time never make a double click.
  auto later = [&] { clock->advance(std::chrono::milliseconds(QApplication::doubleClickInterval() + 10)); };
  click(true, "b.txt");
  later();
  click(true, "d.txt", Qt::ControlModifier);
  EXPECT_EQ(selectedNames(local()), (std::vector<std::string>{"b.txt", "d.txt"}));
  later();
  // Control on a row that is already selected takes it out again, which leaves d.txt as the one
  // selected row for the Shift click that follows.
  click(true, "b.txt", Qt::ControlModifier);
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"d.txt"});
  later();
  // The range runs from the selected d.txt up to the clicked a.txt and takes in everything
  // between, including b.txt, which was deselected just before.
  click(true, "a.txt", Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(local()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  later();
  // Ctrl wins over Shift.
  click(true, "e.txt", Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(local()).size(), 5u);
  later();
  // A click without modifiers replaces the whole selection, here five rows, with the clicked one.
  click(true, "c.txt");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"c.txt"});
  // Two quick clicks on different rows select the second.
  click(true, "a.txt");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"a.txt"});
  // Quick again on the same row: a double click, which clears the selection (the file
  // does not open as a folder).
  click(true, "a.txt");
  EXPECT_TRUE(local().selectedItems().items().empty());
  // Shift with nothing selected takes the clicked row only.
  later();
  click(true, "c.txt", Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"c.txt"});
  // The header sorts: Name descending reverses the files.
  child<QPushButton>(page->localPane(), "headerName")->click();
  EXPECT_FALSE(local().sortAscending);
  EXPECT_EQ(list(true)->shown().front()->name, "e.txt");
  EXPECT_TRUE(child<QPushButton>(page->localPane(), "headerName")->text().endsWith(QString::fromUtf8("\u25BC")));
  // Clicking the column that already sorts turns its direction round, while changing to another
  // column starts ascending again, even though Name was descending.
  child<QPushButton>(page->localPane(), "headerSize")->click();
  EXPECT_EQ(local().sortBy(), SortBy::size);
  EXPECT_TRUE(local().sortAscending);
}

TEST_F(Browser, TypingSelectsByTheFirstLettersAndTheFilterHidesNothingFromIt) {
  const fs::path dir = localHome() / "Documents" / "typed";
  fs::remove_all(dir);
  // In name order the three entries with d are dog, door and duck, and the steps below depend on
  // that order.
  for (const char* n : {"apple", "dog", "door", "duck", "zebra"}) write(dir / n, n);
  openPage();
  ASSERT_TRUE(testing::runFlow(*scope, local().openDirectory(home() + "\\Documents\\typed")));
  FileListView* l = list(true);
  l->setFocus();
  QTest::keyClicks(l, "d");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"dog"});
  QTest::keyClicks(l, "d");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"door"});
  // Repeating one letter walks through the entries that begin with it: from door the first d goes
  // to duck and the second wraps round to dog.
  QTest::keyClicks(l, "dd");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"dog"});
  // After this pause typing starts afresh, so "du" is read as the beginning of a name. Without it
  // the letters would follow on from the d's typed before.
  clock->advance(std::chrono::milliseconds(1600));
  QTest::keyClicks(l, "du");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"duck"});
  clock->advance(std::chrono::milliseconds(1600));
  // Letters that match no entry clear the selection; the old one is not kept.
  QTest::keyClicks(l, "q");
  EXPECT_TRUE(local().selectedItems().items().empty());

  // The search field filters the rows; each keystroke clears the selection.
  FileManagerView* pane = page->localPane();
  child<QToolButton>(pane, "navMode")->click();
  EXPECT_EQ(pane->locationStatus(), LocationStatus::fileSearchBar);
  // Something must be selected for the filter's first keystroke to clear. The entry is added
  // directly to the selection, from listing(), which holds all entries, while shown() holds those
  // the filter lets through.
  local().selectedItems().add(l->listing().front());
  // The filter looks anywhere in the name and not just at its beginning: "oo" leaves door and
  // hides dog.
  QTest::keyClicks(pane->locationField(), "oo");
  EXPECT_TRUE(local().selectedItems().items().empty());
  ASSERT_EQ(l->shown().size(), 1u);
  EXPECT_EQ(l->shown().front()->name, "door");
  // Typing in the list still finds what the filter hides.
  clock->advance(std::chrono::milliseconds(1600));
  // The keys go to the list and not to the search field, so the filter text stays "oo". zebra gets
  // selected although it has no visible row.
  QTest::keyClicks(l, "z");
  EXPECT_EQ(selectedNames(local()), std::vector<std::string>{"zebra"});
  EXPECT_EQ(pane->locationStatus(), LocationStatus::fileSearchBar);
  // "Select All" takes the entries the filter hides too.
  child<QToolButton>(pane, "actMore")->click();
  ASSERT_TRUE(
      tickUntil([&] { return openMenuRoute(page) && openMenuRoute(page)->findChild<QLabel*>("menuSelectAll"); }));
  QWidget* all = openMenuRoute(page)->findChild<QLabel*>("menuSelectAll");
  while (all && !qobject_cast<QAbstractButton*>(all)) all = all->parentWidget();
  ASSERT_TRUE(all);
  static_cast<QAbstractButton*>(all)->click();
  // All five entries are selected while the filter shows one row, so an action on the selection
  // also reaches entries the user cannot see at that moment.
  EXPECT_EQ(local().selectedItems().items().size(), 5u);
  child<QToolButton>(pane, "navMode")->click();
  EXPECT_EQ(pane->locationStatus(), LocationStatus::bread);
  EXPECT_EQ(l->shown().size(), 5u);
}

TEST_F(Browser, TheRowMenuRenamesAndANewFolderIsChecked) {
  const fs::path dir = localHome() / "Documents" / "menu";
  fs::remove_all(dir);
  write(dir / "old.txt", "o");
  openPage();
  ASSERT_TRUE(testing::runFlow(*scope, local().openDirectory(home() + "\\Documents\\menu")));
  click(true, "old.txt", Qt::NoModifier, Qt::RightButton);
  // The entry under the right click is remembered while the menu is up and is cleared by the time
  // the rename dialog is open.
  ASSERT_TRUE(list(true)->rightClickEntry().has_value());
  MenuRoute* route = openMenuRoute(page);
  ASSERT_TRUE(route);
  QWidget* rename = route->findChild<QWidget*>("fileMenuRename");
  ASSERT_TRUE(rename);
  QWidget* item = rename;
  while (item && !qobject_cast<QAbstractButton*>(item)) item = item->parentWidget();
  ASSERT_TRUE(item);
  static_cast<QAbstractButton*>(item)->click();
  ASSERT_TRUE(tickUntil([&] { return top() && top()->findChild<QLineEdit*>("renameField"); }));
  EXPECT_FALSE(list(true)->rightClickEntry().has_value());
  // The keys typed at once go into the field, and Enter renames.
  for (int i = 0; i < 7; ++i) testing::pressWindowKey(page, Qt::Key_Backspace);
  // The seven backspaces match the seven letters of old.txt, so the field is empty however the old
  // name was selected. The keys are sent to the window and not to the field, so they arrive there
  // only if the dialog has put the focus in it.
  testing::typeText(page, "new.txt");
  EXPECT_EQ(testing::focusedFieldText(page), "new.txt");
  EXPECT_EQ(top()->findChild<QLineEdit*>("renameField")->text(), "new.txt");
  testing::pressWindowKey(page, Qt::Key_Return);
  ASSERT_TRUE(tickUntil([&] { return fs::exists(dir / "new.txt"); }));
  EXPECT_FALSE(fs::exists(dir / "old.txt"));

  // New folder: an invalid name shows the error and keeps the dialog; a good one creates it.
  child<QToolButton>(page->localPane(), "actNewFolder")->click();
  ASSERT_TRUE(tickUntil([&] { return top() && top()->findChild<QLineEdit*>("folderNameField"); }));
  auto* name = top()->findChild<QLineEdit*>("folderNameField");
  // A question mark is not allowed in a Windows file name. The name is refused during the click,
  // and the dialog with its field stays, so the same pointer is used for the second try.
  name->setText("bad?");
  testing::button(top(), "Ok")->click();
  EXPECT_EQ(top()->findChild<QLabel*>("folderNameError")->text(), "Invalid folder name");
  name->setText("fresh");
  testing::button(top(), "Ok")->click();
  ASSERT_TRUE(tickUntil([&] { return fs::is_directory(dir / "fresh"); }));
}

// The page over a loopback connection to a second product on this machine: a file of the other
// product's pane comes down through the job list, drawn as it runs and when it is done.
TEST_F(Browser, AFileOfASecondProductComesDownThroughTheJobList) {
  QTemporaryDir registry;
  const QByteArray before = qgetenv("ZANTORREMOTE_RENDEZVOUS_DIR");
  qputenv("ZANTORREMOTE_RENDEZVOUS_DIR", registry.path().toLocal8Bit());
  // Puts the variable back on each way out of the test, a failed ASSERT included. Locals are
  // destroyed in reverse order: first the other product's object, then this one, and last the
  // directory the variable pointed to.
  struct Restore {
    QByteArray value;
    ~Restore() { value.isEmpty() ? qunsetenv("ZANTORREMOTE_RENDEZVOUS_DIR") : qputenv("ZANTORREMOTE_RENDEZVOUS_DIR", value); }
  } restore{before};
  testing::CoreProbeProcess other(registry.path());
  ASSERT_EQ(other.future("main_set_permanent_password_with_result", {{"password", "pw-1234"}}),
            nlohmann::json::array({0, true}));
  // The answer is a pair, with the value in second place, as in the [0, true] compared above.
  const std::string otherId = other.future("main_get_my_id")[1].get<std::string>();
  other.future("main_start_service");
  ASSERT_GT(other.control("loopback")["port"].get<int>(), 0);
  // Its file: larger than one piece of the wire, every byte different from its neighbours.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // 131 is odd, so the first term alone would repeat every 256 bytes through the whole file. The
  // second term adds one for each 4099 bytes and breaks that up, so that pieces put in the wrong
  // place show in the comparison at the end.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char((i * 131 + i / 4099) & 0xff);
  // The other product shows this directory on disk as /docs, the path typed into the remote pane
  // below.
  write(fs::path(other.config().toStdString()) / "sandbox" / "local" / "docs" / "big.bin", content);
  fs::remove(localHome() / "big.bin");

  // The manual clock follows real time: the other product answers in real time.
  auto last = std::chrono::steady_clock::now();
  auto waitFor = [&](const std::function<bool()>& done) {
    return testing::pumpTicking(
        [&] {
          coreTurn();
          const auto now = std::chrono::steady_clock::now();
          const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
          clock->advance(passed);
          // Adds the whole milliseconds that were passed on instead of setting it to now. The
          // fraction left over counts in the next turn; otherwise many short turns would let the
          // manual clock fall behind real time.
          last += passed;
        },
        done, 30000);
  };
  FileManagerPageParams params;
  params.id = otherId;
  params.password = "pw-1234";
  page = new FileManagerPage(*scope, params, root);
  page->resize(1000, 600);
  page->show();
  ASSERT_TRUE(waitFor([&] { return !local().directory().path.empty() && !remote().directory().path.empty(); }));
  EXPECT_EQ(local().directory().path, home());

  // The other product's folder, typed into the remote pane's location bar.
  QTest::mouseClick(child<QWidget>(page->remotePane(), "locationBar"), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  QLineEdit* field = page->remotePane()->locationField();
  ASSERT_TRUE(field);
  // The field already holds the current folder, and typed keys would be added to it, so the old
  // text is selected to be replaced.
  field->selectAll();
  QTest::keyClicks(field, "/docs");
  QTest::keyClick(field, Qt::Key_Return);
  // The path alone is not enough: the click below looks for the row by name, so the listing must
  // have arrived too.
  ASSERT_TRUE(waitFor([&] { return remote().directory().path == "/docs" && !list(false)->shown().empty(); }));
  click(false, "big.bin");

  // The other product holds still while the job starts: the card runs with its bar.
  ASSERT_TRUE(other.hold()) << "every thread of the other product stops";
  child<QPushButton>(page->remotePane(), "transferButton")->click();
  ASSERT_TRUE(waitFor([&] { return cards().size() == 1u && cards().front()->findChild<QProgressBar*>("jobProgress"); }));
  QWidget* card = cards().front();
  EXPECT_EQ(card->findChild<QLabel*>("jobIcon")->property("direction").toString(), "download");
  EXPECT_EQ(card->findChild<QProgressBar*>("jobProgress")->format(), "0%");
  EXPECT_EQ(card->findChild<QLabel*>("jobStatus")->text(), "0/1 files");
  EXPECT_FALSE(card->findChild<QToolButton*>("jobResume"));

  // Then it goes on, and the card says it finished, with the file whole on this side.
  other.release();
  // The bar goes away when a job fails as well as when it finishes, so the state is checked
  // separately afterwards. The card pointer stays good because the list updates the card in place.
  ASSERT_TRUE(waitFor([&] { return card->findChild<QProgressBar*>("jobProgress") == nullptr; }));
  const JobRow row = page->model()->jobController.jobTable().front();
  EXPECT_EQ(row->state, JobState::done) << row->err;
  EXPECT_EQ(card->findChild<QLabel*>("jobStatus")->text(),
            "Finished, 1/1 files, " + readableFileSize(double(content.size())));
  EXPECT_FALSE(card->findChild<QLabel*>("jobReason")->isVisible());
  std::ifstream in(localHome() / "big.bin", std::ios::binary);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 3 MB each.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content) << "byte for byte";
  // The local pane shows it once refreshed.
  ASSERT_TRUE(waitFor([&] {
    const auto& shown = list(true)->shown();
    return std::any_of(shown.begin(), shown.end(), [](const EntryPtr& e) { return e->name == "big.bin"; });
  }));
  // The page is deleted here, while the other product is still running, so its session ends with a
  // live peer. TearDown() would come after the body's locals, the other product among them, are
  // gone.
  delete page;
  page = nullptr;
  fs::remove(localHome() / "big.bin");
}

TEST_F(Browser, FilesDroppedOnTheRemotePaneUploadAndALocalDropDoesNothing) {
  const fs::path docs = localHome() / "Documents";
  fs::remove_all(docs / "dropped");
  fs::remove_all(peerHome() / "Downloads" / "dropped");
  fs::remove_all(peerHome() / "Downloads" / "one.txt");
  write(docs / "dropped" / "inner" / "x.txt", "x");
  write(docs / "one.txt", "1234");
  openPage();
  ASSERT_TRUE(testing::runFlow(*scope, remote().openDirectory("/Users/carol/Downloads")));
  auto drop = [&](QWidget* target) {
    // A local object is enough: the events keep a pointer to it, and sendEvent() delivers them
    // before it returns.
    QMimeData mime;
    mime.setUrls({QUrl("file:///C:/Users/" + QString::fromStdString(user()) + "/Documents/dropped"),
                  QUrl("file:///C:/Users/" + QString::fromStdString(user()) + "/Documents/one.txt")});
    // As the desktop does it: the drag enters the pane, then drops there.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  drop(page->remotePane());
  ASSERT_TRUE(tickUntil([&] { return page->model()->jobController.jobTable().size() == 2u; }));
  // Two jobs for two dropped items: the folder is one job with everything below it, not one job
  // per file.
  for (const JobRow& row : page->model()->jobController.jobTable()) {
    EXPECT_FALSE(row->isRemoteToLocal);
    ASSERT_TRUE(tickUntil([&] { return row->state == JobState::done || row->state == JobState::error; }));
    EXPECT_EQ(row->state, JobState::done) << row->err;
  }
  // The folder went as a folder, under its own name, into the remote pane's folder.
  EXPECT_TRUE(fs::exists(peerHome() / "Downloads" / "dropped" / "inner" / "x.txt"));
  EXPECT_TRUE(fs::exists(peerHome() / "Downloads" / "one.txt"));
  drop(page->localPane());
  // That nothing happens cannot be waited for, so the queue and the core each get a turn, then the
  // queue once more. An upload started by mistake would have shown itself in the table by the
  // count below.
  testing::pumpPosted();
  coreTurn();
  testing::pumpPosted();
  EXPECT_EQ(page->model()->jobController.jobTable().size(), 2u);
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// Tests the window that holds the pages as tabs, through the calls other windows send to it. The
// file-transfer models are installed in the scope before any tab is made.
class FileTransferTabs : public testing::SessionWindow {
protected:
  FileTransferTabs() { installFileTransferModels(*scope); }
  // Runs the call to its end before returning, so the tabs can be compared straight after it.
  void call(FileManagerTabPage& tabs, const std::string& method, Json arg) {
    testing::runFlow(*scope, tabs.handleCall(method, std::move(arg), 0));
  }
  static std::vector<std::string> keys(FileManagerTabPage& tabs) {
    std::vector<std::string> out;
    for (const auto& t : tabs.tabController()->state().tabs) out.push_back(t.key);
    return out;
  }
};

TEST_F(FileTransferTabs, CallsAddOneTabPerPeerAndOnDestroyEmptiesTheWindow) {
  auto tabs = std::make_shared<FileManagerTabPage>(*scope, nlohmann::ordered_json{{"id", testing::kMacPeer}});
  EXPECT_EQ(keys(*tabs), std::vector<std::string>{testing::kMacPeer});
  ASSERT_TRUE(tabs->pageOf(testing::kMacPeer));
  // The session is registered under the peer's id with the prefix "ft_", and it is the very object
  // the tab's page uses. The end of the test looks for the same keys.
  EXPECT_EQ(scope->locator().tryFind<FFI>(std::string("ft_") + testing::kMacPeer),
            tabs->pageOf(testing::kMacPeer)->ffi());
  // The same peer again selects its tab; no second session.
  call(*tabs, "new_file_transfer", Json(nlohmann::ordered_json{{"id", testing::kMacPeer}}.dump()));
  EXPECT_EQ(keys(*tabs).size(), 1u);
  // Malformed arguments add nothing.
  call(*tabs, "new_file_transfer", Json("{not json"));
  // The peer is one without a tab and forceRelay is text where a boolean belongs. So a tab that
  // appeared would show that a wrong type had been let through, and not that an existing tab was
  // selected.
  call(*tabs, "new_file_transfer",
       Json(nlohmann::ordered_json{{"id", testing::kLinuxPeer}, {"forceRelay", "yes"}}.dump()));
  EXPECT_EQ(keys(*tabs).size(), 1u);
  call(*tabs, "new_file_transfer", Json(nlohmann::ordered_json{{"id", testing::kLinuxPeer}}.dump()));
  EXPECT_EQ(keys(*tabs), (std::vector<std::string>{testing::kMacPeer, testing::kLinuxPeer}));
  // closeConnection of this window closes the tab it names.
  closeConnection(*scope, std::string(testing::kLinuxPeer));
  EXPECT_EQ(keys(*tabs), std::vector<std::string>{testing::kMacPeer});
  // The second tab is opened again so that onDestroy has more than one to close.
  call(*tabs, "new_file_transfer", Json(nlohmann::ordered_json{{"id", testing::kLinuxPeer}}.dump()));
  call(*tabs, "onDestroy", Json());
  EXPECT_TRUE(keys(*tabs).empty());
  // Removing the tabs leaves the pages to be deleted later; this carries the deletions out, and
  // with them the closing of the sessions begins.
  testing::flushDeletes();
  // The pages' sessions leave the locator once their models have closed.
  ASSERT_TRUE(testing::pumpTicking(
      [&] {
        coreTurn();
        clock->advance(std::chrono::milliseconds(100));
      },
      [&] {
        // Closing takes several turns of the core and the clock, because a session stays
        // registered until its model has finished. Both keys must be free before the test ends.
        return !scope->locator().tryFind<FFI>(std::string("ft_") + testing::kMacPeer) &&
               !scope->locator().tryFind<FFI>(std::string("ft_") + testing::kLinuxPeer);
      },
      20000));
}

TEST_F(FileTransferTabs, ClosingTheWindowWithSeveralTabsAsksOnceAndDecliningKeepsThemAll) {
  // The options are built from the client information, so that has to be registered first.
  auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
  scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
  testing::await(bind().mainSetLocalOption(kOptionEnableConfirmClosingTabs, ""));
  auto tabs = std::make_shared<FileManagerTabPage>(*scope, nlohmann::ordered_json{{"id", testing::kMacPeer}});
  for (const char* peer : {testing::kLinuxPeer, testing::kWindowsPeer})
    call(*tabs, "new_file_transfer", Json(nlohmann::ordered_json{{"id", peer}}.dump()));
  ASSERT_EQ(keys(*tabs).size(), 3u);
  // Looks the dialog up at each use, since the second close request brings up a new one and a kept
  // pointer would refer to the first.
  auto dialog = [&] { return testing::topLayer(root); };
  // Started and not run to its end: the flow waits for the answer to the dialog, which this same
  // thread has yet to click.
  auto no = testing::startFlow(*scope, tabs->handleWindowCloseButton());
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() && testing::button(dialog(), "Cancel"); }));
  testing::button(dialog(), "Cancel")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return no->done(); }));
  EXPECT_EQ(no->value, false);
  EXPECT_EQ(keys(*tabs).size(), 3u);
  // The first dialog must be off the screen before the second request; otherwise the next lookup
  // could find the old one and click a button nobody waits for.
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() == nullptr; }));
  auto yes = testing::startFlow(*scope, tabs->handleWindowCloseButton());
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog() && testing::button(dialog(), "OK"); }));
  testing::button(dialog(), "OK")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return yes->done(); }));
  // One OK answers for all three tabs: the flow gives true, which lets the window close, and the
  // tabs are already gone by then.
  EXPECT_EQ(yes->value, true);
  EXPECT_TRUE(keys(*tabs).empty());
  testing::flushDeletes();
}

}  // namespace
}  // namespace zr
