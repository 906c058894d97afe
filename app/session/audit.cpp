/*
 * Finds the audit record id of a session's connection and links the connection-end note to the
 * session objects of a window. Each window's locator holds a registry from session id to session
 * object; registering a session also installs the note, whose callbacks look sessions up there
 * again by id. The query polls the audit server with growing waits and stores the id in the core.
 * Closing a tab goes from the tab's page to its session object and then to the note dialog.
 */
#include "session/audit.h"

#include "dialogs/prompts/conn_end_note.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/remote_session.h"
#include "session/session_log.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/http/http_service.h"
#include "foundation/options/options.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/util/log_line.h"

#include <map>

namespace zr {

namespace {

std::string encoded(const std::string& value) {
  // Reserved characters are escaped, so "a&b=1" becomes "a%26b%3D1" and cannot start a new query
  // parameter.
  return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

QCoro::Task<bool> showNoteIfDue(WindowScope& scope, OverlayDialogManager& dm, Uuid sessionId,
                                std::optional<std::string> type, std::optional<std::string> title,
                                std::optional<std::string> text);

// The session objects of one window by session id.
struct SessionObjects {
  // A QPointer turns null when its object is destroyed. Dead entries therefore stay in the map as
  // nulls until the next registration removes them.
  std::map<std::string, QPointer<FFI>> byId;
};

void installConnEndNote(WindowScope& scope) {
  // A note already in the locator is kept, whoever put it there.
  if (scope.locator().isRegistered<ConnEndNote>()) return;
  auto note = std::make_shared<ConnEndNote>();
  // The callbacks hold a plain pointer to the scope, so they must not be called after the scope is
  // gone.
  WindowScope* s = &scope;
  note->allowAsk = [s](const Uuid& sessionId, bool closedByControlling) {
    return findSessionObject(*s, sessionId) != nullptr &&
           noteWantedAtEndOfConnection(*s, sessionId, closedByControlling);
  };
  note->showCloseCanceled = [s](OverlayDialogManager& dm, Uuid sessionId, std::optional<std::string> type,
                                std::optional<std::string> title,
                                std::optional<std::string> text) -> QCoro::Task<bool> {
    // The lambda passes the task on and is no coroutine itself, so nothing depends on its captures
    // once it has returned.
    return showNoteIfDue(*s, dm, sessionId, std::move(type), std::move(title), std::move(text));
  };
  scope.locator().put(note);
}

// The note dialog when a note is due, with the session's own reconnect behind its buttons. The
// manager is used before the first await only.
QCoro::Task<bool> showNoteIfDue(WindowScope& scope, OverlayDialogManager& dm, Uuid sessionId,
                                std::optional<std::string> type, std::optional<std::string> title,
                                std::optional<std::string> text) {
  if (!allowAskForNoteAtEndOfConnection(scope, sessionId, !type.has_value())) co_return false;
  WindowScope* s = &scope;
  ReconnectHandler reconnect = [s](OverlayDialogManager& m, const Uuid& id, bool forceRelay) {
    // Looked up when the button is used, not captured beforehand: the session may have ended while
    // the dialog was open, and then nothing happens.
    if (FFI* ffi = findSessionObject(*s, id)) ffi->ffiModel->reconnect(m, id, forceRelay);
  };
  co_return co_await showConnEndNoteDialog(dm, sessionId, std::move(type), std::move(title), std::move(text),
                                           std::move(reconnect));
}

}  // namespace

// These numbers differ from the ConnType index: portForward (2) and rdp (3) both give 2,
// viewCamera (4) gives 3 and terminal (5) gives 4. connTypeIndex cannot be used in its place.
int auditConnType(const FFI* ffi) {
  if (!ffi) return 0;
  switch (ffi->connType) {
    case ConnType::defaultConn:
      return 0;
    case ConnType::fileTransfer:
      return 1;
    case ConnType::portForward:
    case ConnType::rdp:
      return 2;
    case ConnType::viewCamera:
      return 3;
    case ConnType::terminal:
      return 4;
  }
  return 0;
}

QUrl auditGuidQueryUrl(const std::string& auditServer, const std::string& peerId, const std::string& connSessionId,
                       int connType) {
  // The server address is used as it is and gets its "?" here, so it must not carry a query of its
  // own.
  const std::string text = auditServer + "?id=" + encoded(peerId) + "&session_id=" + encoded(connSessionId) +
                           "&conn_type=" + std::to_string(connType);
  return QUrl(QString::fromStdString(text), QUrl::TolerantMode);
}

// The model is read only before the first wait; afterwards the coroutine works with its copies and
// the two scopes. The peer id is taken by value so that it lives as long as the coroutine.
QCoro::Task<> queryAuditGuid(FfiModel& model, std::string peerId) {
  WindowScope& scope = model.scope();
  SessionScope& session = model.sessionScope();
  const Uuid sessionId = model.sessionId;
  try {
    Corvidex& core = session.bind();
    if (core.isDisableAccount()) co_return;
    if (core.sessionGetAuditServerSync(sessionId, "conn/active").empty()) co_return;
    if (!option2bool(kAllowAskForNoteKey, core.mainGetLocalOption(kAllowAskForNoteKey))) co_return;
    if (!core.sessionGetAuditGuid(sessionId).empty()) {
      logLine(lcSession, "Get cached audit GUID");
      co_return;
    }
    const std::string audit = core.sessionGetAuditServerSync(sessionId, "conn/active");
    if (audit.empty()) co_return;
    // Identifies the connection the query was started for; the loop compares against it.
    const std::string initial = core.sessionGetConnSessionId(sessionId);
    const int connType = auditConnType(&model.parent());
    for (int attempt = 1; attempt <= kAuditGuidAttempts; ++attempt) {
      // Attempt 2 waits kAuditGuidWaits[0], 1 s, and attempt 6 waits entry 4, 3 s, which makes 9 s
      // of waiting in all. The wait stands outside the inner try, so an exception from it ends the
      // whole query.
      if (attempt > 1) co_await sleepFor(session, kAuditGuidWaits[attempt - 2]);
      // Read again after each wait, since a reconnect can replace the connection and the record
      // found would then belong to another one.
      const std::string connSessionId = core.sessionGetConnSessionId(sessionId);
      if (connSessionId != initial) {
        logLine(lcSession, "connSessionId changed, stopping audit GUID query");
        co_return;
      }
      const QUrl url = auditGuidQueryUrl(audit, peerId, connSessionId, connType);
      logLine(lcSession,
              "Querying audit GUID, attempt " + std::to_string(attempt) + "/" + std::to_string(kAuditGuidAttempts));
      // An exception in here, from the request or the parsing, costs one attempt and the loop goes
      // on. The co_return statements inside end the query for good.
      try {
        HttpHeaders headers;
        // The sign-in token goes only where it cannot be read on the way.
        if (mayCarryCredentials(url))
          headers = getHttpHeaders(core);
        else
          logLine(lcSession, "The audit server is not an https address: the query goes without the sign-in token");
        // Set after the branch above, because assigning the result of getHttpHeaders replaces the
        // whole set of headers.
        headers["Content-Type"] = "application/json";
        // A request of the window, awaited through the session's scope.
        auto request = http::get(scope, url, headers);
        const HttpResponse response = co_await guardedBy(session, std::move(request));
        if (response.statusCode != 200) {
          logLine(lcSession, "Failed to query audit GUID. Status: " + std::to_string(response.statusCode) +
                                 ", Body: " + redactText(response.body));
          co_return;
        }
        const OJson answer = parseOutsideJson(response.body, kLargeJsonBytes);
        // A non-empty text is the id. Null or an empty text means that the record does not exist
        // yet, so the next attempt follows.
        if (answer.is_string() && !answer.get<std::string>().empty()) {
          co_await core.sessionSetAuditGuid(sessionId, answer.get<std::string>());
          logLine(lcSession, "Successfully retrieved audit GUID");
          co_return;
        }
        // Caught by the inner handler, so an answer of another kind is logged and tried again.
        if (!answer.is_null() && !answer.is_string()) throw std::runtime_error("the answer is not a JSON text");
        logLine(lcSession, "No audit GUID yet (attempt " + std::to_string(attempt) + ")");
      } catch (const std::exception& e) {
        logLine(lcSession, "Error querying audit GUID (attempt " + std::to_string(attempt) + "): " + exceptionText(e));
      }
    }
    logLine(lcSession, "Failed to retrieve audit GUID after " + std::to_string(kAuditGuidAttempts) + " attempts");
  } catch (const std::exception& e) {
    logLine(lcSession, "Error in _queryAuditGuid: " + exceptionText(e));
  }
}

void registerSessionObject(FFI& ffi) {
  WindowScope& scope = ffi.scope();
  auto objects = scope.locator().tryFind<SessionObjects>();
  if (!objects) objects = scope.locator().put(std::make_shared<SessionObjects>());
  // erase returns the next valid iterator; advancing an erased one would be undefined. Pruning
  // here keeps the map from growing with every session ever opened.
  for (auto it = objects->byId.begin(); it != objects->byId.end();) it = it->second ? std::next(it) : objects->byId.erase(it);
  // Registering the same id again replaces the earlier object.
  objects->byId[ffi.sessionId.toString()] = &ffi;
  installConnEndNote(scope);
}

FFI* findSessionObject(WindowScope& scope, const Uuid& sessionId) {
  auto objects = scope.locator().tryFind<SessionObjects>();
  if (!objects) return nullptr;
  auto it = objects->byId.find(sessionId.toString());
  // Null for an unknown id and equally for a session whose object has been destroyed.
  return it == objects->byId.end() ? nullptr : it->second.data();
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(std::string id, DesktopTabController* controller) {
  try {
    if (!controller) throw std::runtime_error("the tab controller is gone");
    const auto& tabs = controller->state().tabs;
    auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const TabInfo& t) { return t.key == id; });
    if (tab == tabs.end()) throw std::runtime_error("no tab " + id);
    QWidget* page = tab->page;
    auto* session = dynamic_cast<SessionObjectPage*>(page);
    // The page may be the session page itself or only contain it; findChildren searches all levels
    // and the first match is taken.
    if (!session && page)
      for (QWidget* child : page->findChildren<QWidget*>())
        if ((session = dynamic_cast<SessionObjectPage*>(child))) break;
    if (!session || !session->ffi()) throw std::runtime_error("the tab's page has no session object");
    // A copy of the shared pointer, so the session object outlives the wait for the dialog even if
    // the page goes away.
    std::shared_ptr<FFI> ffi = session->ffi();
    co_return co_await showConnEndAuditDialogCloseCanceled(ffi->dialogManager(), ffi->sessionId);
  } catch (const std::exception& e) {
    logLine(lcSession, "Failed to show audit dialog: " + exceptionText(e));
  }
  // Any failure counts as not cancelled, so a broken lookup does not keep the tab from closing.
  co_return false;
}

}  // namespace zr
