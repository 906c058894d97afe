/*
 * Keeps a session tab's fold, hide and pin flags as observables in step with their stored options.
 * A switch flips its flag at once and writes to the core behind it; for fold and hide a failed
 * write turns the flag back. The pin is read when the object is built, while fold and hide wait
 * for init(), after which `initialized` tells observers that the reading is over.
 */
#include "remote/toolbar_state.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "remote/remote_log.h"

#include <nlohmann/json.hpp>

namespace zr {

namespace {
constexpr const char* kMenubarStateKey = "remoteMenubarState";
}  // namespace

ToolbarState::ToolbarState(WindowScope& scope) : scope_(scope) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  if (ffi && ffi->hasBind()) pin_.set(readToolbarPin(ffi->bind().getLocalFrondOption(kMenubarStateKey)));
}

QCoro::Task<> ToolbarState::init(Uuid sessionId) {
  // A call made while another is still reading returns at once and does not wait for it.
  if (initialized() || isInitializing_) co_return;
  isInitializing_ = true;
  std::exception_ptr failure;
  try {
    Corvidex& bind = scope_.get<PlatformFFI>().bind();
    auto folded = bind.sessionGetToggleOption(sessionId, "collapse_toolbar");
    auto hidden = bind.sessionGetToggleOption(sessionId, "hide-toolbar");
    // Both reads are already under way. Neither flag is set until both have answered, so a failure
    // leaves both as they were.
    const std::optional<bool> f = co_await folded;
    const std::optional<bool> h = co_await hidden;
    collapse.set(f.value_or(false));
    hide.set(h.value_or(false));
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  isInitializing_ = false;
  // Set after a failure too, or a toolbar that waits for it would not show.
  initialized.set(true);
  if (failure) std::rethrow_exception(failure);
}

namespace {
// The displayed flag flips at once; when the core refuses the flip, the flag
// goes back, so that the shown and the stored state never part.
QCoro::Task<> flipWithCore(CoreFuture<void> write, Observable<bool>* flag, bool shown, std::string what) {
  try {
    co_await write;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << QString::fromStdString("Failed to toggle " + what + ": ") + e.what();
    if ((*flag)() == shown) flag->set(!shown);
  }
}
}  // namespace

void ToolbarState::switchCollapse(const Uuid& sessionId) {
  auto write = scope_.get<PlatformFFI>().bind().sessionToggleOption(sessionId, "collapse_toolbar");
  collapse.set(!collapse());
  scope_.spawn(flipWithCore(std::move(write), &collapse, collapse(), "collapse_toolbar"), "collapse_toolbar");
}

void ToolbarState::switchHide(const Uuid& sessionId) {
  auto write = scope_.get<PlatformFFI>().bind().sessionToggleOption(sessionId, "hide-toolbar");
  hide.set(!hide());
  scope_.spawn(flipWithCore(std::move(write), &hide, hide(), "hide-toolbar"), "hide-toolbar");
}

void ToolbarState::switchPin() {
  pin_.set(!pin_());
  const std::string value = nlohmann::ordered_json{{"pin", pin_()}}.dump();
  spawnCall(scope_, scope_.get<PlatformFFI>().bind().setLocalFrondOption(kMenubarStateKey, value),
            "remoteMenubarState");
}

}  // namespace zr
