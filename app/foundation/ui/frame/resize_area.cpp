/*
 * Lays unpainted handle widgets along a frame's edges and turns presses and double clicks on them
 * into resizing and maximising the window. A handle only emits signals; the base frame places the
 * handles over its child and passes the signals to virtual methods. The two concrete frames answer
 * those by finding a service through the window scope and spawning its task there. Both work with
 * one internal edge enumeration and convert at the border to the public ones. Without a scope or a
 * service, a gesture has no effect.
 */
#include "foundation/ui/frame/resize_area.h"

#include "foundation/core/window_scope.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

Q_LOGGING_CATEGORY(lcFrame, "zr.frame")

namespace detail {

// The table is indexed by the enumerator's value, so it must keep FrameEdge's order: left is 3 and
// names[3] is "left". The handles' object names are built from it too.
const char* frameEdgeName(FrameEdge e) {
  constexpr const char* names[] = {"topLeft", "top",        "topRight", "left",
                                   "right",   "bottomLeft", "bottom",   "bottomRight"};
  return names[static_cast<int>(e)];
}

ResizeEdgeHandle::ResizeEdgeHandle(FrameEdge edge, bool ownCursorState, QWidget* parent)
    : QWidget(parent), edge_(edge), ownCursorState_(ownCursorState) {
  setObjectName(QString("resizeEdge.") + frameEdgeName(edge));
  // Keeps Qt from filling the handle's area, so the child below stays visible through it.
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(resizeCursor());
}

// Opposite corners lie on the same diagonal and so share a cursor.
Qt::CursorShape ResizeEdgeHandle::resizeCursor() const {
  switch (edge_) {
    case FrameEdge::topLeft:
    case FrameEdge::bottomRight:
      return Qt::SizeFDiagCursor;
    case FrameEdge::topRight:
    case FrameEdge::bottomLeft:
      return Qt::SizeBDiagCursor;
    case FrameEdge::top:
    case FrameEdge::bottom:
      return Qt::SizeVerCursor;
    case FrameEdge::left:
    case FrameEdge::right:
      return Qt::SizeHorCursor;
  }
  return Qt::ArrowCursor;
}

void ResizeEdgeHandle::enterEvent(QEnterEvent* e) {
  // A drag that began elsewhere passes over the edge without offering a resize.
  if (ownCursorState_) setCursor(QGuiApplication::mouseButtons() != Qt::NoButton ? Qt::ArrowCursor : resizeCursor());
  QWidget::enterEvent(e);
}

// Only the left button starts a resize, but every button is accepted, so a right press on the edge
// doesn't travel on to the parent.
void ResizeEdgeHandle::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit pressed(edge_);
  e->accept();
}

// When a button goes up over the edge, the pointer is already inside and no new enter event
// follows, so the arrow set on entry has to be undone here.
void ResizeEdgeHandle::mouseReleaseEvent(QMouseEvent* e) {
  if (ownCursorState_) setCursor(resizeCursor());
  e->accept();
}

// QWidget's own handler would treat the double click as one more press and ask for a second
// resize. The first press of the pair has already emitted pressed by now.
void ResizeEdgeHandle::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit doubleClicked(edge_);
  e->accept();
}

ResizeFrame::ResizeFrame(QWidget* child, double edgeSize, std::vector<FrameEdge> enabled, bool edgesTakeRoom,
                         bool ownCursorState, QMargins childPadding, QWidget* parent)
    : QWidget(parent), child_(child), edgeSize_(edgeSize), edgesTakeRoom_(edgesTakeRoom), padding_(childPadding) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding_);
  if (child_) layout->addWidget(child_);
  for (FrameEdge e : enabled) {
    // The slot is taken by reference, so an edge listed twice finds it filled and gets neither a
    // second handle nor a second connection.
    auto*& h = handles_[static_cast<int>(e)];
    if (h) continue;
    h = new ResizeEdgeHandle(e, ownCursorState, this);
    // The virtual call sits in a lambda that runs on a signal, when the derived frame is complete;
    // called directly in this constructor it would not reach the derived override.
    connect(h, &ResizeEdgeHandle::pressed, this, [this](FrameEdge edge) { startResizing(edge); });
    // Corners and the two sides ignore a double click.
    connect(h, &ResizeEdgeHandle::doubleClicked, this, [this](FrameEdge edge) {
      if (edge == FrameEdge::top || edge == FrameEdge::bottom) maximizeFromEdge();
    });
  }
  placeEdges();
}

void ResizeFrame::setResizeEdgeSize(double size) {
  if (size == edgeSize_) return;
  edgeSize_ = size;
  placeEdges();
}

// The current value is applied directly as well, so the placement doesn't have to wait for the
// next change.
void ResizeFrame::followResizeEdgeSize(Observable<double>& size) {
  sizeSubscription_ = size.listen([this](const double& v) { setResizeEdgeSize(v); });
  setResizeEdgeSize(size.value());
}

void ResizeFrame::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeEdges();
}

void ResizeFrame::placeEdges() {
  // Sizes are rounded to whole pixels and never negative: 4.5 gives 5 and -1 gives 0. At 0 every
  // rectangle below is empty and all handles hide.
  const int s = std::max(0, static_cast<int>(std::lround(edgeSize_)));
  const int w = width(), h = height();
  auto has = [this](FrameEdge e) { return handle(e) != nullptr; };
  // A row takes height if one of its three edges is enabled or disabled edges keep their room.
  // With only top and left enabled and no kept room, a 300-high frame with edges of 5 has a top
  // row of 5 and no bottom row, so left gets 295.
  auto rowHeight = [&](FrameEdge a, FrameEdge b, FrameEdge c) {
    return edgesTakeRoom_ || has(a) || has(b) || has(c) ? s : 0;
  };
  const int topH = rowHeight(FrameEdge::topLeft, FrameEdge::top, FrameEdge::topRight);
  const int bottomH = rowHeight(FrameEdge::bottomLeft, FrameEdge::bottom, FrameEdge::bottomRight);
  auto room = [&](FrameEdge e) { return edgesTakeRoom_ || has(e) ? s : 0; };
  auto place = [&](FrameEdge e, QRect r) {
    // Edges without a handle are skipped, so callers may place all eight. An empty rectangle hides
    // the handle, and raising it keeps it above the child, which would otherwise take the presses.
    if (ResizeEdgeHandle* handle = this->handle(e)) {
      handle->setGeometry(r);
      handle->setVisible(!r.isEmpty());
      handle->raise();
    }
  };
  // Three rows: corner, edge, corner; edge, what passes through to the child, edge; corner, edge, corner.
  auto row = [&](FrameEdge left, FrameEdge middle, FrameEdge right, int y, int rowH) {
    // The middle edge gets what the corners leave: 400 - 5 - 5 = 390. In a frame 8 wide it gets
    // nothing, and the right corner, starting at 3 and raised last, covers part of the left one.
    const int leftW = room(left), rightW = room(right);
    place(left, QRect(0, y, leftW, rowH));
    place(middle, QRect(leftW, y, std::max(0, w - leftW - rightW), rowH));
    place(right, QRect(w - rightW, y, rightW, rowH));
  };
  row(FrameEdge::topLeft, FrameEdge::top, FrameEdge::topRight, 0, topH);
  const int middleH = std::max(0, h - topH - bottomH);
  place(FrameEdge::left, QRect(0, topH, s, middleH));
  place(FrameEdge::right, QRect(w - s, topH, s, middleH));
  row(FrameEdge::bottomLeft, FrameEdge::bottom, FrameEdge::bottomRight, h - bottomH, bottomH);
}

}  // namespace detail

namespace {
using detail::FrameEdge;

// These casts carry the bare number across, so they hold only while ResizeEdge and FrameEdge list
// the edges in the same order. Reordering either would resize by the wrong edge.
FrameEdge frameEdgeOf(ResizeEdge e) { return static_cast<FrameEdge>(static_cast<int>(e)); }
ResizeEdge resizeEdgeOf(FrameEdge e) { return static_cast<ResizeEdge>(static_cast<int>(e)); }

// Maps by name and so doesn't depend on the order of the sub-window enumeration. The return after
// the switch serves only values outside it.
FrameEdge frameEdgeOf(SubWindowResizeEdge e) {
  switch (e) {
    case SubWindowResizeEdge::top:
      return FrameEdge::top;
    case SubWindowResizeEdge::bottom:
      return FrameEdge::bottom;
    case SubWindowResizeEdge::left:
      return FrameEdge::left;
    case SubWindowResizeEdge::right:
      return FrameEdge::right;
    case SubWindowResizeEdge::topLeft:
      return FrameEdge::topLeft;
    case SubWindowResizeEdge::topRight:
      return FrameEdge::topRight;
    case SubWindowResizeEdge::bottomLeft:
      return FrameEdge::bottomLeft;
    case SubWindowResizeEdge::bottomRight:
      return FrameEdge::bottomRight;
  }
  return FrameEdge::top;
}

// The inverse of the mapping above; the two must change together, or a handle would ask for a
// different edge from the one it was enabled as.
SubWindowResizeEdge subWindowEdgeOf(FrameEdge e) {
  switch (e) {
    case FrameEdge::top:
      return SubWindowResizeEdge::top;
    case FrameEdge::bottom:
      return SubWindowResizeEdge::bottom;
    case FrameEdge::left:
      return SubWindowResizeEdge::left;
    case FrameEdge::right:
      return SubWindowResizeEdge::right;
    case FrameEdge::topLeft:
      return SubWindowResizeEdge::topLeft;
    case FrameEdge::topRight:
      return SubWindowResizeEdge::topRight;
    case FrameEdge::bottomLeft:
      return SubWindowResizeEdge::bottomLeft;
    case FrameEdge::bottomRight:
      return SubWindowResizeEdge::bottomRight;
  }
  return SubWindowResizeEdge::top;
}

// The element type picks the overload of frameEdgeOf. Order and duplicates are kept, and the
// frame's constructor drops the duplicates.
template <class E>
std::vector<FrameEdge> frameEdges(const std::vector<E>& edges) {
  std::vector<FrameEdge> out;
  for (E e : edges) out.push_back(frameEdgeOf(e));
  return out;
}

// The controller is a value of its own: the flow must not hold a temporary.
QCoro::Task<> resizeSubWindow(WindowController controller, SubWindowResizeEdge edge) {
  const bool started = co_await controller.startResizing(edge);
  if (!started) qCDebug(lcFrame) << "sub window" << controller.windowId() << "did not start resizing";
}

QCoro::Task<> maximizeSubWindow(WindowController controller) { co_await controller.maximize(); }

// Looked up at each gesture instead of stored, so a frame can be built before it is put into a
// window. Callers must handle null.
WindowScope* scopeFor(const QWidget* w) {
  WindowScope* scope = WindowScope::of(w);
  if (!scope) qCDebug(lcFrame) << "resize area outside a window";
  return scope;
}
}  // namespace

// The flags make disabled edges keep their room and leave each handle's cursor fixed.
DragToResizeArea::DragToResizeArea(QWidget* child, double resizeEdgeSize, std::vector<ResizeEdge> enableResizeEdges,
                                   QMargins childPadding, QWidget* parent)
    : ResizeFrame(child, resizeEdgeSize, frameEdges(enableResizeEdges), true, false, childPadding, parent) {}

QWidget* DragToResizeArea::edgeArea(ResizeEdge edge) const { return handle(frameEdgeOf(edge)); }

void DragToResizeArea::startResizing(FrameEdge edge) {
  WindowScope* scope = scopeFor(this);
  if (!scope) return;
  if (auto manager = scope->locator().tryFind<WindowManager>())
    scope->spawn(manager->startResizing(resizeEdgeOf(edge)), "startResizing");
}

// True asks for vertical maximising only, which suits the top and bottom edges that lead here.
void DragToResizeArea::maximizeFromEdge() {
  WindowScope* scope = scopeFor(this);
  if (!scope) return;
  if (auto manager = scope->locator().tryFind<WindowManager>()) scope->spawn(manager->maximize(true), "maximize");
}

// The opposite flags to the main frame's: neighbours take over a disabled edge's room, and the
// cursor depends on the buttons held at entry.
SubWindowDragToResizeArea::SubWindowDragToResizeArea(int64_t windowId, QWidget* child, double resizeEdgeSize,
                                                     std::vector<SubWindowResizeEdge> enableResizeEdges,
                                                     QMargins childPadding, QWidget* parent)
    : ResizeFrame(child, resizeEdgeSize, frameEdges(enableResizeEdges), false, true, childPadding, parent),
      windowId_(windowId) {}

QWidget* SubWindowDragToResizeArea::edgeArea(SubWindowResizeEdge edge) const { return handle(frameEdgeOf(edge)); }

void SubWindowDragToResizeArea::startResizing(FrameEdge edge) {
  WindowScope* scope = scopeFor(this);
  if (!scope) return;
  if (auto windows = scope->locator().tryFind<DesktopMultiWindow>())
    scope->spawn(resizeSubWindow(windows->controller(windowId_), subWindowEdgeOf(edge)), "startResizing");
}

// Unlike the main window's version, this asks for a plain maximise with no vertical flag.
void SubWindowDragToResizeArea::maximizeFromEdge() {
  WindowScope* scope = scopeFor(this);
  if (!scope) return;
  if (auto windows = scope->locator().tryFind<DesktopMultiWindow>())
    scope->spawn(maximizeSubWindow(windows->controller(windowId_)), "maximize");
}

}  // namespace zr
