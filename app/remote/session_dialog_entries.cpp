/*
 * Builds the menu entries that open a session's dialogs, leaving out those that the session's
 * permissions or the account setting rule out, and starts the restart dialog. Each entry holds a
 * weak reference and locks it when chosen, so an entry kept after its session has gone does
 * nothing. The restart dialog runs as a flow of the session's own scope.
 */
#include "remote/session_dialog_entries.h"

#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "remote/session_dialogs.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

namespace zr {

std::vector<SessionDialogEntry> sessionDialogEntries(WindowScope& scope, const std::shared_ptr<FFI>& ffi) {
  std::vector<SessionDialogEntry> entries;
  if (!ffi) return entries;
  std::weak_ptr<FFI> weak = ffi;
  const auto& perms = ffi->ffiModel->permissions();
  auto keyboard = perms.find("keyboard");
  // A missing keyboard permission counts as granted; an explicit false or view-only mode withdraws
  // OS Password and Switch Sides.
  const bool control = (keyboard == perms.end() || keyboard->second) && !ffi->ffiModel->viewOnly();
  if (control)
    entries.push_back({"OS Password", [weak] {
                         // Login is true, so OK also types the password; nullopt makes the dialog
                         // load the stored one.
                         if (auto f = weak.lock())
                           showSetOSPassword(f->sessionId, true, f->dialogManager(), std::nullopt);
                       }});
  entries.push_back({"Custom Image Quality", [weak] {
                       if (auto f = weak.lock()) customImageQualityDialog(f->sessionId, f->id, f);
                     }});
  entries.push_back({"Trackpad speed", [weak] {
                       if (auto f = weak.lock()) trackpadSpeedDialog(f->sessionId, f);
                     }});
  if (!bindOf(scope).isDisableAccount())
    entries.push_back({"Note", [weak] {
                         if (auto f = weak.lock()) showAuditDialog(f);
                       }});
  if (control)
    entries.push_back({"Switch Sides", [weak] {
                         if (auto f = weak.lock())
                           showConfirmSwitchSidesDialog(f->sessionId, f->id, f->dialogManager());
                       }});
  return entries;
}

void openRestartDialog(const std::shared_ptr<FFI>& ffi) {
  if (!ffi) return;
  ffi->sessionScope().spawn(showRestartRemoteDevice(ffi->pi(), ffi->id, ffi->sessionId, ffi->dialogManager()),
                            "restart dialog");
}

}  // namespace zr
