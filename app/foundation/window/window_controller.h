/*
 * Offers a small handle on one session window: its operations add the stored id to a call on the
 * control channel and return a task for the outcome. Simple commands share plain and simple
 * yes-or-no questions share query, while the others build their own arguments. The handle caches
 * no window state, so each question goes to the channel anew.
 */
#pragma once
// Control of a session window by its id, through the multi-window extension.

#include "foundation/window/channels.h"

#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

namespace zr {

// The order is tied to the name table in subWindowResizeEdgeName and differs from that of
// ResizeEdge, so a value must not be cast from one to the other.
enum class SubWindowResizeEdge { top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight };
const char* subWindowResizeEdgeName(SubWindowResizeEdge e);
// Which sides an edge touches: top, bottom, right, left.
struct EdgeSides {
  // sidesOf fills these by position, so reordering them would swap sides without a compile error.
  bool top, bottom, right, left;
};
EdgeSides sidesOf(SubWindowResizeEdge e);

class WindowController {
public:
  // Answers resume the caller through `guard`, the calling window's.
  WindowController(FlowGuardPtr guard, cvx::MethodChannel& control, int64_t windowId)
      : guard_(std::move(guard)), control_(&control), windowId_(windowId) {}
  int64_t windowId() const { return windowId_; }

  QCoro::Task<> show() { return plain("show"); }
  QCoro::Task<> hide() { return plain("hide"); }
  QCoro::Task<> close() { return plain("close"); }
  QCoro::Task<> focus() { return plain("focus"); }
  QCoro::Task<> center() { return plain("center"); }
  QCoro::Task<> maximize() { return plain("maximize"); }
  QCoro::Task<> unmaximize() { return plain("unmaximize"); }
  QCoro::Task<> minimize() { return plain("minimize"); }
  QCoro::Task<> startDragging() { return plain("startDragging"); }
  QCoro::Task<bool> isMaximized() { return query("isMaximized"); }
  QCoro::Task<bool> isMinimized() { return query("isMinimized"); }
  QCoro::Task<bool> isHidden() { return query("isHidden"); }
  QCoro::Task<> setFrame(QRectF frame);
  QCoro::Task<QRectF> getFrame();
  QCoro::Task<> setTitle(QString title);
  QCoro::Task<> setPreventClose(bool value);
  QCoro::Task<> setFullscreen(bool value);
  QCoro::Task<> showTitleBar(bool value);
  QCoro::Task<bool> startResizing(SubWindowResizeEdge edge);
  QCoro::Task<> setInitBackgroundColor(int a, int r, int g, int b);

private:
  QCoro::Task<> plain(std::string name);
  QCoro::Task<bool> query(std::string name);

  FlowGuardPtr guard_;
  // Not owned: the channel must outlive the controller and the calls it starts.
  cvx::MethodChannel* control_;
  int64_t windowId_;
};

}  // namespace zr
