// The install page over the real core stand-in: the options it reads, the printer
// check, the folder choice and the hand-off that copies the program into the sandbox.
#include "home/install_page.h"

#include "bridge/corvidex.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/startup/default_services.h"
#include "home/desktop_tab_page.h"
#include "peers/peer_models.h"
#include "session/remote_session.h"
#include "testing/core_control.h"
#include "testing/host_fixture.h"
#include "testing/log_capture.h"
#include "testing/pump.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace zr {
namespace {

using nlohmann::json;
using testing::coreControl;
using testing::pumpUntil;

// Pins the fallback of the parser: a value counts only when it is the text "0" or "1". An absent
// key, an empty or other text, a bare number and unreadable input leave the default, so
// "PRINTER":"true" stays off and "STARTMENUSHORTCUTS":0 stays on.
TEST(InstallOptions, TheCoresOptionsGiveTheThreeChoices) {
  struct Case {
    const char* json;
    bool startmenu, desktopicon, printer;
  } cases[] = {
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1","PRINTER":"0"})", false, true, false},
      {R"({})", true, true, false},
      {R"({"PRINTER":"1"})", true, true, true},
      {R"({"STARTMENUSHORTCUTS":"","DESKTOPSHORTCUTS":"no","PRINTER":"true"})", true, true, false},
      {R"({"STARTMENUSHORTCUTS":0,"PRINTER":1})", true, true, false},
      {"not json", true, true, false},
  };
  for (const auto& c : cases) {
    // The cases share the checks below, so a failure names its input through this trace.
    SCOPED_TRACE(c.json);
    const InstallChoices got = parseInstallOptions(c.json);
    EXPECT_EQ(got.startmenu, c.startmenu);
    EXPECT_EQ(got.desktopicon, c.desktopicon);
    EXPECT_EQ(got.printer, c.printer);
  }
  // Each word brings its own leading space, so no option gives an empty text and the order stays
  // start menu, desktop, printer.
  EXPECT_EQ(installOptionsText(true, true, true), " startmenu desktopicon printer");
  EXPECT_EQ(installOptionsText(false, true, false), " desktopicon");
  EXPECT_EQ(installOptionsText(false, false, false), "");
}

// Runs an InstallBody on the fixture's main window scope, with scripted core answers and a clock
// that moves only by hand. A test calls open() after its scripts are in place; the body is then a
// top-level widget that the fixture deletes.
class InstallPageTest : public testing::HostWindows {
protected:
  ManualClock* clock = nullptr;
  // Without a parent, so the test owns it. A test that deletes it early sets it back to null,
  // since TearDown deletes it once more.
  InstallBody* body = nullptr;

  WindowServices services() override {
    WindowServices s = HostWindows::services();
    installSessionServices(s);
    s.registerWindows = [](WindowRegistry& registry) { registerMainWindowCalls(registry); };
    s.makeAccountModels = makePeerModels;
    s.mainPage = [](WindowScope& scope) { return buildMainPage(scope); };
    return s;
  }
  void SetUp() override {
    HostWindows::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so the clocks may not exist
    // yet when control comes back here.
    if (HasFatalFailure()) return;
    clock = clocks->front();
  }
  void TearDown() override {
    // The body keeps a reference to the main window's scope, so it goes before the base takes the
    // windows down.
    delete body;
    HostWindows::TearDown();
  }
  void open(const char* options = R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"0"})") {
    // Scripted before the body is built: the tests read the check boxes straight after open(),
    // without a turn of the event loop in between.
    core.script("install_install_options", {{"sync", options}});
    body = new InstallBody(*main);
    body->resize(800, 560);
    body->show();
  }
  template <class W = QWidget>
  W* child(const char* name) {
    // Null for a name that is not there, and the callers use the result unchecked, so the names
    // must match those the page sets.
    return body->findChild<W*>(name);
  }
  void clickRow(const char* name) { QTest::mouseClick(child(name), Qt::LeftButton); }
  // Cancel is left out on purpose: it stays enabled during the printer check and is disabled
  // during an installation. The progress bar counts as visible only because open() shows the body.
  bool inert() {
    return !child<QPushButton>("installAccept")->isEnabled() && !child<QPushButton>("installChangePath")->isEnabled() &&
           !child<QPushButton>("installRunWithout")->isEnabled() && child<QProgressBar>("installProgress")->isVisible();
  }
};

TEST_F(InstallPageTest, WithoutThePrinterNoCheckRunsAndTheRowsFlipTheOptions) {
  open(R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1","PRINTER":"0"})");
  EXPECT_FALSE(child<QCheckBox>("installStartmenu")->isChecked());
  EXPECT_TRUE(child<QCheckBox>("installDesktopicon")->isChecked());
  EXPECT_FALSE(child<QCheckBox>("installPrinter")->isChecked());
  EXPECT_FALSE(inert());
  EXPECT_EQ(child<QLineEdit>("installPath")->text(), "C:\\Program Files\\ZantorRemote");
  // Gives a printer check the chance to reach the core, so that its absence on the next line means
  // something.
  coreTurn();
  EXPECT_NE(core.lastArgs("main_get_common"), json{"is-printer-installed"}) << "no printer check";
  clickRow("installStartmenuRow");
  clickRow("installPrinterRow");
  EXPECT_TRUE(body->startmenu());
  EXPECT_TRUE(body->printer());
  EXPECT_TRUE(child<QCheckBox>("installPrinter")->isChecked());
}

TEST_F(InstallPageTest, APrinterCheckThatNeverAnswersLeavesTheOptionOffAfterFiveSeconds) {
  testing::LogCapture log;
  // Set before open(), so that the check the body starts by itself already meets the silence.
  core.script("main_get_common", {{"silent", true}});
  open(R"({"PRINTER":"1"})");
  ASSERT_TRUE(pumpUntil([&] { return inert(); }));
  EXPECT_TRUE(body->printer()) << "on at first";
  // The options do not name the desktop icon, so it starts on; a click that got through would turn
  // it off.
  clickRow("installDesktopiconRow");
  EXPECT_TRUE(body->desktopicon()) << "a click during the check changes nothing";
  EXPECT_TRUE(child<QPushButton>("installCancel")->isEnabled());
  // One millisecond short of the five seconds: the page must still wait here, and the single
  // millisecond further down ends the wait.
  clock->advance(std::chrono::milliseconds(4999));
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_TRUE(inert());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return !inert(); }));
  EXPECT_FALSE(body->printer());
  EXPECT_TRUE(log.mentions("Failed to check printer installation status: "));
}

// The body's flows belong to it: one still waiting on the core ends when the body goes.
TEST_F(InstallPageTest, ABodyThatGoesWhileThePrinterCheckWaitsEndsTheCheckWithIt) {
  testing::LogCapture log;
  core.script("main_get_common", {{"silent", true}});
  open(R"({"PRINTER":"1"})");
  ASSERT_TRUE(pumpUntil([&] { return inert(); }));
  delete body;
  body = nullptr;
  // Goes past the limit of the check. A flow that had outlived the body would time out now and
  // write the line that the previous test expects.
  clock->advance(std::chrono::milliseconds(5000));
  ASSERT_TRUE(testing::pumpPosted());
  EXPECT_FALSE(log.mentions("Failed to check printer installation status: ")) << "the check ran on after its body";
}

TEST_F(InstallPageTest, ThePrinterOptionFollowsWhatTheCoreAnswers) {
  struct Case {
    const char* installed;
    bool printer;
  } cases[] = {{"false", false}, {"true", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    testing::await(bindOf(*main).mainSetCommon("is-printer-installed", c.installed));
    open(R"({"PRINTER":"1"})");
    ASSERT_TRUE(pumpUntil([&] { return !inert(); }));
    EXPECT_EQ(body->printer(), c.printer);
    // Each case needs a body of its own, because open() overwrites the pointer without deleting
    // the old one.
    delete body;
    body = nullptr;
  }
}

TEST_F(InstallPageTest, InstallingHandsTheChoicesToTheCoreWhichCopiesTheProgramAndTheButtonsStayInert) {
  struct Picked {
    std::optional<std::string> folder;
    int calls = 0;
  };
  // Shared by the test and the picker, so the test can change the answer between two clicks. It
  // starts without a folder, which is how a cancelled choice looks.
  auto picked = std::make_shared<Picked>();
  main->locator().put(std::make_shared<InstallFolderPicker>(InstallFolderPicker{
      [picked](WindowScope&, std::string) -> QCoro::Task<std::optional<std::string>> {
        ++picked->calls;
        co_return picked->folder;
      }}));
  open();
  QTest::mouseClick(child<QPushButton>("installChangePath"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return picked->calls == 1; }));
  coreTurn();
  EXPECT_EQ(child<QLineEdit>("installPath")->text(), "C:\\Program Files\\ZantorRemote") << "a cancelled picker";
  // The page appends the program's own folder to the chosen one: C:\Tools becomes
  // C:\Tools\ZantorRemote.
  picked->folder = "C:\\Tools";
  QTest::mouseClick(child<QPushButton>("installChangePath"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return child<QLineEdit>("installPath")->text() == "C:\\Tools\\ZantorRemote"; }));

  // open() starts with both shortcuts on and the printer off, so this one click yields the text
  // with all three words.
  clickRow("installPrinterRow");
  QTest::mouseClick(child<QPushButton>("installAccept"), Qt::LeftButton);
  EXPECT_TRUE(inert());
  EXPECT_FALSE(child<QPushButton>("installCancel")->isEnabled()) << "Cancel no longer closes the window";
  ASSERT_TRUE(pumpUntil([&] { return core.calls("install_install_me") == 1; }));
  EXPECT_EQ(core.lastArgs("install_install_me"), (json{" startmenu desktopicon printer", "C:\\Tools\\ZantorRemote"}));
  json last;
  ASSERT_TRUE(pumpUntil([&] {
    const json actions = coreControl(core, "actions");
    if (actions.empty()) return false;
    last = actions.back();
    return last["action"] == "install";
  }));
  EXPECT_EQ(last["details"]["result"], "installed");
  // The sandbox turns the drive letter into a folder, so C:\Tools lies under local/C/Tools.
  const auto installed = std::filesystem::path(coreControl(core, "config_dir").get<std::string>()) / "sandbox" /
                         "local" / "C" / "Tools" / "ZantorRemote" / "ZantorRemote.exe";
  EXPECT_TRUE(std::filesystem::is_regular_file(installed));
  clickRow("installDesktopiconRow");
  EXPECT_TRUE(body->desktopicon()) << "inert while installing";
}

TEST_F(InstallPageTest, TheInWindowPickerTakesAFolderOfThisComputerOnly) {
  open();
  QTest::mouseClick(child<QPushButton>("installChangePath"), Qt::LeftButton);
  QLineEdit* field = nullptr;
  // The assignment inside the condition is meant: it waits for the field and keeps it. The search
  // starts at the window's root, since the picker is not a child of the body.
  ASSERT_TRUE(pumpUntil([&] { return (field = main->rootWidget()->findChild<QLineEdit*>("installFolderField")); }));
  EXPECT_EQ(field->text(), "C:\\Program Files") << "the folder that holds the program's";
  // A name without a drive is refused: the error appears and the picker stays open for the next
  // try.
  field->setText("Apps");
  main->rootWidget()->findChild<QPushButton*>("installFolderOk")->click();
  EXPECT_TRUE(main->rootWidget()->findChild<QLabel*>("installFolderError")->isVisibleTo(field->window()));
  // The trailing backslash must not be doubled when the program's folder is appended.
  field->setText("D:\\Apps\\");
  main->rootWidget()->findChild<QPushButton*>("installFolderOk")->click();
  ASSERT_TRUE(pumpUntil([&] { return child<QLineEdit>("installPath")->text() == "D:\\Apps\\ZantorRemote"; }));
}

TEST_F(InstallPageTest, RunWithoutInstallIsHiddenWhenTheCoreSaysSo) {
  // Scripted before open(), which shows the body; the button is therefore invisible by its own
  // state and not for want of a shown parent.
  core.script("install_show_run_without_install", {{"sync", true}});
  open();
  EXPECT_FALSE(child<QPushButton>("installRunWithout")->isVisible());
}

}  // namespace
}  // namespace zr
