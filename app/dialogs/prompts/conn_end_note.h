#pragma once
// The note asked for at the end of an audited connection: whether to ask, the
// note dialog (over the close confirmation or the message that ended the
// connection), and the note sent to the API server's "/api/audit".
//
// The session layer puts a `ConnEndNote` in the window's locator (it knows the
// session objects and how to reconnect); without one no note is ever asked for.

#include "dialogs/manager/msgbox.h"
#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <QPlainTextEdit>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace zr {

class OverlayDialogManager;
class WindowScope;

inline constexpr const char* kAllowAskForNoteKey = "allow-ask-for-note";
inline constexpr int kNoteMaxLength = 256;
inline constexpr std::chrono::seconds kNoteRequestLimit{6};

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

// Whether a note is due for a session that exists: the option is on, the connection
// is audited, its record is known and has no note yet; when the controlling user
// closes, only if closing this view ends the session.
bool noteWantedAtEndOfConnection(WindowScope& scope, const Uuid& sessionId, bool closedByControlling);

// The note dialog itself (no check whether it is due). `reconnect` serves the
// "Retry" and "Connect via relay" buttons of a relay hint.
QCoro::Task<bool> showConnEndNoteDialog(OverlayDialogManager& dialogManager, Uuid sessionId,
                                        std::optional<std::string> type, std::optional<std::string> title,
                                        std::optional<std::string> text, ReconnectHandler reconnect);

// The multi-line note field: Enter adds a line break (the keypad's Enter is left to
// the dialog), Escape runs `onEscape`, at most 256 characters with a counter.
class NoteTextField : public QWidget {
  Q_OBJECT
public:
  NoteTextField(WindowScope& scope, std::function<void()> onEscape, QWidget* parent = nullptr);
  QPlainTextEdit* edit() const { return edit_; }
  QString text() const { return edit_->toPlainText(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;

private:
  void limit();
  QPlainTextEdit* edit_;
  QLabel* counter_;
  std::function<void()> onEscape_;
};
QWidget* buildNoteTextField(WindowScope& scope, std::function<void()> onEscape);

// PUT {"guid", "note"} to the API server's "/api/audit"; the outcome is only logged.
QCoro::Task<> updateAuditNoteByGuid(WindowScope& scope, std::string guid, std::string note);

}  // namespace zr
