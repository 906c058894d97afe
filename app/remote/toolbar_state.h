#pragma once
// A session tab's toolbar state: pinned, folded and hidden. The tab menu and the
// session's shortcuts switch it; the toolbar shows it.

#include <memory>
#include "foundation/core/observable.h"
#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace zr {

class WindowScope;

class ToolbarState : public std::enable_shared_from_this<ToolbarState> {
public:
  // Reads the machine-wide pin from the local option "remoteMenubarState".
  explicit ToolbarState(WindowScope& scope);

  bool pin() const { return pin_(); }
  Observable<bool>& pinned() { return pin_; }
  Observable<bool> collapse{false};
  Observable<bool> hide{false};
  Observable<bool> initialized{false};

  // Reads the session's stored fold and hide state once; a failure is passed on.
  QCoro::Task<> init(Uuid sessionId);
  void switchCollapse(const Uuid& sessionId);
  void switchHide(const Uuid& sessionId);
  void switchPin();

private:
  WindowScope& scope_;
  Observable<bool> pin_{false};
  bool isInitializing_ = false;
};

// The pin stored in "remoteMenubarState"; false for an empty or unreadable text.
bool readToolbarPin(const std::string& stored);

}  // namespace zr
