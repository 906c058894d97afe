/*
 * Turns requests about one session window into JSON calls on the control channel, with the
 * window's id in the arguments of each call. Commands go through invokeChannelVoid and yield no
 * value; questions go through invokeChannel, and the type of their answer is checked before it is
 * used.
 */
#include "foundation/window/window_controller.h"

namespace zr {

// The enumerator's value indexes the table, so the names must stay in the order of
// SubWindowResizeEdge: topRight is 5 and picks the sixth entry.
const char* subWindowResizeEdgeName(SubWindowResizeEdge e) {
  constexpr const char* names[] = {"top",     "bottom",   "left",       "right",
                                   "topLeft", "topRight", "bottomLeft", "bottomRight"};
  return names[static_cast<int>(e)];
}

EdgeSides sidesOf(SubWindowResizeEdge e) {
  using E = SubWindowResizeEdge;
  // The values fill EdgeSides by position, with right before left; topLeft gives true, false,
  // false, true.
  return {
      e == E::top || e == E::topLeft || e == E::topRight, e == E::bottom || e == E::bottomLeft || e == E::bottomRight,
      e == E::right || e == E::topRight || e == E::bottomRight, e == E::left || e == E::topLeft || e == E::bottomLeft};
}

QCoro::Task<> WindowController::plain(std::string name) {
  return invokeChannelVoid(guard_, *control_, std::move(name), Json(windowId_));
}

QCoro::Task<bool> WindowController::query(std::string name) {
  Json args(windowId_);
  const Json answer = co_await invokeChannel(guard_, *control_, std::move(name), std::move(args));
  // An answer that is not a boolean, null included, counts as false instead of making get throw.
  co_return answer.is_boolean() && answer.get<bool>();
}

QCoro::Task<> WindowController::setFrame(QRectF f) {
  // The corner is sent as left and top here, while getFrame reads it back as x and y.
  return invokeChannelVoid(
      guard_, *control_, "setFrame",
      Json{
          {"windowId", windowId_}, {"left", f.left()}, {"top", f.top()}, {"width", f.width()}, {"height", f.height()}});
}

QCoro::Task<QRectF> WindowController::getFrame() {
  Json args{{"windowId", windowId_}};
  const Json a = co_await invokeChannel(guard_, *control_, std::string("getFrame"), std::move(args));
  // An answer of another kind becomes a PlatformException; an object that lacks one of the four
  // keys makes at throw.
  if (!a.is_object()) throw PlatformException("platform", "no frame");
  co_return QRectF(a.at("x").get<double>(), a.at("y").get<double>(), a.at("width").get<double>(),
                   a.at("height").get<double>());
}

QCoro::Task<> WindowController::setTitle(QString title) {
  return invokeChannelVoid(guard_, *control_, "setTitle",
                           Json{{"windowId", windowId_}, {"title", title.toStdString()}});
}

QCoro::Task<> WindowController::setPreventClose(bool value) {
  return invokeChannelVoid(guard_, *control_, "setPreventClose",
                           Json{{"setPreventClose", value}, {"windowId", windowId_}});
}

QCoro::Task<> WindowController::setFullscreen(bool value) {
  return invokeChannelVoid(guard_, *control_, "setFullscreen", Json{{"windowId", windowId_}, {"fullscreen", value}});
}

QCoro::Task<> WindowController::showTitleBar(bool value) {
  return invokeChannelVoid(guard_, *control_, "showTitleBar", Json{{"windowId", windowId_}, {"show", value}});
}

QCoro::Task<bool> WindowController::startResizing(SubWindowResizeEdge edge) {
  const auto s = sidesOf(edge);
  // The edge goes out twice, as a name and as four flags: bottomLeft sends its name with bottom
  // and left true.
  Json args{{"windowId", windowId_}, {"resizeEdge", subWindowResizeEdgeName(edge)},
            {"top", s.top},          {"bottom", s.bottom},
            {"right", s.right},      {"left", s.left}};
  const Json a = co_await invokeChannel(guard_, *control_, std::string("startResizing"), std::move(args));
  co_return a.is_boolean() && a.get<bool>();
}

QCoro::Task<> WindowController::setInitBackgroundColor(int a, int r, int g, int b) {
  return invokeChannelVoid(guard_, *control_, "setInitBackgroundColor",
                           Json{{"windowId", windowId_}, {"a", a}, {"r", r}, {"g", g}, {"b", b}});
}

}  // namespace zr
