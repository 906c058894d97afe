/*
 * Decides whether typing on a Wayland peer needs consent, and runs the dialog that asks for it.
 * Connection ids that need no further question sit in one set per window, which the small set,
 * clear and query functions share. The dialog is a coroutine in the session's scope; its OK button
 * spawns a second one that awaits the caller's enable step, stores the choice if asked, adds the
 * id to the set and closes the dialog, in that order. The dialog's callbacks and both coroutines
 * share one block of flags, which stops double submits and late refreshes.
 */
#include "remote/wayland_consent.h"

#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "remote/remote_log.h"
#include "session/ffi.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

// The first call creates the set and leaves it with the window's locator; later calls for the same
// window get that same set.
WaylandKeyboardConsentState& WaylandKeyboardConsentState::of(WindowScope& scope) {
  if (auto s = scope.locator().tryFind<WaylandKeyboardConsentState>()) return *s;
  return *scope.locator().put(std::make_shared<WaylandKeyboardConsentState>());
}

bool shouldShowWaylandKeyboardPrompt(WindowScope& scope, const std::string& connectionId, bool isWaylandPeer,
                                     bool allowWaylandKeyboardRemembered) {
  // The set is consulted last, so a peer that isn't Wayland, or one with a remembered choice,
  // never causes it to be created. For a Wayland peer with nothing remembered, an id absent from
  // the set gives true, and the same id gives false once inserted.
  return isWaylandPeer && !allowWaylandKeyboardRemembered &&
         !isWaylandKeyboardPromptSuppressedForConnection(scope, connectionId);
}

bool isWaylandKeyboardPromptSuppressedForConnection(WindowScope& scope, const std::string& connectionId) {
  return WaylandKeyboardConsentState::of(scope).suppressed.count(connectionId) != 0;
}

void setWaylandKeyboardPromptSuppressedForConnection(WindowScope& scope, const std::string& connectionId) {
  WaylandKeyboardConsentState::of(scope).suppressed.insert(connectionId);
}

void clearWaylandKeyboardPromptSuppressedForConnection(WindowScope& scope, const std::string& connectionId) {
  // Erasing an id that was never added does nothing. Afterwards the prompt can appear again for
  // this connection, unless the choice is remembered for the peer.
  WaylandKeyboardConsentState::of(scope).suppressed.erase(connectionId);
}

QCoro::Task<bool> openWaylandKeyboardIssueUrl(WindowScope& scope) {
  const std::string url = bindOf(scope).mainGetLocalOption(kWaylandKeyboardHelpUrlOption);
  // An unset option returns false without trying a launch. Exceptions from the launch are left to
  // the caller, as openHelp shows.
  if (url.empty()) co_return false;
  co_return launchUrl(scope, url);
}

namespace {

// What the dialog keeps for its life.
struct ConsentFlags {
  // Follows the checkbox and is read only after the enable step has succeeded.
  bool remember = false;
  // Blocks cancel, another submit and the help link while enabling runs. Only a failure resets it,
  // since success closes the dialog.
  bool inProgress = false;
  // Once true, refreshes and further closes do nothing, which matters because the consent flow can
  // outlast the dialog.
  bool closed = false;
};

// The dialog's own widgets: its refresher runs only while it is shown.
struct ConsentControls {
  // Stays null when no help page is configured, so users of this struct must check it.
  QPushButton* link = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* ok = nullptr;
  QCheckBox* remember = nullptr;
};

// Strings, flags and callbacks are taken by value because the coroutine suspends and may resume
// after the button handler that started it has returned.
QCoro::Task<> consent(WindowScope* scope, std::string id, std::string connectionId, std::shared_ptr<ConsentFlags> flags,
                      std::function<QCoro::Task<>()> onEnable, std::function<void(std::function<void()>)> setState,
                      std::function<void()> closeOnce) {
  setState([flags] { flags->inProgress = true; });
  try {
    co_await onEnable();
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << QString::fromStdString("Failed to enable Wayland keyboard input consent: " +
                                                          exceptionText(e));
    // The dialog stays open with its controls enabled again, so the user can retry or cancel.
    // Nothing has been stored and the id isn't in the set.
    setState([flags] { flags->inProgress = false; });
    co_return;
  }
  bool persistFailed = false;
  // Storing waits until enabling has succeeded, so a failed attempt never leaves a remembered
  // consent behind.
  if (flags->remember) {
    try {
      co_await bindOf(*scope).mainSetPeerOption(
          id, kAllowWaylandKeyboardOption, scope->get<Options>().bool2option(kAllowWaylandKeyboardOption, true));
    } catch (const std::exception& e) {
      qCDebug(lcRemote).noquote() << QString::fromStdString("Failed to persist Wayland keyboard input consent: " +
                                                            exceptionText(e));
      // A failed store doesn't undo the consent: the connection is still marked and the dialog
      // still closes. The flag delays the toast until after the close.
      persistFailed = true;
    }
  }
  setWaylandKeyboardPromptSuppressedForConnection(*scope, connectionId);
  closeOnce();
  if (persistFailed) showToast(*scope, translate(*scope, "Failed"));
}

QCoro::Task<> openHelp(WindowScope* scope) {
  try {
    if (!co_await openWaylandKeyboardIssueUrl(*scope))
      qCDebug(lcRemote).noquote() << "Failed to open Wayland keyboard issue URL";
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << QString::fromStdString("Failed to open Wayland keyboard issue URL: " +
                                                          exceptionText(e));
  }
}

// A flow of the session: it ends before the session's objects go.
QCoro::Task<> runConsentDialog(std::string id, std::string connectionId, FFI* ffi,
                               std::function<QCoro::Task<>()> onEnable) {
  WindowScope* scope = &ffi->scope();
  Scope* flows = &ffi->sessionScope();
  auto flags = std::make_shared<ConsentFlags>();
  // The builder borrows this coroutine's frame by reference, but the callbacks it makes copy what
  // they need, as they run after the builder has returned.
  auto answer = ffi->dialogManager().show<bool>(
      [&](DialogContext<bool>& ctx) -> QWidget* {
        auto close = ctx.close;
        auto rawSetState = ctx.setState;
        // A refresh after the dialog went does nothing.
        auto setState = [flags, rawSetState](std::function<void()> change) {
          if (flags->closed) return;
          try {
            rawSetState(std::move(change));
          } catch (const std::exception& e) {
            qCDebug(lcRemote).noquote() << QString::fromStdString("Ignore setState after dialog disposal: " +
                                                                  exceptionText(e));
          }
        };
        auto closeOnce = [flags, close] {
          if (flags->closed) return;
          // Set before calling close, so a close that leads back here stops at the check above.
          flags->closed = true;
          // The dialog's answer carries no value; consent is expressed through onEnable and the
          // set.
          close(std::nullopt);
        };
        auto cancel = [flags, closeOnce] {
          // Cancelling is ignored until the enable step has an outcome. A cancel that does go
          // through leaves the set alone, so the connection can be asked again.
          if (flags->inProgress) return;
          closeOnce();
        };
        auto submit = [scope, flows, id, connectionId, flags, onEnable, setState, closeOnce] {
          if (flags->inProgress || flags->closed) return;
          // Spawned in the session's scope rather than tied to the dialog, so the flow may still
          // be waiting after the dialog has gone.
          flows->spawn(consent(scope, id, connectionId, flags, onEnable, setState, closeOnce), "wayland consent");
        };
        auto controls = std::make_shared<ConsentControls>();
        auto* content = new QWidget;
        content->setObjectName("waylandKeyboardConsent");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(
            msgboxContent(*scope, "", "wayland-keyboard-input-disabled-tip", "wayland-keyboard-input-consent-tip"));
        QPushButton* link = nullptr;
        if (!bindOf(*scope).mainGetLocalOption(kWaylandKeyboardHelpUrlOption).empty()) {
          link = new QPushButton(literalLabel(qtranslate(*scope, "Why this happens")));
          link->setObjectName("waylandKeyboardWhy");
          link->setFlat(true);
          link->setCursor(Qt::PointingHandCursor);
          link->setStyleSheet("QPushButton{color:#2C8CFF;text-decoration:underline;border:none;text-align:left;}");
          // Using content as the context object makes Qt drop the connection when the content is
          // destroyed.
          QObject::connect(link, &QPushButton::clicked, content, [flows, scope, flags] {
            if (!flags->inProgress) flows->spawn(openHelp(scope), "wayland help");
          });
          column->addWidget(link, 0, Qt::AlignLeft);
        }
        auto* remember = new QCheckBox(literalLabel(qtranslate(*scope, "remember-wayland-keyboard-choice-tip")));
        remember->setObjectName("waylandKeyboardRemember");
        QObject::connect(remember, &QCheckBox::toggled, content, [flags](bool on) { flags->remember = on; });
        column->addWidget(remember);
        controls->link = link;
        controls->remember = remember;
        controls->cancel = dialogButton(*scope, "Cancel", cancel, true);
        controls->ok = dialogButton(*scope, "OK", submit);
        // The refresher derives all enabled states from inProgress, so changes to that flag should
        // go through setState to show up in the controls.
        ctx.onRebuild([flags, controls] {
          const bool enabled = !flags->inProgress;
          for (QWidget* w : std::initializer_list<QWidget*>{controls->link, controls->remember, controls->cancel,
                                                            controls->ok})
            if (w) w->setEnabled(enabled);
        });
        // The buttons and the dialog's own submit and cancel hooks share the same functions, so
        // both routes pass the same checks.
        return new CustomAlertDialog(*scope, {.content = content,
                                              .actions = {controls->cancel, controls->ok},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
      },
      false, false);
  try {
    co_await answer;
  } catch (const std::exception&) {
  }
  // Covers a dialog that ended by some way other than closeOnce.
  flags->closed = true;
}

}  // namespace

void showWaylandKeyboardInputWarningDialog(std::string id, std::string connectionId, std::shared_ptr<FFI> ffi,
                                           std::function<QCoro::Task<>()> onEnable) {
  // Without a session nothing is shown and onEnable is never called.
  if (!ffi) return;
  // The flow gets a plain pointer, so it doesn't keep the session alive and relies on the
  // session's scope ending it in time.
  ffi->sessionScope().spawn(runConsentDialog(std::move(id), std::move(connectionId), ffi.get(), std::move(onEnable)),
                            "wayland keyboard consent");
}

}  // namespace zr
