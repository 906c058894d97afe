/*
 * Opens the user management window and an activity dialog for the main window; the dialog holds
 * the admin page for the role "admin" and the group page for every other role.
 * installTechnicianAdministration registers the object that does this in the window's locator,
 * under its TechnicianAdministration interface. The activity pages get two hooks: one closes their
 * dialog, the other asks for confirmation in a second dialog of the same manager. The registered
 * object keeps a reference to the window, so it must not be used after the window is gone.
 */
#include "admin/access/technician_administration.h"

#include "admin/access/access_widgets.h"
#include "admin/access/admin_page.h"
#include "admin/access/group_activity_page.h"
#include "admin/access/manage_users_window.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/theme/theme_controller.h"
#include "session/ffi.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {

// Completes with true only if the dialog was closed with true, by Revoke or by submitting. Cancel
// gives false, and a dialog closed without an answer leaves the optional empty, which also counts
// as false.
QCoro::Task<bool> confirmInDialog(WindowScope& window, OverlayDialogManager& dialogs, Scope& flows, QString title,
                                  QString message) {
  // Title and message are copied, so the builder does not depend on this coroutine's frame; the
  // window is a reference and must outlive the dialog.
  OverlayDialogManager::Builder<bool> builder = [&window, title, message](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* heading = access::plainLabel(title, "confirmTitle", false);
    heading->setStyleSheet("font-weight: bold;");
    return new CustomAlertDialog(
        window, {.title = heading,
                 .content = access::plainLabel(message, "confirmText"),
                 .actions = {dialogButton(
                                 window, "Cancel", [close] { close(false); }, true),
                             dialogButton(window, "Revoke", [close] { close(true); })},
                 .onSubmit = [close] { close(true); },
                 .onCancel = [close] { close(false); }});
  };
  auto shown = dialogs.show<bool>(std::move(builder), true, true);
  const std::optional<bool> answer = co_await guardedBy(flows, std::move(shown));
  co_return answer.value_or(false);
}

class Administration : public TechnicianAdministration {
public:
  explicit Administration(WindowScope& main) : main_(main) {}

  void configure(ZantorRemoteApi* api, bool allowed) override { manageUsersOwner(main_).configure(api, allowed); }

  void openActivity(ZantorRemoteApi& api, const std::string& role) override {
    auto ffi = main_.locator().tryFind<FFI>();
    if (!ffi) return;
    OverlayDialogManager* dialogs = &ffi->dialogManager();
    WindowScope& window = main_;
    // The builder and its hooks keep bare pointers, so the client and the dialog manager must live
    // as long as the dialog.
    ZantorRemoteApi* client = &api;
    const bool admin = role == "admin";
    OverlayDialogManager::Builder<bool> builder = [&window, dialogs, client, admin](DialogContext<bool>& ctx) -> QWidget* {
      AccessPageHooks hooks;
      auto close = ctx.close;
      hooks.close = [close] { close(std::nullopt); };
      hooks.confirm = [&window, dialogs](Scope& flows, QString title, QString text) {
        return confirmInDialog(window, *dialogs, flows, std::move(title), std::move(text));
      };
      auto* frame = new QFrame;
      frame->setObjectName("activityDialog");
      frame->setFrameShape(QFrame::StyledPanel);
      frame->setAutoFillBackground(true);
      frame->setFixedSize(950, 650);
      auto* layout = new QVBoxLayout(frame);
      if (admin)
        layout->addWidget(new ZantorRemoteAdmin(window, *client, std::move(hooks)));
      else
        layout->addWidget(new ZantorRemoteGroupActivity(window, *client, std::move(hooks)));
      return frame;
    };
    // Nobody awaits the answer: the call returns with the dialog still open, and the bool is just
    // the result type that show needs.
    auto shown = dialogs->show<bool>(std::move(builder), false, true, std::string("zantorremote-activity"));
    (void)shown;
  }

  QCoro::Task<> openManageUsers() override {
    bool dark = false;
    // Without a theme controller the window opens light.
    if (auto theme = main_.locator().tryFind<ThemeController>()) dark = theme->currentThemeMode() == ThemeMode::dark;
    co_await manageUsersOwner(main_).open(dark);
  }

private:
  WindowScope& main_;
};

}  // namespace

void installTechnicianAdministration(WindowScope& main) {
  // A second call for the same locator stops here and leaves the first object registered.
  if (main.locator().isRegistered<TechnicianAdministration>()) return;
  main.locator().put<TechnicianAdministration>(std::make_shared<Administration>(main));
  manageUsersOwner(main);
}

}  // namespace zr
