#include "foundation/ffi/session_scope.h"

#include "foundation/ffi/platform_ffi.h"

namespace zr {

SessionScope::SessionScope(WindowScope& window, Uuid sessionId)
    : Scope(window, "session " + sessionId.toString()),
      window_(window),
      sessionId_(std::move(sessionId)),
      // Looked up at each call: a window may take its bridge after its sessions were built.
      bind_([&window]() -> Corvidex& { return window.get<PlatformFFI>().bind(); }, guard()) {}

PlatformFFI& SessionScope::platformFFI() const { return window_.get<PlatformFFI>(); }

}  // namespace zr
