#pragma once
// The view of one terminal: paints the current buffer cell by cell with the
// terminal's colours and attributes, turns keys into terminal input, reports the
// mouse to programs that asked for it and otherwise selects text, scrolling the
// scroll-back while a selection is dragged beyond the top or bottom edge.

#include "transfer/terminal/terminal_emulator.h"
#include "transfer/terminal/terminal_mouse.h"
#include "foundation/core/clock.h"

#include <QFont>
#include <QWidget>

#include <array>
#include <functional>

#include <memory>
#include <optional>

namespace zr {

class CorvidexTerminal;
class TerminalSelection;

class TerminalView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kAutoScrollMs = 50;
  // Output repaints the view at most this often: a flood costs a frame's painting, not a paint per chunk.
  static constexpr int kRepaintMs = 16;
  TerminalView(CorvidexTerminal& terminal, TerminalSelection& controller, Clock& clock, QWidget* parent = nullptr);
  ~TerminalView() override;

  int cellWidth() const { return cellWidth_; }
  int cellHeight() const { return cellHeight_; }
  // Lines scrolled back from the bottom of the buffer.
  int scrollOffset() const { return scrollOffset_; }
  int firstVisibleLine() const;
  CellPos cellAt(QPoint local) const;
  // The cell as mouse reports give it: the row counted on the program's screen.
  CellPos reportCellAt(QPoint local) const;
  QPoint pointOf(CellPos cell) const;
  // Copies the selection to the clipboard (Control+C with a selection).
  bool copySelection();

  // The right button, when the program did not take it as a mouse report.
  std::function<void(CellPos cell)> onSecondaryTapDown;
  // Below 1 the view leaves its default background to the widget under it, which paints the padding too.
  void setBackgroundOpacity(double opacity);
  double backgroundOpacity() const { return backgroundOpacity_; }

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }

private:
  int reportModifiers(Qt::KeyboardModifiers m) const;
  void setScrollDirection(int d);
  void scrollSelection(bool scroll);
  void clearSelectionDrag();
  void clampScroll();

  CorvidexTerminal& terminal_;
  TerminalSelection& controller_;
  Clock& clock_;
  QFont font_;
  // The font in each style: bold 1, italic 2, underline 4, strike-out 8.
  std::array<QFont, 16> fonts_;
  int baseline_ = 12;
  double backgroundOpacity_ = 1.0;
  int cellWidth_ = 8;
  int cellHeight_ = 16;
  bool runsAligned_ = false;
  int scrollOffset_ = 0;

  // A reported drag (drag or any-motion tracking).
  bool reporting_ = false;
  bool releasePending_ = false;
  CellPos lastReported_;
  // A local selection drag.
  std::shared_ptr<TermAnchor> selectionBase_;
  bool selectionAlt_ = false;
  std::optional<QPoint> selectionPointer_;
  int scrollDirection_ = 0;
  bool selectionScrolled_ = false;
  TimerHandle scrollTimer_;
  bool repaintPending_ = false;
};

}  // namespace zr
