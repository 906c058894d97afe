#include "app_main.h"

#include "async/async.h"
#include "core/window_scope.h"
#include "ffi/platform_ffi.h"
#include "options/options.h"
#include "state/state_global.h"
#include "theme/theme_controller.h"
#include "ui/refresh_wrapper.h"
#include "util/wakelock.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QWindow>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcStart, "zr.startup")

// Whether the connection manager's window has had its first show or hide.
struct CmWindowState {
  bool readyToShow = false;
};

// The left Shift key alone: the peer list's multi-selection follows it.
bool isLeftShift(const QKeyEvent* e) {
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
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!watched->isWindowType() || !window_ || watched != static_cast<QObject*>(window_->windowHandle())) return false;
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
        isLeftShift(static_cast<QKeyEvent*>(e)) && !static_cast<QKeyEvent*>(e)->isAutoRepeat())
      session_->setShiftDown(e->type() == QEvent::KeyPress);
    return false;
  }

private:
  QPointer<QWidget> window_;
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

QWidget* createTopLevel(WindowScope& scope) {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Until a saved frame is restored.
  window->resize(1280, 720);
  // The window's text never follows the system's text-size setting.
  QFont font = window->font();
  font.setPixelSize(14);
  window->setFont(font);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  QObject::connect(window, &QObject::destroyed, &scope, &QObject::deleteLater);
  scope.setRootWidget(window);
  scope.locator().put(std::make_shared<WindowManager>(window));
  return window;
}

WindowManager& windowManager(WindowScope& scope) { return scope.get<WindowManager>(); }
WindowServices& services(WindowScope& scope) { return scope.get<WindowServices>(); }

QCoro::Task<> run(WindowScope& scope, RoleChoice choice) {
  switch (choice.role) {
    case Role::manageUsers: {
      const bool dark = choice.params.contains("dark") && choice.params["dark"] == true;
      co_await services(scope).runManageUsersWindow(scope, *choice.windowId, dark);
      break;
    }
    case Role::sessionWindow:
      windowManager(scope).setTitleBarStyle(TitleBarStyle::hidden);
      detach(runMultiWindow(scope, choice.params, choice.appType), "runMultiWindow");
      break;
    case Role::unknownWindow: break;
    case Role::connectionManager:
      qCDebug(lcStart) << "--cm started";
      windowManager(scope).ensureInitialized();
      detach(runConnectionManagerScreen(scope), "runConnectionManagerScreen");
      break;
    case Role::installPage: detach(runInstallPage(scope), "runInstallPage"); break;
    case Role::mainWindow:
      windowManager(scope).ensureInitialized();
      windowManager(scope).setPreventClose(true);
      detach(runMainApp(scope), "runMainApp");
      break;
  }
}
}  // namespace

WindowScope* appMain(const std::vector<std::string>& args, WindowServices s) {
  qCDebug(lcStart).noquote() << "launch args: " + QString::fromStdString(redactLaunchArgs(args));
  RoleChoice choice;
  try {
    choice = chooseRole(args);
  } catch (const std::exception& e) {
    qCWarning(lcStart) << "bad window arguments:" << e.what();
    return nullptr;
  }
  if (choice.role == Role::unknownWindow) return nullptr;
  auto* scope = new WindowScope(choice.windowId.value_or(0), nullptr, qApp);
  scope->bootArgs = args;
  scope->kWindowId = choice.windowId;
  scope->kWindowType = choice.windowType;
  scope->desktopType = choice.desktopType;
  scope->locator().put(std::make_shared<WindowServices>(std::move(s)));
  createTopLevel(*scope);
  detach(run(*scope, std::move(choice)), "start-up");
  return scope;
}

QCoro::Task<> initEnv(WindowScope& scope, std::string appType) {
  auto ffi = scope.locator().put(std::make_shared<PlatformFFI>(scope));
  const bool isCm = scope.desktopType == DesktopType::cm;
  std::string streamType = appType;
  if (scope.desktopType == DesktopType::remote && scope.kWindowId) streamType = "remote," + std::to_string(*scope.kWindowId);
  co_await ffi->init(appType, streamType, isCm);
  Corvidex& bind = ffi->bind();
  auto info = scope.locator().put(std::make_shared<ClientInfo>(bind));
  auto options = scope.locator().put(std::make_shared<Options>(bind, *info));
  auto state = std::make_shared<StateGlobal>(bind);
  if (scope.kWindowId) state->setWindowId(*scope.kWindowId);
  scope.locator().put(state);
  auto theme = scope.locator().put(std::make_shared<ThemeController>(scope, bind, *info));
  scope.locator().put(std::make_shared<WakelockManager>(*options));
  initGlobalFFI(scope);
  if (scope.desktopType != DesktopType::main) {
    QPointer<ThemeController> weakTheme = theme.get();
    ffi->registerEventHandler("theme", "theme", [weakTheme](const EventMap& evt) -> QCoro::Task<> {
      auto dark = evt.find("dark");
      if (dark != evt.end() && dark->is_string() && weakTheme)
        co_await weakTheme->changeDarkMode(MyTheme::themeModeFromString(dark->get<std::string>()));
    });
    ffi->registerEventHandler("language", "language", [weakTheme](const EventMap&) -> QCoro::Task<> {
      if (weakTheme) co_await weakTheme->reloadAllWindows();
    });
  }
  // The window frame follows the theme by itself on this platform.
}

void initGlobalFFI(WindowScope& scope) {
  qCDebug(lcStart) << "_globalFFI init";
  auto session = services(scope).makeGlobalSession(scope);
  qCDebug(lcStart) << "_globalFFI init end";
  scope.locator().put(session);
}

void runApp(WindowScope& scope, const QString& title, std::function<QWidget*()> home) {
  QWidget* window = scope.rootWidget();
  const QString name = scope.kWindowId ? QString::number(*scope.kWindowId) : QString("main");
  auto* wrapper = new RefreshWrapper(std::move(home), name, window);
  window->layout()->addWidget(wrapper);
  window->setWindowTitle(title);
  auto& theme = scope.get<ThemeController>();
  theme.setRunningMode(theme.currentThemeMode());
  window->installEventFilter(new BrightnessWatcher(window, theme));
}

WindowOptions getHiddenTitleBarWindowOptions(WindowScope& scope, bool, std::optional<QSize> size, bool center,
                                             std::optional<bool> alwaysOnTop) {
  WindowOptions o;
  o.size = size;
  o.center = center;
  o.alwaysOnTop = alwaysOnTop;
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  o.titleBarStyle = ffi && ffi->kUseCompatibleUiMode() ? TitleBarStyle::normal : TitleBarStyle::hidden;
  return o;
}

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
  QPointer<WindowScope> weak = &scope;
  scope.clock().post(std::chrono::seconds(1), [weak] {
    if (weak) detach(weak->get<PlatformFFI>().bind().mainGetSoftwareUpdateUrl(), "mainGetSoftwareUpdateUrl");
  });
}

QCoro::Task<> runMainApp(WindowScope& scope) {
  QPointer<WindowScope> weak = &scope;
  co_await initEnv(scope, "main");
  if (!weak) co_return;
  checkUpdate(scope);
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  co_await bind.mainCheckConnectStatus();
  if (!weak) co_return;
  auto session = scope.locator().find<GlobalSession>();
  session->startService();
  {
    auto ab = session->loadAbCache();
    auto group = session->loadGroupCache();
    co_await ab;
    co_await group;
  }
  if (!weak) co_return;
  session->refreshCurrentUser();
  auto& s = services(scope);
  runApp(scope, QString::fromStdString(bind.mainGetAppNameSync()), [&scope, &s] { return s.mainPage(scope); });
  new KeyListener(scope.rootWidget(), session);
  const bool onTop = bind.mainGetBuildinOption("main-window-always-on-top") == "Y";
  windowManager(scope).waitUntilReadyToShow(getHiddenTitleBarWindowOptions(scope, true, std::nullopt, false, onTop), [weak] {
    if (!weak) return;
    detach([](QPointer<WindowScope> w) -> QCoro::Task<> {
      auto& sv = services(*w);
      co_await sv.restoreWindowPosition(*w, WindowType::Main, std::nullopt, std::nullopt, std::nullopt);
      if (!w) co_return;
      bool handled = co_await sv.initUniLinks(*w);
      qCDebug(lcStart) << "handled by uni links: " << handled;
      if (!w) co_return;
      if (!handled) handled = co_await sv.handleUriLink(*w, w->bootArgs);
      if (!w) co_return;
      auto& wm = windowManager(*w);
      if (handled) {
        wm.hide();
      } else {
        wm.show();
        wm.focus();
        sv.registerActiveWindow(*w, 0);
      }
      wm.setOpacity(1);
      wm.setTitle(sv.getWindowName(*w));
      wm.setResizable(!w->get<PlatformFFI>().bind().isIncomingOnly());
    }(weak), "main window ready");
  });
}

QCoro::Task<> runMultiWindow(WindowScope& scope, nlohmann::ordered_json params, std::string appType) {
  QPointer<WindowScope> weak = &scope;
  co_await initEnv(scope, appType);
  if (!weak) co_return;
  auto& s = services(scope);
  const QString title = s.getWindowName(scope);
  windowManager(scope).setPreventClose(true);
  const WindowType kind = scope.kWindowType.value_or(WindowType::Unknown);
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) s.loadDraggablePositions(scope);
  runApp(scope, title, [&scope, &s, kind, params] { return s.sessionScreen(scope, kind, params); });
  if (scope.get<PlatformFFI>().kUseCompatibleUiMode()) windowManager(scope).setTitleBarStyle(TitleBarStyle::normal);
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) {
    if (!params.contains("screen_rect")) {
      std::optional<std::string> peer;
      std::optional<int> display;
      if (params.contains("id") && params["id"].is_string()) peer = params["id"].get<std::string>();
      if (params.contains("display") && params["display"].is_number_integer()) display = params["display"].get<int>();
      co_await s.restoreWindowPosition(scope, kind, scope.kWindowId, peer, display);
    }
  } else {
    co_await s.restoreWindowPosition(scope, kind, scope.kWindowId, std::nullopt, std::nullopt);
  }
  if (!weak) co_return;
  windowManager(scope).show();
}

QCoro::Task<> runConnectionManagerScreen(WindowScope& scope) {
  QPointer<WindowScope> weak = &scope;
  co_await initEnv(scope, "cm");
  if (!weak) co_return;
  auto& s = services(scope);
  runApp(scope, QString(), [&scope, &s] { return s.serverPage(scope); });
  const bool hide = (co_await scope.get<PlatformFFI>().bind().cmGetConfig("hide_cm")) == "true";
  if (!weak) co_return;
  scope.get<GlobalSession>().setHideCm(hide);
  if (hide)
    co_await hideCmWindow(scope, true);
  else
    co_await showCmWindow(scope, true);
  if (!weak) co_return;
  windowManager(scope).setResizable(false);
  s.listenUniLinks(scope, false);
}

QCoro::Task<> showCmWindow(WindowScope& scope, bool isStartup) {
  auto& wm = windowManager(scope);
  auto state = scope.locator().tryFind<CmWindowState>();
  if (!state) state = scope.locator().put(std::make_shared<CmWindowState>());
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  if (isStartup) {
    auto options = getHiddenTitleBarWindowOptions(scope, false, kCmWindowSize, false, true);
    SharedCompleter<void> ready;
    wm.waitUntilReadyToShow(options, [ready]() mutable { ready.complete(); });
    co_await ready.future();
    bind.mainHideDock();
    wm.show();
    wm.focus();
    wm.setOpacity(1);
    wm.setSize(kCmWindowSize);
    wm.setAlignment(WindowAlignment::topRight);
    state->readyToShow = true;
  } else if (state->readyToShow && wm.getOpacity() != 1) {
    wm.setOpacity(1);
    wm.focus();
    wm.minimize();
    wm.setSize(kCmWindowSize);
    wm.setAlignment(WindowAlignment::topRight);
    wm.show();
    wm.focus();
  }
}

QCoro::Task<> hideCmWindow(WindowScope& scope, bool isStartup) {
  auto& wm = windowManager(scope);
  auto state = scope.locator().tryFind<CmWindowState>();
  if (!state) state = scope.locator().put(std::make_shared<CmWindowState>());
  Corvidex& bind = scope.get<PlatformFFI>().bind();
  if (isStartup) {
    wm.setOpacity(0);
    SharedCompleter<void> ready;
    wm.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(scope, false, kCmWindowSize), [ready]() mutable {
      ready.complete();
    });
    co_await ready.future();
    bind.mainHideDock();
    wm.minimize();
    wm.hide();
    state->readyToShow = true;
  } else if (state->readyToShow && wm.getOpacity() != 0) {
    wm.setOpacity(0);
    bind.mainHideDock();
    wm.minimize();
    wm.hide();
  }
}

QCoro::Task<> runInstallPage(WindowScope& scope) {
  QPointer<WindowScope> weak = &scope;
  windowManager(scope).ensureInitialized();
  co_await initEnv(scope, "main");
  if (!weak) co_return;
  auto& s = services(scope);
  runApp(scope, QString(), [&scope, &s] { return s.installPage(scope); });
  windowManager(scope).waitUntilReadyToShow(getHiddenTitleBarWindowOptions(scope, false, QSize(800, 600), true), [weak] {
    if (!weak) return;
    auto& wm = windowManager(*weak);
    wm.show();
    wm.focus();
    wm.setOpacity(1);
    wm.setAlignment(WindowAlignment::center);
  });
}

}  // namespace zr
