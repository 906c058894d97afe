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

QCoro::Task<bool> lookUp(FFI& ffi, std::vector<int64_t> ids, int64_t clickMs) {
  // The core records an injected click just before the window sees it: give it the time to.
  co_await sleepFor(ffi.sessionScope(), std::chrono::milliseconds(kClickGuardMs));
  double latest = 0;
  for (int64_t id : ids) {
    // Both calls go out together, so that another check cannot come between them.
    auto check = ffi.bind().cmCheckClickTime(int32_t(id));
    auto get = ffi.bind().cmGetClickTime();
    co_await std::move(check);
    latest = std::max(latest, co_await std::move(get));
  }
  co_return double(clickMs) - latest > double(kClickGuardMs);
}

QCoro::Task<> guard(FFI& ffi, std::vector<int64_t> ids, std::function<void()> callback) {
  const int64_t t = ffi.sessionScope().clock().nowMs();
  bool counts = false;
  try {
    auto answer = co_await withTimeout(ffi.sessionScope(), lookUp(ffi, std::move(ids), t), kClickCheckLimit);
    counts = answer.value_or(false);
    if (!answer) logLine(lcCm, "a click check came too late; the click is dropped");
  } catch (const std::exception&) {
    logLine(lcCm, "a click check failed; the click is dropped");
  }
  if (counts) callback();
}

}  // namespace

QCoro::Task<bool> clickCounts(FFI& ffi, std::vector<int64_t> ids, int64_t clickMs) {
  return lookUp(ffi, std::move(ids), clickMs);
}

void checkClickTime(FFI& ffi, std::vector<int64_t> ids, std::function<void()> callback) {
  if (allowRemoteCMModification(ffi)) {
    callback();
    return;
  }
  ffi.sessionScope().spawn(guard(ffi, std::move(ids), std::move(callback)), "checkClickTime");
}

}  // namespace zr
