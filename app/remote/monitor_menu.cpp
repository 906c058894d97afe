/*
 * Builds the toolbar widgets that show and change the remote display on view, together with the
 * pin, mobile actions and close buttons. The display widgets take a fresh MonitorCycle on every
 * rebuild, and each owns a DisplayWatch that calls the rebuild again when the displays, the
 * current display or the privacy state change. Clicks end in monitorCycleNext or switchToDisplay,
 * which open the display in its own tab or window or switch the present tab, as the session's
 * option says. A rebuild replaces the child button rather than updating it, and the old one is
 * deleted later because its own click may have caused the rebuild. Gates are not watched: the
 * owner has to call refreshGate.
 */
#include "remote/monitor_menu.h"

#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/prompts/conn_end_note.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/options/options.h"
#include "session/adapters/session_shortcut_actions.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/state/shared_states.h"
#include "foundation/ui/svg_image.h"
#include "remote/toolbar_state.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

using toolbar::ToolbarTheme;
using Items = std::vector<toolbar::MenuItem>;

// Gives null while no current-display state is registered for this session. The pointer leads into
// a holder that this function does not keep alive, so it is good only as long as the locator holds
// on to it.
Observable<int>* currentDisplayOf(FFI& ffi) {
  auto h = ffi.scope().locator().tryFind<CurrentDisplayState::Holder>(CurrentDisplayState::tag(ffi.id));
  return h ? &h->value : nullptr;
}

// The option counts only for a peer that supports several displays at once; an unset option means
// off.
bool individualWindows(FFI& ffi) {
  return ffi.pi().isSupportMultiDisplay() &&
         ffi.bind().sessionGetDisplaysAsIndividualWindows(ffi.sessionId).value_or("") == "Y";
}

// The QColor constructor that takes a plain number drops the alpha, while fromRgba keeps it.
QColor rgba(uint32_t c) { return QColor::fromRgba(c); }

// Returns the owning pointer, not the bare value, so that a listener can keep the state alive for
// as long as it listens.
std::shared_ptr<PrivacyModeState::Holder> privacyHolderOf(FFI& ffi) {
  return ffi.scope().locator().tryFind<PrivacyModeState::Holder>(PrivacyModeState::tag(ffi.id));
}

constexpr const char* kScreenAsset = ":/assets/screen.svg";
constexpr const char* kSwitcherAsset = ":/assets/display_switcher.svg";

// The picture `asset` in `face` with `label` on it, a little above the middle (an alignment of -0.125).
void paintScreen(QPainter& p, QRectF box, const QString& label, QColor face, QColor text, int textPixels,
                 const char* asset) {
  // Saving and restoring leaves the caller's painter as it was, including the shift to the box's
  // corner made below.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = box.width(), size = box.height();
  p.translate(box.topLeft());
  // The picture is rendered for the device's pixel ratio, so it may have more pixels than the box
  // has units. The whole of it is then mapped onto the box, which keeps it sharp on a dense
  // screen.
  const QPixmap picture = renderSvg(QString::fromLatin1(asset), box.size().toSize(), ColorFilter{face},
                                    p.device() ? p.device()->devicePixelRatioF() : 1.0);
  p.drawPixmap(QRectF(0, 0, w, size), picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
  QFont f;
  f.setBold(true);
  f.setPixelSize(textPixels);
  p.setFont(f);
  p.setPen(text);
  QFontMetricsF m(f);
  // Line height 1: the text box is exactly one pixel size high.
  const double free = size - textPixels;
  // For a box 32 high and text of 11 pixels, 21 are free; half of that is 10.5, and the factor
  // 0.875 lifts the line to start at about 9.2.
  const QRectF line(0, free / 2 * (1 - 0.125), w, textPixels);
  // A font's real height is usually more than its pixel size, so the text gets a box of the full
  // font height, centred on the line, to avoid cutting the glyphs.
  p.drawText(QRectF(line.left(), line.center().y() - m.height() / 2, w, m.height()), Qt::AlignCenter, label);
  p.restore();
}

QIcon screenIcon(const QString& label, QColor face, QColor text, int size, int textPixels) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintScreen(p, QRectF(0, 0, size, size), label, face, text, textPixels, kScreenAsset);
  return QIcon(pm);
}

// Boxes are painted in the order of the displays, so where two overlap the later one covers the
// earlier.
void paintMiniature(QPainter& p, const Miniature& miniature, QColor activeText, QColor activeBg, QFont base) {
  p.setRenderHint(QPainter::Antialiasing);
  for (const auto& b : miniature.boxes) {
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(b.current ? activeBg : QColor(Qt::white));
    p.drawRect(b.rect);
    QFont f = base;
    f.setBold(true);
    // Qt accepts only a point size above zero, so a very small box still gets a font of 1 point.
    f.setPointSizeF(std::max(1.0, b.fontPoints));
    p.setFont(f);
    p.setPen(b.current ? activeText : rgba(ToolbarTheme::inactiveColor));
    p.drawText(b.rect, Qt::AlignCenter, QString::number(b.number));
  }
}

// The width is rounded up so that the right margin is not cut off; 32 is the height
// monitorMiniature lays its boxes out for.
QIcon miniatureIcon(const Miniature& miniature, QColor activeText, QColor activeBg) {
  QPixmap pm(static_cast<int>(std::ceil(miniature.width)), 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintMiniature(p, miniature, activeText, activeBg, QFont());
  return QIcon(pm);
}

}  // namespace

// Calls `changed` for three sources. The current display and the privacy state are followed only
// if they are registered when the watch is made; one registered later goes unnoticed until a new
// watch is built.
DisplayWatch::DisplayWatch(FFI& ffi, std::function<void()> changed) {
  displays_ = ffi.pi().displays.listen([changed](const std::vector<Display>&) { changed(); });
  if (auto* cur = currentDisplayOf(ffi)) current_ = cur->listen([changed](const int&) { changed(); });
  // The holder is stored beside its subscription, so the observed value lives at least as long as
  // this watch keeps it.
  if ((holder_ = privacyHolderOf(ffi))) privacy_ = holder_->value.listen([changed](const std::string&) { changed(); });
}

// A missing or empty privacy state means that privacy mode is off, and switching is allowed.
// Otherwise the answer depends on the peer and on which privacy mode is active.
bool privacyAllowsDisplaySwitch(FFI& ffi) {
  auto holder = privacyHolderOf(ffi);
  const std::string state = holder ? holder->value() : std::string();
  return state.empty() || allowDisplaySwitchInPrivacyMode(ffi.bind(), ffi.pi(), state);
}

// Displays are counted from 0 inside and from 1 for the user. A current value that is no single
// display's index, as when all are shown, gives "*".
QString MonitorCycle::label() const { return inRange() ? QString::number(current + 1) : QStringLiteral("*"); }

QString MonitorCycle::tooltip(const QString& switchDisplay) const {
  return switchDisplay + " (" + label() + "/" + QString::number(total) + ")";
}

// Goes round: of three displays, index 2 leads to (2 + 1) % 3 = 0. From an index out of range it
// starts at 0, and with fewer than two displays there is nowhere to go.
std::optional<int> MonitorCycle::nextTarget() const {
  if (total < 2) return std::nullopt;
  return inRange() ? (current + 1) % total : 0;
}

// A snapshot, not a live view: callers take a new one for each click or rebuild. Without a
// registered state, `current` keeps its default.
MonitorCycle MonitorCycle::of(FFI& ffi) {
  MonitorCycle c;
  c.total = ffi.pi().displayCount();
  if (auto* cur = currentDisplayOf(ffi)) c.current = (*cur)();
  return c;
}

// The target is worked out at the moment of the click, so a change since the button was drawn is
// taken into account.
void monitorCycleNext(FFI& ffi) {
  const auto target = MonitorCycle::of(ffi).nextTarget();
  if (!target) return;
  if (individualWindows(ffi))
    openMonitorInNewTabOrWindow(ffi.scope(), *target, ffi.id, ffi.pi().displayCount());
  else
    openMonitorInTheSameTab(*target, ffi, ffi.pi(), false);
}

// Asking for the display already on view does nothing, even when displays open in windows of their
// own. The comparison is on the raw value, so it also holds for the value that stands for all
// displays.
void switchToDisplay(FFI& ffi, int display, bool updateCursorPos) {
  if (MonitorCycle::of(ffi).current == display) return;
  if (individualWindows(ffi))
    openMonitorInNewTabOrWindow(ffi.scope(), display, ffi.id, ffi.pi().displayCount());
  else
    openMonitorInTheSameTab(display, ffi, ffi.pi(), updateCursorPos);
}

// Scales the peer's desktop into a strip 32 high. Two unscaled 1920x1080 displays side by side
// span 3840x1080, so k is 24 / 1080, about 0.0222, and m is 4. The strip becomes about 93.3 wide,
// with boxes of about 42.7x24 starting at x 4 and 46.7, and a font of 0.65 * 24 = 15.6 points.
std::optional<Miniature> monitorMiniature(const std::vector<Display>& displays, int current) {
  if (displays.empty()) return std::nullopt;
  // The bounds start from the first display, not from 0, because the desktop need not begin at the
  // origin and positions may be negative.
  double left = displays.front().x, top = displays.front().y, right = left, bottom = top;
  for (const auto& d : displays) {
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    // Sizes are divided by the display's scale before they are added to a position: a display 3840
    // wide at scale 2 covers 1920.
    right = std::max(right, d.x + d.width / d.scale());
    bottom = std::max(bottom, d.y + d.height / d.scale());
  }
  const double height = bottom - top, width = right - left;
  // An area without height would divide by zero below, and one without width has nothing to draw.
  if (height <= 0 || width <= 0) return std::nullopt;
  const double k = 32 / height * 0.75;
  // The product height * k is 24 for every layout, so the margin is 4; it is used on all four
  // sides.
  const double m = (32 - height * k) / 2;
  Miniature out;
  out.width = width * k + 2 * m;
  for (size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    // The scaled size is cut to whole units before it is shrunk: 1366 at scale 1.5 gives 910, not
    // 910.67.
    const double w = std::trunc(d.width / d.scale()), h = std::trunc(d.height / d.scale());
    out.boxes.push_back({.rect = QRectF((d.x - left) * k + m, (d.y - top) * k + m, w * k, h * k),
                         .number = static_cast<int>(i) + 1,
                         .current = static_cast<int>(i) == current,
                         .fontPoints = 0.65 * std::min(w * k, h * k)});
  }
  return out;
}

MonitorMiniatureWidget::MonitorMiniatureWidget(Miniature miniature, QColor activeText, QColor activeBg,
                                               QWidget* parent)
    : QWidget(parent), miniature_(std::move(miniature)), activeText_(activeText), activeBg_(activeBg) {
  setObjectName("monitorMiniature");
  // The size is fixed from the miniature, which the initializer list has already stored by now.
  setFixedSize(sizeHint());
  // Pointer events go to the widget underneath, so the picture can lie on something clickable.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize MonitorMiniatureWidget::sizeHint() const { return {static_cast<int>(std::ceil(miniature_.width)), 32}; }

void MonitorMiniatureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintMiniature(p, miniature_, activeText_, activeBg_, font());
}

MainMonitorSwitchButton::MainMonitorSwitchButton(FFI& ffi, QWidget* parent, ToolbarGate gate)
    : QWidget(parent), ffi_(ffi), gate_(std::move(gate)) {
  setObjectName("mainMonitorSwitch");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The layout has to exist before this call, since rebuild() adds the button to it. The watch
  // comes last and reports only later changes.
  rebuild();
  watch_.emplace(ffi_, [this] { rebuild(); });
}

QSize MainMonitorSwitchButton::sizeHint() const { return button_ ? button_->sizeHint() : QSize(0, 0); }

// Compares the gate's answer with the one used by the last rebuild and does nothing when they
// agree, so it is cheap to call often. An empty gate counts as open.
void MainMonitorSwitchButton::refreshGate() {
  if ((!gate_ || gate_()) != gateOpen_) rebuild();
}

void MainMonitorSwitchButton::rebuild() {
  if (button_) {
    // Hidden at once so that it is not seen beside its successor, but deleted only from the event
    // loop: a click can change the current display, and the watch then leads here while the
    // button's handler is still running.
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  gateOpen_ = !gate_ || gate_();
  const MonitorCycle cycle = MonitorCycle::of(ffi_);
  if (cycle.total >= 2 && gateOpen_) {
    FFI* f = &ffi_;
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixmap is handed to the icon.
      QPainter p(&pm);
      paintScreen(p, QRectF(0, 0, 32, 32), cycle.label(), Qt::white, Qt::black, 11, kSwitcherAsset);
    }
    button_ = new toolbar::IconMenuButton(
        ffi_.scope(),
        toolbar::IconButtonOptions{.icon = QIcon(pm),
                                   .tooltip = cycle.tooltip(qtranslate(ffi_.scope(), "Switch display")).toStdString(),
                                   .color = rgba(ToolbarTheme::blueColor),
                                   .hoverColor = rgba(ToolbarTheme::hoverBlueColor),
                                   .onPressed = [f] { monitorCycleNext(*f); }},
        this);
    // The label is only painted into the icon, so the property makes it readable from outside.
    button_->setProperty("label", cycle.label());
    layout()->addWidget(button_);
  }
  // With one display or a closed gate there is no button, and the empty widget hides so that it
  // takes no room in the toolbar.
  setVisible(button_ != nullptr);
  updateGeometry();
}

MinimizedMonitorSwitchButton::MinimizedMonitorSwitchButton(FFI& ffi, QWidget* parent)
    : QAbstractButton(parent), ffi_(ffi) {
  setObjectName("minimizedMonitorSwitch");
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFixedSize(sizeHint());
  connect(this, &QAbstractButton::clicked, this, [this] { monitorCycleNext(ffi_); });
  rebuild();
  watch_.emplace(ffi_, [this] { rebuild(); });
}

QSize MinimizedMonitorSwitchButton::sizeHint() const { return {20, 20}; }

// Folding and the wish to be shown are kept apart: rebuild() sets wanted_, this sets folded_, and
// the button is visible only when both hold, whichever changes last.
void MinimizedMonitorSwitchButton::setFolded(bool folded) {
  folded_ = folded;
  setVisible(wanted_ && folded_);
}

// A ghosted button keeps its place in the layout but paints nothing and lets clicks pass through,
// which hiding it would not do.
void MinimizedMonitorSwitchButton::setGhosted(bool ghosted) {
  ghosted_ = ghosted;
  setAttribute(Qt::WA_TransparentForMouseEvents, ghosted);
  update();
}

// Both toolbar options must be on, and without registered Options the button stays away. The watch
// does not cover the options, so a change to them shows at the next rebuild. There is no child to
// replace here; the fields are updated and the widget repaints itself.
void MinimizedMonitorSwitchButton::rebuild() {
  auto options = ffi_.scope().locator().tryFind<Options>();
  const bool allowed = options && options->mainGetLocalBoolOptionSync("allow-monitor-switch-main-toolbar") &&
                       options->mainGetLocalBoolOptionSync("allow-monitor-switch-min-toolbar");
  const MonitorCycle cycle = MonitorCycle::of(ffi_);
  wanted_ = allowed && cycle.total >= 2 && privacyAllowsDisplaySwitch(ffi_);
  label_ = cycle.label();
  setToolTip(cycle.tooltip(qtranslate(ffi_.scope(), "Switch display")));
  setVisible(wanted_ && folded_);
  update();
}

void MinimizedMonitorSwitchButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void MinimizedMonitorSwitchButton::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void MinimizedMonitorSwitchButton::paintEvent(QPaintEvent*) {
  if (ghosted_) return;
  QPainter p(this);
  if (hover_) {
    QColor bg = rgba(ToolbarTheme::blueColor);
    bg.setAlphaF(0.15f);
    p.fillRect(rect(), bg);
  }
  paintScreen(p, QRectF(0, 0, 20, 20), label_, rgba(ToolbarTheme::blueColor), Qt::white, 9, kSwitcherAsset);
}

// At most one of button_ and row_ is set: the row when the user default puts the monitors in the
// toolbar, otherwise the submenu button. Both are null with fewer than two displays or a closed
// gate.
MonitorMenu::MonitorMenu(std::string id, FFI& ffi, QWidget* parent, ToolbarEdge edge, ToolbarGate gate)
    : QWidget(parent), id_(std::move(id)), ffi_(ffi), edge_(edge), gate_(std::move(gate)) {
  setObjectName("monitorMenu");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  rebuild();
  watch_.emplace(ffi_, [this] { rebuild(); });
}

QSize MonitorMenu::sizeHint() const {
  if (button_) return button_->sizeHint();
  if (row_) return row_->sizeHint();
  return {0, 0};
}

// The turn is built into the child widgets, so a new edge needs a rebuild.
void MonitorMenu::setEdge(ToolbarEdge edge) {
  if (edge == edge_) return;
  edge_ = edge;
  rebuild();
}

void MonitorMenu::refreshGate() {
  const bool inToolbar = ffi_.bind().mainGetUserDefaultOption("show_monitors_toolbar") == "Y";
  // The user default is read again on each build of the toolbar.
  const bool open = !gate_ || gate_();
  // When nothing is shown, row_ is null whatever the option says. Without this test a session with
  // one display and the option on would rebuild on every call.
  const bool shown = button_ != nullptr || row_ != nullptr;
  if (open != gateOpen_ || (shown && inToolbar != (row_ != nullptr))) rebuild();
}

namespace {

// Both parameters are copied into the coroutine, but the session behind the pointer has to outlive
// it; that is why it is spawned in the session's own scope.
QCoro::Task<> storeIndividualWindows(FFI* f, bool value) {
  auto stored = f->bind().sessionSetDisplaysAsIndividualWindows(f->sessionId, value ? "Y" : "N");
  co_await stored;
}

// On the left edge one turn makes the row run from top to bottom, on the right edge three turns
// make it run from bottom to top; other edges leave it level.
int quarterTurnsFor(ToolbarEdge edge) {
  if (edge == ToolbarEdge::left) return 1;
  if (edge == ToolbarEdge::right) return 3;
  return 0;
}

// One button per display, then all displays at once where the peer can show them so. In the toolbar
// (isMulti) the row is turned with the toolbar's edge; in the submenu it closes the menu first.
QWidget* monitorList(FFI* f, bool isMulti, int turns) {
  // The row starts without a parent, so the caller takes it over: MonitorMenu sets itself as
  // parent, and the submenu wraps it in a menu item.
  auto* row = new QWidget;
  row->setObjectName(isMulti ? "monitorRow" : "monitorList");
  const QBoxLayout::Direction direction = !isMulti || turns == 0 ? QBoxLayout::LeftToRight
                                          : turns == 1           ? QBoxLayout::TopToBottom
                                                                 : QBoxLayout::BottomToTop;
  auto* line = new QBoxLayout(direction, row);
  line->setContentsMargins(isMulti ? 0 : 6, 0, isMulti ? 0 : 6, 0);
  line->setSpacing(0);
  WindowScope& scope = f->scope();
  const MonitorCycle cycle = MonitorCycle::of(*f);
  std::vector<int> indexes;
  for (int i = 0; i < cycle.total; ++i) indexes.push_back(i);
  if (f->pi().isSupportMultiDisplay() && cycle.total > 1) indexes.push_back(kAllDisplayValue);
  for (int i : indexes) {
    const bool current = i == cycle.current;
    const bool all = i == kAllDisplayValue;
    QIcon icon;
    std::optional<int> width;
    if (all) {
      // When the displays have no usable area there is no miniature, and the button keeps an empty
      // icon and its default width.
      if (auto mini = monitorMiniature(f->pi().displays(), cycle.current)) {
        icon = miniatureIcon(*mini, Qt::white, rgba(ToolbarTheme::blueColor));
        width = static_cast<int>(std::ceil(mini->width));
      }
    } else {
      icon = screenIcon(QString::number(i + 1), Qt::white,
                        rgba(current ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor), ToolbarTheme::height,
                        12);
    }
    std::string tip;
    if (!isMulti)
      tip = all ? "All monitors"
                : qtranslate(scope, "#{} monitor").replace("{}", QString::number(i + 1)).toStdString();
    auto* b = new toolbar::IconMenuButton(
        scope,
        toolbar::IconButtonOptions{.icon = icon,
                                   .tooltip = tip,
                                   .color = rgba(current ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor),
                                   .hoverColor = rgba(current ? ToolbarTheme::hoverBlueColor
                                                              : ToolbarTheme::hoverInactiveColor),
                                   .onPressed =
                                       [f, i, row, isMulti] {
                                         if (!isMulti) {
                                           // The menu closes first, and the pointer is told again.
                                           if (auto* menu = qobject_cast<toolbar::ToolbarMenu*>(row->window()))
                                             menu->closeAll();
                                           toolbar::menuDismissCallback(f);
                                         }
                                         // Only a choice from the submenu asks for the cursor
                                         // position to be updated; the toolbar row passes false.
                                         switchToDisplay(*f, i, !isMulti);
                                       },
                                   .hMargin = isMulti ? 2 : 6,
                                   .vMargin = isMulti ? 6 : 12,
                                   .topLevel = false,
                                   .width = width,
                                   .quarterTurns = isMulti ? turns : 0},
        row);
    b->setObjectName(all ? "allMonitorsButton" : "monitorButton");
    b->setProperty("display", i);
    b->setProperty("current", current);
    line->addWidget(b);
  }
  return row;
}

}  // namespace

void MonitorMenu::rebuild() {
  // The cast gives both pointers one type for the loop. As in the other widgets, the old child is
  // hidden now and deleted later, since its click may be what led here.
  for (QWidget* old : {static_cast<QWidget*>(button_), row_})
    if (old) {
      old->hide();
      old->deleteLater();
    }
  button_ = nullptr;
  row_ = nullptr;
  gateOpen_ = !gate_ || gate_();
  const MonitorCycle cycle = MonitorCycle::of(ffi_);
  const int turns = quarterTurnsFor(edge_);
  setProperty("quarterTurns", turns);
  if (cycle.total > 1 && gateOpen_) {
    FFI* f = &ffi_;
    WindowScope* scope = &ffi_.scope();
    if (ffi_.bind().mainGetUserDefaultOption("show_monitors_toolbar") == "Y") {
      row_ = monitorList(f, true, turns);
      row_->setParent(this);
      layout()->addWidget(row_);
    } else {
      // The items are made when the getter runs, so displays and option are read then and not at
      // this rebuild. It captures the session and scope but not this widget.
      auto getter = [f, scope] {
        Items items{toolbar::widgetItem([f] { return monitorList(f, false, 0); })};
        // The checkbox appears under the same condition that individualWindows() tests, so it is
        // not offered where it would have no effect.
        if (f->pi().isSupportMultiDisplay()) {
          items.push_back(toolbar::dividerItem());
          const bool on = f->bind().sessionGetDisplaysAsIndividualWindows(f->sessionId).value_or("") == "Y";
          items.push_back(toolbar::ckbMenuButton(
              f, on, [f](bool v) { f->sessionScope().spawn(storeIndividualWindows(f, v), "individual windows"); },
              toolbar::textLabel(qtranslate(*scope, "Show displays as individual windows"))));
        }
        return items;
      };
      std::optional<int> width;
      QIcon icon;
      if (auto mini = monitorMiniature(ffi_.pi().displays(), cycle.current)) {
        width = static_cast<int>(std::ceil(mini->width));
        // In the submenu button the current display is marked with translucent black, alpha 97 of
        // 255, where the list uses solid blue.
        icon = miniatureIcon(*mini, Qt::white, QColor(0, 0, 0, 97));
      }
      button_ = new toolbar::IconSubmenuButton(ffi_.scope(), "Select Monitor", icon, getter, f, width, this);
      button_->setObjectName("selectMonitorButton");
      button_->setQuarterTurns(turns);
      layout()->addWidget(button_);
    }
  }
  setVisible(button_ != nullptr || row_ != nullptr);
  updateGeometry();
}

FollowingButton::FollowingButton(Make make, QWidget* parent) : QWidget(parent), make_(std::move(make)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

QSize FollowingButton::sizeHint() const { return button_ ? button_->sizeHint() : QSize(0, 0); }

// The factory may be empty or return null; either way the holder hides and reports a size of zero,
// and it can bring a button back at a later rebuild.
void FollowingButton::rebuild() {
  if (button_) {
    button_->hide();
    button_->deleteLater();
  }
  button_ = make_ ? make_(this) : nullptr;
  if (button_) layout()->addWidget(button_);
  setVisible(button_ != nullptr);
  updateGeometry();
}

FollowingButton* pinMenu(WindowScope& scope, ToolbarState& state, QWidget* parent) {
  // The lambdas outlive this call, so they carry plain pointers; the scope and the state must
  // therefore live as long as the holder.
  WindowScope* sc = &scope;
  ToolbarState* s = &state;
  auto* holder = new FollowingButton(
      [sc, s](QWidget* p) {
        const bool pinned = s->pin();
        auto* b = new toolbar::IconMenuButton(
            *sc,
            toolbar::IconButtonOptions{
                .assetName = pinned ? ":/assets/pinned.svg" : ":/assets/unpinned.svg",
                .tooltip = pinned ? "Unpin Toolbar" : "Pin Toolbar",
                .color = rgba(pinned ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor),
                .hoverColor = rgba(pinned ? ToolbarTheme::hoverBlueColor : ToolbarTheme::hoverInactiveColor),
                .onPressed = [s] { s->switchPin(); }},
            p);
        b->setObjectName("pinButton");
        return b;
      },
      parent);
  // The subscription is stored in the holder that its callback points to, which ties the two
  // together.
  holder->follow = state.pinned().listen([holder](const bool&) { holder->rebuild(); });
  return holder;
}

FollowingButton* mobileActionMenu(FFI& ffi, QWidget* parent) {
  OverlayDialogManager* dm = &ffi.dialogManager();
  WindowScope* sc = &ffi.scope();
  FFI* f = &ffi;
  auto* holder = new FollowingButton(
      [sc, dm, f](QWidget* p) -> toolbar::IconMenuButton* {
        // The peer's information may come after the toolbar: until then, and for other peers, nothing.
        if (f->pi().platform != "Android") return nullptr;
        const bool visible = dm->mobileActionsOverlayVisible();
        auto* b = new toolbar::IconMenuButton(
            *sc,
            toolbar::IconButtonOptions{
                .assetName = ":/assets/actions_mobile.svg",
                .tooltip = "Mobile Actions",
                .color = rgba(visible ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor),
                .hoverColor = rgba(visible ? ToolbarTheme::hoverBlueColor : ToolbarTheme::hoverInactiveColor),
                .onPressed = [dm] { dm->setMobileActionsOverlayVisible(!dm->mobileActionsOverlayVisible()); }},
            p);
        b->setObjectName("mobileActionsButton");
        b->setProperty("barShown", visible);
        return b;
      },
      parent);
  holder->follow = dm->mobileActionsOverlayVisible.listen([holder](const bool&) { holder->rebuild(); });
  // Rebuilt only when the peer turns into, or stops being, a phone: most changes of its model are not that.
  QObject::connect(f->ffiModel.get(), &FfiModel::changed, holder, [holder, f] {
    const bool phone = f->pi().platform == "Android";
    // Whether a button exists records what the last build decided, so no separate flag is needed:
    // a rebuild follows only when that differs from the present platform.
    if (phone != (holder->button() != nullptr)) holder->rebuild();
  });
  return holder;
}

namespace {
// The id is taken by value because it has to survive the wait for the dialog. Cancelling there
// leaves the connection open.
QCoro::Task<> closeTab(FFI* f, std::string id) {
  const bool canceled = co_await showConnEndAuditDialogCloseCanceled(f->dialogManager(), f->sessionId);
  if (canceled) co_return;
  closeConnection(f->scope(), id);
}
}  // namespace

// The click only starts the coroutine in the session's scope, so the handler returns at once while
// the dialog is still open.
toolbar::IconMenuButton* closeButton(std::string id, FFI& ffi, QWidget* parent) {
  FFI* f = &ffi;
  auto* b = new toolbar::IconMenuButton(
      ffi.scope(),
      toolbar::IconButtonOptions{.assetName = ":/assets/close.svg",
                                 .tooltip = "Close",
                                 .color = rgba(ToolbarTheme::redColor),
                                 .hoverColor = rgba(ToolbarTheme::hoverRedColor),
                                 .onPressed = [f, id] { f->sessionScope().spawn(closeTab(f, id), "close tab"); }},
      parent);
  b->setObjectName("closeButton");
  return b;
}

}  // namespace zr
