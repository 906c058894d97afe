/*
 * Carries a window's geometry to JSON and back, and finds which of several windows lies under a
 * point. Writing takes a snapshot of the canvas and cursor models; reading is strict about keys,
 * objects and real numbers and throws on the first mismatch, so no half-read value is returned.
 * The scroll style is the lenient exception, falling back to scrollauto. relativeOffset is not
 * part of the text and stays at zero after reading, yet findRemoteCoords depends on it, so it must
 * be set in between.
 */
#include "render/remote_window_coords.h"

#include "render/cursor_model.h"

#include <stdexcept>

namespace zr {

using OJson = nlohmann::ordered_json;

namespace {

// The reference points into j, so j must outlive it. at() throws for a missing key.
const OJson& part(const OJson& j, const char* key) {
  if (!j.is_object()) throw std::invalid_argument("not an object");
  const OJson& v = j.at(key);
  return v;
}

// Every number travels as a real: an integer form is refused.
double real(const OJson& j, const char* key) {
  // The text 3.0 parses as a float and passes, while 3 parses as an integer and throws. The
  // library writes a double of 3 as 3.0, so toJson's output reads back.
  const OJson& v = part(j, key);
  if (!v.is_number_float()) throw std::invalid_argument(std::string("not a real: ") + key);
  return v.get<double>();
}

const OJson& object(const OJson& j, const char* key) {
  const OJson& v = part(j, key);
  if (!v.is_object()) throw std::invalid_argument(std::string("not an object: ") + key);
  return v;
}

ScrollStyle styleOf(const std::string& name) {
  if (name == "scrollbar") return ScrollStyle::scrollbar;
  if (name == "scrolledge") return ScrollStyle::scrolledge;
  return ScrollStyle::scrollauto;
}

}  // namespace

const char* scrollStyleName(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar: return "scrollbar";
    case ScrollStyle::scrolledge: return "scrolledge";
    default: return "scrollauto";
  }
}

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& m) {
  CanvasCoords c;
  c.x = m.x();
  c.y = m.y();
  c.scale = m.scale();
  c.scrollX = m.scrollX();
  c.scrollY = m.scrollY();
  c.scrollStyle = m.scrollStyle();
  c.size = m.size();
  return c;
}

OJson CanvasCoords::toJson() const {
  return OJson{{"x", x},
               {"y", y},
               {"scale", scale},
               {"scrollX", scrollX},
               {"scrollY", scrollY},
               {"scrollStyle", scrollStyleName(scrollStyle)},
               {"size", {{"w", size.width()}, {"h", size.height()}}}};
}

CanvasCoords CanvasCoords::fromJson(const OJson& j) {
  CanvasCoords c;
  c.x = real(j, "x");
  c.y = real(j, "y");
  c.scale = real(j, "scale");
  c.scrollX = real(j, "scrollX");
  c.scrollY = real(j, "scrollY");
  const OJson& style = part(j, "scrollStyle");
  // A value that is no string or an unknown name becomes scrollauto, but a missing key still
  // throws in part().
  c.scrollStyle = style.is_string() ? styleOf(style.get<std::string>()) : ScrollStyle::scrollauto;
  const OJson& size = object(j, "size");
  c.size = QSizeF(real(size, "w"), real(size, "h"));
  return c;
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& m) { return CursorCoords{m.offset()}; }

OJson CursorCoords::toJson() const { return OJson{{"offset_x", offset.x()}, {"offset_y", offset.y()}}; }

CursorCoords CursorCoords::fromJson(const OJson& j) {
  return CursorCoords{QPointF(real(j, "offset_x"), real(j, "offset_y"))};
}

OJson RemoteWindowCoords::rectToJson(const QRectF& r) {
  return OJson{{"l", r.left()}, {"t", r.top()}, {"w", r.width()}, {"h", r.height()}};
}

QRectF RemoteWindowCoords::rectFromJson(const OJson& j) {
  const double l = real(j, "l"), t = real(j, "t"), w = real(j, "w"), h = real(j, "h");
  // Built from two corners: l 10 and w 5 give a left edge of 10 and a right edge of 15.
  return QRectF(QPointF(l, t), QPointF(l + w, t + h));
}

OJson RemoteWindowCoords::toJson() const {
  return OJson{{"canvas", canvas.toJson()},
               {"cursor", cursor.toJson()},
               {"windowRect", rectToJson(windowRect)},
               {"remoteRect", rectToJson(remoteRect)}};
}

RemoteWindowCoords RemoteWindowCoords::fromJson(const OJson& j) {
  return RemoteWindowCoords(rectFromJson(object(j, "windowRect")), CanvasCoords::fromJson(object(j, "canvas")),
                            CursorCoords::fromJson(object(j, "cursor")), rectFromJson(object(j, "remoteRect")));
}

// The point is turned into physical pixels before comparing: x 100 at ratio 1.5 is 150, which lies
// in a window with offset 120 and width 800, as 120 <= 150 <= 920. Because both edges count, a
// point on a shared border fits two windows, and the earlier one in the list wins. The answer is a
// copy, or none if nothing matches.
std::optional<RemoteWindowCoords> findRemoteCoords(double x, double y, const std::vector<RemoteWindowCoords>& list,
                                                   double ratio) {
  const double px = x * ratio, py = y * ratio;
  for (const auto& r : list)
    if (r.relativeOffset.x() <= px && px <= r.relativeOffset.x() + r.windowRect.width() &&
        r.relativeOffset.y() <= py && py <= r.relativeOffset.y() + r.windowRect.height())
      return r;
  return std::nullopt;
}

}  // namespace zr
