/*
 * Builds the settings page and switches its tabs, keeping the page inert while a remote controller
 * must not touch it. The offered keys are fixed once per window, and a key's index in that list is
 * also its index among the entries, the holders and the stacked pages. A click or switch2page()
 * goes through the controller's jumpToPage(), whose signal sets the selected key and makes
 * showPage() build the page. A flow run every second refreshes canBeBlocked_, which together with
 * the video connection count drives the mask. The selected key and the controller lie in the
 * window's locator under tags, where switch2page() finds them.
 */
#include "home/settings/settings_page.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/state/state_global.h"
#include "foundation/theme/my_theme.h"
#include "foundation/util/remote_block.h"
#include "home/desktop_tab_page.h"
#include "home/settings/account_settings.h"
#include "home/settings/display_settings.h"
#include "home/settings/general_settings.h"
#include "home/settings/network_settings.h"
#include "home/settings/printer_settings.h"
#include "home/settings/safety_settings.h"
#include "home/settings/settings_log.h"
#include "input/shortcuts/keyboard_shortcuts_card.h"
#include "session/ffi.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

// Defines the category that settings_log.h declares, so that it has one definition for the tabs
// that include that header.
Q_LOGGING_CATEGORY(lcHomeSettings, "zr.home.settings")

namespace {


// Worked out once per window: later changes of the build options do not move the tabs.
struct SettingsTabKeys {
  std::vector<SettingsTabKey> keys;
};

// The order of the pushes is the order of the list and of the page indexes. About is added without
// a condition, so the result is never empty and index 0 is valid. With settings and accounts
// disabled on an incoming-only build, General and About remain, at 0 and 1.
std::vector<SettingsTabKey> offeredTabs(Corvidex& bind) {
  std::vector<SettingsTabKey> keys;
  // Only the exact value "Y" hides a tab; an unset option or other text leaves it offered.
  const auto hidden = [&](const char* key) { return bind.mainGetBuildinOption(key) == "Y"; };
  if (!hidden("hide-general-settings")) keys.push_back(SettingsTabKey::general);
  if (!bind.isOutgoingOnly() && !bind.isDisableSettings() && !hidden("hide-security-settings"))
    keys.push_back(SettingsTabKey::safety);
  if (!bind.isDisableSettings() && !hidden("hide-network-settings")) keys.push_back(SettingsTabKey::network);
  if (!bind.isIncomingOnly()) keys.push_back(SettingsTabKey::display);
  if (!bind.isDisableAccount()) keys.push_back(SettingsTabKey::account);
  if (!bind.isDisableSettings() && !hidden("hide-remote-printer-settings")) keys.push_back(SettingsTabKey::printer);
  keys.push_back(SettingsTabKey::about);
  return keys;
}

// Gives -1 for a key that is not offered. Callers must test for it before indexing, as the result
// is used directly on entries_ and holders_.
int indexOf(const std::vector<SettingsTabKey>& keys, SettingsTabKey key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
}

}  // namespace

// The tab's icon in a 20 by 20 box, in `color`: outlined while not selected, filled while
// selected (settings, encryption, link, desktop windows, person, print, info).
void drawSettingsTabIcon(QPainter& p, SettingsTabKey key, QPointF at, const QColor& color, const QColor& background,
                         bool filled) {
  // Paired with the restore() at the end: the shift to `at`, the pens and the brushes set below do
  // not leak into the caller's painter. After the shift each shape is given in coordinates of the
  // 20 by 20 box.
  p.save();
  p.translate(at);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 1.8);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QBrush fill = filled ? QBrush(color) : QBrush(Qt::NoBrush);
  p.setBrush(fill);
  switch (key) {
    case SettingsTabKey::general: {
      // A gear: eight teeth round a ring.
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(10, 10);
        // Eight steps of 45 degrees close the circle. A tooth spans 9 to 5.5 units from the centre
        // and the ring has radius 6, so they overlap by half a unit and leave no gap.
        p.rotate(i * 45.0);
        p.drawRect(QRectF(-1.6, -9, 3.2, 3.5));
        p.restore();
      }
      p.drawEllipse(QPointF(10, 10), 6, 6);
      // A filled gear has no real hole, so the hub is painted over in the background colour. The
      // ring must be drawn first.
      p.setBrush(filled ? QBrush(background) : QBrush(Qt::NoBrush));
      p.drawEllipse(QPointF(10, 10), 2.4, 2.4);
      break;
    }
    case SettingsTabKey::safety: {
      QPainterPath shield;
      shield.moveTo(10, 1.5);
      shield.lineTo(17, 4.5);
      shield.cubicTo(17, 12, 14, 16.5, 10, 18.5);
      shield.cubicTo(6, 16.5, 3, 12, 3, 4.5);
      shield.closeSubpath();
      p.drawPath(shield);
      break;
    }
    case SettingsTabKey::network: {
      // The links are never filled, as that would hide the shape where they overlap between x 9.5
      // and 10.5. A wider pen, 2.6 in place of 1.8, marks the selected state.
      p.setBrush(Qt::NoBrush);
      pen.setWidthF(filled ? 2.6 : 1.8);
      p.setPen(pen);
      p.drawRoundedRect(QRectF(1.5, 6.5, 9, 7), 3.5, 3.5);
      p.drawRoundedRect(QRectF(9.5, 6.5, 9, 7), 3.5, 3.5);
      break;
    }
    case SettingsTabKey::display:
      p.drawRoundedRect(QRectF(1.5, 3, 17, 11), 1.5, 1.5);
      p.drawLine(QPointF(7, 17.5), QPointF(13, 17.5));
      p.drawLine(QPointF(10, 14), QPointF(10, 17.5));
      break;
    case SettingsTabKey::account:
      p.drawEllipse(QPointF(10, 6.5), 4, 4);
      // Qt takes angles in sixteenths of a degree, so 180 * 16 is half a turn counter-clockwise
      // from three o'clock: the upper half of the ellipse. Its flat edge lies at 11.5 + 13 / 2 =
      // 18, inside the box.
      p.drawChord(QRectF(3, 11.5, 14, 13), 0, 180 * 16);
      break;
    case SettingsTabKey::printer:
      p.drawRect(QRectF(5.5, 2, 9, 5));
      p.drawRoundedRect(QRectF(1.5, 7, 17, 7.5), 1.5, 1.5);
      p.setBrush(Qt::NoBrush);
      // On the filled body a sheet in the same colour would vanish, so its outline takes the
      // background colour there.
      if (filled) p.setPen(QPen(background, 1.6));
      p.drawRect(QRectF(5.5, 11.5, 9, 6));
      break;
    case SettingsTabKey::about:
      p.drawEllipse(QPointF(10, 10), 8.2, 8.2);
      // The "i" lies on the disc just drawn: over a filled disc it needs the background colour to
      // be seen.
      p.setPen(QPen(filled ? background : color, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10, 9), QPointF(10, 14.5));
      p.drawPoint(QPointF(10, 5.8));
      break;
  }
  p.restore();
}

namespace {

// One entry of the tab list: a bar, the icon and the label, the accent colour while selected.
class TabEntry : public QWidget {
public:
  TabEntry(WindowScope& scope, SettingsTabKey key, std::shared_ptr<Observable<SettingsTabKey>> selected,
           std::function<void(SettingsTabKey)> onClick)
      : scope_(scope), key_(key), selected_(std::move(selected)), onClick_(std::move(onClick)) {
    setObjectName(QString("settingsTab_%1").arg(QString::fromStdString(settingsTabKeyName(key))));
    setFixedSize(200, 42);
    setCursor(Qt::PointingHandCursor);
    label_ = qtranslate(scope, settingsTabLabel(key));
    // Repaints the entry on a change of the shared key. The old and the new entry both listen, so
    // one loses the accent and the other gains it without the page telling them.
    sub_ = selected_->listen([this](const SettingsTabKey&) { update(); });
  }
  bool isSelected() const { return selected_->value() == key_; }
  void retranslate() {
    label_ = qtranslate(scope_, settingsTabLabel(key_));
    update();
  }
  const QString& labelText() const { return label_; }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The click counts on release inside the entry, so a press dragged off it before release does
    // nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_(key_);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelected();
    const QColor accent = QColor::fromRgba(MyTheme::accent);
    const QColor text = selected ? accent : palette().color(QPalette::WindowText);
    // Centres a bar of 29.4 in the entry's height of 42: (42 - 29.4) / 2 = 6.3, so it runs from
    // 6.3 to 35.7. The numbers rest on the fixed size set in the constructor.
    if (selected) p.fillRect(QRectF(0, (42 - 29.4) / 2, 4, 29.4), accent);
    drawSettingsTabIcon(p, key_, QPointF(4 + 13, 11), text, palette().color(QPalette::Window), selected);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(text);
    // The label starts after the bar (4), a gap (13), the icon (20) and another gap (10), at x 47;
    // the same 47 is taken off the width, leaving 153 of 200.
    p.drawText(QRect(4 + 13 + 20 + 10, 0, width() - 47, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }

private:
  WindowScope& scope_;
  SettingsTabKey key_;
  std::shared_ptr<Observable<SettingsTabKey>> selected_;
  std::function<void(SettingsTabKey)> onClick_;
  QString label_;
  // Members are destroyed in reverse order, so as the last one the subscription goes while
  // selected_ and label_ still exist. Keep it last.
  Subscription sub_;
};

// The body of a tab whose page comes with a later part of the product: its title and
// a plain line, no controls.
QWidget* pendingTabPage(WindowScope& scope, SettingsTabKey key) {
  auto* page = new QWidget;
  page->setObjectName(QString("settingsPending_%1").arg(QString::fromStdString(settingsTabKeyName(key))));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(15, 15, 15, 15);
  auto* title = new QLabel(qtranslate(scope, settingsTabLabel(key)));
  title->setTextFormat(Qt::PlainText);
  QFont f = title->font();
  f.setPixelSize(20);
  title->setFont(f);
  column->addWidget(title);
  auto* line = new QLabel("These settings are not available in this version yet.");
  line->setObjectName("settingsPendingLine");
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  column->addWidget(line);
  column->addStretch(1);
  return page;
}

// The Vuzorudo and Network tabs keep themselves (and their unlocked state) alive while
// another tab shows; the others are made anew.
bool keptAlive(SettingsTabKey key) { return key == SettingsTabKey::safety || key == SettingsTabKey::network; }

// Returns a widget without a parent; showPage() adds it to a holder's layout, which gives it one.
// `route` is needed by General only.
QWidget* buildTabPage(WindowScope& scope, SettingsTabKey key, ShortcutsSettingsRoute* route) {
  if (key == SettingsTabKey::general) {
    // A tab left for another is taken out of the route and goes on the next turn: the route may go first.
    QPointer<ShortcutsSettingsRoute> r(route);
    return new GeneralSettings(scope, [r] {
      if (r) r->openShortcutsPage();
    });
  }
  switch (key) {
    case SettingsTabKey::safety: return new SafetySettings(scope);
    case SettingsTabKey::network: return new NetworkSettings(scope);
    case SettingsTabKey::display: return new DisplaySettings(scope);
    case SettingsTabKey::account: return new AccountSettings(scope);
    case SettingsTabKey::printer: return new PrinterSettings(scope);
    case SettingsTabKey::about: return new AboutSettings(scope);
    case SettingsTabKey::general: break;
  }
  // Reached only for a key without a page in the switch; General has returned above.
  return pendingTabPage(scope, key);
}

// On the page's scope: it ends when the page goes.
QCoro::Task<> refreshCanBeBlocked(WindowScope* scope, Scope* flows, std::shared_ptr<Observable<bool>> flag) {
  // The arguments are copied into the coroutine's frame, so the flag stays alive through the wait
  // even if the page lets go of it. Setting it runs the page's listener, which is why the wait is
  // bound to the page's flows.
  const bool answer = co_await guardedBy(*flows, canBeBlocked(bindOf(*scope)));
  flag->set(answer);
}

}  // namespace

// The reference points into the object held by the window's locator, so it must not outlast that
// registration. DesktopSettingPage copies the list into keys_ instead of keeping the reference.
const std::vector<SettingsTabKey>& settingsTabKeys(WindowScope& scope) {
  auto cached = scope.locator().tryFind<SettingsTabKeys>();
  if (!cached) {
    cached = std::make_shared<SettingsTabKeys>();
    cached->keys = offeredTabs(bindOf(scope));
    scope.locator().put(cached);
  }
  return cached->keys;
}

const char* settingsTabLabel(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general: return "General";
    case SettingsTabKey::safety: return "Vuzorudo";
    case SettingsTabKey::network: return "Network";
    case SettingsTabKey::display: return "Display";
    case SettingsTabKey::account: return "Account";
    case SettingsTabKey::printer: return "Printer";
    case SettingsTabKey::about: return "About";
  }
  return "";
}

// The new page is stored before the signal, so a listener that calls page() reads the new value.
// The number is not checked here: the page's slot and showPage() ignore one out of range.
void SettingsPageController::jumpToPage(int page) {
  page_ = page;
  emit pageChanged(page);
}

// The order of steps matters. The shared key must exist before the entries that listen to it, the
// holders before showPage(), and the mask before applyVideoBlock(). The controller starts at the
// initial index without a signal, so the first page is shown by a direct call.
DesktopSettingPage::DesktopSettingPage(WindowScope& scope, SettingsTabKey initialTabkey, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(std::make_unique<Scope>(scope, "settings page")),
      keys_(settingsTabKeys(scope)) {
  setObjectName("desktopSettingPage");
  // A tab that is not offered gives -1, which becomes 0, the first offered tab.
  const int initial = std::max(0, indexOf(keys_, initialTabkey));
  // A page closed before this one was made has removed its own registrations already;
  // these replace any that are left.
  selectedTab_ = scope.locator().put(std::make_shared<Observable<SettingsTabKey>>(keys_[initial]),
                                     kSettingPageTabKeyTag);
  controller_ = scope.locator().put(std::make_shared<SettingsPageController>(initial), kSettingPageControllerTag);

  // The route pushes the keyboard-shortcuts page over the whole settings page.
  auto* route = new ShortcutsSettingsRoute(scope, scope.get<FFI>().dialogManager());
  auto* row = new QWidget;
  row->setObjectName("settingsRow");
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);

  auto* left = new QWidget;
  left->setObjectName("settingsTabList");
  left->setFixedWidth(200);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(0);
  header_ = new QLabel(qtranslate(scope, "Settings"));
  header_->setObjectName("settingsHeader");
  header_->setTextFormat(Qt::PlainText);
  header_->setFixedHeight(62);
  header_->setContentsMargins(20, 10, 0, 0);
  header_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont hf = header_->font();
  hf.setPixelSize(20);
  hf.setWeight(QFont::Normal);
  header_->setFont(hf);
  QPalette hp = header_->palette();
  hp.setColor(QPalette::WindowText, QColor::fromRgba(MyTheme::accent));
  header_->setPalette(hp);
  leftColumn->addWidget(header_);
  auto* list = new QScrollArea;
  list->setFrameShape(QFrame::NoFrame);
  list->setWidgetResizable(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* listBody = new QWidget;
  auto* listColumn = new QVBoxLayout(listBody);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  // Entries are added in the order of keys_, which lets tabEntry() use a key's index on entries_.
  for (SettingsTabKey key : keys_) {
    auto* entry = new TabEntry(scope, key, selectedTab_, [this](SettingsTabKey k) { onEntryClicked(k); });
    entries_.push_back(entry);
    listColumn->addWidget(entry);
  }
  listColumn->addStretch(1);
  list->setWidget(listBody);
  leftColumn->addWidget(list, 1);
  rowLayout->addWidget(left);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  rowLayout->addWidget(divider);

  pages_ = new QStackedWidget;
  pages_->setObjectName("settingsPages");
  // Each key gets an empty holder at its own index, so the stack's indexes stay fixed while
  // showPage() fills and empties the holders. A tab's page is not built before its first visit.
  for (size_t i = 0; i < keys_.size(); ++i) {
    auto* holder = new QWidget;
    holder->setProperty("tabKey", QString::fromStdString(settingsTabKeyName(keys_[i])));
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    holders_.push_back(holder);
    pages_->addWidget(holder);
  }
  rowLayout->addWidget(pages_, 1);
  route->setSettingsView(row);
  routeBuilder_ = route;

  // Innermost the video block, then the remote-pointer region, then the mask over all.
  rowHolder_ = new QWidget;
  auto* holderLayout = new QVBoxLayout(rowHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(route);
  WindowScope* s = &scope;
  region_ = buildRemoteBlock(scope, rowHolder_, bindOf(scope), pointerBlock_, false,
                             [s] { return canBeBlocked(bindOf(*s)); });
  region_->setObjectName("settingsBlockRegion");
  auto* stack = new QStackedLayout(this);
  // StackAll keeps the region visible beneath the mask; the default mode would show only one of
  // the two.
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->addWidget(region_);
  mask_ = new QWidget(this);
  mask_->setObjectName("settingsMask");
  mask_->setStyleSheet("background-color: rgba(0, 0, 0, 128);");
  stack->addWidget(mask_);

  // With `this` as context the connection ends with the page, even if someone still holds the
  // controller. The key is set before the page is shown, so selectedTab() is already right while
  // the new page is being built.
  connect(controller_.get(), &SettingsPageController::pageChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(keys_.size())) selectedTab_->set(keys_[index]);
    showPage(index);
  });
  // The block depends on two values, so a change of either one works it out again from both.
  subs_.push_back(canBeBlocked_->listen([this](const bool&) { applyVideoBlock(); }));
  if (auto state = scope.locator().tryFind<StateGlobal>())
    subs_.push_back(state->videoConnCount.listen([this](const int&) { applyVideoBlock(); }));
  showPage(initial);
  // A new child widget would show along with its parent, so the mask's visibility has to be set
  // once before the first change arrives.
  applyVideoBlock();

  // Now and then every second, on the page's scope.
  Scope* flows = flows_.get();
  const auto refresh = [s, flows, flag = canBeBlocked_] { flows->spawn(refreshCanBeBlocked(s, flows, flag), "periodic"); };
  // Without this first run the flag would keep its starting value, false, until the first tick a
  // second later.
  flows->clock().post(std::chrono::milliseconds(0), refresh);
  videoConnTimer_ = flows->clock().periodic(std::chrono::seconds(1), refresh);
  // Qt sends ApplicationStateChange to the application object and not to widgets, so the page has
  // to filter there.
  qApp->installEventFilter(this);
}

// Flows and timer stop and the listeners are dropped before the members go, so that none of them
// runs on a half-destroyed page. The registrations are removed by tag and own pointer, because a
// newer page may have put its objects under the same tags by then.
DesktopSettingPage::~DesktopSettingPage() {
  flows_->close();
  qApp->removeEventFilter(this);
  videoConnTimer_.cancel();
  subs_.clear();
  removeIfOwn<Observable<SettingsTabKey>>(scope_.locator(), selectedTab_.get(), kSettingPageTabKeyTag);
  removeIfOwn<SettingsPageController>(scope_.locator(), controller_.get(), kSettingPageControllerTag);
}

// A holder's layout has one item at most, the page from buildTabPage(), so item 0 is the shown
// page. Gives null when the holder is empty.
QWidget* DesktopSettingPage::currentTabPage() const {
  QWidget* holder = pages_->currentWidget();
  if (!holder || !holder->layout() || holder->layout()->count() == 0) return nullptr;
  return holder->layout()->itemAt(0)->widget();
}

QWidget* DesktopSettingPage::tabEntry(SettingsTabKey key) const {
  const int i = indexOf(keys_, key);
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)];
}

// Both conditions must hold: with the flag set, a count of 0 gives false and a count of 2 gives
// true. Without a StateGlobal in the window the answer is false.
bool DesktopSettingPage::videoBlocked() const {
  auto state = scope_.locator().tryFind<StateGlobal>();
  return canBeBlocked_->value() && state && state->videoConnCount() > 0;
}

void DesktopSettingPage::applyVideoBlock() {
  const bool blocked = videoBlocked();
  preventMouseKey(rowHolder_, blocked);
  mask_->setVisible(blocked);
  // The region was added first and so is the layout's current widget, which StackAll keeps on top.
  // The mask must be raised to cover it.
  if (blocked) mask_->raise();
}

// Clicking the selected tab skips jumpToPage(), so nothing is rebuilt. With General and About
// offered, a click on About finds index 1, and jumpToPage(1) sets the key and shows the page
// before it returns; the last line then sets the same key again.
void DesktopSettingPage::onEntryClicked(SettingsTabKey key) {
  if (key != selectedTab_->value()) {
    const int index = indexOf(keys_, key);
    if (index < 0) return;
    controller_->jumpToPage(index);
  }
  selectedTab_->set(key);
}

// Empties the other holders, except those kept alive, then fills the wanted one if it is empty.
// Going from General to Network and back, General is built twice and Network stays. Asking for the
// page already shown changes nothing, as its holder is neither emptied nor empty.
void DesktopSettingPage::showPage(int index) {
  if (index < 0 || index >= static_cast<int>(keys_.size())) return;
  for (size_t i = 0; i < holders_.size(); ++i) {
    if (static_cast<int>(i) == index || keptAlive(keys_[i])) continue;
    // A tab that does not keep itself alive is read afresh on its next visit.
    while (QLayoutItem* item = holders_[i]->layout()->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        // Taken out of the holder at once but deleted only on a later turn of the event loop,
        // since the switch may have been started by a handler of this very page.
        w->setParent(nullptr);
        w->deleteLater();
      }
      // takeAt() passes the item to the caller. Deleting it does not delete its widget, which is
      // why the widget is handled apart.
      delete item;
    }
  }
  QWidget* holder = holders_[static_cast<size_t>(index)];
  if (holder->layout()->count() == 0)
    holder->layout()->addWidget(buildTabPage(scope_, keys_[static_cast<size_t>(index)], routeBuilder_));
  pages_->setCurrentIndex(index);
}

// A filter on the application object sees the events of other objects too, so the test of
// `watched` comes first. The base class's answer is returned, so the event still reaches its
// target.
bool DesktopSettingPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == qApp && e->type() == QEvent::ApplicationStateChange &&
      QGuiApplication::applicationState() == Qt::ApplicationActive) {
    WindowScope* s = &scope_;
    // Runs on the window's scope, not on flows_, and so may outlast the page: the callback
    // captures the window's scope and not `this`. It takes the same pointerBlock_ as the region
    // built in the constructor.
    scope_.spawn(shouldBeBlocked(scope_, bindOf(scope_), pointerBlock_, [s] { return canBeBlocked(bindOf(*s)); }),
                 "settings shouldBeBlocked");
  }
  return QWidget::eventFilter(watched, e);
}

void DesktopSettingPage::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(e);
}

// Renews the header and the list labels only; the tab pages are not touched here.
void DesktopSettingPage::retranslate() {
  header_->setText(qtranslate(scope_, "Settings"));
  // The cast holds because the constructor puts nothing but TabEntry objects into entries_.
  for (QWidget* entry : entries_) static_cast<TabEntry*>(entry)->retranslate();
}

// Works without a page pointer, through the tagged objects in the locator. A key that is not
// offered returns before the settings tab is opened.
void DesktopSettingPage::switch2page(WindowScope& scope, SettingsTabKey page) {
  try {
    const auto& keys = settingsTabKeys(scope);
    const int index = indexOf(keys, page);
    if (index < 0) return;
    // Looked up before onAddSetting(): if there is no settings page yet both are null and the
    // switch below is skipped, as onAddSetting() is given the key itself. The shared pointers keep
    // both objects alive across that call.
    auto controller = scope.locator().tryFind<SettingsPageController>(kSettingPageControllerTag);
    auto selected = scope.locator().tryFind<Observable<SettingsTabKey>>(kSettingPageTabKeyTag);
    DesktopTabPage::onAddSetting(scope, page);
    if (controller && selected) {
      selected->set(page);
      // Needed besides setting the key: the key alone only recolours the list, while the page
      // itself changes on pageChanged.
      controller->jumpToPage(index);
    }
  } catch (const std::exception& e) {
    // An exception ends here in a debug line, so the caller does not learn that the switch failed.
    qCDebug(lcHomeSettings).noquote() << "switch2page:" << e.what();
  }
}

// The hooks capture nothing and get the window as an argument, so `pages` keeps no reference to a
// window. They must be set before the main page is built from `pages`.
void installSettingsPages(HomePages& pages) {
  pages.settingsPage = [](WindowScope& scope, SettingsTabKey initial) -> QWidget* {
    return new DesktopSettingPage(scope, initial);
  };
  pages.switchSettingsPage = [](WindowScope& scope, SettingsTabKey page) { DesktopSettingPage::switch2page(scope, page); };
}

}  // namespace zr
