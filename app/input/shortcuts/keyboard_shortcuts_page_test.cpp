/*
 * Drives the page through its real widgets against a scripted core. A typical test fills the
 * store, opens the page, clicks and presses keys, then compares labels and the exact stored text.
 * Writes are asynchronous, so a test pumps the event loop until the result shows before it reads
 * the store. The fixture looks widgets up by object name on each call, because a rebuild replaces
 * the rows. The last test feeds RecordingState directly, without a window.
 */
#include "input/shortcuts/keyboard_shortcuts_card.h"
#include "input/shortcuts/keyboard_shortcuts_page.h"
#include "input/shortcuts/shortcut_config.h"
#include "input/shortcuts/shortcut_display.h"
#include "input/shortcuts/shortcut_model.h"
#include "input/shortcuts/shortcut_store_fixture.h"

#include "testing/dialog_fixture.h"
#include "testing/flows.h"
#include "testing/pump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace zr {
namespace {

using testing::DialogWindow;
using OJson = nlohmann::ordered_json;

// Compared as raw text after a reset, so the order of entries and fields counts too.
const char* kDefaults = testing::kDefaultBindingsText;

class ShortcutsPage : public testing::StoredShortcuts {
protected:
  // Belongs to the root widget once open() has added it. The settings test points it at a page
  // that the card created.
  DesktopKeyboardShortcutsPage* page = nullptr;

  // Keeps the stored field order. It throws on text that is not JSON, so an unreadable store has
  // to be compared through stored().
  OJson storedJson() { return OJson::parse(stored()); }

  void open() {
    page = new DesktopKeyboardShortcutsPage(w.scope(), w.manager());
    w.root()->layout()->addWidget(page);
    QApplication::processEvents();
  }
  // On the fixture's fresh store, switching on also fills in the default bindings, which the chord
  // checks rely on.
  void enableDefaults() { testing::runFlow(w.scope(), ShortcutModel::setEnabled(w.scope(), true)); }

  int rows() { return int(page->findChildren<QWidget*>("shortcutRow").size()); }
  // An empty string means there is no such row; an action that has a row but no chord gives "—".
  QString chord(const std::string& id) {
    auto* l = page->findChild<QLabel*>(QString::fromStdString("chord:" + id));
    return l ? l->text() : QString();
  }
  QPushButton* pageButton(const std::string& name) { return page->findChild<QPushButton*>(QString::fromStdString(name)); }

  QWidget* dialog() { return testing::topLayer(w.root()); }
  // Null when no dialog is open, which the Escape test uses as the sign that it has closed.
  QWidget* recorder() {
    auto* d = dialog();
    return d ? d->findChild<QWidget*>("shortcutRecorder") : nullptr;
  }
  QString combo() { return testing::labelText(dialog(), "recordingCombo"); }
  QString status() { return testing::labelText(dialog(), "recordingStatus"); }
  // The same button goes by either name, depending on whether the recorded chord has a conflict.
  QAbstractButton* save() {
    auto* b = testing::button(dialog(), "Save");
    return b ? b : testing::button(dialog(), "Replace");
  }
  // The dialog is opened by a coroutine and the recorder takes the focus again in a queued call,
  // so both are awaited before keys are sent. A failed ASSERT here leaves only this helper, not
  // the test that called it.
  void edit(const std::string& id) {
    pageButton("edit:" + id)->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return recorder() != nullptr; }));
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::focusWidget() == recorder(); }));
  }
  // The modifiers are those the event reports, so a chord can be sent as one press without
  // pressing its modifier keys first.
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyPress(recorder(), Qt::Key(key), mods); }
  void release(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyRelease(recorder(), Qt::Key(key), mods);
  }
  // Until the write that the dialog's result started has landed and the page shows it.
  void waitStored(const std::function<bool()>& done) {
    // Waits on what the page shows, which comes after the write, so the store can be read once
    // this returns.
    ASSERT_TRUE(testing::pumpUntil([&] { return done(); }));
    QApplication::processEvents();
  }
};

TEST_F(ShortcutsPage, ListsEveryOfferedActionWithItsChordWhileEnabled) {
  open();
  // Shortcuts start switched off, so the page has its description but no rows.
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(testing::labelText(page, "shortcutPageDescription").toStdString(),
            "Bind a key combination to each session action below. Each binding must include at least one modifier.");
  enableDefaults();
  // The page does not watch the switch, so a change made elsewhere shows only after a rebuild.
  page->body()->rebuild();
  // One row for each action offered, in groups and subgroups alike; the number changes when an
  // action is added, here and in the settings test.
  EXPECT_EQ(rows(), 54);
  EXPECT_EQ(chord("send_ctrl_alt_del"), "Ctrl+Alt+Shift+Del");
  EXPECT_EQ(chord("switch_display_next"), "Ctrl+Alt+Shift+Right");
  // An action without a default chord keeps its row and edit button but gets no clear button.
  EXPECT_EQ(chord("refresh"), QString::fromUtf8("—"));
  EXPECT_TRUE(pageButton("clear:screenshot"));
  EXPECT_FALSE(pageButton("clear:refresh"));
  // An action that is not offered has no row at all, and so no edit button.
  EXPECT_FALSE(pageButton("edit:reset_canvas"));
}

TEST_F(ShortcutsPage, PassThroughHidesChordsFromMenusButNotFromThePage) {
  enableDefaults();
  testing::runFlow(w.scope(), ShortcutModel::setPassThrough(w.scope(), true));
  open();
  EXPECT_EQ(chord("screenshot"), "Ctrl+Alt+Shift+P");
  // The default argument respects pass-through; the false in the next check ignores it, as the
  // page does.
  EXPECT_EQ(ShortcutDisplay::of(w.scope()).formatFor("screenshot"), std::nullopt);
  EXPECT_EQ(ShortcutDisplay::of(w.scope()).formatFor("screenshot", false), "Ctrl+Alt+Shift+P");
  testing::runFlow(w.scope(), ShortcutModel::setPassThrough(w.scope(), false));
  EXPECT_EQ(ShortcutDisplay::of(w.scope()).formatFor("screenshot"), "Ctrl+Alt+Shift+P");
}

TEST_F(ShortcutsPage, RecordingAChordAnotherActionHoldsOffersToReplaceIt) {
  enableDefaults();
  open();
  edit("toggle_view_only");
  EXPECT_EQ(testing::labelText(dialog(), "recordingTitle").toStdString(), "Set shortcut: View Mode");
  EXPECT_EQ(combo().toStdString(), "Press a key combination...");
  // Nothing has been pressed yet, so the prompt stands in for the chord and there is nothing to
  // save.
  EXPECT_FALSE(save()->isEnabled());
  press(Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(combo().toStdString(), "Ctrl+Alt+Shift+Del");
  EXPECT_EQ(status().toStdString(), "⚠ Already bound to \"Insert Ctrl + Alt + Del\"");
  ASSERT_TRUE(testing::button(dialog(), "Replace"));
  EXPECT_EQ(testing::button(dialog(), "Replace")->text().toStdString(), "Replace");
  testing::button(dialog(), "Replace")->click();
  waitStored([&] { return chord("toggle_view_only") == "Ctrl+Alt+Shift+Del"; });
  const OJson bindings = storedJson()["bindings"];
  // Counts the entries with this key to show that the former holder lost its chord and does not
  // share it.
  int withChord = 0;
  for (const auto& b : bindings) withChord += b["key"] == "delete";
  EXPECT_EQ(withChord, 1);
  // Ctrl is stored as "primary", and the changed action moves to the end of the list.
  EXPECT_EQ(bindings.back().dump(),
            R"({"action":"toggle_view_only","mods":["primary","alt","shift"],"key":"delete"})");
  EXPECT_EQ(bindings.size(), 9u);
  EXPECT_EQ(chord("send_ctrl_alt_del"), QString::fromUtf8("—"));
}

TEST_F(ShortcutsPage, TheChordIsWhatIsHeldWhenItsKeyGoesDown) {
  enableDefaults();
  open();
  edit("refresh");
  // A modifier alone is shown as held but does not yet make a chord.
  press(Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(combo().toStdString(), "Ctrl");
  press(Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(combo().toStdString(), "Ctrl+P");
  EXPECT_EQ(status().toStdString(), "✓ Valid");
  // Letting go of the keys does not undo the capture, so the chord can be saved with no key held.
  release(Qt::Key_P, Qt::ControlModifier);
  release(Qt::Key_Control);
  EXPECT_EQ(combo().toStdString(), "Ctrl+P");
  EXPECT_TRUE(save()->isEnabled());

  // Ctrl still held, then a key that cannot be bound drops the captured one.
  press(Qt::Key_F13, Qt::ControlModifier);
  EXPECT_EQ(combo().toStdString(), "Ctrl");
  EXPECT_EQ(status().toStdString(), "✗ \"F13\" can't be used as a shortcut.");
  EXPECT_FALSE(save()->isEnabled());
  // The event reports only Shift, so the label drops Ctrl; the refusal of F13 gives way to the
  // prompt.
  press(Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(combo().toStdString(), "Shift");
  EXPECT_EQ(status().toStdString(), "Press a key combination...");

  // A key without a modifier is shown, but it cannot be saved.
  press(Qt::Key_P);
  EXPECT_EQ(combo().toStdString(), "P");
  EXPECT_EQ(status().toStdString(), "✗ Must include at least one modifier: Ctrl / Alt / Shift");
  EXPECT_FALSE(save()->isEnabled());

  // Tab and Enter are keys like any other here: no focus move, no button.
  press(Qt::Key_Tab, Qt::AltModifier);
  EXPECT_EQ(combo().toStdString(), "Alt+Tab");
  press(Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(combo().toStdString(), "Alt+Enter");
  // Tab was recorded and did not move the focus off the recorder.
  EXPECT_EQ(QApplication::focusWidget(), recorder());
  save()->click();
  waitStored([&] { return chord("refresh") == "Alt+Enter"; });
  EXPECT_EQ(storedJson()["bindings"].back().dump(), R"({"action":"refresh","mods":["alt"],"key":"enter"})");
}

TEST_F(ShortcutsPage, EscapeCancelsAndItsOwnChordIsNoConflict) {
  enableDefaults();
  open();
  // Taken as raw text, so that even a rewrite with the same meaning but another layout would show.
  const std::string before = stored();
  edit("screenshot");
  // This is the action's own default chord; its own entry must not count as a conflict.
  press(Qt::Key_P, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(status().toStdString(), "✓ Valid");
  press(Qt::Key_Escape);
  ASSERT_TRUE(testing::pumpUntil([&] { return recorder() == nullptr; }));
  ASSERT_TRUE(w.idle());  // a store would have reached the core by then
  EXPECT_EQ(stored(), before);
}

TEST_F(ShortcutsPage, ClearAndResetKeepTheSwitchesAndUnknownKeys) {
  // Besides a good binding the store holds an unknown field and an entry with a modifier the page
  // does not keep.
  store(R"({"enabled":true,"pass_through":true,"extra":[1],"bindings":[{"action":"refresh","mods":["alt"],"key":"r"},)"
        R"({"action":"bad","mods":["meta"],"key":"r"}]})");
  open();
  pageButton("clear:refresh")->click();
  waitStored([&] { return chord("refresh") == QString::fromUtf8("—"); });
  // Clearing "refresh" also loses the "bad" entry, since only readable bindings are written back.
  // The switches and "extra" keep their values and places.
  EXPECT_EQ(stored(), R"({"enabled":true,"pass_through":true,"extra":[1],"bindings":[]})");

  pageButton("resetToDefaults")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return testing::button(dialog(), "OK") != nullptr; }));
  EXPECT_EQ(testing::buttonKeys(dialog()), (std::vector<std::string>{"Cancel", "OK"}));
  testing::button(dialog(), "Cancel")->click();
  ASSERT_TRUE(w.idle());
  // After Cancel the list is still empty, so the defaults were not written.
  EXPECT_EQ(storedJson()["bindings"], OJson::array());

  pageButton("resetToDefaults")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return testing::button(dialog(), "OK") != nullptr; }));
  testing::button(dialog(), "OK")->click();
  waitStored([&] { return chord("screenshot") == "Ctrl+Alt+Shift+P"; });
  // The reset fills in the bindings alone: everything before them is the text from the start of
  // the test.
  EXPECT_EQ(stored(), std::string(R"({"enabled":true,"pass_through":true,"extra":[1],"bindings":)") + kDefaults + "}");
}

TEST_F(ShortcutsPage, AnUnreadableStoreIsReplacedByTheFirstEdit) {
  store("not json at all");
  open();
  EXPECT_EQ(rows(), 0);
  // Calls the operation directly, because a page with shortcuts off has no row to click.
  testing::runFlow(w.scope(), page->body()->setBinding("refresh", OJson::parse(R"({"action":"refresh","mods":["alt"],"key":"r"})"),
                                                       std::nullopt));
  // The unreadable text is gone; the missing switch is written as false, ahead of the bindings.
  EXPECT_EQ(stored(), R"({"enabled":false,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})");
}

TEST_F(ShortcutsPage, TheSettingsCardSwitchesShortcutsAndOpensThePage) {
  auto* settings = buildShortcutsSettingsPage(w.scope(), w.manager());
  w.root()->layout()->addWidget(settings);
  QApplication::processEvents();
  auto* enable = settings->findChild<QCheckBox*>("enableKeyboardShortcuts");
  ASSERT_TRUE(enable);
  EXPECT_FALSE(enable->isChecked());
  // The pass-through switch exists only while shortcuts are on.
  EXPECT_FALSE(settings->findChild<QCheckBox*>("shortcutsPassThrough"));
  enable->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return settings->findChild<QCheckBox*>("shortcutsPassThrough") != nullptr; }));
  // The first 16 characters are exactly {"enabled":true, and the rest is not checked here.
  EXPECT_EQ(stored().substr(0, 16), R"({"enabled":true,)");
  EXPECT_EQ(settings->findChild<InfoTooltipIcon*>()->tip().toStdString(),
            "When on, every bound combination is forwarded to the remote. Useful when a binding collides with "
            "something you need on the remote.");
  settings->findChild<QCheckBox*>("shortcutsPassThrough")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return ShortcutModel::isPassThrough(w.scope()); }));

  settings->findChild<QPushButton*>("configureShortcuts")->click();
  // Relies on the settings page being a QStackedWidget, with the opened page as its current
  // widget.
  auto* route = static_cast<QStackedWidget*>(settings);
  ASSERT_TRUE(route->currentWidget()->findChild<DesktopKeyboardShortcutsPage*>());
  page = route->currentWidget()->findChild<DesktopKeyboardShortcutsPage*>();
  EXPECT_EQ(rows(), 54);
  route->currentWidget()->findChild<QPushButton*>("routeBack")->click();
  testing::flushDeletes();
  // Going back returns to the first page, which still has its switch set.
  EXPECT_EQ(route->currentIndex(), 0);
  EXPECT_TRUE(settings->findChild<QCheckBox*>("shortcutsPassThrough")->isChecked());
}

// The page's flow belongs to the page: closing it while a write waits on the core ends the
// flow at once; the write itself runs on as the window's, and nothing of the page runs when
// the core answers.
TEST_F(ShortcutsPage, ClosingThePageWhileAWriteAwaitsTheCoreEndsThePagesFlow) {
  store(R"({"enabled":true,"bindings":[{"action":"refresh","mods":["alt"],"key":"r"}]})");
  open();
  // The counts below are a baseline, so work left over from opening must be finished first.
  ASSERT_TRUE(w.idle());
  const int64_t writes = w.core().calls("main_set_local_option");
  const size_t before = w.scope().guard()->liveFlows();
  // The core now takes the call without answering, which holds the write open while the page is
  // deleted.
  w.core().script("main_set_local_option", {{"silent", true}});
  pageButton("clear:refresh")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return w.core().calls("main_set_local_option") > writes; }));
  const size_t waiting = w.scope().guard()->liveFlows();
  ASSERT_GT(waiting, before + 1) << "the page's flow and the write it waits on";

  delete page;
  page = nullptr;
  // Exactly one flow fewer: the page's own has ended, while the write still waits.
  EXPECT_EQ(w.scope().guard()->liveFlows(), waiting - 1) << "the page's flow ended with the page";

  w.core().script("main_set_local_option", nlohmann::json::object());
  // Gives the held call its answer by hand, through the port it was made with. The flow that would
  // have rebuilt the page is gone by then.
  ASSERT_TRUE(w.core().postFromCoreThread(w.core().lastPort("main_set_local_option"), nlohmann::json::array({0, nullptr})));
  ASSERT_TRUE(w.idle());
  // Back at the baseline, so the write finished too and left nothing waiting.
  EXPECT_EQ(w.scope().guard()->liveFlows(), before);
}

TEST(RecordingStateTest, OnlyTheFirstOfTwoConflictingActionsIsNamed) {
  std::vector<OJson> bindings = {
      OJson::parse(R"({"action":"refresh","mods":["alt","alt"],"key":"r"})"),
      OJson::parse(R"({"action":"screenshot","mods":["alt"],"key":"r"})"),
      OJson::parse(R"({"action":"toggle_mute","mods":["alt","shift"],"key":"r"})"),
  };
  // "refresh" lists alt twice and still matches Alt+R, so a repeated modifier makes no difference.
  // "screenshot" holds the same chord but comes second.
  RecordingState s("toggle_chat", bindings);
  RecordingKey k;
  k.physicalKey = 0x70015;  // r
  k.alt = true;
  ASSERT_TRUE(s.handle(k));
  EXPECT_EQ(s.conflictActionId(), "refresh");
  // Only the named action would be cleared; the second holder is not part of the result.
  EXPECT_EQ(s.result()->clearActionId, "refresh");
  // For "refresh" itself its own entry is passed over, so the next holder of the chord is named.
  RecordingState own("refresh", bindings);
  own.handle(k);
  EXPECT_EQ(own.conflictActionId(), "screenshot");
  // Alt Graph refuses a chord that was accepted a moment ago, although Alt is still set.
  k.altGraph = true;
  s.handle(k);
  EXPECT_EQ(s.refused(), "Alt Graph");
  EXPECT_FALSE(s.canSave());
}

}  // namespace
}  // namespace zr
