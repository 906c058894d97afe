// The keyboard layout chooser over the real core stand-in: when it is offered,
// what a choice stores, and that choosing keeps the dialog open.
#include "testing/dialog_fixture.h"
#include "input/kb_layout_chooser.h"
#include "foundation/ui/svg_image.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::pumpUntil;

class Chooser : public ::testing::Test {
protected:
  testing::DialogWindow window;
  // Waits for the write to finish, so the code after it reads the new type from the core.
  void store(const std::string& type) { testing::await(window.bind().setLocalKbLayoutType(type)); }
  // Gives null while no chooser is in the window, which lets a test poll for its appearance.
  KBLayoutTypeChooser* shown() { return window.root()->findChild<KBLayoutTypeChooser*>(); }
};

TEST_F(Chooser, OnlyAMacPeerWithoutAStoredTypeIsAsked) {
  EXPECT_EQ(getLocalPlatformForKBLayoutType("Mac OS"), "Windows");
  for (const char* platform : {"Windows", "Linux", "Android", ""}) {
    EXPECT_EQ(getLocalPlatformForKBLayoutType(platform), "") << platform;
    // These calls must open nothing; the check for an empty tag list further down covers them as
    // well as the call for the Mac peer.
    showKBLayoutTypeChooserIfNeeded(window.scope(), platform, window.manager());
  }
  store("ISO");
  showKBLayoutTypeChooserIfNeeded(window.scope(), "Mac OS", window.manager());
  EXPECT_TRUE(window.manager().tags().empty());
  // The observable was refreshed from the core although no dialog was shown.
  EXPECT_EQ(KBLayoutType::of(window.scope())(), "ISO");
}

TEST_F(Chooser, AChoiceIsStoredFramedAndTheDialogStaysOpen) {
  store("");
  showKBLayoutTypeChooserIfNeeded(window.scope(), "Mac OS", window.manager());
  ASSERT_TRUE(pumpUntil([&] { return shown() != nullptr; }));
  KBLayoutTypeChooser* chooser = shown();
  // This is the fixed size buildDialog passes to the chooser.
  EXPECT_EQ(chooser->size(), QSize(360, 200));
  // Both keyboard pictures are found among the program's resources.
  const auto pictures = chooser->findChildren<SvgImage*>();
  ASSERT_EQ(pictures.size(), 2);
  for (const SvgImage* picture : pictures) EXPECT_TRUE(picture->isValid()) << picture->path().toStdString();
  bool titled = false;
  for (auto* l : window.root()->findChildren<QLabel*>())
    titled = titled || l->text() == "Select local keyboard type (Windows)";
  EXPECT_TRUE(titled);
  // Neither picture is framed at first.
  EXPECT_FALSE(chooser->frameOf("ISO")->property("chosen").toBool());
  EXPECT_FALSE(chooser->frameOf("Not ISO")->property("chosen").toBool());

  chooser->radioOf("Not ISO")->click();
  // The click merely starts a task, so the event loop has to run until the stored type comes back
  // through the observable.
  ASSERT_TRUE(pumpUntil([&] { return chooser->frameOf("Not ISO")->property("chosen").toBool(); }));
  EXPECT_TRUE(chooser->radioOf("Not ISO")->isChecked());
  EXPECT_FALSE(chooser->radioOf("ISO")->isChecked());
  EXPECT_EQ(window.bind().getLocalKbLayoutType(), "Not ISO");
  // One open dialog remains: storing a choice does not close it.
  EXPECT_EQ(window.manager().tags().size(), 1u);

  // The picture chooses too; Close ends the dialog.
  auto* face = chooser->findChild<QAbstractButton*>("kbImage ISO");
  // The lookup uses the object name the constructor builds from "kbImage " and the type.
  ASSERT_TRUE(face);
  face->click();
  ASSERT_TRUE(pumpUntil([&] { return window.bind().getLocalKbLayoutType() == "ISO"; }));
  // A separate wait is needed because the core has the new type before storeChoice sets the
  // observable.
  ASSERT_TRUE(pumpUntil([&] { return chooser->radioOf("ISO")->isChecked(); }));
  QAbstractButton* close = nullptr;
  // The button is found by its label, so this relies on "Close" being shown untranslated.
  for (auto* b : window.root()->findChildren<QAbstractButton*>())
    if (b->text() == "Close") close = b;
  ASSERT_TRUE(close);
  close->click();
  EXPECT_TRUE(pumpUntil([&] { return window.manager().tags().empty(); }));
}

}  // namespace
}  // namespace zr
