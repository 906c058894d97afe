/*
 * Drives a real view and terminal with synthetic key, mouse and wheel events and compares the
 * exact bytes the terminal would send to the remote side. Escape sequences written to the terminal
 * first put it in the mode under test, and each take() empties the collected output, so an
 * expectation covers only what came since the last one. Scrolling and repainting are tested by
 * advancing a manual clock. Reported positions count from 1, cells from 0.
 */
#include "transfer/terminal/terminal_view.h"

#include "transfer/terminal/corvidex_terminal.h"
#include "transfer/terminal/terminal_selection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <string>
#include <vector>

namespace zr {
namespace {

class TerminalViewTest : public ::testing::Test {
protected:
  // Time passes only through advance, so the scroll and repaint delays are exact and need no
  // sleeping.
  ManualClock clock;
  TerminalSelection controller;
  std::string out;
  CorvidexTerminal terminal{10000, [] { return TerminalClipboardWritePermission::denied; }, writeTerminalClipboard};
  // Declared last so that it is destroyed first: the view's destructor still uses the terminal and
  // the controller.
  std::unique_ptr<TerminalView> view;

  void SetUp() override {
    terminal.onOutput = [this](std::string_view s) { out += s; };
    view = std::make_unique<TerminalView>(terminal, controller, clock);
    view->resize(80 * 8 + 4, 24 * 16 + 4);
    // The real cell size depends on the fonts installed, so the second resize makes the grid
    // exactly 80 by 24.
    view->resize(view->cellWidth() * 80, view->cellHeight() * 24);
    view->show();
  }
  // One pixel inside the cell's corner. The row is a buffer row, so the result depends on the
  // scroll position at the time of the call.
  QPoint at(CellPos cell) { return view->pointOf(cell) + QPoint(1, 1); }
  std::string take() { return std::exchange(out, std::string()); }
};

TEST_F(TerminalViewTest, ADragInDragTrackingIsReportedPressMotionAndRelease) {
  // Mode 1002 reports motion while a button is held; 1006 selects the decimal form, where a final
  // M is a press or motion and m a release.
  terminal.write("\x1b[?1002h\x1b[?1006h");
  QTest::mousePress(view.get(), Qt::LeftButton, {}, at({9, 4}));
  EXPECT_EQ(take(), "\x1b[<0;10;5M");
  QMouseEvent move(QEvent::MouseMove, at({10, 4}), view->mapToGlobal(at({10, 4})), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view.get(), &move);
  // 32 marks motion and is added to the left button's 0; column 10 is reported as 11.
  EXPECT_EQ(take(), "\x1b[<32;11;5M");
  // Two pixels further within the same cell, which must not produce a second report.
  QMouseEvent same(QEvent::MouseMove, at({10, 4}) + QPoint(2, 2), view->mapToGlobal(at({10, 4})), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &same);
  EXPECT_EQ(take(), "");
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at({10, 4}));
  EXPECT_EQ(take(), "\x1b[<0;11;5m");
  EXPECT_FALSE(controller.hasSelection());
  EXPECT_FALSE(controller.suspendedPointerInputs());
}

TEST_F(TerminalViewTest, ModifiersAreCarriedAndTheNormalReleaseCodeKeepsThem) {
  terminal.write("\x1b[?1003h");
  const auto mods = Qt::ShiftModifier | Qt::ControlModifier;
  QTest::mousePress(view.get(), Qt::LeftButton, mods, at({0, 0}));
  // The default encoding adds 32 to each value: Shift 4 and Control 16 give 20 for the button, and
  // column and row 0 become 1 and then 33.
  EXPECT_EQ(take(), std::string("\x1b[M") + char(32 + 20) + char(33) + char(33));
  QMouseEvent move(QEvent::MouseMove, at({1, 0}), view->mapToGlobal(at({1, 0})), Qt::NoButton, Qt::LeftButton, mods);
  QApplication::sendEvent(view.get(), &move);
  // Motion adds another 32 to the modifiers' 20, hence 52 before the offset.
  EXPECT_EQ(take(), std::string("\x1b[M") + char(32 + 52) + char(34) + char(33));
  QTest::mouseRelease(view.get(), Qt::LeftButton, mods, at({1, 0}));
  // This encoding has one release code, 3, for all buttons: 32 + 3 + 20 is 55.
  EXPECT_EQ(take(), std::string("\x1b[M") + char(55) + char(34) + char(33));
}

TEST_F(TerminalViewTest, LeavingDragTrackingMidDragSendsNothingMore) {
  terminal.write("\x1b[?1002h\x1b[?1006h");
  QTest::mousePress(view.get(), Qt::LeftButton, {}, at({1, 1}));
  take();
  // The program turns tracking off between press and release, so the view has to drop the gesture
  // halfway.
  terminal.write("\x1b[?1002l");
  QMouseEvent move(QEvent::MouseMove, at({5, 1}), view->mapToGlobal(at({5, 1})), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view.get(), &move);
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at({5, 1}));
  EXPECT_EQ(take(), "");
  EXPECT_FALSE(controller.hasSelection());  // nor a local selection for that gesture
}

TEST_F(TerminalViewTest, PressAndReleaseModeReportsClicksThroughTheTerminalsHandler) {
  terminal.write("\x1b[?1000h\x1b[?1015h");
  QTest::mousePress(view.get(), Qt::LeftButton, {}, at({2, 3}));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at({2, 3}));
  // Encoding 1015 writes decimals but keeps the offset of 32 on the button: 32 is the left press,
  // 35 the release.
  EXPECT_EQ(take(), "\x1b[32;3;4M\x1b[35;3;4M");
}

TEST_F(TerminalViewTest, TheWheelOnTheAlternateScreenGoesToTheProgram) {
  terminal.write("\x1b[?1049h\x1b[?1000h\x1b[?1006h");
  QWheelEvent up(at({4, 2}), view->mapToGlobal(at({4, 2})), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.get(), &up);
  // 64 is wheel up. The Shift held during the event is not part of the report.
  EXPECT_EQ(take(), "\x1b[<64;5;3M");
  terminal.write("\x1b[?9h");  // click only: arrow keys instead
  QApplication::sendEvent(view.get(), &up);
  EXPECT_EQ(take(), "\x1b[A");
}

TEST_F(TerminalViewTest, DraggingASelectionBelowTheViewScrollsALineEvery50ms) {
  // More lines than the 24 rows, so there are saved lines to scroll through.
  for (int i = 0; i < 100; ++i) terminal.write("line " + std::to_string(i) + "\r\n");
  QWheelEvent up(at({0, 0}), view->mapToGlobal(at({0, 0})), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.get(), &up);
  ASSERT_EQ(view->scrollOffset(), 3);
  const int first = view->firstVisibleLine();
  QTest::mousePress(view.get(), Qt::LeftButton, {}, at({0, first}));
  const QPoint below(10, view->height() + 5);
  QMouseEvent move(QEvent::MouseMove, below, view->mapToGlobal(below), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.get(), &move);
  EXPECT_EQ(view->scrollOffset(), 2);  // the first step at once
  clock.advance(std::chrono::milliseconds(49));
  EXPECT_EQ(view->scrollOffset(), 2);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(view->scrollOffset(), 1);
  // Two ticks: the first brings the offset to 0, the second finds it cannot move and cancels the
  // timer.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(view->scrollOffset(), 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);  // the end of the scroll-back stops it
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, below);
  ASSERT_TRUE(controller.selection());
  EXPECT_EQ(controller.selection()->base, (CellPos{0, first}));
  // Line i sits on buffer row i, so the selected text must begin with the number of the first
  // visible line. Only the start is compared, as the end column depends on the cell width.
  const std::string head = "line " + std::to_string(first) + "\nline ";
  EXPECT_EQ(terminal.textBetween(controller.selection()->base, controller.selection()->extent).substr(0, head.size()),
            head);
}

TEST_F(TerminalViewTest, ControlCCopiesASelectionAndOtherwiseInterrupts) {
  terminal.write("copy me\r\n");
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(take(), "\x03");
  // Both ends are included, so columns 0 to 6 are the seven characters of "copy me".
  controller.setSelection(TermRange{CellPos{0, 0}, CellPos{6, 0}});
  QApplication::clipboard()->clear();
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(take(), "");
  EXPECT_EQ(QApplication::clipboard()->text(), "copy me");
  EXPECT_TRUE(controller.hasSelection());
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(take().empty());  // an ordinary key for the remote shell
  QApplication::clipboard()->setText("pasted");
  // Bracketed paste: the program asks for pasted text to be wrapped in markers, which shows that
  // the view pastes through the terminal instead of typing the characters.
  terminal.write("\x1b[?2004h");
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(take(), "\x1b[200~pasted\x1b[201~");
}


// The control characters past the letters, each from the key a user presses for it.
TEST_F(TerminalViewTest, ControlWithSymbolKeysSendsTheirControlCharacters) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::string sent;
  };
  // The NUL cases are built with an explicit length, since a literal "\0" would convert to an
  // empty string. Alt puts an escape before the control character.
  const std::vector<Case> cases = {
      {Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier, std::string(1, '\0')},
      {Qt::Key_Space, Qt::ControlModifier, std::string(1, '\0')},
      {Qt::Key_Backslash, Qt::ControlModifier, "\x1c"},
      {Qt::Key_BracketRight, Qt::ControlModifier, "\x1d"},
      {Qt::Key_AsciiCircum, Qt::ControlModifier | Qt::ShiftModifier, "\x1e"},
      {Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, "\x1f"},
      {Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, std::string("\x1b") + '\0'},
      {Qt::Key_Backslash, Qt::ControlModifier | Qt::AltModifier, "\x1b\x1c"},
  };
  for (const auto& c : cases) {
    QTest::keyClick(view.get(), c.key, c.mods);
    EXPECT_EQ(take(), c.sent) << int(c.key);
  }
}

// A click on the fifth row of the screen is reported as row 5 in every encoding, on the
// main screen with its saved lines above and on the alternate screen.
TEST_F(TerminalViewTest, MouseReportsCountRowsOnTheProgramsScreen) {
  for (int i = 0; i < 100; ++i) terminal.write("line " + std::to_string(i) + "\r\n");
  // Without saved lines buffer rows and screen rows would be equal, and the test could not tell
  // them apart.
  ASSERT_GT(terminal.scrollbackLines(), 50);
  struct Case {
    const char* mode;
    std::string press;
    std::string release;
  };
  // Cell 9, 4 is reported as 10, 5. The 1005 form matches the default one here because such small
  // values still take a single byte.
  const std::vector<Case> cases = {
      {"", std::string("\x1b[M") + char(32) + char(32 + 10) + char(32 + 5),
       std::string("\x1b[M") + char(35) + char(32 + 10) + char(32 + 5)},
      {"\x1b[?1005h", std::string("\x1b[M") + char(32) + char(32 + 10) + char(32 + 5),
       std::string("\x1b[M") + char(35) + char(32 + 10) + char(32 + 5)},
      {"\x1b[?1006h", "\x1b[<0;10;5M", "\x1b[<0;10;5m"},
      {"\x1b[?1015h", "\x1b[32;10;5M", "\x1b[35;10;5M"},
  };
  for (const bool alternate : {false, true}) {
    terminal.write(alternate ? "\x1b[?1049h" : "\x1b[?1049l");
    for (const auto& c : cases) {
      // The other encodings are switched off first, so each case runs with its own alone.
      terminal.write(std::string("\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1000h") + c.mode);
      // Worked out after the screen switch, because the first visible line differs between the two
      // buffers.
      const CellPos cell{9, view->firstVisibleLine() + 4};
      QTest::mousePress(view.get(), Qt::LeftButton, {}, at(cell));
      QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(cell));
      EXPECT_EQ(take(), c.press + c.release) << alternate << " " << c.mode;
    }
    // Drag tracking reports its press, motion and release on the same rows.
    terminal.write("\x1b[?1002h\x1b[?1006h");
    const int first = view->firstVisibleLine();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at({9, first + 4}));
    QMouseEvent move(QEvent::MouseMove, at({9, first + 6}), view->mapToGlobal(at({9, first + 6})), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at({9, first + 6}));
    // The move skips a row, from 5 to 7, and gives a single motion report for the cell it lands
    // on.
    EXPECT_EQ(take(), "\x1b[<0;10;5M\x1b[<32;10;7M\x1b[<0;10;7m") << alternate;
    terminal.write("\x1b[?1002l");
  }
}

// Output repaints at most once a frame, however many chunks arrive in it.
TEST_F(TerminalViewTest, OutputRepaintsAtMostOnceAFrame) {
  int paints = 0;
  struct Counter : QObject {
    int* paints;
    explicit Counter(int* p) : paints(p) {}
    // Returning false lets the event go on to the view, so counting does not stop the painting.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*paints;
      return false;
    }
  } counter(&paints);
  view->installEventFilter(&counter);
  QApplication::processEvents();
  // Paints caused by showing the window have been processed by now and are not counted.
  paints = 0;
  for (int i = 0; i < 200; ++i) {
    terminal.write("chunk " + std::to_string(i) + "\r\n");
    // The event loop runs after every chunk, so an immediate update() would be painted and counted
    // here; the clock stands still, so the scheduled one is not due.
    QApplication::processEvents();
  }
  EXPECT_EQ(paints, 0);
  clock.advance(std::chrono::milliseconds(TerminalView::kRepaintMs));
  QApplication::processEvents();
  // The 200 chunks shared the one repaint scheduled by the first of them.
  EXPECT_EQ(paints, 1);
  view->removeEventFilter(&counter);
}

}  // namespace
}  // namespace zr
