#include "home/settings/wayland_card.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/settings/settings_log.h"
#include "home/settings/settings_tab.h"
#include "session/ffi.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

QCoro::Task<> fillWaylandCard(WindowScope* scope, QWidget* holder);

// The card's flows: its scope is a child of the holder, closed when the holder goes.
Scope& cardScope(QWidget* holder) { return *holder->findChild<Scope*>("waylandCardScope", Qt::FindDirectChildrenOnly); }

void clearLayoutOf(QWidget* holder) {
  while (QLayoutItem* item = holder->layout()->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

// On the window's scope: the question, then the clear and the box closed; both go on when the
// card goes meanwhile. True once the choice is cleared.
QCoro::Task<bool> confirmAndClear(WindowScope* scope) {
  FFI& global = scope->get<FFI>();
  OverlayDialogManager& dm = global.dialogManager();
  SharedCompleter<bool> agreed(*scope);
  auto* ok = dialogButton(*scope, "OK", [agreed]() mutable { agreed.complete(true); });
  ok->setObjectName("waylandClearOk");
  // The buttons stand in a box of the manager: they never outlive it.
  auto* cancel = dialogButton(*scope, "Cancel", [d = &dm] { d->dismissAll(); }, true);
  auto* text = settingsPlainLabel(qtranslate(*scope, "confirm_clear_Wayland_screen_selection_tip"));
  // However the box goes (its Cancel, Escape, a dismissal), the question has its answer.
  QObject::connect(text, &QObject::destroyed, [agreed]() mutable { agreed.complete(false); });
  msgBoxCommon(dm, "Confirmation", text, {ok, cancel});
  if (!co_await agreed.future()) co_return false;
  const std::string answer =
      co_await bindOf(*scope).mainHandleWaylandScreencastRestoreToken(kWaylandRestoreTokenKey, "clear");
  global.dialogManager().dismissAll();
  if (!answer.empty()) {
    msgBox(global.sessionId, "custom-nocancel", "Error", answer, "", global.dialogManager());
    co_return false;
  }
  co_return true;
}

// On the card's scope: the card fills in again once the window's part has cleared the choice.
QCoro::Task<> clearSelection(WindowScope* scope, QWidget* holder) {
  const bool cleared = co_await guardedBy(cardScope(holder), confirmAndClear(scope));
  if (cleared) co_await fillWaylandCard(scope, holder);
}

// On the card's scope: it ends when the card goes.
QCoro::Task<> fillWaylandCard(WindowScope* scope, QWidget* holder) {
  const std::string token = co_await guardedBy(
      cardScope(holder), bindOf(*scope).mainHandleWaylandScreencastRestoreToken(kWaylandRestoreTokenKey, "get"));
  clearLayoutOf(holder);
  holder->setVisible(!token.empty());
  if (token.empty()) co_return;
  auto* button = new QPushButton(literalLabel(qtranslate(*scope, "Clear Wayland screen selection")));
  button->setObjectName("waylandClearButton");
  button->setToolTip(qtranslate(*scope, "clear_Wayland_screen_selection_tip"));
  button->setStyleSheet("color: rgba(211, 47, 47, 191);");
  QObject::connect(button, &QPushButton::clicked, button,
                   [scope, holder] { cardScope(holder).spawn(clearSelection(scope, holder), "clear wayland"); });
  holder->layout()->addWidget(settingsCard(*scope, "Wayland", {button}));
}

}  // namespace

QWidget* waylandCard(WindowScope& scope) {
  auto* holder = new QWidget;
  holder->setObjectName("waylandCard");
  auto* l = new QVBoxLayout(holder);
  l->setContentsMargins(0, 0, 0, 0);
  holder->hide();
  auto* flows = new Scope(scope, "wayland card", holder);
  flows->setObjectName("waylandCardScope");
  flows->spawn(fillWaylandCard(&scope, holder), "wayland card");
  return holder;
}

}  // namespace zr
