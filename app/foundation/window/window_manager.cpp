/*
 * Drives the process's own window through JSON calls on one channel and asks about displays on a
 * second one. Simple operations are a single call; the compound ones, such as showing, aligning or
 * entering full screen, await several in an order that matters. Events travel the other way: the
 * handler set in the constructor passes an event's name to relay, which hands it to the registered
 * listeners. A shared flag tells that handler whether the manager still exists.
 */
#include "foundation/window/window_manager.h"

#include "foundation/async/async.h"

#include <algorithm>

namespace zr {

// The names follow the order of ResizeEdge, which runs row by row: left is 3 and picks the fourth
// entry.
const char* resizeEdgeName(ResizeEdge e) {
  constexpr const char* names[] = {"topLeft", "top",        "topRight", "left",
                                   "right",   "bottomLeft", "bottom",   "bottomRight"};
  return names[static_cast<int>(e)];
}

namespace {
// The list holds x, y, width and height: [0, 40, 1920, 1040] is an area 1920 wide that starts 40
// down. Another length or kind of value throws, as does an element that is not a number.
QRectF rectOf(const Json& list) {
  if (!list.is_array() || list.size() != 4) throw std::runtime_error("a rectangle is a list of four numbers");
  return QRectF(list[0].get<double>(), list[1].get<double>(), list[2].get<double>(), list[3].get<double>());
}
}  // namespace

// Both rectangles are required, so a missing one throws; a missing scaleFactor counts as 1.
Screen screenFromJson(const Json& j) {
  return {rectOf(j.at("frame")), rectOf(j.at("visibleFrame")), j.value("scaleFactor", 1.0)};
}

WindowManager::WindowManager(WindowScope& scope, cvx::MethodChannel& channel, cvx::MethodChannel& screens,
                             std::function<double()> ratio)
    : scope_(scope), channel_(channel), screens_(screens), ratio_(std::move(ratio)) {
  // The handler captures a raw `this`, so it also carries a weak reference to the flag and tests
  // it before touching any member.
  std::weak_ptr<bool> alive = alive_;
  channel_.setModuleHandler([this, alive](const std::string& method, const Json& args, cvx::Reply reply) {
    if (auto a = alive.lock(); !a || !*a) return;
    // Events are the one kind of call taken here; a caller that expects an answer to something
    // else gets an error instead of waiting.
    if (method != "onEvent") {
      if (reply) reply(cvx::ChannelError{"not-implemented", method});
      return;
    }
    // An event without a text name is not relayed, yet it is still acknowledged below with a null
    // answer.
    if (args.is_object() && args.contains("eventName") && args["eventName"].is_string())
      relay(args["eventName"].get<std::string>());
    if (reply) reply(Json());
  });
}

WindowManager::~WindowManager() {
  *alive_ = false;
  // The flag is already false here, so a handler that still runs returns at once; replacing it
  // with an empty one then drops the captured pointer.
  channel_.setModuleHandler({});
}

void WindowManager::relay(const std::string& n) {
  // Callbacks may add or remove listeners, which would invalidate iterators into the member, so
  // the loop walks a copy. A listener added meanwhile first hears the next event.
  const auto copy = listeners_;
  for (WindowListener* l : copy) {
    // Tested against the live list before the pointer is used, since an earlier callback may have
    // removed this listener and destroyed it.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) break;
    relayWindowEvent(*l, n);
    // The docking callbacks exist on WindowListener alone, so they are chosen here and not through
    // the MultiWindowListener reference that relayWindowEvent takes.
    if (n == "docked")
      l->onWindowDocked();
    else if (n == "undocked")
      l->onWindowUndocked();
  }
}

// Duplicates are kept: a listener added twice is called twice for an event, and one removal takes
// out both entries.
void WindowManager::addListener(WindowListener* l) { listeners_.push_back(l); }
void WindowManager::removeListener(WindowListener* l) { std::erase(listeners_, l); }

// A call without arguments still sends an empty object, not null.
QCoro::Task<> WindowManager::call(std::string method) { return call(std::move(method), Json::object()); }

QCoro::Task<> WindowManager::call(std::string method, Json args) {
  return invokeChannelVoid(scope_.guard(), channel_, std::move(method), std::move(args));
}

QCoro::Task<bool> WindowManager::flag(std::string method) {
  Json args = Json::object();
  const Json a = co_await invokeChannel(scope_.guard(), channel_, std::move(method), std::move(args));
  // A missing or non-boolean answer reads as false, so callers treat an unknown state as not set.
  co_return a.is_boolean() && a.get<bool>();
}

QCoro::Task<> WindowManager::ensureInitialized() { return call("ensureInitialized"); }

// Brings the window to a normal state before applying the options: full screen, maximized and
// minimized are each asked about and undone in turn. Size and position set earlier would be
// applied to a window that is not yet in its normal state.
QCoro::Task<> WindowManager::waitUntilReadyToShow(std::optional<WindowOptions> options) {
  co_await call(std::string("waitUntilReadyToShow"));
  const bool fullScreen = co_await isFullScreen();
  if (fullScreen) co_await setFullScreen(false);
  const bool maximized = co_await isMaximized();
  if (maximized) co_await unmaximize();
  const bool minimized = co_await isMinimized();
  if (minimized) co_await restore();
  if (options) {
    const WindowOptions o = *options;
    // The size comes before the centering, because setAlignment reads the current size to work out
    // the position.
    if (o.size) co_await setSize(*o.size);
    if (o.center) co_await setAlignment(Alignment::center);
    if (o.alwaysOnTop) co_await setAlwaysOnTop(*o.alwaysOnTop);
    // From here on the values are sent whatever they are, so default options also clear the
    // background, keep the taskbar entry and hide the title bar.
    co_await setBackgroundColor(o.backgroundColor);
    co_await setSkipTaskbar(o.skipTaskbar);
    co_await setTitleBarStyle(o.titleBarStyle);
  }
}

QCoro::Task<> WindowManager::show() {
  // A minimized window is restored first, so that the show call meets a window in its normal
  // state.
  const bool minimized = co_await isMinimized();
  if (minimized) co_await restore();
  Json args{{"inactive", false}};
  co_await call(std::string("show"), std::move(args));
}

QCoro::Task<> WindowManager::maximize(bool vertically) { return call("maximize", Json{{"vertically", vertically}}); }

QCoro::Task<> WindowManager::setFullScreen(bool isFullScreen) {
  Json args{{"isFullScreen", isFullScreen}};
  co_await call(std::string("setFullScreen"), std::move(args));
  // A one-pixel nudge makes the content follow the new frame.
  const QSizeF size = co_await getSize();
  // Both resizes are spawned, not awaited, so the caller's task can finish before they do. A
  // window of 800 by 600 is asked to become 801 by 601 and then 800 by 600 again.
  scope_.spawn(setSize(QSizeF(size.width() + 1, size.height() + 1)), "setFullScreen nudge");
  scope_.spawn(setSize(size), "setFullScreen nudge");
}

QCoro::Task<> WindowManager::setBounds(std::optional<QPointF> position, std::optional<QSizeF> size, bool ignore) {
  // The coordinates are sent unscaled with the ratio beside them; ignoring the ratio means sending
  // 1.
  Json args{{"devicePixelRatio", ignore ? 1.0 : getDevicePixelRatio()}};
  // A part that is none leaves its keys out of the call, which is how setSize and setPosition each
  // send just their half.
  if (position) {
    args["x"] = position->x();
    args["y"] = position->y();
  }
  if (size) {
    args["width"] = size->width();
    args["height"] = size->height();
  }
  args["animate"] = false;
  co_await call(std::string("setBounds"), std::move(args));
}

QCoro::Task<QRectF> WindowManager::getBounds(bool ignore) {
  Json args{{"devicePixelRatio", ignore ? 1.0 : getDevicePixelRatio()}};
  const Json a = co_await invokeChannel(scope_.guard(), channel_, std::string("getBounds"), std::move(args));
  // All four keys are required: at throws when one is missing or the answer is not an object.
  co_return QRectF(a.at("x").get<double>(), a.at("y").get<double>(), a.at("width").get<double>(),
                   a.at("height").get<double>());
}

QCoro::Task<> WindowManager::setSize(QSizeF size, bool ignore) { return setBounds(std::nullopt, size, ignore); }
QCoro::Task<> WindowManager::setPosition(QPointF p, bool ignore) { return setBounds(p, std::nullopt, ignore); }

QCoro::Task<QSizeF> WindowManager::getSize(bool ignore) {
  const QRectF b = co_await getBounds(ignore);
  co_return b.size();
}

QCoro::Task<QPointF> WindowManager::getPosition() {
  // The position is asked for with a ratio of 1, while getSize uses the view's ratio unless told
  // otherwise.
  const QRectF b = co_await getBounds(true);
  co_return b.topLeft();
}

QCoro::Task<> WindowManager::setAlignment(Alignment alignment) {
  const QSizeF size = co_await getSize();
  const QPointF p = co_await calcWindowPosition(size, alignment);
  co_await setPosition(p);
}

QCoro::Task<> WindowManager::setSizeAlignment(QSizeF size, Alignment alignment) {
  // The position is worked out from the requested size, not from the current one, so it already
  // fits the window that the next call produces.
  const QPointF p = co_await calcWindowPosition(size, alignment);
  co_await setBounds(std::nullopt, size);
  co_await setPosition(p);
}

QCoro::Task<> WindowManager::setResizable(bool v) { return call("setResizable", Json{{"isResizable", v}}); }
QCoro::Task<> WindowManager::setPreventClose(bool v) { return call("setPreventClose", Json{{"isPreventClose", v}}); }
QCoro::Task<> WindowManager::setAlwaysOnTop(bool v) { return call("setAlwaysOnTop", Json{{"isAlwaysOnTop", v}}); }
QCoro::Task<> WindowManager::setOpacity(double v) { return call("setOpacity", Json{{"opacity", v}}); }

QCoro::Task<double> WindowManager::getOpacity() {
  Json args = Json::object();
  const Json a = co_await invokeChannel(scope_.guard(), channel_, std::string("getOpacity"), std::move(args));
  // Without a numeric answer the window is taken to be fully opaque.
  co_return a.is_number() ? a.get<double>() : 1.0;
}

QCoro::Task<> WindowManager::setTitle(QString title) { return call("setTitle", Json{{"title", title.toStdString()}}); }

QCoro::Task<> WindowManager::setTitleBarStyle(TitleBarStyle s) {
  return call("setTitleBarStyle", Json{{"titleBarStyle", titleBarStyleName(s)}, {"windowButtonVisibility", true}});
}

QCoro::Task<> WindowManager::setSkipTaskbar(bool v) { return call("setSkipTaskbar", Json{{"isSkipTaskbar", v}}); }

QCoro::Task<> WindowManager::setBackgroundColor(QColor c) {
  // QColor gives each component as an integer from 0 to 255; the default QColor(0, 0, 0, 0) goes
  // out as four zeros.
  return call("setBackgroundColor", Json{{"backgroundColorA", c.alpha()},
                                         {"backgroundColorR", c.red()},
                                         {"backgroundColorG", c.green()},
                                         {"backgroundColorB", c.blue()}});
}

QCoro::Task<> WindowManager::startDragging() {
  // A full-screen window is not dragged: the request ends here without a call or an error.
  // startResizing does the same.
  const bool fullScreen = co_await isFullScreen();
  if (!fullScreen) co_await call(std::string("startDragging"));
}

QCoro::Task<> WindowManager::startResizing(ResizeEdge e) {
  const bool fullScreen = co_await isFullScreen();
  if (fullScreen) co_return;
  using E = ResizeEdge;
  // The edge is sent by name and as flags, so a corner sets two of them: topLeft sends top and
  // left true.
  Json args{{"resizeEdge", resizeEdgeName(e)},
            {"top", e == E::top || e == E::topLeft || e == E::topRight},
            {"bottom", e == E::bottom || e == E::bottomLeft || e == E::bottomRight},
            {"right", e == E::right || e == E::topRight || e == E::bottomRight},
            {"left", e == E::left || e == E::topLeft || e == E::bottomLeft}};
  co_await call(std::string("startResizing"), std::move(args));
}

QCoro::Task<std::vector<Screen>> WindowManager::getScreenList() {
  Json args = Json::object();
  const Json a = co_await invokeChannel(scope_.guard(), screens_, std::string("getScreenList"), std::move(args));
  std::vector<Screen> out;
  // An answer that is not a list gives no screens, but one malformed entry throws and the whole
  // result is lost.
  if (a.is_array())
    for (const auto& s : a) out.push_back(screenFromJson(s));
  co_return out;
}

QCoro::Task<std::optional<Screen>> WindowManager::getWindowScreen() {
  Json args = Json::object();
  const Json a = co_await invokeChannel(scope_.guard(), screens_, std::string("getWindowInfo"), std::move(args));
  // None stands for a window without a known screen; a screen that is present but malformed still
  // throws in screenFromJson.
  if (!a.is_object() || !a.contains("screen") || a["screen"].is_null()) co_return std::nullopt;
  co_return screenFromJson(a["screen"]);
}

QCoro::Task<> WindowManager::setWindowMinSize(QSizeF size) {
  // This call takes a two-element list, width then height, not an object with keys.
  Json args = Json::array({size.width(), size.height()});
  co_await invokeChannel(scope_.guard(), screens_, std::string("setWindowMinimumSize"), std::move(args));
}

// Finds the top-left corner that puts a window of the given size at the alignment on the display
// under the mouse pointer. The primary display stands in when no listed display contains the
// pointer.
QCoro::Task<QPointF> WindowManager::calcWindowPosition(QSizeF size, Alignment alignment) {
  cvx::MethodChannel& screens = screens_;  // the host's, which outlives this window
  const Json primary = co_await invokeChannel(scope_.guard(), screens, std::string("getPrimaryDisplay"));
  const Json all = co_await invokeChannel(scope_.guard(), screens, std::string("getAllDisplays"));
  const Json cursor = co_await invokeChannel(scope_.guard(), screens, std::string("getCursorScreenPoint"));
  const QPointF pointer(cursor.value("dx", 0.0), cursor.value("dy", 0.0));
  auto pointOf = [](const Json& d, const char* key) -> std::optional<QPointF> {
    if (!d.contains(key) || !d[key].is_object()) return std::nullopt;
    return QPointF(d[key].value("dx", 0.0), d[key].value("dy", 0.0));
  };
  auto sizeOf = [](const Json& d, const char* key) -> std::optional<QSizeF> {
    if (!d.contains(key) || !d[key].is_object()) return std::nullopt;
    return QSizeF(d[key].value("width", 0.0), d[key].value("height", 0.0));
  };
  Json current = primary;
  if (all.is_array())
    for (const auto& d : all) {
      // A display without a size becomes an empty rectangle, which contains no point and so is
      // never picked. Edges count as inside, so on a shared border the first display listed wins.
      const QRectF r(pointOf(d, "visiblePosition").value_or(QPointF()), sizeOf(d, "size").value_or(QSizeF()));
      if (r.contains(pointer)) {
        current = d;
        break;
      }
    }
  if (!current.is_object()) co_return QPointF();
  // The usable area is preferred, then the full size, then nothing, in which case the offsets
  // below come out negative for a window with a positive size.
  const QSizeF visible = sizeOf(current, "visibleSize").value_or(sizeOf(current, "size").value_or(QSizeF()));
  const QPointF origin = pointOf(current, "visiblePosition").value_or(QPointF());
  // For an area of 1920 by 1040 at (0, 40) and a window of 800 by 600, these are 0, 560 and 1120
  // across, and 40, 260 and 480 down.
  const double left = origin.x(), hcenter = origin.x() + (visible.width() - size.width()) / 2,
               right = origin.x() + visible.width() - size.width();
  const double top = origin.y(), vcenter = origin.y() + (visible.height() - size.height()) / 2,
               bottom = origin.y() + visible.height() - size.height();
  // The alignments run row by row (top, center, bottom), each row left, center, right.
  const int at = static_cast<int>(alignment);
  if (at < 0 || at > static_cast<int>(Alignment::bottomRight)) co_return QPointF();
  const double xs[] = {left, hcenter, right};
  const double ys[] = {top, vcenter, bottom};
  // The remainder picks the column and the quotient the row: bottomCenter is 7, so 7 % 3 = 1 takes
  // hcenter and 7 / 3 = 2 takes bottom.
  co_return QPointF(xs[at % 3], ys[at / 3]);
}

}  // namespace zr
