#pragma once
// The audit of a session's connection: the record id asked of the audit server
// when the peer's information arrives, and what the connection-end note needs
// of the session layer (which session objects exist, how a session reconnects).

#include "bridge/uuid.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>

namespace zr {

class DesktopTabController;
class FFI;
class FfiModel;
class WindowScope;

inline constexpr int kAuditGuidAttempts = 6;
// The wait before each further attempt, by the attempt just made (the last is never used).
inline constexpr std::chrono::seconds kAuditGuidWaits[kAuditGuidAttempts] = {
    std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(2),
    std::chrono::seconds(2), std::chrono::seconds(3), std::chrono::seconds(3)};

// The audit server's number for the kind of a session object (0 when it is gone).
int auditConnType(const FFI* ffi);

// The query address: every value percent-encoded, so that no value changes the query.
QUrl auditGuidQueryUrl(const std::string& auditServer, const std::string& peerId, const std::string& connSessionId,
                       int connType);

// Asks the audit server for the present connection's record id, with the waits
// above, and stores it in the core; it gives up on a non-200 answer, a replaced
// connection or after the last attempt, and never shows anything.
QCoro::Task<> queryAuditGuid(FfiModel& model, std::string peerId);

// Every session object of a window is known by its session id while it exists (it
// may outlive its window, so it is let go by its pointer, not by a call); the first
// one also puts the connection-end note into the window's locator.
void registerSessionObject(FFI& ffi);
FFI* findSessionObject(WindowScope& scope, const Uuid& sessionId);

// A tab page that holds a session object, whatever kind of page it is.
class SessionObjectPage {
public:
  virtual ~SessionObjectPage() = default;
  virtual const std::shared_ptr<FFI>& ffi() const = 0;
};

// Closing the session tab with key `id` of `controller`: true when the user cancelled
// the close in the note dialog.
// `controller` is read before the first await only.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(std::string id, DesktopTabController* controller);

}  // namespace zr
