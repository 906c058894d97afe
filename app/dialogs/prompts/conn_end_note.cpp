/*
 * Asks the user for a note when a connection ends, sends it to the API server and remembers
 * whether to ask again. The checks at the end of a connection either consult the scope's
 * ConnEndNote hooks or query the core directly. The dialog's handlers share one NoteDialogState
 * and start a save as a spawned task, which waits for the request up to a limit, closes the dialog
 * and may then reconnect. NoteTextField limits the text and sorts out the keys for line break,
 * submit and cancel.
 */
#include "dialogs/prompts/conn_end_note.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/http/http_service.h"
#include "foundation/options/options.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/util/log_line.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zr {

namespace {

bool askForNote(WindowScope& scope) {
  return option2bool(kAllowAskForNoteKey, bindOf(scope).mainGetLocalOption(kAllowAskForNoteKey));
}

// Goes through the scope's Options when one is registered, and writes the converted text straight
// to the core only without it.
QCoro::Task<> storeAskForNote(WindowScope& scope, bool on) {
  if (auto options = scope.locator().tryFind<Options>()) {
    co_await options->mainSetLocalBoolOption(kAllowAskForNoteKey, on);
    co_return;
  }
  co_await bindOf(scope).mainSetLocalOption(kAllowAskForNoteKey, bool2option(kAllowAskForNoteKey, on, false));
}

// Held by shared pointer in the handlers and in the running saves, because a save can outlast the
// dialog.
struct NoteDialogState {
  // The dialog's field, read by the flows its handlers start before their first await.
  NoteTextField* field = nullptr;
  bool askAgain = false;
  // While set, the dialog offers no checkbox and saveNote leaves the stored choice alone.
  bool fixed = false;
  bool inProgress = false;
};

// Sends the note (when there is one) within its limit and stores the ask-again choice.
QCoro::Task<> saveNote(WindowScope* scope, std::shared_ptr<NoteDialogState> state, Uuid sessionId,
                       std::function<void(std::function<void()>)> setState) {
  // The flag is not cleared again, so one dialog sends its note at most once and a later call
  // returns here at once.
  if (state->inProgress) co_return;
  setState([state] { state->inProgress = true; });
  // The text is copied before the first await: the field belongs to the dialog, which can be
  // closed while the request runs.
  const std::string note = state->field ? state->field->text().toStdString() : std::string();
  // An empty note sends nothing, but the ask-again choice below is still stored, as it is after a
  // timeout.
  if (!note.empty()) {
    const std::string guid = bindOf(*scope).sessionGetAuditGuid(sessionId);
    // The request runs on past the limit; only the wait for it ends.
    const bool finished = co_await withTimeout(*scope, updateAuditNoteByGuid(*scope, guid, note), kNoteRequestLimit);
    if (!finished) logLine(lcDialogs, "updateAuditNoteByGuid timeout after 6s");
  }
  if (!state->fixed) co_await storeAskForNote(*scope, state->askAgain);
}

// Saves, then closes with `result`, then runs `after`.
QCoro::Task<> saveThenClose(WindowScope* scope, std::shared_ptr<NoteDialogState> state, Uuid sessionId,
                            std::function<void(std::function<void()>)> setState,
                            std::function<void(std::optional<bool>)> close, bool result, std::function<void()> after) {
  co_await saveNote(scope, state, sessionId, setState);
  close(result);
  if (after) after();
}

}  // namespace

// Answers false when the scope has no ConnEndNote or its hook is unset, so a window without the
// feature doesn't ask.
bool allowAskForNoteAtEndOfConnection(WindowScope& scope, const Uuid& sessionId, bool closedByControlling) {
  auto note = scope.locator().tryFind<ConnEndNote>();
  return note && note->allowAsk && note->allowAsk(sessionId, closedByControlling);
}

// The texts are taken by value because a coroutine can run on after its caller's arguments are
// gone. The manager is a reference and must live until the hook's task ends.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(OverlayDialogManager& dialogManager, Uuid sessionId,
                                                      std::optional<std::string> type, std::optional<std::string> title,
                                                      std::optional<std::string> text) {
  auto note = dialogManager.scope().locator().tryFind<ConnEndNote>();
  if (!note || !note->showCloseCanceled) co_return false;
  co_return co_await note->showCloseCanceled(dialogManager, sessionId, std::move(type), std::move(title),
                                             std::move(text));
}

// Each test can only rule the note out: the option is off, there is no audit server or GUID, or
// the session already has a note. When the controlling side closes, the core's answer on whether
// this really ends the session decides; otherwise the result is true.
bool noteWantedAtEndOfConnection(WindowScope& scope, const Uuid& sessionId, bool closedByControlling) {
  if (!askForNote(scope)) return false;
  Corvidex& core = bindOf(scope);
  if (core.sessionGetAuditServerSync(sessionId, "conn").empty()) return false;
  if (core.sessionGetAuditGuid(sessionId).empty()) return false;
  if (!core.sessionGetLastAuditNote(sessionId).empty()) return false;
  return closedByControlling ? core.willSessionCloseCloseSession(sessionId) : true;
}

// Gives true when the user cancels or chooses to reconnect, and false after a submit or when the
// dialog ends without a result.
QCoro::Task<bool> showConnEndNoteDialog(OverlayDialogManager& dialogManager, Uuid sessionId,
                                        std::optional<std::string> type, std::optional<std::string> title,
                                        std::optional<std::string> text, ReconnectHandler reconnect) {
  WindowScope& scope = dialogManager.scope();
  // A missing type means the user asked to close, which brings the confirmation text and the
  // Cancel button; a type means a message about the connection is shown instead.
  const bool closedByControlling = !type.has_value();
  // Must come before show, or it would dismiss the new dialog too.
  dialogManager.dismissAll();
  auto state = std::make_shared<NoteDialogState>();
  state->askAgain = askForNote(scope);
  state->fixed = bindOf(scope).mainIsOptionFixed(kAllowAskForNoteKey);
  const std::string t = type.value_or("");
  // Becomes null if the manager is destroyed while a save is running, and the reconnect is then
  // skipped.
  QPointer<OverlayDialogManager> dm(&dialogManager);
  WindowScope* s = &scope;

  // The builder may use this coroutine's locals by reference, but the handlers copy what they
  // need, since the tasks they spawn can run on after the dialog has closed.
  auto future = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto setState = ctx.setState;
    auto cancel = [close] { close(true); };
    // A second submit while the first save runs closes at once; that save finishes on its own.
    auto submit = [s, state, sessionId, setState, close] {
      if (state->inProgress) {
        close(false);
        return;
      }
      s->spawn(saveThenClose(s, state, sessionId, setState, close, false, {}), "note submit");
    };
    // Closes with true, as Cancel does, but only after the save. The handler runs last, so the
    // dialog is already closed when the new attempt starts.
    auto reconnectWith = [s, state, sessionId, setState, close, dm, reconnect](bool forceRelay) {
      std::function<void()> after = [dm, reconnect, sessionId, forceRelay] {
        if (dm && reconnect) reconnect(*dm, sessionId, forceRelay);
      };
      s->spawn(saveThenClose(s, state, sessionId, setState, close, true, after), "note then reconnect");
    };

    auto* content = new QWidget;
    content->setObjectName("connEndNote");
    content->setFixedWidth(350);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(closedByControlling
                          ? msgboxContent(scope, "info", "Close", "Are you sure to close the connection?")
                          : msgboxContent(scope, t, title.value_or(""), text.value_or("")));
    layout->addSpacing(16);
    auto* field = new NoteTextField(scope, cancel);
    field->setObjectName("noteField");
    field->setFixedHeight(120);
    state->field = field;
    layout->addWidget(field);
    QCheckBox* askAgain = nullptr;
    if (!state->fixed) {
      layout->addSpacing(8);
      askAgain = new QCheckBox(qtranslate(scope, "note-at-conn-end-tip"));
      askAgain->setObjectName("noteAskAgain");
      QFont f = askAgain->font();
      f.setPixelSize(13);
      askAgain->setFont(f);
      askAgain->setChecked(state->askAgain);
      // Using content as the context object ends the connection together with the dialog's
      // widgets.
      QObject::connect(askAgain, &QCheckBox::toggled, content,
                       [state, setState](bool on) { setState([state, on] { state->askAgain = on; }); });
      layout->addWidget(askAgain);
    }
    auto* progress = new QProgressBar;
    progress->setObjectName("noteProgress");
    // An empty range makes Qt show a busy bar without a percentage, as the length of the save is
    // unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->hide();
    layout->addWidget(progress);
    layout->addSpacing(4);

    auto* ok = dialogButton(scope, "OK", submit);
    std::vector<QWidget*> actions{ok};
    // "relay-hint" adds Retry only, while "relay-hint2" adds both Retry and the relay button.
    // Other types get neither.
    if (t == "relay-hint" || t == "relay-hint2")
      actions.push_back(dialogButton(scope, "Retry", [reconnectWith] { reconnectWith(false); }));
    if (t == "relay-hint2")
      actions.push_back(dialogButton(scope, "Connect via relay", [reconnectWith] { reconnectWith(true); }));
    QPushButton* cancelButton = nullptr;
    if (closedByControlling) {
      cancelButton = dialogButton(scope, "Cancel", cancel, true);
      actions.push_back(cancelButton);
    }
    // Brings the widgets in line with the shared state. Disabling OK doesn't stop the dialog's own
    // onSubmit, which is why submit checks inProgress itself.
    ctx.onRebuild([state, ok, cancelButton, progress] {
      ok->setEnabled(!state->inProgress);
      if (cancelButton) cancelButton->setEnabled(!state->inProgress);
      progress->setVisible(state->inProgress);
    });
    return new CustomAlertDialog(scope, {.content = content,
                                         .actions = actions,
                                         .contentMaxWidth = 350,
                                         .onSubmit = submit,
                                         .onCancel = cancel});
  });
  const std::optional<bool> result = co_await future;
  co_return result.value_or(false);
}

NoteTextField::NoteTextField(WindowScope& scope, std::function<void()> onEscape, QWidget* parent)
    : QWidget(parent), edit_(new QPlainTextEdit(this)), counter_(new QLabel(this)), onEscape_(std::move(onEscape)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  edit_->setObjectName("noteEdit");
  edit_->setPlaceholderText(qtranslate(scope, "input note here"));
  edit_->setTabChangesFocus(true);
  edit_->setStyleSheet("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 8px; padding: 12px; }");
  const int line = edit_->fontMetrics().lineSpacing();
  // Leaves room for five lines plus the style's 12 pixels of padding above and below: with 16
  // pixel lines, 5 * 16 + 24 = 104.
  edit_->setMinimumHeight(5 * line + 24);
  edit_->installEventFilter(this);
  counter_->setObjectName("noteCounter");
  counter_->setAlignment(Qt::AlignRight);
  layout->addWidget(edit_, 1);
  layout->addWidget(counter_);
  connect(edit_, &QPlainTextEdit::textChanged, this, &NoteTextField::limit);
  // Writes the counter once for the empty field, before any change signal has come.
  limit();
}

// Cuts from the end, so typing into the middle of a full note pushes its last characters out.
// Lengths are in QString's UTF-16 units, not bytes.
void NoteTextField::limit() {
  QString text = edit_->toPlainText();
  if (text.size() > kNoteMaxLength) {
    QTextCursor c = edit_->textCursor();
    // The cursor is noted before setPlainText resets it to the start, and clamped because its old
    // place may lie in the part cut off.
    const int pos = std::min<int>(c.position(), kNoteMaxLength);
    text.truncate(kNoteMaxLength);
    // Without the blocker setPlainText would emit textChanged and call limit again from within
    // itself.
    QSignalBlocker block(edit_);
    edit_->setPlainText(text);
    c = edit_->textCursor();
    c.setPosition(pos);
    edit_->setTextCursor(c);
  }
  counter_->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kNoteMaxLength));
}

// Returning true keeps a key from the editor. Releases are taken along with presses, so the editor
// doesn't get half of a pair.
bool NoteTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool keypad = key->modifiers().testFlag(Qt::KeypadModifier);
  if (key->key() == Qt::Key_Return && !keypad) {
    if (event->type() == QEvent::KeyPress) {
      // The line break goes in at the selection's base; the selection stays text.
      QTextCursor c = edit_->textCursor();
      // The anchor has to be read first, since clearSelection moves it to the cursor. With a
      // selection dragged from 3 to 7, the break goes in at 3 and the selected text is kept.
      const int base = c.anchor();
      c.clearSelection();
      c.setPosition(base);
      c.insertText("\n");
      edit_->setTextCursor(c);
    }
    return true;
  }
  if (key->key() == Qt::Key_Escape) {
    if (event->type() == QEvent::KeyPress && onEscape_) onEscape_();
    return true;
  }
  // The keypad's key usually arrives as Key_Enter; a Key_Return with the keypad modifier is
  // treated the same.
  if (key->key() == Qt::Key_Enter || (key->key() == Qt::Key_Return && keypad)) {
    // Handed to the dialog, which submits.
    if (parentWidget()) QCoreApplication::sendEvent(parentWidget(), event);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// This widget only wraps the editor, so the focus goes to the inner field and the user can type at
// once.
void NoteTextField::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  edit_->setFocus(Qt::OtherFocusReason);
}

QWidget* buildNoteTextField(WindowScope& scope, std::function<void()> onEscape) {
  return new NoteTextField(scope, std::move(onEscape));
}

// Owns copies of its texts because it may run on after the caller has stopped waiting. Failures
// are logged and not passed on, so a finished task doesn't mean the note was stored.
QCoro::Task<> updateAuditNoteByGuid(WindowScope& scope, std::string guid, std::string note) {
  // The note is the user's own text: it is never logged.
  logLine(lcDialogs,
          "Updating audit note for GUID: " + redactText(guid) + ", note of " + std::to_string(note.size()) + " bytes");
  try {
    Corvidex& core = bindOf(scope);
    std::string api = co_await core.mainGetApiServer();
    while (!api.empty() && (api.back() == ' ' || api.back() == '/')) api.pop_back();
    // Trailing spaces and slashes are gone by now, so the path is joined with a single slash, and
    // a setting made of nothing else ends here.
    if (api.empty()) {
      logLine(lcDialogs, "API server is empty, cannot update audit note");
      co_return;
    }
    const QUrl url(QString::fromStdString(api + "/api/audit"));
    // The exception goes to this function's own handler below, which logs it and ends the task
    // normally.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
      throw std::invalid_argument("the API server is not a web address");
    HttpHeaders headers;
    if (mayCarryCredentials(url))
      headers = getHttpHeaders(core);
    else
      logLine(lcDialogs, "The API server is not an https address: the note goes without the sign-in token");
    // Set after the branch above, which would otherwise replace the whole header set and lose it.
    headers["Content-Type"] = "application/json";
    // Building the body as JSON escapes quotes and line breaks in the user's text.
    const std::string body = nlohmann::ordered_json{{"guid", guid}, {"note", note}}.dump();
    HttpService http(scope);
    const HttpResponse response = co_await http.sendRequest(url, HttpMethod::put, headers, body);
    // Only status 200 counts as success. Other replies are logged with the body redacted, and
    // there is no second try.
    if (response.statusCode == 200)
      logLine(lcDialogs, "Successfully updated audit note for GUID: " + redactText(guid));
    else
      logLine(lcDialogs, "Failed to update audit note. Status: " + std::to_string(response.statusCode) +
                             ", Body: " + redactText(response.body));
  } catch (const std::exception& e) {
    logLine(lcDialogs, "Error updating audit note: " + exceptionText(e));
  }
}

}  // namespace zr
