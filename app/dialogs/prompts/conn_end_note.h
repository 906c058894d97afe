#pragma once
// What the prompts and the session's message boxes need of the note asked for
// at the end of a connection. The note dialog stands in the window's locator
// once it is built; until then no note is ever asked for.

#include "uuid.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class OverlayDialogManager;
class WindowScope;

struct ConnEndNote {
  std::function<bool(const Uuid& sessionId, bool closedByControlling)> allowAsk;
  // True when the user cancelled the close.
  std::function<QCoro::Task<bool>(OverlayDialogManager& dialogManager, Uuid sessionId, std::optional<std::string> type,
                                  std::optional<std::string> title, std::optional<std::string> text)>
      showCloseCanceled;
};

bool allowAskForNoteAtEndOfConnection(WindowScope& scope, const Uuid& sessionId, bool closedByControlling);
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(OverlayDialogManager& dialogManager, Uuid sessionId,
                                                      std::optional<std::string> type = std::nullopt,
                                                      std::optional<std::string> title = std::nullopt,
                                                      std::optional<std::string> text = std::nullopt);

}  // namespace zr
