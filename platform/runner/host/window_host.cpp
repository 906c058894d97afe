/*
 * Creates the application's windows and carries out what their modules ask of them over named
 * channels. Each window id has a set of five channels, made on first use, whose handlers lead to
 * one dispatcher per channel; a dispatcher finds the window, acts on it and answers through the
 * reply. Events take the other way, from a window's onEvent through relayEvent to its module.
 * Window 0 is the main window and the others are numbered from nextId_. Windows and channel sets
 * are kept in separate maps because a set outlives its window.
 */
#include <cmath>
#include <corvidex/window_host.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace cvx {

// One window's channels. The names are the same for every window; what tells the windows apart is
// the id bound into the handlers in endpoints().
struct WindowHost::Endpoints {
  explicit Endpoints(QObject* ctx)
      : control(ctx, "multi_window_control"),
        call(ctx, "multi_window_call"),
        windowManager(ctx, "window_manager"),
        screen(ctx, "window_size"),
        host(ctx, "host") {}
  MethodChannel control, call, windowManager, screen, host;
};

namespace {

// The toolkit ends the application when its last visible window closes. A window that is
// closed while hidden ends it the same way when nothing else shows, or a process whose only
// window was hidden first (a connection manager with no connection left) would run on.
void closeWindow(QWidget* w) {
  // Read before close(), which hides the window.
  const bool hidden = !w->isVisible();
  // close() returns false when closeEvent ignored the event, and then nothing may quit. A window
  // that was visible is left to the toolkit's own rule.
  if (!w->close() || !hidden || !QGuiApplication::quitOnLastWindowClosed()) return;
  // Only visible windows that count for quitting keep the application alive; one without
  // WA_QuitOnClose does not.
  for (QWidget* other : QApplication::topLevelWidgets())
    if (other != w && other->isVisible() && other->testAttribute(Qt::WA_QuitOnClose)) return;
  QCoreApplication::quit();
}
ChannelError noWindow(int64_t id) { return {"platform", "no window with id " + std::to_string(id)}; }

// The order is left, top, width, height, not the right and bottom edges.
Json rectList(const QRectF& r) { return Json::array({r.left(), r.top(), r.width(), r.height()}); }

// The id comes either bare, as 3, or as {"windowId": 3}. Anything else gives -1, which the caller
// then reports as an unknown window.
int64_t idOf(const Json& args) {
  if (args.is_number_integer()) return args.get<int64_t>();
  if (args.is_object() && args.contains("windowId") && args["windowId"].is_number_integer())
    return args["windowId"].get<int64_t>();
  return -1;
}

// A missing key, a value of another type and arguments that are no object all give the fallback,
// so callers need no checks of their own.
double num(const Json& args, const char* key, double fallback = 0) {
  return args.is_object() && args.contains(key) && args[key].is_number() ? args[key].get<double>() : fallback;
}

// A number that a conversion to int (a pixel, a colour part) can take; anything else is refused
// as a bad argument, since the conversion would be undefined for it.
bool fitsInt(const Json& args, const char* key) {
  const double v = num(args, key);
  // The bounds are strict so that a value still fits after rounding: 2147483646.7 becomes
  // 2147483647. A missing key passes, as num gives 0 for it.
  return std::isfinite(v) && v > -2147483648.0 && v < 2147483647.0;
}

// Only a JSON true counts. The number 1, the string "true" and a missing key all read as false.
bool flag(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Edges combine: top and left together mean the top left corner.
Qt::Edges edgesOf(const Json& args) {
  Qt::Edges e;
  if (flag(args, "top")) e |= Qt::TopEdge;
  if (flag(args, "bottom")) e |= Qt::BottomEdge;
  if (flag(args, "left")) e |= Qt::LeftEdge;
  if (flag(args, "right")) e |= Qt::RightEdge;
  return e;
}
}  // namespace

Json screenToJson(const ScreenInfo& s) {
  return {{"frame", rectList(s.frame)}, {"visibleFrame", rectList(s.visibleFrame)}, {"scaleFactor", s.scaleFactor}};
}

WindowHost& WindowHost::instance() {
  static WindowHost host;
  return host;
}

// Screens and cursor are read through replaceable functions, so a test can supply its own screens.
// They are asked anew at each call, which picks up a screen plugged in later.
WindowHost::WindowHost() {
  screens_ = [] {
    std::vector<ScreenInfo> out;
    for (QScreen* s : QGuiApplication::screens())
      out.push_back({QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()});
    return out;
  };
  cursor_ = [] { return QPointF(QCursor::pos()); };
}

WindowHost::~WindowHost() = default;

std::vector<ScreenInfo> WindowHost::screens() const { return screens_(); }
QPointF WindowHost::cursorPos() const { return cursor_(); }

void WindowHost::reset() {
  for (auto& [id, w] : windows_)
    if (w) {
      // The window lives until the event loop deletes it. An event in that time would go through
      // relayEvent and make new endpoints after the clear below.
      w->onEvent = nullptr;
      w->setPreventClose(false);
      w->deleteLater();
    }
  windows_.clear();
  endpoints_.clear();
  nextId_ = 1;
}

// Gives the channel set of an id, making and wiring it at the first request; no window needs to
// exist for it. The control and host handlers get no id, since control calls name their window in
// the arguments and host calls concern none.
WindowHost::Endpoints& WindowHost::endpoints(int64_t id) {
  auto& e = endpoints_[id];
  if (!e) {
    e = std::make_unique<Endpoints>(this);
    e->control.setNativeHandler([this](const std::string& m, const Json& a, Reply r) { handleControl(m, a, r); });
    e->call.setNativeHandler([this, id](const std::string& m, const Json& a, Reply r) { handleCall(id, m, a, r); });
    // A new window gets its first calls before its page has started.
    e->call.queueUntilModuleHandler(true);
    e->windowManager.setNativeHandler(
        [this, id](const std::string& m, const Json& a, Reply r) { handleWindowManager(id, m, a, r); });
    e->screen.setNativeHandler([this, id](const std::string& m, const Json& a, Reply r) { handleScreen(id, m, a, r); });
    e->host.setNativeHandler([this](const std::string& m, const Json& a, Reply r) { handleHost(m, a, r); });
  }
  return *e;
}

void WindowHost::closeModuleSide(int64_t id) {
  // Looked up with find, as endpoints() would make a set only to close it. The set stays in the
  // map afterwards.
  auto it = endpoints_.find(id);
  if (it == endpoints_.end()) return;
  const std::string message = "window " + std::to_string(id) + " has closed";
  for (MethodChannel* c :
       {&it->second->control, &it->second->call, &it->second->windowManager, &it->second->screen, &it->second->host})
    c->closeModuleSide(message);
}

MethodChannel& WindowHost::controlChannel(int64_t id) { return endpoints(id).control; }
MethodChannel& WindowHost::callChannel(int64_t id) { return endpoints(id).call; }
MethodChannel& WindowHost::windowManagerChannel(int64_t id) { return endpoints(id).windowManager; }
MethodChannel& WindowHost::screenChannel(int64_t id) { return endpoints(id).screen; }
MethodChannel& WindowHost::hostChannel(int64_t id) { return endpoints(id).host; }

// Replaces any entry under the same id, so callers pass an id that is free: ensureWindow looks
// first, createWindow takes a new one.
NativeWindow* WindowHost::registerWindow(int64_t id) {
  auto* w = new NativeWindow(id);
  windows_[id] = w;
  w->onEvent = [this, id](const std::string& name) { relayEvent(id, name); };
  // The endpoints stay: module objects of a closing window may still hold them.
  connect(w, &QObject::destroyed, this, [this, id] { windows_.erase(id); });
  return w;
}

NativeWindow* WindowHost::mainWindow() { return ensureWindow(0); }

NativeWindow* WindowHost::ensureWindow(int64_t id) {
  if (auto* w = window(id)) return w;
  // Keeps createWindow from handing out an id already taken: after ensureWindow(5) the next new
  // window is 6.
  if (id >= nextId_) nextId_ = id + 1;
  return registerWindow(id);
}

// Null both for an unknown id and for an entry whose window has been destroyed.
NativeWindow* WindowHost::window(int64_t id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.data();
}

// The main window's events go out on its window manager channel. Other windows use the call
// channel, which queues until its module has a handler; the check drops early events, which would
// otherwise pile up there and arrive late. The event name also sits one level deeper there, under
// "arguments", the shape handleCall gives to calls between windows.
void WindowHost::relayEvent(int64_t id, const std::string& name) {
  if (id == 0)
    windowManagerChannel(0).invokeModule("onEvent", {{"eventName", name}});
  else if (callChannel(id).hasModuleHandler())
    callChannel(id).invokeModule("onEvent", {{"arguments", {{"eventName", name}}}});
}

void WindowHost::handleControl(const std::string& m, const Json& a, Reply reply) {
  // This method and getAllSubWindowIds name no existing window, so they are handled before the id
  // is looked up.
  if (m == "createWindow") {
    const int64_t id = nextId_++;
    NativeWindow* w = registerWindow(id);
    w->setAttribute(Qt::WA_DontShowOnScreen, false);
    // A string is passed on as it is, without JSON quotes; any other value becomes its JSON text,
    // such as {"a":1}.
    const std::string text = a.is_string() ? a.get<std::string>() : a.dump();
    // The new instance starts on the loop's next turn, after the answer is on its way.
    QTimer::singleShot(0, this, [this, id, text] {
      // The window may have been closed between the answer and this turn, and then no instance is
      // started for it.
      if (entry_ && window(id)) entry_({"multi_window", std::to_string(id), text});
    });
    reply(Json(id));
    return;
  }
  if (m == "getAllSubWindowIds") {
    Json ids = Json::array();
    for (const auto& [id, w] : windows_)
      if (id != 0 && w) ids.push_back(id);
    reply(ids);
    return;
  }
  const int64_t id = idOf(a);
  NativeWindow* w = window(id);
  if (!w) return reply(noWindow(id));
  if (m == "show") {
    // show() alone would leave a minimised window minimised.
    if (w->isMinimized()) w->showNormal();
    w->show();
  } else if (m == "hide") {
    w->hide();
  } else if (m == "close") {
    closeWindow(w);
  } else if (m == "focus") {
    w->raise();
    w->activateWindow();
  } else if (m == "center") {
    // A window without a screen of its own is centred on the primary one.
    if (QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
      const QRect area = s->availableGeometry();
      // With a work area of 1920 by 1040 at 0, 0 the centre is 959, 519, so a window of 400 by 300
      // moves to 759, 369.
      w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
  } else if (m == "maximize") {
    w->showMaximized();
  } else if (m == "unmaximize") {
    w->showNormal();
  } else if (m == "minimize") {
    w->showMinimized();
  } else if (m == "startDragging") {
    // There is no window handle until the native window has been created; the request then does
    // nothing and is still answered with null.
    if (w->windowHandle()) w->windowHandle()->startSystemMove();
  } else if (m == "isMaximized") {
    return reply(Json(w->isMaximized()));
  } else if (m == "isMinimized") {
    return reply(Json(w->isMinimized()));
  } else if (m == "isHidden") {
    return reply(Json(!w->isVisible()));
  } else if (m == "setFrame") {
    // All four are checked before anything changes, so a refused call leaves the window as it was.
    // The error names the first bad key.
    for (const char* k : {"left", "top", "width", "height"})
      if (!fitsInt(a, k)) return reply(ChannelError{"bad-argument", std::string("setFrame ") + k});
    w->setGeometry(QRectF(num(a, "left"), num(a, "top"), num(a, "width"), num(a, "height")).toRect());
  } else if (m == "getFrame") {
    const QRect g = w->geometry();
    return reply(
        Json{{"x", double(g.x())}, {"y", double(g.y())}, {"width", double(g.width())}, {"height", double(g.height())}});
  } else if (m == "setTitle") {
    w->setWindowTitle(QString::fromStdString(a.value("title", std::string())));
  } else if (m == "setPreventClose") {
    w->setPreventClose(flag(a, "setPreventClose"));
  } else if (m == "setFullscreen") {
    if (flag(a, "fullscreen"))
      w->showFullScreen();
    else
      w->showNormal();
  } else if (m == "showTitleBar") {
    // The argument says whether to show the bar, the setter whether to remove it, hence the
    // negation.
    w->setFrameless(!flag(a, "show"));
  } else if (m == "startResizing") {
    const bool ok = w->windowHandle() && w->windowHandle()->startSystemResize(edgesOf(a));
    return reply(Json(ok));
  } else if (m == "setInitBackgroundColor") {
    for (const char* k : {"r", "g", "b", "a"})
      if (!fitsInt(a, k)) return reply(ChannelError{"bad-argument", std::string("setInitBackgroundColor ") + k});
    QPalette p = w->palette();
    // A missing colour part is 0, but a missing alpha is 255, so a colour given without one is
    // opaque.
    p.setColor(QPalette::Window, QColor(int(num(a, "r")), int(num(a, "g")), int(num(a, "b")), int(num(a, "a", 255))));
    w->setPalette(p);
  } else {
    return reply(ChannelError{"not-implemented", m});
  }
  // Reached by the branches that only act. Those with a result or an error have returned, so each
  // call is answered once.
  reply(Json());
}

// Passes a call from one window's module to another's. Without a whole number as "targetWindowId"
// the target is -1.
void WindowHost::handleCall(int64_t from, const std::string& m, const Json& a, Reply reply) {
  const int64_t target = a.is_object() && a.contains("targetWindowId") && a["targetWindowId"].is_number_integer()
                             ? a["targetWindowId"].get<int64_t>()
                             : -1;
  // Both maps are asked: endpoints stay after their window is gone, and a window may exist before
  // its endpoints do. find keeps a wrong id from creating a set.
  auto it = endpoints_.find(target);
  const bool reachable = it != endpoints_.end() && window(target);
  if (!reachable) return reply(ChannelError{"platform", "window " + std::to_string(target) + " cannot be reached"});
  // The sender is the endpoint's own window: a window cannot speak for another.
  Json inner{{"fromWindowId", from}, {"arguments", a.contains("arguments") ? a["arguments"] : Json()}};
  // The reply itself is handed on, so the target's answer goes to the sender without a stop here.
  it->second->call.invokeModule(m, std::move(inner), std::move(reply));
}

// The main window is created if it is not there yet; for other ids a missing window is an error.
void WindowHost::handleWindowManager(int64_t id, const std::string& m, const Json& a, Reply reply) {
  NativeWindow* w = id == 0 ? mainWindow() : window(id);
  if (!w) return reply(noWindow(id));
  // Bounds come in the module's logical units and are multiplied by this for the toolkit, then
  // divided again on the way out. At 1.5 an x of 100 becomes 150 and is reported back as 100.
  const double ratio = num(a, "devicePixelRatio", 1.0);
  // Accepted with nothing to do, so that the module gets null and not a not-implemented error.
  if (m == "ensureInitialized" || m == "waitUntilReadyToShow" || m == "setSkipTaskbar") {
  } else if (m == "show") {
    w->show();
  } else if (m == "hide") {
    w->hide();
  } else if (m == "focus") {
    w->raise();
    w->activateWindow();
  } else if (m == "close") {
    closeWindow(w);
  } else if (m == "minimize") {
    w->showMinimized();
  } else if (m == "maximize") {
    if (flag(a, "vertically"))
      maximizeVertically(w);
    else
      w->showMaximized();
  } else if (m == "unmaximize" || m == "restore") {
    w->showNormal();
  } else if (m == "isMinimized") {
    return reply(Json(w->isMinimized()));
  } else if (m == "isMaximized") {
    return reply(Json(w->isMaximized()));
  } else if (m == "isFullScreen") {
    return reply(Json(w->isFullScreen()));
  } else if (m == "isVisible") {
    return reply(Json(w->isVisible()));
  } else if (m == "setFullScreen") {
    if (flag(a, "isFullScreen"))
      w->showFullScreen();
    else
      w->showNormal();
  } else if (m == "setBounds") {
    // A full-screen window keeps its screen's frame, as the native half does; a
    // change of the toolkit's geometry would leave full screen.
    if (w->isFullScreen()) return reply(Json());
    QRect g = w->geometry();
    // Position and size each change only as a complete pair: x without y is ignored, and a call
    // with just a size leaves the window where it is.
    if (a.contains("x") && a.contains("y")) g.moveTopLeft(QPoint(int(num(a, "x") * ratio), int(num(a, "y") * ratio)));
    if (a.contains("width") && a.contains("height"))
      g.setSize(QSize(int(num(a, "width") * ratio), int(num(a, "height") * ratio)));
    // A window that is not resizable has its minimum and maximum pinned to the old size, and
    // setGeometry would be held to them. Pinning the new size first lets a 400 by 300 window
    // become 600 by 500 and stay fixed.
    if (!w->resizable()) w->setFixedSize(g.size());
    w->setGeometry(g);
  } else if (m == "getBounds") {
    const QRect g = w->geometry();
    return reply(
        Json{{"x", g.x() / ratio}, {"y", g.y() / ratio}, {"width", g.width() / ratio}, {"height", g.height() / ratio}});
  } else if (m == "setResizable") {
    w->setResizable(flag(a, "isResizable"));
  } else if (m == "setPreventClose") {
    w->setPreventClose(flag(a, "isPreventClose"));
  } else if (m == "setAlwaysOnTop") {
    // Setting the flag hides the window, as in setFrameless, so one that was visible is shown
    // again.
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, flag(a, "isAlwaysOnTop"));
    if (visible) w->show();
  } else if (m == "setOpacity") {
    w->setWindowOpacity(num(a, "opacity", 1));
  } else if (m == "getOpacity") {
    return reply(Json(w->windowOpacity()));
  } else if (m == "setTitle") {
    w->setWindowTitle(QString::fromStdString(a.value("title", std::string())));
  } else if (m == "setTitleBarStyle") {
    // Any style other than "hidden", or none at all, brings the frame back.
    w->setFrameless(a.value("titleBarStyle", std::string()) == "hidden");
  } else if (m == "setBackgroundColor") {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(int(num(a, "backgroundColorR")), int(num(a, "backgroundColorG")),
                                        int(num(a, "backgroundColorB")), int(num(a, "backgroundColorA"))));
    w->setPalette(p);
  } else if (m == "startDragging") {
    if (w->windowHandle()) w->windowHandle()->startSystemMove();
  } else if (m == "startResizing") {
    if (w->windowHandle()) w->windowHandle()->startSystemResize(edgesOf(a));
  } else {
    return reply(ChannelError{"not-implemented", m});
  }
  reply(Json());
}

void WindowHost::maximizeVertically(NativeWindow* w) {
  // The full height of the work area of the window's screen; left and width stay.
  const auto list = screens();
  if (list.empty()) return;
  const QRect g = w->geometry();
  // Stands in when the centre of the window is on no screen, for example after it was dragged
  // mostly out of view.
  QRectF area = list.front().visibleFrame;
  for (const auto& s : list)
    if (s.frame.contains(QRectF(g).center())) {
      area = s.visibleFrame;
      break;
    }
  if (w->isMaximized() || w->isFullScreen()) w->showNormal();
  // The outer frame fills the height; a system title bar stays inside it.
  const int above = g.top() - w->frameGeometry().top(), below = w->frameGeometry().bottom() - g.bottom();
  // setGeometry takes the area inside the frame, so the frame's share is taken off. With a title
  // bar of 30 and no lower border, a work area of 1040 from 0 gives a top of 30 and a height of
  // 1010.
  w->setGeometry(QRect(g.left(), int(area.top()) + above, g.width(), int(area.height()) - above - below));
}

void WindowHost::handleScreen(int64_t id, const std::string& m, const Json& a, Reply reply) {
  const auto list = screens();
  if (m == "getScreenList") {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(screenToJson(s));
    return reply(out);
  }
  if (m == "getWindowInfo") {
    NativeWindow* w = window(id);
    // The answer for a window that is gone. For one that exists but has its centre on no screen,
    // the frame is filled in while the screen stays null and the scale 1.
    Json out{{"screen", nullptr}, {"frame", Json::array({0.0, 0.0, 0.0, 0.0})}, {"scaleFactor", 1.0}};
    if (w) {
      const QRectF g(w->geometry());
      out["frame"] = rectList(g);
      // The centre decides for a window across two screens. Edges count as inside, so a centre at
      // exactly x 1920, between two screens that meet there, goes to the one listed first.
      for (const auto& s : list)
        if (s.frame.contains(g.center())) {
          out["screen"] = screenToJson(s);
          out["scaleFactor"] = s.scaleFactor;
          break;
        }
    }
    return reply(out);
  }
  if (m == "setWindowMinimumSize") {
    if (NativeWindow* w = window(id); w && a.is_array() && a.size() == 2)
      w->setMinimumSize(int(a[0].get<double>()), int(a[1].get<double>()));
    return reply(Json());
  }
  if (m == "getCursorScreenPoint") {
    const QPointF p = cursorPos();
    return reply(Json{{"dx", p.x()}, {"dy", p.y()}});
  }
  if (m == "getAllDisplays" || m == "getPrimaryDisplay") {
    Json out = Json::array();
    for (const auto& s : list)
      out.push_back({{"size", {{"width", s.frame.width()}, {"height", s.frame.height()}}},
                     {"visiblePosition", {{"dx", s.visibleFrame.left()}, {"dy", s.visibleFrame.top()}}},
                     {"visibleSize", {{"width", s.visibleFrame.width()}, {"height", s.visibleFrame.height()}}}});
    // The first screen of the list is taken as the primary one; with no screens the answer is null
    // and not an error.
    if (m == "getPrimaryDisplay") return reply(out.empty() ? Json() : out[0]);
    return reply(out);
  }
  reply(ChannelError{"not-implemented", m});
}

void WindowHost::handleHost(const std::string& m, const Json& a, Reply reply) {
  if (m == "bumpMouse") {
    const QPoint before = QCursor::pos();
    const QPoint target = before + QPoint(int(num(a, "dx")), int(num(a, "dy")));
    QCursor::setPos(target);
    // The position is read back because a platform may ignore setPos. A bump that comes to nothing
    // counts as done: a dx of 0.6 is cut to 0, so the target equals the start.
    return reply(Json(QCursor::pos() != before || target == before));
  }
  reply(ChannelError{"not-implemented", m});
}

}  // namespace cvx
