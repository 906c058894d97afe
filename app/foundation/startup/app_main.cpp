/*
 * Starts one window of the program in the role that its arguments choose. appMain picks the role,
 * builds the window's scope and top-level widget, and spawns run(), which hands over to the runner
 * of that role. Except for the manage-users window, a runner awaits initEnv, which fills the
 * scope's locator with the FFI, options, theme and session objects that later steps look up. The
 * runners with a page place it through runApp before they show the window. Close requests go to
 * small watchers unless a screen takes them over, and the connection manager's window is shown and
 * hidden by two functions that share one state.
 */
#include "foundation/startup/app_main.h"
#include "foundation/startup/default_services.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/theme/refresh_wrapper.h"
#include "foundation/util/wakelock.h"
#include "foundation/multiwindow/keyed_window_registry.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"

#include <corvidex/window_host.h>

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcStart, "zr.startup")

// Whether the connection manager's window has had its first show or hide.
struct CmWindowState {
  // Set once the start-up show or hide has finished; until then other show and hide calls do
  // nothing.
  bool readyToShow = false;
};

// The left Shift key alone: the peer list's multi-selection follows it.
bool isLeftShift(const QKeyEvent* e) {
  // Qt reports both Shift keys as Key_Shift, so the native codes have to tell the left one apart.
  // Outside Windows either of the two codes is enough.
  if (e->key() != Qt::Key_Shift) return false;
#ifdef _WIN32
  return e->nativeScanCode() == 0x2A;
#else
  return e->nativeVirtualKey() == 0xFFE1 || e->nativeScanCode() == 50;
#endif
}

// Sees every key of the window once, at its native window, whichever widget has focus.
class KeyListener : public QObject {
public:
  KeyListener(QWidget* window, std::shared_ptr<GlobalSession> session)
      : QObject(window), window_(window), session_(std::move(session)) {
    // The filter sits on the application because the widget that gets a key depends on the focus.
    // As a child of the window the listener is destroyed with it, and Qt then drops the filter.
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Qt passes a key to the native window first and to widgets after that, so matching the window
    // handle alone counts it once. While the window has no handle yet, nothing matches.
    if (!watched->isWindowType() || watched != static_cast<QObject*>(window_->windowHandle())) return false;
    // Auto-repeat is left out, so a held key reports one press and one release.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && isLeftShift(static_cast<QKeyEvent*>(e)) &&
        !static_cast<QKeyEvent*>(e)->isAutoRepeat())
      session_->setShiftDown(e->type() == QEvent::KeyPress);
    return false;
  }

private:
  QWidget* window_;  // its parent
  std::shared_ptr<GlobalSession> session_;
};

// Follows the platform's brightness while the preference is system.
class BrightnessWatcher : public QObject {
public:
  BrightnessWatcher(QObject* parent, ThemeController& theme) : QObject(parent), theme_(theme) {}

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ThemeChange) theme_.onPlatformBrightnessChanged();
    return false;
  }

private:
  ThemeController& theme_;
};

// Joins the host's widget to the scope and registers the window managers in the locator. It must
// come before run(), which looks those managers up.
QWidget* createTopLevel(WindowScope& scope, int64_t id) {
  QWidget* window = cvx::WindowHost::instance().ensureWindow(id);
  if (!scope.kWindowId) window->resize(1280, 720);  // until a saved frame is restored
  // The window's text never follows the system's text-size setting.
  QFont font = window->font();
  font.setPixelSize(14);
  window->setFont(font);
  if (!window->layout()) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // The window's flows end while its objects still exist; the objects go on the next turn.
  QObject::connect(window, &QObject::destroyed, &scope, [&scope, id] {
    scope.close();
    cvx::WindowHost::instance().closeModuleSide(id);
    scope.deleteLater();
  });
  scope.setRootWidget(window);
  const WindowChannels channels = hostChannels(id);
  // The host knows its windows, and none once one has gone.
  scope.locator().put(std::make_shared<WindowManager>(scope, channels.windowManager, channels.screen, [id] {
    // The window is looked up by id on each call instead of captured, so a destroyed one gives a
    // ratio of 1.0 and not a dangling pointer.
    QWidget* w = cvx::WindowHost::instance().window(id);
    return w ? w->devicePixelRatioF() : 1.0;
  }));
  scope.locator().put(std::make_shared<DesktopMultiWindow>(scope, channels));
  scope.locator().put(std::make_shared<CorvidexMultiWindowManager>(scope));
  scope.locator().put(std::make_shared<PendingFrameSaves>());
  registerSessionOpeners(scope);
  return window;
}

WindowManager& windowManager(WindowScope& scope) { return scope.get<WindowManager>(); }

// Takes the event by value, because the handler's reference may be gone when the coroutine
// resumes. An event whose "dark" is missing or not text changes nothing.
QCoro::Task<> followTheme(ThemeController& theme, EventMap evt) {
  auto dark = evt.find("dark");
  if (dark != evt.end() && dark->is_string())
    co_await theme.changeDarkMode(MyTheme::themeModeFromString(dark->get<std::string>()));
}
WindowServices& services(WindowScope& scope) { return scope.get<WindowServices>(); }

// Steps that must finish first are awaited, while most runners are spawned on the scope, so run()
// does not wait for them. The manageUsers and sessionWindow cases dereference windowId, so
// chooseRole has to give one for these roles.
QCoro::Task<> run(WindowScope& scope, RoleChoice choice) {
  switch (choice.role) {
    case Role::manageUsers: {
      const bool dark = choice.params.contains("dark") && choice.params["dark"] == true;
      co_await services(scope).runManageUsersWindow(scope, *choice.windowId, dark);
      break;
    }
    case Role::sessionWindow:
      // The title bar is hidden right away; runMultiWindow shows it again in the compatible UI
      // mode.
      scope.spawn(scope.get<DesktopMultiWindow>().controller(*choice.windowId).showTitleBar(false), "showTitleBar");
      scope.spawn(runMultiWindow(scope, choice.params, choice.appType), "runMultiWindow");
      break;
    case Role::unknownWindow:
      break;
    case Role::connectionManager:
      qCDebug(lcStart) << "--cm started";
      co_await windowManager(scope).ensureInitialized();
      scope.spawn(runConnectionManagerScreen(scope), "runConnectionManagerScreen");
      break;
    case Role::installPage:
      scope.spawn(runInstallPage(scope), "runInstallPage");
      break;
    case Role::server:
      qCDebug(lcStart) << "--server started";
      scope.spawn(runServer(scope), "runServer");
      break;
    case Role::mainWindow:
      co_await windowManager(scope).ensureInitialized();
      scope.spawn(windowManager(scope).setPreventClose(true), "setPreventClose");
      scope.spawn(runMainApp(scope), "runMainApp");
      break;
  }
}
}  // namespace

// Returns null, with no window made, when the arguments cannot be read or name an unknown window.
// Otherwise it returns the scope without waiting for run() to finish, so the caller must not
// expect the page or the FFI to be there yet.
WindowScope* appMain(const std::vector<std::string>& args, WindowServices s) {
  qCDebug(lcStart).noquote() << "launch args: " + QString::fromStdString(redactArgs(args));
  RoleChoice choice;
  try {
    choice = chooseRole(args);
  } catch (const std::exception& e) {
    qCWarning(lcStart).noquote() << "bad window arguments:" << QString::fromStdString(exceptionText(e));
    return nullptr;
  }
  if (choice.role == Role::unknownWindow) return nullptr;
  // A key registered twice throws here, before the window exists.
  auto registry = std::make_shared<KeyedWindowRegistry>();
  if (s.registerWindows) s.registerWindows(*registry);
  auto* scope = new WindowScope(choice.windowId.value_or(0), s.makeClock ? s.makeClock() : nullptr, qApp);
  scope->bootArgs = args;
  scope->kWindowId = choice.windowId;
  scope->kWindowType = choice.windowType;
  scope->desktopType = choice.desktopType;
  scope->locator().put(std::make_shared<WindowServices>(std::move(s)));
  scope->locator().put<WindowRegistry>(std::move(registry));
  createTopLevel(*scope, choice.windowId.value_or(kMainWindowId));
  scope->spawn(run(*scope, std::move(choice)), "start-up");
  return scope;
}

// Builds the scope's core objects in order of need: the FFI is initialised before bind() is used,
// Options and ThemeController take the ClientInfo, and the session object follows them. Await this
// before looking any of them up.
QCoro::Task<> initEnv(WindowScope& scope, std::string appType) {
  auto ffi = scope.locator().put(std::make_shared<PlatformFFI>(scope));
  const bool isCm = scope.desktopType == DesktopType::cm;
  // A remote session window adds its id to get a stream name of its own: window 3 gives
  // "remote,3". Other windows use the app type as it is.
  std::string streamType = appType;
  if (scope.desktopType == DesktopType::remote && scope.kWindowId)
    streamType = "remote," + std::to_string(*scope.kWindowId);
  co_await ffi->init(appType, streamType, isCm);
  Corvidex& bind = ffi->bind();
  auto info = scope.locator().put(std::make_shared<ClientInfo>(bind));
  auto options = scope.locator().put(std::make_shared<Options>(scope, bind, *info));
  auto state = std::make_shared<StateGlobal>(bind, [&scope](int64_t windowId, bool fullscreen) {
    // The state belongs to the scope, so the scope outlives every call of this hook.
    if (windowId >= 0)
      scope.spawn(scope.get<DesktopMultiWindow>().controller(windowId).setFullscreen(fullscreen), "setFullscreen");
    else
      scope.spawn(scope.get<WindowManager>().setFullScreen(fullscreen), "setFullScreen");
  });
  if (scope.kWindowId) state->setWindowId(*scope.kWindowId);
  scope.locator().put(state);
  auto theme = scope.locator().put(std::make_shared<ThemeController>(scope, bind, *info));
  scope.locator().put(std::make_shared<WakelockManager>(*options));
  initGlobalFFI(scope);
  if (scope.desktopType != DesktopType::main) {
    // The handlers live in the loader, which the scope owns beside the theme.
    ThemeController* t = theme.get();
    ffi->registerEventHandler("theme", "theme", [t](const EventMap& evt) { return followTheme(*t, evt); });
    ffi->registerEventHandler("language", "language", [t](const EventMap&) { return t->reloadAllWindows(); });
  }
  // The window frame follows the theme by itself on this platform.
}

// The account models go into the locator before the session object is made, so its factory can
// look them up. No factory, or a null result, leaves the window without them. makeGlobalSession is
// called untested and must be set.
void initGlobalFFI(WindowScope& scope) {
  qCDebug(lcStart) << "_globalFFI init";
  if (auto& make = services(scope).makeAccountModels)
    if (auto accounts = make(scope)) scope.locator().put(accounts);
  auto session = services(scope).makeGlobalSession(scope);
  qCDebug(lcStart) << "_globalFFI init end";
  scope.locator().put(session);
}

// Puts the page that `home` makes into the window and returns its wrapper, or null when the window
// was destroyed during an earlier await. The wrapper is named after the window id, such as "3", or
// "main" without one.
RefreshWrapper* runApp(WindowScope& scope, const QString& title, std::function<QWidget*()> home,
                       RefreshWrapper::Build when) {
  QWidget* window = scope.rootWidget();
  if (!window) return nullptr;  // closed while starting
  const QString name = scope.kWindowId ? QString::number(*scope.kWindowId) : QString("main");
  // The theme first: the content is then built under its style sheet and polished once.
  auto& theme = scope.get<ThemeController>();
  theme.setRunningMode(theme.currentThemeMode());
  auto* wrapper = new RefreshWrapper(std::move(home), name, window, when);
  window->layout()->addWidget(wrapper);
  window->setWindowTitle(title);
  window->installEventFilter(new BrightnessWatcher(window, theme));
  return wrapper;
}

// A size or always-on-top value that is not given stays unset in the result. The FFI is only tried
// for: without one in the locator the title bar counts as hidden.
WindowOptions getHiddenTitleBarWindowOptions(WindowScope& scope, bool, std::optional<QSize> size, bool center,
                                             std::optional<bool> alwaysOnTop) {
  WindowOptions o;
  if (size) o.size = QSizeF(*size);
  o.center = center;
  o.alwaysOnTop = alwaysOnTop;
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  o.titleBarStyle = ffi && ffi->kUseCompatibleUiMode() ? TitleBarStyle::normal : TitleBarStyle::hidden;
  return o;
}

// The handler is registered before the request goes out, so the answer finds it in place. The
// request waits one second on the scope's clock, and custom clients skip both. Needs the
// ClientInfo, PlatformFFI and StateGlobal of initEnv.
void checkUpdate(WindowScope& scope) {
  auto& info = scope.get<ClientInfo>();
  if (info.isCustomClient()) return;
  auto& ffi = scope.get<PlatformFFI>();
  auto state = scope.locator().find<StateGlobal>();
  ffi.registerEventHandler("check_software_update_finish", "check_software_update_finish",
                           [state](const EventMap& evt) -> QCoro::Task<> {
                             auto url = evt.find("url");
                             if (url != evt.end() && url->is_string()) state->updateUrl.set(url->get<std::string>());
                             co_return;
                           });
  WindowScope* s = &scope;
  scope.clock().post(std::chrono::seconds(1), [s] {
    spawnCall(*s, s->get<PlatformFFI>().bind().mainGetSoftwareUpdateUrl(), "mainGetSoftwareUpdateUrl");
  });
}

namespace {
// Saves the frame before the window hides. The main window may not be registered as active, since
// showMainWindow leaves that out when a link handled the start, so this is tested before
// unregistering.
QCoro::Task<> closeMainWindow(WindowScope& w) {
  co_await saveWindowPosition(w, WindowType::Main, std::nullopt, true);
  auto& m = w.get<CorvidexMultiWindowManager>();
  if (m.getActiveWindows().count(kMainWindowId)) co_await m.unregisterActiveWindow(kMainWindowId);
  co_await w.get<WindowManager>().hide();
}

// Needs a window id. Each step is awaited, so the main window hears of the hiding only after it
// was done: window 3 sends "hide" with {"id": 3}.
QCoro::Task<> closeSessionWindow(WindowScope& w) {
  const int64_t id = *w.kWindowId;
  co_await saveWindowPosition(w, w.kWindowType.value_or(WindowType::Unknown), id, true);
  co_await w.get<DesktopMultiWindow>().controller(id).hide();
  Json args{{"id", id}};
  co_await w.get<CorvidexMultiWindowManager>().call(WindowType::Main, std::string("hide"), std::move(args));
}

// What the main window's tab frame does on a close request until that frame is built:
// it stops counting as active and hides; the last active window closes everything.
class MainCloseWatcher : public WindowListener {
public:
  explicit MainCloseWatcher(WindowScope& scope) : scope_(scope) {}
  void onWindowClose() override { scope_.spawn(closeMainWindow(scope_), "main window close"); }

private:
  WindowScope& scope_;
};

// The same for a session window: it hides and tells the main window.
class SubCloseWatcher : public MultiWindowListener {
public:
  explicit SubCloseWatcher(WindowScope& scope) : scope_(scope) {}
  void onWindowClose() override { scope_.spawn(closeSessionWindow(scope_), "session window close"); }

private:
  WindowScope& scope_;
};

// Put by a main page whose tab frame answers the close request itself.
struct MainFrameHandlesClose {};
}  // namespace

// Lets a main page take over the close request whenever it is built. If runMainApp has already
// added its watcher, that one is removed; if the page comes first, as it can with Build::now, the
// marker put at the end keeps runMainApp from adding one. Without this both would answer the same
// request.
void dropStartupCloseWatcher(WindowScope& scope) {
  if (auto watcher = scope.locator().tryFind<MainCloseWatcher>()) {
    // The window manager was given a raw pointer, so the listener leaves it before the locator
    // lets go of the watcher.
    if (auto wm = scope.locator().tryFind<WindowManager>()) wm->removeListener(watcher.get());
    scope.locator().remove<MainCloseWatcher>();
  }
  scope.locator().put(std::make_shared<MainFrameHandlesClose>());
}

namespace {
// Builds the home page once the shown window has painted its empty frame, so that a start maps
// the window without waiting for the page; a window that paints nothing soon gets it anyway.
class BuildAfterFirstPaint : public QObject {
public:
  // Whichever comes first builds the page: a paint after 30 ms queues the build for later, and
  // with no paint the timer starts it at 200 ms.
  BuildAfterFirstPaint(WindowScope& scope, RefreshWrapper* wrapper)
      : QObject(scope.rootWidget()), wrapper_(wrapper), flows_(scope, "build after first paint") {
    scope.rootWidget()->installEventFilter(this);
    // On the builder's own scope: neither runs once the builder went.
    flows_->clock().post(std::chrono::milliseconds(200), [this] { build(); });
  }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // The filter sees the event before the window has painted, so building is put off with later()
    // and not done here. The flag keeps further paints from queueing it again.
    if (e->type() == QEvent::Paint && !queued_) {
      queued_ = true;
      flows_->later([this] { build(); });
    }
    return false;
  }

private:
  void build() {
    if (wrapper_) wrapper_->buildContent();
    deleteLater();
  }
  // The page may be rebuilt or gone before the first paint.
  QPointer<RefreshWrapper> wrapper_;
  bool queued_ = false;
  OwnedScope flows_;
};

// Decides whether the main window appears. The saved frame is restored first, so the window does
// not move after it is shown. Then the platform's link is tried, and the launch arguments only
// when that handled nothing.
QCoro::Task<> showMainWindow(WindowScope& w, QPointer<RefreshWrapper> page) {
  auto& sv = services(w);
  std::optional<std::string> noPeer;
  co_await sv.restoreWindowPosition(w, WindowType::Main, std::nullopt, std::move(noPeer), std::nullopt);
  bool handled = co_await sv.initUniLinks(w);
  qCDebug(lcStart) << "handled by uni links: " << handled;
  if (!handled) {
    std::vector<std::string> args = w.bootArgs;
    handled = co_await sv.handleUriLink(w, std::move(args));
  }
  auto& wm = windowManager(w);
  if (handled) {
    // The window stays hidden on this path and a hidden window gets no paint to wait for, so the
    // page is built at once.
    if (page) page->buildContent();
    co_await wm.hide();
  } else {
    if (page) new BuildAfterFirstPaint(w, page);
    co_await wm.show();
    co_await wm.focus();
    sv.registerActiveWindow(w, kMainWindowId);
  }
  co_await wm.setOpacity(1);
  co_await wm.setTitle(sv.getWindowName(w));
  co_await wm.setResizable(!w.get<PlatformFFI>().bind().isIncomingOnly());
}
}  // namespace

namespace {
// QCoro tasks start when they are called, so both caches load side by side and the awaits only
// wait for their ends. The session is held by shared pointer, which keeps it alive until the
// refresh.
QCoro::Task<> loadCachesThenRefreshUser(std::shared_ptr<GlobalSession> session) {
  auto ab = session->loadAbCache();
  auto group = session->loadGroupCache();
  co_await ab;
  co_await group;
  session->refreshCurrentUser();
}
}  // namespace

// The order matters: initEnv fills the locator for everything below, the page is placed before the
// close watcher is decided on, and showMainWindow comes last, once the window is ready to show.
QCoro::Task<> runMainApp(WindowScope& scope) {
  co_await initEnv(scope, "main");
  checkUpdate(scope);
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  co_await bind.mainCheckConnectStatus();
  auto session = scope.locator().find<GlobalSession>();
  session->startService();
  // The cached books and groups fill their lists after the window's first paint: a long cache
  // never holds the window back. The user's refresh, which pulls them anew, still follows them.
  scope.spawn(loadCachesThenRefreshUser(session), "load caches");
  auto& s = services(scope);
  // A plain start shows the window first and builds the home page after its first paint; a start
  // with arguments has its page before they are handled.
  const auto when = scope.bootArgs.empty() ? RefreshWrapper::Build::later : RefreshWrapper::Build::now;
  QPointer<RefreshWrapper> page = runApp(scope, QString::fromStdString(bind.mainGetAppNameSync()),
                                         [&scope, &s] { return workaroundWindowBorder(scope, s.mainPage(scope)); }, when);
  new KeyListener(scope.rootWidget(), session);
  auto& manager = scope.get<CorvidexMultiWindowManager>();
  // What the home page does when it starts, until it is built: answer window calls and take later links.
  installMainWindowCallHandler(scope);
  s.listenUniLinks(scope, true);
  WindowScope* self = &scope;
  manager.registerActiveWindowListener([self] { return onActiveWindowChanged(*self); });
  if (!scope.locator().isRegistered<MainFrameHandlesClose>()) {
    auto watcher = std::make_shared<MainCloseWatcher>(scope);
    scope.locator().put(watcher);
    scope.get<WindowManager>().addListener(watcher.get());
  }
  const bool onTop = bind.mainGetBuildinOption("main-window-always-on-top") == "Y";
  // No size is given, so the window keeps its present one until showMainWindow restores the saved
  // frame.
  std::optional<WindowOptions> readyOptions = getHiddenTitleBarWindowOptions(scope, true, std::nullopt, false, onTop);
  co_await windowManager(scope).waitUntilReadyToShow(std::move(readyOptions));
  scope.spawn(showMainWindow(scope, page), "main window ready");
}

// This role places no page and does not show its window. The session object is told of the start
// only after the core's service call has finished.
QCoro::Task<> runServer(WindowScope& scope) {
  co_await initEnv(scope, "main");
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  co_await bind.mainCheckConnectStatus();
  // The service answers connections; the core opens the connection manager for the first one.
  co_await bind.mainStartService();
  scope.locator().find<GlobalSession>()->startService();
}

// Prepares the page, close watcher, call handler and frame first and shows the window last, so it
// does not appear half ready. The page builder keeps its own copy of params, because it may run
// again on a rebuild, long after this flow has ended.
QCoro::Task<> runMultiWindow(WindowScope& scope, nlohmann::ordered_json params, std::string appType) {
  co_await initEnv(scope, appType);
  auto& s = services(scope);
  const QString title = s.getWindowName(scope);
  const int64_t id = *scope.kWindowId;
  auto controller = scope.get<DesktopMultiWindow>().controller(id);
  scope.spawn(controller.setPreventClose(true), "setPreventClose");
  const WindowType kind = scope.kWindowType.value_or(WindowType::Unknown);
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) s.loadDraggablePositions(scope);
  // The registry stays unchanged for the life of the scope, and so does the screen it holds.
  const SessionScreen* screen = scope.get<WindowRegistry>().screen(kind);
  runApp(scope, title,
         [&scope, screen, params]() -> QWidget* { return screen ? screen->build(scope, params) : new QLabel(); });
  // A kind without a registered screen shows an empty label and still needs the watcher: closing
  // is prevented above, so otherwise nothing here would answer the close request.
  if (!screen || !screen->handlesClose) {
    auto watcher = std::make_shared<SubCloseWatcher>(scope);
    scope.locator().put(watcher);
    scope.get<DesktopMultiWindow>().addListener(watcher.get());
  }
  installWindowCallHandler(scope, kind);
  if (scope.get<PlatformFFI>().kUseCompatibleUiMode()) scope.spawn(controller.showTitleBar(true), "showTitleBar");
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) {
    // A screen_rect in the parameters replaces the saved frame, so restoring is skipped.
    if (!params.contains("screen_rect")) {
      std::optional<std::string> peer;
      std::optional<int> display;
      // Values of the wrong type are left out instead of throwing: {"id": "42", "display": "1"}
      // gives the peer "42" and no display.
      if (params.contains("id") && params["id"].is_string()) peer = params["id"].get<std::string>();
      if (params.contains("display") && params["display"].is_number_integer()) display = params["display"].get<int>();
      co_await s.restoreWindowPosition(scope, kind, id, peer, display);
    }
  } else {
    std::optional<std::string> noPeer;
    co_await s.restoreWindowPosition(scope, kind, id, std::move(noPeer), std::nullopt);
  }
  scope.spawn(controller.show(), "show");
}

// Places the page, reads the stored preference and runs the matching start-up path, which sets the
// state that later show and hide calls depend on. Resizing is turned off only after that path has
// finished.
QCoro::Task<> runConnectionManagerScreen(WindowScope& scope) {
  co_await initEnv(scope, "cm");
  auto& s = services(scope);
  runApp(scope, QString(), [&scope, &s] { return s.serverPage(scope); });
  scope.get<GlobalSession>().installEventFallback();
  const std::string hideCm = co_await scope.get<PlatformFFI>().bind().cmGetConfig("hide_cm");
  // Only the exact text "true" hides the window; an empty or other value shows it.
  const bool hide = hideCm == "true";
  scope.get<GlobalSession>().setHideCm(hide);
  if (hide)
    co_await hideCmWindow(scope, true);
  else
    co_await showCmWindow(scope, true);
  co_await windowManager(scope).setResizable(false);
  s.listenUniLinks(scope, false);
}

namespace {
CmWindowState& cmState(WindowScope& scope) {
  auto state = scope.locator().tryFind<CmWindowState>();
  if (!state) state = scope.locator().put(std::make_shared<CmWindowState>());
  return *state;
}
}  // namespace

// The start-up path does the first show and then sets readyToShow; other calls are ignored until
// it is set. From then on the opacity tells the state: hideCmWindow leaves 0, so the next show
// goes on, while a repeated show finds 1 and returns.
QCoro::Task<> showCmWindow(WindowScope& scope, bool isStartup) {
  auto& wm = windowManager(scope);
  auto& state = cmState(scope);
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  const QSizeF size(kCmWindowSize);
  if (isStartup) {
    std::optional<WindowOptions> options = getHiddenTitleBarWindowOptions(scope, false, kCmWindowSize, false, true);
    co_await wm.waitUntilReadyToShow(std::move(options));
    bind.mainHideDock();
    // The three tasks are started before the first await, so none waits for the one before it to
    // finish.
    auto show = wm.show();
    auto focus = wm.focus();
    auto opacity = wm.setOpacity(1);
    co_await show;
    co_await focus;
    co_await opacity;
    co_await wm.setSizeAlignment(size, Alignment::topRight);
    state.readyToShow = true;
  } else if (state.readyToShow) {
    const double opacity = co_await wm.getOpacity();
    if (opacity == 1) co_return;
    co_await wm.setOpacity(1);
    co_await wm.focus();
    co_await wm.minimize();
    co_await wm.setSizeAlignment(size, Alignment::topRight);
    scope.spawn(windowOnTop(scope), "windowOnTop");
  }
}

// The counterpart of showCmWindow: an opacity of 0 means already hidden, so a repeated hide
// returns early. The start-up path sets the same readyToShow flag, so a window that started hidden
// can be shown later.
QCoro::Task<> hideCmWindow(WindowScope& scope, bool isStartup) {
  auto& wm = windowManager(scope);
  auto& state = cmState(scope);
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  if (isStartup) {
    scope.spawn(wm.setOpacity(0), "setOpacity");
    std::optional<WindowOptions> options = getHiddenTitleBarWindowOptions(scope, false, kCmWindowSize);
    co_await wm.waitUntilReadyToShow(std::move(options));
    bind.mainHideDock();
    co_await wm.minimize();
    co_await wm.hide();
    state.readyToShow = true;
  } else if (state.readyToShow) {
    const double opacity = co_await wm.getOpacity();
    if (opacity == 0) co_return;
    co_await wm.setOpacity(0);
    bind.mainHideDock();
    co_await wm.minimize();
    co_await wm.hide();
  }
}

QCoro::Task<> runInstallPage(WindowScope& scope) {
  // run() initialises the window manager only for the main window and the connection manager, so
  // this runner does it itself.
  co_await windowManager(scope).ensureInitialized();
  co_await initEnv(scope, "main");
  auto& s = services(scope);
  // The page itself has no title; without one the window system would show the runner's name.
  const QString title = QString::fromStdString(scope.get<PlatformFFI>().bind().mainGetAppNameSync());
  runApp(scope, title, [&scope, &s] { return s.installPage(scope); });
  std::optional<WindowOptions> options = getHiddenTitleBarWindowOptions(scope, false, QSize(800, 600), true);
  co_await windowManager(scope).waitUntilReadyToShow(std::move(options));
  auto& wm = windowManager(scope);
  // These calls are spawned in order but not awaited, so the flow ends while they may still be
  // running.
  scope.spawn(wm.show(), "show");
  scope.spawn(wm.focus(), "focus");
  scope.spawn(wm.setOpacity(1), "setOpacity");
  scope.spawn(wm.setAlignment(Alignment::center), "setAlignment");
}

}  // namespace zr
