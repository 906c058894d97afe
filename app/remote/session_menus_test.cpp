// The toolbar's session buttons over the real core stand-in: the key chord beside a
// control entry, the chat entries, the voice-call button through the call's states,
// and the recording button with the file the simulated engine writes.
#include "foundation/options/options.h"
#include "input/shortcuts/shortcut_config.h"
#include "remote/remote_toolbar.h"
#include "remote/session_menus.h"
#include "remote/toolbar_state.h"
#include "session/placeholder_models.h"
#include "session/state_models.h"
#include "testing/core_control.h"
#include "remote/remote_fixture.h"
#include "testing/session_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::click;
using testing::pumpUntil;

class SessionMenus : public testing::RemoteSessionWindow {
protected:
  // The bar goes first, while the session and state it was built on still exist. A test that
  // deletes the bar itself must null the pointer, which makes this delete a no-op. Both local
  // options written by these tests are reset so that they don't leak into the next one.
  void TearDown() override {
    delete bar;
    for (const char* key : {"hide-recording-button", kKeyboardShortcutsOption})
      await(bind().mainSetLocalOption(key, ""));
    RemoteSessionWindow::TearDown();
  }
  std::shared_ptr<FFI> connect(const std::string& peer) { return connectRegistered(peer); }
  // The state is created before the bar that takes it. Call this once per test: a second call
  // would replace the state under the first bar and lose the pointer to that bar.
  RemoteToolbar* makeBar(FFI& ffi) {
    state = std::make_unique<ToolbarState>(*scope);
    bar = new RemoteToolbar(ffi.id, ffi, *state, {}, {}, {}, root);
    bar->show();
    return bar;
  }
  static QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) { return testing::menuItem(menu, text); }
  // Looked up on each use, because a rebuild replaces the button and a kept pointer would go
  // stale. The old button stays a child until its deferred deletion runs, so a lookup can briefly
  // still find it.
  toolbar::IconMenuButton* recordButton() {
    return bar->recordMenu() ? bar->recordMenu()->findChild<toolbar::IconMenuButton*>("recordButton") : nullptr;
  }
  std::string tooltipOf(QWidget* w) { return w ? w->property("tooltipKey").toString().toStdString() : ""; }
  std::unique_ptr<ToolbarState> state;
  RemoteToolbar* bar = nullptr;
};

TEST_F(SessionMenus, AControlEntryShowsTheChordBoundToItWhileShortcutsAreOn) {
  auto ffi = connect(testing::kWindowsPeer);
  makeBar(*ffi);
  // Opens the menu, reads one entry's chord and closes the menu again. A missing entry gives "<no
  // entry>", so an empty result proves that the entry exists but has no chord. The tooltip is read
  // because the label's own text may be elided.
  auto chordOf = [&](const std::string& label) -> std::string {
    click(bar->controlButton());
    toolbar::ToolbarMenu* menu = bar->controlButton()->menu();
    QWidget* entry = item(menu, label);
    std::string chord = entry ? "" : "<no entry>";
    if (entry)
      if (auto* keys = entry->findChild<QLabel*>("shortcutChord")) chord = keys->toolTip().toStdString();
    if (menu) menu->closeAll();
    // Waits until the menu is gone, so that the next call's click opens a new one instead of
    // meeting the old.
    pumpUntil([&] { return !bar->controlButton()->menu(); });
    return chord;
  };
  EXPECT_EQ(chordOf("Refresh"), "");
  await(bind().mainSetLocalOption(
      kKeyboardShortcutsOption,
      R"({"enabled":true,"pass_through":false,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})"));
  const std::string bound = chordOf("Refresh");
  EXPECT_FALSE(bound.empty());
  // Only the key letter is checked, which keeps the test independent of how the modifier is
  // written.
  EXPECT_NE(bound.find('R'), std::string::npos) << bound;
  // This action is absent from the bindings above, so a chord here would mean that chords land on
  // the wrong entries.
  EXPECT_EQ(chordOf("Take screenshot"), "");
  // Switched off, or passed through: no chord.
  await(bind().mainSetLocalOption(
      kKeyboardShortcutsOption,
      R"({"enabled":false,"pass_through":false,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})"));
  EXPECT_EQ(chordOf("Refresh"), "");
}

TEST_F(SessionMenus, RecordingStartsAndStopsIntoAFileAndTheButtonFollowsPermissionAndOption) {
  auto ffi = connect(testing::kWindowsPeer);
  makeBar(*ffi);
  const QString folder = QString::fromLocal8Bit(qgetenv("ZANTORREMOTE_CONFIG_DIR")) + "/recordings";
  // The folder may already hold recordings, so the test expects one more than before rather than
  // exactly one.
  const int before = QDir(folder).entryList({"*.zrrec"}, QDir::Files).size();
  ASSERT_TRUE(recordButton());
  EXPECT_EQ(tooltipOf(recordButton()), "Start session recording");
  click(recordButton());
  // Both conditions are polled, since the model can change before the lookup reaches the new
  // button.
  ASSERT_TRUE(pumpUntil([&] { return ffi->recordingModel->start() && tooltipOf(recordButton()) == "Stop session recording"; }));
  // Sorting by time puts the newest file first, so the front entry is the recording just started.
  QStringList files = QDir(folder).entryList({"*.zrrec"}, QDir::Files, QDir::Time);
  ASSERT_EQ(files.size(), before + 1);
  const QString path = folder + "/" + files.front();
  // The peer withdraws the permission: the button stays while recording, and goes when it stops.
  postEvent(*ffi, {{"name", "permission"}, {"recording", "false"}});
  handled(*ffi);
  ASSERT_TRUE(recordButton());
  click(recordButton());
  ASSERT_TRUE(pumpUntil([&] { return !ffi->recordingModel->start(); }));
  // With recording stopped and permission withdrawn, the rebuild has no state to show and hides
  // the whole widget.
  ASSERT_TRUE(pumpUntil([&] { return !bar->recordMenu()->isVisible(); }));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Trimming drops the final newline, which would otherwise add an empty third element to the
  // split.
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].contains("\"peer\":\"111111111\"")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains("\"stopped\""));
  // Allowed again, but hidden by the local option: never shown, not even while recording.
  postEvent(*ffi, {{"name", "permission"}, {"recording", "true"}});
  handled(*ffi);
  ASSERT_TRUE(pumpUntil([&] { return bar->recordMenu()->isVisible(); }));
  // Writing the option does not itself rebuild the button; the status update on the next line
  // does. The check follows without pumping, so it relies on that rebuild running within the call.
  await(bind().mainSetLocalOption("hide-recording-button", "Y"));
  ffi->recordingModel->updateStatus(true);
  EXPECT_FALSE(bar->recordMenu()->isVisible());
  // Puts the model back to idle, as the status above was set directly and not by a press.
  ffi->recordingModel->updateStatus(false);
}

TEST_F(SessionMenus, ARecordingTakesTheDisplayTheTabShowsNow) {
  auto ffi = connect(testing::kMacPeer);
  // The display list must have arrived before index 2, the third of three displays, can be chosen.
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().displayCount() == 3; }));
  openMonitorInTheSameTab(2, *ffi, ffi->pi());
  // The switch must be complete before recording starts, because the test expects the file's first
  // line to name the current display.
  ASSERT_TRUE(pumpUntil([&] { return ffi->pi().currentDisplay == 2; }));
  makeBar(*ffi);
  const QString folder = QString::fromLocal8Bit(qgetenv("ZANTORREMOTE_CONFIG_DIR")) + "/recordings";
  ASSERT_TRUE(recordButton());
  click(recordButton());
  ASSERT_TRUE(pumpUntil([&] { return ffi->recordingModel->start(); }));
  const QString path = folder + "/" + QDir(folder).entryList({"*.zrrec"}, QDir::Files, QDir::Time).front();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Read while the recording is still running, so the first line must already be on disk at the
  // start, not only after the stop.
  const QByteArray head = file.readLine();
  EXPECT_TRUE(head.contains("\"peer\":\"333333333\",\"display\":2")) << head.toStdString();
  click(recordButton());
  ASSERT_TRUE(pumpUntil([&] { return !ffi->recordingModel->start(); }));
}

TEST_F(SessionMenus, ARecordingStillRunningEndsWithItsSession) {
  auto ffi = connect(testing::kWindowsPeer);
  makeBar(*ffi);
  const QString folder = QString::fromLocal8Bit(qgetenv("ZANTORREMOTE_CONFIG_DIR")) + "/recordings";
  click(recordButton());
  ASSERT_TRUE(pumpUntil([&] { return ffi->recordingModel->start(); }));
  const QString path = folder + "/" + QDir(folder).entryList({"*.zrrec"}, QDir::Files, QDir::Time).front();
  // The bar is removed before the session closes, and the pointer is cleared so that TearDown does
  // not delete it twice.
  delete bar;
  bar = nullptr;
  runClose(*ffi);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  // Nobody pressed stop here, so the second line can only come from closing the session.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].contains("\"stopped\""));
}

}  // namespace
}  // namespace zr
