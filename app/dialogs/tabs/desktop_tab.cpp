/*
 * Draws a tabbed window's own title bar and its pages, and answers the window's events. The
 * controller holds the tab list; its changed signal runs rebuild, which replaces the tab views and
 * then brings the page stack, the buttons and the record of tabs out of view up to date. A view
 * finds its tab by index, which holds only until the next rebuild. Window events update the
 * window's StateGlobal and save the frame. Tasks spawned on the window's scope may outlive this
 * widget; those in flows_ are tied to it.
 */
#include "dialogs/tabs/desktop_tab.h"

#include "foundation/async/async.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "dialogs/menu/popup_menu.h"
#include "foundation/state/state_global.h"
#include "dialogs/tabs/tab_theme.h"
#include "foundation/ui/images.h"
#include "foundation/window/desktop_multi_window.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/multiwindow/window_frames.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace zr {

namespace {
constexpr int kBarHeight = 28;
constexpr auto kWheelDebounce = std::chrono::milliseconds(50);
constexpr auto kWheelScrollTime = std::chrono::milliseconds(200);
constexpr double kWheelFactor = 2.5;
constexpr auto kStartCheck = std::chrono::milliseconds(500);
constexpr auto kRightMenuLifetime = std::chrono::seconds(300);
constexpr int kDropDownEntryHeight = 32;

// A window without a binding counts as not incoming-only.
bool incomingOnly(WindowScope& scope) {
  Corvidex* b = tryBindOf(scope);
  return b && b->isIncomingOnly();
}

// Null where the window has registered no state, so callers test it before use.
StateGlobal* stateOf(WindowScope& scope) { return scope.locator().tryFind<StateGlobal>().get(); }

bool hasDropDown(DesktopTabType t) {
  return t == DesktopTabType::remoteScreen || t == DesktopTabType::fileTransfer || t == DesktopTabType::viewCamera ||
         t == DesktopTabType::portForward || t == DesktopTabType::cm;
}

// SourceIn keeps the icon's alpha and replaces its colour, so the shape survives in the theme's
// tint.
QPixmap tinted(const QIcon& icon, int size, const QColor& color) {
  QPixmap pm = icon.pixmap(size, size);
  QPainter p(&pm);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pm.rect(), color);
  return pm;
}

// A failed save is logged and ends here, so closeWindow goes on to hide the window even when the
// position could not be stored.
QCoro::Task<> saveFrameTask(WindowScope& scope, WindowType kind, std::optional<int64_t> id, bool flush) {
  try {
    co_await saveWindowPosition(scope, kind, id, flush);
  } catch (const std::exception& e) {
    qCDebug(lcTabs).noquote() << "Error saving window position: " + QString::fromUtf8(e.what());
  }
}

// The current overlay of showRightMenu in a window.
struct RightMenuSlot {
  // Deleted by a press outside it, its expiry, its closer or the next menu.
  QPointer<QWidget> overlay;
  // Counts the menus shown: a closer acts only while its own menu is the current one.
  uint64_t shown = 0;
  // Runs the same closer that showRightMenu returns; the count keeps it from removing a later
  // menu.
  TimerHandle expiry;
};

// Removes the right-click overlay when a press lands outside it; the press goes on to its target.
class OutsidePressWatcher : public QObject {
public:
  // As a child of the overlay the watcher is deleted with it, and Qt then drops the
  // application-wide filter by itself.
  explicit OutsidePressWatcher(QWidget* overlay) : QObject(overlay), overlay_(overlay) {
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // A press also passes the application filter on its way to the native window object, which is
    // not a widget; only the delivery to a widget is judged.
    if (e->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    // A press leaves the overlay alone when it falls on the overlay or its children, in another
    // window, or in a popup menu's route, such as a submenu opened from it.
    if (w != overlay_ && !overlay_->isAncestorOf(w) && w->window() == overlay_->window() && !MenuRoute::of(w))
      overlay_->deleteLater();
    return false;
  }

private:
  // The watcher's parent.
  QWidget* overlay_;
};
}  // namespace

// Answers the state asked for, true for maximized, so the caller can store it without querying the
// window again.
QCoro::Task<bool> toggleMaximize(WindowScope& scope, bool isMainWindow) {
  if (isMainWindow) {
    auto& wm = scope.get<WindowManager>();
    const bool maximized = co_await wm.isMaximized();
    if (maximized) {
      co_await wm.unmaximize();
      co_return false;
    }
    co_await wm.maximize();
    co_return true;
  }
  // The main window is driven through WindowManager, the others through a controller for their id,
  // with the scope's own id as the fallback.
  auto controller = scope.get<DesktopMultiWindow>().controller(scope.kWindowId.value_or(scope.windowId()));
  const bool maximized = co_await controller.isMaximized();
  if (maximized) {
    co_await controller.unmaximize();
    co_return false;
  }
  co_await controller.maximize();
  co_return true;
}

QCoro::Task<> startDragging(WindowScope& scope, bool isMainWindow) {
  if (isMainWindow) {
    co_await scope.get<WindowManager>().startDragging();
  } else {
    auto controller = scope.get<DesktopMultiWindow>().controller(scope.kWindowId.value_or(scope.windowId()));
    co_await controller.startDragging();
  }
}

// target is in global coordinates. The returned closer may be called late or more than once; when
// nothing could be shown it does nothing.
std::function<void()> showRightMenu(QWidget* context, const std::function<QWidget*()>& builder, QPoint target) {
  WindowScope* scope = WindowScope::of(context);
  QWidget* window = context ? context->window() : nullptr;
  if (!scope || !window || !builder) return [] {};
  // The slot lives in the window's locator, so there is one per window and a new menu finds the
  // one before it.
  auto slot = scope->locator().tryFind<RightMenuSlot>();
  if (!slot) slot = scope->locator().put(std::make_shared<RightMenuSlot>());
  // Goes before the builder is asked, so the old menu disappears even if the builder returns none.
  if (slot->overlay) slot->overlay->deleteLater();
  QWidget* view = builder();
  if (!view) return [] {};
  auto* overlay = new QWidget(window);
  overlay->setObjectName("rightMenuOverlay");
  auto* l = new QVBoxLayout(overlay);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(view);
  overlay->adjustSize();
  // The overlay is a child of the window, so its position has to be in window coordinates.
  QPoint at = window->mapFromGlobal(target);
  // Right of the point and top-aligned, kept inside the window.
  at.setX(std::clamp(at.x(), 0, std::max(0, window->width() - overlay->width())));
  // With a window 600 high and a menu 200 high, a click at 550 puts the top at 400. The inner max
  // keeps the clamp's bounds in order when the menu is larger than the window; it then starts at
  // 0.
  at.setY(std::clamp(at.y(), 0, std::max(0, window->height() - overlay->height())));
  overlay->move(at);
  overlay->show();
  overlay->raise();
  new OutsidePressWatcher(overlay);
  slot->overlay = overlay;
  const uint64_t shown = ++slot->shown;
  // The closer may outlive the window's slot, so it holds the slot weakly and does nothing once
  // that is gone.
  std::weak_ptr<RightMenuSlot> weak = slot;
  auto close = [weak, shown] {
    auto s = weak.lock();
    if (s && s->shown == shown && s->overlay) s->overlay->deleteLater();
  };
  slot->expiry = scope->clock().singleShot(kRightMenuLifetime, close);
  return close;
}

// The bar's free area: drags move the window, taps count towards a double click.
class DragArea : public QWidget {
public:
  DragArea(DesktopTab& frame, QWidget* parent) : QWidget(parent), frame_(frame) { setObjectName("tabBarDragArea"); }

protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    pressAt_ = e->globalPosition().toPoint();
    pressed_ = true;
    dragged_ = false;
  }
  // Qt sends this in place of the second press. Handling it as a press lets the second release
  // reach onBarTap, which does its own timing.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressed_ || dragged_) return;
    // Small shakes below the platform's drag distance still count as a tap.
    if ((e->globalPosition().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Set before the move starts, so that one press begins a single drag and its release is not
    // counted as a tap.
    dragged_ = true;
    frame_.scope_.spawn(startDragging(frame_.scope_, frame_.isMainWindow()), "startDragging");
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (!dragged_) frame_.onBarTap();
  }

private:
  DesktopTab& frame_;
  QPoint pressAt_;
  bool pressed_ = false;
  bool dragged_ = false;
};

DesktopTab::DesktopTab(WindowScope& scope, DesktopTabConfig config, QWidget* parent)
    : QWidget(parent), scope_(scope), config_(std::move(config)), flows_(scope, "tab frame") {
  setObjectName("desktopTab");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildBar();
  column->addWidget(bar_);
  barDivider_ = new QWidget(this);
  barDivider_->setObjectName("tabBarDivider");
  barDivider_->setFixedHeight(1);
  barDivider_->setAttribute(Qt::WA_StyledBackground);
  barDivider_->setStyleSheet("background: palette(mid);");
  column->addWidget(barDivider_);
  pages_ = new QStackedWidget;
  pages_->setObjectName("tabPages");
  if (controller().tabType == DesktopTabType::remoteScreen) {
    pages_->setAttribute(Qt::WA_StyledBackground);
    pages_->setStyleSheet("QStackedWidget#tabPages{background:black;}");
  }
  // The builder may wrap the stack in a widget of its own; if it returns none, the bare stack is
  // used.
  QWidget* pageArea = config_.pageViewBuilder ? config_.pageViewBuilder(pages_) : pages_;
  column->addWidget(pageArea ? pageArea : pages_, 1);
  // Both controllers are attached before the first rebuild, which reads the current page from one
  // and sets the item count on the other.
  controller().pageController().attach(pages_);
  controller().scrollController().attach(tabList_->horizontalScrollBar());
  connect(config_.controller.get(), &DesktopTabController::changed, this, &DesktopTab::rebuild);
  connect(tabList_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibility(); });
  connect(tabList_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateVisibility(); });
  // Scrolling alone can change which tabs are out of view, and with that whether the drop-down
  // button is needed.
  subs_.push_back(invisibleTabKeys_.listen([this](const auto&) { refreshButtons(); }));
  if (StateGlobal* state = stateOf(scope_)) {
    subs_.push_back(state->isMaximized.listen([this](const bool&) { refreshButtons(); }));
    subs_.push_back(state->showTabBar.listen([this](const bool&) { rebuild(); }));
  }
  // Both listeners are optional; the destructor looks them up again and removes this frame from
  // those it finds.
  if (auto wm = scope_.locator().tryFind<WindowManager>()) wm->addListener(this);
  if (auto dmw = scope_.locator().tryFind<DesktopMultiWindow>()) dmw->addListener(this);
  listening_ = true;
  rebuild();
  // The window may have been maximized before this frame was listening, so its state is asked for
  // once, half a second later.
  startCheck_ =
      scope_.clock().singleShot(kStartCheck, [this] { flows_->spawn(checkMaximizedAtStart(), "check maximized"); });
}

DesktopTab::~DesktopTab() {
  // The tab views go with the children; nothing reads them from here on.
  tabViews_.clear();
  if (listening_) {
    if (auto wm = scope_.locator().tryFind<WindowManager>()) wm->removeListener(this);
    if (auto dmw = scope_.locator().tryFind<DesktopMultiWindow>()) dmw->removeListener(this);
  }
  // The pages belong to the controller and outlive this frame.
  for (const auto& tab : controller().state().tabs)
    if (tab.page && isAncestorOf(tab.page)) {
      // Has to happen before the base destructor deletes the children. A page that already sits in
      // another parent is not touched.
      tab.page->hide();
      tab.page->setParent(nullptr);
    }
}

// The drag area takes all the stretch and holds the icon, the tabs and the tab action; the window
// buttons keep their natural width on the right.
void DesktopTab::buildBar() {
  bar_ = new QWidget(this);
  bar_->setObjectName("tabBar");
  bar_->setFixedHeight(kBarHeight);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  dragArea_ = new DragArea(*this, bar_);
  auto* dragRow = new QHBoxLayout(dragArea_);
  dragRow->setContentsMargins(0, 0, 0, 0);
  dragRow->setSpacing(0);
  appIcon_ = new QLabel(dragArea_);
  appIcon_->setObjectName("appIcon");
  appIcon_->setPixmap(QIcon(":/assets/icon.png").pixmap(16, 16));
  appIcon_->setFixedSize(16, 16);
  appIcon_->setContentsMargins(0, 0, 0, 0);
  dragRow->addSpacing(5);
  dragRow->addWidget(appIcon_);
  dragRow->addSpacing(10);
  tabList_ = new QScrollArea(dragArea_);
  tabList_->setObjectName("tabList");
  tabList_->setFrameShape(QFrame::NoFrame);
  // The bars are hidden but still in use: their value and range are the scroll position that
  // updateVisibility and the wheel work with.
  tabList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabList_->setWidgetResizable(false);
  tabList_->setStyleSheet("QScrollArea#tabList, QScrollArea#tabList > QWidget > QWidget{background:transparent;}");
  tabRow_ = new QWidget;
  tabRow_->setObjectName("tabRow");
  auto* tabs = new QHBoxLayout(tabRow_);
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(0);
  // Together with the non-resizable scroll area this keeps the row at its natural width, so it can
  // grow past the viewport and give the scroll bar a range.
  tabs->setSizeConstraint(QLayout::SetFixedSize);
  tabList_->setWidget(tabRow_);
  // The viewport is watched for the wheel, the row for changes of its width.
  tabList_->viewport()->installEventFilter(this);
  tabRow_->installEventFilter(this);
  // With a tab action the list is only as wide as its tabs (up to the room there is),
  // so that the action sits right after the last tab.
  dragRow->addWidget(tabList_, 1000);
  if (config_.tabAction) {
    config_.tabAction->setParent(dragArea_);
    dragRow->addWidget(config_.tabAction);
    dragRow->addStretch(1);
  }
  row->addWidget(dragArea_, 1);

  auto* panel = new QWidget(bar_);
  panel->setObjectName("windowButtons");
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  ActionIcon::Options dd;
  dd.icon = TabbarGlyph::arrowDown;
  // The menu opens on release but belongs where the press was, so the position is taken first.
  dd.onTapDown = [this] { dropDownPos_ = QCursor::pos(); };
  dd.onTap = [this] { openHiddenTabsMenu(dropDownPos_); };
  hiddenTabs_ = new ActionIcon(dd, panel);
  hiddenTabs_->setObjectName("hiddenTabs");
  buttons->addWidget(hiddenTabs_);
  if (config_.tail) {
    config_.tail->setParent(panel);
    buttons->addWidget(config_.tail);
  }
  ActionIcon::Options mi;
  mi.message = "Minimize";
  mi.icon = TabbarGlyph::minimize;
  const bool main = isMainWindow();
  mi.onTap = [this, main] {
    if (main)
      scope_.spawn(scope_.get<WindowManager>().minimize(), "minimize");
    else
      scope_.spawn(scope_.get<DesktopMultiWindow>().controller(scope_.kWindowId.value_or(0)).minimize(), "minimize");
  };
  minimize_ = new ActionIcon(mi, panel);
  minimize_->setObjectName("minimize");
  buttons->addWidget(minimize_);
  ActionIcon::Options ma;
  ma.message = "Maximize";
  ma.icon = TabbarGlyph::maximize;
  ma.onTap = [this] { pressMaximize(); };
  maximize_ = new ActionIcon(ma, panel);
  maximize_->setObjectName("maximize");
  buttons->addWidget(maximize_);
  ActionIcon::Options cl;
  cl.message = "Close";
  cl.icon = TabbarGlyph::close;
  cl.isClose = true;
  cl.onTap = [this] { pressClose(); };
  close_ = new ActionIcon(cl, panel);
  close_->setObjectName("close");
  buttons->addWidget(close_);
  row->addWidget(panel);
}

bool DesktopTab::compatibleMode() const {
  auto ffi = scope_.locator().tryFind<PlatformFFI>();
  return ffi && ffi->kUseCompatibleUiMode();
}

// While the binding reports incoming-only and the first tab is selected, the button, pressMaximize
// and a double tap on the bar do not maximize.
bool DesktopTab::homeExcluded() const { return incomingOnly(scope_) && controller().state().selected == 0; }

QString DesktopTab::labelOf(const TabInfo& tab) const {
  return config_.labelGetter ? config_.labelGetter(tab.label) : tab.label;
}

std::vector<TabView*> DesktopTab::tabViews() const {
  return tabViews_;
}

// Runs in a fixed order: bar, views, pages, buttons, visibility. The later steps read the views
// and the controller state that the earlier ones have settled.
void DesktopTab::rebuild() {
  const auto& tabs = controller().state().tabs;
  const DesktopTabType kind = controller().tabType;
  // A main or install window with a single tab shows no tab views; in the compatible mode the
  // whole bar goes too.
  const bool lone = (kind == DesktopTabType::main || kind == DesktopTabType::install) && tabs.size() == 1;
  StateGlobal* state = stateOf(scope_);
  const bool showBar = (!state || state->showTabBar()) && !(compatibleMode() && lone);
  const bool dividerLine = kind == DesktopTabType::main || kind == DesktopTabType::install;
  bar_->setVisible(showBar);
  // The divider takes one pixel, so 27 plus 1 is as tall as the 28 of a bar without it.
  bar_->setFixedHeight(dividerLine ? kBarHeight - 1 : kBarHeight);
  barDivider_->setVisible(showBar && dividerLine);
  appIcon_->setVisible(!compatibleMode());

  // Deleted later because a rebuild can be set off by a view's own close button or tap, whose
  // handler is still on the stack. Hiding them at once keeps the old views from showing beside the
  // new ones.
  for (TabView* v : tabViews_) {
    v->hide();
    v->deleteLater();
  }
  tabViews_.clear();
  auto* row = static_cast<QHBoxLayout*>(tabRow_->layout());
  if (!lone)
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
      auto* view = new TabView(*this, i, tabRow_);
      row->addWidget(view);
      tabViews_.emplace_back(view);
    }
  tabRow_->adjustSize();
  if (config_.tabAction) tabList_->setMaximumWidth(tabRow_->sizeHint().width());
  tabList_->setFixedHeight(dividerLine ? kBarHeight - 1 : kBarHeight);
  controller().scrollController().itemCount = controller().length();
  syncPages();
  refreshButtons();
  updateVisibility();
}

// Makes the stack hold the tabs' pages in tab order. Tabs without a page are skipped, so stack
// positions count pages and not tabs.
void DesktopTab::syncPages() {
  const auto& tabs = controller().state().tabs;
  int i = 0;
  for (const auto& tab : tabs) {
    if (!tab.page) continue;
    // With A, B, C in the stack and tabs B, C left, B is moved to the front, then C to second
    // place. A is pushed to the end, where the loop below removes it.
    if (pages_->widget(i) != tab.page) {
      if (pages_->indexOf(tab.page) >= 0) pages_->removeWidget(tab.page);
      pages_->insertWidget(i, tab.page);
    }
    ++i;
  }
  while (pages_->count() > i) {
    QWidget* extra = pages_->widget(i);
    pages_->removeWidget(extra);
    // removeWidget neither deletes the page nor changes its parent. One that is still the stack's
    // child has to be hidden; one that has moved elsewhere is left as it is.
    if (extra->parent() == pages_) extra->hide();
  }
  // The stack now holds exactly i pages, so the test for an empty one also keeps the upper bound
  // from being -1.
  if (pages_->count() > 0) pages_->setCurrentIndex(std::clamp(controller().pageController().page(), 0, i - 1));
}

// Walks the tabs and not the recorded keys, so the result is in bar order whatever order the tabs
// went out of view in.
std::vector<std::string> DesktopTab::hiddenTabs() const {
  std::vector<std::string> out;
  const auto& hidden = invisibleTabKeys_.value();
  for (const auto& tab : controller().state().tabs)
    if (std::find(hidden.begin(), hidden.end(), tab.key) != hidden.end()) out.push_back(tab.key);
  return out;
}

void DesktopTab::updateVisibility() {
  // Starts from the previous record because a view that is not laid out yet is skipped below and
  // keeps its earlier standing.
  std::vector<std::string> keys = invisibleTabKeys_.value();
  const int offset = tabList_->horizontalScrollBar()->value();
  const int visible = tabList_->viewport()->width();
  for (TabView* v : tabViews_) {
    const QRect g = v->geometry();
    if (g.width() <= 0) continue;
    // The part of the tab inside the viewport. With the viewport covering 0 to 300, a tab 100 wide
    // from 250 shows 50, a fraction of 0.5; one wholly outside gives a negative span, raised to 0.
    // QRect::right() is the last pixel inside, hence the + 1.
    const int shown = std::max(0, std::min(g.right() + 1, offset + visible) - std::max(g.left(), offset));
    const double fraction = double(shown) / g.width();
    auto it = std::find(keys.begin(), keys.end(), v->key());
    if (fraction < kVisibleEnough) {
      if (it == keys.end()) keys.push_back(v->key());
    } else if (it != keys.end()) {
      keys.erase(it);
    }
  }
  const auto& tabs = controller().state().tabs;
  // Drops the keys of tabs that have been closed, which no view above would have removed.
  std::erase_if(keys, [&](const std::string& k) {
    return std::none_of(tabs.begin(), tabs.end(), [&](const TabInfo& t) { return t.key == k; });
  });
  invisibleTabKeys_.set(std::move(keys));
}

void DesktopTab::refreshButtons() {
  const DesktopTabType kind = controller().tabType;
  // The drop-down button needs more than one tab, a kind of window that has the menu, and at least
  // one tab out of view.
  hiddenTabs_->setVisible(controller().length() > 1 && hasDropDown(kind) && !hiddenTabs().empty());
  const bool compat = compatibleMode();
  minimize_->setVisible(!compat);
  close_->setVisible(!compat);
  maximize_->setVisible(!compat && config_.showMaximize);
  StateGlobal* state = stateOf(scope_);
  const bool maximized = state && state->isMaximized();
  maximize_->setGlyph(maximized ? TabbarGlyph::restore : TabbarGlyph::maximize, maximized ? "Restore" : "Maximize");
  // An empty action is what disables the icon, so it turns gray here and becomes active again on a
  // later refresh.
  if (homeExcluded())
    maximize_->setOnTap({});
  else
    maximize_->setOnTap([this] { pressMaximize(); });
  for (TabView* v : tabViews_) v->update();
}

void DesktopTab::pressMaximize() {
  if (homeExcluded()) return;
  scope_.spawn(maximizeFromButton(), "toggleMaximize");
}

QCoro::Task<> DesktopTab::maximizeFromButton() {
  const bool maximized = co_await toggleMaximize(scope_, isMainWindow());
  // The state is stored from the toggle's own answer, so the glyph can change without waiting for
  // the window's event.
  if (StateGlobal* state = stateOf(scope_)) state->setMaximized(maximized);
}

// Tells a double click by the time between two taps on the bar's free area.
void DesktopTab::onBarTap() {
  if (!config_.showMaximize) return;
  if (homeExcluded()) return;  // received and ignored
  // The time is kept in the window's locator rather than in this frame, so it carries over if the
  // window gets another frame.
  auto tap = scope_.locator().tryFind<TabBarTapTime>();
  if (!tap) tap = scope_.locator().put(std::make_shared<TabBarTapTime>());
  const int64_t now = scope_.clock().nowMs();
  const int64_t previous = tap->last;
  tap->last = now;
  Corvidex* bind = tryBindOf(scope_);
  const int64_t doubleClick = bind ? bind->getDoubleClickTime() : 500;
  // With a limit of 500 ms, taps at 1000 and 1400 toggle the window, while taps at 1000 and 1600
  // do not. Each tap becomes the reference for the next one.
  if (now - previous < doubleClick) scope_.spawn(maximizeFromButton(), "toggleMaximize");
}

void DesktopTab::pressClose() { scope_.spawn(closeFromButton(), "close button"); }

QCoro::Task<> DesktopTab::closeFromButton() {
  bool close = true;
  // The handler may ask the user; a no leaves the window as it is, and without a handler the
  // window closes.
  if (config_.onWindowCloseButton) close = co_await config_.onWindowCloseButton();
  if (!close) co_return;
  // The close is posted to the window's clock and holds the scope instead of this frame, so it
  // still runs if the frame is gone by then.
  WindowScope* s = &scope_;
  const bool main = isMainWindow();
  scope_.clock().post(std::chrono::milliseconds(0), [s, main] {
    if (main)
      s->spawn(s->get<WindowManager>().close(), "close");
    else
      s->spawn(s->get<DesktopMultiWindow>().controller(s->kWindowId.value_or(0)).close(), "close");
  });
}

void DesktopTab::saveFrame(bool flush) {
  std::optional<int64_t> noId;
  // The main window is saved without an id. Another window needs both its type and its id, and is
  // not saved when either is missing.
  if (controller().tabType == DesktopTabType::main) {
    scope_.spawn(saveFrameTask(scope_, WindowType::Main, noId, flush), "save frame");
  } else if (scope_.kWindowType && scope_.kWindowId) {
    std::optional<int64_t> id = scope_.kWindowId;
    scope_.spawn(saveFrameTask(scope_, *scope_.kWindowType, id, flush), "save frame");
  }
}

// A flow of the frame: each step resumes only while the frame stands; a save or a
// window call under way when the frame goes runs on to its end as the window's.
QCoro::Task<> DesktopTab::closeWindow() {
  // The frame is saved with the flush flag and awaited before anything is hidden or cleared.
  std::optional<int64_t> frameId;
  if (controller().tabType == DesktopTabType::main) {
    auto saved = guardedBy(*flows_, saveFrameTask(scope_, WindowType::Main, frameId, true));
    co_await std::move(saved);
  } else if (scope_.kWindowType && scope_.kWindowId) {
    frameId = scope_.kWindowId;
    auto saved = guardedBy(*flows_, saveFrameTask(scope_, *scope_.kWindowType, frameId, true));
    co_await std::move(saved);
  }
  if (isMainWindow()) {
    auto& manager = scope_.get<CorvidexMultiWindowManager>();
    // Unregistered only while it is listed as active, and before it is hidden.
    if (manager.getActiveWindows().count(kMainWindowId)) {
      auto unregistered = guardedBy(*flows_, manager.unregisterActiveWindow(kMainWindowId));
      co_await std::move(unregistered);
    }
    auto hidden = guardedBy(*flows_, scope_.get<WindowManager>().hide());
    co_await std::move(hidden);
    // The main window is hidden, not destroyed, and takes no part in the steps below.
    co_return;
  }
  const int64_t id = scope_.kWindowId.value_or(scope_.windowId());
  auto window = scope_.get<DesktopMultiWindow>().controller(id);
  // The window was closed from outside its own button while it still had tabs. It is shown and
  // focused first, so that a question from the close handler is seen; a no ends the flow with the
  // window in front.
  if (controller().length() > 0) {
    qCDebug(lcTabs) << "close not empty multiwindow from taskbar";
    auto shown = guardedBy(*flows_, window.show());
    co_await std::move(shown);
    auto focused = guardedBy(*flows_, window.focus());
    co_await std::move(focused);
    bool close = true;
    if (config_.onWindowCloseButton) {
      auto asked = guardedBy(*flows_, config_.onWindowCloseButton());
      close = co_await std::move(asked);
    }
    if (!close) co_return;
    // Without a close handler this is what empties the window. After confirmClosingTabs the list
    // is already empty.
    controller().clear();
  }
  auto hidden = guardedBy(*flows_, window.hide());
  co_await std::move(hidden);
  Json args{{"id", id}};
  auto& manager = scope_.get<CorvidexMultiWindowManager>();
  // Sent after the window is hidden, with its id, so the main window knows which one went.
  auto told = guardedBy(*flows_, manager.call(WindowType::Main, std::string("hide"), std::move(args)));
  co_await std::move(told);
}

QCoro::Task<> DesktopTab::checkMaximizedAtStart() {
  bool maximized;
  if (isMainWindow()) {
    auto asked = guardedBy(*flows_, scope_.get<WindowManager>().isMaximized());
    maximized = co_await std::move(asked);
  } else {
    auto window = scope_.get<DesktopMultiWindow>().controller(scope_.kWindowId.value_or(0));
    auto asked = guardedBy(*flows_, window.isMaximized());
    maximized = co_await std::move(asked);
    qCDebug(lcTabs).noquote() << "isMaximized " + QString(maximized ? "true" : "false");
  }
  StateGlobal* state = stateOf(scope_);
  // Nothing is rebuilt when the stored state already agrees.
  if (!state || state->isMaximized() == maximized) co_return;
  co_await sleepFor(*flows_, std::chrono::milliseconds(0));  // after the next frame
  state->setMaximized(maximized);
  rebuild();
}

void DesktopTab::onWindowFocus() {
  if (StateGlobal* s = stateOf(scope_)) s->isFocused.set(true);
}
void DesktopTab::onWindowBlur() {
  if (StateGlobal* s = stateOf(scope_)) s->isFocused.set(false);
}
void DesktopTab::onWindowMinimize() {
  if (StateGlobal* s = stateOf(scope_)) {
    // A minimized window is not recorded as maximized; onWindowRestore clears only the minimized
    // flag and leaves the other to the maximize event.
    s->setMinimized(true);
    s->setMaximized(false);
  }
}
// The state is set before the rebuild because refreshButtons reads it to choose between the
// maximize and the restore glyph.
void DesktopTab::onWindowMaximize() {
  if (StateGlobal* s = stateOf(scope_)) {
    s->setMinimized(false);
    s->setMaximized(true);
  }
  saveFrame(false);
  rebuild();
}
void DesktopTab::onWindowUnmaximize() {
  if (StateGlobal* s = stateOf(scope_)) {
    s->setMinimized(false);
    s->setMaximized(false);
  }
  saveFrame(false);
  rebuild();
}
void DesktopTab::onWindowRestore() {
  if (StateGlobal* s = stateOf(scope_)) s->setMinimized(false);
}
void DesktopTab::onWindowMoved() { saveFrame(false); }
void DesktopTab::onWindowResized() { saveFrame(false); }
// Runs as a flow of this frame, unlike the button's close, which is handed to the window's scope.
void DesktopTab::onWindowClose() { flows_->spawn(closeWindow(), "close window"); }

void DesktopTab::openHiddenTabsMenu(QPoint globalPos) {
  std::vector<PopupMenuEntry*> items;
  const auto& tabs = controller().state().tabs;
  const std::vector<std::string> hidden = hiddenTabs();
  // The menu is this frame's child, and the frame holds its controller.
  DesktopTabController* c = config_.controller.get();
  for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
    const TabInfo& tab = tabs[i];
    if (std::find(hidden.begin(), hidden.end(), tab.key) == hidden.end()) continue;
    // The number is the tab's place in the whole bar: if only the fifth tab is out of view, its
    // entry reads "5." and not "1.".
    const QString text = QString::number(i + 1) + ". " +
                         (config_.labelGetter ? config_.labelGetter(QString::fromStdString(tab.key)) : tab.label);
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    l->addWidget(label, 1);
    if (tab.onTabCloseButton) {
      ActionIcon::Options o;
      o.icon = TabbarGlyph::closeSmall;
      o.isClose = true;
      o.iconSize = 14;
      o.boxSize = 20;
      auto onClose = tab.onTabCloseButton;
      ActionIcon* icon = nullptr;
      o.onTap = [onClose, row] {
        // The menu goes first, so it does not stay open over a tab list that the handler is about
        // to change.
        if (auto* route = MenuRoute::of(row)) route->pop();
        onClose();
      };
      icon = new ActionIcon(o, row);
      icon->setObjectName("hiddenTabClose");
      icon->setVisible(false);
      row->setAttribute(Qt::WA_Hover);
      // The close icon starts hidden; eventFilter shows it while the pointer is over the row.
      row->installEventFilter(this);
      l->addWidget(icon);
    }
    PopupMenuItem::Options o;
    o.height = kDropDownEntryHeight;
    // The entry remembers the key and not the index, since tabs may come, go or move while the
    // menu is open.
    const std::string key = tab.key;
    o.onTap = [c, key] { c->jumpToByKey(key); };
    auto* item = new PopupMenuItem(row, std::move(o));
    item->setMinimumWidth(160);
    items.push_back(item);
  }
  if (items.empty()) return;
  QWidget* window = this->window();
  const QPoint local = window->mapFromGlobal(globalPos);
  RelativeRect pos = RelativeRect::fromPoint(local, window->size());
  std::optional<double> elevation = 8;
  scope_.spawn(showMenu(this, pos, std::move(items), elevation), "hidden tabs");
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* e) {
  if (watched == tabList_->viewport() && e->type() == QEvent::Wheel) {
    auto* w = static_cast<QWheelEvent*>(e);
    // Wheel steps come in eighths of a degree: a notch of 120 becomes 20, with the sign turned so
    // that rolling down moves right. A device that reports pixels is taken at its own measure.
    const double dy = w->pixelDelta().isNull() ? -w->angleDelta().y() / 6.0 : -double(w->pixelDelta().y());
    onTabListWheel(dy);
    // Consumed, otherwise the scroll area would also scroll by itself.
    return true;
  }
  if (watched == tabRow_ && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)) {
    if (config_.tabAction) tabList_->setMaximumWidth(tabRow_->sizeHint().width());
    // Queued so that the views' geometry is read after the layout pass now under way.
    QMetaObject::invokeMethod(
        this, [this] { updateVisibility(); }, Qt::QueuedConnection);
  }
  // A hovered entry of the hidden-tab drop-down shows its close icon.
  if (auto* row = qobject_cast<QWidget*>(watched);
      row && (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)) {
    // The viewport and the tab row pass through here as well, but have no child of that name.
    if (auto* icon = row->findChild<ActionIcon*>("hiddenTabClose")) icon->setVisible(e->type() == QEvent::HoverEnter);
  }
  return QWidget::eventFilter(watched, e);
}

// Waits until the wheel has rested for 50 ms and then animates once. Only the latest step counts,
// not the sum: a step of 20 moves the list by 50 pixels, stopping at either end.
void DesktopTab::onTabListWheel(double dy) {
  QScrollBar* bar = tabList_->horizontalScrollBar();
  if (bar->maximum() <= 0) return;
  pendingWheel_ = dy;
  wheelDebounce_ = scope_.clock().singleShot(kWheelDebounce, [this] {
    QScrollBar* b = tabList_->horizontalScrollBar();
    const double target = std::clamp(b->value() + kWheelFactor * pendingWheel_, 0.0, double(b->maximum()));
    controller().scrollController().animateTo(target, kWheelScrollTime);
  });
}

void DesktopTab::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Labels and tooltips are translated when the views are made, so a new language needs new views.
  if (e->type() == QEvent::LanguageChange) rebuild();
}

void DesktopTab::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The tab list gets its new width from the layout, so the visible part is measured once this
  // event is done.
  QMetaObject::invokeMethod(
      this, [this] { updateVisibility(); }, Qt::QueuedConnection);
}

// Takes its text, icon and label colours from the state at this moment; a change of selection
// shows in them only through a rebuild. The key is copied, because hover is recorded by key and
// outlives the view.
TabView::TabView(DesktopTab& frame, int index, QWidget* parent)
    : QWidget(parent), frame_(frame), index_(index), key_(frame.controller().state().tabs[index].key) {
  setObjectName(QString::fromStdString("tab-" + key_));
  setAttribute(Qt::WA_Hover);
  const TabInfo& tab = frame_.controller().state().tabs[index];
  const DesktopTabType kind = frame_.controller().tabType;
  const bool mainKind = kind == DesktopTabType::main || kind == DesktopTabType::install;
  setFixedHeight(mainKind ? 27 : 28);
  const TabbarTheme theme = tabbarTheme(&frame_);
  const bool selected = isSelected();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 5, 0);
  row->setSpacing(0);
  QString text = frame_.labelOf(tab);
  if (kind == DesktopTabType::main) text = translateUi(frame_.scope_, text.toStdString());
  label_ = new QLabel(this);
  label_->setObjectName("tabLabel");
  label_->setTextFormat(Qt::PlainText);
  // The label is cut to the configured width with an ellipsis; outside the main window the tooltip
  // carries the full text.
  label_->setText(QFontMetrics(label_->font()).elidedText(text, Qt::ElideRight, frame_.config_.maxLabelWidth));
  label_->setMaximumWidth(frame_.config_.maxLabelWidth);
  label_->setAlignment(Qt::AlignCenter);
  if (kind != DesktopTabType::main) setToolTip(text);
  QPalette p = label_->palette();
  p.setColor(QPalette::WindowText, selected ? theme.selectedTextColor : theme.unSelectedTextColor);
  label_->setPalette(p);
  QLabel* icon = nullptr;
  // Both icons must be set; a tab with just one of them is shown without an icon.
  if (tab.selectedIcon && tab.unselectedIcon) {
    icon = new QLabel(this);
    icon->setObjectName("tabIcon");
    icon->setPixmap(selected ? tinted(*tab.selectedIcon, 18, theme.selectedTabIconColor)
                             : tinted(*tab.unselectedIcon, 18, theme.unSelectedTabIconColor));
  }
  QWidget* content;
  if (frame_.config_.tabBuilder) {
    // The builder receives a null icon when the tab has none.
    content = frame_.config_.tabBuilder(key_, icon, label_, TabThemeConf{18});
  } else {
    content = new QWidget(this);
    auto* c = new QHBoxLayout(content);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(5);
    if (icon) c->addWidget(icon);
    c->addWidget(label_);
  }
  row->addWidget(content, 0, Qt::AlignCenter);
  row->addSpacing(10);
  ActionIcon::Options o;
  o.icon = TabbarGlyph::closeSmall;
  o.iconSize = 18;
  o.boxSize = 18;
  o.onTap = [this] {
    // A replaced view lives on until its deferred deletion, and by then the list may be shorter
    // than its index.
    if (index_ >= frame_.controller().length()) return;
    const TabInfo& t = frame_.controller().state().tabs[index_];
    if (t.onTabCloseButton) {
      // Copied before the call because the handler may remove the tab, and with it the function
      // being run.
      auto f = t.onTabCloseButton;
      f();
    } else {
      frame_.controller().remove(index_);
    }
  };
  closeBox_ = new ActionIcon(o, this);
  closeBox_->setObjectName("tabClose");
  // The box keeps its width while the icon is hidden.
  QSizePolicy keep = closeBox_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  closeBox_->setSizePolicy(keep);
  row->addWidget(closeBox_);
  // Takes over the hover of the view it replaces, so a rebuild under the pointer does not make the
  // close icon vanish.
  auto h = frame_.hover_.find(key_);
  setHover(h != frame_.hover_.end() && h->second);
}

bool TabView::isSelected() const { return frame_.controller().state().selected == index_; }

// Asks about the box relative to this view, so the answer holds even while the window itself is
// not shown.
bool TabView::closeIconShown() const { return closeBox_->isVisibleTo(this); }

// The line is on a tab's right edge. With tab 2 selected, tabs 1 and 2 have none, so both sides of
// the selected tab stay clear, while 0 and 3 keep theirs.
bool TabView::hasDivider() const {
  const int s = frame_.controller().state().selected;
  return index_ != s && index_ != s - 1;
}

void TabView::setHover(bool h) {
  frame_.hover_[key_] = h;
  const auto& tabs = frame_.controller().state().tabs;
  // The index is checked because a replaced view can still get a leave event after the list has
  // shrunk.
  const bool closable = index_ < static_cast<int>(tabs.size()) && tabs[index_].closable;
  closeBox_->setVisible(h && closable);
}

void TabView::enterEvent(QEnterEvent*) { setHover(true); }
void TabView::leaveEvent(QEvent*) { setHover(false); }

void TabView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TabbarTheme theme = tabbarTheme(&frame_);
  if (isSelected()) {
    p.fillRect(rect(), theme.selectedTabBackgroundColor);
    if (frame_.config_.selectedBorderColor)
      p.fillRect(QRect(0, height() - 1, width(), 1), *frame_.config_.selectedBorderColor);
  }
  // Ten pixels are left free above and below: a tab 28 high gets a line of 8.
  if (hasDivider()) p.fillRect(QRect(width() - 1, 10, 1, height() - 20), theme.dividerColor);
}

void TabView::mousePressEvent(QMouseEvent* e) {
  e->accept();  // a drag that starts on a tab does nothing
  // Only noted here; the tab is selected on release, so moving off it first cancels the click.
  if (e->button() == Qt::LeftButton) pressed_ = true;
  if (e->button() == Qt::RightButton && frame_.config_.tabMenuBuilder) {
    auto builder = frame_.config_.tabMenuBuilder;
    const std::string key = key_;
    showRightMenu(
        this, [builder, key] { return builder(key); }, e->globalPosition().toPoint());
  }
}

// The second press of a quick pair arrives as this event; without it the second release would be
// ignored.
void TabView::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

// Accepted so that the move does not reach the drag area beneath and drag the window.
void TabView::mouseMoveEvent(QMouseEvent* e) { e->accept(); }

void TabView::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (!rect().contains(e->position().toPoint())) return;
  auto& c = frame_.controller();
  if (index_ >= c.length()) return;
  // Copied before jumpTo, which may change the tab list or replace this view; nothing of the view
  // is read afterwards.
  auto onTap = c.state().tabs[index_].onTap;
  c.jumpTo(index_);
  if (onTap) onTap();
}

}  // namespace zr
