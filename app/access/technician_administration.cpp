/*
 * Connects the technician page to its administration screens: activity, settings, host rollouts
 * and host updates open as dialogs in the main window, and Manage Users opens as a window through
 * its owner object. A dialog is made by a builder that captures the window and the client by
 * reference or pointer and gives the page callbacks for closing, confirming or opening a further
 * dialog. The client belongs to the caller, so configure() must be told when it goes: it then
 * dismisses the dialogs by their tags. installTechnicianAdministration() puts all this into the
 * window's locator once.
 */
#include "access/technician_administration.h"

#include "access/access_widgets.h"
#include "access/admin_page.h"
#include "access/group_activity_page.h"
#include "access/host_rollouts.h"
#include "access/host_update.h"
#include "access/manage_users_window.h"
#include "access/technician_settings.h"
#include "bridge/corvidex.h"
#include "foundation/ffi/platform_ffi.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/theme/theme_controller.h"
#include "session/ffi.h"
#include "workspace/invite_dialog.h"
#include "workspace/technician_admin.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {

// Asks a yes or no question over whatever is open. The action button and submit give true, Cancel
// and the cancel key path give false, and a dialog that ends without an answer also counts as
// false, so nothing is revoked or started by default.
QCoro::Task<bool> confirmInDialog(WindowScope& window, OverlayDialogManager& dialogs, Scope& flows, QString title,
                                  QString message, QString action = "Revoke", std::optional<int> width = {}) {
  OverlayDialogManager::Builder<bool> builder = [&window, title, message, action,
                                                 width](DialogContext<bool>& ctx) -> QWidget* {
    // Copied out of ctx, because the button callbacks run after the builder has returned.
    auto close = ctx.close;
    auto* heading = access::plainLabel(title, "confirmTitle", false);
    heading->setStyleSheet("font-weight: bold;");
    auto* text = access::plainLabel(message, "confirmText");
    if (width) text->setFixedWidth(*width);
    return new CustomAlertDialog(
        window, {.title = heading,
                 .content = text,
                 .actions = {dialogButton(
                                 window, "Cancel", [close] { close(false); }, true),
                             dialogButton(window, action.toStdString(), [close] { close(true); })},
                 .onSubmit = [close] { close(true); },
                 .onCancel = [close] { close(false); }});
  };
  auto shown = dialogs.show<bool>(std::move(builder), true, true);
  // Ties the wait to the asking page's flows rather than to the window, as the question can
  // outlast the page that asked it.
  const std::optional<bool> answer = co_await guardedBy(flows, std::move(shown));
  co_return answer.value_or(false);
}

using Json = nlohmann::ordered_json;

// The tags link show() with the dismissal in configure(): a dialog that uses the client needs its
// tag in that loop too, or it would stay open after the client is gone.
constexpr const char* kActivityTag = "zantorremote-activity";
constexpr const char* kSettingsTag = "zantorremote-settings";
constexpr const char* kRolloutsTag = "zantorremote-host-rollouts";
constexpr const char* kHostUpdateTag = "zantorremote-host-update";

// A dialog's page on the window's plain background.
QWidget* framed(QWidget* page, const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(frame);
  // The layout makes the frame the page's parent, so deleting the frame deletes the page.
  layout->addWidget(page);
  return frame;
}

// Also called from inside the settings dialog; it has its own tag and leaves the settings open.
void openRollouts(WindowScope& window, OverlayDialogManager& dialogs, ZantorRemoteApi& api) {
  OverlayDialogManager* manager = &dialogs;
  ZantorRemoteApi* client = &api;
  OverlayDialogManager::Builder<bool> builder = [&window, manager, client](DialogContext<bool>& ctx) -> QWidget* {
    HostRolloutHooks hooks;
    auto close = ctx.close;
    // Closes with no value, since these pages have no result to report.
    hooks.close = [close] { close(std::nullopt); };
    hooks.confirm = [&window, manager](Scope& flows, QString title, QStringList paragraphs, QString action) {
      // The paragraphs become one text with blank lines between them, so "A" and "B" give "A", an
      // empty line, then "B". The fixed width of 420 makes such longer texts wrap.
      return confirmInDialog(window, *manager, flows, std::move(title), paragraphs.join("\n\n"), std::move(action),
                             420);
    };
    return framed(new ZantorRemoteHostRollouts(window, *client, std::move(hooks)), "hostRolloutsDialog");
  };
  // Nobody waits for the result; the dialog lives on under the dialog manager until it is closed
  // or dismissed by tag.
  auto shown = dialogs.show<bool>(std::move(builder), false, true, std::string(kRolloutsTag));
  (void)shown;
}

class Administration : public TechnicianAdministration {
public:
  explicit Administration(WindowScope& main) : main_(main) {}

  // Manage Users hears of every change, but the dialogs are dismissed only when the client is
  // null. Losing the right while the client stays closes the Manage Users window and leaves the
  // dialogs open.
  void configure(ZantorRemoteApi* api, bool allowed) override {
    manageUsersOwner(main_).configure(api, allowed);
    // The page and its client go: no dialog may go on using them.
    if (!api)
      if (auto ffi = main_.locator().tryFind<FFI>())
        for (const char* tag : {kActivityTag, kSettingsTag, kRolloutsTag, kHostUpdateTag})
          ffi->dialogManager().dismissByTag(tag);
  }

  void openActivity(ZantorRemoteApi& api, const std::string& role) override {
    // The dialog manager is reached through FFI; without it the call does nothing.
    auto ffi = main_.locator().tryFind<FFI>();
    if (!ffi) return;
    OverlayDialogManager* dialogs = &ffi->dialogManager();
    WindowScope& window = main_;
    ZantorRemoteApi* client = &api;
    // An exact match: any other role, including an empty one, gets the group activity page.
    const bool admin = role == "admin";
    OverlayDialogManager::Builder<bool> builder = [&window, dialogs, client, admin](DialogContext<bool>& ctx) -> QWidget* {
      AccessPageHooks hooks;
      auto close = ctx.close;
      hooks.close = [close] { close(std::nullopt); };
      // Passes no action or width, so the question uses the default "Revoke" button and the text's
      // natural width.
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
    auto shown = dialogs->show<bool>(std::move(builder), false, true, std::string(kActivityTag));
    (void)shown;
  }

  void openSettings(ZantorRemoteApi& api, bool isAdmin) override {
    auto ffi = main_.locator().tryFind<FFI>();
    if (!ffi) return;
    OverlayDialogManager* dialogs = &ffi->dialogManager();
    WindowScope& window = main_;
    ZantorRemoteApi* client = &api;
    OverlayDialogManager::Builder<bool> builder = [&window, dialogs, client,
                                                   isAdmin](DialogContext<bool>& ctx) -> QWidget* {
      TechnicianSettingsHooks hooks;
      auto close = ctx.close;
      hooks.close = [close] { close(std::nullopt); };
      // Reads the option when the page asks for it, not when the dialog opens.
      hooks.localOption = [&window](const std::string& key) { return bindOf(window).mainGetLocalOption(key); };
      hooks.openRollouts = [&window, dialogs, client] { openRollouts(window, *dialogs, *client); };
      return framed(new ZantorRemoteSettings(window, *client, isAdmin, std::move(hooks)), "technicianSettingsDialog");
    };
    auto shown = dialogs->show<bool>(std::move(builder), true, true, std::string(kSettingsTag));
    (void)shown;
  }

  // Waits until the dialog ends and passes on the page's result. Without FFI, or when the dialog
  // closes with no result, the answer is false.
  QCoro::Task<bool> openHostUpdate(ZantorRemoteApi& api, Json device) override {
    auto ffi = main_.locator().tryFind<FFI>();
    if (!ffi) co_return false;
    WindowScope& window = main_;
    ZantorRemoteApi* client = &api;
    // The device is captured by value, so the page gets its own data whenever the builder runs.
    OverlayDialogManager::Builder<bool> builder = [&window, client, device](DialogContext<bool>& ctx) -> QWidget* {
      auto close = ctx.close;
      return framed(new ZantorRemoteHostUpdate(window, *client, device,
                                               [close](std::optional<bool> result) { close(result); }),
                    "hostUpdateDialog");
    };
    auto shown = ffi->dialogManager().show<bool>(std::move(builder), false, true, std::string(kHostUpdateTag));
    // Bound to the window's scope, as no page scope is passed in here.
    const std::optional<bool> result = co_await guardedBy(main_, std::move(shown));
    co_return result.value_or(false);
  }

  // Only the dark mode opens a dark window; another mode, or no theme controller, opens a light
  // one. An exception from open(), such as a missing session, goes on to the caller.
  QCoro::Task<> openManageUsers() override {
    bool dark = false;
    if (auto theme = main_.locator().tryFind<ThemeController>()) dark = theme->currentThemeMode() == ThemeMode::dark;
    co_await manageUsersOwner(main_).open(dark);
  }

private:
  WindowScope& main_;
};

}  // namespace

void installTechnicianAdministration(WindowScope& main) {
  // A second call changes nothing, so an implementation already registered stays in place.
  if (main.locator().isRegistered<TechnicianAdministration>()) return;
  main.locator().put<TechnicianAdministration>(std::make_shared<Administration>(main));
  // Makes the owner now instead of at the first opening, which also sets its hook for closing all
  // sub windows.
  manageUsersOwner(main);
  // The settings' Invite Links section is the workspace's invitation history, with Create and Revoke.
  if (!main.locator().isRegistered<InviteHistoryPanel>()) {
    // Added only when no panel is registered. Its create callback returns null without FFI, so the
    // caller has to accept a panel with no widget.
    auto panel = std::make_shared<InviteHistoryPanel>();
    panel->create = [](WindowScope& window, ZantorRemoteApi& api) -> QWidget* {
      auto ffi = window.locator().tryFind<FFI>();
      if (!ffi) return nullptr;
      return new ZantorRemoteInviteHistory(window, api, ffi->dialogManager());
    };
    main.locator().put<InviteHistoryPanel>(std::move(panel));
  }
}

}  // namespace zr
