/*
 * Docks the remote session's toolbar over its page: a block of menu buttons and a small handle bar
 * that can be dragged. Its place is an edge plus a fraction along it, taken from a cache or from
 * session options and written back when a drag ends. Changes of the shared state lead to
 * rebuild(), which keeps the toolbar hidden until both the state and the place are known, then
 * lays it out for its edge and places it. The grip sends a press, beginDrag(), updateDrag() and
 * endDrag() in that order. Counters make an option read give way to a newer read or to a drag.
 */
#include "remote/remote_toolbar.h"

#include "remote/display_menu.h"
#include "remote/keyboard_menu.h"
#include "remote/monitor_menu.h"
#include "remote/session_menus.h"
#include "remote/toolbar_chat_menus.h"
#include "session/adapters/session_shortcut_actions.h"
#include "foundation/state/shared_states.h"
#include "remote/toolbar_state.h"
#include "session/ffi.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"
#include "dialogs/prompts/conn_end_note.h"
#include "foundation/async/async.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/options/options.h"
#include "foundation/state/state_global.h"
#include "foundation/window/window_manager.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "foundation/ffi/platform_ffi.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainterPath>
#include <QToolButton>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace zr {

// A row's own child wins over its text; a label is made only when the child is null. For a divider
// the other fields of the entry are ignored.
std::vector<toolbar::MenuItem> textMenuItems(const std::vector<TTextMenu>& entries, FFI* ffi) {
  std::vector<toolbar::MenuItem> items;
  for (const auto& e : entries) {
    if (e.divider) {
      items.push_back(toolbar::dividerItem());
      continue;
    }
    items.push_back(toolbar::menuButton(ffi, e.child ? e.child : toolbar::textLabel(e.text), e.onPressed,
                                        e.trailingIcon));
  }
  return items;
}

std::vector<toolbar::MenuItem> toggleMenuItems(const std::vector<TToggleMenu>& entries, FFI* ffi) {
  std::vector<toolbar::MenuItem> items;
  for (const auto& e : entries) {
    std::function<void(bool)> change;
    // Wrapped only when a handler exists, so an entry without one hands on an empty function and
    // not a callable around nothing.
    if (e.onChanged) change = [on = e.onChanged](bool v) { on(v); };
    items.push_back(toolbar::ckbMenuButton(ffi, e.value, change, e.child ? e.child : toolbar::textLabel(e.text)));
  }
  return items;
}

std::vector<toolbar::MenuItem> radioMenuItems(const std::vector<TRadioMenu<std::string>>& entries, FFI* ffi) {
  std::vector<toolbar::MenuItem> items;
  for (const auto& e : entries) {
    std::function<void()> choose;
    // The value is copied into the closure because the entries may be gone when the row is chosen.
    // The selected mark, in contrast, is computed now and shows the choice as it was when the list
    // was built.
    if (e.onChanged) choose = [on = e.onChanged, value = e.value] { on(value); };
    items.push_back(toolbar::rdoMenuButton(ffi, e.selected(), choose, e.child ? e.child : toolbar::textLabel(e.text)));
  }
  return items;
}

namespace {
// Time between triggerAutoHide() and the check in autoHideProc().
constexpr std::chrono::milliseconds kAutoHideWait{5000};
// Side of the square buttons and of the grip, and also the limit that layoutForEdge() sets on the
// bar's thickness, so the three stay in step.
constexpr int kHandleThickness = 20;

enum class FrameIcon { chevronUp, chevronDown, chevronLeft, chevronRight, enterFull, exitFull, minimize, gridDots,
                       twoLines };

// The frame's small line icons, drawn rather than loaded so that they follow the pen colour.
QIcon frameIcon(FrameIcon kind, QColor color) {
  QPixmap pm(40, 40);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Shapes are given on a 20 by 20 grid and drawn at twice that size: the grid's centre (10, 10)
  // lands on pixel (20, 20). At 20 px an icon thus keeps detail on high-density screens.
  p.scale(2, 2);
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto poly = [&p](std::initializer_list<QPointF> pts) { p.drawPolyline(QPolygonF(QList<QPointF>(pts))); };
  switch (kind) {
    case FrameIcon::chevronUp: poly({{5, 12.5}, {10, 7.5}, {15, 12.5}}); break;
    case FrameIcon::chevronDown: poly({{5, 7.5}, {10, 12.5}, {15, 7.5}}); break;
    case FrameIcon::chevronLeft: poly({{12.5, 5}, {7.5, 10}, {12.5, 15}}); break;
    case FrameIcon::chevronRight: poly({{7.5, 5}, {12.5, 10}, {7.5, 15}}); break;
    case FrameIcon::enterFull:
      poly({{4, 8}, {4, 4}, {8, 4}});
      poly({{12, 4}, {16, 4}, {16, 8}});
      poly({{16, 12}, {16, 16}, {12, 16}});
      poly({{8, 16}, {4, 16}, {4, 12}});
      break;
    case FrameIcon::exitFull:
      poly({{4, 8}, {8, 8}, {8, 4}});
      poly({{12, 4}, {12, 8}, {16, 8}});
      poly({{16, 12}, {12, 12}, {12, 16}});
      poly({{8, 16}, {8, 12}, {4, 12}});
      break;
    case FrameIcon::minimize: p.drawLine(QPointF(5, 10), QPointF(15, 10)); break;
    case FrameIcon::gridDots:
      // Dots are filled, so the pen goes and the brush takes the colour. Centres fall at x 6, 10,
      // 14 and y 8, 12: three columns by two rows around the grid's centre.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) p.drawEllipse(QPointF(6 + c * 4, 8 + r * 4), 1.2, 1.2);
      break;
    case FrameIcon::twoLines:
      p.drawLine(QPointF(5, 8), QPointF(15, 8));
      p.drawLine(QPointF(5, 12), QPointF(15, 12));
      break;
  }
  return QIcon(pm);
}

// The chevron points the way the bar will move: towards the docked edge while open, away from it
// while collapsed. Docked on the right, an open bar shows chevronRight and a collapsed one
// chevronLeft.
FrameIcon foldIcon(ToolbarEdge edge, bool collapsed) {
  switch (edge) {
    case ToolbarEdge::top: return collapsed ? FrameIcon::chevronDown : FrameIcon::chevronUp;
    case ToolbarEdge::right: return collapsed ? FrameIcon::chevronLeft : FrameIcon::chevronRight;
    case ToolbarEdge::bottom: return collapsed ? FrameIcon::chevronUp : FrameIcon::chevronDown;
    case ToolbarEdge::left: return collapsed ? FrameIcon::chevronRight : FrameIcon::chevronLeft;
  }
  // Reached only by a value outside the four enumerators.
  return FrameIcon::chevronUp;
}

// A flat 20 px icon button of the handle bar, tinted blue while hovered.
class HandleButton : public QToolButton {
public:
  HandleButton(const char* name, QWidget* parent) : QToolButton(parent) {
    setObjectName(name);
    setAutoRaise(true);
    setIconSize(QSize(kHandleThickness, kHandleThickness));
    setFixedSize(kHandleThickness, kHandleThickness);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QString("QToolButton{border:none;padding:0;background:transparent;}"
                          "QToolButton:hover{background:rgba(44,140,255,38);}"));
  }
  // The button keeps its place in the row while it neither paints nor takes the pointer; hiding it
  // would change the bar's size in the middle of a drag.
  void setGhosted(bool ghosted) {
    ghosted_ = ghosted;
    setAttribute(Qt::WA_TransparentForMouseEvents, ghosted);
    update();
  }

protected:
  // Unpainted rather than faded: an effect on a child of the shadowed bar paints out of place.
  void paintEvent(QPaintEvent* e) override {
    if (!ghosted_) QToolButton::paintEvent(e);
  }

private:
  bool ghosted_ = false;
};

// Where the toolbar would dock if dropped now; lets the pointer through.
}  // namespace

class ToolbarDragPreview : public QWidget {
public:
  explicit ToolbarDragPreview(QWidget* parent) : QWidget(parent) {
    setObjectName("toolbarDragPreview");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    QColor border = fill;
    fill.setAlphaF(0.10f);
    border.setAlphaF(0.55f);
    p.setPen(QPen(border, 1.5));
    p.setBrush(fill);
    // The inset is half the 1.5 px pen. A stroke is centred on its path, so without it the outer
    // half would be clipped at the widget's border.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
};

namespace {
// The drag grip: forwards its own pointer events to the toolbar in page coordinates.
class DragGrip : public QWidget {
public:
  DragGrip(RemoteToolbar& toolbar, QWidget* parent) : QWidget(parent), toolbar_(toolbar) {
    setObjectName("toolbarDragGrip");
    setFixedSize(kHandleThickness, kHandleThickness);
    setCursor(Qt::OpenHandCursor);
  }
  void setIconKind(FrameIcon kind) {
    kind_ = kind;
    update();
  }
  void setGhosted(bool g) {
    ghosted_ = g;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (ghosted_) return;
    QPainter p(this);
    frameIcon(kind_, palette().color(QPalette::PlaceholderText)).paint(&p, rect());
  }
  // The page stays put while the toolbar may move or change its shape, so positions taken at
  // different moments of a drag can be compared. Without a parent the position within the window
  // is used.
  QPointF inPage(QMouseEvent* e) const {
    QWidget* page = toolbar_.parentWidget();
    return page ? QPointF(mapTo(page, e->position().toPoint())) : e->scenePosition();
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A press starts no drag. It only records the start, in grip coordinates for the distance test
    // and in page coordinates for the toolbar.
    if (e->button() != Qt::LeftButton) return;
    down_ = e->position();
    toolbar_.pointerDownOnGrip(inPage(e));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton) || !down_) return;
    if (!toolbar_.dragging()) {
      // Shorter moves count as a click. The distance is the sum of both axes: with a threshold of
      // 10, a move of 6 right and 5 down gives 11 and starts the drag. Once it runs the test is
      // skipped, so going back to the start doesn't stop it.
      if ((e->position() - *down_).manhattanLength() < QApplication::startDragDistance()) return;
      toolbar_.beginDrag();
    }
    toolbar_.updateDrag(inPage(e));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Cleared even when no drag came of the press, so a later move can't start one from an old
    // position.
    down_.reset();
    if (toolbar_.dragging()) toolbar_.endDrag();
  }

private:
  RemoteToolbar& toolbar_;
  FrameIcon kind_ = FrameIcon::gridDots;
  bool ghosted_ = false;
  // Where the left button went down, in the grip's own coordinates; empty between presses.
  std::optional<QPointF> down_;
};

// Gives null when the scope holds no StateGlobal, so callers test the result. The shared pointer
// ends within this call, so use the raw one at once and don't store it.
StateGlobal* stateOf(WindowScope& scope) { return scope.locator().tryFind<StateGlobal>().get(); }

}  // namespace

// The buttons have no icons or tooltips until the first refresh(), and their clicks are connected
// by the toolbar's constructor.
ToolbarHandle::ToolbarHandle(RemoteToolbar& toolbar, FFI& ffi) : QWidget(&toolbar) {
  setObjectName("toolbarHandle");
  setAttribute(Qt::WA_TranslucentBackground);
  row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  row_->setContentsMargins(4, 0, 4, 0);
  row_->setSpacing(2);
  grip_ = new DragGrip(toolbar, this);
  monitorSwitch_ = new MinimizedMonitorSwitchButton(ffi, this);
  fullscreen_ = new HandleButton("toolbarFullscreen", this);
  minimize_ = new HandleButton("toolbarMinimize", this);
  fold_ = new HandleButton("toolbarFold", this);
  row_->addWidget(grip_);
  row_->addWidget(monitorSwitch_);
  row_->addWidget(fullscreen_);
  row_->addWidget(minimize_);
  row_->addWidget(fold_);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
}

// The 4 px margins go at the two ends of the row and none across it, so they don't add to the
// bar's thickness. The stored edge also decides the chevron in refresh() and the corners in
// paintEvent(), so it has to be set before them.
void ToolbarHandle::setEdge(ToolbarEdge edge) {
  edge_ = edge;
  const bool horizontal = isHorizontalEdge(edge);
  row_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  row_->setContentsMargins(horizontal ? 4 : 0, horizontal ? 0 : 4, horizontal ? 4 : 0, horizontal ? 0 : 4);
  static_cast<DragGrip*>(grip_)->setIconKind(horizontal ? FrameIcon::gridDots : FrameIcon::twoLines);
  update();
}

// Only the painting stops. The handle stays in place at its full size, and the real grip goes on
// receiving the pointer events that drive the drag.
void ToolbarHandle::setGhosted(bool ghosted) {
  ghosted_ = ghosted;
  static_cast<DragGrip*>(grip_)->setGhosted(ghosted);
  monitorSwitch_->setGhosted(ghosted);
  for (QAbstractButton* b : {fullscreen_, minimize_, fold_}) static_cast<HandleButton*>(b)->setGhosted(ghosted);
  if (graphicsEffect()) graphicsEffect()->setEnabled(!ghosted);
  update();
}

void ToolbarHandle::refresh(bool collapsed, bool fullscreen, WindowScope& scope) {
  // Icons are drawn anew from the palette here, so a changed text colour shows after the next
  // refresh.
  const QColor ink = palette().color(QPalette::WindowText);
  fullscreen_->setIcon(frameIcon(fullscreen ? FrameIcon::exitFull : FrameIcon::enterFull, ink));
  fullscreen_->setToolTip(qtranslate(scope, fullscreen ? "Exit Fullscreen" : "Fullscreen"));
  minimize_->setIcon(frameIcon(FrameIcon::minimize, ink));
  minimize_->setToolTip(qtranslate(scope, "Minimize"));
  // A hidden button leaves the row, so the bar's length depends on the fullscreen flag. The
  // toolbar therefore has to be placed after this call, as rebuild() does.
  minimize_->setVisible(fullscreen);
  fold_->setIcon(frameIcon(foldIcon(edge_, collapsed), ink));
  fold_->setToolTip(qtranslate(scope, collapsed ? "Show Toolbar" : "Hide Toolbar"));
  // The display switch shows on the folded bar only; its options are read on every rebuild.
  monitorSwitch_->rebuild();
  monitorSwitch_->setFolded(collapsed);
}

void ToolbarHandle::paintEvent(QPaintEvent*) {
  if (ghosted_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 px outline on whole pixels and inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Round on the two corners away from the docked edge, square on the others.
  constexpr double k = 5;
  QPainterPath path;
  path.addRoundedRect(r, k, k);
  // Covers the half of the bar nearest the docked edge; joined to the rounded shape it fills in
  // that side's two corners. A bar of 100 by 20 at the top gives r a size of 99 by 19 and the
  // square a height of 9.5, so the lower corners keep their radius of 5.
  QRectF square;
  switch (edge_) {
    case ToolbarEdge::top: square = QRectF(r.left(), r.top(), r.width(), r.height() / 2); break;
    case ToolbarEdge::bottom: square = QRectF(r.left(), r.center().y(), r.width(), r.height() / 2); break;
    case ToolbarEdge::left: square = QRectF(r.left(), r.top(), r.width() / 2, r.height()); break;
    case ToolbarEdge::right: square = QRectF(r.center().x(), r.top(), r.width() / 2, r.height()); break;
  }
  QPainterPath squared;
  squared.addRect(square);
  path = path.united(squared);
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(palette().color(QPalette::Window));
  // Simplified so that the pen follows one outer outline and draws no seam where the two shapes
  // overlap.
  p.drawPath(path.simplified());
}

RemoteToolbar::RemoteToolbar(std::string id, FFI& ffi, ToolbarState& state,
                             std::function<void(int, EnterOrLeaveImage)> onEnterOrLeaveImageSetter,
                             std::function<void(int)> onEnterOrLeaveImageCleaner, std::function<void()>,
                             QWidget* parent)
    : QWidget(parent), id_(std::move(id)), ffi_(ffi), flows_(std::make_unique<Scope>(ffi.scope(), "toolbar")), state_(state),
      cleaner_(std::move(onEnterOrLeaveImageCleaner)) {
  setObjectName("remoteToolbar");
  setAttribute(Qt::WA_TranslucentBackground);
  // The mask keeps 31 bits of the address, so the id is never negative. The setter below and the
  // cleaner in the destructor must get the same id.
  instanceId_ = static_cast<int>(reinterpret_cast<quintptr>(this) & 0x7fffffff);
  block_ = new QFrame(this);
  block_->setObjectName("toolbarBlock");
  block_->setStyleSheet("#toolbarBlock{background:palette(window);border:1px solid palette(mid);border-radius:4px;}");
  auto* shadow = new QGraphicsDropShadowEffect(block_);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 70));
  block_->setGraphicsEffect(shadow);
  items_ = new QBoxLayout(QBoxLayout::LeftToRight, block_);
  items_->setContentsMargins(1, 1, 1, 1);
  items_->setSpacing(0);
  auto* row = items_;
  FFI* f = &ffi_;
  std::string peer = id_;
  row->addSpacing(4);
  pin_ = pinMenu(ffi.scope(), state_, this);
  row->addWidget(pin_);
  auto getter = [f, peer] {
    // Looked up again on each call because the session may have changed since the menu was made.
    // If it is gone, or another FFI now stands under the same peer id, the menu is empty. The
    // shared pointer keeps the session alive while the items are built.
    std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
    if (!shared || shared.get() != f) return std::vector<toolbar::MenuItem>();
    return controlMenuItems(toolbarControls(peer, shared), f);
  };
  control_ = new toolbar::IconSubmenuButton(ffi.scope(), "Control Actions", QIcon(":/assets/actions.svg"), getter, f,
                                            std::nullopt, this);
  // The Display menu keeps its window fitter as long as its button lives.
  display_ = DisplayMenu::build(std::make_shared<DisplayMenu>(id_, ffi_, state_, std::function<void(bool)>()), this);
  // The display items stand in the toolbar while the peer has several displays and privacy mode lets
  // them be switched; the switch button also while the user wants it there.
  monitorSwitch_ = new MainMonitorSwitchButton(ffi_, this, [f] {
    auto options = f->scope().locator().tryFind<Options>();
    return f->pi().displayCount() > 1 && privacyAllowsDisplaySwitch(*f) && options &&
           options->mainGetLocalBoolOptionSync("allow-monitor-switch-main-toolbar");
  });
  row->addWidget(monitorSwitch_);
  mobile_ = mobileActionMenu(ffi_, this);
  row->addWidget(mobile_);
  monitors_ = new MonitorMenu(id_, ffi_, this, edge_,
                              [f] { return f->pi().displayCount() > 1 && privacyAllowsDisplaySwitch(*f); });
  row->addWidget(monitors_);
  row->addWidget(control_);
  row->addWidget(display_);
  // Camera views take no input.
  if (ffi_.connType == ConnType::defaultConn) {
    keyboard_ = KeyboardMenu(id_, ffi_).build(this);
    row->addWidget(keyboard_);
  }
  chat_ = makeChatMenu(ffi.scope(), id_, ffi, this);
  row->addWidget(chat_);
  voiceCall_ = new VoiceCallButton(ffi.scope(), id_, ffi, this);
  row->addWidget(voiceCall_);
  // No gap stays where the call's button was.
  connect(voiceCall_, &VoiceCallButton::rebuilt, this, [this] {
    // Sizes are passed from the inside out: the button row, its block, then the outer layout; only
    // then does placeInParent() read a current size hint. The outer layout is made further down,
    // so this must not run before the constructor has got there.
    items_->invalidate();
    block_->updateGeometry();
    outer_->invalidate();
    placeInParent();
  });
  record_ = new RecordMenu(ffi_, this);
  row->addWidget(record_);
  close_ = zr::closeButton(id_, ffi_, this);
  row->addWidget(close_);
  row->addSpacing(4);
  // Buttons of different thickness line up on the bar's middle line, along either edge.
  for (int i = 0; i < row->count(); ++i)
    if (row->itemAt(i)->widget()) row->itemAt(i)->setAlignment(Qt::AlignCenter);

  handle_ = new ToolbarHandle(*this, ffi_);
  outer_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);
  outer_->addWidget(block_, 0, Qt::AlignCenter);
  outer_->addWidget(handle_, 0, Qt::AlignCenter);
  // Ties the toolbar to its size hint, so hiding the block on folding shrinks the whole widget and
  // the page below gets the space back.
  outer_->setSizeConstraint(QLayout::SetFixedSize);

  connect(handle_->fullscreenButton(), &QAbstractButton::clicked, this, [this] {
    if (StateGlobal* g = stateOf(ffi_.scope())) g->setFullscreen(!g->fullscreen());
  });
  connect(handle_->minimizeButton(), &QAbstractButton::clicked, this, [this] {
    if (auto wm = ffi_.scope().locator().tryFind<WindowManager>()) ffi_.scope().spawn(wm->minimize(), "minimize");
  });
  connect(handle_->foldButton(), &QAbstractButton::clicked, this, [this] { state_.switchCollapse(ffi_.sessionId); });

  // The new value is ignored: rebuild() reads every flag itself, so the order in which they change
  // doesn't matter.
  auto again = [this](const bool&) { rebuild(); };
  subs_.push_back(state_.collapse.listen(again));
  subs_.push_back(state_.hide.listen(again));
  subs_.push_back(state_.initialized.listen(again));
  subs_.push_back(state_.pinned().listen(again));
  if (StateGlobal* g = stateOf(ffi.scope())) subs_.push_back(g->fullscreen.listen(again));
  // The dock waits for the peer's information when nothing is cached yet.
  connect(ffi.ffiModel.get(), &FfiModel::changed, this, [this] {
    // Once a place is known, further peer changes start no read from here.
    if (!dockKnown_ && ffi_.pi().isSet()) runSyncAfterFrame(false);
  });
  // Lets eventFilter() see the page's resizes, which move the toolbar along.
  if (parent) parent->installEventFilter(this);

  readDragBounds();
  // A toolbar re-created for a known session opens in place at once.
  const auto entry = ToolbarDockingCache::of(ffi.scope()).find(ffi.sessionId.toString());
  const bool multi = multiEdgeOption();
  // A place cached while any edge was allowed doesn't count once only the top is. A cached left
  // edge at 0.3 is then skipped, dockKnown_ isn't set here, and the forced sync finds a place on
  // top. In the opposite case the cached place is used at once and the sync stores it.
  const bool shouldResetToTop = entry && entry->multiEdgeEnabled && !multi;
  if (entry && !shouldResetToTop) {
    edge_ = entry->edge;
    fraction_ = entry->fraction;
    multiEdgeEnabled_ = multi;
    dockKnown_ = true;
  }
  const bool force = !entry || shouldResetToTop;
  // Posted, so the work starts from the event loop after construction has ended, and spawned in
  // the toolbar's own scope, which the destructor closes.
  flows_->clock().post(std::chrono::milliseconds(0), [this, force] { flows_->spawn(start(force), "toolbar start"); });

  if (onEnterOrLeaveImageSetter)
    onEnterOrLeaveImageSetter(instanceId_, [this](bool entered) {
      // The wait starts on entry, but the flag is read only when it ends. Leaving the image within
      // the 5 seconds thus keeps the bar open.
      if (entered) triggerAutoHide();
      cursorOverImage_ = entered;
    });
  rebuild();
}

RemoteToolbar::~RemoteToolbar() {
  // Closed first, so the toolbar's own flows end before the members they use.
  flows_->close();
  if (cleaner_) cleaner_(instanceId_);
  // The preview and the ghost are children of the page, not of the toolbar, so they would
  // otherwise stay behind on it.
  delete preview_;
  delete ghost_;
}

QWidget* RemoteToolbar::dragPreview() const { return preview_; }

toolbar::IconMenuButton* RemoteToolbar::pinButton() const { return pin_->button(); }

namespace {
// The state stays while its first read runs, even when its tab goes meanwhile.
QCoro::Task<> initKeepingState(std::shared_ptr<ToolbarState> keep, ToolbarState& state, Uuid sessionId) {
  co_await state.init(sessionId);
}
}  // namespace

// The place is read before the state, and rebuild() needs both before it shows anything. The
// state's first read runs in the session's scope and so isn't cut off when the toolbar goes.
QCoro::Task<> RemoteToolbar::start(bool force) {
  auto sync = syncDockingOptions(force);
  co_await std::move(sync);
  ffi_.sessionScope().spawn(initKeepingState(state_.weak_from_this().lock(), state_, ffi_.sessionId), "toolbar state init");
}

// Without an Options object the answer is no, which means docking on top only.
bool RemoteToolbar::multiEdgeOption() {
  auto options = ffi_.scope().locator().tryFind<Options>();
  return options && options->mainGetLocalBoolOptionSync("allow-multi-edge-toolbar-dock");
}

void RemoteToolbar::readDragBounds() {
  Corvidex& bind = ffi_.bind();
  // When the stored text gives no number, the fallback is used and also written to the option, so
  // the next read finds a valid one.
  auto bound = [this, &bind](const char* key, double fallback, const char* fallbackText) {
    const auto v = parseToolbarFraction(bind.mainGetLocalOption(key));
    if (v) return *v;
    spawnCall(ffi_.sessionScope(), bind.mainSetLocalOption(key, fallbackText), key);
    return fallback;
  };
  // These limits apply while dragging along the top or bottom edge; updateDrag() uses 0 to 1 on
  // the sides.
  dragLeft_ = bound("remote-menubar-drag-left", 0.0, "0.0");
  dragRight_ = bound("remote-menubar-drag-right", 1.0, "1.0");
}

QCoro::Task<> RemoteToolbar::syncDockingOptions(bool force) {
  // Each run takes a new number and compares it after every read. If run 4 is still waiting when
  // run 5 starts, run 4 sees 5 and leaves, so an older answer can't overwrite a newer one.
  const int serial = ++dockingOptionSyncSerial_;
  if (dragging_) {
    deferDockingOptionsSync();
    co_return;
  }
  // Taken before the first read. A drag that starts and ends while the reads are under way leaves
  // dragging_ false again but has raised the epoch by two, so the test before applying still
  // notices it.
  const int epoch = dragEpoch_;
  FFI& ffi = ffi_;
  const Uuid sid = ffi.sessionId;
  const std::string key = sid.toString();
  const bool multi = multiEdgeOption();
  const auto entry = ToolbarDockingCache::of(ffi.scope()).find(key);
  // There is nothing to go by yet; the handler of FfiModel::changed tries again once the peer's
  // information is set.
  if (!entry && !ffi.pi().isSet()) co_return;
  const bool wasMulti = entry ? entry->multiEdgeEnabled : multiEdgeEnabled_;
  // Without force, a cached place made under the same multi-edge setting stands and nothing is
  // read.
  if (!force && entry && wasMulti == multi) {
    pendingDockingOptionSync_ = false;
    co_return;
  }
  Corvidex& bind = ffi.bind();
  // Through the toolbar's scope: a toolbar that goes while a read is under way ends the sync there.
  auto savedRead = guardedBy(*flows_, bind.sessionGetOption(sid, "remote-menubar-frac"));
  const std::optional<std::string> savedText = co_await savedRead;
  if (dockingOptionSyncSerial_ != serial) co_return;
  auto legacyRead = guardedBy(*flows_, bind.sessionGetOption(sid, "remote-menubar-drag-x"));
  const std::optional<std::string> legacyText = co_await legacyRead;
  if (dockingOptionSyncSerial_ != serial) co_return;
  std::string saved = savedText.value_or("");
  const std::string legacy = legacyText.value_or("");
  ToolbarEdge edge = ToolbarEdge::top;
  bool keepCurrentPosition = false;
  if (multi) {
    if (force || wasMulti || !entry) {
      auto edgeRead = guardedBy(*flows_, bind.sessionGetOption(sid, "remote-menubar-edge"));
      const std::optional<std::string> edgeText = co_await edgeRead;
      if (dockingOptionSyncSerial_ != serial) co_return;
      edge = toolbarEdgeFromText(edgeText);
    } else {
      // Docking on any edge was just allowed: the top-only toolbar stays where it is.
      edge = entry->edge;
      // An entry is certain here, as the branch above takes the case without one. Its fraction
      // replaces the saved text and goes through the same parsing and limits as a stored value.
      saved = toolbarFractionText(entry->fraction);
      keepCurrentPosition = true;
    }
  }
  const std::string raw = toolbarRawFraction(multi, edge, saved, legacy);
  const double left = parseToolbarFraction(bind.mainGetLocalOption("remote-menubar-drag-left")).value_or(0.0);
  const double right = parseToolbarFraction(bind.mainGetLocalOption("remote-menubar-drag-right")).value_or(1.0);
  const auto [low, high] = fractionBoundsForEdge(edge, left, right);
  // Without a usable number the toolbar sits in the middle. With limits 0.2 and 0.8, a stored 0.95
  // becomes 0.8. If the limits are crossed the upper one wins, a case in which std::clamp would be
  // undefined.
  double fraction = parseToolbarFraction(raw).value_or(0.5);
  if (fraction < low) fraction = low;
  if (fraction > high) fraction = high;
  // The last check before anything changes. No wait follows, so edge, fraction, flag and cache are
  // updated together.
  if (dragging_ || dragEpoch_ != epoch) {
    deferDockingOptionsSync();
    co_return;
  }
  edge_ = edge;
  fraction_ = fraction;
  multiEdgeEnabled_ = multi;
  dockKnown_ = true;
  ToolbarDockingCache::of(ffi.scope()).put(key, edge, fraction, multi);
  pendingDockingOptionSync_ = false;
  // In top-only mode, or when a place is carried over, the stored options may differ from what was
  // just applied, so they are written. A plain multi-edge read writes nothing back, even if the
  // limits moved the fraction.
  if (!multi || keepCurrentPosition) {
    spawnCall(ffi.sessionScope(), bind.sessionPeerOption(sid, "remote-menubar-edge", toolbarEdgeText(edge)),
              "remote-menubar-edge");
    spawnCall(ffi.sessionScope(), bind.sessionPeerOption(sid, "remote-menubar-frac", toolbarFractionText(fraction)),
              "remote-menubar-frac");
  }
  rebuild();
}

// The delay lets the running call finish first. endDrag() depends on this: it asks for a sync
// before it caches the new place, and the sync, running later, finds that place.
void RemoteToolbar::runSyncAfterFrame(bool force) {
  flows_->clock().post(std::chrono::milliseconds(0),
                       [this, force] { flows_->spawn(syncDockingOptions(force), "toolbar docking sync"); });
}

void RemoteToolbar::pageRebuilt() {
  // The display items' options may have changed with it.
  monitorSwitch_->refreshGate();
  monitors_->refreshGate();
  placeInParent();
  // Not forced, so with a cached place this ends early unless the multi-edge setting has changed.
  runSyncAfterFrame(false);
}

void RemoteToolbar::deferDockingOptionsSync() {
  pendingDockingOptionSync_ = true;
  // During a drag only the flag is set, and endDrag() acts on it. Outside one, as when a drag
  // slipped in during the reads, the retry is posted right away.
  if (!dragging_) syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
  // The flag isn't cleared here but by a sync that applied a place or found the cached one good,
  // so a run that leaves early keeps the request open.
  if (pendingDockingOptionSync_) runSyncAfterFrame(false);
}

void RemoteToolbar::triggerAutoHide() {
  // Nothing is tested here. What counts is the state when the time is up, so pinning the bar or
  // starting a drag during the wait prevents the fold.
  hideTimer_ = flows_->clock().singleShot(kAutoHideWait, [this] { autoHideProc(); });
}

void RemoteToolbar::autoHideProc() {
  if (state_.pin()) return;
  // Only the shown flag folds: the stored fold state stays the user's.
  if (!state_.collapse() && cursorOverImage_ && !dragging_) state_.collapse.set(true);
}

void RemoteToolbar::layoutForEdge() {
  const bool horizontal = isHorizontalEdge(edge_);
  items_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // The handle sits on the side away from the docked edge.
  switch (edge_) {
    case ToolbarEdge::top: outer_->setDirection(QBoxLayout::TopToBottom); break;
    case ToolbarEdge::bottom: outer_->setDirection(QBoxLayout::BottomToTop); break;
    case ToolbarEdge::left: outer_->setDirection(QBoxLayout::LeftToRight); break;
    case ToolbarEdge::right: outer_->setDirection(QBoxLayout::RightToLeft); break;
  }
  handle_->setEdge(edge_);
  monitors_->setEdge(edge_);
  // The menus of its buttons open away from this edge.
  setProperty("toolbarEdge", QString::fromStdString(toolbarEdgeText(edge_)));
  // Only the thickness is limited. Both axes are set each time so that no limit of the former
  // orientation remains: going from top to left, the height limit of 20 is lifted to
  // QWIDGETSIZE_MAX and the width gets 20.
  const QSize thick = horizontal ? QSize(QWIDGETSIZE_MAX, kHandleThickness) : QSize(kHandleThickness, QWIDGETSIZE_MAX);
  handle_->setMinimumSize(0, 0);
  handle_->setMaximumSize(thick);
  // The outer layout keeps its children's old size hints until told.
  items_->invalidate();
  block_->updateGeometry();
  handle_->updateGeometry();
  outer_->invalidate();
}

// Can be called at any time and repeated. The order matters: layoutForEdge() tells the handle its
// edge before refresh() picks the chevron, and visibility is settled before placeInParent(), which
// does nothing while hidden and measures what is shown.
void RemoteToolbar::rebuild() {
  // Nothing shows in a provisional place or state, nor while hidden.
  const bool shown = state_.initialized() && dockKnown_ && !state_.hide();
  if (!shown) {
    setVisible(false);
    return;
  }
  const bool collapsed = state_.collapse();
  monitorSwitch_->refreshGate();
  monitors_->refreshGate();
  layoutForEdge();
  block_->setVisible(!collapsed);
  StateGlobal* g = stateOf(ffi_.scope());
  handle_->setGhosted(dragging_);
  handle_->refresh(collapsed, g && g->fullscreen(), ffi_.scope());
  setVisible(true);
  placeInParent();
  raise();
  // An open bar starts the wait by itself, so it also folds when the pointer was already over the
  // image and no new entry is reported.
  if (!collapsed && !dragging_) triggerAutoHide();
}

void RemoteToolbar::placeInParent() {
  QWidget* page = parentWidget();
  // isHidden() looks at the toolbar's own flag. isVisible() would also be false while the page
  // isn't shown yet, and the toolbar would then not be placed.
  if (!page || isHidden()) return;
  // Changes made just before are otherwise laid out only with a later event, and the size hint
  // would still be the old one.
  if (layout()) layout()->activate();
  const QSize s = sizeHint();
  const QPointF at = toolbarOffsetForEdge(edge_, fraction_, QSizeF(page->size()), QSizeF(s));
  setGeometry(QRect(at.toPoint(), s));
  // Measured after layout, never while dragging, stored only when it changed.
  if (!dragging_ && (!toolbarSize_ || *toolbarSize_ != QSizeF(s))) toolbarSize_ = QSizeF(s);
  // A page resized during a drag moves the preview as well.
  placePreview();
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) placeInParent();
  return QWidget::eventFilter(watched, event);
}

void RemoteToolbar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) pageRebuilt();
  QWidget::changeEvent(event);
}

// Kept until endDrag() clears it; a press that leads to no drag is replaced by the next one.
void RemoteToolbar::pointerDownOnGrip(QPointF at) { pointerDown_ = at; }

void RemoteToolbar::ensureDragGrabOffset(QPointF cursor) {
  // Measured once per drag, so the pointer holds the same spot of the toolbar even when the
  // preview changes edge.
  if (grabOffset_) return;
  QWidget* page = parentWidget();
  const QSizeF window = page ? QSizeF(page->size()) : QSizeF();
  dragSize_ = toolbarSizeForEdge(edge_, toolbarSize_);
  const QPointF corner = toolbarOffsetForEdge(edge_, fraction_, window, *dragSize_);
  grabOffset_ = cursor - corner;
  // Only the distance along the edge matters for the fraction. Docked on top with its corner at x
  // 300 and held at x 420, the toolbar is grabbed at 120.
  grabAlong_ = isHorizontalEdge(edge_) ? grabOffset_->x() : grabOffset_->y();
}

void RemoteToolbar::beginDrag() {
  if (dragging_) return;
  ++dragEpoch_;
  // Fixed for the whole drag, so a setting changed meanwhile can't alter which edges are allowed.
  multiEdgeAtBuild_ = multiEdgeEnabled_;
  // Measured from the press and not from where the drag distance was passed, so the toolbar
  // doesn't jump by that distance.
  if (pointerDown_) ensureDragGrabOffset(*pointerDown_);
  // A copy of the handle follows the pointer; the real one stays, unpainted.
  if (QWidget* page = parentWidget()) {
    ghost_ = new QLabel(page);
    ghost_->setObjectName("toolbarDragGhost");
    ghost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Taken before rebuild() below turns off the handle's painting; afterwards the copy would come
    // out empty.
    ghost_->setPixmap(handle_->grab());
    ghostStart_ = QPointF(handle_->mapTo(page, QPoint(0, 0)));
    ghost_->move(ghostStart_.toPoint());
    ghost_->adjustSize();
    ghost_->show();
  }
  dragging_ = true;
  previewEdge_ = edge_;
  previewFraction_ = fraction_;
  // Made on the first drag and reused by later ones, whereas the ghost is made anew each time.
  if (!preview_ && parentWidget()) preview_ = new ToolbarDragPreview(parentWidget());
  rebuild();
}

void RemoteToolbar::updateDrag(QPointF cursor) {
  if (!dragging_) return;
  ensureDragGrabOffset(cursor);
  QWidget* page = parentWidget();
  const QSizeF window = page ? QSizeF(page->size()) : QSizeF();
  // The edge comes first because the size, the axis and the limits below all follow from it.
  previewEdge_ = nearestToolbarEdge(cursor, window, multiEdgeAtBuild_, edge_, previewEdge_);
  const QSizeF ts = toolbarSizeForEdge(*previewEdge_, dragSize_);
  const bool horizontal = isHorizontalEdge(*previewEdge_);
  const double length = horizontal ? ts.width() : ts.height();
  // The grab point may have been measured along another edge, where the toolbar can be longer. A
  // grab of 350 on a length of 300 becomes 300.
  const double grab = std::clamp(grabAlong_.value_or(0.0), 0.0, length);
  previewFraction_ = horizontal
                         ? fractionForAlignedDrag(cursor.x(), grab, window.width(), ts.width(), dragLeft_, dragRight_)
                         : fractionForAlignedDrag(cursor.y(), grab, window.height(), ts.height(), 0, 1);
  if (ghost_ && pointerDown_) {
    // Moving by the distance from the press keeps the ghost under the same spot: pressed at x 420
    // and now at 470, it stands 50 px right of its start. While only the top is allowed it slides
    // sideways only.
    QPointF delta = cursor - *pointerDown_;
    if (!multiEdgeAtBuild_) delta.setY(0);
    ghost_->move((ghostStart_ + delta).toPoint());
  }
  placePreview();
}

void RemoteToolbar::placePreview() {
  if (!preview_) return;
  QWidget* page = parentWidget();
  if (!dragging_ || !previewEdge_ || !previewFraction_ || !page) {
    preview_->hide();
    return;
  }
  // Uses the size last measured outside a drag, turned for the previewed edge.
  const QSizeF box = toolbarSizeForEdge(*previewEdge_, toolbarSize_);
  const QPointF at = toolbarOffsetForEdge(*previewEdge_, *previewFraction_, QSizeF(page->size()), box);
  preview_->setGeometry(QRectF(at, box).toRect());
  preview_->show();
  // Both are children of the page, which stacking needs; the real toolbar stays above its preview.
  preview_->stackUnder(this);
}

void RemoteToolbar::resetDragTracking() {
  pointerDown_.reset();
  grabOffset_.reset();
  grabAlong_.reset();
  dragSize_.reset();
}

void RemoteToolbar::endDrag() {
  // Copied before the reset below. beginDrag() filled both with the current place, so a drag
  // released without a move stores that place again.
  const auto edge = previewEdge_;
  const auto fraction = previewFraction_;
  previewEdge_.reset();
  previewFraction_.reset();
  // Has to be false before the sync and rebuild() below, as either would otherwise still act as
  // during a drag.
  dragging_ = false;
  ++dragEpoch_;
  resetDragTracking();
  delete ghost_;
  if (preview_) preview_->hide();
  syncDockingOptionsAfterDragIfNeeded();
  if (edge && fraction) {
    edge_ = *edge;
    fraction_ = *fraction;
    const Uuid sid = ffi_.sessionId;
    ToolbarDockingCache::of(ffi_.scope()).put(sid.toString(), edge_, fraction_, multiEdgeAtBuild_);
    Corvidex& bind = ffi_.bind();
    const std::string text = toolbarFractionText(fraction_);
    spawnCall(ffi_.sessionScope(), bind.sessionPeerOption(sid, "remote-menubar-edge", toolbarEdgeText(edge_)),
              "remote-menubar-edge");
    spawnCall(ffi_.sessionScope(), bind.sessionPeerOption(sid, "remote-menubar-frac", text), "remote-menubar-frac");
    // Kept up to date in top-only mode alone, since with side docking the fraction may run along a
    // vertical edge. syncDockingOptions() reads this option as the legacy value.
    if (!multiEdgeAtBuild_)
      spawnCall(ffi_.sessionScope(), bind.sessionPeerOption(sid, "remote-menubar-drag-x", text),
                "remote-menubar-drag-x");
  }
  // Makes the real handle paint again and moves the toolbar to its new edge.
  rebuild();
}

}  // namespace zr
