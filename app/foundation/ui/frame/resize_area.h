#pragma once
// The resize frames that frameless windows lay along their edges: the main
// window's through its window manager, a sub window's through its controller.

#include "foundation/core/observable.h"
#include "foundation/window/window_manager.h"
#include "foundation/window/window_controller.h"

#include <QMargins>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

namespace zr {

inline constexpr double kWindowBorderWidth = 0.0;
inline constexpr QMargins kDragToResizeAreaPadding{0, 0, 0, 0};
// The edges that the module resizes itself; the system frame serves the others.
inline constexpr std::array<ResizeEdge, 3> windowManagerEnableResizeEdges{ResizeEdge::topLeft, ResizeEdge::top,
                                                                          ResizeEdge::topRight};
inline constexpr std::array<SubWindowResizeEdge, 3> subWindowManagerEnableResizeEdges{
    SubWindowResizeEdge::topLeft, SubWindowResizeEdge::top, SubWindowResizeEdge::topRight};

namespace detail {

// The eight edges in one order for both frames.
enum class FrameEdge { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };
inline constexpr int kFrameEdgeCount = 8;
const char* frameEdgeName(FrameEdge e);

// One transparent edge area with its resize cursor.
class ResizeEdgeHandle : public QWidget {
  Q_OBJECT
public:
  // `ownCursorState`: the default cursor while the pointer came in with a button held.
  ResizeEdgeHandle(FrameEdge edge, bool ownCursorState, QWidget* parent);
  FrameEdge edge() const { return edge_; }
  Qt::CursorShape resizeCursor() const;

signals:
  void pressed(FrameEdge edge);
  void doubleClicked(FrameEdge edge);

protected:
  void enterEvent(QEnterEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  FrameEdge edge_;
  bool ownCursorState_;
};

// The child with the enabled edges laid over it in three rows.
class ResizeFrame : public QWidget {
  Q_OBJECT
public:
  double resizeEdgeSize() const { return edgeSize_; }
  void setResizeEdgeSize(double size);
  // Follows the window's resize-edge size (it is 0 in full screen and while maximised).
  void followResizeEdgeSize(Observable<double>& size);
  QWidget* child() const { return child_; }
  QMargins childPadding() const { return padding_; }

protected:
  // `edgesTakeRoom`: a disabled edge keeps its place (as an empty area that lets everything
  // through) instead of leaving it to its neighbours.
  ResizeFrame(QWidget* child, double edgeSize, std::vector<FrameEdge> enabled, bool edgesTakeRoom, bool ownCursorState,
              QMargins childPadding, QWidget* parent);
  ResizeEdgeHandle* handle(FrameEdge e) const { return handles_[static_cast<int>(e)]; }
  virtual void startResizing(FrameEdge edge) = 0;
  virtual void maximizeFromEdge() = 0;
  void resizeEvent(QResizeEvent* e) override;

private:
  void placeEdges();
  QWidget* child_;
  double edgeSize_;
  bool edgesTakeRoom_;
  QMargins padding_;
  std::array<ResizeEdgeHandle*, kFrameEdgeCount> handles_{};
  Subscription sizeSubscription_;
};

}  // namespace detail

// The main window's (and the install page's) resize frame.
class DragToResizeArea : public detail::ResizeFrame {
  Q_OBJECT
public:
  DragToResizeArea(QWidget* child, double resizeEdgeSize,
                   std::vector<ResizeEdge> enableResizeEdges = {windowManagerEnableResizeEdges.begin(),
                                                                windowManagerEnableResizeEdges.end()},
                   QMargins childPadding = kDragToResizeAreaPadding, QWidget* parent = nullptr);
  // The area of an enabled edge, none for the others.
  QWidget* edgeArea(ResizeEdge edge) const;

protected:
  void startResizing(detail::FrameEdge edge) override;
  void maximizeFromEdge() override;
};

// A sub window's resize frame, asking the window controller of `windowId`.
class SubWindowDragToResizeArea : public detail::ResizeFrame {
  Q_OBJECT
public:
  SubWindowDragToResizeArea(int64_t windowId, QWidget* child, double resizeEdgeSize,
                            std::vector<SubWindowResizeEdge> enableResizeEdges =
                                {subWindowManagerEnableResizeEdges.begin(), subWindowManagerEnableResizeEdges.end()},
                            QMargins childPadding = kDragToResizeAreaPadding, QWidget* parent = nullptr);
  int64_t windowId() const { return windowId_; }
  QWidget* edgeArea(SubWindowResizeEdge edge) const;

protected:
  void startResizing(detail::FrameEdge edge) override;
  void maximizeFromEdge() override;

private:
  int64_t windowId_;
};

}  // namespace zr
