// The technician's folder settings turned into paths.
#include "transfer/file_settings.h"
#include "transfer/transfer_models.h"
#include "transfer/file_settings_section.h"

#include "testing/pump.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "testing/flows.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zr {
namespace {

// Settings and expected paths are fixed strings, so both path styles are checked whatever system
// runs the test. The last argument picks the style: true for drive letters and backslashes, false
// for forward slashes.
TEST(FileSettings, InitialFoldersInBothStyles) {
  const std::string home = "C:\\Users\\user";
  // An empty setting gives Downloads under the home folder, while a relative one is joined to
  // home, as the next line shows.
  EXPECT_EQ(zantorRemoteInitialFolder(home, "", true), "C:\\Users\\user\\Downloads");
  EXPECT_EQ(zantorRemoteInitialFolder(home, "Documents\\Work", true), "C:\\Users\\user\\Documents\\Work");
  // A setting with its own drive is taken whole and home is dropped.
  EXPECT_EQ(zantorRemoteInitialFolder(home, "D:\\Transfers", true), "D:\\Transfers");
  EXPECT_EQ(zantorRemoteInitialFolder(home, "  Desktop  ", true), "C:\\Users\\user\\Desktop");
  // The ".." step is resolved before the path comes back: Documents/../Desktop under /home/bob
  // ends as /home/bob/Desktop.
  EXPECT_EQ(zantorRemoteInitialFolder("/home/bob", "Documents/../Desktop", false), "/home/bob/Desktop");
  // The remote side takes a name, not a path. Lower-case "documents" and "Pictures" both end as
  // "Downloads", while " Desktop " is recognised after trimming.
  EXPECT_EQ(zantorRemoteRemoteFolder("documents"), "Downloads");
  EXPECT_EQ(zantorRemoteRemoteFolder("Pictures"), "Downloads");
  EXPECT_EQ(zantorRemoteRemoteFolder(" Desktop "), "Desktop");
}

class Downloads : public ::testing::Test, public testing::CoreScope {};

TEST_F(Downloads, FallsBackToTheProfileFolder) {
  const char* old = std::getenv("USERPROFILE");
  // The value is copied because setenv and unsetenv may invalidate the pointer from getenv.
  // Afterwards old serves just to tell whether the variable was set.
  std::string saved = old ? old : "";
  unsetenv("USERPROFILE");
  // With no profile folder and no DownloadsFolder registered, the result is the bare relative
  // name.
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "Downloads");
  setenv("USERPROFILE", "C:\\Users\\ann", 1);
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "C:\\Users\\ann\\Downloads");
  // USERPROFILE still points at ann here, so the next result proves that a registered
  // DownloadsFolder comes before the profile folder.
  scope->locator().put(
      std::make_shared<DownloadsFolder>(DownloadsFolder{[] { return std::optional<std::string>("E:\\Dl"); }}));
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "E:\\Dl");
  // The environment belongs to the whole process, so a changed value would leak into tests that
  // run later.
  if (old)
    setenv("USERPROFILE", saved.c_str(), 1);
  else
    unsetenv("USERPROFILE");
}

// A window with the file-transfer models asks the platform, which knows where the user moved
// the folder to.
TEST_F(Downloads, TheFileTransferWindowAsksThePlatformWhereTheFolderIs) {
  installFileTransferModels(*scope);
  ASSERT_TRUE(scope->locator().isRegistered<DownloadsFolder>());
  // Set after the models are installed, so the test also shows that the folder is looked up when
  // asked for, not at installation.
  setenv("ZANTORREMOTE_DOWNLOADS_DIR", "D:\\Moved\\Downloads", 1);
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "D:\\Moved\\Downloads");
  unsetenv("ZANTORREMOTE_DOWNLOADS_DIR");
}

class Section : public ::testing::Test, public testing::CoreScope {
protected:
  // A fixed Downloads folder and known stored options are in place before a section is built, so
  // what it loads does not depend on the machine.
  void SetUp() override {
    scope->locator().put(std::make_shared<DownloadsFolder>(
        DownloadsFolder{[] { return std::optional<std::string>("C:\\Users\\ann\\Downloads"); }}));
    testing::await(bind().mainSetLocalOption(kLocalFolderOption, ""));
    // "Pictures" is a stored value the section does not keep: it shows "Downloads" instead, which
    // the first test checks.
    testing::await(bind().mainSetLocalOption(kRemoteFolderOption, "Pictures"));
  }
  template <class W>
  W* child(ZantorRemoteFileSettings& s, const char* name) {
    // findChild gives null when no child has this type and object name. The tests use the result
    // directly, so renaming a widget crashes them.
    return s.findChild<W*>(name);
  }
};

TEST_F(Section, ShowsTheDownloadsFolderOnceKnownAndSavesIt) {
  ZantorRemoteFileSettings section(*scope, true);
  EXPECT_EQ(section.remote(), "Downloads");
  // The local folder arrives through the event loop, so the field is read after loading has ended.
  ASSERT_TRUE(testing::pumpUntil([&] { return !section.loading(); }));
  auto* field = child<QLineEdit>(section, "localFolder");
  EXPECT_EQ(field->text().toStdString(), "C:\\Users\\ann\\Downloads");
  // Emits the signal a user's pick would send, without moving the current index. Entry 0 is the
  // one stored as "Desktop".
  child<QComboBox>(section, "remoteFolder")->activated(0);
  field->setText("  Documents\\Work  ");
  child<QPushButton>(section, "saveFolders")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return section.saved(); }));
  // The spaces typed around the path are gone, but it is stored relative, not joined to the home
  // folder.
  EXPECT_EQ(bind().mainGetLocalOption(kLocalFolderOption), "Documents\\Work");
  EXPECT_EQ(bind().mainGetLocalOption(kRemoteFolderOption), "Desktop");
  EXPECT_FALSE(child<QLabel>(section, "saved")->isHidden());
}

TEST_F(Section, WhileSavingEverythingIsOffAndAFailureSaysSo) {
  ZantorRemoteFileSettings section(*scope, true);
  ASSERT_TRUE(testing::pumpUntil([&] { return !section.loading(); }));
  // The core's answer comes through the loop at the earliest: until then the save runs.
  child<QPushButton>(section, "saveFolders")->click();
  EXPECT_TRUE(section.saving());
  EXPECT_FALSE(child<QLineEdit>(section, "localFolder")->isEnabled());
  EXPECT_FALSE(child<QToolButton>(section, "chooseLocalFolder")->isEnabled());
  EXPECT_FALSE(child<QComboBox>(section, "remoteFolder")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(section, "saveFolders")->isEnabled());
  EXPECT_EQ(child<QPushButton>(section, "saveFolders")->text().toStdString(), "Saving…");
  // The first save has to end before the failing reply is scripted below, or it could receive that
  // reply itself.
  ASSERT_TRUE(testing::pumpUntil([&] { return !section.saving(); }));

  ZantorRemoteFileSettings other(*scope, true);
  ASSERT_TRUE(testing::pumpUntil([&] { return !other.loading(); }));
  core.script("main_set_local_option",
              {{"replies", nlohmann::json::array({nlohmann::json::array({1, "IO", "disk full"})})}});
  child<QPushButton>(other, "saveFolders")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return other.error().has_value(); }));
  // The core's own text, "disk full", does not reach the user.
  EXPECT_EQ(*other.error(), "Could not save settings. Please try again.");
  EXPECT_FALSE(other.saving());
  core.reset();
}

}  // namespace
}  // namespace zr
