#pragma once
// The phone action bar over an Android peer's picture: back, home and recent
// apps for the phone, and a button that hides the bar.

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

namespace zr {

class FFI;

// The bar's scale for a canvas scale: twice the canvas, never below 0.85.
double mobileActionsScale(double canvasScale);
// Where the bar first stands in a window: centred, 80 above the bottom edge (scaled).
QPointF mobileActionsDefaultPosition(QSizeF window, double scale);

// A layer over the whole of `parent` holding the draggable bar; it follows the
// session's canvas. The layer lets every event beside the bar through.
QWidget* makeMobileActionsOverlayEntry(std::function<void()> onHide, const std::shared_ptr<FFI>& ffi,
                                       QWidget* parent);

}  // namespace zr
