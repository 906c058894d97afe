/*
 * Shows one folder of either side of a file transfer as a pane: a title, a location bar, action
 * buttons, sortable column headers and a hand-painted list. The controller holds the folder, sort
 * order and selection, while the pane holds the location bar's mode and the search text. Clicks
 * and keys change those values, and listeners on them redraw the widgets, so a new way of changing
 * state needs no redraw of its own if it goes through them. Work that may outlast a click is
 * spawned on a scope: navigation, transfers and file changes on the session's, the platform
 * question and drive menu on the pane's, the row menu on the list's. The list must be created
 * after the pane's own members, because its constructor already reads the controller and the
 * search text from the pane.
 */
#include "transfer/browser/file_manager_view.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/theme/my_theme.h"
#include "foundation/util/helpers.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "transfer/file_controller.h"
#include "transfer/file_dialogs.h"
#include "transfer/path_util.h"
#include "transfer/transfer_log.h"

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QSysInfo>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace zr {

namespace {

// A core call awaited as a task of the window: a call the core never answers then holds
// nothing once the window closes.
template <class T>
CoreFuture<T> guardedCall(Scope& scope, CoreFuture<T> call) {
  // The future comes in as a parameter and not as a capture. A coroutine keeps its parameters in
  // its own frame, whereas captures would die with this temporary lambda while the task is still
  // waiting.
  return guardedBy(scope, [](CoreFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(call)));
}


// Pixels between two columns. The rows leave this gap in cellRect and the header's dividers take
// it as their width, so both must use the same value or the headings drift away from their cells.
constexpr int kGap = 2;
// The blue handed to the menus. The platform icon and the transfer button spell the same blue as
// #0071FF in their style sheets, so a change here doesn't reach them.
constexpr QRgb kAccent = 0xFF0071FF;
// Fills a selected row and outlines the row whose context menu is open.
constexpr QRgb kSelected = 0xFF2C8CFF;

void debugLine(const std::string& line) { qCDebug(lcTransfer).noquote() << QString::fromStdString(line); }

QToolButton* iconButton(const QString& glyph, const QString& tooltip, const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(glyph);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setFixedSize(28, 28);
  // Without focus on click, a button doesn't pull the focus out of the path field. Losing it would
  // end the path mode through onLocationFocusChanged.
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The location bar: a tap outside its buttons and field switches the mode.
class TapFrame : public QFrame {
public:
  explicit TapFrame(std::function<void()> onTap, QWidget* parent = nullptr)
      : QFrame(parent), onTap_(std::move(onTap)) {}

protected:
  // Qt hands a press to the parent when the child under the pointer doesn't accept it. Buttons and
  // the field accept theirs, so a tap on them never gets here, while one on a chevron or an empty
  // stretch does.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onTap_) onTap_();
    QFrame::mousePressEvent(e);
  }

private:
  std::function<void()> onTap_;
};

// Three platform strings are matched exactly. Whatever else arrives gets the "Win" label, so a new
// platform needs a line here to be told apart.
QString platformGlyph(const std::string& platform) {
  if (platform == "Mac OS") return "Mac";
  if (platform == "Linux") return "Linux";
  if (platform == "Android") return "Android";
  return "Win";
}

// A flow of the pane's scope: the icon is the pane's.
QCoro::Task<> askPlatform(QLabel* icon, Scope* flows, Corvidex* bind, Uuid sessionId, bool isRemote) {
  std::string platform = co_await guardedCall(*flows, bind->sessionGetPlatform(sessionId, isRemote));
  // An empty answer keeps the spinner.
  if (!platform.empty()) {
    icon->setText(platformGlyph(platform));
    // The property marks the platform as known. The directory listener asks again as long as it is
    // absent, so it must be set only with a real answer.
    icon->setProperty("platform", QString::fromStdString(platform));
  }
}

QCoro::Task<> renameFlow(FileController* controller, EntryPtr entry, bool isLocal) {
  co_await controller->renameAction(std::move(entry), isLocal);
}

// Works on its own copy of the entries, so clicks made while the removal waits can't change what
// is removed. The controller's selection is cleared after removeAction returns; if that throws,
// the selection stays.
QCoro::Task<> deleteFlow(FileController* controller, std::vector<EntryPtr> items) {
  SelectedItems chosen(controller->isLocal);
  for (const auto& e : items) chosen.add(e);
  co_await controller->removeAction(chosen);
  controller->selectedItems().clear();
}

QCoro::Task<> createFolderFlow(FileController* controller, OverlayDialogManager* manager) {
  const bool windows = controller->options.isWindows;
  auto shown = showCreateFolderDialog(*manager, windows);
  std::optional<std::string> name = co_await shown;
  // A dialog closed without a name creates nothing.
  if (!name) co_return;
  // The folder is read here, after the dialog, so the new one is created in the folder the pane
  // shows at that moment and not in the one shown when the dialog opened. The flag picks the path
  // style of this pane's side.
  controller->createDir(PathUtil::join(controller->directory().path, *name, windows));
}

QWidget* menuText(const QString& text, const char* name, const TextStyle& style) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  // Drive names pass through here too, and a name holding something like <b> must show as typed
  // and not be rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, style.color);
  l->setPalette(p);
  return l;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The file list

FileListView::FileListView(WindowScope& scope, FileManagerView& pane, QWidget* parent)
    : QAbstractScrollArea(parent),
      scope_(scope),
      pane_(pane),
      listSearchBuffer_(scope.clock()),
      flows_(scope, "file list") {
  setObjectName("fileList");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Dated back so far that the first click can't fall inside the double-click time: with an
  // interval of 400 ms, the last click appears to be 1400 ms old.
  lastClickTime_ = scope.clock().nowMs() - QApplication::doubleClickInterval() - 1000;
  FileController& c = pane_.controller();
  // A new folder or a new filter changes which rows exist and needs a rebuild. A new selection
  // changes only their colours, so a repaint is enough there.
  subs_.push_back(c.directory.listen([this](const FileDirectory&) { rebuild(); }));
  subs_.push_back(pane_.searchText.listen([this](const QString&) { rebuild(); }));
  subs_.push_back(c.selectedItems().items.listen([this](const std::vector<EntryPtr>&) { viewport()->update(); }));
  new ListSearchActionListener(
      this, listSearchBuffer_, [this](const QString& b) { onTypedNext(b); },
      [this](const QString& b) { onTypedSearch(b); });
  rebuild();
}

// Keeps two lists: listing_ is the whole folder, used by the typed search, and shown_ is what
// passes the filter. Row numbers in painting and hit testing are positions in shown_, so it must
// not change without a new scroll range and a repaint. The filter respects case: "Read" keeps
// "Readme", "read" drops it.
void FileListView::rebuild() {
  listing_ = pane_.controller().directory().entries;
  shown_.clear();
  const QString filter = pane_.searchText();
  for (const auto& e : listing_)
    if (filter.isEmpty() || QString::fromStdString(e->name).contains(filter, Qt::CaseSensitive)) shown_.push_back(e);
  updateScrollRange();
  viewport()->update();
}

// The range is the height that doesn't fit. If rows were 30 pixels high, 10 rows in a 200 pixel
// viewport would give 0 to 100, and 5 rows would give 0 to 0. It depends on the row count and the
// viewport height, so rebuild and resizeEvent both call it.
void FileListView::updateScrollRange() {
  const int total = int(shown_.size()) * kDesktopFileTransferRowHeight;
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kDesktopFileTransferRowHeight);
}

void FileListView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateScrollRange();
}

// The first usable width sets the columns; later ones scale them by the ratio of new to old, which
// keeps the proportions a user has dragged. A first width of 1000 gives three columns of 115 and a
// minimum near 38. Growing to 1200 multiplies them by 1.2, to 138 and 46.
void FileListView::handleColumnProportions(double windowWidth) {
  // A width of zero is never stored, as the next call would divide by it.
  if (windowWidth <= 0) return;
  if (!windowWidthPrev_) {
    const double w = windowWidth * 0.115;
    nameWidth = modifiedWidth = sizeWidth = w;
    minimumWidth = w / 3;
    windowWidthPrev_ = windowWidth;
  } else if (*windowWidthPrev_ != windowWidth) {
    const double f = windowWidth / *windowWidthPrev_;
    minimumWidth *= f;
    nameWidth *= f;
    modifiedWidth *= f;
    sizeWidth *= f;
    windowWidthPrev_ = windowWidth;
  } else {
    // The pane calls this on its own resizes too, and with the window's width unchanged there is
    // nothing to scale or announce.
    return;
  }
  emit widthsChanged();
  viewport()->update();
}

// Moves a divider by dx: what one column gains the other loses, so their sum stays. A step that
// would bring either to the minimum or below is refused whole and not shortened. With a minimum of
// 40 and widths 100 and 60, a dx of 15 gives 115 and 45, while 20 changes nothing.
void FileListView::onDrag(double dx, double& left, double& right) {
  if (left + dx <= minimumWidth || right - dx <= minimumWidth) return;
  left += dx;
  right -= dx;
  left = std::max(left, minimumWidth);
  right = std::max(right, minimumWidth);
  emit widthsChanged();
  viewport()->update();
}

// Gives viewport coordinates, so the top is negative for a row scrolled partly or wholly above the
// edge.
QRect FileListView::rowRect(int index) const {
  return QRect(0, index * kDesktopFileTransferRowHeight - verticalScrollBar()->value(), viewport()->width(),
               kDesktopFileTransferRowHeight);
}

// Columns are 0 name, 1 modified, 2 size. The widths are cut to whole pixels here, in rowAt and in
// rebuildHeader alike, which keeps cells, clicks and headings in line.
QRect FileListView::cellRect(int index, int column) const {
  const QRect row = rowRect(index);
  const int name = int(nameWidth), modified = int(modifiedWidth);
  if (column == 0) return QRect(row.left(), row.top(), name, row.height());
  if (column == 1) return QRect(row.left() + name + kGap, row.top(), modified, row.height());
  // The size cell starts after both columns and both gaps and takes what is left of the row.
  // sizeWidth plays no part in it; it only limits how far the second divider can be dragged.
  const int x = row.left() + name + modified + 2 * kGap;
  return QRect(x, row.top(), std::max(0, row.right() - x), row.height());
}

// Turns a viewport point into a position in shown_, or -1 for a point below the last row or in a
// gap. Callers must test for -1 before they index.
int FileListView::rowAt(const QPoint& p) const {
  const int y = p.y() + verticalScrollBar()->value();
  if (y < 0) return -1;
  const int i = y / kDesktopFileTransferRowHeight;
  if (i >= int(shown_.size())) return -1;
  // The gaps between cells take no clicks.
  const int name = int(nameWidth), modified = int(modifiedWidth);
  // With name and modified both 100 wide and a gap of 2, x values 100 and 101 form the first gap
  // and 202 and 203 the second.
  const int x = p.x();
  if ((x >= name && x < name + kGap) || (x >= name + kGap + modified && x < name + modified + 2 * kGap)) return -1;
  return i;
}

// Each kind is asked of the style once and then kept, since paintEvent needs an icon for every
// visible row on every repaint.
const QIcon& FileListView::kindIcon(QStyle::StandardPixmap kind) {
  auto it = kindIcons_.find(kind);
  if (it == kindIcons_.end()) it = kindIcons_.emplace(kind, style()->standardIcon(kind)).first;
  return it->second;
}

QString FileListView::modifiedText(const Entry& e) const {
  // A drive has no date to show. The blank is more than padding: viewportEvent trims the text and
  // then shows no tooltip for it.
  if (e.isDrive()) return " ";
  return e.lastModified().toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + "   ";
}

// Paints only the rows that touch the viewport. With rows of 30 pixels, a scroll of 45 and a
// viewport of 100, that is rows 1 to 4, both ends partly cut off. An empty list makes last -1, so
// the loop doesn't run.
void FileListView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const auto& selected = pane_.controller().selectedItems().items();
  const int first = std::max(0, verticalScrollBar()->value() / kDesktopFileTransferRowHeight);
  const int last = std::min(int(shown_.size()) - 1,
                            (verticalScrollBar()->value() + viewport()->height()) / kDesktopFileTransferRowHeight);
  QFont small = font();
  for (int i = first; i <= last; ++i) {
    const EntryPtr& e = shown_[size_t(i)];
    const bool isSelected = std::find(selected.begin(), selected.end(), e) != selected.end();
    const QRect row = rowRect(i);
    QPainterPath box;
    box.addRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(box, isSelected ? QColor::fromRgba(kSelected) : palette().base().color());
    // The outline marks the row a context menu belongs to, which need not be selected.
    // contextMenuFlow takes it away again.
    if (rightClickEntry_ && *rightClickEntry_ == e) {
      p.setPen(QPen(QColor::fromRgba(kSelected), 1));
      p.drawPath(box);
    }
    const QColor text = isSelected ? QColor(Qt::white) : palette().text().color();
    const QColor grey = isSelected ? QColor(255, 255, 255, 178) : QColor(Qt::gray);
    // Name: the kind's picture, then the name with no-break spaces.
    QRect name = cellRect(i, 0).adjusted(6, 0, -2, 0);
    const QStyle::StandardPixmap kind = e->isDrive()       ? QStyle::SP_DriveHDIcon
                                        : e->isDirectory() ? QStyle::SP_DirIcon
                                                           : QStyle::SP_FileIcon;
    kindIcon(kind).paint(&p, QRect(name.left(), name.top() + (name.height() - 16) / 2, 16, 16));
    p.setPen(text);
    // Steps past the 16 pixel icon and a space of 6. The rest is the width the name is shortened
    // to.
    name.setLeft(name.left() + 22);
    const QString label = fontMetrics().elidedText(nonBreaking(QString::fromStdString(e->name)), Qt::ElideRight,
                                                   std::max(0, name.width()));
    p.drawText(name, Qt::AlignVCenter | Qt::AlignLeft, label);
    small.setPointSize(9);
    p.setFont(small);
    p.setPen(grey);
    const QRect modified = cellRect(i, 1).adjusted(2, 0, -2, 0);
    p.drawText(modified, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(small).elidedText(modifiedText(*e), Qt::ElideRight, std::max(0, modified.width())));
    const QRect size = cellRect(i, 2).adjusted(2, 0, -4, 0);
    p.drawText(size, Qt::AlignVCenter | Qt::AlignLeft, e->isFile() ? readableFileSize(double(e->size)) : QString());
    // Back to the full font, or the next row's name would be drawn at the small size while its
    // length was measured with the larger one.
    p.setFont(font());
  }
}

// Tooltips are chosen by the cell under the pointer: the name by default, replaced by the date or
// the size in those columns. A directory's size cell has an empty text and so shows none.
bool FileListView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    const int i = rowAt(he->pos());
    if (i >= 0) {
      const Entry& entry = *shown_[size_t(i)];
      QString tip = QString::fromStdString(entry.name);
      if (cellRect(i, 1).contains(he->pos())) tip = modifiedText(entry);
      if (cellRect(i, 2).contains(he->pos())) tip = entry.isFile() ? readableFileSize(double(entry.size)) : QString();
      if (!tip.trimmed().isEmpty()) QToolTip::showText(he->globalPos(), tip, viewport());
    }
    // Tooltip events end here even when no tip is shown, so the base class doesn't handle them as
    // well.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

// The list under the pointer takes the keyboard, so typing searches that list without a click
// first. It also takes the focus from a path field being edited, which ends the path mode.
void FileListView::enterEvent(QEnterEvent* e) {
  QAbstractScrollArea::enterEvent(e);
  setFocus(Qt::MouseFocusReason);
}

void FileListView::mousePressEvent(QMouseEvent* e) {
  // The context menu opens on the press and leaves the selection as it is. Left clicks are handled
  // on release, in mouseReleaseEvent.
  if (e->button() == Qt::RightButton) {
    const int i = rowAt(e->position().toPoint());
    if (i >= 0) openContextMenu(shown_[size_t(i)], e->globalPosition().toPoint());
    return;
  }
  QAbstractScrollArea::mousePressEvent(e);
}

void FileListView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(e);
  const int i = rowAt(e->position().toPoint());
  if (i < 0) return;
  clickEntry(shown_[size_t(i)], e->modifiers());
}

// Reports whether this click follows another on the same entry within the system's double-click
// time. The time is stored on every call, the entry only when it changes. With an interval of 400
// ms, clicks on one entry at 0, 300 and 600 ms give false, true and true.
bool FileListView::checkDoubleClick(const EntryPtr& entry) {
  const int64_t now = scope_.clock().nowMs();
  const int64_t elapsed = now - lastClickTime_;
  lastClickTime_ = now;
  if (entry == lastClickEntry_) return elapsed < QApplication::doubleClickInterval();
  lastClickEntry_ = entry;
  return false;
}

void FileListView::clickEntry(const EntryPtr& entry, Qt::KeyboardModifiers modifiers) {
  FileController& c = pane_.controller();
  SelectedItems& selection = c.selectedItems();
  // Must be asked first and once per click, since the call itself records the click. Modifiers
  // don't count for a second click: it opens the entry's path even with Ctrl or Shift held.
  if (checkDoubleClick(entry)) {
    // The opening belongs to the session's scope and not to the list's, so it isn't tied to this
    // widget's life.
    pane_.ffi().sessionScope().spawn(c.openDirectory(entry->path), "open directory");
    selection.clear();
    return;
  }
  if (modifiers & Qt::ControlModifier) {
    const auto& items = selection.items();
    if (std::find(items.begin(), items.end(), entry) != items.end())
      selection.remove(entry);
    else
      selection.add(entry);
  } else if (modifiers & Qt::ShiftModifier) {
    // Shift selects one unbroken run from the lowest to the highest position among the selected
    // rows and the clicked one. With rows 2 and 5 selected, Shift on 8 gives 2 to 8, and Shift on
    // 3 gives 2 to 5.
    std::vector<int> positions;
    auto positionOf = [&](const EntryPtr& e) {
      auto it = std::find(shown_.begin(), shown_.end(), e);
      if (it != shown_.end()) positions.push_back(int(it - shown_.begin()));
    };
    // Positions are gathered before the clear below, which empties the very list read here. A
    // selected entry that the filter hides has no position and is left out.
    for (const auto& e : selection.items()) positionOf(e);
    positionOf(entry);
    selection.clear();
    if (!positions.empty()) {
      const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
      for (int k = *lo; k <= *hi; ++k) selection.add(shown_[size_t(k)]);
    }
  } else {
    selection.clear();
    selection.add(entry);
  }
  viewport()->update();
}

// Leaves the entry as the sole selection. If the controller's folder no longer holds it, the
// selection ends up empty and the list doesn't scroll.
void FileListView::jumpToEntry(const EntryPtr& entry) {
  FileController& c = pane_.controller();
  const auto& entries = c.directory().entries;
  auto it = std::find(entries.begin(), entries.end(), entry);
  if (it == entries.end()) debugLine("entry is not valid: " + entry->path);
  c.selectedItems().clear();
  if (it == entries.end()) return;
  const int offset = int(it - entries.begin()) * kDesktopFileTransferRowHeight;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(std::clamp(offset, bar->minimum(), bar->maximum()));
  c.selectedItems().add(entry);
  debugLine("focused on " + entry->name);
}

namespace {
bool startsWith(const EntryPtr& e, const QString& buffer) {
  // Only the name is lowered, so the buffer has to arrive in lower case to match.
  return QString::fromStdString(e->name).toLower().startsWith(buffer);
}
}  // namespace

// Looks from the top of the folder for the first name that starts with the buffer. Without a match
// the earlier selection is gone, because it is cleared before the search.
void FileListView::onTypedSearch(const QString& buffer) {
  debugLine("searching for " + buffer.toStdString());
  FileController& c = pane_.controller();
  c.selectedItems().clear();
  auto it = std::find_if(listing_.begin(), listing_.end(), [&](const EntryPtr& e) { return startsWith(e, buffer); });
  if (it == listing_.end()) return;
  jumpToEntry(*it);
}

// Steps to the next name that starts with the buffer, counting from the entry after the first
// selected one and going round to the top when the rest has no match. With a1, b, a2 listed and a2
// selected, typing "a" goes to a1. If the selected entry is the single match, the search comes
// back to it.
void FileListView::onTypedNext(const QString& buffer) {
  debugLine("searching next for " + buffer.toStdString());
  FileController& c = pane_.controller();
  const auto& selected = c.selectedItems().items();
  size_t from = 0;
  if (!selected.empty()) {
    auto at = std::find(listing_.begin(), listing_.end(), selected.front());
    // A selected entry that isn't in the listing gives no place to go on from, so the selection is
    // left untouched.
    if (at == listing_.end()) return;
    from = size_t(at - listing_.begin()) + 1;
  }
  auto match = [&](const EntryPtr& e) { return startsWith(e, buffer); };
  // When the last entry is selected, from equals the list's size, so this range is empty and the
  // search restarts below.
  auto it = std::find_if(listing_.begin() + std::ptrdiff_t(std::min(from, listing_.size())), listing_.end(), match);
  if (it == listing_.end()) {
    debugLine("restart search from head");
    it = std::find_if(listing_.begin(), listing_.end(), match);
  }
  if (it == listing_.end()) {
    c.selectedItems().clear();
    return;
  }
  jumpToEntry(*it);
}

// The menu is the window's: it runs on to its end though the list goes.
QCoro::Task<> FileListView::contextMenuFlow(std::vector<PopupMenuEntry*> items, RelativeRect where) {
  try {
    // Only the wait is tied to the list's scope: when that closes, this flow stops waiting for the
    // menu.
    auto shown = guardedBy(*flows_, showMenu(this, where, std::move(items)));
    co_await std::move(shown);
  } catch (const std::exception& e) {
    // A failure is logged and goes no further, so that the clean-up below still runs.
    debugLine(std::string("context menu failed: ") + e.what());
  }
  // The row's mark goes however the menu ended.
  rightClickEntry_.reset();
  viewport()->update();
}

// Builds the menu for one row. A drive gets no Rename entry, and neither does a row when the
// version in ffi.pi() is below 1.3.0, such as 1.2.9.
void FileListView::openContextMenu(const EntryPtr& entry, QPoint globalPos) {
  FFI& ffi = pane_.ffi();
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  const std::string version = ffi.pi().version;
  const bool renamable = !entry->isDrive() && versionCmp(ffi.bind(), version, "1.3.0") >= 0;
  if (renamable) {
    auto rename = std::make_shared<MenuEntryButton>();
    WindowScope* s = &scope_;
    rename->childBuilder = [s](const TextStyle& style) {
      return menuText(translateUi(*s, "Rename"), "fileMenuRename", style);
    };
    rename->padding = QMargins(10, 0, 10, 0);
    rename->dismissOnClicked = true;
    FileController* c = &pane_.controller();
    const bool local = pane_.isLocal();
    FFI* f = &ffi;
    // Captures the entry itself and not its row number, since the rows may have been rebuilt by
    // the time Rename is clicked. The rename then runs in the session's scope, apart from the menu
    // and the list.
    rename->proc = [f, c, entry, local] { f->sessionScope().spawn(renameFlow(c, entry, local), "rename"); };
    entries.push_back(rename);
  }
  // With nothing to offer, neither a menu nor a row mark appears.
  if (entries.empty()) return;
  // Set before the flow is spawned, because the flow's last step resets it. Set afterwards, a flow
  // that had already ended would leave the mark standing.
  rightClickEntry_ = entry;
  viewport()->update();
  MenuConfig conf;
  conf.commonColor = QColor::fromRgba(kAccent);
  conf.height = 20;
  QWidget* w = window();
  // The menu is placed relative to the whole window, so the global point is first turned into
  // window coordinates.
  const RelativeRect where = RelativeRect::fromPoint(w->mapFromGlobal(globalPos), w->size());
  // The row's mark goes when the menu ends, even after the session: the list's scope is inside the window's.
  flows_->spawn(contextMenuFlow(buildMenu(entries, this, conf), where), "file context menu");
}

// ---------------------------------------------------------------------------------------------
// The pane

FileManagerView::FileManagerView(WindowScope& scope, FileController& controller, FFI& ffi, QWidget* parent)
    : QWidget(parent), scope_(scope), controller_(controller), ffi_(ffi), flows_(ffi.sessionScope(), "file pane") {
  setObjectName(controller.isLocal ? "localPane" : "remotePane");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);
  column->addWidget(buildIdentity());
  column->addWidget(buildNavigation());
  column->addWidget(buildActions());
  // Created before the header, whose contents are sized from the list's column widths, but added
  // to the layout after it so that it stands below.
  list_ = new FileListView(scope, *this, this);
  column->addWidget(buildColumnHeader());
  column->addWidget(list_, 1);
  connect(list_, &FileListView::widthsChanged, this, [this] { rebuildHeader(); });
  // The pane holds its listeners, so they go with it.
  subs_.push_back(controller_.directory.listen([this](const FileDirectory&) {
    // Asked again with each new header until the platform is known.
    if (platformIcon_ && !platformIcon_->property("platform").isValid()) askPlatformAgain();
    rebuildBar();
    rebuildHeader();
    // The breadcrumb shows its end once the new folder is laid out: on the pane's clock,
    // which stops when the pane goes.
    flows_->clock().post(std::chrono::milliseconds(200), [this] {
      if (breadScroll_ && breadScroll_->isVisible())
        breadScroll_->horizontalScrollBar()->setValue(breadScroll_->horizontalScrollBar()->maximum());
    });
  }));
  subs_.push_back(controller_.sortBy.listen([this](SortBy) { rebuildHeader(); }));
  subs_.push_back(controller_.selectedItems().items.listen([this](const std::vector<EntryPtr>&) { updateActions(); }));
  subs_.push_back(locationStatus.listen([this](LocationStatus) { rebuildBar(); }));
  subs_.push_back(searchText.listen([this](const QString&) { rebuildBar(); }));
  // The first fill, which brings the bar, buttons and headings to the current state without
  // waiting for a change.
  rebuildBar();
  updateActions();
  rebuildHeader();
}

FileManagerView::~FileManagerView() {
  // The child widgets are deleted by QWidget's destructor, after this class's own members are
  // gone. With the filters removed, their last focus and wheel events no longer come to the pane.
  if (field_) field_->removeEventFilter(this);
  if (breadScroll_) breadScroll_->viewport()->removeEventFilter(this);
}

bool FileManagerView::isLocal() const { return controller_.isLocal; }

QWidget* FileManagerView::buildIdentity() {
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  platformIcon_ = new QLabel("…", row);
  platformIcon_->setObjectName("platformIcon");
  platformIcon_->setFixedSize(50, 50);
  platformIcon_->setAlignment(Qt::AlignCenter);
  platformIcon_->setStyleSheet("background:#0071FF;color:white;border-radius:8px;font-weight:bold;");
  h->addWidget(platformIcon_);
  auto* title = new QLabel(translateUi(scope_, isLocal() ? "Local Computer" : "Remote Computer"), row);
  title->setObjectName("paneTitle");
  title->setStyleSheet("font-size:16px;font-weight:600;");
  h->addWidget(title, 1);
  // The technician edition names the computer under the title.
  if (ffi_.bind().mainGetAppNameSync() == "ZantorRemoteTechnician") {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // The title was already placed in the row; it moves into a column so the computer's name can
    // stand beneath it.
    h->removeWidget(title);
    texts->addWidget(title);
    auto* name = new QLabel(row);
    name->setObjectName("paneComputerName");
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    // Room for two lines of a wrapped name, with 4 pixels to spare.
    name->setMaximumHeight(2 * name->fontMetrics().height() + 4);
    name->setStyleSheet("font-size:17px;font-weight:600;");
    texts->addWidget(name);
    h->addLayout(texts, 1);
    // Runs now and on the model's changes while the label stands (the connection goes with it).
    auto update = [this, label = name] {
      Corvidex& bind = ffi_.bind();
      // The stored name comes first, then the machine's own host name or the one the peer
      // reported. The text is trimmed before the test, so a name of blanks counts as none. A
      // remote side with neither shows the connecting text and has an empty tooltip.
      std::string stored = isLocal() ? bind.mainGetLocalOption("zantorremote-local-name")
                                     : bind.mainGetPeerOptionSync(ffi_.id, "zantorremote-name");
      QString shown = QString::fromStdString(stored).trimmed();
      if (shown.isEmpty())
        shown = isLocal() ? QSysInfo::machineHostName() : QString::fromStdString(ffi_.pi().hostname).trimmed();
      label->setText(shown.isEmpty() ? QStringLiteral("Connecting\u2026") : shown);
      label->setToolTip(shown);
    };
    update();
    connect(ffi_.ffiModel.get(), &FfiModel::changed, name, update);
  }
  askPlatformAgain();
  return row;
}

QWidget* FileManagerView::buildNavigation() {
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  auto* back = iconButton("\u2190", translateUi(scope_, "Back"), "navBack", row);
  connect(back, &QToolButton::clicked, this, [this] {
    // The selection belongs to the folder being left, so it is dropped before the move. The parent
    // button does the same.
    controller_.selectedItems().clear();
    controller_.goBack();
  });
  auto* up = iconButton("\u2191", translateUi(scope_, "Parent directory"), "navParent", row);
  connect(up, &QToolButton::clicked, this, [this] {
    controller_.selectedItems().clear();
    controller_.goToParentDirectory();
  });
  h->addWidget(back);
  h->addWidget(up);

  auto* frame = new TapFrame([this] { onLocationBarTapped(); }, row);
  frame->setObjectName("locationBar");
  frame->setStyleSheet("#locationBar{border:1px solid #C8C8C8;border-radius:6px;}");
  auto* fh = new QHBoxLayout(frame);
  fh->setContentsMargins(4, 0, 2, 0);
  bar_ = new QStackedWidget(frame);
  // The breadcrumb with the drive menu's button.
  auto* breadPage = new QWidget(bar_);
  auto* bh = new QHBoxLayout(breadPage);
  bh->setContentsMargins(0, 0, 0, 0);
  breadScroll_ = new QScrollArea(breadPage);
  breadScroll_->setObjectName("breadcrumb");
  breadScroll_->setFrameShape(QFrame::NoFrame);
  breadScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  breadScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  breadScroll_->setWidgetResizable(true);
  breadScroll_->setFixedHeight(28);
  breadScroll_->viewport()->installEventFilter(this);
  bh->addWidget(breadScroll_, 1);
  auto* drives = iconButton("\u25BE", QString(), "breadDrives", breadPage);
  connect(drives, &QToolButton::clicked, this, [this] { openDriveMenu(); });
  bh->addWidget(drives);
  // Added first, so it is page 0 and the field page becomes page 1. rebuildBar picks the pages by
  // those numbers.
  bar_->addWidget(breadPage);
  // The path or search field.
  auto* fieldPage = new QWidget(bar_);
  auto* lh = new QHBoxLayout(fieldPage);
  lh->setContentsMargins(0, 0, 0, 0);
  fieldIcon_ = new QLabel(fieldPage);
  fieldIcon_->setObjectName("locationIcon");
  lh->addWidget(fieldIcon_);
  field_ = new QLineEdit(fieldPage);
  field_->setObjectName("locationField");
  field_->setFrame(false);
  field_->installEventFilter(this);
  // Qt sends textEdited for the user's typing and not for setText, so the text rebuildBar writes
  // into the field doesn't come back as a new search.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (locationStatus() == LocationStatus::fileSearchBar) onSearchText(text);
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    const std::string path = field_->text().toStdString();
    openPath(path);
    // The loss of focus reaches onLocationFocusChanged through the event filter, which puts the
    // breadcrumb back.
    field_->clearFocus();
    // Submitting a path ends the path mode even where the field never held the focus.
    if (locationStatus() == LocationStatus::pathLocation) setMode(LocationStatus::bread);
  });
  lh->addWidget(field_, 1);
  bar_->addWidget(fieldPage);
  fh->addWidget(bar_, 1);
  h->addWidget(frame, 1);

  modeButton_ = iconButton("\u2315", translateUi(scope_, "Search"), "navMode", row);
  connect(modeButton_, &QToolButton::clicked, this, [this] {
    switch (locationStatus()) {
      case LocationStatus::bread:
        setMode(LocationStatus::fileSearchBar);
        focusFieldNextTurn();
        break;
      case LocationStatus::pathLocation:
        break;
      case LocationStatus::fileSearchBar:
        // The filter goes before the mode does. Left in place, it would keep rows hidden with no
        // field on screen to show why.
        onSearchText("");
        setMode(LocationStatus::bread);
        break;
    }
  });
  h->addWidget(modeButton_);
  auto* refresh = iconButton("\u21BB", translateUi(scope_, "Refresh File"), "navRefresh", row);
  connect(refresh, &QToolButton::clicked, this,
          [this] { ffi_.sessionScope().spawn(controller_.refresh(), "refresh"); });
  h->addWidget(refresh);
  return row;
}

QWidget* FileManagerView::buildActions() {
  auto* row = new QWidget(this);
  row->setObjectName("actionRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  auto* home = iconButton("\u2302", translateUi(scope_, "Home"), "actHome", row);
  connect(home, &QToolButton::clicked, this, [this] { controller_.goToHomeDirectory(); });
  auto* newFolder = iconButton("+", translateUi(scope_, "Create Folder"), "actNewFolder", row);
  connect(newFolder, &QToolButton::clicked, this, [this] { createFolderDialog(); });
  deleteButton_ = iconButton("\u2715", translateUi(scope_, "Delete"), "actDelete", row);
  connect(deleteButton_, &QToolButton::clicked, this, [this] { deleteSelected(); });
  auto* more = iconButton("\u22EF", translateUi(scope_, "More"), "actMore", row);
  connect(more, &QToolButton::pressed, this, [this] { openMoreMenu(QCursor::pos()); });
  transferButton_ = new QPushButton(
      isLocal() ? translateUi(scope_, "Send") + " \u2192" : "\u2190 " + translateUi(scope_, "Receive"), row);
  transferButton_->setObjectName("transferButton");
  transferButton_->setFocusPolicy(Qt::NoFocus);
  connect(transferButton_, &QPushButton::clicked, this, [this] { transfer(); });
  // The four buttons at the pane's outer edge, the transfer button facing the other pane.
  std::vector<QWidget*> buttons{home, newFolder, deleteButton_, more};
  if (isLocal()) {
    for (QWidget* b : buttons) h->addWidget(b);
    h->addStretch(1);
    h->addWidget(transferButton_);
  } else {
    h->addWidget(transferButton_);
    h->addStretch(1);
    // Walking backwards gives More, Delete, Create Folder, Home, so Home stays at the outer edge
    // in the remote pane as well.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) h->addWidget(*it);
  }
  return row;
}

QWidget* FileManagerView::buildColumnHeader() {
  header_ = new QWidget(this);
  header_->setObjectName("columnHeader");
  header_->setFixedHeight(kDesktopFileTransferHeaderHeight);
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  struct Column {
    SortBy by;
    const char* label;
    const char* name;
  };
  const Column columns[] = {{SortBy::name, "Name", "headerName"},
                            {SortBy::modified, "Modified", "headerModified"},
                            {SortBy::size, "Size", "headerSize"}};
  int k = 0;
  for (const Column& c : columns) {
    auto* cell = new QPushButton(header_);
    cell->setObjectName(c.name);
    cell->setFlat(true);
    cell->setFocusPolicy(Qt::NoFocus);
    cell->setStyleSheet(
        "QPushButton{text-align:left;padding-left:4px;background:transparent;border:none;"
        "color:palette(window-text);}QPushButton:hover{background:rgba(0,0,0,20);}");
    // The bare label is kept apart from the shown text. rebuildHeader starts from it each time, so
    // arrows don't pile up.
    cell->setProperty("label", translateUi(scope_, c.label));
    const SortBy by = c.by;
    connect(cell, &QPushButton::clicked, this, [this, by] {
      // A click on another column sorts it ascending; a click on the current one reverses it.
      const bool ascending = controller_.sortBy() != by ? true : !controller_.sortAscending;
      controller_.changeSortStyle(by, ascending);
      // The pane listens to the sort column but not to the direction, so a click that only
      // reverses the order needs this call to turn the arrow.
      rebuildHeader();
    });
    headerCells_.push_back(cell);
    // The size heading takes the remaining width, as the size cell does in cellRect. The first two
    // get fixed widths from rebuildHeader.
    h->addWidget(cell, k == 2 ? 1 : 0);
    if (k < 2) {
      const int which = k;
      auto* divider = new DraggableDivider(
          [this, which](double dx) {
            if (which == 0)
              list_->onDrag(dx, list_->nameWidth, list_->modifiedWidth);
            else
              list_->onDrag(dx, list_->modifiedWidth, list_->sizeWidth);
          },
          QMargins(), header_);
      divider->setObjectName(which == 0 ? "dividerName" : "dividerModified");
      divider->setFixedWidth(kGap);
      h->addWidget(divider);
    }
    ++k;
  }
  return header_;
}

// Writes the labels, the sort arrow and the widths of the first two headings in one go. It runs
// after a new folder, a new sort column and a moved divider. The local columns array must keep the
// order in which buildColumnHeader adds the cells.
void FileManagerView::rebuildHeader() {
  if (!list_) return;
  const SortBy by = controller_.sortBy();
  const SortBy columns[] = {SortBy::name, SortBy::modified, SortBy::size};
  for (size_t i = 0; i < headerCells_.size(); ++i) {
    QPushButton* cell = headerCells_[i];
    if (!cell) continue;
    QString text = cell->property("label").toString();
    if (columns[i] == by) text += controller_.sortAscending ? " \u25B2" : " \u25BC";
    cell->setText(text);
    // At least one pixel, also for a width that is cut down to 0.
    if (i == 0) cell->setFixedWidth(std::max(1, int(list_->nameWidth)));
    if (i == 1) cell->setFixedWidth(std::max(1, int(list_->modifiedWidth)));
  }
}

void FileManagerView::askPlatformAgain() {
  // The flow keeps a bare pointer to the icon across its wait. It must therefore run in the pane's
  // scope, which doesn't outlive the icon's owner.
  if (platformIcon_) flows_->spawn(askPlatform(platformIcon_, &*flows_, &ffi_.bind(), ffi_.sessionId, !isLocal()), "platform");
}

void FileManagerView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The columns follow the window's width; the first layout sets them.
  if (list_) list_->handleColumnProportions(window()->width());
}

void FileManagerView::setMode(LocationStatus mode) { locationStatus.set(mode); }

void FileManagerView::focusFieldNextTurn() {
  // Queued to the pane itself: dropped if it goes first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The mode is tested again because it may have gone back to the breadcrumb between the
        // call and this turn.
        if (locationStatus() != LocationStatus::bread && field_) field_->setFocus();
      },
      Qt::QueuedConnection);
}

// Toggles between the breadcrumb and a field. From the search mode it goes to the breadcrumb and
// leaves the search text set, so the list stays filtered.
void FileManagerView::onLocationBarTapped() {
  setMode(locationStatus() == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread);
  if (locationStatus() == LocationStatus::pathLocation) focusFieldNextTurn();
}

void FileManagerView::onLocationFocusChanged(bool hasFocus) {
  debugLine(std::string("focus changed on ") + (isLocal() ? "local" : "remote"));
  // Leaving the field ends the path mode but not the search mode. A user can thus click in the
  // filtered list while the search text stays in view.
  if (!hasFocus && locationStatus() != LocationStatus::fileSearchBar) setMode(LocationStatus::bread);
}

bool FileManagerView::eventFilter(QObject* watched, QEvent* e) {
  // The wheel moves the breadcrumb sideways by half its vertical turn.
  if (breadScroll_ && watched == breadScroll_->viewport() && e->type() == QEvent::Wheel) {
    QScrollBar* bar = breadScroll_->horizontalScrollBar();
    // One common wheel notch reports 120, which moves the row by 60 pixels: turning up goes left,
    // turning down goes right.
    bar->setValue(bar->value() - static_cast<QWheelEvent*>(e)->angleDelta().y() / 2);
    // Consumed, so the scroll area doesn't act on the same turn.
    return true;
  }
  // Focus events are only observed. They go on to the field, which still needs them for its
  // cursor.
  if (watched == field_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    onLocationFocusChanged(e->type() == QEvent::FocusIn);
  return QWidget::eventFilter(watched, e);
}

void FileManagerView::onSearchText(const QString& text) {
  // Cleared before the filter changes, so that an entry selected earlier can't stay selected out
  // of sight and then be sent or deleted.
  controller_.selectedItems().clear();
  searchText.set(text);
}

void FileManagerView::openPath(const std::string& path) {
  ffi_.sessionScope().spawn(controller_.openDirectory(path), "open directory");
}

// Reads the crumbs back from the widgets by their object name, so it reports what the bar was last
// built with and leaves out the chevrons. Before the first build it is empty.
std::vector<QString> FileManagerView::breadcrumbTexts() const {
  std::vector<QString> out;
  if (!breadRow_) return out;
  for (auto* b : breadRow_->findChildren<QPushButton*>("breadItem")) out.push_back(b->text());
  return out;
}

// Builds a fresh row for the current folder instead of editing the old one. An empty path gives a
// row without crumbs.
void FileManagerView::rebuildBread() {
  if (!breadScroll_) return;
  auto* row = new QWidget;
  // One sheet for the row, not one per part: each sheet is parsed and polished on its own.
  row->setStyleSheet(
      "QPushButton#breadItem{padding:0 3px;background:transparent;border:none;color:palette(window-text);}"
      "QPushButton#breadItem:hover{background:rgba(0,0,0,20);}");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  const bool windows = controller_.options.isWindows;
  const std::string path = controller_.directory().path;
  auto item = [this, row, h](const QString& text, std::string target) {
    // The layout is still empty at the first crumb, so a chevron stands between crumbs and not in
    // front of them.
    if (!h->isEmpty()) {
      auto* chevron = new QLabel("\u203A", row);
      chevron->setObjectName("breadChevron");
      h->addWidget(chevron);
    }
    auto* b = new QPushButton(text, row);
    b->setObjectName("breadItem");
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, this, [this, target] { openPath(target); });
    h->addWidget(b);
  };
  if (!path.empty()) {
    // On a Windows side "/" stands for the list of drives and gets a name of its own in place of a
    // path part.
    if (windows && path == "/") {
      item(translateUi(scope_, "This PC"), "/");
    } else {
      std::string joined;
      for (const auto& part : PathUtil::split(path, windows)) {
        // Grows part by part, so a crumb opens the path up to and including itself.
        joined = PathUtil::join(joined, part, windows);
        item(QString::fromStdString(part), joined);
      }
    }
  }
  h->addStretch(1);
  // QScrollArea takes ownership and deletes the row it held before, so breadRow_ has to move to
  // the new one straight after.
  breadScroll_->setWidget(row);
  breadRow_ = row;
}

// Brings the whole location bar in line with the mode, the folder and the search text; it is the
// shared target of their three listeners. Crumbs are built only in the breadcrumb mode. A folder
// changed in another mode is picked up on the way back, as the change of mode runs this again.
void FileManagerView::rebuildBar() {
  if (!bar_) return;
  const LocationStatus mode = locationStatus();
  bar_->setCurrentIndex(mode == LocationStatus::bread ? 0 : 1);
  if (mode == LocationStatus::bread) rebuildBread();
  if (mode != LocationStatus::bread && field_) {
    const QString text =
        mode == LocationStatus::pathLocation ? QString::fromStdString(controller_.directory().path) : searchText();
    // Written only when it differs, because setText moves the cursor to the end and would disturb
    // someone typing in the middle of a search.
    if (field_->text() != text) field_->setText(text);
    fieldIcon_->setText(mode == LocationStatus::pathLocation ? "\u25A4" : "\u2315");
  }
  if (modeButton_) {
    switch (mode) {
      case LocationStatus::bread:
        modeButton_->setText("\u2315");
        modeButton_->setToolTip(translateUi(scope_, "Search"));
        modeButton_->setEnabled(true);
        break;
      case LocationStatus::pathLocation:
        modeButton_->setText("\u2715");
        modeButton_->setToolTip(QString());
        // The path mode ends by Enter, a tap on the bar or the loss of focus, so the button has
        // nothing to do there. Its click handler has an empty case to match.
        modeButton_->setEnabled(false);
        break;
      case LocationStatus::fileSearchBar:
        modeButton_->setText("\u2715");
        modeButton_->setToolTip(translateUi(scope_, "Clear"));
        modeButton_->setEnabled(true);
        break;
    }
  }
}

// Whether the buttons work depends on SelectedItems::valid, the same test that transfer and
// deleteSelected repeat before acting. The transfer button's colours depend only on whether
// something is selected.
void FileManagerView::updateActions() {
  const auto& items = controller_.selectedItems().items();
  const bool valid = SelectedItems::valid(items);
  if (deleteButton_) deleteButton_->setEnabled(valid);
  if (transferButton_) {
    transferButton_->setEnabled(valid);
    const bool any = !items.empty();
    transferButton_->setStyleSheet(QString("QPushButton{background:%1;color:%2;border:none;border-radius:5px;"
                                           "padding:4px 10px;}")
                                       .arg(any ? "#0071FF" : "rgba(0,113,255,170)", any ? "white" : "#BDBDBD"));
  }
}

void FileManagerView::transfer() {
  const auto& items = controller_.selectedItems().items();
  if (!SelectedItems::valid(items)) return;
  // The send takes the entries as they are now; the selection clears at once.
  ffi_.sessionScope().spawn(controller_.sendFiles(controller_.selectedItems(), controller_.otherSide()), "send files");
  controller_.selectedItems().clear();
}

void FileManagerView::deleteSelected() {
  // A copy and not a reference, because the delete flow goes on after this method returns while
  // the selection can change.
  const auto items = controller_.selectedItems().items();
  if (!SelectedItems::valid(items)) return;
  ffi_.sessionScope().spawn(deleteFlow(&controller_, items), "delete");
}

void FileManagerView::createFolderDialog() {
  ffi_.sessionScope().spawn(createFolderFlow(&controller_, &ffi_.dialogManager()), "create folder");
}

void FileManagerView::openMoreMenu(QPoint globalPos) {
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  WindowScope* s = &scope_;
  FileController* c = &controller_;
  // The switch shows the option as it is when the menu opens. Its callback ignores the value it is
  // given and flips the option, so it must run once per click.
  auto hidden = std::make_shared<MenuEntrySwitchSync>(scope_, translateUi(scope_, "Show Hidden Files"),
                                                      controller_.options.showHidden, [c](bool) -> QCoro::Task<> {
                                                        c->toggleShowHidden();
                                                        co_return;
                                                      });
  hidden->padding = QMargins(10, 0, 10, 0);
  hidden->dismissOnClicked = true;
  entries.push_back(hidden);
  auto selectAll = std::make_shared<MenuEntryButton>();
  selectAll->childBuilder = [s](const TextStyle& style) {
    return menuText(translateUi(*s, "Select All"), "menuSelectAll", style);
  };
  selectAll->padding = QMargins(10, 0, 10, 0);
  selectAll->dismissOnClicked = true;
  // The folder is read when the entry is clicked, so a folder that changed under the open menu is
  // the one selected.
  selectAll->proc = [c] { c->selectedItems().selectAll(c->directory().entries); };
  entries.push_back(selectAll);
  auto unselect = std::make_shared<MenuEntryButton>();
  unselect->childBuilder = [s](const TextStyle& style) {
    return menuText(translateUi(*s, "Unselect All"), "menuUnselectAll", style);
  };
  unselect->padding = QMargins(10, 0, 10, 0);
  unselect->dismissOnClicked = true;
  unselect->proc = [c] { c->selectedItems().clear(); };
  entries.push_back(unselect);
  MenuConfig conf;
  conf.commonColor = QColor::fromRgba(kAccent);
  conf.height = 20;
  QWidget* w = window();
  const RelativeRect where = RelativeRect::fromPoint(w->mapFromGlobal(globalPos), w->size());
  scope_.spawn(showMenu(this, where, buildMenu(entries, this, conf), 8), "more menu");
}

namespace {

// A flow of the pane's scope.
QCoro::Task<> driveMenuFlow(FileManagerView* pane, Scope* flows, FileController* c, OverlayDialogManager* manager,
                            RelativeRect where, int width) {
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  // Taken from the manager and not from the pane, since the entries' texts may be built after the
  // pane has gone.
  WindowScope* s = &manager->scope();
  const bool windows = c->options.isWindows;
  // The menu stands in the window's overlay, which may outlive the pane.
  QPointer<FileManagerView> guard(pane);
  auto open = [guard, c](std::string path) {
    // Without the pane nothing is opened, and c isn't touched either.
    if (guard) guard->ffi().sessionScope().spawn(c->openDirectory(std::move(path)), "open directory");
  };
  auto root = std::make_shared<MenuEntryButton>();
  root->childBuilder = [s, windows](const TextStyle& style) {
    return menuText(windows ? translateUi(*s, "This PC") : QString("/"), "driveRoot", style);
  };
  root->padding = QMargins(10, 0, 10, 0);
  root->dismissOnClicked = true;
  root->proc = [open] { open("/"); };
  entries.push_back(root);
  entries.push_back(std::make_shared<MenuEntryDivider>());
  if (windows) {
    std::string tag;
    // Only a remote side shows the loading notice. Locally the tag stays empty, which later means
    // there is nothing to dismiss.
    if (!c->isLocal) tag = manager->showLoading("Waiting");
    try {
      FileDirectory drives =
          co_await guardedBy(*flows, c->fileFetcher().fetchDirectory("/", c->isLocal, c->options.showHidden));
      for (const auto& d : drives.entries) {
        auto drive = std::make_shared<MenuEntryButton>();
        const QString name = QString::fromStdString(d->name);
        drive->childBuilder = [name](const TextStyle& style) {
          return menuText("\u26C1 " + name, "driveEntry", style);
        };
        drive->padding = QMargins(10, 0, 10, 0);
        drive->dismissOnClicked = true;
        // The backslash turns a drive's name into its root folder: "C:" becomes "C:\".
        const std::string target = d->name + "\\";
        drive->proc = [open, target] { open(target); };
        entries.push_back(drive);
      }
      entries.push_back(std::make_shared<MenuEntryDivider>());
    } catch (const std::exception& e) {
      // A failed listing isn't the end of the menu: it still opens with the root entry, just
      // without the drives.
      debugLine(std::string("buildBread fetchDirectory err=") + e.what());
    }
    // Stands after the try block, so the notice goes away after a failure as well as after a
    // success.
    if (!tag.empty()) manager->dismissByTag(tag);
  }
  MenuConfig conf;
  conf.commonColor = QColor::fromRgba(kAccent);
  conf.height = 20;
  conf.boxWidth = width;
  co_await guardedBy(*flows, showMenu(pane, where, buildMenu(entries, pane, conf), 4));
}

}  // namespace

void FileManagerView::openDriveMenu() {
  QWidget* w = window();
  QWidget* barWidget = bar_ ? bar_->parentWidget() : this;
  const QRect r(barWidget->mapTo(w, QPoint(0, 0)), barWidget->size());
  // The menu hangs directly below the bar and gets the bar's width. QRect's bottom is its last
  // pixel row, hence the 1: a bar at 40 with a height of 30 has its bottom at 69, and the menu
  // starts at 70.
  const RelativeRect where = RelativeRect::fromPoint(QPointF(r.left(), r.bottom() + 1), w->size());
  flows_->spawn(driveMenuFlow(this, &*flows_, &controller_, &ffi_.dialogManager(), where, r.width()), "drive menu");
}

}  // namespace zr
