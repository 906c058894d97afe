#pragma once
// The scope of one session inside its window: the session object owns it, and its
// models run their flows, timers and core calls through it, so that closing the
// session ends them while its objects still exist.

#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "bridge/corvidex_scoped.h"
#include "bridge/uuid.h"

namespace zr {

class PlatformFFI;

class SessionScope : public Scope {
public:
  SessionScope(WindowScope& window, Uuid sessionId);

  WindowScope& window() const { return window_; }
  const Uuid& sessionId() const { return sessionId_; }
  // The window's core loader (frame buffers, textures, the window's own calls).
  PlatformFFI& platformFFI() const;
  // The window's bridge; the futures and streams it answers resume through this scope.
  Corvidex& bind() const { return bind_; }

private:
  WindowScope& window_;
  Uuid sessionId_;
  mutable ScopedCorvidex bind_;
};

}  // namespace zr
