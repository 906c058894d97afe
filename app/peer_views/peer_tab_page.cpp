/*
 * Builds the peers area of a window: a bar of tabs, a row of action buttons, a second bar for
 * multi-selection and one content view below. PeerTabModel holds the current tab, the order and
 * the selection; its changed signal runs PeerTabPage::refresh, which rebuilds the tab items,
 * decides which buttons show and swaps the content view when the tab differs. Clicks and menus
 * write to the model or to the window-wide PeerViewValues and store the choice through the core,
 * so the widgets follow state instead of setting each other. Longer work runs as coroutines that
 * take the scope, not the page, and so do not depend on the page staying alive.
 */
#include "peer_views/peer_tab_page.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/ui/radio_row.h"
#include "peers/ab_model.h"
#include "peers/account_hooks.h"
#include "peers/group_model.h"
#include "peer_views/ab_dialogs.h"
#include "peer_views/ab_panel.h"
#include "peer_views/my_group.h"
#include "peers/user_model.h"
#include "peer_views/login_dialog.h"
#include "peer_views/peer_view_values.h"
#include "peer_views/peers_view.h"
#include "peer_views/views_log.h"
#include "session/ffi.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

// Opaque ARGB, alpha in the top byte. It colours the current tab, the drop mark and the visibility
// menu.
constexpr QRgb kAccent = 0xFF0071FF;

// Goes through AccountUi where one is registered, otherwise straight to the window's own toast.
void toastSuccessful(WindowScope& scope) {
  const std::string text = translate(scope, "Successful");
  if (auto ui = scope.locator().tryFind<AccountUi>())
    ui->showToast(text, false);
  else
    showToast(scope, text);
}

// Null while no PlatformFFI is registered or it has no bind yet, so callers test it and skip the
// core call. The pointer is borrowed from the locator's object, not owned.
Corvidex* coreOf(WindowScope& scope) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  return ffi && ffi->hasBind() ? &ffi->bind() : nullptr;
}

// Without a core nothing counts as fixed, so the menus stay usable.
bool isFixed(WindowScope& scope, const std::string& key) {
  Corvidex* b = coreOf(scope);
  return b && b->mainIsOptionFixed(key);
}

// The numbers are the model's tab indexes and must agree with the switch in
// PeerTabPage::showContent. The selection bar borrows 1 and 3 for its favourites and address book
// buttons.
Glyph tabIcon(int index) {
  switch (index) {
    case 0: return Glyph::recent;
    case 1: return Glyph::favorite;
    case 2: return Glyph::discovered;
    case 3: return Glyph::addressBook;
    case 4: return Glyph::deviceGroups;
    default: return Glyph::unknown;
  }
}

// The switch has no default, so a compiler can warn when a new layout lacks a case; list leaves
// the switch and takes the return below.
Glyph viewIcon(PeerUiType t) {
  switch (t) {
    case PeerUiType::grid: return Glyph::gridView;
    case PeerUiType::tile: return Glyph::tileView;
    case PeerUiType::list: break;
  }
  return Glyph::listView;
}

// A choice row of the layout and sort menus: a radio mark on the current choice.
class ChoiceEntry : public PopupMenuEntry {
public:
  // The child takes the free width and the mark keeps a fixed 18 pixels at the end, so the marks
  // of all rows line up. The callback receives the entry itself, through which it can find and
  // close the menu.
  ChoiceEntry(QWidget* child, bool selected, bool enabled, std::function<void(ChoiceEntry*)> pick)
      : PopupMenuEntry(36), pick_(std::move(pick)) {
    setObjectName("choiceEntry");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(child, 1);
    mark_ = new QLabel;
    mark_->setFixedWidth(18);
    row->addWidget(mark_);
    setSelected(selected);
    setEnabled(enabled);
    setFixedHeight(36);
  }
  // Changes the mark and the flag without calling pick_, so the sort menu can re-mark all its rows
  // from inside one row's callback.
  void setSelected(bool on) {
    selected_ = on;
    mark_->setText(on ? QString::fromUtf8("\xE2\x97\x89") : QString::fromUtf8("\xE2\x97\x8B"));
  }
  bool selected() const { return selected_; }

protected:
  // A choice counts on release inside the row: pressing and then sliding off cancels it. A
  // disabled row swallows the release too.
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (isEnabled() && rect().contains(e->position().toPoint()) && pick_) pick_(this);
  }
  // Accepting the press makes this row the receiver of the matching release and keeps the press
  // from its parent.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

private:
  std::function<void(ChoiceEntry*)> pick_;
  QLabel* mark_;
  bool selected_ = false;
};

// The heading of a menu, made as a disabled item so that it can't be chosen.
PopupMenuEntry* titleEntry(WindowScope& scope, const char* key) {
  auto* label = new QLabel(translateUi(scope, key));
  label->setTextFormat(Qt::PlainText);
  label->setEnabled(false);
  PopupMenuItem::Options o;
  o.enabled = false;
  o.height = 36;
  return new PopupMenuItem(label, o);
}

// Plain text keeps Qt from reading markup into a translated string.
QWidget* plainText(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Does nothing when the widget sits in no menu or its route can't be popped now.
void closeMenuOf(QWidget* w) {
  if (auto* route = MenuRoute::of(w); route && route->canPop()) route->pop();
}

// Until the address-book dialogs exist: a plain question with Cancel and OK.
QCoro::Task<bool> deleteConfirmDialog(WindowScope& scope) {
  // With no dialog manager to ask through, the answer is no, so nothing is deleted unasked.
  auto ffi = scope.locator().tryFind<FFI>();
  if (!ffi) co_return false;
  WindowScope* s = &scope;
  auto shown = ffi->dialogManager().show<bool>([s](DialogContext<bool>& ctx) -> QWidget* {
    // Copied out of the context because the button handlers run long after this builder has
    // returned.
    auto close = ctx.close;
    auto* title = new QLabel(qtranslate(*s, "Delete"));
    title->setTextFormat(Qt::PlainText);
    auto* text = new QLabel(qtranslate(*s, "Delete") + "?");
    text->setObjectName("deleteConfirmText");
    text->setTextFormat(Qt::PlainText);
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    return new CustomAlertDialog(*s, {.title = title,
                                      .content = text,
                                      .actions = {dialogButton(*s, "Cancel", cancel, true), dialogButton(*s, "OK", ok)},
                                      .onSubmit = ok,
                                      .onCancel = cancel});
  });
  // Waits until the dialog ends. An ending that carries no answer is taken as Cancel on the next
  // line.
  auto result = co_await shown;
  co_return result.value_or(false);
}

// The book and group tabs until their panels exist: a Login button while signed out;
// signed in, the account with its Logout link above the tab's peers.
class AccountGate : public QWidget {
public:
  // The signedIn function is kept and not called until an account is there, so no panel is built
  // for a signed-out user. The first rebuild is called by hand since the listener is meant for
  // later changes.
  AccountGate(WindowScope& scope, std::function<QWidget*()> signedIn) : scope_(scope), build_(std::move(signedIn)) {
    setObjectName("accountGate");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    if (auto user = scope.locator().tryFind<UserModel>())
      sub_ = user->userName.listen([this](const std::string&) { rebuild(); });
    rebuild();
  }

private:
  void rebuild() {
    auto user = scope_.locator().tryFind<UserModel>();
    const bool in = user && user->isLogin();
    // A user name change that leaves the sign-in state as it was keeps the panel with all it
    // holds. shown_ is needed for the first run: signed out, both flags are false, and without it
    // the gate would return here and stay empty.
    if (shown_ && signedIn_ == in) return;
    shown_ = true;
    signedIn_ = in;
    // takeAt hands the item over, so it is deleted here; its widget is a separate object, and a
    // stretch has none. The widgets go by deleteLater because the change may have started in a
    // click on one of them.
    while (QLayoutItem* item = column_->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    WindowScope* s = &scope_;
    if (!in) {
      column_->addStretch(1);
      auto* login = new QPushButton(translateUi(scope_, "Login"));
      login->setObjectName("gateLogin");
      login->setFixedSize(200, 38);
      // The button is the connection's context, so the handler goes with it; the task itself
      // belongs to the scope.
      QObject::connect(login, &QPushButton::clicked, login, [s] { spawnCall(*s, loginDialog(*s), "loginDialog"); });
      column_->addWidget(login, 0, Qt::AlignHCenter);
      column_->addStretch(1);
      return;
    }
    auto* row = new QHBoxLayout;
    // `user` can't be null from here on, as `in` is true only with a user.
    auto* name = new QLabel(QString::fromStdString(user->displayNameOrUserName()));
    name->setObjectName("gateAccount");
    name->setTextFormat(Qt::PlainText);
    row->addWidget(name, 1);
    auto* logout = new QPushButton(translateUi(scope_, "Logout"));
    logout->setObjectName("gateLogout");
    logout->setFlat(true);
    QObject::connect(logout, &QPushButton::clicked, logout, [s] { logOutConfirmDialog(*s); });
    row->addWidget(logout);
    auto* rowWidget = new QWidget;
    row->setContentsMargins(0, 4, 0, 4);
    rowWidget->setLayout(row);
    column_->addWidget(rowWidget);
    // A new panel for each sign-in; it takes the height left under the account row.
    column_->addWidget(build_(), 1);
  }

  WindowScope& scope_;
  std::function<QWidget*()> build_;
  QVBoxLayout* column_;
  Subscription sub_;
  bool shown_ = false;
  bool signedIn_ = false;
};

}  // namespace

// ---- PeerActionButton

PeerActionButton::PeerActionButton(Glyph icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), icon_(icon), onTap_(std::move(onTap)) {
  // The 28 pixel square leaves 5 pixels round the 18 pixel icon: 5 + 18 + 5 = 28.
  setToolTip(tooltip);
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

void PeerActionButton::setIcon(Glyph icon) {
  icon_ = icon;
  update();
}

void PeerActionButton::setIconColor(QColor color) {
  iconColor_ = color;
  update();
}

// The turn starts before the action, so the icon already moves while the action runs. A button
// without enableTurns has no clock and just acts.
void PeerActionButton::click() {
  if (clock_) addTurn();
  if (onTap_) onTap_();
}

// Makes the icon turn on each click, and go on turning while `spinning` returns true. The clock
// belongs to the scope, so on closing the timer stops and the pointer is cleared; addTurn then
// does nothing.
void PeerActionButton::enableTurns(Scope& scope, std::function<bool()> spinning) {
  clock_ = &scope.clock();
  QObject::connect(&scope, &Scope::closing, this, [this] {
    timer_.cancel();
    clock_ = nullptr;
  });
  spinning_ = std::move(spinning);
}

// Adds one full turn to the goal and restarts the 200 ms from the present angle. A second click at
// 90 degrees makes turns_ 2 and the goal 720, so the icon covers the remaining 630 degrees in one
// sweep instead of jumping back. A running timer is reused, never doubled.
void PeerActionButton::addTurn() {
  if (!clock_) return;
  ++turns_;
  from_ = angle_;
  startedMs_ = clock_->nowMs();
  if (!timer_.isActive()) timer_ = clock_->periodic(std::chrono::milliseconds(16), [this] { step(); });
}

void PeerActionButton::step() {
  constexpr double kTurnMs = 200;
  const double target = 360.0 * turns_;
  // The share of the turn by elapsed time, not by ticks, so late ticks don't slow it: 100 ms into
  // the first turn t is 0.5 and the angle 180. Capped at 1 so that a late tick can't overshoot.
  const double t = std::min(1.0, static_cast<double>(clock_->nowMs() - startedMs_) / kTurnMs);
  angle_ = from_ + (target - from_) * t;
  update();
  if (t < 1.0) return;
  angle_ = target;
  // Must come before addTurn, which starts a timer only if none is active; cancelled afterwards,
  // the next turn would stop at once.
  timer_.cancel();
  // Still loading: keep turning.
  if (spinning_ && spinning_()) addTurn();
}

void PeerActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // flag_ is asked at each paint and the backdrop shows while it is false. Nothing repaints by
  // itself when the answer changes, so the owner has to call update.
  if (hovered_ || (flag_ && !flag_())) {
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  const QColor color = iconColor_.isValid() ? iconColor_ : palette().color(QPalette::WindowText);
  if (clock_) {
    // The origin moves to the centre so that the icon, drawn from -9 to 9, turns about its own
    // middle. A button with turns rests at a half turn, since 180 is added to the angle.
    p.translate(QRectF(rect()).center());
    p.rotate(180 + angle_);
    paintGlyph(p, QRectF(-9, -9, 18, 18), icon_, color);
  } else {
    paintGlyph(p, QRectF(5, 5, 18, 18), icon_, color);
  }
}

void PeerActionButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PeerActionButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void PeerActionButton::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // Reports the global point before the click happens on release; the view and sort buttons use it
  // to place their menus.
  if (e->button() == Qt::LeftButton && onPress) onPress(e->globalPosition().toPoint());
}

void PeerActionButton::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // Released outside the button, the press is dropped without a click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

// ---- PeerTabSwitchBar

PeerTabSwitchBar::PeerTabSwitchBar(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), row_(new QHBoxLayout(this)) {
  setObjectName("peerTabSwitchBar");
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(2);
  // The stretch stays last: tab items are inserted before it and so keep to the left.
  row_->addStretch(1);
}

// Throws all items away and makes them anew from the model, so order, visibility and current mark
// can't drift from it. items_ pairs each tab index with its label in drawn order: a position in
// items_ is not a tab index.
void PeerTabSwitchBar::rebuild() {
  for (auto& [index, w] : items_) delete w;
  items_.clear();
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  if (!tabs) return;
  const QColor selected = QColor::fromRgba(kAccent);
  int at = 0;
  for (int t : tabs->visibleEnabledOrderedIndexs()) {
    auto* item = new GlyphLabel(tabIcon(t));
    item->setObjectName(QString("peerTab%1").arg(t));
    item->setTextFormat(Qt::PlainText);
    item->setAlignment(Qt::AlignCenter);
    item->setFixedSize(32, 30);
    item->setToolTip(QString::fromStdString(tabs->tabTooltip(t)));
    // The labels let the mouse through, so the bar itself gets every press, move and release and
    // can tell a click from a drag.
    item->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = item->font();
    f.setPixelSize(16);
    item->setFont(f);
    const bool current = t == tabs->currentTab();
    item->setProperty("current", current);
    if (current)
      item->setStyleSheet(QString("color: %1; border-bottom: 2px solid %1;").arg(selected.name()));
    else
      item->setStyleSheet("color: palette(mid);");
    row_->insertWidget(at++, item);
    // Shown explicitly because a layout gives no place to a hidden widget, and the activate below
    // must already place this one.
    item->show();
    items_.emplace_back(t, item);
  }
  // Drops and clicks find the items where they are drawn.
  row_->activate();
}

// Returns a position in items_, not a tab index; -1 in the gaps between items and in the empty
// rest of the bar.
int PeerTabSwitchBar::itemAt(QPoint p) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].second->geometry().contains(p)) return static_cast<int>(i);
  return -1;
}

// The slot to insert before, from 0 to the item count, found by counting the items whose centre is
// not right of x. With three items 32 wide and 2 apart, the centres are at 15, 49 and 83: x = 40
// gives slot 1 and x = 90 gives slot 3, the end.
int PeerTabSwitchBar::slotAt(int x) const {
  int slot = 0;
  for (const auto& [index, w] : items_) {
    if (x < w->geometry().center().x()) return slot;
    ++slot;
  }
  return slot;
}

void PeerTabSwitchBar::mousePressEvent(QMouseEvent* e) {
  // Opens the menu only if the right button is the sole one down, so it can't break into a left
  // drag.
  if (e->button() == Qt::RightButton && e->buttons() == Qt::RightButton) {
    if (onRightClick) onRightClick(e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  const int i = itemAt(e->position().toPoint());
  // A press beside the items clears pressed_, and the moves and the release that follow are then
  // ignored.
  pressed_ = i >= 0 ? std::optional<int>(i) : std::nullopt;
  pressAt_ = e->position().toPoint();
  dragging_ = false;
}

void PeerTabSwitchBar::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return;
  // Small shakes of the hand stay a click until the platform's drag distance is reached. Once set,
  // dragging_ holds until release, even if the pointer comes back.
  if (!dragging_ && (e->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance())
    dragging_ = true;
  if (dragging_) {
    dropSlot_ = slotAt(e->position().toPoint().x());
    update();
  }
}

void PeerTabSwitchBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return;
  const int from = *pressed_;
  // Ends the gesture first, so no early return below leaves a press behind.
  pressed_.reset();
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  if (!tabs) return;
  if (dragging_) {
    // The drag state is cleared before the model is told, since a model change rebuilds the items
    // and repaints this bar.
    dragging_ = false;
    dropSlot_ = -1;
    update();
    // `from` is a position among the shown items, and the slot is counted with the dragged item
    // still in its place.
    tabs->reorder(from, slotAt(e->position().toPoint().x()));
    return;
  }
  // A click needs press and release on the same item. The test also proves that `from` is a valid
  // position now, even if the items were rebuilt in between.
  if (itemAt(e->position().toPoint()) != from) return;
  // A fixed tab option blocks both the switch and the store.
  if (isFixed(scope_, "peer-tab-index")) return;
  // Copied out before the selection, which can rebuild items_, because the index is still needed
  // for the store below.
  const int t = items_[static_cast<size_t>(from)].first;
  // The page is two levels up: the bar sits in the header and the header in the page. Anywhere
  // else the cast gives null and the choice is just stored.
  if (auto* page = qobject_cast<PeerTabPage*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
    page->handleTabSelection(t);
  if (Corvidex* b = coreOf(scope_))
    spawnCall(scope_, b->setLocalFrondOption("peer-tab-index", std::to_string(t)), "store peer-tab-index");
}

void PeerTabSwitchBar::paintEvent(QPaintEvent*) {
  if (!dragging_ || dropSlot_ < 0) return;
  QPainter p(this);
  int x = 0;
  // The mark stands at the left edge of the item now in that slot, or at the right edge of the
  // last item for the end slot. With items 32 wide and 2 apart, slot 1 puts it at 34.
  if (!items_.empty())
    x = dropSlot_ < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(dropSlot_)].second->geometry().left()
                                                    : items_.back().second->geometry().right();
  p.fillRect(QRect(x - 1, 2, 2, height() - 4), QColor::fromRgba(kAccent));
}

// ---- PeerSearchBar

PeerSearchBar::PeerSearchBar(WindowScope& scope, QWidget* parent) : QWidget(parent), scope_(scope) {
  setObjectName("peerSearchBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  openButton_ = new PeerActionButton(Glyph::search, translateUi(scope, "Search"), [this] { open(); });
  openButton_->setObjectName("search");
  row->addWidget(openButton_);
  box_ = new QFrame;
  box_->setObjectName("peerSearchBox");
  box_->setFixedWidth(140);
  auto* inner = new QHBoxLayout(box_);
  inner->setContentsMargins(4, 0, 0, 0);
  inner->setSpacing(2);
  auto* icon = new GlyphLabel(Glyph::search, 16);
  inner->addWidget(icon);
  field_ = new QLineEdit;
  field_->setObjectName("peerSearchField");
  field_->setFrame(false);
  QFont f = field_->font();
  f.setPixelSize(14);
  field_->setFont(f);
  PeerViewValues& values = peerViewValues(scope);
  field_->setText(QString::fromStdString(values.peerSearchText.value()));
  field_->setPlaceholderText(translateUi(scope, "Search ID"));
  inner->addWidget(field_, 1);
  auto* closeButton = new PeerActionButton(Glyph::close, translateUi(scope, "Close"), [this] {
    // clear() doesn't raise textEdited, so the shared search text has to be emptied by its own
    // call.
    field_->clear();
    peerViewValues(scope_).peerSearchText.set({});
    close();
  });
  closeButton->setObjectName("closeSearch");
  inner->addWidget(closeButton);
  row->addWidget(box_);
  box_->hide();
  field_->installEventFilter(this);
  // textEdited fires for typing only, not for setText, so text taken over from the shared value
  // isn't sent back to it.
  QObject::connect(field_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { peerViewValues(scope_).peerSearchText.set(text.toStdString()); });
  // The field is window-wide: another page's field may have changed the text.
  sub_ = values.peerSearchText.listen([this](const std::string& text) {
    const QString t = QString::fromStdString(text);
    // The field's own typing comes back through this listener as well; setting equal text again
    // would throw the cursor to the end in the middle of an edit.
    if (field_->text() != t) field_->setText(t);
  });
}

// The box is shown before the focus is given, as a hidden field can't take it.
void PeerSearchBar::open() {
  open_ = true;
  openButton_->hide();
  box_->show();
  field_->setFocus();
}

// Swaps the widgets back and leaves the search text alone; the close button empties it before
// calling this.
void PeerSearchBar::close() {
  open_ = false;
  box_->hide();
  openButton_->show();
}

// Only watches: the hint disappears while the field has focus, the text is selected on both focus
// changes, and the field still gets the event. The selection is queued because the click that
// gives focus would otherwise place the cursor and undo it.
bool PeerSearchBar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == field_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
    field_->setPlaceholderText(e->type() == QEvent::FocusIn ? QString() : translateUi(scope_, "Search ID"));
    // Queued to the field itself: dropped if it goes first.
    QMetaObject::invokeMethod(field_, [f = field_] { f->selectAll(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, e);
}

// ---- PeerTabPage

PeerTabPage::PeerTabPage(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(scope, "peer tab page") {
  setObjectName("peerTabPage");
  // Read once; the visibility menu uses it for the life of the page.
  visibleFixed_ = isFixed(scope, "peer-tab-visible");
  PeerViewValues& values = peerViewValues(scope);
  if (Corvidex* b = coreOf(scope)) {
    // The stored layout and panel state go into the shared values before any button or view is
    // built, so these start with the right ones.
    const std::string type = b->getLocalFrondOption("peer-card-ui-type");
    if (!type.empty()) {
      bool ok = false;
      const int n = QString::fromStdString(type).trimmed().toInt(&ok);
      // A value that is no whole number keeps the layout as it is.
      if (ok) values.peerCardUiType.set(n == 0 ? PeerUiType::grid : n == 1 ? PeerUiType::tile : PeerUiType::list);
    }
    // Exactly "Y" hides the panel; an empty value or "N" shows it.
    values.hideAbTagsPanel.set(b->mainGetLocalOption("hideAbTagsPanel") == "Y");
  }

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(12, 0, 12, 0);
  column_->setSpacing(0);

  header_ = new QWidget;
  header_->setObjectName("peerTabHeader");
  header_->setFixedHeight(32);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(2);
  switchBar_ = new PeerTabSwitchBar(scope);
  switchBar_->onRightClick = [this](QPoint at) { openVisibilityMenu(at); };
  headerRow->addWidget(switchBar_, 1);
  search_ = new PeerSearchBar(scope);
  headerRow->addWidget(search_);

  WindowScope* s = &scope;
  // Makes a button and records it in actions_ under its object name, which is how action() and
  // refresh find it. It captures by reference, so it is usable in this constructor only.
  auto add = [&](QHBoxLayout* row, const char* name, Glyph icon, const char* tip, std::function<void()> tap) {
    auto* b = new PeerActionButton(icon, translateUi(scope, tip), std::move(tap));
    b->setObjectName(name);
    row->addWidget(b);
    actions_.push_back(b);
    return b;
  };
  // No hint marks this as a refresh by hand, which runLoad turns into a forced pull.
  auto* refreshAb = add(headerRow, "refreshAb", Glyph::refresh, "Refresh", [this] { runLoad(3, std::nullopt); });
  auto* refreshGroup = add(headerRow, "refreshGroup", Glyph::refresh, "Refresh", [this] { runLoad(4, std::nullopt); });
  if (auto books = scope.locator().tryFind<AbModel>()) {
    // The callbacks keep a plain pointer, so the model has to live as long as they can run.
    AbModel* model = books.get();
    refreshAb->enableTurns(scope, [model] { return model->current().abLoading.value(); });
    // The current book may change: follow the loading flag of whichever is current.
    auto follow = std::make_shared<Subscription>();
    // Assigning to *follow replaces the listener on the former book with one on the current book.
    // All copies of this lambda share the one `follow`, so there is a single loading listener at a
    // time.
    auto listenCurrent = [model, follow, refreshAb] {
      *follow = model->current().abLoading.listen([refreshAb](const bool& on) {
        if (on) refreshAb->spinningStarted();
      });
    };
    // Once now for the present book, then again for each change of the current name.
    listenCurrent();
    subs_.push_back(model->currentName.listen([listenCurrent](const std::string&) { listenCurrent(); }));
    // Puts the inner listener under subs_ as well, so that it ends along with the page's other
    // subscriptions.
    subs_.push_back(Subscription([follow] { follow->reset(); }));
  }
  if (auto groups = scope.locator().tryFind<GroupModel>()) {
    GroupModel* model = groups.get();
    refreshGroup->enableTurns(scope, [model] { return model->groupLoading.value(); });
    subs_.push_back(model->groupLoading.listen([refreshGroup](const bool& on) {
      if (on) refreshGroup->spinningStarted();
    }));
  }
  add(headerRow, "select", Glyph::select, "Select", [s] {
    s->get<PeerTabModel>().setMultiSelectionMode(true);
  });
  // Shared by two callbacks: the press writes the point and the tap, which comes later on release,
  // opens the menu there.
  auto viewAt = std::make_shared<QPoint>();
  auto* view = add(headerRow, "view", viewIcon(values.peerCardUiType.value()), "Change view",
                   [this, viewAt] { openViewMenu(*viewAt); });
  view->onPress = [viewAt](QPoint at) { *viewAt = at; };
  // The layout is shared by the window and may be set elsewhere, so the icon follows the value and
  // not this page's menu.
  subs_.push_back(values.peerCardUiType.listen([v = view](const PeerUiType& t) { v->setIcon(viewIcon(t)); }));
  auto sortAt = std::make_shared<QPoint>();
  auto* sort = add(headerRow, "sort", Glyph::sort, "Sort by", [this, sortAt] { openSortMenu(*sortAt); });
  sort->onPress = [sortAt](QPoint at) { *sortAt = at; };
  auto* tagsToggle = add(headerRow, "toggleTags", Glyph::tag, "Toggle Tags", [s] { s->spawn(toggleTags(s), "toggleTags"); });
  // Lit while the tags are shown, that is, while the hide flag is false. The listener below asks
  // for the repaint that a change needs.
  tagsToggle->setHighlightWhileFalse([s] { return peerViewValues(*s).hideAbTagsPanel.value(); });
  subs_.push_back(values.hideAbTagsPanel.listen([t = tagsToggle](const bool&) { t->update(); }));
  column_->addWidget(header_);
  // The sort control stores a valid key as soon as it exists.
  if (!PeerSortType::isValid(values.peerSort.value())) {
    // Remote ID is also what sortPeers falls back to, so the mark in the sort menu and the order
    // of the list agree.
    values.peerSort.set(PeerSortType::remoteId);
    if (Corvidex* b = coreOf(scope))
      spawnCall(scope, b->setLocalFrondOption("peer-sorting", PeerSortType::remoteId), "store peer-sorting");
  }

  selectionBar_ = new QWidget;
  selectionBar_->setObjectName("peerSelectionBar");
  selectionBar_->setFixedHeight(32);
  auto* selRow = new QHBoxLayout(selectionBar_);
  selRow->setContentsMargins(0, 0, 0, 0);
  // The actions that need a selection share one container, so they vanish together when nothing is
  // selected.
  selectionLeft_ = new QWidget;
  auto* leftRow = new QHBoxLayout(selectionLeft_);
  leftRow->setContentsMargins(0, 0, 0, 0);
  auto* del = add(leftRow, "delete", Glyph::remove, "Delete",
                  [s] { s->spawnIfOpen([s] { return deleteSelected(s); }, "delete peers"); });
  del->setIconColor(QColor(0xe5, 0x39, 0x35));
  add(leftRow, "addFav", tabIcon(1), "Add to Favorites", [s] { s->spawn(addSelectedToFavorites(s), "add favorites"); });
  add(leftRow, "addToAb", tabIcon(3), "Add to address book", [s] { addSelectedToAb(s); });
  add(leftRow, "editTag", Glyph::tag, "Edit Tag", [s] { editSelectedTags(s); });
  selRow->addWidget(selectionLeft_);
  selRow->addStretch(1);
  count_ = new QLabel;
  count_->setObjectName("selectedCount");
  count_->setTextFormat(Qt::PlainText);
  selRow->addWidget(count_);
  add(selRow, "selectAll", Glyph::selectAll, "Select All", [s] { s->get<PeerTabModel>().selectAll(); });
  add(selRow, "closeSelection", Glyph::close, "Close",
      [s] { s->get<PeerTabModel>().setMultiSelectionMode(false); });
  column_->addWidget(selectionBar_);

  if (auto tabs = scope.locator().tryFind<PeerTabModel>())
    QObject::connect(tabs.get(), &PeerTabModel::changed, this, [this] { refresh(); });
  installEventFilter(this);
  // Has to come last: refresh uses the action buttons by name without testing for null, so all of
  // them must exist.
  refresh();
}

namespace {
// The work is done at once; it is a coroutine because the switch entry wants a task from its
// callback.
QCoro::Task<> setTabVisibleTask(WindowScope* scope, int index, bool visible) {
  scope->get<PeerTabModel>().setTabVisible(index, visible);
  co_return;
}

// The strings are taken by value so that they live in the coroutine until the write is done;
// references to a caller's locals would dangle.
QCoro::Task<> storeFrond(WindowScope* scope, std::string key, std::string value) {
  if (Corvidex* b = coreOf(*scope)) co_await b->setLocalFrondOption(key, value);
}
}  // namespace

// Null for an unknown name. The search button belongs to the search bar and is not in actions_, so
// it is looked at separately.
PeerActionButton* PeerTabPage::action(const char* name) const {
  for (auto* b : actions_)
    if (b->objectName() == name) return b;
  if (search_->openButton()->objectName() == name) return search_->openButton();
  return nullptr;
}

// Derives all visibility from the model's present state, so it can run at any time and as often as
// wanted; without a model the page stays as it is.
void PeerTabPage::refresh() {
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  if (!tabs) return;
  const int tab = tabs->currentTab();
  const bool multi = tabs->multiSelectionMode();
  // The header and the selection bar trade places, so one of them shows at a time.
  header_->setVisible(!multi);
  selectionBar_->setVisible(multi);
  switchBar_->rebuild();
  const bool cachedEmpty = tabs->currentTabCachedPeers().empty();
  action("refreshAb")->setVisible(tab == 3);
  action("refreshGroup")->setVisible(tab == 4);
  action("select")->setVisible(!cachedEmpty);
  // The recent list keeps the core's order, so sorting has no use there.
  action("sort")->setVisible(tab != 0);
  action("toggleTags")->setVisible(tab == 3);
  const size_t selected = tabs->selectedPeers().size();
  selectionLeft_->setVisible(selected > 0);
  // Delete is not offered for the device groups, and adding to favourites is offered from the
  // recent list only.
  action("delete")->setVisible(tab != 4);
  action("addFav")->setVisible(tab == 0);
  auto user = scope_.locator().tryFind<UserModel>();
  auto books = scope_.locator().tryFind<AbModel>();
  const bool signedIn = user && user->isLogin() && books;
  // True if a writable book other than the one on view exists. With A as the only writable and
  // current book, the button is hidden on tab 3 but shown on tab 0, where A is a real target.
  bool otherWritable = false;
  if (signedIn)
    for (const auto& name : books->addressBooksCanWrite())
      if (tab != 3 || name != books->currentName.value()) otherWritable = true;
  action("addToAb")->setVisible(otherWritable);
  // signedIn also proves that `books` is set, which makes the access here valid.
  action("editTag")->setVisible(signedIn && tab == 3 && !books->current().tags.value().empty());
  count_->setText(QString::number(selected) + " " + translateUi(scope_, "Selected"));
  // Goes away once the whole list is selected, and for an empty list.
  action("selectAll")->setVisible(selected < tabs->currentTabCachedPeers().size());
  showContent();
}

void PeerTabPage::showContent() {
  auto& tabs = scope_.get<PeerTabModel>();
  const auto shown = tabs.visibleEnabledOrderedIndexs();
  // -1 means that no tab is shown, which leads to the empty area.
  int want = -1;
  if (!shown.empty()) {
    want = tabs.currentTab();
    if (std::find(shown.begin(), shown.end(), want) == shown.end()) {
      qCDebug(lcPeerViews) << "should not happen! currentTab not in visibleIndexs";
      // Shows the recent view for now and moves the model to the first visible tab a moment later.
      // With 1 and 2 visible and 3 current, tab 0 is built and tab 1 set afterwards. Setting it
      // here could bring the model's changed signal back into this method halfway through the
      // swap.
      want = 0;
      const int first = shown.front();
      flows_->clock().post(std::chrono::milliseconds(0), [this, first] { scope_.get<PeerTabModel>().setCurrentTab(first); });
    }
  }
  // refresh runs for each model change, so an unchanged tab must keep its view and what the user
  // did in it.
  if (want == contentTab_ && content_) return;
  // A tab's view lives while it is shown; the next one is a new view with its own polling.
  if (content_) {
    // Hidden at once because deleteLater waits for the event loop, and until then the old view
    // would share the column with the new one. It isn't deleted directly since the switch may come
    // from an event inside it.
    content_->hide();
    content_->deleteLater();
  }
  contentTab_ = want;
  switch (want) {
    case 0: content_ = buildRecentPeersView(scope_); break;
    case 1: content_ = buildFavoritePeersView(scope_); break;
    case 2: content_ = buildDiscoveredPeersView(scope_); break;
    case 3: content_ = new AccountGate(scope_, [s = &scope_] { return new AddressBookPanel(*s); }); break;
    case 4: content_ = new AccountGate(scope_, [s = &scope_] { return new MyGroup(*s); }); break;
    default:
      content_ = new QWidget;
      content_->setObjectName("peerTabEmptyArea");
      // With no tab left to click, a right click in the empty area opens the menu that brings tabs
      // back.
      content_->installEventFilter(this);
      break;
  }
  column_->addWidget(content_, 1);
}

// Only the presence of the hint counts, not its value: none means the Refresh button and forces
// the pull, while a tab switch passes false and pulls without force. The first three tabs load
// nothing here.
void PeerTabPage::runLoad(int tab, std::optional<bool> hint) {
  if (tab == 3) {
    if (auto books = scope_.locator().tryFind<AbModel>())
      scope_.spawn(books->pullAb(hint ? std::nullopt : std::optional<ForcePullAb>(ForcePullAb::listAndCurrent)),
                   "pullAb");
  } else if (tab == 4) {
    if (auto groups = scope_.locator().tryFind<GroupModel>()) scope_.spawn(groups->pull(!hint.has_value()), "pull groups");
  }
}

void PeerTabPage::handleTabSelection(int tabIndex) {
  // Other indexes are dropped, as the model is indexed by tab.
  if (tabIndex >= 5 || tabIndex < 0) return;
  auto& tabs = scope_.get<PeerTabModel>();
  // Emptied before the switch, so the select buttons aren't judged by the peers of the tab just
  // left. Choosing the current tab again keeps its peers but still runs the load.
  if (tabIndex != tabs.currentTab()) tabs.setCurrentTabCachedPeers({});
  tabs.setCurrentTab(tabIndex);
  runLoad(tabIndex, false);
}

bool PeerTabPage::eventFilter(QObject* watched, QEvent* e) {
  // Meant for the empty area alone; the peer views keep their own right clicks. The type test is
  // what makes the cast below valid.
  if (watched == content_ && contentTab_ < 0 && e->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::RightButton && me->buttons() == Qt::RightButton) {
      openVisibilityMenu(me->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void PeerTabPage::openVisibilityMenu(QPoint globalPos) {
  auto& tabs = scope_.get<PeerTabModel>();
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  const auto visible = tabs.isVisibleEnabled();
  WindowScope* s = &scope_;
  for (int i : tabs.orders()) {
    // The range test comes first because the order's numbers index the arrays. Hidden tabs are
    // listed, since this is where they are switched back on; disabled ones are left out.
    if (i < 0 || i >= PeerTabModel::maxTabCount || !tabs.isEnabled()[static_cast<size_t>(i)]) continue;
    auto entry = std::make_shared<MenuEntrySwitchSync>(scope_, QString::fromStdString(tabs.tabTooltip(i)),
                                                       visible[static_cast<size_t>(i)],
                                                       [s, i](bool on) { return setTabVisibleTask(s, i, on); });
    // Stays open after a click, so several tabs can be switched in one go.
    entry->dismissOnClicked = false;
    // When the option is fixed, the entries still show the state but can't be changed.
    entry->enabled = std::make_shared<Observable<bool>>(!visibleFixed_);
    entries.push_back(entry);
  }
  MenuConfig conf;
  conf.commonColor = QColor::fromRgba(kAccent);
  conf.height = 20;
  conf.dividerHeight = 12;
  QWidget* window = this->window();
  // The click comes in screen coordinates and the menu is placed within the window, hence the
  // mapping; the other two menus do the same.
  const RelativeRect where = RelativeRect::fromPoint(window->mapFromGlobal(globalPos), window->size());
  scope_.spawn(showMenu(this, where, buildMenu(entries, this, conf)), "peer tab visibility menu");
}

void PeerTabPage::openViewMenu(QPoint globalPos) {
  PeerViewValues& values = peerViewValues(scope_);
  // A fixed layout still opens the menu with the current choice marked, but its rows are disabled.
  const bool fixed = isFixed(scope_, "peer-card-ui-type");
  std::vector<PopupMenuEntry*> items{titleEntry(scope_, "Change view")};
  WindowScope* s = &scope_;
  struct Choice {
    PeerUiType type;
    const char* tip;
  };
  for (const Choice& c : {Choice{PeerUiType::grid, "Big tiles"}, Choice{PeerUiType::tile, "Small tiles"},
                          Choice{PeerUiType::list, "List"}}) {
    auto* icon = new GlyphLabel(viewIcon(c.type));
    icon->setToolTip(translateUi(scope_, c.tip));
    const PeerUiType type = c.type;
    auto* entry = new ChoiceEntry(icon, values.peerCardUiType.value() == type, !fixed, [s, type](ChoiceEntry* e) {
      // Closing comes last because it can take down the entry that owns this callback. The number
      // stored is the enum's own, and the constructor reads 0 as grid and 1 as tile, so those
      // values must not move.
      peerViewValues(*s).peerCardUiType.set(type);
      s->spawn(storeFrond(s, "peer-card-ui-type", std::to_string(static_cast<int>(type))), "store peer-card-ui-type");
      closeMenuOf(e);
    });
    entry->setObjectName(QString("viewChoice%1").arg(static_cast<int>(type)));
    entry->setToolTip(translateUi(scope_, c.tip));
    items.push_back(entry);
  }
  QWidget* window = this->window();
  const RelativeRect where = RelativeRect::fromPoint(window->mapFromGlobal(globalPos), window->size());
  scope_.spawn(showMenu(this, where, std::move(items), 8), "change view menu");
}

void PeerTabPage::openSortMenu(QPoint globalPos) {
  PeerViewValues& values = peerViewValues(scope_);
  std::vector<PopupMenuEntry*> items{titleEntry(scope_, "Sort by")};
  WindowScope* s = &scope_;
  // A choice acts while its menu stands, and every entry of the menu with it.
  auto choices = std::make_shared<std::vector<ChoiceEntry*>>();
  for (const char* key : PeerSortType::values) {
    const std::string k = key;
    // Every callback holds the same list, so a row made early also reaches the rows added after
    // it.
    auto* entry = new ChoiceEntry(plainText(translateUi(scope_, k)), values.peerSort.value() == k, true,
                                  [s, k, choices](ChoiceEntry* e) {
                                    // The menu stays open with the new key marked.
                                    for (auto* c : *choices) c->setSelected(c == e);
                                    peerViewValues(*s).peerSort.set(k);
                                    s->spawn(storeFrond(s, "peer-sorting", k), "store peer-sorting");
                                  });
    entry->setObjectName(QString::fromStdString("sortChoice " + k));
    choices->push_back(entry);
    items.push_back(entry);
  }
  QWidget* window = this->window();
  const RelativeRect where = RelativeRect::fromPoint(window->mapFromGlobal(globalPos), window->size());
  scope_.spawn(showMenu(this, where, std::move(items), 8), "sort menu");
}

// Asks first and reads the selection and the tab after the answer, so it deletes what is selected
// at that moment. Both are kept as copies, since the model may change during the awaits that
// follow.
QCoro::Task<> PeerTabPage::deleteSelected(WindowScope* scope) {
  const bool confirmed = co_await deleteConfirmDialog(*scope);
  if (!confirmed) co_return;
  auto& tabs = scope->get<PeerTabModel>();
  const PeerList peers = tabs.selectedPeers();
  const int tab = tabs.currentTab();
  Corvidex* b = coreOf(*scope);
  if (!b) co_return;
  if (tab == 0) {
    // Each removal is awaited before the list is asked for again, so the reload can't run ahead of
    // them.
    for (const auto& p : peers) co_await b->mainRemovePeer(p->id());
    spawnCall(*scope, b->mainLoadRecentPeers(), "mainLoadRecentPeers");
  } else if (tab == 1) {
    // Favourites are stored as one list: read it whole, take out the selected ids and write it
    // back. From a, b, c with b selected, a and c remain; an id not in the list is skipped.
    std::vector<std::string> favs = (co_await b->mainGetFav()).toVector();
    for (const auto& p : peers)
      if (auto it = std::find(favs.begin(), favs.end(), p->id()); it != favs.end()) favs.erase(it);
    co_await b->mainStoreFav(favs);
    spawnCall(*scope, b->mainLoadFavPeers(), "mainLoadFavPeers");
  } else if (tab == 2) {
    for (const auto& p : peers) co_await b->mainRemoveDiscovered(p->id());
    spawnCall(*scope, b->mainLoadLanPeers(), "mainLoadLanPeers");
  } else if (tab == 3) {
    // The book takes all ids in a single call, and no success toast follows from here for this
    // tab.
    std::vector<std::string> ids;
    for (const auto& p : peers) ids.push_back(p->id());
    if (auto books = scope->locator().tryFind<AbModel>()) co_await books->deletePeers(ids);
  }
  scope->get<PeerTabModel>().setMultiSelectionMode(false);
  if (tab != 3) toastSuccessful(*scope);
}

QCoro::Task<> PeerTabPage::addSelectedToFavorites(WindowScope* scope) {
  Corvidex* b = coreOf(*scope);
  if (!b) co_return;
  // Copied before the first await, so a later change of selection doesn't alter what is added.
  const PeerList peers = scope->get<PeerTabModel>().selectedPeers();
  std::vector<std::string> favs = (co_await b->mainGetFav()).toVector();
  // Only missing ids are appended, which keeps the old order and avoids duplicates: a, b plus b, c
  // gives a, b, c.
  for (const auto& p : peers)
    if (std::find(favs.begin(), favs.end(), p->id()) == favs.end()) favs.push_back(p->id());
  co_await b->mainStoreFav(favs);
  scope->get<PeerTabModel>().setMultiSelectionMode(false);
  toastSuccessful(*scope);
}

void PeerTabPage::addSelectedToAb(WindowScope* scope) {
  // Real copies, not shared records, so the dialog's peers don't change when the list is loaded
  // anew.
  PeerList copies;
  for (const auto& p : scope->get<PeerTabModel>().selectedPeers()) copies.push_back(std::make_shared<Peer>(Peer::copy(*p)));
  // Multi-selection ends at once, before the dialog is answered.
  scope->get<PeerTabModel>().setMultiSelectionMode(false);
  addPeersToAbDialog(*scope, std::move(copies));
}

// Runs when the tag dialog is submitted and reads the selection then. Multi-selection therefore
// has to stay on while the dialog is open, and ends after the change is done.
QCoro::Task<> PeerTabPage::submitSelectedTags(WindowScope* scope, std::vector<std::string> tags) {
  std::vector<std::string> ids;
  for (const auto& p : scope->get<PeerTabModel>().selectedPeers()) ids.push_back(p->id());
  Json list = Json::array();
  for (auto& t : tags) list.push_back(std::move(t));
  co_await scope->get<AbModel>().changeTagForPeers(std::move(ids), std::move(list));
  scope->get<PeerTabModel>().setMultiSelectionMode(false);
  toastSuccessful(*scope);
}

void PeerTabPage::editSelectedTags(WindowScope* scope) {
  editAbTagDialog(*scope, {}, [scope](std::vector<std::string> tags) { return submitSelectedTags(scope, std::move(tags)); });
}

QCoro::Task<> PeerTabPage::toggleTags(WindowScope* scope) {
  PeerViewValues& values = peerViewValues(*scope);
  // The goal is fixed before the await, so the stored value and the value shown can't come to
  // differ through a change in between.
  const bool hideNow = !values.hideAbTagsPanel.value();
  Corvidex* b = coreOf(*scope);
  bool custom = false;
  if (auto info = scope->locator().tryFind<ClientInfo>())
    custom = info->isCustomClient();
  else if (b)
    custom = b->isCustomClient();
  // "Y" once the panel is hidden; the empty value (or "N" in a custom client) once it shows.
  const std::string value = hideNow ? "Y" : (custom ? "N" : "");
  // Stored first and shown second: the panel moves once the write has finished. Without a core it
  // still moves, but nothing is kept.
  if (b) co_await b->mainSetLocalOption("hideAbTagsPanel", value);
  values.hideAbTagsPanel.set(hideNow);
}

// Made without a parent, so the caller has to place it in a layout or delete it.
QWidget* makePeerTabPage(WindowScope& scope) { return new PeerTabPage(scope); }

}  // namespace zr
