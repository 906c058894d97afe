/*
 * Builds the settings card for keyboard shortcuts and the stacked view that lets a full page cover
 * it. The card keeps no copy of the switches: a click stores the new value through `ShortcutModel`
 * in a flow owned by the card, and the rows are then built again from what is stored. The route
 * keeps the settings view at index 0 and at most one pushed page above it. Going back discards
 * that page and rebuilds the cards underneath.
 */
#include "input/shortcuts/keyboard_shortcuts_card.h"

#include "dialogs/manager/dialog_text.h"
#include "input/shortcuts/keyboard_shortcuts_page.h"
#include "input/shortcuts/shortcut_model.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zr {

// Stores the switch, then shows what the store holds now.
QCoro::Task<> KeyboardShortcutsCard::storeSwitch(bool passThrough, bool value) {
  auto store = passThrough ? ShortcutModel::setPassThrough(scope_, value) : ShortcutModel::setEnabled(scope_, value);
  auto stored = guardedBy(*flows_, std::move(store));
  co_await std::move(stored);
  // Reads the stored value back instead of trusting the click, so a checkbox whose change was not
  // kept returns to the real state.
  rebuild();
}

KeyboardShortcutsCard::KeyboardShortcutsCard(WindowScope& scope, std::function<void()> openPage, QWidget* parent)
    : QWidget(parent), scope_(scope), openPage_(std::move(openPage)), flows_(scope, "keyboard shortcuts card") {
  setObjectName("keyboardShortcutsCard");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  auto* title = new QLabel(qtranslate(scope, "Keyboard shortcuts"));
  title->setStyleSheet("font-weight: 600;");
  column->addWidget(title);
  // The rows get a container of their own, so `rebuild` can empty its layout completely without
  // touching the title. `rows_` must be set before the first `rebuild`.
  auto* rows = new QWidget;
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(rows);
  rebuild();
}

void KeyboardShortcutsCard::rebuild() {
  // `takeAt` hands the item over, so it is deleted here; deleting the item does not delete its
  // widget. The widget goes through `deleteLater` because a rebuild may run while a checkbox of
  // these rows is still emitting its signal.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const bool enabled = ShortcutModel::isEnabled(scope_);
  auto* enable = new QCheckBox(literalLabel(qtranslate(scope_, "Enable keyboard shortcuts in remote session")));
  enable->setObjectName("enableKeyboardShortcuts");
  // Set before the signal is connected; otherwise building the rows would itself store a value and
  // start another rebuild.
  enable->setChecked(enabled);
  connect(enable, &QCheckBox::toggled, this,
          [this](bool on) { flows_->spawn(storeSwitch(false, on), "keyboard shortcuts switch"); });
  rows_->addWidget(enable);
  // While shortcuts are off, the card ends after the first switch. Turning it on brings the other
  // rows in through the rebuild that follows the store.
  if (!enabled) return;
  auto* passRow = new QWidget;
  auto* pl = new QHBoxLayout(passRow);
  pl->setContentsMargins(0, 0, 0, 0);
  auto* pass = new QCheckBox(literalLabel(qtranslate(scope_, "Pass-through to remote")));
  pass->setObjectName("shortcutsPassThrough");
  pass->setChecked(ShortcutModel::isPassThrough(scope_));
  connect(pass, &QCheckBox::toggled, this,
          [this](bool on) { flows_->spawn(storeSwitch(true, on), "keyboard shortcuts pass-through"); });
  pl->addWidget(pass);
  pl->addWidget(new InfoTooltipIcon(scope_, "shortcut-passthrough-tip"));
  pl->addStretch(1);
  rows_->addWidget(passRow);
  auto* configure = new QPushButton(literalLabel(qtranslate(scope_, "Configure shortcuts...")) + "  ›");
  configure->setObjectName("configureShortcuts");
  configure->setFlat(true);
  configure->setStyleSheet("text-align: left;");
  // The callback may be empty, and calling an empty `std::function` throws.
  connect(configure, &QPushButton::clicked, this, [this] {
    if (openPage_) openPage_();
  });
  rows_->addWidget(configure);
}

ShortcutsSettingsRoute::ShortcutsSettingsRoute(WindowScope& scope, OverlayDialogManager& dialogs, QWidget* parent)
    : QStackedWidget(parent), scope_(scope), dialogs_(dialogs) {
  setObjectName("shortcutsSettingsRoute");
}

// Index 0 is reserved for this view, since `back` returns to that index. A second call would
// insert another view in front, not replace the first.
void ShortcutsSettingsRoute::setSettingsView(QWidget* settings) {
  insertWidget(0, settings);
  setCurrentIndex(0);
}

void ShortcutsSettingsRoute::openShortcutsPage() {
  // A page that is already open is shown again as it stands, so the stack does not collect copies.
  if (pushed_) {
    setCurrentWidget(pushed_);
    return;
  }
  auto* holder = new QWidget;
  holder->setObjectName("shortcutsPageRoute");
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  auto* backButton = new QPushButton(QString::fromUtf8("‹ ") + literalLabel(qtranslate(scope_, "Back")));
  backButton->setObjectName("routeBack");
  backButton->setFlat(true);
  connect(backButton, &QPushButton::clicked, this, &ShortcutsSettingsRoute::back);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 4, 8, 0);
  bar->addWidget(backButton);
  bar->addStretch(1);
  column->addLayout(bar);
  column->addWidget(new DesktopKeyboardShortcutsPage(scope_, dialogs_), 1);
  pushed_ = holder;
  addWidget(holder);
  // Adding a widget to a stack that already has one does not switch to it, so the page is selected
  // explicitly.
  setCurrentWidget(holder);
}

void ShortcutsSettingsRoute::back() {
  if (!pushed_) return;
  QWidget* page = pushed_;
  // Cleared first, so the next opening builds a fresh page instead of selecting one that is about
  // to be deleted.
  pushed_ = nullptr;
  removeWidget(page);
  // `removeWidget` takes the page out of the stack without deleting it. Deletion is deferred
  // because this runs from the click of the back button, which lies inside the page.
  page->deleteLater();
  setCurrentIndex(0);
  // The switches may have been changed meanwhile by another window.
  for (auto* card : findChildren<KeyboardShortcutsCard*>()) card->rebuild();
}

// The route is returned without a parent, so the caller has to take ownership. It is created
// before the card, whose callback captures it; as the card's ancestor, it stays alive while the
// button can be clicked.
QWidget* buildShortcutsSettingsPage(WindowScope& scope, OverlayDialogManager& dialogs) {
  auto* route = new ShortcutsSettingsRoute(scope, dialogs);
  route->setProperty("initialPage", "general");
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  // The card lies inside the route.
  column->addWidget(new KeyboardShortcutsCard(scope, [route] { route->openShortcutsPage(); }));
  column->addStretch(1);
  // The content already has its layout here, which `QScrollArea` requires before `setWidget`. The
  // scroll area then owns the content, and the route owns the scroll area.
  scroll->setWidget(content);
  route->setSettingsView(scroll);
  return route;
}

}  // namespace zr
