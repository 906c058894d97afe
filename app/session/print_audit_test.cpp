// Print jobs, screenshots, the audit id and the connection-end note, over the real
// core stand-in and the loopback API stand-in, on the window's manual clock.
#include "testing/session_fixture.h"

#include "api_stand_in.h"
#include "session/audit.h"
#include "dialogs/prompts/conn_end_note.h"
#include "dialogs/manager/file_save.h"
#include "testing/log_capture.h"
#include "foundation/options/options.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "session/print_requests.h"
#include "session/remote_session.h"
#include "session/tab_window.h"
#include "dialogs/tabs/close_confirm.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/multiwindow/connect.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace zr {
namespace {

using namespace zr::testing;
using J = nlohmann::json;

// Streamed into a failed wait, so it is built after the time-out and shows what had been logged by
// then.
std::string logText() {
  std::string out;
  for (const auto& l : LogCapture::lines()) out += l + "\n";
  return out;
}

// Stored as the access token, expected after "Bearer " in the requests and searched for in the
// log, so it must be a text that no ordinary log line would contain.
constexpr const char* kToken = "tok-3f9a";

class PrintAudit : public SessionWindow {
protected:
  service::ApiStandIn api;
  // The keys handed to the recorded closeBy hook, in call order. The hook closes nothing, so a
  // test reads the number of entries.
  std::vector<std::optional<std::string>> closedTabs;
  // What the stubbed file save dialog answers, and what it was asked.
  std::optional<std::string> savePath;
  std::vector<FileSaveRequest> saveRequests;
  // Removed with the fixture object, which gtest builds anew for each test, so saved pictures do
  // not carry over.
  QTemporaryDir dir;

  void SetUp() override {
    SessionWindow::SetUp();
    // Comes first because Options is built from a reference to it.
    auto info = scope->locator().put(std::make_shared<ClientInfo>(bind()));
    scope->locator().put(std::make_shared<Options>(*scope, bind(), *info));
    // A fatal failure here ends SetUp, and gtest then skips the test body but still runs TearDown.
    ASSERT_NE(api.start(), 0);
    auto hooks = std::make_shared<TabCloseHooks>();
    hooks->closeBy = [this](std::optional<std::string> key) { closedTabs.push_back(key); };
    scope->locator().put(hooks);
    auto saver = std::make_shared<FileSaveDialog>();
    // savePath is read when the dialog would open, so a test sets it before clicking "Save as".
    // The completer is completed before its future is returned, so the awaiting code needs no
    // further step from the test; nullopt plays a user who dismissed the dialog.
    saver->save = [this](WindowScope& s, const FileSaveRequest& r) {
      saveRequests.push_back(r);
      SharedCompleter<std::optional<std::string>> done(s);
      done.complete(savePath);
      return done.future();
    };
    scope->locator().put(saver);
    // The module's own client: the core's transport is polled on the window's clock.
    setLocal("enable-frond-http-on-core", "N");
  }
  void TearDown() override {
    // These resets go through bind() and so through the window's scope, which is why the base
    // class's TearDown comes last. An empty value clears a local option, and the empty object
    // passed to writeSettings removes the settings file.
    for (const char* key : {kAllowAskForNoteKey, kPrinterActionKey, kPrinterSelectedNameKey, kPrinterDialogSaveKey,
                            kPrinterAutoPrintKey, "access_token", "enable-frond-http-on-core"})
      setLocal(key, "");
    await(bind().mainSetOption("api-server", ""));
    writeSettings(J::object());
    SessionWindow::TearDown();
  }

  Corvidex& bind() { return scope->get<PlatformFFI>().bind(); }
  void setLocal(const std::string& key, const std::string& value) { await(bind().mainSetLocalOption(key, value)); }
  // Replaces the whole settings file, so a key from an earlier call is gone unless it is passed
  // again. An empty object deletes the file instead.
  void writeSettings(const J& settings) {
    const QString path = QDir(QString::fromStdString(coreControl(core, "config_dir"))).filePath("settings.json");
    if (settings.empty()) {
      QFile::remove(path);
    } else {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(settings.dump()));
    }
    // The QFile has left its block by now, so its data is flushed and closed before the core is
    // told of the change.
    coreControl(core, "config_changed");
  }
  // Connections are audited by the API stand-in, notes are wanted, the user is signed in.
  void audited(J settings = J::object()) {
    settings["audit-server"] = api.baseUrl().toStdString();
    writeSettings(settings);
    await(bind().mainSetOption("api-server", api.baseUrl().toStdString()));
    setLocal(kAllowAskForNoteKey, "Y");
    setLocal("access_token", kToken);
  }

  // The last visible layer wins, as Qt keeps sibling widgets in stacking order with the topmost at
  // the end. Null when no dialog is open.
  QWidget* top() {
    QWidget* found = nullptr;
    for (QObject* c : root->children())
      if (auto* w = qobject_cast<QWidget*>(c); w && w->objectName() == "dialogLayer" && w->isVisible()) found = w;
    return found;
  }
  // Looks up top() anew in each check, since the dialog may open or be replaced while the loop
  // runs. On a time-out it records a failure under the child's name and returns null, so a caller
  // that uses the result asserts it first.
  template <class T = QWidget>
  T* waitForChild(const char* name) {
    T* found = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return top() && (found = top()->findChild<T*>(name)) != nullptr; })) << name;
    return found;
  }
  // Matches the button's "key" property, not its shown text. Null without a dialog or a match; the
  // tests click the result unchecked, so they wait for the dialog beforehand.
  QAbstractButton* button(const std::string& key) {
    if (!top()) return nullptr;
    for (auto* b : top()->findChildren<QAbstractButton*>())
      if (b->property("key").toString().toStdString() == key) return b;
    return nullptr;
  }
  // Searches the action row alone. Check boxes and radio buttons are QAbstractButtons too, and a
  // search of the whole dialog would list the printer choices and "ask again" boxes among the
  // answers.
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    if (auto* row = top() ? top()->findChild<QWidget*>("dialogActions") : nullptr)
      for (auto* b : row->findChildren<QAbstractButton*>()) out.push_back(b->property("key").toString().toStdString());
    return out;
  }
  // An empty string without a dialog or label, so a wait that compares it with a text just goes on
  // until the label appears.
  QString content() {
    auto* l = top() ? top()->findChild<QLabel*>("dialogContent") : nullptr;
    return l ? l->text() : QString();
  }
  // Moves the clock, then lets what the timers woke take its turns on the loop.
  void advance(int ms) {
    clock->advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(pumpPosted());
  }
  // A session the core knows, without a stream: nothing happens on it but what a test does.
  FFI& addedSession(const std::string& peer) {
    FFI& ffi = makeSession(peer);
    // Added under the FFI's own sessionId, so that later calls with that id, such as
    // sessionSetAuditGuid, reach this session.
    bind().sessionAddSync(ffi.sessionId, peer, false, false, false, false, false, "", false, "", false, std::nullopt);
    ffi.id = peer;
    return ffi;
  }
  // A connected session to a ready peer whose first image has arrived (which clears the dialogs).
  FFI& connected(const std::string& peer) {
    FFI& ffi = startSession(peer);
    waitConnected(ffi);
    // A frame notice of the peer's first display stands for its first image.
    const int64_t port = core.lastPort("session_start");
    EXPECT_TRUE(core.postFromCoreThread(port, J::array({0, J::array({2, 0, false})})));
    EXPECT_TRUE(pumpUntil([&] { return !ffi.ffiModel->waitForFirstImage(); }));
    EXPECT_TRUE(idle());
    // Several tests wait until some tag appears, and a dialog left over from connecting would end
    // that wait too early.
    EXPECT_TRUE(ffi.dialogManager().tags().empty());
    return ffi;
  }
  // Asks the core again on each call, so it can serve as a wait condition. Entries keep the core's
  // order, and the result is empty while nothing of that name has been recorded.
  std::vector<J> actions(const std::string& name) {
    std::vector<J> out;
    for (const auto& a : coreControl(core, "actions"))
      if (a.value("action", "") == name) out.push_back(a);
    return out;
  }
  // Counts the requests on the id query's path alone, which tells the tests whether the query ran
  // and how often it repeated. Notes go to another path, counted by puts().
  int asked() { return api.count("/api/audit/conn/active"); }
};

// --- Screenshots ---

TEST_F(PrintAudit, AScreenshotOfTheSimulatedPeerIsSavedAsAPngThatOpens) {
  FFI& ffi = connected(kWindowsPeer);
  // Chosen without an extension; the picture is read back below under this very string.
  savePath = dir.filePath("shot").toStdString();
  command(kWindowsPeer, "screenshot");
  ASSERT_TRUE(pumpUntil([&] { return ffi.dialogManager().existing(kScreenshotDialogTag); }));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Save as", "Copy to clipboard", "Cancel"}));
  button("Save as")->click();
  ASSERT_TRUE(pumpUntil([&] { return !actions("save-screenshot").empty(); }));
  ASSERT_EQ(saveRequests.size(), 1u);
  EXPECT_EQ(saveRequests[0].title, "Save as...");
  // The manual clock stands still between the naming and this check, so the name can be computed
  // again. The division drops the milliseconds: a clock at 1700000000500 gives
  // "screenshot_1700000000.png".
  EXPECT_EQ(saveRequests[0].fileName, "screenshot_" + std::to_string(clock->nowMs() / 1000) + ".png");
  EXPECT_EQ(saveRequests[0].allowedExtensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
  // The stand-in saved what the chosen path names; the picture is the peer's first display.
  const QImage image(QString::fromStdString(*savePath));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1920, 1080));
}

// One row of the table below: the button to press, what the file dialog answers and what the core
// must then be told. The name is kept apart from the button's text because gtest allows no spaces
// in test names.
struct ScreenshotChoice {
  const char* name;
  const char* button;
  // The file dialog's answer. It matters only where "Save as" is pressed, and nullopt means that
  // no path was chosen.
  std::optional<std::string> savePath;
  const char* action;  // what the core was told
};

class ScreenshotChoices : public PrintAudit, public ::testing::WithParamInterface<ScreenshotChoice> {};

TEST_P(ScreenshotChoices, TellTheCoreWhatToDoWithThePicture) {
  const auto& c = GetParam();
  FFI& ffi = connected(kLinuxPeer);
  savePath = c.savePath;
  // Compared with afterwards, so calls counted before the command do not matter.
  const int64_t before = core.calls("session_handle_screenshot");
  command(kLinuxPeer, "screenshot");
  ASSERT_TRUE(pumpUntil([&] { return ffi.dialogManager().existing(kScreenshotDialogTag); }));
  button(c.button)->click();
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_handle_screenshot") == before + 1; }));
  EXPECT_EQ(core.lastArgs("session_handle_screenshot")[1], c.action);
  EXPECT_FALSE(ffi.dialogManager().existing(kScreenshotDialogTag));
}

// SaveCancelled presses "Save as" and gets no path back, and the core is then told "2", just as
// for Cancel. The core is therefore answered on each of the three ways out.
INSTANTIATE_TEST_SUITE_P(Choices, ScreenshotChoices,
                         ::testing::Values(ScreenshotChoice{"Copy", "Copy to clipboard", std::nullopt, "1"},
                                           ScreenshotChoice{"Cancel", "Cancel", std::nullopt, "2"},
                                           ScreenshotChoice{"SaveCancelled", "Save as", std::nullopt, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintAudit, AScreenshotThatCannotBeSavedShowsTheCoresError) {
  FFI& ffi = connected(kWindowsPeer);
  // A relative path makes the core answer with an error text, which arrives as a dialog of its
  // own, and no save action is recorded.
  savePath = "relative/shot.png";
  command(kWindowsPeer, "screenshot");
  ASSERT_TRUE(pumpUntil([&] { return ffi.dialogManager().existing(kScreenshotDialogTag); }));
  button("Save as")->click();
  ASSERT_TRUE(pumpUntil([&] { return content() == "The screenshot can only be saved under a full path."; }));
  EXPECT_TRUE(actions("save-screenshot").empty());
}

TEST_F(PrintAudit, AScreenshotMessageShowsOnlyTheBoxAndEndsTheCoolDown) {
  FFI& ffi = connected(kWindowsPeer);
  for (const std::string msg : {"", "Merging is not supported"}) {
    // Stands for a cool-down still running. The test never advances the clock, so the timer can
    // become inactive only because the event cancelled it. It is armed anew for each message, as
    // the first round has already ended it.
    ffi.ffiModel->timerScreenshot = clock->singleShot(std::chrono::seconds(30), [] {});
    postEvent(ffi, {{"name", "screenshot"}, {"msg", msg}});
    ASSERT_TRUE(pumpUntil([&] { return !ffi.dialogManager().tags().empty(); })) << msg;
    EXPECT_FALSE(ffi.ffiModel->timerScreenshot.isActive()) << msg;
    // An empty message means a picture is ready and opens the screenshot dialog; any other text
    // opens a plain box under a different tag.
    EXPECT_EQ(ffi.dialogManager().existing(kScreenshotDialogTag), msg.empty()) << msg;
    if (!msg.empty()) {
      EXPECT_EQ(content().toStdString(), msg);
    }
    // Without this the first round's dialog would end the second round's wait at once.
    ffi.dialogManager().dismissAll();
  }
}

// --- Print jobs ---

TEST_F(PrintAudit, APeerWithTimedCommandsPrintsAndSendsAScreenshotOnItsOwn) {
  // A copy of the Windows peer, put under an id of its own, so the timed commands are not added to
  // the peer that the other tests connect to.
  J peer;
  for (const auto& p : coreControl(core, "sim_peers"))
    if (p.value("id", "") == kWindowsPeer) peer = p;
  peer["id"] = "131313131";
  peer["timed_commands"] = J::array({{{"after_ms", 1500}, {"command", "print_job"}, {"id", 11}},
                                     {{"after_ms", 2500}, {"command", "screenshot"}}});
  coreControl(core, "sim_peer_put", peer);
  FFI& ffi = startSession("131313131");
  waitConnected(ffi);
  ASSERT_TRUE(pumpUntil([&] { return top() && top()->findChild<QListWidget*>("printerList"); }));
  // The print dialog has not been answered when the screenshot's arrives, so this wait goes by tag
  // and not by what is on top.
  ASSERT_TRUE(pumpUntil([&] { return ffi.dialogManager().existing(kScreenshotDialogTag); }));
}

// Null without a dialog, so it can be given top() directly.
QListWidget* printers(QWidget* top) { return top ? top->findChild<QListWidget*>("printerList") : nullptr; }

TEST_F(PrintAudit, APrintJobOffersThePrintersAndRemembersTheChoice) {
  FFI& ffi = connected(kWindowsPeer);
  command(kWindowsPeer, "print_job", {{"id", 7}, {"path", "C:\\Temp\\report.pdf"}});
  auto* list = waitForChild<QListWidget>("printerList");
  ASSERT_TRUE(list);
  // The program's own printer is not offered.
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "Office Printer");
  // The frame is taken off both edges first. What remains is room for three rows of 30 pixels, 90
  // in all, although the list holds a single printer.
  EXPECT_EQ(list->height() - 2 * list->frameWidth(), 3 * 30);
  EXPECT_TRUE(top()->findChild<QRadioButton*>("printUseDefault")->isChecked());
  // A row is chosen only while the selected printer is.
  list->itemClicked(list->item(0));
  EXPECT_TRUE(top()->findChild<QRadioButton*>("printUseDefault")->isChecked());
  top()->findChild<QRadioButton*>("printUseSelected")->click();
  // The same signal as before, now with the selected printer switched on, marks the row. The mark
  // is the item's UserRole flag, not the list's own selection.
  list->itemClicked(list->item(0));
  EXPECT_TRUE(list->item(0)->data(Qt::UserRole).toBool());
  top()->findChild<QCheckBox*>("printSaveSettings")->click();
  // The box stores its state when it is ticked, before OK is pressed; the choice of printer is
  // stored only after OK.
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetLocalOption(kPrinterDialogSaveKey) == "Y"; }));
  button("OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return !actions("print").empty(); }));
  EXPECT_EQ(actions("print")[0]["details"], J({{"id", 7}, {"printer", "Office Printer"}}))
      << actions("print")[0].dump();
  // Waited for separately, since the print action can be seen before the choice has been stored.
  // Once the action is "selected", the printer's name must be there too.
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetLocalOption(kPrinterActionKey) == "selected"; }));
  EXPECT_EQ(bind().mainGetLocalOption(kPrinterSelectedNameKey), "Office Printer");
  EXPECT_TRUE(ffi.dialogManager().tags().empty());

  // The next job opens on the remembered choice, with the save box ticked.
  command(kWindowsPeer, "print_job");
  ASSERT_TRUE(waitForChild<QListWidget>("printerList"));
  EXPECT_TRUE(top()->findChild<QRadioButton*>("printUseSelected")->isChecked());
  EXPECT_TRUE(top()->findChild<QCheckBox*>("printSaveSettings")->isChecked());
  EXPECT_TRUE(printers(top())->item(0)->data(Qt::UserRole).toBool());
}

TEST_F(PrintAudit, OkWithoutABoxStoresNothingAndCancelWithDontShowAgainRefuses) {
  FFI& ffi = connected(kWindowsPeer);
  command(kWindowsPeer, "print_job", {{"id", 3}});
  ASSERT_TRUE(waitForChild<QListWidget>("printerList"));
  // Return on a radio button acts as OK: the print action follows without a click on any button.
  QTest::keyClick(top()->findChild<QRadioButton*>("printUseDefault"), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return !actions("print").empty(); }));
  // The default printer is sent as an empty name. The "?" fallback tells that apart from a missing
  // key, which would fail the check.
  EXPECT_EQ(actions("print")[0]["details"].value("printer", "?"), "");
  // Lets any store still under way finish; otherwise the two empty options below would prove
  // nothing.
  ASSERT_TRUE(idle());
  EXPECT_EQ(bind().mainGetLocalOption(kPrinterActionKey), "");
  EXPECT_EQ(bind().mainGetLocalOption(kPrinterSelectedNameKey), "");

  command(kWindowsPeer, "print_job", {{"id", 4}});
  ASSERT_TRUE(waitForChild<QListWidget>("printerList"));
  top()->findChild<QCheckBox*>("printDontShowAgain")->click();
  button("Cancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetLocalOption(kPrinterActionKey) == "dismiss"; }));
  // The one entry is job 3's answer. Job 4 was cancelled and added none, even though its refusal
  // was remembered as "dismiss".
  EXPECT_EQ(actions("print").size(), 1u) << "a cancelled job is not answered";
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
  // A refused kind of job still opens on the default printer.
  command(kWindowsPeer, "print_job", {{"id", 5}});
  ASSERT_TRUE(waitForChild<QListWidget>("printerList"));
  EXPECT_TRUE(top()->findChild<QRadioButton*>("printUseDefault")->isChecked());
}

TEST_F(PrintAudit, AStoredPrinterThatIsGoneFallsBackToTheDefault) {
  setLocal(kPrinterActionKey, "selected");
  setLocal(kPrinterSelectedNameKey, "Gone Printer");
  // load returns the corrected values at once: the action is cleared and the name becomes that of
  // a printer that exists. The stored name is put right through the core afterwards, hence the
  // wait below.
  const PrinterOptions o = PrinterOptions::load(*scope);
  EXPECT_EQ(o.action, "");
  EXPECT_EQ(o.printerName, "Office Printer");
  EXPECT_EQ(o.printerNames, std::vector<std::string>{"Office Printer"});
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetLocalOption(kPrinterSelectedNameKey) == "Office Printer"; }));
  EXPECT_EQ(bind().mainGetLocalOption(kPrinterActionKey), "");
}

TEST_F(PrintAudit, AMalformedPrintJobIsNeverAnswered) {
  FFI& ffi = connected(kWindowsPeer);
  // The first job has its id as a string, the second its path as a number. Each still opens the
  // dialog, and OK closes it without an answer to the core.
  for (const J& job : {J{{"name", "printer_request"}, {"id", "7"}, {"path", "p"}},
                       J{{"name", "printer_request"}, {"id", 7}, {"path", 9}}}) {
    postEvent(ffi, job);
    ASSERT_TRUE(waitForChild<QListWidget>("printerList"));
    button("OK")->click();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(ffi.dialogManager().tags().empty());
  }
  // Compared with 0 and not with an earlier count, so the test relies on this counter starting at
  // 0.
  EXPECT_EQ(core.calls("session_printer_response"), 0);
}

// --- Audit id ---

TEST_F(PrintAudit, AnAuditedConnectionGetsItsIdAndItsEndAsksForANoteThatThePutCarries) {
  // Must come before the connection. The query starts on its own once the session is connected,
  // and it needs the server, the option and the token by then.
  audited();
  LogCapture log;
  FFI& ffi = connected(kWindowsPeer);
  // The id reaches the core only after the API has replied, so the record and the request are
  // inspected after this wait.
  ASSERT_TRUE(pumpUntil([&] { return !bind().sessionGetAuditGuid(ffi.sessionId).empty(); }));
  ASSERT_EQ(api.auditRecords().size(), 1u);
  const auto record = api.auditRecords()[0];
  EXPECT_EQ(bind().sessionGetAuditGuid(ffi.sessionId), record.guid);
  EXPECT_EQ(record.peerId, kWindowsPeer);
  EXPECT_EQ(record.connSessionId, bind().sessionGetConnSessionId(ffi.sessionId));
  EXPECT_EQ(record.connType, "0");
  EXPECT_EQ(api.requests().back().header("Authorization"), QByteArray("Bearer ") + kToken);

  command(kWindowsPeer, "close", {{"text", "Remote desktop closed"}});
  auto* edit = waitForChild<QPlainTextEdit>("noteEdit");
  ASSERT_TRUE(edit);
  EXPECT_EQ(content(), "Remote desktop closed");
  // The peer has already ended the connection, so there is nothing left to cancel and OK stands
  // alone.
  EXPECT_EQ(buttons(), std::vector<std::string>{"OK"});
  QTest::keyClicks(edit, "swapped the toner");
  button("OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return api.auditRecords()[0].note.has_value(); }));
  EXPECT_EQ(*api.auditRecords()[0].note, "swapped the toner");
  const auto& put = api.requests().back();
  EXPECT_EQ(put.method, "PUT");
  // Compared byte for byte, so the order of the keys and the absence of spaces matter: guid first,
  // then note.
  EXPECT_EQ(put.body, QByteArray(R"({"guid":")") + QByteArray::fromStdString(record.guid) +
                          R"(","note":"swapped the toner"})");
  EXPECT_EQ(put.header("Authorization"), QByteArray("Bearer ") + kToken);
  EXPECT_EQ(put.header("Content-Type"), "application/json");
  ASSERT_TRUE(pumpUntil([&] { return closedTabs.size() == 1; }));
  // The outcome of the PUT is logged after its reply has been handled, so the loop is drained
  // before the log is searched.
  ASSERT_TRUE(idle());
  EXPECT_TRUE(log.mentions("Successfully updated audit note")) << "the outcome is logged";
  EXPECT_FALSE(log.mentions("toner")) << "the note is never logged";
  EXPECT_FALSE(log.mentions(kToken));
}

// One scripted reply of the API and how the query must end on it. A status or body left as nullopt
// is not set by the test.
struct AuditAnswer {
  const char* name;
  std::optional<int> status;
  std::optional<QByteArray> body;
  // Requests expected in all, the first one included: 6 means five waits in between.
  int asks;
  // Names the way the query ended, so giving up after the last attempt is told from stopping at
  // once.
  const char* lastLog;
};

class AuditAnswers : public PrintAudit, public ::testing::WithParamInterface<AuditAnswer> {};

TEST_P(AuditAnswers, AreAskedWithTheWaitsAndStopAsTheySay) {
  const auto& a = GetParam();
  audited();
  api.script("/api/audit/conn/active", {.status = a.status, .body = a.body});
  LogCapture log;
  // Added but not connected, so the query started below is the only one and the request counts are
  // exact.
  FFI& ffi = addedSession(kWindowsPeer);
  auto flow = startFlow(*scope, queryAuditGuid(*ffi.ffiModel, kWindowsPeer));
  ASSERT_TRUE(pumpUntil([&] { return asked() == 1; }));
  // Seconds between the requests. With six asks expected, `before` runs from 1 to 5 and the waits
  // add up to 9 seconds; with one ask expected the loop ends before its first wait.
  for (int wait : {1, 1, 2, 2, 3}) {
    if (asked() == a.asks) break;
    const int before = asked();
    // The answer is read before the wait starts.
    ASSERT_TRUE(pumpUntil([&] { return log.mentions("(attempt " + std::to_string(before) + ")"); })) << before;
    // Stops one millisecond short. In the first round 999 ms must leave the count at 1, and the
    // single millisecond further down must bring it to 2.
    advance(wait * 1000 - 1);
    // The wait still runs: its end is the next thing due.
    EXPECT_EQ(clock->nextDueMs(), clock->nowMs() + 1) << "too early after " << before;
    EXPECT_EQ(asked(), before) << "too early after " << before;
    advance(1);
    ASSERT_TRUE(pumpUntil([&] { return asked() == before + 1; })) << "after " << before;
  }
  ASSERT_TRUE(pumpUntil([&] { return flow->done(); }));
  // Longer than the longest wait of 3 seconds, so a further request still planned would show up in
  // the count.
  advance(10'000);
  EXPECT_EQ(asked(), a.asks);
  EXPECT_TRUE(log.mentions(a.lastLog)) << a.lastLog;
  EXPECT_EQ(bind().sessionGetAuditGuid(ffi.sessionId), "");
}

// A 404 is final and ends the query after one request. An empty string, null and a body that is
// not JSON are each asked for again, six times in all; the unreadable body is logged as an error,
// the other two as an id that never came.
INSTANTIATE_TEST_SUITE_P(
    Answers, AuditAnswers,
    ::testing::Values(AuditAnswer{"NotFound", 404, std::nullopt, 1, "Failed to query audit GUID. Status: 404"},
                      AuditAnswer{"EmptyText", std::nullopt, QByteArray(R"("")"), 6,
                                  "Failed to retrieve audit GUID after 6 attempts"},
                      AuditAnswer{"Null", std::nullopt, QByteArray("null"), 6,
                                  "Failed to retrieve audit GUID after 6 attempts"},
                      AuditAnswer{"NotJson", std::nullopt, QByteArray("<html>"), 6, "Error querying audit GUID (attempt 6)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintAudit, AReplacedConnectionStopsTheAuditQueryBeforeTheNextRequest) {
  audited();
  // The API then has no id to give, so the query goes into its first wait and the connection can
  // be replaced during it.
  api.setAuditKnowsConnections(false);
  LogCapture log;
  FFI& ffi = addedSession(kWindowsPeer);
  auto flow = startFlow(*scope, queryAuditGuid(*ffi.ffiModel, kWindowsPeer));
  ASSERT_TRUE(pumpUntil([&] { return log.mentions("No audit GUID yet (attempt 1)"); })) << logText();
  // Reconnecting gives the session a new connection id in the core. After its one-second wait the
  // query compares the ids and stops, which leaves the request count at 1.
  await(bind().sessionReconnect(ffi.sessionId, false));
  advance(1000);
  ASSERT_TRUE(pumpUntil([&] { return flow->done(); }));
  EXPECT_EQ(asked(), 1);
  EXPECT_TRUE(log.mentions("connSessionId changed, stopping audit GUID query"));
}

TEST_F(PrintAudit, NothingIsAskedWithoutAuditOrWithoutTheOption) {
  FFI& ffi = addedSession(kWindowsPeer);
  // Runs the query to its end, so whatever it would have sent has been counted when the call
  // returns.
  auto query = [&] { runFlow(*scope, queryAuditGuid(*ffi.ffiModel, kWindowsPeer)); };
  query();  // no audit server
  audited();
  setLocal(kAllowAskForNoteKey, "");
  query();
  // With an id already stored the query answers from the core, as the log line shows. The count of
  // 0 at the end thus covers all three cases: no server, option off and id known.
  await(bind().sessionSetAuditGuid(ffi.sessionId, "known"));
  setLocal(kAllowAskForNoteKey, "Y");
  LogCapture log;
  query();
  EXPECT_TRUE(log.mentions("Get cached audit GUID"));
  EXPECT_EQ(asked(), 0);
}

TEST_F(PrintAudit, EveryQueryValueIsPercentEncodedAndStaysInItsPlace) {
  // Holds the characters that divide a URL. Left unencoded, its & would add a second conn_type
  // with the value 9, and its # would cut off the rest as a fragment.
  const std::string peer = "123456789@relay.example.com?key=S3CRETKEY&conn_type=9#x";
  const QUrl url = auditGuidQueryUrl("http://127.0.0.1:9/api/audit/conn/active", peer, "a b+c&d", 3);
  const QUrlQuery q(url);
  ASSERT_EQ(q.queryItems().size(), 3);
  EXPECT_EQ(q.queryItemValue("id", QUrl::FullyDecoded).toStdString(), peer);
  EXPECT_EQ(q.queryItemValue("session_id", QUrl::FullyDecoded), "a b+c&d");
  EXPECT_EQ(q.queryItemValue("conn_type"), "3");
  EXPECT_EQ(url.path(), "/api/audit/conn/active");
  EXPECT_TRUE(url.fragment().isEmpty());

  // Against the stand-in, which refuses a query with other names or repeated ones.
  audited();
  LogCapture log;
  FFI& ffi = addedSession(peer);
  runFlow(*scope, queryAuditGuid(*ffi.ffiModel, peer));
  ASSERT_EQ(api.auditRecords().size(), 1u);
  EXPECT_EQ(api.auditRecords()[0].peerId, peer);
  // The peer id carries a key after its question mark, and the log lines written during the query
  // must not repeat it.
  EXPECT_FALSE(log.mentions("S3CRETKEY"));
}

// The sign-in token goes only to https or to this computer, for the query and for the note.
struct TokenCase {
  const char* name;
  const char* server;
  // Whether the Authorization header is expected; the same answer must hold for the id query and
  // for the note.
  bool token;
};

// Runs both requests against each server of the table and looks only at what the core was asked to
// send, so no server has to answer.
class TokenDestinations : public PrintAudit, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenDestinations, GetTheTokenOnlyWhenSafe) {
  const auto& c = GetParam();
  // Through the core's transport, whose arguments the stand-in keeps.
  setLocal("enable-frond-http-on-core", "Y");
  setLocal(kAllowAskForNoteKey, "Y");
  setLocal("access_token", kToken);
  writeSettings({{"audit-server", c.server}});
  await(bind().mainSetOption("api-server", c.server));
  FFI& ffi = addedSession(kWindowsPeer);
  // Spawned and not run to its end, because the test needs just the outgoing request and a reply
  // may never come.
  scope->spawn(queryAuditGuid(*ffi.ffiModel, kWindowsPeer));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_http_request") == 1; }));
  // Reads the latest call each time it is used. The checks after the second wait therefore see the
  // note's headers, and that wait must come before them.
  auto headersOf = [&] { return J::parse(core.lastArgs("main_http_request")[3].get<std::string>()); };
  EXPECT_EQ(headersOf().contains("Authorization"), c.token) << headersOf().dump();
  EXPECT_EQ(headersOf().value("Content-Type", ""), "application/json");
  scope->spawn(updateAuditNoteByGuid(*scope, "g-1", "note"));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_http_request") == 2; }));
  EXPECT_EQ(core.lastArgs("main_http_request")[1], "put");
  EXPECT_EQ(headersOf().contains("Authorization"), c.token) << headersOf().dump();
}

// Names under .invalid are reserved and never resolve, so these cases reach no real host. Plain
// http gets the token for the loopback address but not for another host.
INSTANTIATE_TEST_SUITE_P(Servers, TokenDestinations,
                         ::testing::Values(TokenCase{"PlainHttpElsewhere", "http://audit.example.invalid", false},
                                           TokenCase{"Https", "https://audit.example.invalid", true},
                                           TokenCase{"Loopback", "http://127.0.0.1:9", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The note dialog ---

class NoteDialog : public PrintAudit {
protected:
  // An audited session whose record id is known.
  FFI& auditedSession(J settings = J::object()) {
    audited(std::move(settings));
    FFI& ffi = addedSession(kWindowsPeer);
    // Makes the API answer with a record. The query below then runs to its end, so the id is
    // stored in the core before a test calls ask().
    api.setAuditKnowsConnections(true);
    runFlow(*scope, queryAuditGuid(*ffi.ffiModel, kWindowsPeer));
    EXPECT_FALSE(bind().sessionGetAuditGuid(ffi.sessionId).empty());
    return ffi;
  }
  // Starts the dialog without waiting for it. The flow's value is true when the session is to
  // stay, through a cancel or a reconnect, and false when the close may go on. With a type the
  // dialog also gets an error title and text; without one it is the plain question before closing.
  std::shared_ptr<FlowOutcome<bool>> ask(FFI& ffi, std::optional<std::string> type = std::nullopt) {
    std::optional<std::string> title, text;
    if (type) title = "Connection Error", text = "Remote desktop closed";
    return startFlow(*scope, showConnEndAuditDialogCloseCanceled(ffi.dialogManager(), ffi.sessionId, type, title, text));
  }
  // Counts the note's path alone. The query made by auditedSession goes to a longer path and is
  // not included, so a test can expect 0 here.
  int puts() { return api.count("/api/audit"); }
  // A tab of `controller` whose page holds an audited session, once its record id is known.
  bool addSessionTab(DesktopTabController& controller) {
    TabInfo session;
    session.key = kWindowsPeer;
    // The page makes its own session object, and the record id arrives without a query from the
    // test, so audited() must have been called before.
    auto* page = new RemoteSessionPage(*scope, WindowType::RemoteDesktop, nlohmann::ordered_json{{"id", kWindowsPeer}});
    session.page = page;
    controller.add(std::move(session));
    FFI& ffi = *page->ffi();
    // False on a time-out, which the callers turn into a fatal failure.
    if (!pumpUntil([&] { return !bind().sessionGetAuditGuid(ffi.sessionId).empty(); })) return false;
    // Clears what connecting may have left open, so that the note dialog will be the one on top.
    ffi.dialogManager().dismissAll();
    return true;
  }
};

TEST_F(NoteDialog, ClosingAsksForANoteUnlessTheOptionIsOffOrFixedOff) {
  FFI& ffi = auditedSession();
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(*scope, ffi.sessionId, true));
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(*scope, ffi.sessionId, false));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(*scope, Uuid::v4(), false)) << "no session object";
  setLocal(kAllowAskForNoteKey, "");
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(*scope, ffi.sessionId, false));
  // With the option off the flow ends without a dialog, and its false lets the close go on.
  auto off = ask(ffi);
  ASSERT_TRUE(pumpUntil([&] { return off->done(); }));
  EXPECT_FALSE(*off->value);
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
  // The file is replaced as a whole, so the audit server is given again. The fixed N then wins
  // over the local Y set next.
  writeSettings({{"audit-server", api.baseUrl().toStdString()}, {"fixed-options", {{kAllowAskForNoteKey, "N"}}}});
  setLocal(kAllowAskForNoteKey, "Y");
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(*scope, ffi.sessionId, false)) << "fixed off";
}

TEST_F(NoteDialog, AFixedOptionHidesTheAskAgainRowAndStoresNothing) {
  FFI& ffi = auditedSession({{"fixed-options", {{kAllowAskForNoteKey, "Y"}}}});
  auto out = ask(ffi);
  ASSERT_TRUE(waitForChild<QPlainTextEdit>("noteEdit"));
  // The user could not change a fixed option, so the dialog has no row for it.
  EXPECT_EQ(top()->findChild<QCheckBox*>("noteAskAgain"), nullptr);
  EXPECT_EQ(content(), "Are you sure to close the connection?");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"OK", "Cancel"}));
  // Taken while the dialog is open, so it leaves out what was stored earlier; an equal count at
  // the end means that OK stored nothing.
  const int64_t stores = core.calls("main_set_local_option");
  button("OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_FALSE(*out->value);
  EXPECT_EQ(core.calls("main_set_local_option"), stores);
  EXPECT_EQ(puts(), 0) << "an empty note is not sent";
}

TEST_F(NoteDialog, UntickingAskAgainStoresItAndTheNextConnectionIsNotAsked) {
  FFI& ffi = auditedSession();
  auto out = ask(ffi);
  auto* box = waitForChild<QCheckBox>("noteAskAgain");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isChecked());
  // Unticks the box, which starts ticked. The option is read back after OK has ended the flow,
  // once from Options and once through the question that the next close would ask.
  box->click();
  button("OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_FALSE(*out->value);
  EXPECT_EQ(puts(), 0);
  EXPECT_FALSE(scope->get<Options>().mainGetLocalBoolOptionSync(kAllowAskForNoteKey));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(*scope, ffi.sessionId, true));
}

TEST_F(NoteDialog, EnterAddsALineBreakAndTheKeypadsEnterSubmits) {
  FFI& ffi = auditedSession();
  auto out = ask(ffi);
  auto* edit = waitForChild<QPlainTextEdit>("noteEdit");
  ASSERT_TRUE(edit);
  // The field has to take the focus by itself, as the test never clicks into it.
  ASSERT_TRUE(pumpUntil([&] { return edit->hasFocus(); }));
  QTest::keyClicks(edit, "line one");
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClicks(edit, "two");
  EXPECT_EQ(edit->toPlainText(), "line one\ntwo");
  // A submit would have ended the flow through the loop by now.
  ASSERT_TRUE(pumpPosted());
  EXPECT_FALSE(out->done());
  // Qt reports the main key as Key_Return and the keypad's as Key_Enter, which is how the dialog
  // tells a line break from a submit.
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_FALSE(*out->value);
  ASSERT_TRUE(pumpUntil([&] { return api.auditRecords()[0].note.has_value(); }));
  EXPECT_EQ(*api.auditRecords()[0].note, "line one\ntwo");
}

TEST_F(NoteDialog, EscapeCancelsTheClose) {
  FFI& ffi = auditedSession();
  auto out = ask(ffi);
  auto* edit = waitForChild<QPlainTextEdit>("noteEdit");
  ASSERT_TRUE(edit);
  QTest::keyClick(edit, Qt::Key_Escape);
  // Escape counts as Cancel, so the value below is true and the session stays.
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_TRUE(*out->value);
}

TEST_F(NoteDialog, ARelayHintOffersRetryAndRelayButNoCancel) {
  FFI& ffi = auditedSession();
  auto out = ask(ffi, std::string("relay-hint2"));
  ASSERT_TRUE(waitForChild<QPlainTextEdit>("noteEdit"));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"OK", "Retry", "Connect via relay"}));
  const int64_t reconnects = core.calls("session_reconnect");
  button("Connect via relay")->click();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  // True although nobody cancelled: the session goes on with a new connection, so the caller must
  // not close it.
  EXPECT_TRUE(*out->value);
  ASSERT_TRUE(pumpUntil([&] { return core.calls("session_reconnect") == reconnects + 1; }));
  // The flag after the session id asks for the relay; the plain reconnect in the audit test passes
  // false there.
  EXPECT_EQ(core.lastArgs("session_reconnect")[1], true);
}

TEST_F(NoteDialog, ASlowServerIsWaitedForSixSecondsAndTheRequestRunsOn) {
  FFI& ffi = auditedSession();
  // The reply is held back for good, so only the dialog's own time limit can end the flow.
  api.script("/api/audit", {.neverAnswer = true});
  LogCapture log;
  auto out = ask(ffi);
  auto* edit = waitForChild<QPlainTextEdit>("noteEdit");
  ASSERT_TRUE(edit);
  QTest::keyClicks(edit, "slow");
  button("OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return api.heldReplies() == 1; }));
  EXPECT_FALSE(button("OK")->isEnabled()) << "in progress";
  EXPECT_FALSE(button("Cancel")->isEnabled());
  EXPECT_TRUE(top()->findChild<QWidget*>("noteProgress")->isVisible());
  // 5999 ms must leave the dialog waiting and the next one completes the 6 seconds. The value is
  // then false, so a slow server does not keep the session from closing.
  advance(5999);
  EXPECT_FALSE(out->done());
  advance(1);
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_FALSE(*out->value);
  EXPECT_TRUE(log.mentions("updateAuditNoteByGuid timeout after 6s"));
  // The reply is still held after the flow has ended, which shows that the wait was given up and
  // not the request.
  EXPECT_EQ(api.heldReplies(), 1u) << "the request is not aborted";
}

TEST_F(NoteDialog, ClosingASessionTabAsksForItsSessionsNote) {
  audited();
  DesktopTabController controller(*scope, DesktopTabType::remoteScreen);
  // A guarded pointer: it reads as null once the controller is gone, so the flow can notice that
  // after a wait.
  QPointer<DesktopTabController> tabs(&controller);
  TabInfo plain;
  plain.key = "plain";
  plain.page = new QWidget;
  controller.add(std::move(plain));
  ASSERT_TRUE(addSessionTab(controller));

  LogCapture log;
  // Neither key leads to a session: "nowhere" has no tab, and the page of "plain" is a bare
  // widget. Both end with false, so the close goes on, and the log gives the reason.
  for (const char* key : {"nowhere", "plain"}) {
    auto out = startFlow(*scope, desktopTryShowTabAuditDialogCloseCancelled(key, tabs));
    ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
    EXPECT_FALSE(*out->value) << key;
  }
  EXPECT_TRUE(log.mentions("Failed to show audit dialog: no tab nowhere"));
  EXPECT_TRUE(log.mentions("Failed to show audit dialog: the tab's page has no session object"));
  auto out = startFlow(*scope, desktopTryShowTabAuditDialogCloseCancelled(kWindowsPeer, tabs));
  ASSERT_TRUE(waitForChild<QPlainTextEdit>("noteEdit"));
  button("Cancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
  EXPECT_TRUE(*out->value) << "the user cancelled the close";
  controller.clear();
}

// The close rules that every session's tab window shares.
TEST_F(NoteDialog, TheTabWindowsCloseRulesAskTheLoneSessionsNoteAndCloseOnlyOnAGo) {
  audited();
  DesktopTabController controller(*scope, DesktopTabType::remoteScreen);
  ASSERT_TRUE(addSessionTab(controller));
  int closedAll = 0;
  // Counts its runs and empties the controller, so each case below can check both whether it ran
  // and which tabs are left.
  auto closeAll = [&]() -> QCoro::Task<> {
    ++closedAll;
    controller.clear();
    co_return;
  };
  // A tab's close button: a cancelled note keeps the tab.
  auto kept = startFlow(*scope, closeSessionTab(&controller, kWindowsPeer));
  ASSERT_TRUE(waitForChild<QPlainTextEdit>("noteEdit"));
  button("Cancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return kept->done(); }));
  // Here true means that the tab may close, the reverse of the note dialog's own value, so a
  // cancel gives false.
  EXPECT_FALSE(*kept->value);
  EXPECT_EQ(controller.length(), 1);
  // The old dialog must be gone first, or the next wait would find its note field and the click
  // would land on it.
  ASSERT_TRUE(pumpUntil([&] { return top() == nullptr; }));
  // The window's close button with the lone tab: a cancel keeps the window and its tab.
  auto stays = startFlow(*scope, closeSessionTabWindow(*scope, &controller, closeAll));
  ASSERT_TRUE(waitForChild<QPlainTextEdit>("noteEdit"));
  button("Cancel")->click();
  ASSERT_TRUE(pumpUntil([&] { return stays->done(); }));
  EXPECT_FALSE(*stays->value);
  EXPECT_EQ(closedAll, 0);
  ASSERT_TRUE(pumpUntil([&] { return top() == nullptr; }));
  // Its OK closes every tab.
  auto goes = startFlow(*scope, closeSessionTabWindow(*scope, &controller, closeAll));
  ASSERT_TRUE(waitForChild<QPlainTextEdit>("noteEdit"));
  button("OK")->click();
  ASSERT_TRUE(pumpUntil([&] { return goes->done(); }));
  EXPECT_TRUE(*goes->value);
  EXPECT_EQ(closedAll, 1);
  EXPECT_EQ(controller.length(), 0);
  // Several tabs with the question switched off close at once, no note asked.
  setLocal(kOptionEnableConfirmClosingTabs, "N");
  // closeAll has emptied the controller, so these two plain tabs are its only ones. Their pages
  // have no session, and with the question off no dialog is waited for.
  for (const char* key : {"a", "b"}) {
    TabInfo plain;
    plain.key = key;
    plain.page = new QWidget;
    controller.add(std::move(plain));
  }
  auto several = startFlow(*scope, closeSessionTabWindow(*scope, &controller, closeAll));
  ASSERT_TRUE(pumpUntil([&] { return several->done(); }));
  EXPECT_TRUE(*several->value);
  EXPECT_EQ(closedAll, 2);
  EXPECT_EQ(controller.length(), 0);
  // No tab left: the window may close, and closeAll still runs.
  auto empty = startFlow(*scope, closeSessionTabWindow(*scope, &controller, closeAll));
  ASSERT_TRUE(pumpUntil([&] { return empty->done(); }));
  EXPECT_TRUE(*empty->value);
  EXPECT_EQ(closedAll, 3);
  // Cleared here because this option is not among the keys that TearDown resets.
  setLocal(kOptionEnableConfirmClosingTabs, "");
}

// closeConnection reaches the tabs of the first tab state only: a window's hooks stay as put.
TEST_F(NoteDialog, TheTabCloseHooksArePutOncePerWindow) {
  auto tabs = std::make_shared<DesktopTabController>(*scope, DesktopTabType::fileTransfer);
  // SetUp has already put hooks of its own; they are removed so that the first call below finds
  // none and puts its own.
  scope->locator().remove<TabCloseHooks>();
  TabCloseHooks first;
  // Serves as a mark: the second call passes no hooks, so finding the flag still set shows that
  // the first ones were kept.
  first.isTerminalWindow = true;
  putTabCloseHooks(*scope, tabs, std::move(first));
  putTabCloseHooks(*scope, std::make_shared<DesktopTabController>(*scope, DesktopTabType::fileTransfer));
  for (const char* key : {"a", "b"}) {
    TabInfo tab;
    tab.key = key;
    tab.page = new QWidget;
    tabs->add(std::move(tab));
  }
  EXPECT_TRUE(scope->locator().find<TabCloseHooks>()->isTerminalWindow);
  // Goes through the hooks in the locator. Had the second controller's replaced them, this would
  // reach an empty controller and `tabs` would keep both; instead "a" closes and "b" is left.
  closeConnection(*scope, std::string("a"));
  ASSERT_EQ(tabs->length(), 1);
  EXPECT_EQ(tabs->state().tabs.front().key, "b");
  tabs->clear();
}

}  // namespace
}  // namespace zr
