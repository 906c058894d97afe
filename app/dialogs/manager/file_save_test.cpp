/*
 * Checks the extension rule on plain strings, then runs the Qt dialog over a test window, once
 * cancelled and once accepted. The flow is started first and the event loop is pumped until the
 * dialog shows, since the future can complete only after the dialog's signals.
 */
#include "dialogs/manager/file_save.h"

#include "testing/dialog_fixture.h"
#include "testing/flows.h"

#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zr {
namespace {

using namespace zr::testing;

QCoro::Task<std::optional<std::string>> askForScreenshotFile(WindowScope& scope) {
  FileSaveRequest request{"Save as...", "screenshot_1.png", {"png"}};
  co_return co_await saveFileDialog(scope, request);
}

TEST(FileSave, TheChosenNameGetsTheFirstAllowedExtensionUnlessItHasOne) {
  const std::vector<std::string> png{"png"};
  EXPECT_EQ(withAllowedExtension("/tmp/shot", png), "/tmp/shot.png");
  EXPECT_EQ(withAllowedExtension("/tmp/shot.PNG", png), "/tmp/shot.PNG");
  EXPECT_EQ(withAllowedExtension("/tmp/shot.png.txt", png), "/tmp/shot.png.txt.png");
  EXPECT_EQ(withAllowedExtension("/tmp/shot.jpeg", {"jpg", "jpeg"}), "/tmp/shot.jpeg");
  EXPECT_EQ(withAllowedExtension("/tmp/shot", {}), "/tmp/shot");
}

TEST(FileSave, TheToolkitsDialogIsAwaitedOverTheWindow) {
  DialogWindow w;
  QTemporaryDir dir;
  for (const bool accept : {false, true}) {
    auto out = startFlow(w.scope(), askForScreenshotFile(w.scope()));
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = w.root()->findChild<QFileDialog*>()) && dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowTitle(), "Save as...");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(out->done()) << "nothing waits in a loop of its own";
    if (accept) {
      dialog->selectFile(dir.filePath("chosen"));
      // accept() is protected in QFileDialog, so it is called by name.
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      dialog->reject();
    }
    ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
    // The outer optional says that the flow returned; the inner one holds the path, or nothing
    // after a cancel.
    ASSERT_TRUE(out->value.has_value());
    if (accept) {
      EXPECT_EQ(*out->value, std::optional<std::string>(dir.filePath("chosen.png").toStdString()));
    } else {
      EXPECT_EQ(*out->value, std::nullopt);
    }
    // The closed dialog is deleted later; left alive, it could be the one findChild returns in the
    // next round.
    flushDeletes();
  }
}

}  // namespace
}  // namespace zr
