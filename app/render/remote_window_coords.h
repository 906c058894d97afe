#pragma once
// The geometry of one remote-desktop window that another window of the same
// peer needs to continue a drag into it, and its JSON text (window call
// "remote_window_coords").

#include "render/canvas_model.h"

#include <nlohmann/json.hpp>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>
#include <vector>

namespace zr {

class CursorModel;
class WindowScope;

struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1.0;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size{0, 0};

  static CanvasCoords fromCanvasModel(const CanvasModel& model);
  nlohmann::ordered_json toJson() const;
  // Throws on a missing key, a part that is no object or a number without a fraction part.
  static CanvasCoords fromJson(const nlohmann::ordered_json& json);
};

struct CursorCoords {
  QPointF offset{0, 0};

  static CursorCoords fromCursorModel(const CursorModel& model);
  nlohmann::ordered_json toJson() const;
  static CursorCoords fromJson(const nlohmann::ordered_json& json);
};

struct RemoteWindowCoords {
  RemoteWindowCoords(QRectF windowRect, CanvasCoords canvas, CursorCoords cursor, QRectF remoteRect)
      : windowRect(windowRect), canvas(canvas), cursor(cursor), remoteRect(remoteRect) {}

  QRectF windowRect;  // physical screen pixels
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;  // peer pixels
  // windowRect's top-left minus the asking window's; never written.
  QPointF relativeOffset{0, 0};

  nlohmann::ordered_json toJson() const;
  static RemoteWindowCoords fromJson(const nlohmann::ordered_json& json);
  static nlohmann::ordered_json rectToJson(const QRectF& rect);
  static QRectF rectFromJson(const nlohmann::ordered_json& json);
};

// The window of `list` under a logical point of the asking window; the
// windows' rectangles are physical pixels, edges included.
std::optional<RemoteWindowCoords> findRemoteCoords(double x, double y, const std::vector<RemoteWindowCoords>& list,
                                                   double ratio);

const char* scrollStyleName(ScrollStyle style);

}  // namespace zr
