#include "transfer/terminal/terminal_model.h"
#include "transfer/terminal/terminal_view.h"

#include "testing/pump.h"
#include "testing/session_fixture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

namespace zr {
namespace {

using testing::kLinuxPeer;

class TerminalShell : public testing::SessionWindow {
protected:
  bool shows(TerminalModel& model, const std::string& text) {
    auto& t = model.terminal();
    for (int row = 0; row < t.lineCount(); ++row)
      if (t.lineText(row) == text) return true;
    return false;
  }
  bool until(const std::function<bool()>& done) {
    return testing::pumpTicking([this] { clock->advance(std::chrono::milliseconds(0)); }, done, 20000);
  }
  // A terminal tab's model and view over the Linux peer's shell.
  TerminalView* openTab(std::shared_ptr<FFI>& ffi, std::shared_ptr<TerminalModel>& model) {
    ffi = TerminalConnectionManager::of(*scope).getConnection(kLinuxPeer);
    model = std::make_shared<TerminalModel>(*ffi, 1);
    ffi->registerTerminalModel(1, model);
    return new TerminalView(model->terminal(), model->terminalController(), *clock, root);
  }
  void closeTab(const std::shared_ptr<FFI>& ffi, const std::shared_ptr<TerminalModel>& model, TerminalView* view) {
    delete view;
    ffi->unregisterTerminalModel(1);
    model->dispose();
    TerminalConnectionManager::of(*scope).releaseConnection(kLinuxPeer);
    ASSERT_TRUE(idle());
  }
};

TEST_F(TerminalShell, ATerminalToASimulatedPeerRunsARealShellAndTheViewShowsItsOutput) {
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<TerminalModel> model;
  auto* view = openTab(ffi, model);
  view->setGeometry(0, 0, 800, 480);
  view->show();
  view->setFocus();
  // Typed before the terminal opened: buffered, then sent.
  QTest::keyClicks(view, "echo hel");
  QTest::keyClicks(view, "lo");
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return model->isOpened(); })) << "the terminal did not open";
  ASSERT_TRUE(until([&] { return shows(*model, "hello"); })) << model->terminal().lineText(0);
  EXPECT_GT(model->terminal().cols(), 80);  // the view's size, not the first one
  // The shell sees the view's size and runs in the peer's sandbox folder.
  QTest::keyClicks(view, "stty size; basename \"$PWD\"");
  QTest::keyClick(view, Qt::Key_Return);
  const std::string size =
      std::to_string(model->terminal().rows()) + " " + std::to_string(model->terminal().cols());
  ASSERT_TRUE(until([&] { return shows(*model, size) && shows(*model, kLinuxPeer); }));
  // The view paints what the emulator holds.
  const QImage shot = view->grab().toImage();
  EXPECT_EQ(shot.pixelColor(view->width() - 2, view->height() - 2), QColor(0x1E, 0x1E, 0x1E));
  bool closed = false;
  model->onClosed = [&] { closed = true; };
  QTest::keyClicks(view, "exit 3");
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return closed; }));
  EXPECT_TRUE(shows(*model, "Terminal closed with exit code: 3"));
  closeTab(ffi, model, view);
}

TEST_F(TerminalShell, ANormalMouseReportReachesTheProgramAsSingleBytes) {
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<TerminalModel> model;
  auto* view = openTab(ffi, model);
  view->setGeometry(0, 0, view->cellWidth() * 150, view->cellHeight() * 20);
  view->show();
  ASSERT_TRUE(until([&] { return model->isOpened(); }));
  // The program turns press-and-release tracking on only once its input is raw, then reads both reports.
  QTest::keyClicks(view, "stty raw -echo; printf '\\033[?1000h'; head -c 12 | od -An -tu1; stty sane");
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return model->terminal().mouseMode() == MouseMode::pressAndRelease; }));
  const QPoint at = view->pointOf(CellPos{110, model->terminal().cursor().row}) + QPoint(1, 1);
  QTest::mouseClick(view, Qt::LeftButton, {}, at);
  // Column 110 is 111 + 32 = 143: one byte, not the two of a UTF-8 sequence.
  auto readBack = [&] {
    auto& t = model->terminal();
    for (int row = 0; row < t.lineCount(); ++row)
      if (t.lineText(row).find("77  32 143") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(until(readBack)) << model->terminal().lineText(model->terminal().cursor().row);
  closeTab(ffi, model, view);
}


// `yes` floods the real shell: the scroll-back fills and stays within its bound, and an
// interrupt and the next command still get through while it runs.
TEST_F(TerminalShell, AFloodingProgramFillsTheScrollBackAndTheShellStillAnswers) {
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<TerminalModel> model;
  auto* view = openTab(ffi, model);
  view->setGeometry(0, 0, view->cellWidth() * 80, view->cellHeight() * 24);
  view->show();
  view->setFocus();
  ASSERT_TRUE(until([&] { return model->isOpened(); }));
  QTest::keyClicks(view, "yes");
  QTest::keyClick(view, Qt::Key_Return);
  auto& t = model->terminal();
  ASSERT_TRUE(until([&] { return t.scrollbackLines() == t.maxLines() - t.rows(); })) << t.scrollbackLines();
  EXPECT_LT(t.scrollbackBytes(), size_t{10} * 1024 * 1024);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClicks(view, "echo after''wards");
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return shows(*model, "afterwards"); })) << t.lineText(t.cursor().row);
  EXPECT_EQ(t.scrollbackLines(), t.maxLines() - t.rows());
  closeTab(ffi, model, view);
}

}  // namespace
}  // namespace zr
