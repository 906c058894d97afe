/*
 * Asks before several tabs are closed together and remembers whether to ask again.
 * confirmClosingTabs decides whether the question is needed, closeConfirmDialog gets it shown and
 * stores the check box, and showCloseConfirmDialog builds the dialog itself. A missing answer
 * counts as a cancel all the way up: the tabs stay and the stored option is left alone.
 */
#include "dialogs/tabs/close_confirm.h"

#include "foundation/async/async.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_icons.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "dialogs/manager/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {

constexpr QColor kRedAccent{0xFF, 0x52, 0x52};

QWidget* warningTitle(const QString& text) { return glyphTitle(Glyph::warning, kRedAccent, 28, text); }

}  // namespace

QCoro::Task<std::optional<bool>> showCloseConfirmDialog(OverlayDialogManager* manager,
                                                        CloseConfirmTexts texts, bool checked) {
  if (!manager) co_return std::nullopt;
  // Shared by the check box and the buttons, whose handlers run after the builder has returned; OK
  // reads the state as it is at that moment.
  auto answer = std::make_shared<bool>(checked);
  // texts can be taken by reference because it lives in this coroutine's frame, which stands until
  // the dialog has answered.
  auto future = manager->show<bool>([&texts, answer](DialogContext<bool>& context) -> QWidget* {
    WindowScope& scope = *context.scope;
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(texts.text, content);
    text->setTextFormat(Qt::PlainText);
    v->addWidget(text);
    auto* check = new QCheckBox(texts.checkLabel, content);
    check->setObjectName("confirmAgain");
    check->setChecked(*answer);
    QObject::connect(check, &QCheckBox::toggled, content, [answer](bool on) { *answer = on; });
    v->addWidget(check);
    auto close = context.close;
    // Serves both the OK button and the dialog's own submit. It closes with the check box state,
    // so false means "confirmed, but do not ask again" and is not a cancel.
    auto submit = [close, answer] { close(*answer); };
    auto cancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(scope, {.title = warningTitle(texts.title),
                                         .content = content,
                                         .actions = {dialogButton(scope, "Cancel", cancel, true),
                                                     dialogButton(scope, "OK", submit)},
                                         .onSubmit = submit,
                                         .onCancel = cancel});
  });
  try {
    co_return co_await future;
  } catch (const std::exception&) {
    co_return std::nullopt;  // no overlay to show it in
  }
}

QCoro::Task<bool> closeConfirmDialog(WindowScope& scope) {
  CloseConfirmTexts texts{translateUi(scope, "Warning"), translateUi(scope, "Disconnect all devices?"),
                          translateUi(scope, "Confirm before closing multiple tabs"), translateUi(scope, "Cancel"),
                          translateUi(scope, "OK")};
  auto presenter = scope.locator().tryFind<CloseConfirmPresenter>();
  std::optional<bool> answer;
  if (presenter && presenter->show) {
    // The box starts ticked, which matches the option: confirmClosingTabs gets here only while it
    // is on.
    answer = co_await presenter->show(scope, std::move(texts), true);
  } else {
    // A window without a global session object asks through a manager of its own.
    OverlayDialogManager own(scope);
    // The manager is a local of this coroutine, so it has to be awaited here and lives until the
    // answer is in.
    answer = co_await showCloseConfirmDialog(&own, std::move(texts), true);
  }
  if (!answer) co_return false;
  auto& options = scope.get<Options>();
  // OK with the box cleared stores the option as off, and the next confirmClosingTabs answers yes
  // without asking.
  const std::string value = options.bool2option(kOptionEnableConfirmClosingTabs, *answer);
  co_await scope.get<PlatformFFI>().bind().mainSetLocalOption(kOptionEnableConfirmClosingTabs, value);
  co_return true;
}

QCoro::Task<bool> confirmClosingTabs(WindowScope& scope, DesktopTabController& controller) {
  // The controller may be destroyed while the dialog is open; the guarded pointer then skips the
  // clear, and the answer still stands.
  QPointer<DesktopTabController> c = &controller;
  // With no tab or a single one the window may close at once, and the tabs are not cleared here.
  if (controller.length() < 2) co_return true;
  if (!scope.get<Options>().mainGetLocalBoolOptionSync(kOptionEnableConfirmClosingTabs)) co_return true;
  const bool yes = co_await closeConfirmDialog(scope);
  if (yes && c) c->clear();
  co_return yes;
}

}  // namespace zr
