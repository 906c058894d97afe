#include "conn_end_note.h"

#include "core/window_scope.h"
#include "overlay_dialog_manager.h"

namespace zr {

bool allowAskForNoteAtEndOfConnection(WindowScope& scope, const Uuid& sessionId, bool closedByControlling) {
  auto note = scope.locator().tryFind<ConnEndNote>();
  return note && note->allowAsk && note->allowAsk(sessionId, closedByControlling);
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(OverlayDialogManager& dialogManager, Uuid sessionId,
                                                      std::optional<std::string> type, std::optional<std::string> title,
                                                      std::optional<std::string> text) {
  auto note = dialogManager.scope().locator().tryFind<ConnEndNote>();
  if (!note || !note->showCloseCanceled) co_return false;
  co_return co_await note->showCloseCanceled(dialogManager, sessionId, std::move(type), std::move(title),
                                             std::move(text));
}

}  // namespace zr
