/*
 * Draws a terminal's buffer, keeps its scroll position, and routes each key, click and wheel turn
 * either to the remote program or to a local action. Output comes in through the terminal's
 * onChanged, which corrects the scroll offset and schedules a repaint on the clock; paintEvent
 * then reads lines, cursor and selection afresh. Cells here count rows from the oldest saved line,
 * and only reportCellAt turns them into screen rows. A mouse gesture belongs to one side from
 * press to release: the controller's suspend flag marks a reported drag, selectionBase_ a local
 * selection.
 */
#include "transfer/terminal/terminal_view.h"

#include "transfer/terminal/corvidex_terminal.h"
#include "transfer/terminal/terminal_selection.h"

#include <vterm_keycodes.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>

namespace zr {

namespace {

// The top byte is alpha, 0xAA of 0xFF, so the cell's own background shows through the mark.
constexpr uint32_t kSelectionColour = 0xAAAEAFAD;

// fromRgba keeps the alpha byte; QColor's plain QRgb constructor would ignore it and make the
// selection opaque.
QColor colourOf(uint32_t argb) { return QColor::fromRgba(argb); }

}  // namespace

// The terminal is held by reference and must outlive the view, because the destructor still writes
// to it.
TerminalView::TerminalView(CorvidexTerminal& terminal, TerminalSelection& controller, Clock& clock, QWidget* parent)
    : QWidget(parent), terminal_(terminal), controller_(controller), clock_(clock) {
  setObjectName("terminalView");
  setFocusPolicy(Qt::StrongFocus);
  // Qt does not clear the widget before a paint, which is right only while paintEvent fills the
  // whole rectangle itself; setBackgroundOpacity keeps the two in step.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::IBeamCursor);
  font_ = QFont(QStringList{"monospace", "Menlo", "Monaco", "Consolas", "Liberation Mono", "Courier New",
                            "Noto Sans Mono CJK SC", "Noto Color Emoji", "Noto Sans Symbols", "sans-serif"});
  font_.setStyleHint(QFont::Monospace);
  font_.setPixelSize(13);
  QFontMetrics fm(font_);
  // At least one pixel, as the cell sizes are divisors in cellAt and resizeEvent.
  cellWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
  // A line height of 1.2 times the font size, rounded: 13 * 1.2 + 0.5 is 16.1, so 16 pixels.
  cellHeight_ = std::max(1, static_cast<int>(13 * 1.2 + 0.5));
  // The text's baseline in a cell, centred as the line's height allows.
  baseline_ = (cellHeight_ + fm.ascent() - fm.descent()) / 2;
  // The index is a set of style bits, the same ones paintEvent builds: 5 is bold and underlined.
  for (int style = 0; style < 16; ++style) {
    QFont f = font_;
    f.setBold(style & 1);
    f.setItalic(style & 2);
    f.setUnderline(style & 4);
    f.setStrikeOut(style & 8);
    fonts_[static_cast<size_t>(style)] = f;
  }
  // Runs of text stay on the cell grid only when the font's advance is a whole number of pixels.
  runsAligned_ = fm.horizontalAdvance(QString(40, QLatin1Char('M'))) == 40 * cellWidth_;
  // The offset is clamped at once, since a change can leave fewer lines than it assumes, while the
  // repaint waits. Further changes before it runs find the flag set and add nothing.
  terminal_.onChanged = [this] {
    clampScroll();
    if (repaintPending_) return;
    repaintPending_ = true;
    // Posted without a handle: the window's clock may go before this view, whose pointer the repaint checks.
    clock_.post(std::chrono::milliseconds(kRepaintMs), [view = QPointer<TerminalView>(this)] {
      if (!view) return;
      // Cleared before the update, so output that arrives from here on can schedule the next
      // repaint.
      view->repaintPending_ = false;
      view->update();
    });
  };
  // The wheel's position is the cell under the pointer.
  terminal_.mouseHandler = WheelButtonFixMouseHandler();
}

// The callback holds a bare pointer to this view and has to go before it does. Ending the drag
// also stops its timer and disposes its anchor.
TerminalView::~TerminalView() {
  terminal_.onChanged = nullptr;
  clearSelectionDrag();
}

// With 124 lines, 24 rows and an offset of 3 the top line is 97. A buffer shorter than the screen
// starts at 0.
int TerminalView::firstVisibleLine() const {
  const int rows = terminal_.rows();
  return std::max(0, terminal_.lineCount() - rows - scrollOffset_);
}

// The upper bound is held at 0 because std::clamp needs ordered bounds, and a buffer with fewer
// lines than rows would give a negative one.
void TerminalView::clampScroll() {
  const int maxOffset = std::max(0, terminal_.lineCount() - terminal_.rows());
  scrollOffset_ = std::clamp(scrollOffset_, 0, maxOffset);
}

// Points outside the widget are valid: the column stops at the edges, but the row may lie above or
// below the visible part, down to the ends of the buffer. Dragging past an edge relies on this.
CellPos TerminalView::cellAt(QPoint local) const {
  const int col = std::clamp(local.x() / cellWidth_, 0, std::max(0, terminal_.cols() - 1));
  // Division truncates towards zero, which would put y = -1 on the first visible row. The negative
  // branch rounds away instead: with 16-pixel cells, -1 to -16 give one row above and -17 gives
  // two.
  const int row = std::clamp(firstVisibleLine() + (local.y() < 0 ? -1 - (-local.y() - 1) / cellHeight_
                                                                    : local.y() / cellHeight_),
                             0, std::max(0, terminal_.lineCount() - 1));
  return CellPos{col, row};
}

CellPos TerminalView::reportCellAt(QPoint local) const {
  // Programs count rows from the top of their screen: the saved lines above it are not theirs.
  const CellPos cell = cellAt(local);
  // With 100 saved lines, buffer row 104 is reported as row 4. A click on a saved line, in a view
  // that is scrolled back, is reported as row 0.
  return CellPos{cell.col, std::clamp(cell.row - terminal_.scrollbackLines(), 0, std::max(0, terminal_.rows() - 1))};
}

// The inverse of cellAt for a cell's top left corner; a row above the visible part gives a
// negative y.
QPoint TerminalView::pointOf(CellPos cell) const {
  return QPoint(cell.col * cellWidth_, (cell.row - firstVisibleLine()) * cellHeight_);
}

// Only whole cells count: 644 pixels at 8 a cell are 80 columns, with 4 left over. The offset is
// clamped again because its limit depends on the row count.
void TerminalView::resizeEvent(QResizeEvent*) {
  const int cols = std::max(1, width() / cellWidth_);
  const int rows = std::max(1, height() / cellHeight_);
  terminal_.resize(cols, rows, cellWidth_, cellHeight_);
  clampScroll();
}

void TerminalView::setBackgroundOpacity(double opacity) {
  backgroundOpacity_ = std::clamp(opacity, 0.0, 1.0);
  // Once the default background is left unpainted, Qt must paint what lies under the view first,
  // so the opaque promise is withdrawn.
  setAttribute(Qt::WA_OpaquePaintEvent, backgroundOpacity_ >= 1.0);
  update();
}

void TerminalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TermPalette palette;
  if (backgroundOpacity_ >= 1.0) p.fillRect(rect(), colourOf(palette.background));
  p.setFont(font_);
  const int first = firstVisibleLine();
  const auto& sel = controller_.selection();
  CellPos selA, selB;
  if (sel) {
    selA = sel->base;
    selB = sel->extent;
    // A selection dragged upwards or leftwards has its extent before its base; the tests below
    // need the earlier end in selA.
    if (selB.row < selA.row || (selB.row == selA.row && selB.col < selA.col)) std::swap(selA, selB);
  }
  // Fonts and pens change only between runs of another style.
  int fontStyle = 0;
  uint32_t penColour = 0;
  p.setPen(colourOf(penColour));
  const CellPos cursor = terminal_.cursor();
  for (int r = 0; r < terminal_.rows() && first + r < terminal_.lineCount(); ++r) {
    const int row = first + r;
    const TermLine line = terminal_.line(row);
    const int n = static_cast<int>(line.size());
    for (int c = 0; c < n;) {
      const TermCell& cell = line[c];
      // A cell of width 0 has no box of its own: a cell of width 2 before it already covers its
      // column.
      if (cell.width == 0) {
        ++c;
        continue;
      }
      uint32_t fg = cell.fg, bg = cell.bg;
      if (cell.reverse) std::swap(fg, bg);
      // Both ends are included. From column 5 of row 2 to column 3 of row 4, this marks row 2 from
      // column 5, all of row 3, and row 4 through column 3. A collapsed selection, as a plain
      // click leaves, is not shown. The cursor shares the colour and appears only at the bottom of
      // the buffer.
      auto marked = [&](int col) {
        const bool selected = sel && !sel->collapsed() &&
                              (row > selA.row || (row == selA.row && col >= selA.col)) &&
                              (row < selB.row || (row == selB.row && col <= selB.col));
        const bool atCursor =
            terminal_.cursorVisible() && scrollOffset_ == 0 && row == cursor.row && col == cursor.col;
        return selected || atCursor;
      };
      // Single-width ASCII cells of one style and marking are drawn as one run of text: a
      // screen costs a few calls per line, not one per cell.
      auto plain = [](const TermCell& k) {
        // An empty cell counts as plain and is drawn as a space, so gaps between words do not
        // break a run.
        return k.width == 1 && (k.chars.empty() || (k.chars.size() == 1 && k.chars[0] < 0x7F && k.chars[0] >= 0x20));
      };
      int end = c + 1;
      const bool mark = marked(c);
      // When the font's advance is not a whole number of pixels, each cell is drawn alone at its
      // own x; a long run would drift off the grid.
      if (runsAligned_ && plain(cell)) {
        while (end < n && plain(line[end]) && line[end].fg == cell.fg && line[end].bg == cell.bg &&
               line[end].bold == cell.bold && line[end].italic == cell.italic &&
               line[end].underline == cell.underline && line[end].reverse == cell.reverse &&
               line[end].strike == cell.strike && marked(end) == mark)
          ++end;
      }
      const int span = end - c;
      // A run of more than one cell holds only width 1, so the product covers both cases: 5 plain
      // cells are 40 pixels at 8 a cell, one wide cell 16.
      const QRect box(c * cellWidth_, r * cellHeight_, cellWidth_ * std::max(1, cell.width) * span, cellHeight_);
      // The default background is skipped: it was filled at the start, or belongs to the widget
      // underneath.
      if (bg != palette.background) p.fillRect(box, colourOf(bg));
      if (mark) p.fillRect(box, colourOf(kSelectionColour));
      QString text;
      bool blank = true;
      for (int k = c; k < end; ++k) {
        const auto& chars = line[k].chars;
        if (chars.empty()) {
          text += QLatin1Char(' ');
        } else {
          blank = false;
          text += QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.data()), static_cast<qsizetype>(chars.size()));
        }
      }
      // Advanced before the blank check, or a blank run would be visited for ever. Such a run
      // needs its fills but no text.
      c = end;
      if (blank) continue;
      const int style = (cell.bold ? 1 : 0) | (cell.italic ? 2 : 0) | (cell.underline ? 4 : 0) | (cell.strike ? 8 : 0);
      if (style != fontStyle) {
        p.setFont(fonts_[static_cast<size_t>(style)]);
        fontStyle = style;
      }
      if (fg != penColour) {
        p.setPen(colourOf(fg));
        penColour = fg;
      }
      p.drawText(QPoint(box.left(), box.top() + baseline_), text);
    }
  }
}

bool TerminalView::copySelection() {
  if (!controller_.hasSelection()) return false;
  const std::string text = terminal_.textBetween(controller_.selection()->base, controller_.selection()->extent);
  writeTerminalClipboard(text, true, {});
  return true;
}

// The bits are those the terminal mouse protocol adds to the button code: Shift with Control gives
// 20.
int TerminalView::reportModifiers(Qt::KeyboardModifiers m) const {
  int bits = 0;
  if (m & Qt::ShiftModifier) bits |= 4;
  if (m & Qt::AltModifier) bits |= 8;
  if (m & Qt::ControlModifier) bits |= 16;
  return bits;
}

// Local shortcuts come first, then control symbols, named keys, Control with a letter, and last
// the text the key produced. Masking drops the keypad flag, so exact comparisons with Control
// still hold, while Control+Shift+C does not match and goes to the program.
void TerminalView::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // The copy key: Control+C copies a selection and keeps it; without one it is the interrupt.
  if (e->key() == Qt::Key_C && mods == Qt::ControlModifier && controller_.hasSelection()) {
    // A held key copies once, yet its repeats are still consumed, so they do not reach the program
    // as interrupts.
    if (!e->isAutoRepeat()) copySelection();
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_V && mods == Qt::ControlModifier) {
    if (auto* cb = QGuiApplication::clipboard()) terminal_.paste(cb->text().toStdString());
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_A && mods == Qt::ControlModifier) {
    controller_.setSelection(TermRange{CellPos{0, 0}, CellPos{terminal_.cols() - 1, terminal_.lineCount() - 1}});
    update();
    e->accept();
    return;
  }
  int vmods = VTERM_MOD_NONE;
  if (mods & Qt::ShiftModifier) vmods |= VTERM_MOD_SHIFT;
  if (mods & Qt::AltModifier) vmods |= VTERM_MOD_ALT;
  if (mods & Qt::ControlModifier) vmods |= VTERM_MOD_CTRL;
  int key = VTERM_KEY_NONE;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key = VTERM_KEY_ENTER; break;
    case Qt::Key_Tab: key = VTERM_KEY_TAB; break;
    // Qt delivers Shift+Tab as a key of its own, so the Shift is put back for the terminal's
    // encoding.
    case Qt::Key_Backtab: key = VTERM_KEY_TAB; vmods |= VTERM_MOD_SHIFT; break;
    case Qt::Key_Backspace: key = VTERM_KEY_BACKSPACE; break;
    case Qt::Key_Escape: key = VTERM_KEY_ESCAPE; break;
    case Qt::Key_Up: key = VTERM_KEY_UP; break;
    case Qt::Key_Down: key = VTERM_KEY_DOWN; break;
    case Qt::Key_Left: key = VTERM_KEY_LEFT; break;
    case Qt::Key_Right: key = VTERM_KEY_RIGHT; break;
    case Qt::Key_Insert: key = VTERM_KEY_INS; break;
    case Qt::Key_Delete: key = VTERM_KEY_DEL; break;
    case Qt::Key_Home: key = VTERM_KEY_HOME; break;
    case Qt::Key_End: key = VTERM_KEY_END; break;
    case Qt::Key_PageUp: key = VTERM_KEY_PAGEUP; break;
    case Qt::Key_PageDown: key = VTERM_KEY_PAGEDOWN; break;
    default:
      if (e->key() >= Qt::Key_F1 && e->key() <= Qt::Key_F12) key = VTERM_KEY_FUNCTION(e->key() - Qt::Key_F1 + 1);
      break;
  }
  // The control characters above the letters: NUL (Control with @ or Space), FS, GS, RS and US.
  char32_t control = 0;
  if (mods & Qt::ControlModifier) {
    switch (e->key()) {
      case Qt::Key_At:
      case Qt::Key_Space: control = U' '; break;
      case Qt::Key_Backslash: control = U'\\'; break;
      case Qt::Key_BracketRight: control = U']'; break;
      case Qt::Key_AsciiCircum: control = U'^'; break;
      case Qt::Key_Underscore: control = U'_'; break;
      default: break;
    }
  }
  scrollOffset_ = 0;
  if (control != 0) {
    // Shift may have been needed just to type the symbol, as for @ on many layouts, so it is not
    // passed on as a modifier.
    terminal_.keyChar(control, (vmods & ~VTERM_MOD_SHIFT) | VTERM_MOD_CTRL);
  } else if (key != VTERM_KEY_NONE) {
    terminal_.keyNamed(key, vmods);
  } else if ((mods & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
    // Built from the key code, because with Control held Qt's text may already be a control
    // character. Control+C is sent as 'c' with the control modifier and comes out as 0x03.
    terminal_.keyChar(static_cast<uint32_t>('a' + (e->key() - Qt::Key_A)), vmods & ~VTERM_MOD_SHIFT);
  } else if (!e->text().isEmpty()) {
    // The text already reflects Shift, so only Alt is passed on. Control characters other than
    // escape are dropped here.
    for (char32_t c : e->text().toUcs4())
      if (c >= 0x20 || c == 0x1b) terminal_.keyChar(c, vmods & VTERM_MOD_ALT);
  } else {
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
  update();
}

// The press is offered in turn to drag reporting, to the terminal's own mouse handler, and then to
// the context callback or a local selection. The first that takes it ends the search.
void TerminalView::mousePressEvent(QMouseEvent* e) {
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  const CellPos cell = cellAt(e->position().toPoint());
  const CellPos reported = reportCellAt(e->position().toPoint());
  const MouseMode mode = terminal_.mouseMode();
  const int mods = reportModifiers(e->modifiers());
  if (e->button() == Qt::LeftButton && (mode == MouseMode::drag || mode == MouseMode::anyMotion) &&
      !controller_.suspendedPointerInputs()) {
    clearSelectionDrag();
    // This flag makes the following moves and the release part of the reported drag, and keeps a
    // second left press from starting another one.
    controller_.setSuspendPointerInput(true);
    controller_.clearSelection();
    reporting_ = true;
    releasePending_ = true;
    lastReported_ = reported;
    if (auto r = encodeTerminalMouseReport(terminal_.mouseEncoding(), mods, reported)) terminal_.textInput(*r);
    update();
    return;
  }
  if (mode != MouseMode::none) {
    TermMouseEvent ev;
    ev.button = e->button() == Qt::LeftButton     ? TermMouseButton::left
                : e->button() == Qt::MiddleButton ? TermMouseButton::middle
                                                  : TermMouseButton::right;
    ev.cell = reported;
    ev.modifiers = mods;
    // A press the handler does not take falls through, so text can still be selected while a mouse
    // mode is on.
    if (terminal_.mouseEvent(ev)) return;
  }
  if (e->button() == Qt::RightButton && onSecondaryTapDown) {
    onSecondaryTapDown(cell);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  clearSelectionDrag();
  // An anchor rather than a plain cell, because output can shift or drop lines during the drag;
  // scrollSelection asks it for its current cell each time.
  selectionBase_ = terminal_.createAnchor(cell);
  selectionAlt_ = terminal_.isAltBuffer();
  selectionPointer_ = e->position().toPoint();
  controller_.setSelection(TermRange{cell, cell});
  update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
  if (controller_.suspendedPointerInputs()) {
    const MouseMode mode = terminal_.mouseMode();
    const bool tracking = mode == MouseMode::drag || mode == MouseMode::anyMotion;
    if (!tracking) {  // the program left drag tracking: nothing more is reported for this gesture
      // The suspend flag stays set until the release, so the rest of the gesture does not turn
      // into a local selection.
      reporting_ = false;
      releasePending_ = false;
      return;
    }
    const CellPos cell = reportCellAt(e->position().toPoint());
    // Motion within the cell last reported sends nothing, since reports have no finer position
    // than a cell.
    if (reporting_ && !(cell == lastReported_)) {
      lastReported_ = cell;
      if (auto r = encodeTerminalMouseReport(terminal_.mouseEncoding(),
                                             kMouseMotion | reportModifiers(e->modifiers()), cell))
        terminal_.textInput(*r);
    }
    return;
  }
  if (!selectionBase_ || !(e->buttons() & Qt::LeftButton)) return;
  selectionPointer_ = e->position().toPoint();
  const int y = selectionPointer_->y();
  // The last pixel row, height() - 1, is still inside; y equal to height() already scrolls down.
  setScrollDirection(y < 0 ? -1 : y >= height() ? 1 : 0);
  scrollSelection(false);
}

void TerminalView::mouseReleaseEvent(QMouseEvent* e) {
  if (controller_.suspendedPointerInputs()) {
    const MouseMode mode = terminal_.mouseMode();
    if (releasePending_ && (mode == MouseMode::drag || mode == MouseMode::anyMotion)) {
      const CellPos cell = reporting_ ? reportCellAt(e->position().toPoint()) : lastReported_;
      if (auto r = encodeTerminalMouseReport(terminal_.mouseEncoding(), reportModifiers(e->modifiers()), cell, true))
        terminal_.textInput(*r);
    }
    reporting_ = false;
    releasePending_ = false;
    // Clearing the flag ends the gesture and lets the next press start either kind.
    controller_.clearSelection();
    controller_.setSuspendPointerInput(false);
    return;
  }
  const MouseMode mode = terminal_.mouseMode();
  // With a local selection under way its press was not taken by the program, so the release is not
  // reported either.
  if (mode != MouseMode::none && !selectionBase_) {
    TermMouseEvent ev;
    ev.button = e->button() == Qt::LeftButton     ? TermMouseButton::left
                : e->button() == Qt::MiddleButton ? TermMouseButton::middle
                                                  : TermMouseButton::right;
    ev.pressed = false;
    ev.cell = reportCellAt(e->position().toPoint());
    ev.modifiers = reportModifiers(e->modifiers());
    terminal_.mouseEvent(ev);
    return;
  }
  // The visible lines may have moved since the last step, so the extent is worked out once more.
  // The finished selection stays in the controller.
  if (selectionBase_ && selectionScrolled_) scrollSelection(false);
  clearSelectionDrag();
}

void TerminalView::wheelEvent(QWheelEvent* e) {
  // Qt gives 120 for one notch of a common wheel, so 240 makes two steps; positive turns go up.
  const int steps = e->angleDelta().y() / 120;
  if (steps == 0) return;
  if (terminal_.isAltBuffer()) {
    // The alternate screen does not scroll: the wheel goes to the program, as reports or arrow keys.
    for (int i = 0; i < std::abs(steps); ++i) {
      TermMouseEvent ev;
      ev.button = steps > 0 ? TermMouseButton::wheelUp : TermMouseButton::wheelDown;
      ev.cell = reportCellAt(e->position().toPoint());
      // A program that does not take wheel reports gets one arrow key per step instead.
      if (!terminal_.mouseEvent(ev)) terminal_.keyNamed(steps > 0 ? VTERM_KEY_UP : VTERM_KEY_DOWN, 0);
    }
    return;
  }
  scrollOffset_ += steps * 3;
  clampScroll();
  update();
}

void TerminalView::setScrollDirection(int d) {
  // Each move beyond the edge calls this again; restarting the timer every time would delay its
  // next tick.
  if (d == scrollDirection_) return;
  scrollTimer_.cancel();
  scrollDirection_ = d;
  if (d == 0) return;
  scrollSelection(true);
  // The immediate step may have reached the end of the buffer and reset the direction, in which
  // case no timer is started.
  if (scrollDirection_ != 0) scrollTimer_ = clock_.periodic(std::chrono::milliseconds(kAutoScrollMs), [this] {
    scrollSelection(true);
  });
}

void TerminalView::scrollSelection(bool scroll) {
  if (!selectionBase_ || !selectionPointer_) return;
  // The drag ends when the program has switched screens or the anchor's line is gone, as its cell
  // would no longer mean the same text.
  if (terminal_.isAltBuffer() != selectionAlt_ || !selectionBase_->attached()) {
    clearSelectionDrag();
    return;
  }
  if (scroll && scrollDirection_ != 0) {
    const int before = scrollOffset_;
    scrollOffset_ -= scrollDirection_;
    clampScroll();
    // The clamp undid the step, so the top or bottom is reached and the timer has nothing left to
    // do.
    if (scrollOffset_ == before) {
      scrollTimer_.cancel();
      scrollDirection_ = 0;
    } else {
      selectionScrolled_ = true;
    }
  }
  // The pointer is stored in widget coordinates, so the same point falls on another line after a
  // scroll and the selection grows while the mouse rests.
  controller_.setSelection(TermRange{selectionBase_->cell(), cellAt(*selectionPointer_)});
  update();
}

void TerminalView::clearSelectionDrag() {
  // Disposed explicitly, because resetting the shared pointer gives up only this reference.
  if (selectionBase_) selectionBase_->dispose();
  selectionBase_.reset();
  selectionPointer_.reset();
  selectionScrolled_ = false;
  scrollTimer_.cancel();
  scrollDirection_ = 0;
}

}  // namespace zr
