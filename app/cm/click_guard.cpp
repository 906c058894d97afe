#include "cm/click_guard.h"

#include "cm/connection_list.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/options/options.h"
#include "foundation/util/log_line.h"
#include "session/ffi.h"

#include <algorithm>

namespace zr {

bool allowRemoteCMModification(FFI& ffi) {
  return option2bool("allow-remote-cm-modification", ffi.bind().mainGetLocalOption("allow-remote-cm-modification"));
}

namespace {

// Every wait resumes through `flows`, a scope of the session or one inside it.
QCoro::Task<bool> lookUp(FFI& ffi, Scope& flows, std::vector<int64_t> ids, int64_t clickMs) {
  // The core records an injected click just before the window sees it: give it the time to.
  co_await sleepFor(flows, std::chrono::milliseconds(kClickGuardMs));
  double latest = 0;
  for (int64_t id : ids) {
    // Both calls go out together, so that another check cannot come between them.
    auto check = guardedBy(flows, ffi.bind().cmCheckClickTime(int32_t(id)));
    auto get = guardedBy(flows, ffi.bind().cmGetClickTime());
    co_await std::move(check);
    latest = std::max(latest, co_await std::move(get));
  }
  co_return double(clickMs) - latest > double(kClickGuardMs);
}

QCoro::Task<> guard(FFI& ffi, Scope& flows, std::vector<int64_t> ids, std::function<void()> callback) {
  const int64_t t = flows.clock().nowMs();
  bool counts = false;
  try {
    auto answer = co_await withTimeout(flows, lookUp(ffi, flows, std::move(ids), t), kClickCheckLimit);
    counts = answer.value_or(false);
    if (!answer) logLine(lcCm, "a click check came too late; the click is dropped");
  } catch (const std::exception&) {
    logLine(lcCm, "a click check failed; the click is dropped");
  }
  if (counts) callback();
}

}  // namespace

QCoro::Task<bool> clickCounts(FFI& ffi, std::vector<int64_t> ids, int64_t clickMs) {
  return lookUp(ffi, ffi.sessionScope(), std::move(ids), clickMs);
}

void checkClickTime(FFI& ffi, std::vector<int64_t> ids, std::function<void()> callback) {
  checkClickTime(ffi, ffi.sessionScope(), std::move(ids), std::move(callback));
}

void checkClickTime(FFI& ffi, Scope& flows, std::vector<int64_t> ids, std::function<void()> callback) {
  if (allowRemoteCMModification(ffi)) {
    callback();
    return;
  }
  flows.spawn(guard(ffi, flows, std::move(ids), std::move(callback)), "checkClickTime");
}

}  // namespace zr
