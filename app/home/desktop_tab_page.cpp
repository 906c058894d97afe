/*
 * Builds the main window's root: a tab controller shared through the scope's locator, the fixed
 * Home tab, the settings button in the bar's tail and the frame around them. The constructor
 * registers the controller before it creates the home page and the frame, and the static settings
 * opener later finds a controller through the locator, so its callers need only the scope. The
 * destructor takes the registration back and deletes the tab pages while the scope still exists.
 */
#include "home/desktop_tab_page.h"

#include "foundation/core/window_scope.h"
#include "home/desktop_home_page.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/home_log.h"
#include "foundation/startup/app_main.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/desktop_tab.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/ui/frame/resize_area.h"
#include "foundation/window/window_manager.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace zr {

namespace {
constexpr const char* kHomeKey = "Home";
constexpr const char* kSettingsKey = "Settings";

// A tab icon from the page's assets; the tab frame tints it to the theme.
QIcon tabIcon(const char* name) {
  QPixmap pm(36, 36);
  pm.fill(Qt::transparent);
  QSvgRenderer svg(QString(":/assets/%1.svg").arg(name));
  QPainter p(&pm);
  svg.render(&p);
  return QIcon(pm);
}
}  // namespace

DesktopTabPage::DesktopTabPage(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), controller_(std::make_shared<DesktopTabController>(scope, DesktopTabType::main)) {
  setObjectName("desktopTabPage");
  RemoteCountState::init(scope.locator());
  scope.locator().put(controller_);
  // The tab frame answers the window's close request from now on.
  dropStartupCloseWatcher(scope);

  TabInfo home;
  home.key = kHomeKey;
  home.label = kHomeKey;
  home.closable = false;
  home.selectedIcon = tabIcon("home_filled");
  home.unselectedIcon = tabIcon("home_outlined");
  home.page = new DesktopHomePage(scope);
  controller_->add(std::move(home));

  Corvidex* bind = nullptr;
  // `bind` stays null when there is no PlatformFFI or it has no core bound. Null then counts as an
  // ordinary build: no size handler, and the settings button shows.
  if (auto ffi = scope.locator().tryFind<PlatformFFI>(); ffi && ffi->hasBind()) bind = &ffi->bind();
  const bool incomingOnly = bind && bind->isIncomingOnly();
  // In an incoming-only build each selection resizes the window: Home takes its measured size and
  // can't be resized, while another tab gets 768 by 600 and can.
  if (incomingOnly) {
    WindowScope* s = &scope;
    controller_->onSelected = [s](const std::string& key) {
      auto wm = s->locator().tryFind<WindowManager>();
      if (!wm) return;
      const bool home = key == kHomeKey;
      const QSize size = home ? getIncomingOnlyHomeSize(*s) : getIncomingOnlySettingsSize();
      s->spawn(wm->setSize(QSizeF(size)), "setSize");
      s->spawn(wm->setResizable(!home), "setResizable");
    };
  }

  ActionIcon::Options o;
  o.message = "Settings";
  o.icon = TabbarGlyph::menu;
  o.iconSize = 12;
  o.boxSize = 27;
  WindowScope* s = &scope;
  o.onTap = [s] { onAddSetting(*s); };
  settings_ = new ActionIcon(o);
  settings_->setObjectName("tabBarSettings");
  settings_->setVisible(!incomingOnly && !(bind && bind->isDisableSettings()));

  DesktopTabConfig config;
  config.controller = controller_;
  config.tail = settings_;
  frame_ = new DesktopTab(scope, config);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (ffi && ffi->kUseCompatibleUiMode()) {
    layout->addWidget(frame_);
  } else {
    auto state = scope.locator().tryFind<StateGlobal>();
    // Without a StateGlobal the resize edge is 5 wide and stays so; with one it starts at the
    // current value and follows its changes.
    auto* area = new DragToResizeArea(frame_, state ? state->resizeEdgeSize() : 5);
    if (state) area->followResizeEdgeSize(state->resizeEdgeSize);
    layout->addWidget(area);
  }
}

DesktopTabPage::~DesktopTabPage() {
  // Removes the entry only while it is still this page's controller, so a newer page's
  // registration stays.
  removeIfOwn<DesktopTabController>(scope_.locator(), controller_.get());
  // The pages go now, while the window's scope still exists; the window takes its scope
  // away before its children.
  for (const auto& tab : controller_->state().tabs) delete tab.page.data();
}

void DesktopTabPage::onAddSetting(WindowScope& scope, SettingsTabKey initialPage) {
  try {
    auto controller = scope.locator().find<DesktopTabController>();
    TabInfo tab;
    tab.key = kSettingsKey;
    tab.label = kSettingsKey;
    tab.closable = true;
    tab.selectedIcon = tabIcon("settings_filled");
    tab.unselectedIcon = tabIcon("settings_outlined");
    // With a settings tab already open no second page is built; add() then gets an entry with the
    // same key and a null page.
    if (controller->indexOf(kSettingsKey) < 0) tab.page = buildSettingsPage(scope, initialPage);
    // The controller keeps the tab and the tab keeps this closure, so a shared pointer here would
    // be a cycle that never frees the controller.
    std::weak_ptr<DesktopTabController> c = controller;
    tab.onTabCloseButton = [c] {
      if (auto t = c.lock()) t->closeBy(std::string(kSettingsKey));
    };
    controller->add(std::move(tab));
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "onAddSetting:" << e.what();
  }
}

QWidget* buildMainPage(WindowScope& scope) { return new DesktopTabPage(scope); }

}  // namespace zr
